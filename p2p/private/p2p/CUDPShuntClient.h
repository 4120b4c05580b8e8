// The shunt exchange of UDP hole punching: registers the public addresses of every detected
// interface with the UDP shunt server, waits for the server's notice with the box's addresses,
// then probes them from every interface until one probe exchange succeeds.
#pragma once

#include <uv.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "p2p/CUDPClient.h"
#include "p2p/EventLoop.h"
#include "p2p/InetAddress.h"
#include "p2p/UdpShuntRecord.h"

namespace p2p {

class CSTUNUDP;

class CUDPShuntClient {
public:
    enum State : int {
        kRegistering = 1,
        kQuerying = 2,  // connecting role only
        kWaitingForPeer = 3,
        kProbing = 4,
        kDone = 5,
    };
    static constexpr std::uint64_t kRegisterIntervalMs = 200;
    static constexpr int kRegisterSends = 12;
    static constexpr std::uint64_t kProbeIntervalMs = 1000;
    static constexpr int kProbePasses = 5;
    static constexpr int kReplyRepeats = 3;
    static constexpr int kNormalTtl = 64;
    static constexpr size_t kScoutSize = 6;  // "SCOUT" and its terminating NUL
    static constexpr size_t kProbeSize = 20;

    static const std::vector<std::uint8_t>& ScoutProbe();
    static const std::vector<std::uint8_t>& ProbeA();
    static const std::vector<std::uint8_t>& ProbeB();

    CUDPShuntClient() = default;
    ~CUDPShuntClient();
    CUDPShuntClient(const CUDPShuntClient&) = delete;
    CUDPShuntClient& operator=(const CUDPShuntClient&) = delete;

    // Picks the registering interface and builds the registration; -1 when no interface is usable.
    int Init(CSTUNUDP* owner, const std::string& shuntServer, int shuntPort, const std::string& ownId, int role,
             uv_loop_t* loop);
    void StartRegister();

    State GetState() const { return state_; }
    int RegistrationsSent() const { return registrationsSent_; }
    int ProbePassesDone() const { return probePasses_; }
    const UdpShuntRecord& Registration() const { return registration_; }
    const std::vector<InetAddress>& Targets() const { return targets_; }
    const std::string& PeerId() const { return peerId_; }
    // The connecting role registers for this peer (the other side's own id).
    void SetSpareId(const std::string& id) { spareId_ = id; }

private:
    void BuildRegistration();
    void SendShuntInfoToServer();
    void OnShuntRecv(const std::uint8_t* bytes, size_t length, const sockaddr* source);
    void TakeNotice(const UdpShuntRecord& notice);
    void ParsePeerAddrs(const UdpShuntRecord& record);
    void StartPing();
    void ProbePass();
    void OnPrePingPeerRecv(CUDPClient* socket, const InetAddress& local, const InetAddress& source);
    void OnPingPeerRecv(CUDPClient* socket, const std::uint8_t* bytes, size_t length, const sockaddr* source);
    bool IsTarget(const std::string& ip) const;
    void Succeed(const InetAddress& peer);

    State state_ = kRegistering;
    CUDPClient* registerSocket_ = nullptr;
    std::string registerPublicAddress_;
    std::unique_ptr<CUDPClient> probeSocket_;
    InetAddress server_;
    std::string ownId_;
    std::string peerId_;
    std::string spareId_;
    std::unique_ptr<UvTimer> registerTimer_;
    int role_ = 0;
    CSTUNUDP* owner_ = nullptr;
    uv_loop_t* loop_ = nullptr;
    int registrationsSent_ = 0;
    int probePasses_ = 0;
    std::unique_ptr<UvTimer> probeTimer_;
    UdpShuntRecord registration_;
    std::vector<InetAddress> targets_;
};

}  // namespace p2p
