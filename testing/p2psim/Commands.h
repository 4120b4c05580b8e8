#pragma once

#include <cstdint>

namespace p2psim {

// Command numbers of the frames p2psim exchanges. The client-side ones are the tunnel protocol's;
// the host-side ones (marked "ours") are p2psim's own, because the box's side of the servers is
// not the client's business: README.md describes them.
namespace cmd {

// Tunnel packets (inside the established tunnel, also before it for the key exchange).
constexpr int32_t kData = 0;
constexpr int32_t kAlive = 1;
constexpr int32_t kKey = 3;
constexpr int32_t kAccess = 7;

// Rendezvous, client side.
constexpr int32_t kClientRegister = 103;
constexpr int32_t kClientRegisterRsp = 104;
constexpr int32_t kClientRegisterFailRsp = 105;
constexpr int32_t kInterfaceRegister = 106;
constexpr int32_t kConnectRsp = 108;
constexpr int32_t kConnectFailRsp = 109;
constexpr int32_t kConfirm = 115;
constexpr int32_t kIgnoredNotice = 116;
constexpr int32_t kRendezvousClose = 117;
constexpr int32_t kClientDescription = 119;
constexpr int32_t kHostInterfaceRsp = 120;
constexpr int32_t kHostInterfaceFailRsp = 123;

// Rendezvous, box side (ours).
constexpr int32_t kHostRegister = 900;
constexpr int32_t kHostRegisterRsp = 901;
constexpr int32_t kClientArrived = 910;
constexpr int32_t kTunnelReady = 911;
constexpr int32_t kTunnelFailed = 912;

// Relay.
constexpr int32_t kRelayListen = 300;
constexpr int32_t kRelayListenRsp = 301;
constexpr int32_t kRelayConnect = 303;  // ours: the box joins the client's waiting connection
constexpr int32_t kRelayConnectRsp = 304;
constexpr int32_t kRelayConnectFailRsp = 305;

}  // namespace cmd

// Payload sizes the client reads or writes.
constexpr size_t kRegisterRspSize = 160;
constexpr size_t kHostInterfaceRspSize = 520;
constexpr size_t kDescriptionSize = 524;
constexpr size_t kInterfaceRegisterSize = 802;
constexpr size_t kHostRegisterSize = 168;
constexpr size_t kClientArrivedSize = 257 + 32 + 2;
constexpr size_t kClientArrivedWithMaskSize = kClientArrivedSize + 4;  // and the client's method mask

}  // namespace p2psim
