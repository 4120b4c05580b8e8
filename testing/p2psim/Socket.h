#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace p2psim {

// Owns one file descriptor and closes it exactly once.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept;
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// A TCP socket bound to host:port (port 0 picks a free one) and listening; invalid on failure.
// sharePort also sets SO_REUSEPORT, needed to hold a port beside connections of a server that set
// it (cpp-httplib does) and that linger after the server has stopped.
UniqueFd listenTcp(const std::string &host, uint16_t port, bool listen = true, bool sharePort = false);
// The port a bound socket actually holds.
uint16_t localPort(int fd);
// A blocking connect with a time limit; invalid on failure.
UniqueFd connectTcp(const std::string &host, uint16_t port,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Writes every byte (retrying short writes); false when the connection is gone.
bool sendAll(int fd, const void *data, size_t length);
inline bool sendAll(int fd, const std::string &bytes) { return sendAll(fd, bytes.data(), bytes.size()); }
// Reads exactly `length` bytes; false on end of stream or error.
bool readExact(int fd, void *data, size_t length);
// Waits until fd is readable: 1 readable, 0 time-out, -1 error.
int waitReadable(int fd, std::chrono::milliseconds timeout);
// Ends both directions so that a thread blocked on this socket returns.
void shutdownBoth(int fd);
// Closing the socket resets the connection instead of ending it in order: what is still unsent
// is dropped and the peer learns at once that the connection is gone.
void resetOnClose(int fd);
void setNonBlocking(int fd);
// Small tunnel frames go out at once instead of waiting for more.
void setNoDelay(int fd);
// A socket on a loopback address (a listener, or one about to connect to host) sends as the window
// allows (Reno) instead of pacing by the system's congestion control; the choice must come before
// its connections exist, since a connection started under a pacing control (BBR) keeps its pacing
// timer after a later switch. A socket on another address keeps the system's control.
void sendUnpacedFromTheStart(int fd, const std::string &host);
// "a.b.c.d:port" of the connected peer.
std::string peerAddress(int fd);

}  // namespace p2psim
