// Paces the probe datagrams of UDP hole punching on the event loop: each step waits its delay on a
// timer, then sends. Spacing the sends this way keeps the loop free for every other connection
// method and the tunnel's keep-alive while a probe pass is under way.
#pragma once

#include <uv.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "p2p/EventLoop.h"
#include "p2p/InetAddress.h"

namespace p2p {

class UdpProbeSchedule {
public:
    struct Step {
        std::uint64_t delayMs = 0;  // waited before this step
        bool send = true;           // false: only the wait
        size_t interfaceIndex = 0;
        int ttl = 64;
        InetAddress destination;
        std::vector<std::uint8_t> bytes;
    };
    using Sender = std::function<void(const Step&)>;

    UdpProbeSchedule(uv_loop_t* loop, Sender sender);
    UdpProbeSchedule(const UdpProbeSchedule&) = delete;
    UdpProbeSchedule& operator=(const UdpProbeSchedule&) = delete;

    // Queues a step behind those already waiting; steps without delay at the head run at once.
    void Append(Step step);
    void Clear();
    size_t Pending() const { return steps_.size(); }

private:
    void Pump();

    std::deque<Step> steps_;
    std::unique_ptr<UvTimer> timer_;
    Sender sender_;
    bool headWaited_ = false;
    bool pumping_ = false;
};

}  // namespace p2p
