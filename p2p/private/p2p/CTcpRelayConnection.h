// Connection type 8: a TCP connection to the relay server, joined there with the host's.
#pragma once

#include <uv.h>

#include <functional>
#include <memory>
#include <string>

#include "p2p/CTCPClient.h"
#include "p2p/TunnelConfig.h"

namespace p2p {

// Offers a connected candidate; true when the tunnel kept it.
using CandidateCallback = std::function<bool(std::unique_ptr<BaseReliableClient>, int type)>;

class CTcpRelayConnection {
public:
    explicit CTcpRelayConnection(uv_loop_t* loop);
    ~CTcpRelayConnection();

    // Without a callback the connection is held in reserve once the relay accepted it.
    void Start(const std::string& relayIp, int relayPort, const std::string& instanceKey, CandidateCallback callback);

    bool IsConnected() const { return connected_; }
    bool HoldsConnection() const { return relay_ != nullptr; }
    // Gives up the held connection (reading stopped; frames that arrived behind the answer stay
    // buffered for the next reader).
    std::unique_ptr<CTCPClient> TakeConnection() { return std::move(relay_); }

private:
    void XListen();
    void DealWithRecvXConnectRsp(const CBasePacket& packet);
    void OnConnected();

    std::string m_strP2PID;
    std::unique_ptr<CTCPClient> relay_;
    bool connected_ = false;
    CandidateCallback callback_;
};

}  // namespace p2p
