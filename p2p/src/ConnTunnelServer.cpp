/*
 * Tries several ways to connect with a host and settles on the first connection that delivers a
 * usable key request. Start sets the overall deadline and, where permitted, gives TCP punching a
 * head start; tryRemainListen then starts the direct, UDP and relay methods. Offers arrive through
 * TryCreateTunnel, which holds one candidate per type and starts reading. CheckP2PSocket picks the
 * winner, and RecvKeyReq answers it, prepares the cipher and reports success. If the deadline
 * passes first, a held relay connection is tried, or failure is reported.
 */
#include "p2p/ConnTunnelServer.h"

#include "p2p/CSTUNUDP_lwip.h"
#include "p2p/Commands.h"
#include "p2p/Log.h"

namespace p2p {

ConnTunnelServer::ConnTunnelServer(uv_loop_t* loop, const TunnelConfig& config, std::function<void()> closeCallback,
                                   std::uint64_t configuredPrivate)
    : loop_(loop),
      relay_(std::make_unique<CTcpRelayConnection>(loop)),
      cipher_(std::make_unique<CAesCipher>()),
      config_(config),
      configuredPrivate_(configuredPrivate),
      closeCallback_(std::move(closeCallback)) {
    serverId_ = config.instanceKey;
    closeNoticeTimer_ = std::make_unique<UvTimer>(loop);
    closeNoticeTimer_->SetCallback([this] { Close(); });
    // A one-shot timer that runs from construction, not from Start, and calls Close whether or not
    // a tunnel was made by then.
    closeNoticeTimer_->Start(kCloseNoticeMs, 0);
    reapTimer_ = std::make_unique<UvTimer>(loop);
    reapTimer_->SetCallback([this] { released_.clear(); });
    // The direct method listens from the start, so that the host may connect in as soon as the
    // rendezvous passes our addresses on; only when the method is permitted at all.
    if (config_.hostMask & config_.configuredMask & kConnDirectTcp) direct_ = std::make_unique<CDirectConnection>(loop);
}

ConnTunnelServer::~ConnTunnelServer() {
    // The owner's callbacks are cleared before any connection or method is torn down, so nothing
    // on the way can call them.
    established_ = nullptr;
    failed_ = nullptr;
    closeCallback_ = nullptr;
    closeNoticeTimer_.reset();
    raceTimer_.reset();
    candidates_.clear();
    reapTimer_.reset();
    released_.clear();
    cipher_.reset();
    connection_.reset();
    direct_.reset();
    relay_.reset();
    udpPunch_.reset();
    tcpPunchDeadline_.reset();
    tcpPunch_.reset();
}

void ConnTunnelServer::Start(int timeoutMs, ServerCallback established, ServerCallback failed) {
    raceTimer_ = std::make_unique<UvTimer>(loop_);
    raceTimer_->SetCallback([this] { UseRelayFallback(); });
    // A negative timeout counts as 0 and fires on the next loop turn. The callbacks stored just
    // below are in place by then, since timers fire only from the loop.
    raceTimer_->Start(static_cast<std::uint64_t>(timeoutMs > 0 ? timeoutMs : 0), 0);
    established_ = std::move(established);
    failed_ = std::move(failed);
    // A method needs its bit in both masks: 15 and 5 leave 5.
    const int mask = config_.hostMask & config_.configuredMask;
    if (!(mask & kConnTcpPunch)) {
        tryRemainListen(mask);
        return;
    }
    tcpPunch_ = std::make_unique<CSTUNTCPEx>(
        loop_,
        [this](std::unique_ptr<BaseReliableClient> client, int type) { return TryCreateTunnel(std::move(client), type); },
        [this] { Close(); }, config_.hostNicCount);
    TcpNatServer first;
    first.ip = config_.regText1Copy;
    TcpNatServer second;
    second.ip = config_.regText2;
    tcpPunch_->XInit(first, second, config_.regText1, config_.instanceKey, "");
    tcpPunchDeadline_ = std::make_unique<UvTimer>(loop_);
    tcpPunchDeadline_->SetCallback([this, mask] {
        // Whatever punching achieved: a connection it offered stays with the candidates.
        tcpPunch_.reset();
        // Candidates still waiting for a key do not hold the other methods back; only a chosen
        // winner does.
        if (!connection_ && winningType_ == 0) tryRemainListen(mask);
    });
    tcpPunchDeadline_->Start(kTcpPunchAloneMs, 0);
}

void ConnTunnelServer::tryRemainListen(int mask) {
    P2PLog(kLogInfo1, "tryRemainListen");
    if ((mask & kConnDirectTcp) && direct_) {
        direct_->Start(config_.rendezvousIp, config_.rendezvousPort, config_.instanceKey,
                       [this](std::unique_ptr<BaseReliableClient> client, int type) {
                           return TryCreateTunnel(std::move(client), type);
                       });
    }
    // The second test keeps an engine that is already running from being replaced.
    if ((mask & kConnUdpPunch) && !udpPunch_) {
        // Boxes from version 4 speak KCP on the punched path, older ones the reduced TCP engine.
        if (config_.udpProtocolType == 2)
            udpPunch_ = std::make_unique<CSTUNUDP>(loop_);
        else
            udpPunch_ = std::make_unique<CSTUNUDP_lwip>(loop_);
        udpPunch_->SetCandidateCallback([this](std::unique_ptr<BaseReliableClient> client, int type) {
            return TryCreateTunnel(std::move(client), type);
        });
        udpPunch_->SetRole(0);
        udpPunch_->Start(config_.regText4, config_.regText5, config_.regText3, config_.instanceKey);
    }
    if (mask & kConnRelay) {
        // The relay is normally kept in reserve: it starts with an empty callback, so it connects
        // without offering itself, and UseRelayFallback picks it up at the deadline. It may
        // compete at once only when it is the sole permitted method and the host version passes
        // the test.
        const bool offerAtOnce = config_.hostMajor >= 4 && config_.hostMinor >= 3 && mask == kConnRelay;
        CandidateCallback callback;
        if (offerAtOnce) {
            callback = [this](std::unique_ptr<BaseReliableClient> client, int type) {
                return TryCreateTunnel(std::move(client), type);
            };
        }
        relay_->Start(config_.relayIp, config_.relayPort, config_.instanceKey, std::move(callback));
    }
}

// On false the client is destroyed on return, because it was passed by value. That happens once a
// winner exists or while a candidate of the same type is pending.
bool ConnTunnelServer::TryCreateTunnel(std::unique_ptr<BaseReliableClient> client, int type) {
    if (connection_ || winningType_ != 0) return false;
    if (candidates_.count(type)) return false;
    P2PLog(kLogDebug2, "ConnTunnelServer::TryCreateTunnel pClient: %p", static_cast<void*>(client.get()));
    BaseReliableClient* raw = client.get();
    // Stored before reading starts, since CheckP2PSocket ignores packets from a client it cannot
    // find here.
    candidates_[type] = std::move(client);
    AcceptCandidate(raw);
    return true;
}

void ConnTunnelServer::AcceptCandidate(BaseReliableClient* client) {
    sendBufferSize_ = client->GetSendBufferSize();
    client->SetFlowControl(client->GetSendBufferSize());
    // The handler must be set before StartRead, or the first packet could arrive with nobody to
    // take it.
    client->SetOnPacket([this](BaseReliableClient* c, const CBasePacket& packet) { CheckP2PSocket(c, packet); });
    client->StartRead();
}

void ConnTunnelServer::CheckP2PSocket(BaseReliableClient* client, const CBasePacket& packet) {
    if (packet.Command() != PACKET_CMD_KEY) {
        P2PLog(kLogWarn, "[ConnTunnelServer][CheckP2PSocket] P2P socket recv unknown packet");
        return;
    }
    if (connection_ || winningType_ != 0) return;
    // The callback supplies only a raw pointer, so the owning entry is found by comparing
    // addresses.
    auto entry = candidates_.end();
    for (auto it = candidates_.begin(); it != candidates_.end(); ++it)
        if (it->second.get() == client) entry = it;
    if (entry == candidates_.end()) return;

    // Work the exchange out before choosing, so a malformed or degenerate request costs only its own
    // candidate and nothing is answered on it.
    KeyExchangeOutcome outcome;
    if (!AnswerKeyRequest(packet.Payload(), static_cast<size_t>(packet.Length()), configuredPrivate_, &outcome)) {
        P2PLog(kLogError, "[ConnTunnelServer][CheckP2PSocket] unusable key request; candidate %d released", entry->first);
        // We are inside this candidate's own callback: release it on the next loop turn.
        entry->second->ClearCallbacks();
        entry->second->StopRead();
        // Ownership moves to released_, which keeps the client alive until the timer clears the
        // list. Erasing the entry frees its type, so a new candidate of that type can be accepted.
        released_.push_back(std::move(entry->second));
        candidates_.erase(entry);
        reapTimer_->Start(0, 0);
        return;
    }

    winningType_ = entry->first;
    // Moved out before the candidates are cleared, so the winner survives while the others are
    // destroyed. The nonzero type and the connection turn later offers away.
    connection_ = std::move(entry->second);
    candidates_.erase(entry);
    peerAddress_ = connection_->GetPeerAddress().ToString();
    sendBufferSize_ = connection_->GetSendBufferSize();
    candidates_.clear();
    P2PLog(kLogWarn, "[ConnTunnelServer][CheckP2PSocket] [<--] PACKET_CMD_KEY");
    RecvKeyReq(outcome);
}

void ConnTunnelServer::RecvKeyReq(const KeyExchangeOutcome& outcome) {
    const auto reply = BuildKeyReply(outcome.publicValue);
    connection_->SendPacket(CBasePacket(PACKET_CMD_KEY, static_cast<std::int32_t>(reply.size()), reply.data()));
    key_ = outcome.key;
    // The cipher must be ready before the established callback runs, as a ConnTunnel takes over
    // both cipher and connection.
    InitCipher(*cipher_, key_);
    // Stops the deadline, so that the fallback cannot run after success.
    raceTimer_.reset();
    if (established_) {
        auto cb = established_;
        cb(this);
    }
}

void ConnTunnelServer::UseRelayFallback() {
    // A winner may have been chosen already, and then there is nothing to fall back to.
    if (connection_ || winningType_ != 0) return;
    if (relay_ && relay_->IsConnected() && relay_->HoldsConnection()) {
        P2PLogRaw("Use relay instead");
        std::unique_ptr<BaseReliableClient> client = relay_->TakeConnection();
        BaseReliableClient* raw = client.get();
        candidates_[kConnRelay] = std::move(client);
        // The relay connection becomes an ordinary candidate here; it still has to send a usable
        // key request before it wins.
        AcceptCandidate(raw);
        return;
    }
    // Candidates that connected but have not delivered a usable key do not prevent the failure
    // report.
    if (failed_) {
        auto cb = failed_;
        cb(this);
    }
}

void ConnTunnelServer::Close() {
    // Both the notice timer and the TCP punching can lead here; once the flag is set, further
    // calls do nothing.
    if (closed_) return;
    if (closeCallback_) {
        auto cb = closeCallback_;
        cb();
    }
    closed_ = true;
}

}  // namespace p2p
