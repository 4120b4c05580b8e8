/*
 * Carries a byte stream over KCP on a UDP socket. start creates a socket pair, gives one end to
 * the caller and the other, the bridge, to a worker running run. There the peer's datagrams feed
 * KCP, whose finished messages go to the bridge without their prefix, while bytes read from the
 * bridge are framed by sendMessages and leave through the output callback. A single thread makes
 * all KCP calls of a link, so they need no lock. KCP keeps a pointer to run's own Link, which must
 * outlive ikcp_release.
 */
#include "BoxKcpLink.h"

#include "ikcp.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace p2psim {

namespace {

constexpr size_t kPrefix = 4;
constexpr char kDataPrefix[kPrefix] = {0, 0, 0, 0};
constexpr char kCloseNotice[kPrefix] = {'\xDE', '\xAD', '\xBE', '\xBF'};
constexpr size_t kMaxMessage = 131072;
// Reading from the tunnel pauses while this many segments wait, as the client's transport pauses
// its writer.
constexpr int kMaxWaitingSegments = 1024;

struct Link {
    std::unique_ptr<DatagramSocket> socket;
    UdpEndpoint peer;
};

int output(const char *bytes, int length, ikcpcb *, void *user)
{
    auto *link = static_cast<Link *>(user);
    link->socket->sendTo(link->peer, std::string(bytes, static_cast<size_t>(length)));
    return 0;
}

uint32_t nowMs()
{
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Splits the input so that a message with its prefix stays within kMaxMessage: 200000 bytes would
// go as messages of 131072 and 68936. run passes at most 64 KiB at a time, which fits in one.
void sendMessages(ikcpcb *kcp, const char *bytes, size_t length)
{
    std::string message;
    size_t offset = 0;
    while (offset < length) {
        const size_t piece = std::min(length - offset, kMaxMessage - kPrefix);
        message.assign(kDataPrefix, kPrefix);
        message.append(bytes + offset, piece);
        ikcp_send(kcp, message.data(), static_cast<int>(message.size()));
        offset += piece;
    }
}

void run(Workers &workers, Link link, int bridge, std::chrono::milliseconds silenceLimit)
{
    ikcpcb *kcp = ikcp_create(BoxKcpLink::kConversation, &link);
    ikcp_setoutput(kcp, &output);
    ikcp_wndsize(kcp, 128, 1024);
    ikcp_nodelay(kcp, 0, 20, 2, 1);
    ikcp_update(kcp, nowMs());
    auto lastReceipt = std::chrono::steady_clock::now();
    std::vector<char> message(kMaxMessage);
    std::vector<char> chunk(64 * 1024);
    bool tunnelOpen = true;
    bool peerOpen = true;
    while (tunnelOpen && peerOpen && !workers.stopping()) {
        pollfd polls[2] = {{link.socket->fd(), POLLIN, 0}, {bridge, POLLIN, 0}};
        // With 1023 segments waiting both descriptors are polled, with 1024 only the UDP socket.
        // The bridge then goes unread and its buffer fills, which holds the tunnel back while
        // acknowledgements still come in.
        const nfds_t count = ikcp_waitsnd(kcp) < kMaxWaitingSegments ? 2 : 1;
        ::poll(polls, count, 10);
        if (polls[0].revents & POLLIN) {
            std::string datagram;
            UdpEndpoint from;
            while (link.socket->receive(datagram, from, std::chrono::milliseconds(0))) {
                // Datagrams from other senders must not refresh lastReceipt, or they would keep a
                // link to a silent peer open.
                if (from != link.peer)
                    continue;
                lastReceipt = std::chrono::steady_clock::now();
                ikcp_input(kcp, datagram.data(), static_cast<long>(datagram.size()));
            }
        }
        // The poll above waits at most 10 ms, so KCP's resends and acknowledgements go out even
        // when nothing arrives.
        ikcp_update(kcp, nowMs());
        // ikcp_peeksize is negative when no complete message waits, which ends the loop.
        for (int size = ikcp_peeksize(kcp); size >= 0 && peerOpen; size = ikcp_peeksize(kcp)) {
            if (static_cast<size_t>(size) > message.size())
                message.resize(static_cast<size_t>(size));
            const int got = ikcp_recv(kcp, message.data(), static_cast<int>(message.size()));
            if (got < static_cast<int>(kPrefix))
                continue;
            // Whatever is not the close notice counts as stream bytes; the zero prefix itself is
            // not checked.
            if (std::memcmp(message.data(), kCloseNotice, kPrefix) == 0)
                peerOpen = false;
            else if (!sendAll(bridge, message.data() + kPrefix, static_cast<size_t>(got) - kPrefix))
                tunnelOpen = false;
        }
        if (count == 2 && (polls[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t got = ::recv(bridge, chunk.data(), chunk.size(), MSG_DONTWAIT);
            if (got > 0) {
                sendMessages(kcp, chunk.data(), static_cast<size_t>(got));
                // Sends at once instead of waiting for a later ikcp_update.
                ikcp_flush(kcp);
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                tunnelOpen = false;
            }
        }
        if (std::chrono::steady_clock::now() - lastReceipt > silenceLimit)
            peerOpen = false;
    }
    // The notice goes out only if the peer is still thought present, that is when the tunnel
    // closed or the workers are stopping. ikcp_release follows directly, so without the flush it
    // would never leave the queue.
    if (peerOpen) {
        ikcp_send(kcp, kCloseNotice, kPrefix);
        ikcp_flush(kcp);
    }
    ikcp_release(kcp);
    shutdownBoth(bridge);
}

}  // namespace

UniqueFd BoxKcpLink::start(Workers &workers, std::unique_ptr<DatagramSocket> socket, const UdpEndpoint &peer,
                           std::chrono::milliseconds silenceLimit)
{
    int pair[2];
    if (!socket || !socket->valid() || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return {};
    UniqueFd tunnelEnd(pair[0]);
    auto bridge = std::make_shared<UniqueFd>(pair[1]);
    auto link = std::make_shared<Link>(Link{std::move(socket), peer});
    const bool started = workers.spawn([&workers, bridge, link, silenceLimit] {
        if (!workers.track(bridge->get()))
            return;
        run(workers, std::move(*link), bridge->get(), silenceLimit);
        // Must come before the last reference to the bridge goes, while the descriptor number
        // still belongs to it.
        workers.untrack(bridge->get());
    });
    if (!started)
        return {};
    return tunnelEnd;
}

}  // namespace p2psim
