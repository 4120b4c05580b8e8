/*
 * Prepares and follows TCP hole punching. XInit pairs a NAT detector with a punch slot for each
 * local address and box interface, and NatResultReturn copies successful results into the slots.
 * When the last detector has reported, or the detection timer fires first, SendInfoToShunt passes
 * the slots to the shunt client. Connections it hands back wait in pending_ until one connects;
 * that one is moved out and offered to the tunnel callback. registrationStarted_ keeps the two
 * triggers from registering twice.
 */
#include "p2p/CSTUNTCPEx.h"

#include <cstdio>

#include "p2p/CUDPClient.h"
#include "p2p/Log.h"

namespace p2p {

CSTUNTCPEx::CSTUNTCPEx(uv_loop_t* loop, CandidateCallback tryCreateTunnel, std::function<void()> closeTunnel,
                       int boxInterfaceCount)
    : loop_(loop),
      detectionTimer_(std::make_unique<UvTimer>(loop)),
      tryCreateTunnel_(std::move(tryCreateTunnel)),
      closeTunnel_(std::move(closeTunnel)),
      shunt_(std::make_unique<CTCPShuntClient>(loop)),
      boxInterfaces_(boxInterfaceCount > 0 ? boxInterfaceCount : 1) {}

// The owner's callbacks go first, so nothing that happens while the members are torn down can
// reach it.
CSTUNTCPEx::~CSTUNTCPEx() {
    tryCreateTunnel_ = nullptr;
    closeTunnel_ = nullptr;
    for (auto& connection : pending_)
        if (connection) connection->ClearCallbacks();
}

size_t CSTUNTCPEx::PendingCount() const {
    size_t count = 0;
    for (const auto& connection : pending_)
        if (connection) ++count;
    return count;
}

void CSTUNTCPEx::XInit(const TcpNatServer& first, const TcpNatServer& second, const std::string& shuntServer,
                       const std::string& ownId, const std::string& peerId, int shuntPort) {
    XInit(first, second, shuntServer, ownId, peerId, shuntPort, GetFilterLocalIPList());
}

void CSTUNTCPEx::XInit(const TcpNatServer& first, const TcpNatServer& second, const std::string& shuntServer,
                       const std::string& ownId, const std::string& peerId, int shuntPort,
                       const std::vector<std::string>& localAddresses) {
    ownId_ = ownId;
    shuntServer_ = shuntServer;
    shuntPort_ = shuntPort;
    peerId_ = peerId;
    // Without an address there is no detector and no timer, so no registration follows.
    if (localAddresses.empty()) return;
    reportCount_ = 0;
    registrationStarted_ = false;
    for (size_t i = 0; i < localAddresses.size(); ++i) {
        for (int j = 0; j < boxInterfaces_; ++j) {
            P2PLog(kLogInfo2, "[CSTUNTCPEx][XInit] ipindex=%d ip=%s", static_cast<int>(i), localAddresses[i].c_str());
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, "_%d%d", static_cast<int>(i), j);
            auto detector = std::make_unique<CTCPNATDetectClient>(loop_);
            TcpPunchSlot slot;
            slot.localAddress = localAddresses[i];
            // NatResultReturn finds the slot by this id, so it must equal the one given to Init
            // below. The second address with box interface 0 gets the suffix "_10".
            slot.id = ownId + suffix;
            slots_.push_back(slot);
            CTCPNATDetectClient* raw = detector.get();
            detectors_.push_back(std::move(detector));
            raw->Init([this](bool success, CTCPNATDetectClient* reporter) { NatResultReturn(success, reporter); },
                      first, second, ownId + suffix, localAddresses[i]);
        }
    }
    // Covers detectors that never report: registration then goes on with the slots filled so far.
    // The timer is not stopped when the reports come first, hence the check.
    detectionTimer_->SetCallback([this] {
        if (!registrationStarted_) SendInfoToShunt();
    });
    detectionTimer_->Start(kDetectionWaitMs, 0);
}

void CSTUNTCPEx::NatResultReturn(bool success, CTCPNATDetectClient* detector) {
    ++reportCount_;
    P2PLog(kLogDebug2, "NatResultReturn: %d, pDetectClient:%d", reportCount_, static_cast<int>(detectors_.size()));
    if (success) {
        const std::string id = detector->RecordId();
        for (TcpPunchSlot& slot : slots_) {
            if (slot.id != id) continue;
            slot.publicAddress = detector->PublicAddress();
            slot.publicPort = detector->PublicPort();
            slot.natType = detector->NatType();
            slot.localPort = detector->ProbePort();
        }
    }
    // Failed reports count too. With two addresses and one box interface the second report starts
    // the registration; a report after the timer still fills its slot but starts nothing.
    if (reportCount_ == static_cast<int>(detectors_.size()) && !registrationStarted_) SendInfoToShunt();
}

void CSTUNTCPEx::SendInfoToShunt() {
    P2PLog(kLogInfo2, "[CSTUNTCPEx][XInit] SendInfoToShunt, bShunt:%d", registrationStarted_ ? 1 : 0);
    registrationStarted_ = true;
    shunt_->Start(shuntServer_, shuntPort_, ownId_, peerId_, &slots_, boxInterfaces_,
                  [this](std::unique_ptr<CTCPClient> connection) {
                      connection->SetOnConnected([this](CTCPClient* punched) { OnPunchConnected(punched); });
                      pending_.push_back(std::move(connection));
                  });
    if (closeTunnel_) {
        auto close = closeTunnel_;
        close();
    }
}

void CSTUNTCPEx::OnPunchConnected(CTCPClient* connection) {
    for (auto& pending : pending_) {
        if (pending.get() != connection) continue;
        // Moving leaves an empty entry in pending_, which is why PendingCount and the destructor
        // test for null.
        std::unique_ptr<CTCPClient> taken = std::move(pending);
        // Nothing of this method may reach the connection once the tunnel has it.
        taken->SetOnConnected(nullptr);
        // Without a callback the connection is destroyed on return. That is possible here because
        // CTCPClient::OnConnect runs a copy of the callback and does not touch the client
        // afterwards.
        if (tryCreateTunnel_) {
            auto offer = tryCreateTunnel_;
            offer(std::move(taken), kConnectionType);
        }
        return;
    }
}

}  // namespace p2p
