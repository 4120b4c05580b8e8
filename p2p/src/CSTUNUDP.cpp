/*
 * Finds a UDP path to a peer. Start binds one socket per local address and lets a detector learn
 * its public address; once all have reported, or the timer cuts the wait short,
 * continueAfterNATDetect registers with the shunt server. Probes are queued in schedule_ and leave
 * through SendProbeStep. A socket that reached the peer is taken out of its interface and given to
 * PingPeer, which wraps it in a KCPClient and offers it to the candidate callback. Detectors and
 * probe steps refer to interfaces by position, so entries of interfaces_ stay in place even when
 * their socket is gone.
 */
#include "p2p/CSTUNUDP.h"

#include <cstdio>

#include "p2p/KCPClient.h"
#include "p2p/Log.h"
#include "p2p/SystemRandom.h"

namespace p2p {

namespace {

constexpr int kLowestPort = 8192;
constexpr std::uint32_t kPortSpan = 57343;  // ports 8192 to 65534
// A drawn port may be taken already; a few more draws find a free one.
constexpr int kBindAttempts = 8;

}  // namespace

// The values stand in the class; this gives the array storage, which indexing it at run time needs
// before C++17.
constexpr int CSTUNUDP::kLowTtls[3];

CSTUNUDP::CSTUNUDP(uv_loop_t* loop)
    : loop_(loop), schedule_(loop, [this](const UdpProbeSchedule::Step& step) { SendProbeStep(step); }) {}

CSTUNUDP::~CSTUNUDP() {
    // Queued steps go before the interfaces whose sockets they would use.
    schedule_.Clear();
    candidateCallback_ = nullptr;
    detectTimer_.reset();
    interfaces_.clear();
}

void CSTUNUDP::Start(const std::string& firstNatServer, const std::string& secondNatServer,
                     const std::string& shuntServer, const std::string& ownId) {
    Start(firstNatServer, secondNatServer, shuntServer, ownId, UdpServerPorts(), GetFilterLocalIPList());
}

void CSTUNUDP::Start(const std::string& firstNatServer, const std::string& secondNatServer,
                     const std::string& shuntServer, const std::string& ownId, const UdpServerPorts& ports,
                     const std::vector<std::string>& localAddresses) {
    firstNatServer_ = firstNatServer;
    secondNatServer_ = secondNatServer;
    shuntServer_ = shuntServer;
    ownId_ = ownId;
    ports_ = ports;
    int index = 0;
    for (const std::string& address : localAddresses) {
        UdpInterface entry;
        entry.localAddress = address;
        for (int attempt = 0; attempt < kBindAttempts && !(entry.socket && entry.socket->IsBound()); ++attempt) {
            entry.localPort = kLowestPort + static_cast<int>(SystemRandom32() % kPortSpan);
            entry.socket = std::make_unique<CUDPClient>(loop_, InetAddress(address, entry.localPort));
        }
        // The loop above runs at least once, so there is a socket to ask here.
        if (!entry.socket->IsBound()) {
            // An unbound socket would bind to any address on its first send, which is not this
            // interface's path.
            P2PLog(kLogWarn, "[CSTUNUDP] no free UDP port on %s", address.c_str());
            continue;
        }
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "_%d%d", index, 0);
        // The detector gets a plain pointer to the socket. It stays valid when the entry is moved
        // into interfaces_, since the move does not relocate the socket itself.
        entry.detector = std::make_unique<CUDPNATDetectClient>();
        entry.detector->Init(
            [this](const std::string& publicAddress, int publicPort, int natType, int reporter) {
                continueAfterNATDetect(publicAddress, publicPort, natType, reporter);
            },
            firstNatServer_, secondNatServer_, ownId_ + suffix, entry.socket.get(), index, ports_);
        interfaces_.push_back(std::move(entry));
        // Skipped addresses do not count, so the index matches the position in an initially empty
        // interfaces_: if the first of three addresses cannot be bound, the second one gets 0.
        ++index;
    }
    if (!detectTimer_) {
        detectTimer_ = std::make_unique<UvTimer>(loop_);
        detectTimer_->SetCallback([this] { OnDetectTimeout(); });
    }
    if (interfaces_.empty()) return;
    // Requests go out only after all entries are in place, because continueAfterNATDetect compares
    // its count with the size of interfaces_.
    for (UdpInterface& entry : interfaces_) entry.detector->SendFirstRequest();
    detectTimer_->Start(kDetectionWaitMs, 0);
}

// Counts one result and, when the count reaches the number of interfaces, starts the registration.
// An index outside the list, such as the -1 of OnDetectTimeout, changes no entry.
void CSTUNUDP::continueAfterNATDetect(const std::string& publicAddress, int publicPort, int natType, int index) {
    if (interfaces_.empty()) return;
    ++reportCount_;
    if (index >= 0 && index < static_cast<int>(interfaces_.size())) {
        UdpInterface& entry = interfaces_[static_cast<size_t>(index)];
        entry.publicPort = publicPort;
        entry.natType = natType;
        entry.publicAddress = publicAddress.substr(0, 31);
        P2PLog(kLogDebug2, "[CSTUNUDP][continueAfterNATDetect] idx:%d, public ip:%s:%d", index,
               entry.publicAddress.c_str(), publicPort);
    }
    // A result after the registration has begun is kept in its record but starts nothing again.
    if (detectionDone_ || reportCount_ < static_cast<int>(interfaces_.size())) return;
    detectionDone_ = true;
    detectTimer_->Stop();
    for (UdpInterface& entry : interfaces_) {
        if (entry.publicPort != 0 && !entry.publicAddress.empty()) continue;
        P2PLog(kLogDebug2, "[CSTUNUDP][continueAfterNATDetect] unfinished peer local ip:%s:%d",
               entry.localAddress.c_str(), entry.localPort);
        // Marks an interface whose public address is still unknown when the registration starts.
        entry.natType = -1;
    }
    if (shunt_.Init(this, shuntServer_, ports_.shunt, ownId_, role_, loop_) == 0) shunt_.StartRegister();
}

// Registers with partial results. With three interfaces and one report, the count is set to 3 and
// the call below makes it 4, which passes the threshold. Without a single report nothing is
// registered here.
void CSTUNUDP::OnDetectTimeout() {
    if (reportCount_ == 0 || reportCount_ >= static_cast<int>(interfaces_.size())) return;
    reportCount_ = static_cast<int>(interfaces_.size());
    continueAfterNATDetect(std::string(), 0, -1, -1);
}

void CSTUNUDP::SendToAllInterfaces(const InetAddress& destination, bool lowTtl, const std::vector<std::uint8_t>& bytes) {
    for (size_t i = 0; i < interfaces_.size(); ++i) {
        if (!interfaces_[i].socket) continue;
        UdpProbeSchedule::Step step;
        // The step carries a position instead of a pointer, as the socket may be taken before the
        // step is due.
        step.interfaceIndex = i;
        step.destination = destination;
        step.bytes = bytes;
        // Low-TTL probing queues three sending steps per interface and one that only waits, so two
        // interfaces give eight steps, six of which send. The waiting step keeps the last probe of
        // one interface apart from the first of the next.
        if (lowTtl) {
            for (size_t k = 0; k < 3; ++k) {
                step.ttl = kLowTtls[k];
                step.delayMs = k == 0 ? 0 : kLowTtlSpacingMs;
                schedule_.Append(step);
            }
            UdpProbeSchedule::Step pause;
            pause.send = false;
            pause.delayMs = kLowTtlSpacingMs;
            schedule_.Append(pause);
        } else {
            step.ttl = CUDPShuntClient::kNormalTtl;
            step.delayMs = kNormalProbeDelayMs;
            schedule_.Append(step);
        }
    }
}

void CSTUNUDP::SendProbeStep(const UdpProbeSchedule::Step& step) {
    if (step.interfaceIndex >= interfaces_.size()) return;
    CUDPClient* socket = interfaces_[step.interfaceIndex].socket.get();
    // The probe exchange may have taken the socket meanwhile.
    if (socket == nullptr) return;
    socket->SetTtl(step.ttl);  // a failure leaves the old TTL; the probe goes anyway
    socket->SendTo(&step.destination, step.bytes.data(), step.bytes.size());
}

void CSTUNUDP::SetInterfaceCallbacks(
    const std::function<void(CUDPClient*, InetAddress, InetAddress)>& addressCallback,
    const std::function<void(CUDPClient*, const std::uint8_t*, size_t, const sockaddr*)>& datagramCallback) {
    for (UdpInterface& entry : interfaces_) {
        if (!entry.socket) continue;
        CUDPClient* socket = entry.socket.get();
        socket->SetAddressCallback(addressCallback);
        // The lambda adds the socket a datagram came in on. It captures the socket and not the
        // entry, so it stays right after TakeSocket has emptied the entry.
        socket->SetDatagramCallback([datagramCallback, socket](const std::uint8_t* bytes, size_t length,
                                                               const sockaddr* source) {
            datagramCallback(socket, bytes, length, source);
        });
    }
}

// Moves ownership to the caller and leaves the entry with a null socket, which the sending code
// skips. Returns null for a socket that is unknown or already taken.
std::unique_ptr<CUDPClient> CSTUNUDP::TakeSocket(CUDPClient* socket) {
    for (UdpInterface& entry : interfaces_)
        if (entry.socket.get() == socket) return std::move(entry.socket);
    return nullptr;
}

void CSTUNUDP::PingPeer(const InetAddress& peer, std::unique_ptr<CUDPClient> socket) {
    P2PLog(kLogInfo2, "[UDP] PingPeer success");
    schedule_.Clear();
    socket->SetAddressCallback(nullptr);
    auto transport = std::make_unique<KCPClient>(loop_, std::move(socket), peer);
    transport->StopRead();
    // Set before the hand-over, so the candidate callback already finds the attempt marked as
    // successful.
    success_ = true;
    HandOver(std::move(transport));
}

void CSTUNUDP::HandOver(std::unique_ptr<BaseReliableClient> transport) {
    if (!candidateCallback_) return;  // destroyed here: nobody takes it
    // The copy keeps the callable alive should the call replace the member or destroy this object.
    auto offer = candidateCallback_;
    offer(std::move(transport), kConnectionType);
}

}  // namespace p2p
