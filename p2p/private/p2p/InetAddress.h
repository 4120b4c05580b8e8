#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

namespace p2p {

// An IPv4 endpoint with its text forms. A default-constructed address is empty.
class InetAddress {
public:
    InetAddress();
    // An unparsable text gives the "none" address (255.255.255.255).
    InetAddress(const std::string& ip, int port);
    explicit InetAddress(const sockaddr* address);

    const std::string& Ip() const { return ip_; }
    int Port() const { return port_; }
    // "ip:port".
    const std::string& ToString() const { return text_; }
    const sockaddr* SockAddr() const { return reinterpret_cast<const sockaddr*>(&storage_); }
    int Family() const { return storage_.ss_family; }
    bool IsEmpty() const { return ip_.empty(); }

private:
    std::string ip_;
    int port_ = 0;
    sockaddr_storage storage_;
    std::string text_;
};

}  // namespace p2p
