/*
 * Forwards datagrams between two UDP sockets on one thread, passing each through a LossyLink that
 * drops, delays or repeats it. The loop in run sleeps until a socket is readable, a packet falls
 * due or stop writes to the eventfd. It then drains both sockets into the link and sends what is
 * due. The link belongs to that thread alone; other threads see its counters through a copy
 * guarded by countsMutex_.
 */
#include "LossyUdpRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace p2psim {
namespace {

UniqueFd bindUdp(const std::string &host, uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        return {};
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid())
        return {};
    // Room for bursts of a whole engine window and more, so that the relay's own drops stay rare
    // beside the ones it is told to make.
    int size = 4 * 1024 * 1024;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    if (::bind(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return {};
    return fd;
}

}  // namespace

LossyUdpRelay::LossyUdpRelay(std::string host, uint16_t targetPort, const LossProfile &profile, uint16_t frontPort)
    : host_(std::move(host)), targetPort_(targetPort), profile_(profile), frontPort_(frontPort)
{
}

bool LossyUdpRelay::start()
{
    if (thread_.joinable())
        return false;
    front_ = bindUdp(host_, frontPort_);
    back_ = bindUdp(host_, 0);
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!front_.valid() || !back_.valid() || !wake_.valid())
        return false;
    // With port 0 the system picks one, so the real numbers are read back before the thread starts
    // and the caller asks for them.
    frontPort_ = localPort(front_.get());
    backPort_ = localPort(back_.get());
    thread_ = std::thread([this] { run(); });
    return true;
}

void LossyUdpRelay::stop()
{
    if (!thread_.joinable())
        return;
    // The poll in run may have no time limit, so a flag alone would not wake it; the write makes
    // the eventfd readable.
    const uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    thread_.join();
}

LossyLink::Counts LossyUdpRelay::counts() const
{
    std::lock_guard<std::mutex> lock(countsMutex_);
    return counts_;
}

void LossyUdpRelay::run()
{
    using Clock = LossyLink::Clock;
    LossyLink link(profile_);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(targetPort_);
    // The result needs no check: bindUdp has already parsed the same host in start.
    inet_pton(AF_INET, host_.c_str(), &target.sin_addr);
    sockaddr_in nearSide{};
    bool haveNearSide = false;
    std::vector<char> buffer(65536);

    auto deliver = [&](int direction, const std::string &packet) {
        // The destination is chosen at release, not on arrival, so a delayed answer goes to
        // whoever sent last by then. Answers released before any near side is known go nowhere,
        // though the link counts them as out.
        if (direction == 0) {
            ::sendto(back_.get(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&target), sizeof target);
        } else if (haveNearSide) {
            ::sendto(front_.get(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&nearSide),
                     sizeof nearSide);
        }
    };

    for (;;) {
        int timeoutMs = -1;
        if (auto due = link.nextDue()) {
            const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(*due - Clock::now()).count();
            // Rounded up to whole milliseconds: 1200 microseconds wait 2 ms. Rounding down would
            // turn the last 200 microseconds into a zero time-out and spin until the packet is
            // due.
            timeoutMs = wait <= 0 ? 0 : static_cast<int>((wait + 999) / 1000);
        }
        pollfd fds[3] = {{front_.get(), POLLIN, 0}, {back_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        ::poll(fds, 3, timeoutMs);
        // Checked before any traffic, so packets still waiting in the link are discarded on stop.
        if (fds[2].revents)
            break;
        const auto now = Clock::now();
        // Drain what arrived, then hand on what fell due.
        for (int side = 0; side < 2; ++side) {
            if (!(fds[side].revents & POLLIN))
                continue;
            for (;;) {
                sockaddr_in from{};
                socklen_t fromLength = sizeof from;
                const ssize_t n = ::recvfrom(fds[side].fd, buffer.data(), buffer.size(), 0,
                                             reinterpret_cast<sockaddr *>(&from), &fromLength);
                // The sockets do not block, so an empty queue ends the drain here. A result of 0
                // is an empty datagram, which is forwarded like any other.
                if (n < 0)
                    break;
                if (side == 0) {
                    nearSide = from;
                    haveNearSide = true;
                } else if (from.sin_port != target.sin_port || from.sin_addr.s_addr != target.sin_addr.s_addr) {
                    continue;
                }
                link.submit(side, std::string(buffer.data(), static_cast<size_t>(n)), now);
            }
        }
        // The clock is read again because draining takes time, and packets may have fallen due
        // since now was taken.
        link.release(Clock::now(), deliver);
        std::lock_guard<std::mutex> lock(countsMutex_);
        counts_ = link.counts();
    }
}

}  // namespace p2psim
