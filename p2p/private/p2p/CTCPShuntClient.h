// TCP hole punching's link to the shunt server: registers the public endpoints and NAT types that
// detection found, receives the box's endpoints, then connects from each probed local port to the
// matching box endpoint while the box does the same towards us (simultaneous open).
#pragma once

#include <uv.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "p2p/CTCPClient.h"
#include "p2p/EventLoop.h"

namespace p2p {

// What detection learnt for one (local interface, box interface) pair.
struct TcpPunchSlot {
    std::string localAddress;
    std::string publicAddress;  // empty until detected
    int localPort = 0;          // the detector's probe port
    int publicPort = 0;         // 0 until detected
    std::string id;
    std::int32_t natType = -1;
};

struct ShuntTarget {
    std::string address;  // empty: nothing to connect to at this position
    int port = 0;
};

class CTCPShuntClient {
public:
    // Takes a punch connection (already connecting) into the owner's pending list.
    using PunchCallback = std::function<void(std::unique_ptr<CTCPClient> connection)>;

    static constexpr int kShuntPort = 10243;
    static constexpr std::uint64_t kRegisterIntervalMs = 100;
    static constexpr size_t kRegistrationBufferSize = 510;

    explicit CTCPShuntClient(uv_loop_t* loop);
    ~CTCPShuntClient();
    CTCPShuntClient(const CTCPShuntClient&) = delete;
    CTCPShuntClient& operator=(const CTCPShuntClient&) = delete;

    // slots: the owner's result slots (read when registering and punching; must outlive this);
    // connectionsPerInterface: the box's interfaces used per local interface.
    void Start(const std::string& serverIp, int serverPort, const std::string& ownId, const std::string& peerId,
               const std::vector<TcpPunchSlot>* slots, int connectionsPerInterface, PunchCallback punch);

    int FailureCount() const { return failureCount_; }
    const std::string& Answer() const { return answer_; }
    bool Registering() const { return registerTimer_ && registerTimer_->IsStarted(); }

    // The registration text, at most 509 characters.
    static std::string ComposeRegShuntPacket(const std::string& ownId, const std::string& peerId,
                                             const std::vector<TcpPunchSlot>& slots);
    // False (nothing produced) for an answer of fewer than four fields.
    static bool parseRspString(const std::string& answer, std::vector<int>* numbers, std::vector<ShuntTarget>* targets);

private:
    void OnConnected();
    void OnPacket(const CBasePacket& packet);
    void PingPeer();

    uv_loop_t* loop_;
    std::string serverIp_;
    std::string ownId_;
    std::string peerId_;
    int peerIdFlag_ = 0;
    std::string answer_;
    std::unique_ptr<CTCPClient> connection_;
    std::string registration_;
    std::unique_ptr<UvTimer> registerTimer_;
    int failureCount_ = 0;
    const std::vector<TcpPunchSlot>* slots_ = nullptr;
    int connectionsPerInterface_ = 1;
    PunchCallback punch_;
};

}  // namespace p2p
