#pragma once

#include "BoxConfig.h"
#include "BoxStats.h"
#include "Socket.h"
#include "Workers.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

namespace p2psim {

class BoxTunnel;

// The box's end of the tunnel: registers its session id with the rendezvous server, and for every
// client the server introduces runs one BoxTunnel through the relay. Reconnects to the
// rendezvous server when that connection ends.
class BoxPeer {
public:
    explicit BoxPeer(BoxPeerConfig config);
    ~BoxPeer();

    void start();
    void stop();

    const BoxPeerConfig &config() const { return config_; }
    void setFaults(const BoxPeerFaults &faults);
    BoxPeerFaults faults() const;

    BoxPeerStats stats() const { return stats_.snapshot(); }
    bool waitFor(const std::function<bool(const BoxPeerStats &)> &ready, std::chrono::milliseconds timeout) const
    {
        return stats_.waitFor(ready, timeout);
    }

    // Cuts every tunnel's connection, as a box that loses its network would.
    void dropTunnels();

private:
    void registrationLoop();
    // Registers a listener for this client with the direct-connection exchange and waits for the
    // client to connect in from an address the exchange named; invalid when none does in time.
    UniqueFd acceptDirect(const std::string &key);
    // Punches a UDP path to the client and runs the box's stream transport on it; invalid when the
    // client never completed the probe exchange.
    UniqueFd punchUdp(const std::string &key);

    const BoxPeerConfig config_;
    BoxStats stats_;
    mutable std::mutex mutex_;
    BoxPeerFaults faults_;
    std::set<std::shared_ptr<BoxTunnel>> tunnels_;
    Workers workers_;
};

}  // namespace p2psim
