// The tunnel's byte stream over a punched UDP socket, carried by one connection of the reduced TCP
// engine (TcpEngine.h). To the tunnel it is a reliable client like any other: Send bytes, receive
// frames through onPacket, learn of the end through onClose.
#pragma once

#include <uv.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "p2p/BaseReliableClient.h"
#include "p2p/CUDPClient.h"
#include "p2p/EventLoop.h"
#include "p2p/InetAddress.h"
#include "p2p/TcpEngine.h"

namespace p2p {

class LWTCPClient : public BaseReliableClient {
public:
    using ClientCallback = std::function<void(LWTCPClient*)>;

    // Sends at most this much per engine write.
    static constexpr size_t kWritePiece = 1024;
    // onResume once no more than this waits in the send buffer.
    static constexpr size_t kResumeLevel = 96480;

    // Takes the socket; only datagrams from peer reach the engine. The engine ticks every 1 ms from
    // here on. Check IsValid: the engine record may fail to allocate.
    LWTCPClient(uv_loop_t* loop, std::unique_ptr<CUDPClient> socket, const InetAddress& peer);
    // Closes the connection (one FIN when established) and the socket. No further ticks run, so
    // the closing handshake is not carried on.
    ~LWTCPClient() override;

    bool IsValid() const { return pcb_ != nullptr; }

    // Called once the handshake completed, on the opening or on the listening side.
    void SetConnectedCallback(ClientCallback cb) { onConnected_ = std::move(cb); }
    void SetAcceptedCallback(ClientCallback cb) { onAccepted_ = std::move(cb); }
    // Active open: the SYN goes out at once. False when the engine refused.
    bool Connect();
    // Passive open: waits for the peer's SYN.
    bool Listen();

    // Reading on: bytes held while reading was off are handed on at once, ahead of new ones.
    void StartRead() override;
    // Reading off: arriving bytes are acknowledged and held.
    void StopRead() override;
    // Never fails: bytes wait here while the engine cannot take them.
    void Send(const std::uint8_t* bytes, size_t length) override;
    int GetSendBufferSize() override { return 8192; }
    void SetFlowControl(int) override {}
    InetAddress GetPeerAddress() override { return peer_; }

    tcpengine::TcpState State() const;
    // Bytes waiting for room in the engine.
    size_t PendingSendBytes() const { return sendBuffer_.size() - sendRead_; }
    size_t HeldBytes() const { return held_.size(); }

private:
    static tcpengine::err_t OnEngineRecv(void* arg, tcpengine::TcpPcb* pcb, tcpengine::Pbuf* p, tcpengine::err_t err);
    static tcpengine::err_t OnEngineSent(void* arg, tcpengine::TcpPcb* pcb, std::uint16_t length);
    static void OnEngineError(void* arg, tcpengine::err_t err);
    static tcpengine::err_t OnEngineConnected(void* arg, tcpengine::TcpPcb* pcb, tcpengine::err_t err);
    static tcpengine::err_t OnEngineAccepted(void* arg, tcpengine::TcpPcb* pcb, tcpengine::err_t err);
    static tcpengine::err_t OnEngineOutput(void* arg, tcpengine::TcpPcb* pcb, tcpengine::Pbuf* segment);

    void OnDatagram(const std::uint8_t* bytes, size_t length, const sockaddr* sender);
    // Hands the send buffer to the engine as far as it takes it, then reports the level.
    void Flush();
    // False when a callback destroyed this client.
    bool DeliverHeld();

    tcpengine::TcpPcbPtr pcb_;
    std::unique_ptr<CUDPClient> socket_;
    std::unique_ptr<UvTimer> tick_;
    InetAddress peer_;
    std::vector<std::uint8_t> sendBuffer_;
    size_t sendRead_ = 0;
    std::vector<std::uint8_t> held_;
    std::vector<std::uint8_t> outBlock_;
    ClientCallback onAccepted_;
    ClientCallback onConnected_;
};

}  // namespace p2p
