#pragma once

#include <boxsim/BoxSim.h>
#include <p2psim/P2pSim.h>

#include <QString>

#include <memory>

// The box, the cloud and the tunnel's servers on loopback, wired the way a real deployment is:
// the cloud's device list names the box's rendezvous id and tunnel directory, the box's end of
// the tunnel forwards port 80 to the box's web service, and one CA bundle verifies both the
// cloud and the directory. start() also points this process's settings at them, so it must run
// before anything reads the settings.
class SigninPeers
{
public:
    SigninPeers();
    ~SigninPeers();

    bool start(int waitDivisor);

    boxsim::BoxSim &box() { return *m_box; }
    // The box's end of the tunnel in service.
    p2psim::BoxPeer *boxPeer() { return m_revivedPeer ? m_revivedPeer.get() : m_tunnel->box(); }
    // Takes the box's end of the tunnel away (its tunnels and its registration end), and brings a
    // new one with the same identity back, as a box that restarts would, once it is registered.
    void stopBoxPeer();
    void restartBoxPeer();
    p2psim::P2pSim &tunnel() { return *m_tunnel; }
    quint16 localPort() const { return m_localPort; }
    QString serial() const { return QString::fromStdString(m_box->serial()); }

private:
    std::unique_ptr<boxsim::BoxSim> m_box;
    std::unique_ptr<p2psim::P2pSim> m_tunnel;
    std::unique_ptr<p2psim::BoxPeer> m_revivedPeer;
    QString m_bundle;
    quint16 m_localPort = 0;
};
