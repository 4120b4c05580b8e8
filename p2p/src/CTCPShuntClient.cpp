/*
 * Registers this machine's detected public addresses with a shunt server and turns its answer into
 * connection attempts towards the peer. Start connects, OnConnected composes the registration text
 * and has a timer repeat it, and the accepting answer stops the timer. PingPeer then pairs the
 * answered targets with the local slots and gives each connecting client to the punch callback.
 * The slots are held by pointer and read both when composing and when pairing, so the caller's
 * vector must outlive that work and keep its order.
 */
#include "p2p/CTCPShuntClient.h"

#include <cstring>

#include "p2p/Log.h"
#include "p2p/TextUtil.h"

namespace p2p {

namespace {
constexpr int kRegister = 700;
constexpr int kRegisterRsp = 701;
constexpr int kRegisterFailRsp = 702;

// Needs both the address and the port. A slot that fails is still registered, as a placeholder, so
// that positions keep their meaning.
bool Detected(const TcpPunchSlot& slot) {
    return !slot.publicAddress.empty() && slot.publicPort != 0;
}

// Decimal digits as far as they go (with an optional sign); 0 for none.
int LeadingNumber(const std::string& text) {
    long value = 0;
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) ++i;
    // The bound on value ends the loop after nine significant digits, so the result is at most
    // 999999999 and fits an int. "80ab" gives 80 and "-1" gives -1.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 100000000; ++i)
        value = value * 10 + (text[i] - '0');
    return static_cast<int>(negative ? -value : value);
}
}  // namespace

CTCPShuntClient::CTCPShuntClient(uv_loop_t* loop) : loop_(loop), connection_(CTCPClient::CreateTcpClient(loop, true)) {}

CTCPShuntClient::~CTCPShuntClient() {
    // The connection's handlers point at this object and must not run once it is being destroyed.
    if (connection_) connection_->ClearCallbacks();
}

// Own id A and peer id B with two slots, the first detected at addr:5000 with type 1 and the
// second not detected, give "1;A;B;2;addr:5000;0;;1:-1". Every address brings its own semicolon
// and one more precedes the types. Without a peer id the text starts with 0 and leaves that field
// out.
std::string CTCPShuntClient::ComposeRegShuntPacket(const std::string& ownId, const std::string& peerId,
                                                   const std::vector<TcpPunchSlot>& slots) {
    std::string addresses;
    std::string types;
    for (size_t i = 0; i < slots.size(); ++i) {
        const TcpPunchSlot& slot = slots[i];
        addresses += Detected(slot) ? slot.publicAddress + ":" + std::to_string(slot.publicPort) + ";" : "0;";
        if (i > 0) types += ":";
        types += std::to_string(Detected(slot) ? slot.natType : -1);
    }
    const std::string count = std::to_string(slots.size());
    std::string text = peerId.empty() ? "0;" + ownId + ";" + count + ";" + addresses + ";" + types
                                      : "1;" + ownId + ";" + peerId + ";" + count + ";" + addresses + ";" + types;
    // Leaves one byte of the buffer size for the NUL that is sent along. The cut falls at the end
    // of the text, so the types are lost first.
    if (text.size() > kRegistrationBufferSize - 1) text.resize(kRegistrationBufferSize - 1);
    return text;
}

// Needs at least four fields: the first is a colon-separated list of numbers, the next two are not
// read, and each one from the fourth on is a target. With fewer fields the output vectors stay
// untouched.
bool CTCPShuntClient::parseRspString(const std::string& answer, std::vector<int>* numbers,
                                     std::vector<ShuntTarget>* targets) {
    const std::vector<std::string> fields = SplitByText(answer, ";");
    if (fields.size() < 4) return false;
    P2PLog(kLogInfo1, "[CTCPShuntClient][parseRspString] regRsp %s", answer.c_str());
    for (const std::string& number : SplitByText(fields[0], ":")) numbers->push_back(LeadingNumber(number));
    for (size_t i = 3; i < fields.size(); ++i) {
        const std::vector<std::string> parts = SplitByText(fields[i], ":");
        if (parts.size() == 2) {
            // The mask keeps the port within 16 bits, so 65537 would become 1.
            ShuntTarget target{parts[0], LeadingNumber(parts[1]) & 0xffff};
            P2PLog(kLogInfo1, "[CTCPShuntClient][PingPeer] target strIPAddr=%s strIP=%s nPort=%d", fields[i].c_str(),
                   target.address.c_str(), target.port);
            targets->push_back(target);
        } else {
            P2PLog(kLogInfo1, "[CTCPShuntClient][PingPeer] target null");
            // The empty entry holds its place, because PingPeer finds targets by position.
            targets->push_back(ShuntTarget{});
        }
    }
    return true;
}

void CTCPShuntClient::Start(const std::string& serverIp, int serverPort, const std::string& ownId,
                            const std::string& peerId, const std::vector<TcpPunchSlot>* slots,
                            int connectionsPerInterface, PunchCallback punch) {
    serverIp_ = serverIp;
    ownId_ = ownId;
    peerId_ = peerId;
    peerIdFlag_ = peerId.empty() ? 0 : 1;
    failureCount_ = 0;
    slots_ = slots;
    // At least 1, since PingPeer divides by it.
    connectionsPerInterface_ = connectionsPerInterface > 0 ? connectionsPerInterface : 1;
    punch_ = std::move(punch);
    if (!connection_) return;
    connection_->SetOnConnected([this](CTCPClient*) { OnConnected(); });
    connection_->SetOnPacket([this](BaseReliableClient*, const CBasePacket& packet) { OnPacket(packet); });
    connection_->Connect(InetAddress(serverIp, serverPort));
}

void CTCPShuntClient::OnConnected() {
    // Composed once per connection, from what the slots hold at this moment; each repeat sends the
    // same text. Without slots it registers a count of 0.
    registration_ = ComposeRegShuntPacket(ownId_, peerId_, slots_ ? *slots_ : std::vector<TcpPunchSlot>{});
    P2PLog(kLogInfo1, "[CTCPShuntClient][ComposeRegShuntPacket] strRegReq=%s", registration_.c_str());
    registerTimer_ = std::make_unique<UvTimer>(loop_);
    registerTimer_->SetCallback([this] {
        // With its terminating NUL.
        connection_->SendPacket(
            CBasePacket(kRegister, static_cast<std::int32_t>(registration_.size() + 1), registration_.c_str()));
    });
    registerTimer_->Start(0, kRegisterIntervalMs);
}

void CTCPShuntClient::OnPacket(const CBasePacket& packet) {
    if (packet.Command() == kRegisterRsp) {
        if (registerTimer_) registerTimer_->Stop();
        const char* text = reinterpret_cast<const char*>(packet.Payload());
        // The text need not be terminated; the packet's length bounds the search for a NUL.
        answer_ = text ? std::string(text, strnlen(text, static_cast<size_t>(packet.Length()))) : std::string();
        PingPeer();
    } else if (packet.Command() == kRegisterFailRsp) {
        P2PLog(kLogDebug2, "[CTCPShuntClient][<] CMD_TCP_SHUNT_REG_FAIL_RSP");
        // A refusal is only counted. The timer keeps running, so the registration is tried again.
        ++failureCount_;
    }
}

void CTCPShuntClient::PingPeer() {
    std::vector<int> numbers;
    std::vector<ShuntTarget> targets;
    parseRspString(answer_, &numbers, &targets);
    if (targets.empty() || !slots_ || slots_->empty()) return;
    const int perInterface = connectionsPerInterface_;
    // Whole division: five slots at two per interface make two interfaces, and the fifth slot is
    // not used.
    const int interfaces = static_cast<int>(slots_->size()) / perInterface;
    P2PLog(kLogDebug2, "nTargetNIC: %d, nLocalNIC:%d", perInterface, interfaces);
    for (int i = 0; i < interfaces; ++i) {
        for (int f = 0; f < perInterface; ++f) {
            const TcpPunchSlot& slot = (*slots_)[static_cast<size_t>(i * perInterface + f)];
            // Slots are grouped by interface, targets by round. With two interfaces and two
            // connections each, slots 0, 1, 2 and 3 take targets 0, 2, 1 and 3.
            const size_t position = static_cast<size_t>(i + f * interfaces);
            // The answer may hold fewer targets than there are slots, and port 0 marks an unusable
            // one; the other pairs still go ahead.
            if (position >= targets.size() || targets[position].port == 0) continue;
            const ShuntTarget& target = targets[position];
            std::unique_ptr<CTCPClient> client = CTCPClient::CreateTcpClient(loop_, true);
            if (!client) continue;
            // The attempt starts from the slot's own local address and port, the pair that belongs
            // to the public address registered for it.
            const InetAddress local(slot.localAddress, slot.localPort);
            const InetAddress remote(target.address, target.port);
            if (!client->Bind(local)) P2PLog(kLogInfo1, "[CTCPShuntClient] bind to %s failed", local.ToString().c_str());
            P2PLog(kLogDebug2, "client: 0x%08x bind to %s, connect to %s",
                   static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(client.get())), local.ToString().c_str(),
                   remote.ToString().c_str());
            client->Connect(remote);
            // Ownership passes on without waiting for the outcome of the connect. With no callback
            // set, the client is destroyed at the end of this round.
            if (punch_) punch_(std::move(client));
        }
    }
}

}  // namespace p2p
