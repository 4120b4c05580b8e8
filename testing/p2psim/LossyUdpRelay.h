#pragma once

#include "LossyLink.h"
#include "Socket.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace p2psim {

// A UDP relay with a lossy path in the middle, for tests and benchmarks of the datagram
// transports. Whoever sends to the front port is the near side: its datagrams leave from the back
// port to the target, and the target's answers to the back port go to the most recent near-side
// sender from the front port. Direction 0 is near side to target, 1 the way back; both suffer the
// same profile independently. Datagrams to the back port from anyone but the target are ignored.
class LossyUdpRelay {
public:
    LossyUdpRelay(std::string host, uint16_t targetPort, const LossProfile &profile, uint16_t frontPort = 0);
    ~LossyUdpRelay() { stop(); }
    LossyUdpRelay(const LossyUdpRelay &) = delete;
    LossyUdpRelay &operator=(const LossyUdpRelay &) = delete;

    // Binds both ports on host and starts relaying; false when a port cannot be bound.
    bool start();
    void stop();

    uint16_t frontPort() const { return frontPort_; }
    uint16_t backPort() const { return backPort_; }
    LossyLink::Counts counts() const;

private:
    void run();

    std::string host_;
    uint16_t targetPort_;
    LossProfile profile_;
    uint16_t frontPort_;
    uint16_t backPort_ = 0;
    UniqueFd front_;
    UniqueFd back_;
    UniqueFd wake_;  // eventfd that ends the thread
    std::thread thread_;
    mutable std::mutex countsMutex_;
    LossyLink::Counts counts_;
};

}  // namespace p2psim
