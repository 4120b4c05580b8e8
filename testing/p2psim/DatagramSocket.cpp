/*
 * Wraps one bound IPv4 UDP socket: construction either yields a bound descriptor or leaves the
 * object without one, and both sendTo and receive check for that before they touch the socket.
 */
#include "DatagramSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace p2psim {

DatagramSocket::DatagramSocket(const std::string &host, uint16_t port) : host_(host)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        return;
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return;
    int size = 1 << 20;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    // Read back from the socket, so asking for port 0 ends with the number the system picked. fd_
    // is stored last: after a failed step above it stays empty and port_ stays 0.
    port_ = localPort(fd.get());
    fd_ = std::move(fd);
}

bool DatagramSocket::sendTo(const UdpEndpoint &to, const std::string &bytes) const
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(to.port);
    if (!fd_.valid() || inet_pton(AF_INET, to.ip.c_str(), &address.sin_addr) != 1)
        return false;
    return ::sendto(fd_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&address),
                    sizeof address) == static_cast<ssize_t>(bytes.size());
}

bool DatagramSocket::receive(std::string &bytes, UdpEndpoint &from, std::chrono::milliseconds timeout) const
{
    if (!fd_.valid() || waitReadable(fd_.get(), timeout) != 1)
        return false;
    // Larger than the biggest IPv4 UDP payload (65507 bytes), so no datagram is cut. An empty
    // datagram gives got == 0, which counts as success with empty bytes.
    char buffer[65536];
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const ssize_t got = ::recvfrom(fd_.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&address), &length);
    if (got < 0)
        return false;
    bytes.assign(buffer, static_cast<size_t>(got));
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, ip, sizeof ip);
    from.ip = ip;
    from.port = ntohs(address.sin_port);
    return true;
}

}  // namespace p2psim
