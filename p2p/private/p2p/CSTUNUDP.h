// Connection type 4 of the method race: a direct UDP path to the box through both sides' NATs,
// with a reliable stream on it. Every local interface gets a UDP socket on a random port whose
// public address two NAT-detection servers report; the shunt server swaps those addresses with the
// box's, and probes in both directions open the NATs. The socket that completes a probe exchange
// carries the stream: KCP here, the reduced TCP engine in the subclass for older boxes.
#pragma once

#include <uv.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "p2p/BaseReliableClient.h"
#include "p2p/CUDPClient.h"
#include "p2p/CUDPNATDetectClient.h"
#include "p2p/CUDPShuntClient.h"
#include "p2p/EventLoop.h"
#include "p2p/UdpProbeSchedule.h"
#include "p2p/UdpServerPorts.h"

namespace p2p {

// One local interface of UDP hole punching.
struct UdpInterface {
    std::string localAddress;
    std::string publicAddress;  // empty until detected
    int localPort = 0;
    int publicPort = 0;  // 0 until detected
    int natType = -1;
    std::unique_ptr<CUDPClient> socket;  // null once the probe exchange took it
    std::unique_ptr<CUDPNATDetectClient> detector;
};

class CSTUNUDP {
public:
    // Offers the transport with its type; the callee owns it from then on.
    using CandidateCallback = std::function<bool(std::unique_ptr<BaseReliableClient> client, int type)>;

    static constexpr int kConnectionType = 4;
    static constexpr std::uint64_t kDetectionWaitMs = 400;
    static constexpr std::uint64_t kLowTtlSpacingMs = 50;
    static constexpr std::uint64_t kNormalProbeDelayMs = 200;
    static constexpr int kLowTtls[3] = {3, 4, 5};

    explicit CSTUNUDP(uv_loop_t* loop);
    virtual ~CSTUNUDP();
    CSTUNUDP(const CSTUNUDP&) = delete;
    CSTUNUDP& operator=(const CSTUNUDP&) = delete;

    // The success handler: builds the transport on the socket that reached the peer and offers it.
    virtual void PingPeer(const InetAddress& peer, std::unique_ptr<CUDPClient> socket);

    // Detects from every address of GetFilterLocalIPList(), on the production ports.
    void Start(const std::string& firstNatServer, const std::string& secondNatServer, const std::string& shuntServer,
               const std::string& ownId);
    // The same from the given local addresses and server ports (tests use loopback aliases, which
    // the filtered list leaves out, and ports of their own).
    void Start(const std::string& firstNatServer, const std::string& secondNatServer, const std::string& shuntServer,
               const std::string& ownId, const UdpServerPorts& ports, const std::vector<std::string>& localAddresses);

    void SetCandidateCallback(CandidateCallback callback) { candidateCallback_ = std::move(callback); }
    void SetRole(int role) { role_ = role; }
    int Role() const { return role_; }

    // Called by a detector with its result, and by the detection timeout with ("", 0, -1, -1).
    void continueAfterNATDetect(const std::string& publicAddress, int publicPort, int natType, int index);
    // Queues one probe to destination from every interface that still holds its socket: with
    // lowTtl three sends with TTL 3, 4 and 5, 50 ms apart; otherwise one send with TTL 64 after
    // 200 ms.
    void SendToAllInterfaces(const InetAddress& destination, bool lowTtl, const std::vector<std::uint8_t>& bytes);
    void SetInterfaceCallbacks(const std::function<void(CUDPClient*, InetAddress, InetAddress)>& addressCallback,
                               const std::function<void(CUDPClient*, const std::uint8_t*, size_t, const sockaddr*)>&
                                   datagramCallback);
    // Takes socket out of every interface record (it stays open); null when no record holds it.
    std::unique_ptr<CUDPClient> TakeSocket(CUDPClient* socket);

    std::vector<UdpInterface>& Interfaces() { return interfaces_; }
    const CUDPShuntClient& Shunt() const { return shunt_; }
    bool Succeeded() const { return success_; }
    int ReportCount() const { return reportCount_; }
    size_t PendingProbeSteps() const { return schedule_.Pending(); }

protected:
    // Hands the transport to the candidate callback; an untaken transport is destroyed at once.
    void HandOver(std::unique_ptr<BaseReliableClient> transport);
    void MarkSucceeded() { success_ = true; }
    // Drops the probe sends still waiting: the exchange is over.
    void StopProbes() { schedule_.Clear(); }
    uv_loop_t* Loop() const { return loop_; }

private:
    void OnDetectTimeout();
    void SendProbeStep(const UdpProbeSchedule::Step& step);

    std::string ownId_;
    std::string firstNatServer_;
    std::string secondNatServer_;
    std::string shuntServer_;
    UdpServerPorts ports_;
    uv_loop_t* loop_;
    CUDPShuntClient shunt_;
    int role_ = 0;
    bool success_ = false;
    bool detectionDone_ = false;
    std::vector<UdpInterface> interfaces_;
    int reportCount_ = 0;
    std::unique_ptr<UvTimer> detectTimer_;
    CandidateCallback candidateCallback_;
    UdpProbeSchedule schedule_;
};

}  // namespace p2p
