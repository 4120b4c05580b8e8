#include "Relay.h"

#include "Commands.h"
#include "FrontDoor.h"
#include "PipeMover.h"
#include "Socket.h"

#include <cstring>
#include <poll.h>
#include <sys/uio.h>
#include <sys/socket.h>

#include <thread>

namespace p2psim {

namespace {
// How long one side waits for the other.
constexpr auto kPairingTimeout = std::chrono::seconds(30);
// How long a pairing answer waits for the box's first bytes to travel with it.
constexpr int kFirstBytesWaitMs = 5000;
constexpr size_t kChunk = 64 * 1024;
}  // namespace

Relay::Relay(FrontDoor &door) : workers_(door.workers())
{
    door.route(cmd::kRelayListen, [this](int fd, Frame first) { serve(fd, std::move(first), Side::Client); });
    door.route(cmd::kRelayConnect, [this](int fd, Frame first) { serve(fd, std::move(first), Side::Box); });
}

void Relay::setFaults(const RelayFaults &faults)
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = faults;
}

RelayFaults Relay::faults() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

int Relay::activePairs() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return activePairs_;
}

bool Relay::waitForPairs(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return activePairs_ >= count; });
}

void Relay::dropPairs()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : spliced_)
        shutdownBoth(fd);
}

void Relay::serve(int fd, Frame first, Side side)
{
    const std::string key = first.payload.substr(0, first.payload.find('\0'));
    const RelayFaults faults = this->faults();
    using Answer = RelayFaults::ListenAnswer;

    if (side == Side::Client) {
        if (faults.delayMs > 0 && !workers_.sleepFor(std::chrono::milliseconds(faults.delayMs)))
            return;
        switch (faults.listenAnswer) {
        case Answer::Immediately:
            if (!sendFrame(fd, cmd::kRelayListenRsp, {}))
                return;
            break;
        case Answer::Fail:
            sendFrame(fd, cmd::kRelayConnectFailRsp, {});
            [[fallthrough]];
        case Answer::Silent: {
            // Held open and never paired, until the client gives up or the relay stops.
            char byte;
            while (::recv(fd, &byte, 1, 0) > 0) {
            }
            return;
        }
        case Answer::Drop:
            return;
        case Answer::AtPairing:
        case Answer::XConnectAtPairing:
            break;
        }
    }

    std::shared_ptr<Waiting> partner;
    auto mine = std::make_shared<Waiting>();
    mine->side = side;
    mine->fd = fd;
    mine->answer = faults.listenAnswer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = waiting_.find(key);
        if (found != waiting_.end() && found->second->side != side) {
            partner = found->second;
            waiting_.erase(found);
        } else {
            waiting_[key] = mine;  // a newer connection of the same side replaces an older one
        }
    }

    if (!partner) {
        // Wait for the other side; whoever arrives second does the copying, and this thread keeps
        // its socket open until the copying has finished.
        const auto deadline = std::chrono::steady_clock::now() + kPairingTimeout;
        std::unique_lock<std::mutex> lock(mine->mutex);
        while (!mine->paired && !workers_.stopping() && std::chrono::steady_clock::now() < deadline)
            mine->done.wait_for(lock, std::chrono::milliseconds(50));
        if (!mine->paired) {
            lock.unlock();
            {
                std::lock_guard<std::mutex> mapLock(mutex_);
                auto found = waiting_.find(key);
                if (found != waiting_.end() && found->second == mine) {
                    waiting_.erase(found);
                    return;
                }
            }
            // Taken by a partner at the last moment.
            lock.lock();
        }
        mine->done.wait(lock, [&] { return mine->finished; });
        return;
    }

    {
        std::lock_guard<std::mutex> lock(partner->mutex);
        partner->paired = true;
    }
    partner->done.notify_all();
    const int clientFd = side == Side::Client ? fd : partner->fd;
    const int boxFd = side == Side::Box ? fd : partner->fd;
    splice(clientFd, boxFd, side == Side::Client ? mine->answer : partner->answer);
    {
        std::lock_guard<std::mutex> lock(partner->mutex);
        partner->finished = true;
    }
    partner->done.notify_all();
}

namespace {

double cpuSecondsOf(clockid_t clock)
{
    timespec used{};
    if (clock_gettime(clock, &used) != 0)
        return 0;
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

}  // namespace

void Relay::recordMoves(bool on)
{
    recording_ = on;
}

std::deque<RelayMove> Relay::recentMoves() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return moves_;
}

namespace {

// When the bytes waiting on a socket with receive timestamps reached it; now when unknown.
RelayMove::Time arrivalOf(int fd)
{
    char byte;
    iovec piece{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const auto now = std::chrono::steady_clock::now();
    if (::recvmsg(fd, &message, MSG_PEEK | MSG_DONTWAIT) <= 0)
        return now;
    for (cmsghdr *header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_TIMESTAMPNS)
            continue;
        timespec stamp{};
        std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
        timespec real{};
        clock_gettime(CLOCK_REALTIME, &real);
        const auto ago = std::chrono::seconds(real.tv_sec - stamp.tv_sec) +
                         std::chrono::nanoseconds(real.tv_nsec - stamp.tv_nsec);
        return now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(ago);
    }
    return now;
}

}  // namespace

double Relay::copyingCpuSeconds() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    double total = copiedCpuSeconds_;
    for (clockid_t clock : copyingClocks_)
        total += cpuSecondsOf(clock);
    return total;
}

void Relay::splice(int clientFd, int boxFd, RelayFaults::ListenAnswer answer)
{
    nameThisThread("relay-move");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        spliced_.insert(clientFd);
        spliced_.insert(boxFd);
        ++activePairs_;
        changed_.notify_all();
    }

    bool open = sendFrame(boxFd, cmd::kRelayConnectRsp, {});
    using Answer = RelayFaults::ListenAnswer;
    if (open && (answer == Answer::AtPairing || answer == Answer::XConnectAtPairing)) {
        // The pairing answer and the box's first bytes leave in one write, so that the client
        // receives them in one read.
        std::string bytes = encodeFrame(
            answer == Answer::AtPairing ? cmd::kRelayListenRsp : cmd::kRelayConnectRsp, {});
        if (waitReadable(boxFd, std::chrono::milliseconds(kFirstBytesWaitMs)) == 1) {
            std::string chunk(kChunk, '\0');
            ssize_t got = ::recv(boxFd, chunk.data(), chunk.size(), 0);
            if (got > 0)
                bytes.append(chunk.data(), static_cast<size_t>(got));
        }
        open = sendAll(clientFd, bytes);
    }

    if (open) {
        // Each way is moved on a thread of its own, as the two ways of a TCP connection flow apart:
        // an end that does not read holds up only what is sent to it. One thread for both ways
        // would stop moving towards the client while it waits for the box to read, and a box that
        // reads only once its own sending has gone out would then wait on the relay for ever.
        std::thread towardsClient([&] {
            nameThisThread("relay-move");
            moveOneWay(boxFd, clientFd, false);
        });
        moveOneWay(clientFd, boxFd, true);
        towardsClient.join();
    }
    shutdownBoth(clientFd);
    shutdownBoth(boxFd);

    std::lock_guard<std::mutex> lock(mutex_);
    spliced_.erase(clientFd);
    spliced_.erase(boxFd);
    --activePairs_;
    changed_.notify_all();
}

void Relay::moveOneWay(int from, int to, bool towardsBox)
{
    clockid_t clock{};
    const bool clocked = pthread_getcpuclockid(pthread_self(), &clock) == 0;
    if (clocked) {
        std::lock_guard<std::mutex> lock(mutex_);
        copyingClocks_.insert(clock);
    }

    PipeMover mover(kChunk);
    std::string buffer(mover.valid() ? 0 : kChunk, '\0');
    pollfd end{from, POLLIN, 0};
    bool stamping = false;
    bool open = true;
    while (open && !workers_.stopping()) {
        if (::poll(&end, 1, 200) < 0)
            break;
        const bool recording = recording_;
        if (recording && !stamping) {
            int one = 1;
            ::setsockopt(from, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
            stamping = true;
        }
        if (!(end.revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const RelayMove::Time arrived = recording ? arrivalOf(from) : RelayMove::Time();
        if (mover.valid()) {
            open = mover.moveOnce(from, to);
        } else {
            ssize_t got = ::recv(from, buffer.data(), buffer.size(), 0);
            open = got > 0 && sendAll(to, buffer.data(), static_cast<size_t>(got));
        }
        if (recording) {
            const RelayMove move{arrived, std::chrono::steady_clock::now(), towardsBox};
            std::lock_guard<std::mutex> lock(mutex_);
            if (moves_.size() == kRecentMoves)
                moves_.pop_front();
            moves_.push_back(move);
        }
    }
    // Whichever way ends first ends the pair: the other way's wait or move ends with the sockets.
    shutdownBoth(from);
    shutdownBoth(to);

    if (clocked) {
        std::lock_guard<std::mutex> lock(mutex_);
        copyingClocks_.erase(clock);
        copiedCpuSeconds_ += cpuSecondsOf(clock);
    }
}

}  // namespace p2psim
