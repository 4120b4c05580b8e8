#pragma once

#include <cstdint>
#include <string>

namespace p2p {

// Connection types of the method race; also the tunnel type reported to the application.
enum ConnectionType : int {
    kConnDirectTcp = 1,
    kConnTcpPunch = 2,
    kConnUdpPunch = 4,
    kConnRelay = 8,
};

// What the rendezvous answers told about the servers and the host, handed to the tunnel set-up.
struct TunnelConfig {
    std::string reserved;
    std::string instanceKey;
    std::string regText1;
    std::string regText1Copy;
    std::string regText2;
    std::string regText3;
    std::string regText4;
    std::string regText5;
    std::string rendezvousIp;
    std::uint16_t rendezvousPort = 443;
    std::string relayIp;
    std::uint16_t relayPort = 443;
    std::uint16_t hostNicCount = 0;
    std::int32_t hostMajor = 0;
    std::int32_t hostMinor = 0;
    std::int32_t hostPatch = 0;
    std::int32_t udpProtocolType = 1;
    std::int32_t hostMask = 0;
    std::int32_t configuredMask = 0;
};

}  // namespace p2p
