#pragma once

#include "Socket.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace p2psim {

// A UDP endpoint, "ip" and port.
struct UdpEndpoint {
    std::string ip;
    uint16_t port = 0;

    std::string text() const { return ip + ":" + std::to_string(port); }
    bool operator==(const UdpEndpoint &other) const { return ip == other.ip && port == other.port; }
    bool operator!=(const UdpEndpoint &other) const { return !(*this == other); }
};

// A bound UDP socket with blocking, time-limited receives; the servers and the box's punching use
// it from their own threads.
class DatagramSocket {
public:
    DatagramSocket() = default;
    // Binds host:port (0: any free port); valid() tells whether that worked.
    DatagramSocket(const std::string &host, uint16_t port);

    bool valid() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }
    uint16_t port() const { return port_; }
    const std::string &host() const { return host_; }

    bool sendTo(const UdpEndpoint &to, const std::string &bytes) const;
    // Waits up to timeout for one datagram; false on time-out or error.
    bool receive(std::string &bytes, UdpEndpoint &from, std::chrono::milliseconds timeout) const;

private:
    UniqueFd fd_;
    std::string host_;
    uint16_t port_ = 0;
};

}  // namespace p2psim
