#include "p2p/KCPClient.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "ikcp.h"
#include "p2p/Log.h"

namespace p2p {

KCPClient::KCPClient(uv_loop_t* loop, std::unique_ptr<CUDPClient> socket, const InetAddress& peer,
                     std::uint64_t silenceLimitMs)
    : loop_(loop),
      socket_(std::move(socket)),
      updateTimer_(std::make_unique<UvTimer>(loop)),
      peer_(peer),
      silenceLimitMs_(silenceLimitMs),
      message_(kMessageLimit) {
    kcp_ = ikcp_create(kConversation, this);
    ikcp_setoutput(kcp_, &KCPClient::Output);
    ikcp_wndsize(kcp_, kSendWindow, kReceiveWindow);
    ikcp_nodelay(kcp_, kNoDelay, kInternalIntervalMs, kFastResendSkips, kNoCongestionControl);
    socket_->SetDatagramCallback(
        [this](const std::uint8_t* bytes, size_t length, const sockaddr* sender) { OnDatagram(bytes, length, sender); });
    lastUpdate_ = ClockMs();
    lastReceipt_ = lastUpdate_;
    // The timer's first run, done here so that a Send right after construction already flushes
    // (KCP sends nothing before its first update).
    ikcp_update(kcp_, Now());
    updateTimer_->SetCallback([this] { OnUpdateTimer(); });
    updateTimer_->Start(kUpdateIntervalMs, kUpdateIntervalMs);
}

KCPClient::~KCPClient() {
    reading_ = false;
    socket_->SetDatagramCallback(nullptr);
    socket_->SetAddressCallback(nullptr);
    // The peer learns at once that the stream ends instead of waiting out its silence limit.
    ikcp_send(kcp_, reinterpret_cast<const char*>(kCloseNotice.data()), static_cast<int>(kCloseNotice.size()));
    ikcp_flush(kcp_);
    updateTimer_->Stop();
    ikcp_release(kcp_);
    kcp_ = nullptr;
    updateTimer_.reset();
    socket_.reset();
}

void KCPClient::StartRead() {
    reading_ = true;
    ReleaseDelivery();
}

void KCPClient::StopRead() {
    reading_ = false;
    // Complete frames wait in the base until reading starts again, so none is lost to a callback
    // that does not expect it yet.
    HoldDelivery();
}

int KCPClient::WaitingSegments() const { return ikcp_waitsnd(kcp_); }

std::uint64_t KCPClient::ClockMs() const { return uv_now(loop_) + clockOffsetMs_; }

std::uint32_t KCPClient::Now() const { return static_cast<std::uint32_t>(ClockMs()); }

void KCPClient::AdvanceClock(std::uint64_t ms) {
    clockOffsetMs_ += ms;
    OnUpdateTimer();
}

void KCPClient::Send(const std::uint8_t* bytes, size_t length) {
    // One message per Send as long as it fits the receiver's message limit; longer writes are cut
    // into several messages, which the receiver's stream reassembly joins again.
    constexpr size_t kMaxPayload = kMessageLimit - kPrefixSize;
    std::vector<std::uint8_t> message;
    size_t offset = 0;
    do {
        const size_t piece = std::min(length - offset, kMaxPayload);
        message.resize(kPrefixSize + piece);
        std::memcpy(message.data(), kDataPrefix.data(), kPrefixSize);
        if (piece) std::memcpy(message.data() + kPrefixSize, bytes + offset, piece);
        if (ikcp_send(kcp_, reinterpret_cast<const char*>(message.data()), static_cast<int>(message.size())) < 0)
            P2PLog(kLogError, "[KCPClient] a message of %zu bytes was refused", message.size());
        offset += piece;
    } while (offset < length);
    if (ikcp_waitsnd(kcp_) > kPauseAboveSegments) {
        std::weak_ptr<char> alive = LifeGuard();
        NotifyPause();
        if (alive.expired()) return;
    }
    ikcp_flush(kcp_);
}

int KCPClient::Output(const char* bytes, int length, IKCPCB*, void* user) {
    auto* self = static_cast<KCPClient*>(user);
    if (self->socket_ && length > 0)
        self->socket_->SendTo(&self->peer_, reinterpret_cast<const std::uint8_t*>(bytes), static_cast<size_t>(length));
    return 0;
}

bool KCPClient::FromPeer(const sockaddr* sender) const {
    if (sender == nullptr || sender->sa_family != AF_INET || peer_.Family() != AF_INET) return false;
    const auto* from = reinterpret_cast<const sockaddr_in*>(sender);
    const auto* peer = reinterpret_cast<const sockaddr_in*>(peer_.SockAddr());
    return from->sin_addr.s_addr == peer->sin_addr.s_addr && from->sin_port == peer->sin_port;
}

void KCPClient::OnDatagram(const std::uint8_t* bytes, size_t length, const sockaddr* sender) {
    if (!FromPeer(sender)) return;
    std::weak_ptr<char> alive = LifeGuard();
    lastReceipt_ = ClockMs();
    // KCP checks the conversation and every segment's length against the datagram itself.
    ikcp_input(kcp_, reinterpret_cast<const char*>(bytes), static_cast<long>(length));
    if (ikcp_waitsnd(kcp_) < kResumeBelowSegments) {
        NotifyResume();
        if (alive.expired()) return;
    }
    ikcp_update(kcp_, Now());
    DrainMessages();
}

bool KCPClient::DrainMessages() {
    std::weak_ptr<char> alive = LifeGuard();
    // Every message this datagram completed, not just the first: one left in the queue would wait
    // for the peer's next datagram, which may be seconds away.
    for (;;) {
        const int size = ikcp_peeksize(kcp_);
        if (size < 0) return true;
        if (static_cast<size_t>(size) > kMessageLimit) {
            // Dropping it would leave a gap in the stream, so the stream cannot go on.
            std::vector<std::uint8_t> discard(static_cast<size_t>(size));
            ikcp_recv(kcp_, reinterpret_cast<char*>(discard.data()), size);
            P2PLog(kLogError, "[KCPClient] message of %d bytes exceeds %zu; closing", size, kMessageLimit);
            ReportClose();
            return !alive.expired();
        }
        const int got = ikcp_recv(kcp_, reinterpret_cast<char*>(message_.data()), static_cast<int>(message_.size()));
        if (got < 0) return true;
        if (got < static_cast<int>(kPrefixSize)) continue;
        if (std::memcmp(message_.data(), kCloseNotice.data(), kPrefixSize) == 0) {
            P2PLog(kLogInfo2, "[KCPClient] the peer closed the stream");
            ReportClose();
            return !alive.expired();
        }
        if (got > static_cast<int>(kPrefixSize)) {
            if (!DeliverReceived(message_.data() + kPrefixSize, static_cast<size_t>(got) - kPrefixSize)) return false;
        }
    }
}

void KCPClient::OnUpdateTimer() {
    const std::uint64_t now = ClockMs();
    lastUpdate_ = now;
    if (now - lastReceipt_ > silenceLimitMs_) {
        if (!closeReported_) {
            P2PLog(kLogWarn, "[KCPClient] no datagram from %s for %llu ms; closing", peer_.ToString().c_str(),
                   static_cast<unsigned long long>(now - lastReceipt_));
            ReportClose();
        }
        return;
    }
    ikcp_update(kcp_, Now());
}

void KCPClient::ReportClose() {
    if (closeReported_) return;
    closeReported_ = true;
    HandleStreamEnd();
}

}  // namespace p2p
