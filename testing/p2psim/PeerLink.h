#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace p2psim {

// A connection that several threads write frames to. Its serving thread owns the socket and
// calls detach() before closing it; later writes from other threads then do nothing.
class PeerLink {
public:
    explicit PeerLink(int fd) : fd_(fd) {}

    bool send(int32_t command, const std::string &payload);
    bool sendRaw(const std::string &bytes);
    bool sendRaw(const char *bytes, size_t length);
    // Shuts the connection down from any thread; the serving thread sees the end and leaves.
    void drop();
    void detach();

private:
    std::mutex mutex_;
    int fd_;
};

}  // namespace p2psim
