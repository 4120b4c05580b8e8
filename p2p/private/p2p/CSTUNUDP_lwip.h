// UDP hole punching for boxes before version 4: the punched socket carries the reduced TCP engine
// instead of KCP. The box opens the connection; this side listens and offers the stream once the
// handshake is complete.
#pragma once

#include <uv.h>

#include <memory>

#include "p2p/CSTUNUDP.h"
#include "p2p/EventLoop.h"
#include "p2p/LWTCPClient.h"

namespace p2p {

class CSTUNUDP_lwip : public CSTUNUDP {
public:
    explicit CSTUNUDP_lwip(uv_loop_t* loop);
    ~CSTUNUDP_lwip() override;

    void PingPeer(const InetAddress& peer, std::unique_ptr<CUDPClient> socket) override;

    // The stream built on the punched socket and not yet handed over.
    LWTCPClient* PendingClient() const { return client_.get(); }

private:
    void OnConnected(LWTCPClient* client);

    std::unique_ptr<LWTCPClient> client_;
    // The handshake completes inside the engine's own input processing; the stream is handed over
    // from the next loop turn, so that a tunnel that declines it may destroy it at once.
    std::unique_ptr<UvTimer> handOverTimer_;
};

}  // namespace p2p
