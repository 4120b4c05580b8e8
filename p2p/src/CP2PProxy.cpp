#include "p2p/CP2PProxy.h"

#include "p2p/ByteOrder.h"
#include "p2p/LocalPeerGate.h"
#include "p2p/Log.h"

namespace p2p {
namespace {
constexpr std::int32_t kSeqCloseNotice = -4;
constexpr std::int32_t kSeqCloseAck = -2;
constexpr std::int32_t kSeqCloseFinal = -3;
constexpr std::uint16_t kTypeFromAccepting = 1;
constexpr std::uint16_t kTypeFromService = 2;
constexpr size_t kAccessPayloadSize = 8;
}  // namespace

CP2PProxy::CP2PProxy(uv_loop_t* loop, std::unique_ptr<ConnTunnel> tunnel, TunnelClosedHandler onTunnelClosed)
    : loop_(loop), tunnel_(std::move(tunnel)) {
    reapTimer_ = std::make_unique<UvTimer>(loop);
    reapTimer_->SetCallback([this] { closing_.clear(); });
    tunnel_->SetCloseNotification(onTunnelClosed);
    tunnel_->SetDataNotification([this](const ReqInfoHeader& h, TunnelData& d) { DealRcvPacketCMD(h, d); });
    tunnel_->SetAccessNotification([this](const CBasePacket& p) { OnRemoteListenerAccess(p); });
    if (BaseReliableClient* connection = tunnel_->Connection()) {
        connection->SetOnClose(std::move(onTunnelClosed));
        connection->SetOnPause([this] { OnPause(); });
        connection->SetOnResume([this] { OnResume(); });
        connection->SetWriteBatching(true);
    }
}

CP2PProxy::~CP2PProxy() {
    tunnel_.reset();
    listeners_.clear();
    accepted_.clear();
    portMap_.clear();
    finished_.clear();
    closing_.clear();
    reapTimer_.reset();
}

int CP2PProxy::AddPortMapping(std::uint16_t localPort, std::uint16_t remotePort, OwnedFd heldListener) {
    if (portMap_.count(localPort)) return kPortAlreadyUsed;
    auto listener = std::make_unique<CTCPListener>();
    const bool listening = heldListener.Valid() ? listener->ListenOn(loop_, std::move(heldListener))
                                                : listener->Listen(loop_, InetAddress("127.0.0.1", localPort));
    if (!listening) return kPortAlreadyUsed;
    if (!listener->UseLocalCongestionControl())
        P2PLog(kLogInfo2, "[CP2PProxy][AddPortMapping] port %d keeps the system's congestion control", localPort);
    listener->SetAcceptCallback([this, localPort](std::unique_ptr<CTCPClient> client, int) {
        OnListenerAccess(std::move(client), localPort);
    });
    listeners_[localPort] = std::move(listener);
    portMap_[localPort] = remotePort;
    return 0;
}

int CP2PProxy::BoundPort(std::uint16_t localPort) const {
    auto it = listeners_.find(localPort);
    return it == listeners_.end() ? 0 : it->second->BoundPort();
}

void CP2PProxy::OnListenerAccess(std::unique_ptr<CTCPClient> client, std::uint16_t localPort) {
    auto mapped = portMap_.find(localPort);
    if (mapped == portMap_.end()) {
        P2PLog(kLogError, "[CP2PProxy][OnListenerAccess] err: Listened Port %d does not exist in mapping list.", localPort);
        return;
    }
    // Before a byte is read or the box hears of it: only this user's own programs reach the box
    // through this user's tunnel.
    uv_os_fd_t fd = -1;
    if (uv_fileno(reinterpret_cast<uv_handle_t*>(client->Handle()), &fd) != 0 || !LocalPeerGate::Admit(fd, localPort))
        return;
    if (accepted_.size() >= kMaxForwardedConnections) {
        // The accepted connection closes as it goes out of scope.
        P2PLog(kLogError, "[CP2PProxy][OnListenerAccess] refused: %zu forwarded connections are open already",
               accepted_.size());
        return;
    }
    auto entry = std::make_unique<CReqInfo>();
    entry->local = std::move(client);
    entry->type = kTypeFromAccepting;
    entry->fromPort = localPort;
    entry->toPort = mapped->second;
    entry->requestId = requestCounter_++;
    entry->state = CReqInfo::kOpen;
    CReqInfo* raw = entry.get();
    // Local bytes are read with room for the tunnel's headers and fill around them, so they are
    // encrypted where they were read.
    raw->local->SetOnOwnedData(
        [this, raw](CTCPClient*, FrameBuffer& buffer, size_t offset, size_t n) { OnLocalData(raw, buffer, offset, n); },
        ConnTunnel::kDataHeadRoom, ConnTunnel::kDataTailRoom);
    raw->local->SetWriteBatching(true);
    raw->local->SetOnClose([this, raw](BaseReliableClient*) { OnLocalClose(raw); });
    raw->local->SetOnPause([this, raw] { OnLocalQueueFull(raw); });
    raw->local->SetOnResume([this, raw] { OnLocalQueueDrained(raw); });
    accepted_.push_back(std::move(entry));
    ShareLocalQueues();

    std::uint8_t access[kAccessPayloadSize];
    StoreLe16(access, raw->fromPort);
    StoreLe16(access + 2, raw->toPort);
    StoreLe32(access + 4, raw->requestId);
    tunnel_->SendAccess(access, sizeof(access));
    raw->local->StartRead();
    // A client writes its request right behind its connect, so it has often arrived by now: read at
    // once, it leaves in one write with the access instead of a turn later, and the box takes both
    // at one wake-up.
    raw->local->ReadWaiting();
}

void CP2PProxy::OnRemoteListenerAccess(const CBasePacket& packet) {
    // Only this side maps ports: a connection opened from the other side would let the peer reach
    // any local service of this machine.
    std::uint16_t listenPort = 0, remotePort = 0;
    if (packet.Length() >= static_cast<std::int32_t>(kAccessPayloadSize)) {
        listenPort = LoadLe16(packet.Payload());
        remotePort = LoadLe16(packet.Payload() + 2);
    }
    P2PLog(kLogError, "[CP2PProxy][OnRemoteListenerAccess] refused: the peer asked for local port %d (its port %d)",
           remotePort, listenPort);
}

void CP2PProxy::DealRcvPacketCMD(const ReqInfoHeader& header, TunnelData& data) {
    if (header.type == kTypeFromAccepting) {
        P2PLog(kLogError, "[CP2PProxy][DealRcvPacketCMD] refused: data for a connection opened by the peer (port %d)",
               header.toPort);
        return;
    }
    if (header.type != kTypeFromService) {
        P2PLog(kLogError, "[CP2PProxy][DealRcvPacketCMD] Packet type is irregular: %d", header.type);
        return;
    }
    auto mapped = portMap_.find(header.toPort);
    if (mapped == portMap_.end()) {
        P2PLog(kLogError, "[CP2PProxy][DealRcvPacketCMD] client port %d not in mapping list", header.toPort);
        return;
    }
    if (mapped->second != header.fromPort) {
        P2PLog(kLogError,
               "[CP2PProxy][DealRcvPacketCMD] package port mapping does not match. type:FROMSERVICE, FromPort:%d, "
               "ToPort:%d, service port:%d, client port:%d",
               header.fromPort, header.toPort, mapped->second, mapped->first);
        return;
    }
    for (auto& entry : accepted_) {
        if (entry->requestId == header.requestId) {
            Deliver(entry.get(), header.sequence, data);
            return;
        }
    }
}

void CP2PProxy::Deliver(CReqInfo* entry, std::int32_t sequence, TunnelData& data) {
    switch (sequence) {
        case kSeqCloseNotice:
            SendControl(entry, kSeqCloseAck);
            entry->state = CReqInfo::kClosing;
            return;
        case kSeqCloseAck:
            SendControl(entry, kSeqCloseFinal);
            Remove(entry);
            return;
        case kSeqCloseFinal:
            Remove(entry);
            return;
        default:
            if (data.length > 0 && entry->local) entry->local->SendOwned(std::move(data.storage), data.offset, data.length);
            return;
    }
}

void CP2PProxy::OnLocalData(CReqInfo* entry, FrameBuffer& buffer, size_t offset, size_t length) {
    ReqInfoHeader header;
    header.requestId = entry->requestId;
    header.sequence = entry->nextSequence++;
    header.type = entry->type;
    header.fromPort = entry->fromPort;
    header.toPort = entry->toPort;
    entry->readSinceResume += static_cast<std::int64_t>(length);
    tunnel_->PacketizeOwned(header, std::move(buffer), offset, length);
    // The pause is announced once; a connection that passes its share afterwards stops as well,
    // or the tunnel's send queue would grow without bound.
    if (tunnelSendPaused_ && entry->local &&
        entry->readSinceResume > tunnel_->SendBufferSize() / static_cast<std::int64_t>(accepted_.size())) {
        entry->local->StopRead();
    }
}

void CP2PProxy::OnLocalClose(CReqInfo* entry) {
    if (entry->state != CReqInfo::kOpen) return;
    SendControl(entry, kSeqCloseNotice);
    entry->state = CReqInfo::kClosing;
}

void CP2PProxy::SendControl(CReqInfo* entry, std::int32_t sequence) {
    ReqInfoHeader header;
    header.requestId = entry->requestId;
    header.sequence = sequence;
    header.type = entry->type;
    header.fromPort = entry->fromPort;
    header.toPort = entry->toPort;
    tunnel_->PacketizeData(header, nullptr, 0);
}

void CP2PProxy::Remove(CReqInfo* entry) {
    for (auto it = accepted_.begin(); it != accepted_.end(); ++it) {
        if (it->get() != entry) continue;
        std::unique_ptr<CReqInfo> owned = std::move(*it);
        accepted_.erase(it);
        ReleaseTunnelHold(owned.get());
        owned->local->ClearCallbacks();
        owned->local->SetOnOwnedData(nullptr, 0, 0);
        owned->local->StopRead();
        CTCPClient* local = owned->local.get();
        finished_.push_back(std::move(owned));
        // What the box sent may still wait in the local connection's queue: it is handed on before
        // the connection closes, so the end of a response is never cut off.
        ShareLocalQueues();
        local->ShutdownAfterWrites([this, entry] {
            for (auto& done : finished_) {
                if (done.get() == entry) closing_.push_back(std::move(done));
            }
            finished_.remove(nullptr);
            reapTimer_->Start(0, 0);
        });
        return;
    }
}

void CP2PProxy::OnPause() {
    if (accepted_.empty()) return;
    tunnelSendPaused_ = true;
    const std::int64_t share = tunnel_->SendBufferSize() / static_cast<std::int64_t>(accepted_.size());
    for (auto& entry : accepted_) {
        if (entry->readSinceResume > share && entry->local) entry->local->StopRead();
    }
}

void CP2PProxy::OnResume() {
    tunnelSendPaused_ = false;
    for (auto& entry : accepted_) {
        entry->readSinceResume = 0;
        if (entry->local && entry->state == CReqInfo::kOpen) entry->local->StartRead();
    }
}

void CP2PProxy::ShareLocalQueues() {
    if (accepted_.empty()) return;
    std::int64_t share = kMaxQueuedBytes / static_cast<std::int64_t>(accepted_.size());
    if (share < kMinQueuedPerConnection) share = kMinQueuedPerConnection;
    // The transport pauses above three quarters of the size given and resumes below a quarter.
    for (auto& entry : accepted_) {
        if (entry->local) entry->local->SetFlowControl(static_cast<int>(share * 4 / 3));
    }
}

void CP2PProxy::OnLocalQueueFull(CReqInfo* entry) {
    if (entry->holdsTunnel) return;
    entry->holdsTunnel = true;
    if (localsHoldingTunnel_++ == 0) tunnel_->SetReadingPaused(true);
}

void CP2PProxy::OnLocalQueueDrained(CReqInfo* entry) { ReleaseTunnelHold(entry); }

void CP2PProxy::ReleaseTunnelHold(CReqInfo* entry) {
    if (!entry->holdsTunnel) return;
    entry->holdsTunnel = false;
    if (--localsHoldingTunnel_ == 0) tunnel_->SetReadingPaused(false);
}

}  // namespace p2p
