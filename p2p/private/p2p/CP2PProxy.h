// Carries local TCP connections to mapped ports through the tunnel. Only forward mappings exist:
// connections are accepted here and served on the box; the box cannot open connections to ports
// on this machine.
#pragma once

#include <uv.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>

#include "p2p/CTCPClient.h"
#include "p2p/ConnTunnel.h"
#include "p2p/TunnelError.h"
#include "p2p/OwnedFd.h"

namespace p2p {

class CP2PProxy;

// One forwarded connection accepted on a mapped local port.
struct CReqInfo {
    enum State { kOpen = 0, kClosing = 1, kConnecting = 2 };
    std::unique_ptr<CTCPClient> local;
    int state = kOpen;
    std::int32_t nextSequence = 0;
    std::uint32_t requestId = 0;
    std::uint16_t type = 1;
    std::uint16_t fromPort = 0;
    std::uint16_t toPort = 0;
    std::int64_t readSinceResume = 0;
    // Its local connection has more of the box's bytes queued than its share: the tunnel's
    // reading waits for it.
    bool holdsTunnel = false;
};

class CP2PProxy {
public:
    using TunnelClosedHandler = std::function<void(BaseReliableClient*)>;

    static constexpr int kPortAlreadyUsed = code(TunnelError::HostPortInUse);
    // Forwarded connections open at once on one tunnel; further local connections are closed.
    static constexpr size_t kMaxForwardedConnections = 256;
    // Bytes from the box that may wait for slow local readers, shared out among the connections
    // (never less than kMinQueuedPerConnection each). Beyond that the tunnel stops reading, and
    // the box's sending backs up to the box.
    static constexpr std::int64_t kMaxQueuedBytes = 8 * 1024 * 1024;
    static constexpr std::int64_t kMinQueuedPerConnection = 64 * 1024;

    CP2PProxy(uv_loop_t* loop, std::unique_ptr<ConnTunnel> tunnel, TunnelClosedHandler onTunnelClosed);
    ~CP2PProxy();

    // Listens on 127.0.0.1:localPort, or on heldListener when given (a listening socket bound to
    // localPort that outlives this proxy, see SessionListener).
    int AddPortMapping(std::uint16_t localPort, std::uint16_t remotePort, OwnedFd heldListener = OwnedFd());
    // Listening port actually bound for a mapping (differs from localPort only for port 0).
    int BoundPort(std::uint16_t localPort) const;

    ConnTunnel* Tunnel() { return tunnel_.get(); }
    // Forwarded connections still held: open, closing, or handing on their last bytes.
    size_t ConnectionCount() const { return accepted_.size() + finished_.size() + closing_.size(); }

private:
    void OnListenerAccess(std::unique_ptr<CTCPClient> client, std::uint16_t localPort);
    void OnRemoteListenerAccess(const CBasePacket& packet);
    void DealRcvPacketCMD(const ReqInfoHeader& header, TunnelData& data);
    void Deliver(CReqInfo* entry, std::int32_t sequence, TunnelData& data);
    void OnLocalData(CReqInfo* entry, FrameBuffer& buffer, size_t offset, size_t length);
    void OnLocalClose(CReqInfo* entry);
    void SendControl(CReqInfo* entry, std::int32_t sequence);
    void Remove(CReqInfo* entry);
    void OnPause();
    void OnResume();
    void ShareLocalQueues();
    void OnLocalQueueFull(CReqInfo* entry);
    void OnLocalQueueDrained(CReqInfo* entry);
    void ReleaseTunnelHold(CReqInfo* entry);

    uv_loop_t* loop_;
    std::unordered_map<std::uint16_t, std::uint16_t> portMap_;
    std::list<std::unique_ptr<CReqInfo>> accepted_;
    std::unordered_map<std::uint16_t, std::unique_ptr<CTCPListener>> listeners_;
    std::uint32_t requestCounter_ = 0;
    std::unique_ptr<ConnTunnel> tunnel_;
    // The tunnel connection's send queue is over its mark: local connections that read more than
    // their share since then wait for the resume.
    bool tunnelSendPaused_ = false;
    // Local connections whose queue of the box's bytes is full; the tunnel reads while it is 0.
    int localsHoldingTunnel_ = 0;
    // Ended entries whose local connection still hands on queued bytes, then those ready to be
    // freed on the next loop turn (their own callback may be on the stack).
    std::list<std::unique_ptr<CReqInfo>> finished_;
    std::list<std::unique_ptr<CReqInfo>> closing_;
    std::unique_ptr<UvTimer> reapTimer_;
};

}  // namespace p2p
