// Connection type 2 of the method race: a direct TCP connection through both NATs. For every pair
// of a local interface and a box interface it runs one TCP NAT detection, registers the results
// with the shunt server, and from each probed local port connects to the box endpoint the server
// returns for that pair while the box connects towards us (simultaneous open).
#pragma once

#include <uv.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "p2p/BaseReliableClient.h"
#include "p2p/CTCPClient.h"
#include "p2p/CTCPNATDetectClient.h"
#include "p2p/CTCPShuntClient.h"
#include "p2p/EventLoop.h"

namespace p2p {

class CSTUNTCPEx {
public:
    // Offers an established connection with its type; the tunnel takes ownership either way.
    using CandidateCallback = std::function<bool(std::unique_ptr<BaseReliableClient> client, int type)>;

    static constexpr int kConnectionType = 2;
    static constexpr std::uint64_t kDetectionWaitMs = 2000;

    // boxInterfaceCount: the host's interface count from the rendezvous answer (0 counts as 1).
    // closeTunnel: the tunnel's close notice, given once the registration has started.
    CSTUNTCPEx(uv_loop_t* loop, CandidateCallback tryCreateTunnel, std::function<void()> closeTunnel,
               int boxInterfaceCount);
    ~CSTUNTCPEx();
    CSTUNTCPEx(const CSTUNTCPEx&) = delete;
    CSTUNTCPEx& operator=(const CSTUNTCPEx&) = delete;

    // Detects from every address of GetFilterLocalIPList().
    void XInit(const TcpNatServer& first, const TcpNatServer& second, const std::string& shuntServer,
               const std::string& ownId, const std::string& peerId, int shuntPort = CTCPShuntClient::kShuntPort);
    // The same from the given local addresses (tests pass loopback aliases, which the filtered list
    // leaves out).
    void XInit(const TcpNatServer& first, const TcpNatServer& second, const std::string& shuntServer,
               const std::string& ownId, const std::string& peerId, int shuntPort,
               const std::vector<std::string>& localAddresses);

    const std::vector<TcpPunchSlot>& Slots() const { return slots_; }
    bool RegistrationStarted() const { return registrationStarted_; }
    size_t PendingCount() const;
    int ReportCount() const { return reportCount_; }

private:
    void NatResultReturn(bool success, CTCPNATDetectClient* detector);
    void SendInfoToShunt();
    void OnPunchConnected(CTCPClient* connection);

    std::string ownId_;
    std::string shuntServer_;
    int shuntPort_ = CTCPShuntClient::kShuntPort;
    std::string peerId_;
    std::vector<std::unique_ptr<CTCPNATDetectClient>> detectors_;
    uv_loop_t* loop_;
    std::unique_ptr<UvTimer> detectionTimer_;
    CandidateCallback tryCreateTunnel_;
    std::function<void()> closeTunnel_;
    std::unique_ptr<CTCPShuntClient> shunt_;
    int reportCount_ = 0;
    std::vector<std::unique_ptr<CTCPClient>> pending_;
    bool registrationStarted_ = false;
    std::vector<TcpPunchSlot> slots_;
    int boxInterfaces_ = 1;
};

}  // namespace p2p
