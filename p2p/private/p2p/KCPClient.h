// A reliable stream over a punched UDP path, carried by KCP in message mode. Every Send becomes
// KCP messages whose first four bytes say what they are: zero for stream bytes, DE AD BE BF for the
// close notice a peer sends when it goes away.
#pragma once

#include <uv.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "p2p/BaseReliableClient.h"
#include "p2p/CUDPClient.h"
#include "p2p/EventLoop.h"
#include "p2p/InetAddress.h"

struct IKCPCB;

namespace p2p {

class KCPClient : public BaseReliableClient {
public:
    static constexpr std::uint32_t kConversation = 0x11223344;
    static constexpr int kSendWindow = 128;
    static constexpr int kReceiveWindow = 1024;
    static constexpr int kNoDelay = 0;
    static constexpr int kInternalIntervalMs = 20;
    static constexpr int kFastResendSkips = 2;
    static constexpr int kNoCongestionControl = 1;
    static constexpr std::uint64_t kUpdateIntervalMs = 40;
    static constexpr std::uint64_t kSilenceLimitMs = 20000;
    static constexpr size_t kPrefixSize = 4;
    // Largest message taken from KCP, prefix included; a Send is cut into messages of this size.
    static constexpr size_t kMessageLimit = 131072;
    static constexpr int kPauseAboveSegments = 1024;
    static constexpr int kResumeBelowSegments = 768;
    static constexpr int kSendBufferSize = 8192;
    static constexpr std::array<std::uint8_t, kPrefixSize> kDataPrefix = {0x00, 0x00, 0x00, 0x00};
    static constexpr std::array<std::uint8_t, kPrefixSize> kCloseNotice = {0xDE, 0xAD, 0xBE, 0xBF};

    // Takes the socket that completed the probe exchange; only datagrams from peer count.
    // silenceLimitMs: how long the peer may stay silent before the stream counts as lost (tests
    // shorten it).
    KCPClient(uv_loop_t* loop, std::unique_ptr<CUDPClient> socket, const InetAddress& peer,
              std::uint64_t silenceLimitMs = kSilenceLimitMs);
    // Sends the close notice, then releases KCP and the socket.
    ~KCPClient() override;

    void StartRead() override;
    void StopRead() override;
    void Send(const std::uint8_t* bytes, size_t length) override;
    int GetSendBufferSize() override { return kSendBufferSize; }
    void SetFlowControl(int) override {}
    InetAddress GetPeerAddress() override { return peer_; }

    // Segments waiting to be sent or acknowledged.
    int WaitingSegments() const;

    // Moves the client's clock on by ms and runs its periodic update once, as the timer would
    // after that long: retransmissions and the silence limit without waiting for them (the fuzz
    // target drives the client's time with it).
    void AdvanceClock(std::uint64_t ms);

private:
    static int Output(const char* bytes, int length, IKCPCB* kcp, void* user);
    void OnDatagram(const std::uint8_t* bytes, size_t length, const sockaddr* sender);
    // Takes every message KCP has completed; false when a callback destroyed this client.
    bool DrainMessages();
    void OnUpdateTimer();
    bool FromPeer(const sockaddr* sender) const;
    std::uint32_t Now() const;
    std::uint64_t ClockMs() const;
    void ReportClose();

    uv_loop_t* loop_;
    std::unique_ptr<CUDPClient> socket_;
    std::unique_ptr<UvTimer> updateTimer_;
    InetAddress peer_;
    IKCPCB* kcp_ = nullptr;
    std::uint64_t lastUpdate_ = 0;
    std::uint64_t lastReceipt_ = 0;
    std::uint64_t silenceLimitMs_;
    std::uint64_t clockOffsetMs_ = 0;
    bool closeReported_ = false;
    std::vector<std::uint8_t> message_;
};

}  // namespace p2p
