#include "FrontDoor.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace p2psim {

namespace {
// A connection that never sends its first frame is dropped after this long.
constexpr auto kFirstFrameTimeout = std::chrono::seconds(30);
constexpr int kAcceptPollMs = 50;
}  // namespace

bool FrontDoor::start(const std::string &host, uint16_t port)
{
    UniqueFd listener = listenTcp(host, port);
    if (!listener.valid())
        return false;
    setNonBlocking(listener.get());
    sendUnpacedFromTheStart(listener.get(), host);
    host_ = host;
    port_ = localPort(listener.get());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        listener_ = std::move(listener);
    }
    return workers_.spawn([this] { acceptLoop(); });
}

void FrontDoor::stop()
{
    workers_.stop();
    std::lock_guard<std::mutex> lock(mutex_);
    listener_.reset();
}

void FrontDoor::route(int32_t firstCommand, Handler handler)
{
    routes_[firstCommand] = std::move(handler);
}

void FrontDoor::setRefusing(bool refusing)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (refusing == refusing_ || port_ == 0)
        return;
    refusing_ = refusing;
    if (refusing) {
        // Shutting a listening socket down stops its listening for good while it keeps the port
        // bound, so connects are refused and nobody else can take the port meanwhile.
        ::shutdown(listener_.get(), SHUT_RD);
    } else {
        listener_.reset();
        listener_ = listenTcp(host_, port_);
        setNonBlocking(listener_.get());
        sendUnpacedFromTheStart(listener_.get(), host_);
    }
}

void FrontDoor::acceptLoop()
{
    while (!workers_.stopping()) {
        int listenFd;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            listenFd = refusing_ ? -1 : listener_.get();
        }
        if (listenFd < 0) {
            workers_.sleepFor(std::chrono::milliseconds(kAcceptPollMs));
            continue;
        }
        pollfd waiter{listenFd, POLLIN, 0};
        if (::poll(&waiter, 1, kAcceptPollMs) <= 0)
            continue;
        int fd;
        {
            // Under the lock, so that setRefusing() cannot close the socket in between.
            std::lock_guard<std::mutex> lock(mutex_);
            if (refusing_ || listener_.get() != listenFd)
                continue;
            // The listener does not block; accepted connections do.
            fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (fd < 0)
            continue;
        setNoDelay(fd);
        if (!workers_.spawn([this, fd] { serve(fd); }))
            UniqueFd closeIt(fd);
    }
}

void FrontDoor::serve(int fd)
{
    TrackedFd connection(workers_, fd);
    if (!connection.valid())
        return;
    Frame first;
    if (readFrame(fd, first, std::chrono::milliseconds(kFirstFrameTimeout)) != ReadResult::Frame)
        return;
    auto route = routes_.find(first.command);
    if (route == routes_.end())
        return;
    route->second(fd, std::move(first));
}

}  // namespace p2psim
