/*
 * Carries a byte stream between a local stream socket and a TCP engine whose segments travel as
 * UDP datagrams to one fixed peer. start() creates a socket pair and a thread; run() then moves
 * bytes between the pair's inner end and the engine, feeds it datagrams and drives its clock,
 * while waitStream() hands the outer end to the caller once the handshake is done. The engine is
 * touched by that thread alone. Other threads see only the mutex-guarded established flag and the
 * stored state, error and finished values.
 */
#include "EngineLink.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace p2psim {

using namespace p2p::tcpengine;
using Clock = std::chrono::steady_clock;

// State of the engine thread; callbacks of the engine reach it through the callback argument.
struct EngineLink::Engine {
    // Must be set before the callbacks are registered, since they reach the UDP socket, the peer
    // and the shared flags through it.
    EngineLink *owner;
    TcpPcbPtr pcb{tcp_new()};
    std::string toApp;          // received, not yet written to the stream socket
    bool peerClosed = false;    // the peer's FIN came; the socket's write side ends once toApp is out
    bool appWriteShut = false;
    bool appClosed = false;     // the box closed its end: FIN sent
    bool failed = false;

    static err_t output(void *arg, TcpPcb *, Pbuf *segment)
    {
        // The segment may be a chain of buffers, so it is flattened to make one datagram. The send
        // result is ignored: to the engine a datagram the socket did not take looks like a lost
        // packet, which TCP is built to recover from.
        auto *self = static_cast<Engine *>(arg);
        std::vector<uint8_t> block(segment->tot_len);
        pbuf_copy_partial(segment, block.data(), segment->tot_len, 0);
        ::sendto(self->owner->udp_.get(), block.data(), block.size(), MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr *>(&self->owner->peer_), sizeof self->owner->peer_);
        return kErrOk;
    }
    static err_t recv(void *arg, TcpPcb *, Pbuf *p, err_t)
    {
        auto *self = static_cast<Engine *>(arg);
        // A null buffer stands for the peer's FIN. Data is only copied here and the window is not
        // reopened yet; flushToApp does that, so a box that reads slowly makes the peer slow down
        // instead of letting toApp grow without bound.
        if (p == nullptr) {
            self->peerClosed = true;
            return kErrOk;
        }
        for (Pbuf *q = p; q != nullptr; q = q->next)
            self->toApp.append(reinterpret_cast<const char *>(q->payload), q->len);
        pbuf_free(p);
        return kErrOk;
    }
    static void error(void *arg, err_t err)
    {
        auto *self = static_cast<Engine *>(arg);
        // Only noted here; run() looks at the flag once per round and leaves its loop.
        self->failed = true;
        self->owner->error_.store(err);
    }
    static err_t established(void *arg, TcpPcb *, err_t)
    {
        auto *self = static_cast<Engine *>(arg);
        std::lock_guard<std::mutex> lock(self->owner->mutex_);
        self->owner->established_ = true;
        self->owner->changed_.notify_all();
        return kErrOk;
    }

    // Writes what waits for the box; the window reopens by what the socket took.
    void flushToApp(int fd)
    {
        while (!toApp.empty()) {
            const ssize_t n = ::send(fd, toApp.data(), toApp.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                // The box is gone: nothing will read these bytes.
                toApp.clear();
                appWriteShut = true;
                break;
            }
            // The socket is full or the call was interrupted: the rest stays in toApp, and run()
            // polls for POLLOUT until it can go on.
            if (n <= 0)
                break;
            toApp.erase(0, static_cast<size_t>(n));
            // tcp_recved takes a 16-bit count, so a larger amount is reported in pieces: 150000
            // bytes go as 65535, 65535 and 18930.
            for (size_t left = static_cast<size_t>(n); left > 0;) {
                const uint16_t piece = static_cast<uint16_t>(left > 0xFFFF ? 0xFFFF : left);
                tcp_recved(pcb.get(), piece);
                left -= piece;
            }
        }
        // The end of the stream is passed on only after the last byte, so the box reads everything
        // the peer sent before it sees the end.
        if (toApp.empty() && peerClosed && !appWriteShut) {
            ::shutdown(fd, SHUT_WR);
            appWriteShut = true;
        }
    }

    // Moves what the box wrote into the engine, as far as its send buffer takes it.
    void readFromApp(int fd)
    {
        char buffer[16384];
        // A quarter of the buffer is 4096 bytes, the same threshold run() uses for wantAppInput.
        // The two must agree: if run() polled for input that this loop declines to read, poll
        // would return at once every time.
        while (tcp_sndbuf(pcb.get()) >= sizeof buffer / 4 && !appClosed) {
            const size_t room = std::min<size_t>(sizeof buffer, tcp_sndbuf(pcb.get()));
            const ssize_t n = ::recv(fd, buffer, room, MSG_DONTWAIT);
            // room is at least 4096 here, so 0 can only mean that the box ended its side.
            if (n == 0) {
                appClosed = true;
                tcp_close(pcb.get());
                return;
            }
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    appClosed = true;
                    tcp_close(pcb.get());
                }
                return;
            }
            if (tcp_write(pcb.get(), buffer, static_cast<uint32_t>(n)) != kErrOk)
                return;  // cannot happen: the room was checked
        }
    }
};

// Takes over the socket; nothing is sent or read until start().
EngineLink::EngineLink(UniqueFd udp, const sockaddr_in &peer) : udp_(std::move(udp)), peer_(peer) {}

EngineLink::~EngineLink()
{
    if (thread_.joinable()) {
        // Makes the eventfd readable, which ends run() at its next poll. The thread does not wait
        // for a closing handshake, so data still on its way may be lost.
        const uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
        thread_.join();
    }
}

bool EngineLink::start(Role role)
{
    // A link can be started once: the thread stays joinable until destruction, so a second call
    // returns false.
    if (thread_.joinable() || !udp_.valid())
        return false;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    appSide_.reset(pair[0]);
    engineSide_.reset(pair[1]);
    // Sizes are requests in bytes, which the kernel may cap; a smaller buffer only costs
    // throughput, so the results are not checked.
    int size = 256 * 1024;
    ::setsockopt(engineSide_.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(engineSide_.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    size = 4 * 1024 * 1024;
    ::setsockopt(udp_.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_.valid())
        return false;
    thread_ = std::thread([this, role] { run(role); });
    return true;
}

UniqueFd EngineLink::waitStream(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Also ends when the thread finishes, so a failed connection is reported without waiting for
    // the whole limit.
    changed_.wait_for(lock, limit, [this] { return established_ || finished_.load(); });
    if (!established_)
        return {};
    // Moved out, so the stream can be taken only once. It is handed over even if the link has
    // ended since, and the caller can then still read what was delivered.
    return std::move(appSide_);
}

void EngineLink::run(Role role)
{
    // Lives on this thread's stack for the whole loop, because the engine keeps its address as the
    // callback argument.
    Engine engine;
    engine.owner = this;
    TcpPcb *pcb = engine.pcb.get();
    if (pcb == nullptr) {
        finished_.store(true);
        changed_.notify_all();
        return;
    }
    // All callbacks are in place before connect or listen, as connecting can already call for
    // output.
    tcp_arg(pcb, &engine);
    tcp_set_output(pcb, &Engine::output);
    tcp_recv(pcb, &Engine::recv);
    tcp_err(pcb, &Engine::error);
    tcp_nagle_disable(pcb);
    if (role == Role::Connect)
        tcp_connect(pcb, &Engine::established);
    else
        tcp_listen(pcb, &Engine::established);

    const int app = engineSide_.get();
    std::vector<uint8_t> datagram(65536);
    auto nextTick = Clock::now() + std::chrono::milliseconds(1);
    Clock::time_point appClosedAt{};
    for (;;) {
        // Relies on the order of TcpState: every state from Established on counts as connected,
        // including the closing ones.
        const bool connected = tcp_state(pcb) >= TcpState::Established;
        const bool wantAppInput = connected && !engine.appClosed && tcp_sndbuf(pcb) >= 4096;
        const bool wantAppOutput = !engine.toApp.empty() && !engine.appWriteShut;
        // The box's end is left out while nothing is wanted of it: a closed end would wake every poll.
        pollfd fds[3] = {{udp_.get(), POLLIN, 0},
                         {wantAppInput || wantAppOutput ? app : -1,
                          static_cast<short>((wantAppInput ? POLLIN : 0) | (wantAppOutput ? POLLOUT : 0)), 0},
                         {wake_.get(), POLLIN, 0}};
        // The cast drops fractions, so one millisecond is added: with 0.4 ms left the count is 0,
        // and poll waits 1 ms instead of spinning until the tick is due.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now()).count();
        ::poll(fds, 3, wait < 0 ? 0 : static_cast<int>(wait) + 1);
        if (fds[2].revents)
            break;

        if (fds[0].revents & POLLIN) {
            // Takes everything that is queued before going on, until recvfrom reports that nothing
            // is left.
            for (;;) {
                sockaddr_in from{};
                socklen_t fromLength = sizeof from;
                const ssize_t n = ::recvfrom(udp_.get(), datagram.data(), datagram.size(), MSG_DONTWAIT,
                                             reinterpret_cast<sockaddr *>(&from), &fromLength);
                if (n < 0)
                    break;
                // Datagrams from any other address or port are dropped. Both sides are in network
                // byte order, so they compare directly.
                if (from.sin_port != peer_.sin_port || from.sin_addr.s_addr != peer_.sin_addr.s_addr)
                    continue;
                // pbuf_alloc takes a 16-bit length, and an empty datagram holds no segment.
                if (n == 0 || n > 0xFFFF)
                    continue;
                Pbuf *p = pbuf_alloc(static_cast<uint16_t>(n));
                if (p == nullptr)
                    continue;
                std::memcpy(p->payload, datagram.data(), static_cast<size_t>(n));
                tcp_input(pcb, p);
            }
        }
        // Hang-up and error are read as well, since the recv in readFromApp is what turns them
        // into a close of the engine's side.
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR))
            engine.readFromApp(app);
        engine.flushToApp(app);

        // The engine's clock: one tick per elapsed millisecond (a late loop catches up a little).
        const auto now = Clock::now();
        // A loop that is 50 ms late runs 20 ticks and gives up the rest: the check below then sets
        // the next tick 1 ms from now. The engine's clock falls behind, but a long stall causes no
        // burst of ticks.
        for (int caught = 0; now >= nextTick && caught < 20; ++caught) {
            tcp_tick(pcb);
            nextTick += std::chrono::milliseconds(1);
        }
        if (now >= nextTick)
            nextTick = now + std::chrono::milliseconds(1);
        engine.flushToApp(app);

        const TcpState state = tcp_state(pcb);
        state_.store(static_cast<int>(state));
        if (engine.failed)
            break;
        if (engine.appClosed) {
            // The default time point means "not yet closed"; the first round after the close
            // starts the ten-second limit.
            if (appClosedAt == Clock::time_point{})
                appClosedAt = now;
            // Our FIN is acknowledged, or the peer does not answer it: the link is done.
            if (state == TcpState::FinWait2 || state == TcpState::TimeWait || state == TcpState::Closed ||
                now - appClosedAt > std::chrono::seconds(10))
                break;
        }
    }
    // The box's end sees the stream end.
    engineSide_.reset();
    // Stored before the mutex is taken. A waiter that has just found it false holds the mutex
    // until it sleeps, so the notification below cannot slip in between and be missed.
    finished_.store(true);
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
}

}  // namespace p2psim
