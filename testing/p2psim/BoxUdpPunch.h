#pragma once

#include "DatagramSocket.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace p2psim {

// The box's side of UDP hole punching (the connecting role; ours where the client does not
// decide): registers with the UDP shunt server under its session id with the client's key as peer
// id, and once the server's notice lists the client's addresses, probes them with "A"x20. A
// client's "A"x20 is answered with three of its own; the client's "B"x20 ends the exchange.
class BoxUdpPunch {
public:
    struct Result {
        std::unique_ptr<DatagramSocket> socket;  // null when punching failed
        UdpEndpoint peer;                        // where the client's "B"x20 came from
    };

    static constexpr auto kRegisterInterval = std::chrono::milliseconds(200);
    static constexpr auto kProbeInterval = std::chrono::milliseconds(100);
    // The box holds its first probe back this long after the notice, so that the client's low-TTL
    // scouts have opened the client's NAT towards the box before a box probe reaches it.
    static constexpr auto kFirstProbeDelay = std::chrono::milliseconds(400);

    // stopping: polled between receives; the exchange gives up when it turns true.
    static Result run(const std::string &bindHost, const UdpEndpoint &shunt, const std::string &boxId,
                      const std::string &clientKey, std::chrono::milliseconds limit,
                      const std::function<bool()> &stopping);
};

}  // namespace p2psim
