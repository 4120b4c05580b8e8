// Who made the far end of a TCP connection that arrived on a loopback address.
#pragma once

#include <sys/types.h>

#include <optional>

namespace p2p {

// The owner (uid) of the socket at the far end of connectedFd, an IPv4 TCP connection between two
// loopback addresses of this machine, as the kernel's socket diagnostics know it. One question
// about that one socket, answered before the kernel returns from the send: the work does not grow
// with the number of sockets on the machine, and nothing waits. Empty whenever the kernel cannot
// tell for certain: the far end is gone or is not on this machine, the answer names another
// socket, the diagnostics are missing.
std::optional<uid_t> LoopbackPeerOwner(int connectedFd);

}  // namespace p2p
