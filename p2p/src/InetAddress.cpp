/*
 * Keeps a socket address in binary form beside its printable IP, port and "ip:port" text. It is
 * built either from IPv4 text or from a sockaddr of either IP family.
 */
#include "p2p/InetAddress.h"

#include <arpa/inet.h>

#include <cstring>

namespace p2p {

InetAddress::InetAddress() { std::memset(&storage_, 0, sizeof(storage_)); }

InetAddress::InetAddress(const std::string& ip, int port) : ip_(ip), port_(port) {
    std::memset(&storage_, 0, sizeof(storage_));
    auto* in = reinterpret_cast<sockaddr_in*>(&storage_);
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<uint16_t>(port));
    // Text that is not a dotted IPv4 address is stored as the all-ones address, while ip_ and
    // text_ keep what was given.
    if (inet_pton(AF_INET, ip.c_str(), &in->sin_addr) != 1) in->sin_addr.s_addr = INADDR_NONE;
    text_ = ip_ + ":" + std::to_string(port_);
}

InetAddress::InetAddress(const sockaddr* address) {
    std::memset(&storage_, 0, sizeof(storage_));
    if (address == nullptr) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        std::memcpy(&storage_, in, sizeof(*in));
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
        port_ = ntohs(in->sin_port);
    } else if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        std::memcpy(&storage_, in6, sizeof(*in6));
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
        port_ = ntohs(in6->sin6_port);
    } else {
        // Another family leaves the storage zeroed and the texts unset.
        return;
    }
    ip_ = text;
    text_ = ip_ + ":" + std::to_string(port_);
}

}  // namespace p2p
