#include "p2p/CDirectConnection.h"

#include <cstring>

#include "p2p/CUDPClient.h"
#include "p2p/Commands.h"
#include "p2p/Log.h"
#include "p2p/SystemRandom.h"
#include "p2p/TextUtil.h"

namespace p2p {

namespace {

constexpr int kRegAddr = 200;
constexpr int kRegAddrRsp = 201;
constexpr int kRegAddrFailRsp = 202;
constexpr int kDirConnForward = 204;
constexpr int kDirConnRsp = 205;
constexpr int kDirConnFailRsp = 206;

// A port in 8192..65534, as both sides of a direct connection expect.
int DrawLocalPort() {
    return static_cast<int>(SystemRandom32() % 57343u) + 8192;
}

// "ip:port" split in two; false unless the field has exactly one ":".
bool SplitAddressField(const std::string& field, std::string* host, int* port) {
    const size_t colon = field.find(':');
    if (colon == std::string::npos || field.find(':', colon + 1) != std::string::npos) return false;
    *host = field.substr(0, colon);
    // Decimal digits taken as far as they go, modulo 65536.
    unsigned value = 0;
    for (size_t i = colon + 1; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i)
        value = (value * 10 + static_cast<unsigned>(field[i] - '0')) % 65536u;
    *port = static_cast<int>(value);
    return true;
}

// The payload's text up to its first NUL, never past its end.
std::string PayloadText(const CBasePacket& packet) {
    if (packet.Length() <= 0 || packet.Payload() == nullptr) return {};
    const char* text = reinterpret_cast<const char*>(packet.Payload());
    return std::string(text, strnlen(text, static_cast<size_t>(packet.Length())));
}

}  // namespace

CDirectConnection::CDirectConnection(uv_loop_t* loop) : CDirectConnection(loop, GetFilterLocalIPList()) {}

CDirectConnection::CDirectConnection(uv_loop_t* loop, std::vector<std::string> localAddresses)
    : loop_(loop), rendezvous_(CTCPClient::CreateTcpClient(loop, true)), localAddresses_(std::move(localAddresses)) {
    ListenLocal();
}

CDirectConnection::~CDirectConnection() {
    candidateCallback_ = nullptr;
    if (rendezvous_) rendezvous_->ClearCallbacks();
}

void CDirectConnection::ListenLocal() {
    const int port = DrawLocalPort();
    for (const std::string& address : localAddresses_) {
        auto listener = std::make_unique<CTCPListener>();
        listener->SetAcceptCallback([this](std::unique_ptr<CTCPClient> client, int listenPort) {
            OnListenAccepted(std::move(client), listenPort);
        });
        if (!listener->Listen(loop_, InetAddress(address, port)))
            P2PLog(kLogWarn, "[ListenLocal] listen on %s:%d failed", address.c_str(), port);
        listeners_.push_back(std::move(listener));
    }
}

std::vector<std::string> CDirectConnection::ListenedAddresses() const {
    std::vector<std::string> addresses;
    for (const auto& listener : listeners_) addresses.push_back(listener->Description());
    return addresses;
}

size_t CDirectConnection::AttemptCount() const {
    size_t count = 0;
    for (const auto& row : attempts_)
        for (const auto& attempt : row)
            if (attempt) ++count;
    return count;
}

std::string CDirectConnection::RegistrationText() const {
    std::string text = identifier_;
    for (const auto& listener : listeners_) text += ";" + listener->Description();
    return text;
}

void CDirectConnection::Start(const std::string& rendezvousIp, int rendezvousPort, const std::string& identifier,
                              CandidateCallback candidateCallback) {
    identifier_ = identifier;
    candidateCallback_ = std::move(candidateCallback);
    if (!rendezvous_) return;
    rendezvous_->SetOnConnected([this](CTCPClient*) { RegAddrReq(); });
    rendezvous_->SetOnPacket([this](BaseReliableClient*, const CBasePacket& packet) { DealWithRecvDirConnRsp(packet); });
    rendezvous_->Connect(InetAddress(rendezvousIp, rendezvousPort));
}

void CDirectConnection::RegAddrReq() {
    const std::string text = RegistrationText();
    P2PLog(kLogInfo2, "[RegAddrReq][-->] init CMD_CONN_REG_ADDR payload=%s", text.c_str());
    // The frame carries the terminating NUL.
    rendezvous_->SendPacket(CBasePacket(kRegAddr, static_cast<std::int32_t>(text.size() + 1), text.c_str()));
}

void CDirectConnection::DealWithRecvDirConnRsp(const CBasePacket& packet) {
    const int command = packet.Command();
    switch (command) {
    case kRegAddrRsp:
        P2PLog(kLogInfo2, "[DealWithRecvRegAddrRsp][<--] recv CMD_CONN_REG_ADDR_RSP ok rsp packet cmdID = %d", command);
        break;
    case kRegAddrFailRsp:
        P2PLog(kLogError, "[DealWithRecvRegAddrRsp][<--] recv CMD_CONN_REG_ADDR_RSP fail rsp packet cmdID = %d",
               command);
        break;
    case kDirConnForward:
        P2PLog(kLogInfo2, "[DealWithRecvRegAddrRsp][<--] recv CMD_CONN_DIR_CONN_FORWARD ok cmdID = %d", command);
        OnDirConnPacket(packet, kDirConnForward);
        break;
    case kDirConnRsp:
        P2PLog(kLogInfo2, "[DealWithRecvDirConnRsp][<--] recv CMD_CONN_DIR_CONN_RSP ok cmdid = %d", command);
        OnDirConnPacket(packet, kDirConnRsp);
        break;
    case kDirConnFailRsp:
        P2PLog(kLogError, "[DealWithRecvDirConnRsp][<--] recv CMD_CONN_DIR_CONN_FAIL_RSP cmdid = %d", command);
        break;
    default:
        P2PLog(kLogWarn, "[DealWithRecvDirConnRsp][<--] recv unknown packet cmdid = %d", command);
        break;
    }
}

void CDirectConnection::OnDirConnPacket(const CBasePacket& packet, int command) {
    if (packet.Length() > 0) peerAddressList_ = PayloadText(packet);

    // The host's addresses become the only sources an incoming connection is taken from.
    const std::vector<std::string> fields = SplitByText(peerAddressList_, ";");
    const size_t minimum = command == kDirConnRsp ? 2 : 3;
    hostAddresses_.clear();
    for (size_t i = minimum - 1; i < fields.size(); ++i) {
        std::string host;
        int port = 0;
        if (SplitAddressField(fields[i], &host, &port)) hostAddresses_.insert(host);
    }
    std::vector<std::unique_ptr<CTCPClient>> waiting;
    waiting.swap(waitingIncoming_);
    std::weak_ptr<char> alive = life_;
    for (auto& connection : waiting) {
        OfferIncoming(std::move(connection));
        if (alive.expired()) return;
    }

    if (command == kDirConnRsp) {
        HandleDirConnPacket(kDirConnRsp);
        return;
    }
    forwardDelayTimer_ = std::make_unique<UvTimer>(loop_);
    forwardDelayTimer_->SetCallback([this] { HandleDirConnPacket(kDirConnForward); });
    forwardDelayTimer_->Start(kForwardDelayMs, 0);
}

void CDirectConnection::HandleDirConnPacket(int command) {
    const std::vector<std::string> fields = SplitByText(peerAddressList_, ";");
    const size_t minimum = command == kDirConnRsp ? 2 : 3;
    if (fields.size() < minimum) {
        P2PLog(kLogWarn, "[HandleDirConnPacket] peerid=%s myid=%s but no listened ip list on peer.", "", "");
        return;
    }
    const std::string& peerId = fields[0];
    const std::string& myId = command == kDirConnRsp ? identifier_ : fields[1];
    P2PLog(kLogWarn, "[HandleDirConnPacket] peerid=%s myid=%s get listened ip list on peer.", peerId.c_str(),
           myId.c_str());

    attempts_.clear();
    for (size_t i = minimum - 1; i < fields.size(); ++i) {
        attempts_.emplace_back();
        auto& row = attempts_.back();
        std::string host;
        int port = 0;
        if (!SplitAddressField(fields[i], &host, &port)) {
            // Nothing could be reached there; an attempt would only fail.
            P2PLog(kLogInfo1, "[HandleDirConnPacket] no address in field %s", fields[i].c_str());
            continue;
        }
        for (const std::string& local : localAddresses_) {
            std::unique_ptr<CTCPClient> attempt = CTCPClient::CreateTcpClient(loop_, true);
            if (!attempt) continue;
            if (!attempt->Bind(InetAddress(local, DrawLocalPort())))
                P2PLog(kLogInfo1, "[HandleDirConnPacket] bind to %s failed", local.c_str());
            attempt->SetOnConnected([this](CTCPClient* connection) { OnDirectConnected(connection); });
            attempt->Connect(InetAddress(host, port));
            row.push_back(std::move(attempt));
        }
    }
}

void CDirectConnection::OnDirectConnected(CTCPClient* connection) {
    std::unique_ptr<CTCPClient> winner;
    for (auto& row : attempts_)
        for (auto& attempt : row)
            if (attempt.get() == connection) winner = std::move(attempt);
    if (!winner) return;
    winner->SetOnConnected(nullptr);
    attempts_.clear();
    forwardDelayTimer_.reset();
    Offer(std::move(winner));
}

void CDirectConnection::OnListenAccepted(std::unique_ptr<CTCPClient> connection, int /*port*/) {
    if (!candidateCallback_) return;  // not started: released here
    if (peerAddressList_.empty()) {
        // The host may connect before its addresses reach us; such a connection waits for them.
        if (waitingIncoming_.size() >= kMaxWaitingIncoming) waitingIncoming_.erase(waitingIncoming_.begin());
        waitingIncoming_.push_back(std::move(connection));
        return;
    }
    OfferIncoming(std::move(connection));
}

void CDirectConnection::OfferIncoming(std::unique_ptr<CTCPClient> connection) {
    const InetAddress source = connection->GetPeerAddress();
    if (hostAddresses_.count(source.Ip()) == 0) {
        P2PLog(kLogWarn, "[OnListenAccepted] refused a connection from %s: not the host's address",
               source.ToString().c_str());
        return;
    }
    Offer(std::move(connection));
}

void CDirectConnection::Offer(std::unique_ptr<BaseReliableClient> connection) {
    if (!candidateCallback_) return;
    auto callback = candidateCallback_;
    if (callback(std::move(connection), kConnectionType)) P2PLog(kLogInfo2, "Force use DirectTCP\n");
}

}  // namespace p2p
