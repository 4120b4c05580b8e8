#include "p2p/LoopbackPeerOwner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>

#include "p2p/OwnedFd.h"

namespace p2p {
namespace {

bool IsLoopback(const sockaddr_in& address) { return (ntohl(address.sin_addr.s_addr) >> 24) == 127; }

bool EndsOf(int fd, sockaddr_in* local, sockaddr_in* peer) {
    socklen_t length = sizeof(*local);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(local), &length) != 0 || length != sizeof(*local) ||
        local->sin_family != AF_INET)
        return false;
    length = sizeof(*peer);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(peer), &length) != 0 || length != sizeof(*peer) ||
        peer->sin_family != AF_INET)
        return false;
    return IsLoopback(*local) && IsLoopback(*peer);
}

}  // namespace

std::optional<uid_t> LoopbackPeerOwner(int connectedFd) {
    sockaddr_in local{}, peer{};
    if (!EndsOf(connectedFd, &local, &peer)) return std::nullopt;

    OwnedFd diag(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag.Valid()) return std::nullopt;

    // The far end's socket sees the connection the other way round: its source is our peer, its
    // destination is us. A request without NLM_F_DUMP asks about that one socket only.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } question{};
    question.header.nlmsg_len = sizeof(question);
    question.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    question.header.nlmsg_flags = NLM_F_REQUEST;
    question.header.nlmsg_seq = 1;
    question.request.sdiag_family = AF_INET;
    question.request.sdiag_protocol = IPPROTO_TCP;
    question.request.idiag_states = ~0u;
    question.request.id.idiag_sport = peer.sin_port;
    question.request.id.idiag_dport = local.sin_port;
    question.request.id.idiag_src[0] = peer.sin_addr.s_addr;
    question.request.id.idiag_dst[0] = local.sin_addr.s_addr;
    question.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    question.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(diag.Get(), &question, sizeof(question), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) !=
        static_cast<ssize_t>(sizeof(question)))
        return std::nullopt;

    // The kernel answers inside the send: an answer that is not there yet is no answer.
    alignas(nlmsghdr) std::uint8_t answer[4096];
    const ssize_t received = recv(diag.Get(), answer, sizeof(answer), MSG_DONTWAIT);
    if (received < static_cast<ssize_t>(sizeof(nlmsghdr))) return std::nullopt;
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)) || header->nlmsg_len > static_cast<std::uint32_t>(received) ||
        header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_seq != question.header.nlmsg_seq)
        return std::nullopt;
    const auto* socketInfo = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));

    // Only the connection asked about counts: a listener or another socket found in its place
    // has other ends, and a closed connection's remains report no owner (uid 0).
    const inet_diag_sockid& id = socketInfo->id;
    if (socketInfo->idiag_family != AF_INET || id.idiag_sport != peer.sin_port || id.idiag_dport != local.sin_port ||
        id.idiag_src[0] != peer.sin_addr.s_addr || id.idiag_dst[0] != local.sin_addr.s_addr)
        return std::nullopt;
    if (socketInfo->idiag_state == TCP_LISTEN || socketInfo->idiag_state == TCP_TIME_WAIT ||
        socketInfo->idiag_state == TCP_CLOSE)
        return std::nullopt;
    // A far end its process has closed lingers without a descriptor (no inode): no one waits there.
    if (socketInfo->idiag_inode == 0) return std::nullopt;
    return static_cast<uid_t>(socketInfo->idiag_uid);
}

}  // namespace p2p
