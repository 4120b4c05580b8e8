#pragma once

#include <cstdint>
#include <string>

namespace p2p {

// Start parameters handed to one tunnel client instance.
struct ConnClientParam {
    std::string instanceKey;
    std::string sessionId;
    std::string rendezvousIp;
    std::uint16_t rendezvousPort = 443;
    std::string relayIp;
    std::uint16_t relayPort = 443;
};

}  // namespace p2p
