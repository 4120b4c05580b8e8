#pragma once
// The whole client on a laptop that changes networks (root): the tunnel's servers and the cloud in
// the lab's internet, the box's end of the tunnel behind the box's NAT, and this program,
// from its main thread on, on the client's side behind its own NAT. moveClient() takes the
// client from one network to another: the link it is on goes down and loses its addresses, and
// a link to another router, with its own subnet behind another NAT, comes up.
//
// Build it first thing in main(), before any thread of the program's own, then call
// enterClientSide() and only then start Qt: every socket the client makes, and the netlink
// socket and /proc/self/net that its network monitor reads, are then the client's.

#include "NatLab.h"

#include <boxsim/BoxSim.h>
#include <p2psim/BoxPeer.h>
#include <p2psim/P2pSim.h>

#include <memory>
#include <string>

class MovingClientWorld
{
public:
    static constexpr const char *kBoxSid = "netns-box";
    // The client's own loopback belongs to its namespace: the production port is free there.
    static constexpr int kLocalPort = 9989;

    // boxMask: the tunnel methods the box offers (8: the relay, which a box of version 4.3 offers
    // at once).
    explicit MovingClientWorld(int boxMask = 8);
    ~MovingClientWorld();
    MovingClientWorld(const MovingClientWorld &) = delete;
    MovingClientWorld &operator=(const MovingClientWorld &) = delete;

    bool ready() const { return m_error.empty(); }
    const std::string &error() const { return m_error; }

    bool enterClientSide();
    // Points this process's settings at the lab's servers; call before anything reads them.
    bool pointSettingsHere() const;

    boxsim::BoxSim &box() { return *m_box; }
    p2psim::BoxPeer &boxPeer() { return *m_peer; }
    std::string domain() const;

    // The client leaves the network it is on for the other one (sites 3 and 1 in turn); true
    // once the new network's address and default route are in place.
    bool moveClient();
    int site() const { return m_site; }
    // The cable between the client and the router it is on: the router's end goes down or up.
    // The client keeps its address and routes and loses its carrier.
    bool setLinkUp(bool up);

private:
    netnslab::NatLab m_lab;
    netnslab::NamespaceThread m_internet;
    netnslab::NamespaceThread m_boxSide;
    std::unique_ptr<p2psim::P2pSim> m_servers;
    std::unique_ptr<boxsim::BoxSim> m_box;
    std::unique_ptr<p2psim::BoxPeer> m_peer;
    std::string m_error;
    int m_site = 1;
};
