#pragma once
// The box on the far side of a real network link that the test takes down and brings back: the
// client (the whole test program, from its main thread on) in one network namespace, the box
// double in another, routed between them; the link is the cable between the client and its
// router. When it goes down the client's interface keeps its address and routes but loses its
// carrier, as with a pulled cable or a lost radio link; packets in flight are lost, not refused.
// Needs root; ready() says whether the world could be built.

#include "NatLab.h"
#include "boxsim/BoxSim.h"

#include <unistd.h>

#include <memory>
#include <string>

class LinkWorld
{
public:
    // Builds the namespaces and starts the box in its own; call it before the program starts any
    // thread of its own, and enterClientSide() next.
    LinkWorld()
        : m_lab(netnslab::SiteMode::Routed, netnslab::SiteMode::Routed),
          m_boxSide(m_lab.ok() ? m_lab.box() : std::string())
    {
        if (!m_lab.ok()) {
            m_error = m_lab.error();
            return;
        }
        boxsim::BoxSimOptions options;
        options.host = netnslab::kBoxIp;
        // The box's sockets (and the threads that serve them) must be made in its namespace.
        const bool ran = m_boxSide.run([&] {
            m_box = std::make_unique<boxsim::BoxSim>(options);
            if (!m_box->start())
                m_box.reset();
        });
        if (!ran || !m_box)
            m_error = "the box double did not start in its namespace";
    }
    ~LinkWorld()
    {
        setLinkUp(true);
        if (m_boxSide.ok())
            m_boxSide.run([this] { m_box.reset(); });
    }
    LinkWorld(const LinkWorld &) = delete;
    LinkWorld &operator=(const LinkWorld &) = delete;

    bool ready() const { return m_error.empty(); }
    const std::string &error() const { return m_error; }

    // Moves the calling thread, and every thread it starts from now on, to the client's side.
    // Called on the main thread, it also makes /proc/self/net (what the network monitor reads)
    // the client's.
    bool enterClientSide()
    {
        return ready() && m_lab.enterClient(&m_error);
    }

    boxsim::BoxSim &box() { return *m_box; }
    static const char *boxAddress() { return netnslab::kBoxIp; }

    // The cable between the client and its router: the router's end goes down or up.
    bool setLinkUp(bool up)
    {
        if (!ready() || m_linkUp == up)
            return true;
        std::string output;
        const bool done = netnslab::NatLab::runInNamespace(
                              m_lab.clientRouter(), {"/usr/sbin/ip", "link", "set", "lan", up ? "up" : "down"}, &output)
                          == 0;
        if (done)
            m_linkUp = up;
        return done;
    }
    bool linkUp() const { return m_linkUp; }

private:
    netnslab::NatLab m_lab;
    netnslab::NamespaceThread m_boxSide;
    std::unique_ptr<boxsim::BoxSim> m_box;
    std::string m_error;
    bool m_linkUp = true;
};
