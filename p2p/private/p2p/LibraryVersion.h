#pragma once

namespace p2p {

// What GetConnClientVersion() reports and what the client's description to the tunnel server
// carries: one value, so the log and the wire cannot disagree.
inline constexpr const char* kLibraryVersion = "4.3.12";

}  // namespace p2p
