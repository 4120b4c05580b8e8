// The method race for one host: runs the permitted connection methods, keeps one candidate per
// method and lets the host choose by sending its key request on one of them.
#pragma once

#include <uv.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "p2p/BaseReliableClient.h"
#include "p2p/CAesCipher.h"
#include "p2p/CDirectConnection.h"
#include "p2p/CSTUNTCPEx.h"
#include "p2p/CSTUNUDP.h"
#include "p2p/CTcpRelayConnection.h"
#include "p2p/EventLoop.h"
#include "p2p/TunnelConfig.h"
#include "p2p/TunnelKey.h"

namespace p2p {

class ConnTunnelServer {
public:
    using ServerCallback = std::function<void(ConnTunnelServer*)>;

    static constexpr std::uint64_t kCloseNoticeMs = 2000;
    // TCP hole punching runs alone this long before the other methods start.
    static constexpr std::uint64_t kTcpPunchAloneMs = 4000;

    // configuredPrivate: the key-exchange value of client.json (0: draw one).
    ConnTunnelServer(uv_loop_t* loop, const TunnelConfig& config, std::function<void()> closeCallback,
                     std::uint64_t configuredPrivate);
    ~ConnTunnelServer();
    ConnTunnelServer(const ConnTunnelServer&) = delete;
    ConnTunnelServer& operator=(const ConnTunnelServer&) = delete;

    // Exactly one of the callbacks follows; the receiver may destroy the server only after the
    // callback returned (defer it to the next loop turn).
    void Start(int timeoutMs, ServerCallback established, ServerCallback failed);

    // Offers a connected candidate of a method; false when it was released.
    bool TryCreateTunnel(std::unique_ptr<BaseReliableClient> client, int type);
    void Close();

    // Read by the established tunnel.
    int WinningType() const { return winningType_; }
    const std::string& ClientId() const { return clientId_; }
    const std::string& ServerId() const { return serverId_; }
    const std::string& PeerAddress() const { return peerAddress_; }
    int SendBufferSize() const { return sendBufferSize_; }
    const TunnelConfig& Config() const { return config_; }
    const TunnelKeyBytes& Key() const { return key_; }
    std::unique_ptr<BaseReliableClient> TakeConnection() { return std::move(connection_); }
    std::unique_ptr<CAesCipher> TakeCipher() { return std::move(cipher_); }

    size_t CandidateCount() const { return candidates_.size(); }

private:
    void tryRemainListen(int mask);
    void AcceptCandidate(BaseReliableClient* client);
    void CheckP2PSocket(BaseReliableClient* client, const CBasePacket& packet);
    void UseRelayFallback();
    void RecvKeyReq(const KeyExchangeOutcome& outcome);

    uv_loop_t* loop_;
    int winningType_ = 0;
    std::string clientId_;
    std::string serverId_;
    std::string peerAddress_;
    std::unique_ptr<CTcpRelayConnection> relay_;
    std::unique_ptr<CDirectConnection> direct_;
    std::unique_ptr<CSTUNTCPEx> tcpPunch_;
    std::unique_ptr<CSTUNUDP> udpPunch_;
    std::unique_ptr<UvTimer> tcpPunchDeadline_;
    std::unique_ptr<BaseReliableClient> connection_;
    std::unique_ptr<CAesCipher> cipher_;
    int sendBufferSize_ = 0;
    TunnelKeyBytes key_{};
    TunnelConfig config_;
    std::map<int, std::unique_ptr<BaseReliableClient>> candidates_;
    std::uint64_t configuredPrivate_;
    std::vector<std::unique_ptr<BaseReliableClient>> released_;
    std::unique_ptr<UvTimer> reapTimer_;

    bool closed_ = false;
    std::unique_ptr<UvTimer> closeNoticeTimer_;
    std::function<void()> closeCallback_;
    std::unique_ptr<UvTimer> raceTimer_;
    ServerCallback established_;
    ServerCallback failed_;
};

}  // namespace p2p
