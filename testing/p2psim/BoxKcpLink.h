#pragma once

#include "DatagramSocket.h"
#include "Socket.h"
#include "Workers.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace p2psim {

// The box's KCP transport over a punched UDP socket, written against the KCP library directly
// (not the client's transport class), with the settings both ends must share: conversation
// 0x11223344, message mode, windows 128/1024, no-delay (0, 20, 2, 1). Every message starts with
// four bytes: zero for stream bytes, DE AD BE BF for the close notice.
//
// The tunnel runs on one end of a socket pair; a thread of its own moves bytes between the other
// end and KCP until either side ends (the close notice, 20 s without a datagram, or the tunnel
// closing its end, which sends the notice).
class BoxKcpLink {
public:
    static constexpr uint32_t kConversation = 0x11223344;
    static constexpr std::chrono::milliseconds kSilenceLimit{20000};

    // Returns the tunnel's end (invalid when the link could not start).
    static UniqueFd start(Workers &workers, std::unique_ptr<DatagramSocket> socket, const UdpEndpoint &peer,
                          std::chrono::milliseconds silenceLimit = kSilenceLimit);
};

}  // namespace p2psim
