/*
 * Brings up the tunnel servers in one process and, if asked, a box that is pointed at them. start
 * runs in stages: the CA first, because the directory takes it, then the servers, and last the
 * box, whose configuration is filled from the ports they actually bound. A failed stage returns
 * false and leaves the earlier ones running until stop or the destructor ends them.
 */
#include "P2pSim.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace p2psim {

// Members are built in declaration order, whatever the order here, so door_ and rendezvous_ must
// stay declared ahead of the members that take them.
P2pSim::P2pSim(P2pSimOptions options)
    : options_(std::move(options)), rendezvous_(door_), relay_(door_), direct_(door_, rendezvous_)
{
}

P2pSim::~P2pSim()
{
    stop();
    // Set only when start made the folder itself, so a certificate written to a path the caller
    // chose is left in place.
    if (!caFolder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(caFolder_, ignored);
    }
}

bool P2pSim::start()
{
    if (!options_.caCertificatePem.empty())
        ca_ = TestCa::fromPem(options_.caCertificatePem, options_.caKeyPem);
    else
        ca_ = TestCa::create("Tessaro p2psim test CA");
    if (!ca_)
        return false;

    caPath_ = options_.caCertificatePath;
    if (caPath_.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/p2psim-ca.XXXXXX";
        // mkdtemp replaces the X characters in the string's own buffer, so pattern holds the real
        // folder name afterwards.
        if (!::mkdtemp(pattern.data()))
            return false;
        caFolder_ = pattern;
        caPath_ = caFolder_ + "/ca.pem";
    }
    if (!ca_->writeCertificate(caPath_))
        return false;

    if (!door_.start(options_.host, options_.serverPort))
        return false;
    if (!directory_.start(*ca_, options_.host, options_.directoryPort))
        return false;
    if (!tcpNat_.start(options_.host, options_.tcpNatFirst, options_.tcpNatSecond, options_.secondHost))
        return false;
    // Answer 104 names the second TCP detection server, the UDP shunt server and the two UDP
    // detection servers where they do not share the rendezvous server's address.
    const std::string udpSecond = !options_.udpSecondHost.empty() ? options_.udpSecondHost : options_.secondHost;
    // An empty entry stands for the shared address. With only secondHost set, the second TCP and
    // second UDP detection entries both carry it, since udpSecond falls back to it, and the two
    // udpHost entries stay empty.
    if (!options_.secondHost.empty() || !options_.udpHost.empty() || !udpSecond.empty())
        rendezvous_.setServerAddresses(
            {"", options_.secondHost, options_.udpHost, options_.udpHost, udpSecond});
    if (!tcpShunt_.start(options_.host, options_.tcpShuntPort))
        return false;
    const std::string udpHost = options_.udpHost.empty() ? options_.host : options_.udpHost;
    if (!udpNat_.start(udpHost, options_.udpNatFirst, options_.udpNatSecond, udpSecond))
        return false;
    if (!udpShunt_.start(udpHost, options_.udpShuntPort))
        return false;

    if (options_.startBox) {
        // The directory learns the session id before the box starts, so the box is already listed
        // when it comes up.
        directory_.addDevice(options_.boxSessionId);
        BoxPeerConfig box;
        box.sessionId = options_.boxSessionId;
        box.serverHost = options_.host;
        // Both ports are the front door's, which tells the two services apart by first frame. They
        // are read from door_ because the option may be 0.
        box.rendezvousPort = door_.port();
        box.relayPort = door_.port();
        box.version = options_.boxVersion;
        box.mask = options_.boxMask;
        box.firstAliveMs = options_.boxFirstAliveMs;
        box.modulus = options_.boxModulus;
        box.generator = options_.boxGenerator;
        box.privateValue = options_.boxPrivateValue;
        box.directHost = options_.boxDirectHost;
        // Tests one bit of the mask: the default 8 leaves it clear and skips this block, while 10
        // (8 + 2) sets it.
        if (options_.boxMask & 2) {
            // The box punches through this simulator's own detection and shunt servers.
            const TcpNatDetectPorts first = tcpNat_.ports(0);
            const TcpNatDetectPorts second = tcpNat_.ports(1);
            box.tcpPunch.first = {tcpNat_.host(), first.main, first.probeA, first.probeB};
            box.tcpPunch.second = {tcpNat_.secondHost(), second.main, second.probeA, second.probeB};
            box.tcpPunch.shuntHost = options_.host;
            box.tcpPunch.shuntPort = tcpShunt_.port();
        }
        box.udpHost = options_.boxUdpHost;
        box.udpShuntHost = udpHost;
        box.udpShuntPort = udpShunt_.port();
        box.aliveIntervalMs = options_.boxAliveIntervalMs;
        // Without a target port the box gets no service entry at all.
        if (options_.boxHttp.port != 0)
            box.services[options_.boxHttpTunnelPort] = options_.boxHttp;
        box_ = std::make_unique<BoxPeer>(box);
        box_->start();
    }
    return true;
}

void P2pSim::stop()
{
    // The box goes first, while the servers it talks to are still up. It is null when startBox was
    // off or start failed before reaching it.
    if (box_)
        box_->stop();
    door_.stop();
    directory_.stop();
    tcpNat_.stop();
    tcpShunt_.stop();
    udpNat_.stop();
    udpShunt_.stop();
}

std::string P2pSim::directoryDomain() const
{
    // Uses the port actually bound, so with directoryPort 0 the result is meaningful only after
    // start.
    return options_.host + ":" + std::to_string(directory_.port());
}

}  // namespace p2psim
