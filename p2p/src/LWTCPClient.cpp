/*
 * Carries a TCP stream inside UDP datagrams: datagrams from the one peer go into a TCP engine, and
 * the segments the engine puts out leave through the same socket. Outgoing bytes wait in
 * sendBuffer_ until the engine has room, and incoming bytes wait in held_ while reading is
 * stopped. Callbacks to the owner may destroy this client, so code that goes on afterwards first
 * checks a weak pointer from LifeGuard, and engine callbacks return kErrAbort if it has expired.
 */
#include "p2p/LWTCPClient.h"

#include <cstring>

#include "p2p/Log.h"

namespace p2p {

using namespace tcpengine;

namespace {

// Only IPv4 endpoints can match. Both sides are in network byte order, so they are compared
// without conversion.
bool SameEndpoint(const sockaddr* sender, const InetAddress& peer) {
    if (sender == nullptr || sender->sa_family != AF_INET || peer.Family() != AF_INET) return false;
    const auto* a = reinterpret_cast<const sockaddr_in*>(sender);
    const auto* b = reinterpret_cast<const sockaddr_in*>(peer.SockAddr());
    return a->sin_port == b->sin_port && a->sin_addr.s_addr == b->sin_addr.s_addr;
}

}  // namespace

LWTCPClient::LWTCPClient(uv_loop_t* loop, std::unique_ptr<CUDPClient> socket, const InetAddress& peer)
    : pcb_(tcp_new()), socket_(std::move(socket)), tick_(new UvTimer(loop)), peer_(peer) {
    if (pcb_) {
        TcpPcb* pcb = pcb_.get();
        // The engine hands this pointer back as arg, which is how the static callbacks find their
        // client.
        tcp_arg(pcb, this);
        tcp_recv(pcb, &LWTCPClient::OnEngineRecv);
        tcp_sent(pcb, &LWTCPClient::OnEngineSent);
        tcp_err(pcb, &LWTCPClient::OnEngineError);
        // Small writes leave at once instead of waiting for earlier data to be acknowledged.
        tcp_nagle_disable(pcb);
        tcp_set_output(pcb, &LWTCPClient::OnEngineOutput);
    }
    if (socket_) {
        socket_->SetDatagramCallback(
            [this](const std::uint8_t* bytes, size_t length, const sockaddr* sender) { OnDatagram(bytes, length, sender); });
    }
    tick_->SetCallback([this] {
        if (pcb_) tcp_tick(pcb_.get());
    });
    // Fires on the next loop turn, then every millisecond, to drive the engine's clock.
    tick_->Start(0, 1);
}

LWTCPClient::~LWTCPClient() {
    reading_ = false;
    LWTCPClient::StopRead();
    // Detached before the close, so no datagram reaches a client that is being taken apart.
    if (socket_) socket_->SetDatagramCallback(nullptr);
    tick_->Stop();
    if (pcb_) {
        // The FIN goes out through the socket, which is still open here.
        tcp_close(pcb_.get());
    }
    ClearCallbacks();
    onAccepted_ = nullptr;
    onConnected_ = nullptr;
    tick_.reset();
    pcb_.reset();
    socket_.reset();
}

bool LWTCPClient::Connect() {
    // Connect and Listen both need a fresh control block; once either has moved it out of Closed,
    // a further call returns false.
    if (!pcb_ || tcp_state(pcb_.get()) != TcpState::Closed) return false;
    return tcp_connect(pcb_.get(), &LWTCPClient::OnEngineConnected) == kErrOk;
}

bool LWTCPClient::Listen() {
    if (!pcb_ || tcp_state(pcb_.get()) != TcpState::Closed) return false;
    return tcp_listen(pcb_.get(), &LWTCPClient::OnEngineAccepted) == kErrOk;
}

TcpState LWTCPClient::State() const { return pcb_ ? tcp_state(pcb_.get()) : TcpState::Closed; }

void LWTCPClient::StartRead() {
    reading_ = true;
    std::weak_ptr<char> alive = LifeGuard();
    // Frames completed before reading stopped come first, then what was held since.
    if (!ReleaseDelivery() || alive.expired()) return;
    DeliverHeld();
}

void LWTCPClient::StopRead() {
    reading_ = false;
    HoldDelivery();
}

// Returns false only if delivering destroyed the client; the caller must then leave its members
// alone.
bool LWTCPClient::DeliverHeld() {
    if (held_.empty()) return true;
    std::weak_ptr<char> alive = LifeGuard();
    std::vector<std::uint8_t> held;
    // Swapped into a local, so the bytes outlive the client if the receiver destroys it, and a
    // nested call finds nothing to deliver twice.
    held.swap(held_);
    DeliverReceived(held.data(), held.size());
    return !alive.expired();
}

void LWTCPClient::Send(const std::uint8_t* bytes, size_t length) {
    if (length == 0 || bytes == nullptr) return;
    if (sendRead_ > 0 && sendRead_ == sendBuffer_.size()) {
        sendBuffer_.clear();
        sendRead_ = 0;
    }
    // The bytes are copied, so the caller may reuse its buffer as soon as Send returns.
    sendBuffer_.insert(sendBuffer_.end(), bytes, bytes + length);
    Flush();
}

// Runs after each Send and whenever the engine reports sent data, so bytes left over here are
// tried again when room frees up.
void LWTCPClient::Flush() {
    if (!pcb_) return;
    TcpPcb* pcb = pcb_.get();
    while (PendingSendBytes() > 0) {
        const size_t piece = PendingSendBytes() < kWritePiece ? PendingSendBytes() : kWritePiece;
        // Piece by piece as room frees up: waiting for room for everything that waits would stall
        // for good once more than the engine's whole send buffer waits.
        if (piece > tcp_sndbuf(pcb)) break;
        if (tcp_write(pcb, sendBuffer_.data() + sendRead_, static_cast<std::uint32_t>(piece)) != kErrOk) break;
        sendRead_ += piece;
    }
    if (sendRead_ == sendBuffer_.size()) {
        sendBuffer_.clear();
        sendRead_ = 0;
    } else if (sendRead_ > sendBuffer_.size() / 2) {
        sendBuffer_.erase(sendBuffer_.begin(), sendBuffer_.begin() + static_cast<std::ptrdiff_t>(sendRead_));
        sendRead_ = 0;
    }
    const size_t waiting = PendingSendBytes();
    // Between the two levels neither notice is given, so the source is not switched at every small
    // change. The notices come last because their receiver may destroy this client.
    if (waiting <= kResumeLevel) {
        NotifyResume();
    } else if (waiting >= tcp_sndbuf(pcb)) {
        NotifyPause();
    }
}

void LWTCPClient::OnDatagram(const std::uint8_t* bytes, size_t length, const sockaddr* sender) {
    if (!pcb_ || !SameEndpoint(sender, peer_)) return;
    // The engine's buffer length has 16 bits; 65536 would be cut to 0 by the cast below.
    if (length == 0 || length > 0xFFFF) return;
    Pbuf* p = pbuf_alloc(static_cast<std::uint16_t>(length));
    if (p == nullptr) return;
    std::memcpy(p->payload, bytes, length);
    tcp_input(pcb_.get(), p);
}

err_t LWTCPClient::OnEngineRecv(void* arg, TcpPcb* pcb, Pbuf* p, err_t) {
    auto* self = static_cast<LWTCPClient*>(arg);
    std::weak_ptr<char> alive = self->LifeGuard();
    // A null buffer is the engine's sign that the peer has ended its stream.
    if (p == nullptr) {
        P2PLog(kLogInfo2, "[LWTCPClient] peer %s closed the stream", self->peer_.ToString().c_str());
        self->HandleStreamEnd();
        return alive.expired() ? kErrAbort : kErrOk;
    }
    PbufPtr chain(p);
    for (const Pbuf* q = p; q != nullptr; q = q->next) {
        if (q->len == 0) continue;
        // Acknowledge first: handing the bytes on may end this client.
        tcp_recved(pcb, q->len);
        // Tested for each buffer, since delivering one may stop reading. If the first of three
        // does, the other two go to held_.
        if (!self->reading_) {
            self->held_.insert(self->held_.end(), q->payload, q->payload + q->len);
            continue;
        }
        // Held bytes are older than this buffer, so they must go first to keep the stream in
        // order.
        if (!self->DeliverHeld()) return kErrAbort;
        self->DeliverReceived(q->payload, q->len);
        if (alive.expired()) return kErrAbort;
    }
    return kErrOk;
}

err_t LWTCPClient::OnEngineSent(void* arg, TcpPcb*, std::uint16_t) {
    auto* self = static_cast<LWTCPClient*>(arg);
    std::weak_ptr<char> alive = self->LifeGuard();
    self->Flush();
    return alive.expired() ? kErrAbort : kErrOk;
}

void LWTCPClient::OnEngineError(void* arg, err_t err) {
    auto* self = static_cast<LWTCPClient*>(arg);
    P2PLog(kLogInfo2, "[LWTCPClient] stream to %s ended: %d", self->peer_.ToString().c_str(), err);
    // Comes last, as the client may be gone when it returns.
    self->HandleStreamEnd();
}

err_t LWTCPClient::OnEngineConnected(void* arg, TcpPcb*, err_t err) {
    if (err != kErrOk) return err;
    auto* self = static_cast<LWTCPClient*>(arg);
    std::weak_ptr<char> alive = self->LifeGuard();
    // Reading starts before the owner is told, so bytes already held can arrive ahead of
    // onConnected_.
    self->StartRead();
    if (alive.expired()) return kErrAbort;
    if (self->onConnected_) {
        // Called through a copy, because the callback may replace onConnected_ or destroy the
        // client while it runs.
        auto cb = self->onConnected_;
        cb(self);
        if (alive.expired()) return kErrAbort;
    }
    return kErrOk;
}

err_t LWTCPClient::OnEngineAccepted(void* arg, TcpPcb*, err_t) {
    auto* self = static_cast<LWTCPClient*>(arg);
    std::weak_ptr<char> alive = self->LifeGuard();
    // Unlike OnEngineConnected, this does not start reading.
    if (self->onAccepted_) {
        auto cb = self->onAccepted_;
        cb(self);
        if (alive.expired()) return kErrAbort;
    }
    return kErrOk;
}

err_t LWTCPClient::OnEngineOutput(void* arg, TcpPcb*, Pbuf* segment) {
    auto* self = static_cast<LWTCPClient*>(arg);
    if (!self->socket_) return kErrOk;
    // A segment may be a chain of buffers; it is flattened into one block so that it leaves as a
    // single datagram. The block is kept between calls to save allocations.
    self->outBlock_.resize(segment->tot_len);
    pbuf_copy_partial(segment, self->outBlock_.data(), segment->tot_len, 0);
    self->socket_->SendTo(&self->peer_, self->outBlock_.data(), self->outBlock_.size());
    return kErrOk;
}

}  // namespace p2p
