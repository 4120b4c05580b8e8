#include "p2p/LocalPeerGate.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "p2p/Log.h"
#include "p2p/LoopbackPeerOwner.h"
#include "p2p/ReportRate.h"

namespace p2p {
namespace {

// One rate for the whole process: tunnels come and go, the refused peer stays.
ReportRate& Refusals() {
    static ReportRate rate(LocalPeerGate::kReportInterval);
    return rate;
}

}  // namespace

bool LocalPeerGate::Admit(int acceptedFd, std::uint16_t listenPort) {
    // A far end that has only ended its sending side (a request and its end written at once) still
    // waits for the answer; one that closed before its connection was accepted gave its request up
    // (it waited while the tunnel was opened again), and the owner lookup finds no owner for it.
    tcp_info info{};
    socklen_t length = sizeof(info);
    if (getsockopt(acceptedFd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        (info.tcpi_state != TCP_ESTABLISHED && info.tcpi_state != TCP_CLOSE_WAIT))
        return false;
    const std::optional<uid_t> owner = LoopbackPeerOwner(acceptedFd);
    if (owner && *owner == geteuid()) return true;
    std::uint64_t heldBack = 0;
    if (Refusals().Take(ReportRate::Clock::now(), &heldBack)) {
        if (owner) {
            P2PLog(kLogError,
                   "[LocalPeerGate] refused a connection to port %d from user %u (not this user); %llu more refused "
                   "since the last report",
                   listenPort, static_cast<unsigned>(*owner), static_cast<unsigned long long>(heldBack));
        } else {
            P2PLog(kLogError,
                   "[LocalPeerGate] refused a connection to port %d whose owner could not be found; %llu more refused "
                   "since the last report",
                   listenPort, static_cast<unsigned long long>(heldBack));
        }
    }
    return false;
}

}  // namespace p2p
