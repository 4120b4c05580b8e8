/*
 * Wraps the POSIX calls for IPv4 TCP: opening listeners and connections, moving whole buffers and
 * tuning sockets. Functions that create a socket return it as a UniqueFd, so an early return
 * closes it; the others borrow a plain descriptor and do not close it. The option setters report
 * no failure. sendAll and readExact expect a blocking socket, which is what connectTcp leaves
 * behind.
 */
#include "Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace p2psim {

UniqueFd &UniqueFd::operator=(UniqueFd &&other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

int UniqueFd::release()
{
    int fd = fd_;
    fd_ = -1;
    return fd;
}

// The held descriptor is closed first, so fd must not be the one already held. The default of -1
// just empties the owner.
void UniqueFd::reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

// Accepts dotted IPv4 text only: inet_pton looks up no names, so "localhost" gives false.
static bool toAddress(const std::string &host, uint16_t port, sockaddr_in &address)
{
    address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    return inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1;
}

UniqueFd listenTcp(const std::string &host, uint16_t port, bool listen, bool sharePort)
{
    sockaddr_in address;
    if (!toAddress(host, port, address))
        return {};
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return {};
    // Has to be set before bind, so that a port with old connections in TIME_WAIT can be bound
    // again.
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (sharePort)
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    if (::bind(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return {};
    if (listen && ::listen(fd.get(), 128) != 0)
        return {};
    return fd;
}

uint16_t localPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

UniqueFd connectTcp(const std::string &host, uint16_t port, std::chrono::milliseconds timeout)
{
    sockaddr_in address;
    if (!toAddress(host, port, address))
        return {};
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid())
        return {};
    sendUnpacedFromTheStart(fd.get(), host);
    // On the non-blocking socket connect normally returns at once with EINPROGRESS, and the poll
    // below enforces the time limit.
    int rc = ::connect(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address);
    if (rc != 0) {
        if (errno != EINPROGRESS)
            return {};
        pollfd waiter{fd.get(), POLLOUT, 0};
        if (::poll(&waiter, 1, static_cast<int>(timeout.count())) != 1)
            return {};
        // A refused connection makes the socket writable too; SO_ERROR tells it from a successful
        // one.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return {};
    }
    // Back to blocking, or sendAll and readExact would take EAGAIN for a lost connection.
    int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    setNoDelay(fd.get());
    return fd;
}

bool sendAll(int fd, const void *data, size_t length)
{
    const char *bytes = static_cast<const char *>(data);
    while (length > 0) {
        // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
        // SIGPIPE, which would end the process by default.
        ssize_t sent = ::send(fd, bytes, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

bool readExact(int fd, void *data, size_t length)
{
    char *bytes = static_cast<char *>(data);
    while (length > 0) {
        ssize_t got = ::recv(fd, bytes, length, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // 0 is the peer's orderly close. The buffer may be partly filled when this returns false.
        if (got <= 0)
            return false;
        bytes += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

int waitReadable(int fd, std::chrono::milliseconds timeout)
{
    pollfd waiter{fd, POLLIN, 0};
    for (;;) {
        int rc = ::poll(&waiter, 1, static_cast<int>(timeout.count()));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
            return -1;
        // Also 1 when the peer has closed, since poll reports that as an event; the next read
        // tells the two apart.
        return rc == 0 ? 0 : 1;
    }
}

void shutdownBoth(int fd)
{
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

void resetOnClose(int fd)
{
    if (fd < 0)
        return;
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

void setNonBlocking(int fd)
{
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void setNoDelay(int fd)
{
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void sendUnpacedFromTheStart(int fd, const std::string &host)
{
    // A box and a relay reach each other over a network, where the system's control is theirs to
    // use; the doubles all run on one machine, where a control that paces by a timer (BBR) caps
    // every hop of the road at its estimate and reorders the segments its timers send from other
    // cores.
    sockaddr_in address;
    if (fd < 0 || !toAddress(host, 0, address) || (ntohl(address.sin_addr.s_addr) >> 24) != 127)
        return;
    static constexpr char kReno[] = "reno";
    ::setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, kReno, sizeof kReno - 1);
}

// Empty when the socket has no peer; TcpNatDetect::classify takes an empty probe source for a
// missing probe.
std::string peerAddress(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

}  // namespace p2psim
