/*
 * Carries the punched UDP path over an LWTCPClient instead of a KCPClient. PingPeer listens in
 * role 0 and connects otherwise, so the two ends need different roles; only an established client
 * reaches HandOver.
 */
#include "p2p/CSTUNUDP_lwip.h"

#include "p2p/Log.h"

namespace p2p {

CSTUNUDP_lwip::CSTUNUDP_lwip(uv_loop_t* loop) : CSTUNUDP(loop), handOverTimer_(std::make_unique<UvTimer>(loop)) {}

CSTUNUDP_lwip::~CSTUNUDP_lwip() {
    handOverTimer_.reset();
    client_.reset();
}

void CSTUNUDP_lwip::PingPeer(const InetAddress& peer, std::unique_ptr<CUDPClient> socket) {
    P2PLog(kLogInfo2, "[UDP] PingPeer success");
    StopProbes();
    socket->SetAddressCallback(nullptr);
    // A hand-over still due from an earlier call would otherwise pass on the new, unconnected
    // client.
    handOverTimer_->Stop();
    client_ = std::make_unique<LWTCPClient>(Loop(), std::move(socket), peer);
    if (!client_->IsValid()) {
        client_.reset();
        return;
    }
    if (Role() == 0) {
        client_->SetAcceptedCallback([this](LWTCPClient* client) { OnConnected(client); });
        client_->Listen();
    } else {
        client_->SetConnectedCallback([this](LWTCPClient* client) { OnConnected(client); });
        client_->Connect();
    }
}

void CSTUNUDP_lwip::OnConnected(LWTCPClient* client) {
    if (client != client_.get()) return;
    client->StopRead();
    MarkSucceeded();
    // Waits for the next timer run, because HandOver may destroy the client, whose own callback is
    // still running here.
    handOverTimer_->SetCallback([this] {
        if (client_) HandOver(std::move(client_));
    });
    handOverTimer_->Start(0, 0);
}

}  // namespace p2p
