/*
 * Meets a peer through a shunt server and then searches for a direct UDP path to it. One of the
 * owner's sockets registers; role 0 then waits for a notice, while the other role registers again
 * with a peer id. A notice brings the peer's addresses, and probes go to them from all interfaces.
 * The socket that hears from the peer is taken from the owner and, once the A and B probes have
 * been exchanged, handed back with the peer's address. state_ decides which datagrams count at
 * each stage.
 */
#include "p2p/CUDPShuntClient.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "p2p/CSTUNUDP.h"
#include "p2p/Log.h"
#include "p2p/TextUtil.h"

namespace p2p {

const std::vector<std::uint8_t>& CUDPShuntClient::ScoutProbe() {
    // Built on first use and kept for the life of the program, so the returned reference stays
    // valid.
    static const std::vector<std::uint8_t> probe = {'S', 'C', 'O', 'U', 'T', '\0'};
    return probe;
}

// The call of the exchange: role 0 answers it with ProbeB, the other role with ProbeA again.
const std::vector<std::uint8_t>& CUDPShuntClient::ProbeA() {
    static const std::vector<std::uint8_t> probe(kProbeSize, 'A');
    return probe;
}

// The confirmation: whoever receives it from a target knows that its own datagrams got through.
const std::vector<std::uint8_t>& CUDPShuntClient::ProbeB() {
    static const std::vector<std::uint8_t> probe(kProbeSize, 'B');
    return probe;
}

CUDPShuntClient::~CUDPShuntClient() {
    // The timer callbacks point at this object.
    if (registerTimer_) registerTimer_->Stop();
    if (probeTimer_) probeTimer_->Stop();
}

int CUDPShuntClient::Init(CSTUNUDP* owner, const std::string& shuntServer, int shuntPort, const std::string& ownId,
                          int role, uv_loop_t* loop) {
    owner_ = owner;
    state_ = kRegistering;
    server_ = InetAddress(shuntServer, shuntPort);
    ownId_ = ownId;
    role_ = role;
    loop_ = loop;
    probePasses_ = 0;
    registerSocket_ = nullptr;
    for (UdpInterface& entry : owner_->Interfaces()) {
        // The first interface with a public address, a known type and a socket does the
        // registering, so detection must have finished before Init. With none, Init returns -1 and
        // nothing may be registered.
        if (entry.publicAddress.empty() || entry.natType == -1 || !entry.socket) continue;
        registerSocket_ = entry.socket.get();
        registerPublicAddress_ = entry.publicAddress;
        break;
    }
    if (registerSocket_ == nullptr) return -1;
    registerSocket_->SetDatagramCallback([this](const std::uint8_t* bytes, size_t length, const sockaddr* source) {
        OnShuntRecv(bytes, length, source);
    });
    BuildRegistration();
    return 0;
}

// Collects all interfaces that have a public address and port into one record. Two with types 1
// and 4 give "1:4:", a list such as "addr1:5000;addr2:5001;" and a count of 2.
void CUDPShuntClient::BuildRegistration() {
    registration_ = UdpShuntRecord();
    registration_.SetCommand(UdpShuntRecord::kRegister);
    registration_.SetOwnId(ownId_);
    registration_.SetPeerId(peerId_);
    registration_.SetPublicAddress(registerPublicAddress_);
    registration_.SetServerValue(0);
    std::string types;
    std::string addresses;
    int count = 0;
    for (const UdpInterface& entry : owner_->Interfaces()) {
        if (entry.publicAddress.empty() || entry.publicPort == 0) continue;
        char piece[64];
        std::snprintf(piece, sizeof piece, "%d:", entry.natType);
        // Strictly less, which leaves room for the terminating NUL in the field.
        if (types.size() + std::strlen(piece) < UdpShuntRecord::kTypesSize) types += piece;
        const std::string address = entry.publicAddress + ":" + std::to_string(entry.publicPort) + ";";
        // The count says how many addresses the list holds, so an address that does not fit is
        // not counted either.
        if (addresses.size() + address.size() < UdpShuntRecord::kAddressesSize) {
            addresses += address;
            ++count;
        }
    }
    registration_.SetTypes(types);
    registration_.SetAddresses(addresses);
    registration_.SetCount(count);
}

// Used for the first registration and again for the query, each with its full number of sends. The
// new timer replaces the old one.
void CUDPShuntClient::StartRegister() {
    registrationsSent_ = 0;
    registerTimer_ = std::make_unique<UvTimer>(loop_);
    registerTimer_->SetCallback([this] { SendShuntInfoToServer(); });
    registerTimer_->Start(0, kRegisterIntervalMs);
}

void CUDPShuntClient::SendShuntInfoToServer() {
    P2PLog(kLogDebug2, "[CUDPShuntClient][SendShuntInfoToServer]");
    if (registerSocket_ != nullptr)
        registerSocket_->SendTo(&server_, registration_.Bytes().data(), registration_.Bytes().size());
    // Counts attempts and not successes, so the series ends even if nothing could be sent.
    if (++registrationsSent_ >= kRegisterSends) registerTimer_->Stop();
}

void CUDPShuntClient::OnShuntRecv(const std::uint8_t* bytes, size_t length, const sockaddr* source) {
    // Only the shunt server speaks for the box; anyone else could steer the probes elsewhere.
    if (source == nullptr || InetAddress(source).ToString() != server_.ToString()) return;
    UdpShuntRecord answer;
    if (!UdpShuntRecord::Parse(bytes, length, &answer)) return;
    const std::int32_t command = answer.Command();
    switch (state_) {
    case kRegistering:
        // Kept from each parsed answer in this state, whatever its command, so that later
        // registrations return the server's latest value.
        registration_.SetServerValue(answer.ServerValue());
        if (command != UdpShuntRecord::kRegisterAccepted && command != UdpShuntRecord::kNotify) return;
        if (role_ == 0) {
            // The remaining registrations keep the server's entry alive while the box comes.
            state_ = kWaitingForPeer;
            return;
        }
        peerId_ = spareId_;
        // Only the peer id changes; the rest of the record, including the server value just
        // stored, goes out again as the query.
        registration_.SetPeerId(peerId_);
        state_ = kQuerying;
        StartRegister();
        return;
    case kQuerying:
        if (command == UdpShuntRecord::kPeerIdUnknown) {
            P2PLog(kLogError,
                   "[CUDPShuntClient][XConnect][<--] m_queryShuntInfo.nShuntCmd = SHUNT_CMD_REGISTER_PEER_ID_NOT_EXIST");
            // The state does not change, so the query's remaining sends may still bring a usable
            // answer.
            return;
        }
        if (answer.Count() == 0) {
            P2PLog(kLogError, "[CSTUNUDP][XConnect][<--] Peer's info are invalid.");
            return;
        }
        if (command != UdpShuntRecord::kNotify) return;
        TakeNotice(answer);
        return;
    case kWaitingForPeer:
        if (command != UdpShuntRecord::kNotify) {
            P2PLog(kLogWarn,
                   "[CUDPShuntClient][KeepShuntAlive][<--] m_queryShuntInfo.nShuntCmd(=%d) != CLIENT_STATUS_SHUNT_NOTIFY",
                   command);
            return;
        }
        if (answer.Count() == 0) {
            P2PLog(kLogError, "[CUDPShuntClient][KeepShuntAlive][<--] he PeerID's IP or Port is not correct.");
            return;
        }
        // A list that is the very same text as the public address field is passed over, and the
        // wait continues.
        if (answer.PublicAddress() == answer.Addresses()) return;
        TakeNotice(answer);
        return;
    default:
        return;
    }
}

// The targets must be parsed before StartPing, because the first pass sends to whatever targets_
// holds.
void CUDPShuntClient::TakeNotice(const UdpShuntRecord& notice) {
    if (registerTimer_) registerTimer_->Stop();
    ParsePeerAddrs(notice);
    StartPing();
}

void CUDPShuntClient::ParsePeerAddrs(const UdpShuntRecord& record) {
    const std::string list = record.Addresses();
    P2PLog(kLogDebug2, "[CUDPShuntClient][ParsePeerAddrs] %s", list.c_str());
    const std::string peer = record.PeerId();
    if (!peer.empty()) peerId_ = peer;
    // Takes entries of the form address:port and skips the others without giving up on the list.
    // Of "addr:5000;addr:70000;" the first is kept and the second dropped. Requiring exactly two
    // parts also excludes IPv6 text.
    for (const std::string& piece : SplitByText(list, ";")) {
        const auto parts = SplitByText(piece, ":");
        if (parts.size() != 2) continue;
        char* end = nullptr;
        const long port = std::strtol(parts[1].c_str(), &end, 10);
        // The whole text must be a number from 1 to 65535: "80x" stops at the x, "0" fails the
        // range, and an overflow yields a value far above it.
        if (parts[1].empty() || *end != '\0' || port <= 0 || port > 65535) continue;
        const InetAddress target(parts[0], static_cast<int>(port));
        // The address must read back as the same text, which keeps out host names and unusual
        // spellings.
        if (target.Ip() != parts[0] || target.ToString().empty()) continue;
        if (reinterpret_cast<const sockaddr_in*>(target.SockAddr())->sin_addr.s_addr == INADDR_NONE) continue;
        P2PLog(kLogDebug2, "[CUDPShuntClient][ParsePeerAddrs] result %s:%d", parts[0].c_str(), static_cast<int>(port));
        targets_.push_back(target);
    }
}

void CUDPShuntClient::StartPing() {
    probePasses_ = 0;
    probeTimer_ = std::make_unique<UvTimer>(loop_);
    // Set before the first probe leaves, so that a quick answer is not missed. For one datagram
    // the address callback runs before the datagram callback, so the very datagram that selects a
    // socket can also be read as a probe on it.
    owner_->SetInterfaceCallbacks(
        [this](CUDPClient* socket, InetAddress local, InetAddress source) { OnPrePingPeerRecv(socket, local, source); },
        [this](CUDPClient* socket, const std::uint8_t* bytes, size_t length, const sockaddr* source) {
            OnPingPeerRecv(socket, bytes, length, source);
        });
    probeTimer_->SetCallback([this] { ProbePass(); });
    probeTimer_->Start(0, kProbeIntervalMs);
}

void CUDPShuntClient::ProbePass() {
    state_ = kProbing;
    // Stops the sending only. The state stays kProbing, so an answer arriving after the last pass
    // can still succeed.
    if (probePasses_ >= kProbePasses) {
        probeTimer_->Stop();
        return;
    }
    // The first pass sends the scout, later ones ProbeA. With kProbePasses at 3, for example, that
    // would be one scout and two A passes, and the fourth tick stops the timer.
    const bool scout = probePasses_ == 0;
    for (const InetAddress& target : targets_)
        owner_->SendToAllInterfaces(target, scout, scout ? ScoutProbe() : ProbeA());
    ++probePasses_;
}

bool CUDPShuntClient::IsTarget(const std::string& ip) const {
    // Compares addresses without ports, since a NAT may send the peer's datagrams from another
    // port than the one announced.
    for (const InetAddress& target : targets_)
        if (target.Ip() == ip) return true;
    return false;
}

void CUDPShuntClient::OnPrePingPeerRecv(CUDPClient* socket, const InetAddress& local, const InetAddress& source) {
    if (state_ != kProbing) return;
    P2PLog(kLogDebug2, "[OnPrePingPeerRecv] myIP:%s srcIP:%s pClient:0x%08x", local.ToString().c_str(),
           source.ToString().c_str(), static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(socket)));
    if (!IsTarget(source.Ip())) {
        P2PLog(kLogWarn, "[CUDPShuntClient][OnPrePingPeerRecv] srcAddr %s not equal to targets addr",
               source.ToString().c_str());
        return;
    }
    // Already taken by an earlier datagram; the owner no longer has it.
    if (probeSocket_.get() == socket) return;
    std::unique_ptr<CUDPClient> taken = owner_->TakeSocket(socket);
    if (!taken) return;
    // A target heard on a different socket replaces the earlier choice, and that earlier socket is
    // destroyed here.
    probeSocket_ = std::move(taken);
}

void CUDPShuntClient::OnPingPeerRecv(CUDPClient* socket, const std::uint8_t* bytes, size_t length,
                                     const sockaddr* source) {
    if (!probeSocket_ || state_ != kProbing || socket != probeSocket_.get() || source == nullptr) return;
    // The exact length is what allows both comparisons below to read kProbeSize bytes.
    if (length != kProbeSize) return;
    const InetAddress from(source);
    // The probe socket was chosen for a datagram from the box; a stranger's probe on it later must
    // not make the stranger the peer.
    if (!IsTarget(from.Ip())) return;
    if (std::memcmp(bytes, ProbeA().data(), kProbeSize) == 0) {
        if (role_ == 0) {
            // Set before the replies, so that they leave with the normal TTL.
            probeSocket_->SetTtl(kNormalTtl);
            // Repeated because datagrams may get lost. Role 0 finishes here without waiting for
            // more, so these replies are what lets the other side finish.
            for (int i = 0; i < kReplyRepeats; ++i) probeSocket_->SendTo(&from, ProbeB().data(), kProbeSize);
            Succeed(from);
        } else {
            // The other role keeps the exchange going but is not done until a ProbeB arrives.
            for (int i = 0; i < kReplyRepeats; ++i) probeSocket_->SendTo(&from, ProbeA().data(), kProbeSize);
        }
        return;
    }
    if (std::memcmp(bytes, ProbeB().data(), kProbeSize) == 0) Succeed(from);
}

void CUDPShuntClient::Succeed(const InetAddress& peer) {
    if (probeTimer_) probeTimer_->Stop();
    // From here on both probe handlers return early, so the peer's repeated probes cannot lead to
    // a second success.
    state_ = kDone;
    P2PLog(kLogDebug2, "[CUDPShuntClient][OnPingPeerRecv] before continueAfterPingPeert myIP:%s, peerIP:%s, pClient:0x%08x",
           probeSocket_->LocalAddress().ToString().c_str(), peer.ToString().c_str(),
           static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(probeSocket_.get())));
    // Comes after the log line, which still reads probeSocket_. The handlers then find the member
    // empty.
    std::unique_ptr<CUDPClient> socket = std::move(probeSocket_);
    // The new holder must not have this object's selection step run on its traffic.
    socket->SetAddressCallback(nullptr);
    // Kept last: ownership of the socket passes to the owner, and no member is used after the
    // call.
    owner_->PingPeer(peer, std::move(socket));
}

}  // namespace p2p
