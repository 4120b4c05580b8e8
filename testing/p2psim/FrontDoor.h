#pragma once

#include "Frame.h"
#include "Socket.h"
#include "Workers.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace p2psim {

// The TCP port that the client knows as its "443": the rendezvous server and the relay share it,
// and the first frame of each connection says which of them it is for. Servers that later share
// the port (the direct-connection exchange) add their commands the same way.
class FrontDoor {
public:
    // Takes over a connected socket whose first frame has been read; runs on the connection's own
    // thread and returns when the connection is done (the socket is closed afterwards).
    using Handler = std::function<void(int fd, Frame first)>;

    FrontDoor() = default;
    ~FrontDoor() { stop(); }

    // Binds host:port (0: any free port); false when that fails.
    bool start(const std::string &host, uint16_t port);
    void stop();
    uint16_t port() const { return port_; }
    const std::string &host() const { return host_; }

    // Call before start().
    void route(int32_t firstCommand, Handler handler);

    // Refusing: the port stays bound but nothing listens on it, so connects fail at once.
    void setRefusing(bool refusing);

    Workers &workers() { return workers_; }

private:
    void acceptLoop();
    void serve(int fd);

    std::string host_;
    uint16_t port_ = 0;
    std::mutex mutex_;
    UniqueFd listener_;
    bool refusing_ = false;
    std::map<int32_t, Handler> routes_;
    Workers workers_;
};

}  // namespace p2psim
