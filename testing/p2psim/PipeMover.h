#pragma once

#include "Socket.h"

#include <csignal>
#include <cstddef>

namespace p2psim {

// Moves bytes from one socket to another through a pipe of its own, so that they never enter the
// process: a relay's copying costs the kernel's page moves instead of two copies of every byte.
// Used on the thread that made it: a move into a socket whose peer has gone raises SIGPIPE (a
// splice cannot say MSG_NOSIGNAL), so the thread holds SIGPIPE blocked while the mover lives and
// takes back any that came before it lets it through again.
class PipeMover {
public:
    explicit PipeMover(size_t chunk);
    ~PipeMover();
    PipeMover(const PipeMover &) = delete;
    PipeMover &operator=(const PipeMover &) = delete;

    // False when no pipe could be had; the caller then copies through a buffer.
    bool valid() const { return read_.valid() && write_.valid(); }
    // Moves what `from` holds, up to one chunk, all of it to `to`, waiting as a read of `from` and
    // a send to `to` would. False once `from` has ended or either socket has failed.
    bool moveOnce(int from, int to);

private:
    size_t chunk_;
    sigset_t previousMask_;
    bool sigpipeBlocked_ = false;
    UniqueFd read_;
    UniqueFd write_;
};

}  // namespace p2psim
