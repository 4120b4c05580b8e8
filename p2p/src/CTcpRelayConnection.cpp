/*
 * Obtains a connection through a relay server and offers it to the caller as a candidate. Once
 * connected, XListen announces the instance key, and a positive answer from the relay leads to
 * OnConnected. That method detaches the client from this object and moves it into the callback.
 * After the move relay_ is empty, so a connection is offered at most once.
 */
#include "p2p/CTcpRelayConnection.h"

#include "p2p/Commands.h"
#include "p2p/Log.h"

namespace p2p {

CTcpRelayConnection::CTcpRelayConnection(uv_loop_t* loop)
    : relay_(CTCPClient::CreateTcpClient(loop, true)) {}

CTcpRelayConnection::~CTcpRelayConnection() {
    // The callback goes first, so that nothing can be offered while the connection is torn down.
    callback_ = nullptr;
    relay_.reset();
}

void CTcpRelayConnection::Start(const std::string& relayIp, int relayPort, const std::string& instanceKey,
                                CandidateCallback callback) {
    m_strP2PID = instanceKey;
    callback_ = std::move(callback);
    if (!relay_) return;
    // Both handlers are in place before Connect, so neither the connection nor an early answer is
    // missed.
    relay_->SetOnConnected([this](CTCPClient*) { XListen(); });
    relay_->SetOnPacket([this](BaseReliableClient*, const CBasePacket& packet) { DealWithRecvXConnectRsp(packet); });
    relay_->Connect(InetAddress(relayIp, relayPort));
}

void CTcpRelayConnection::XListen() {
    P2PLog(kLogInfo2, "[RegXListenReq][---->] init CMD_CONN_HOSTRELAY_XLISTEN payload=%s", m_strP2PID.c_str());
    P2PLog(kLogInfo2, "CTcpRelayConnection::XListen m_strP2PID = %s", m_strP2PID.c_str());
    // The key and its terminating zero.
    relay_->SendPacket(CBasePacket(CMD_CONN_HOSTRELAY_XLISTEN, static_cast<std::int32_t>(m_strP2PID.size() + 1),
                                   m_strP2PID.c_str()));
}

void CTcpRelayConnection::DealWithRecvXConnectRsp(const CBasePacket& packet) {
    const int command = packet.Command();
    // Either positive answer completes the method, whichever comes first. The failure answer and
    // unknown commands are only logged: the connection and its handlers stay, so a later positive
    // answer still counts.
    switch (command) {
        case CMD_CONN_HOSTRELAY_XLISTEN_RSP:
            P2PLog(kLogInfo2, "[DealWithRecvXConnectRsp][<----] recv CMD_CONN_HOSTRELAY_XLISTEN_RSP packet cmdid = %d", command);
            OnConnected();
            return;
        case CMD_CONN_HOSTRELAY_XCONNECT_RSP:
            P2PLog(kLogInfo2, "[DealWithRecvXConnectRsp][<----] recv CMD_CONN_HOSTRELAY_XCONNECT_RSP packet cmdid = %d", command);
            OnConnected();
            return;
        case CMD_CONN_HOSTRELAY_XCONNECT_FAIL_RSP:
            P2PLog(kLogError, "[DealWithRecvXConnectRsp][<----] recv CMD_CONN_HOSTRELAY_XCONNECT_FAIL_RSP packet cmdid = %d",
                   command);
            return;
        default:
            P2PLog(kLogWarn, "[DealWithRecvXConnectRsp][<----] recv unknown packet cmdid = %d", command);
            return;
    }
}

void CTcpRelayConnection::OnConnected() {
    // After the handover relay_ is null, and connected_ covers the case where no callback was set
    // and the client stayed here.
    if (connected_ || !relay_) return;
    // From here the stream carries tunnel frames: stop, keep what already arrived for the next
    // reader, and drop our handlers so that nothing of this method is reached again.
    relay_->StopRead();
    relay_->SetOnPacket(nullptr);
    relay_->SetOnConnected(nullptr);
    // Set before the callback runs, so a nested call returns at once.
    connected_ = true;
    if (callback_) {
        auto callback = callback_;
        // Callback and client are both moved or copied into locals, so the callback may destroy
        // this object; no member is touched afterwards.
        std::unique_ptr<BaseReliableClient> offered = std::move(relay_);
        callback(std::move(offered), kConnRelay);
    }
}

}  // namespace p2p
