/*
 * Writes frames to one descriptor under a mutex held for the whole send, so frames from different
 * threads cannot mix.
 */
#include "PeerLink.h"

#include "Frame.h"
#include "Socket.h"

namespace p2psim {

bool PeerLink::send(int32_t command, const std::string &payload)
{
    return sendRaw(encodeFrame(command, payload));
}

bool PeerLink::sendRaw(const std::string &bytes)
{
    return sendRaw(bytes.data(), bytes.size());
}

bool PeerLink::sendRaw(const char *bytes, size_t length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return fd_ >= 0 && sendAll(fd_, bytes, length);
}

void PeerLink::drop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    shutdownBoth(fd_);
}

void PeerLink::detach()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The lock waits out a running send, so no writer still uses the descriptor once this returns.
    fd_ = -1;
}

}  // namespace p2psim
