#include "p2p/SessionListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace p2p {

std::unique_ptr<SessionListener> SessionListener::Open(std::uint16_t port) {
    OwnedFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.Valid()) return nullptr;
    // Connections of an earlier session that linger in TIME_WAIT must not keep the port from the
    // next one. It lets no other socket in while this one listens.
    const int on = 1;
    if (setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) return nullptr;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return nullptr;
    if (listen(socket.Get(), kBacklog) != 0) return nullptr;
    socklen_t length = sizeof(address);
    if (getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return nullptr;
    return std::unique_ptr<SessionListener>(new SessionListener(std::move(socket), ntohs(address.sin_port)));
}

OwnedFd SessionListener::Duplicate() const { return OwnedFd(fcntl(socket_.Get(), F_DUPFD_CLOEXEC, 0)); }

}  // namespace p2p
