// The door of the mapped local ports: a connection reaches the box only when a process of the
// user this program runs as made it. The tunnel carries the user's session to the box, and other
// users of the computer can connect to 127.0.0.1 as well.
#pragma once

#include <chrono>
#include <cstdint>

namespace p2p {

class LocalPeerGate {
public:
    // Refusals are logged at most this often, with the count of those not logged since.
    static constexpr std::chrono::seconds kReportInterval{60};

    // True when the far end of acceptedFd, accepted on listenPort, is still connected and belongs
    // to this process's effective user. A far end whose owner cannot be found is refused.
    // Refusals of other users' connections are logged at most once per kReportInterval for the
    // whole process. Any thread.
    static bool Admit(int acceptedFd, std::uint16_t listenPort);
};

}  // namespace p2p
