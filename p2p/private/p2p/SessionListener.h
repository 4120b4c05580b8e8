// The local end of the port mappings, held for a whole session. Each tunnel's proxy listens on a
// duplicate of this one socket, so the port stays this process's while a tunnel is closed and
// another opened: no other process can bind it in between, and connections made meanwhile wait
// in the backlog for the next tunnel's proxy.
#pragma once

#include <cstdint>
#include <memory>

#include "p2p/OwnedFd.h"

namespace p2p {

class SessionListener {
public:
    static constexpr int kBacklog = 128;

    // Listens on 127.0.0.1 at port (0: a port the kernel chooses); null when that port cannot be
    // had.
    static std::unique_ptr<SessionListener> Open(std::uint16_t port);

    std::uint16_t Port() const { return port_; }
    // A descriptor of the same listening socket for one proxy; invalid when none could be made.
    OwnedFd Duplicate() const;

private:
    SessionListener(OwnedFd socket, std::uint16_t port) : socket_(std::move(socket)), port_(port) {}

    OwnedFd socket_;
    std::uint16_t port_;
};

}  // namespace p2p
