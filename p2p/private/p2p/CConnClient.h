// One running instance of the library: its own loop thread, the registration with the rendezvous
// server, the tunnel race and, once the tunnel is up, the port-mapping proxy.
#pragma once

#include <uv.h>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <time.h>
#include <vector>

#include "p2p/CP2PProxy.h"
#include "p2p/CTCPClient.h"
#include "p2p/ConnClientParam.h"
#include "p2p/ConnTunnelServer.h"
#include "p2p/EventLoop.h"
#include "p2p/P2PApi.h"
#include "p2p/RendezvousPackets.h"
#include "p2p/TunnelConfig.h"

namespace p2p {

struct ConnClientRuntime {
    std::string connClientName;
    std::uint64_t configuredPrivate = 0;
    int waitDivisor = 1;
};

class CConnClient {
public:
    static constexpr int kRendezvousGraceMs = 10000;
    static constexpr int kCountdownTickMs = 1000;
    static constexpr int kIdleTickMs = 500;

    CConnClient(const ConnClientParam& param, int mask, const ConnClientRuntime& runtime);
    ~CConnClient();
    CConnClient(const CConnClient&) = delete;
    CConnClient& operator=(const CConnClient&) = delete;

    // Starts the loop thread and waits for the first result.
    P2PResultValue Start(int timeoutMs, TunnelInfoCallback tunnelCallback, TunnelMessageCallback messageCallback);
    // Thread-safe; the loop stops on its next turn.
    void Stop();

    // Thread-safe: both run on the loop thread and wait for it.
    // heldListener: the session's listening socket for localPort, when it has one.
    int AddPortMapping(std::uint16_t localPort, std::uint16_t remotePort, int* boundPort = nullptr,
                       OwnedFd heldListener = OwnedFd());
    TunnelInfo GetTunnelInfo();
    // Forwarded connections the proxy still holds; -1 without a tunnel.
    int ForwardedConnectionCount();

    // CPU time the loop thread has used so far, in seconds; -1 while it does not run.
    double LoopCpuSeconds() const;
    // The loop thread's kernel id (its /proc/self/task entry); -1 while it does not run.
    int LoopThreadKernelId() const { return loopKernelId_.load(std::memory_order_acquire); }

    bool IsLoopThread() const { return std::this_thread::get_id() == loopThreadId_.load(); }

private:
    using Task = std::function<void(bool loopAlive)>;
    bool RunOnLoop(Task task);
    void OnWakeUp();

    void ThreadProcInvokeConnClient();
    void ReleaseLoopObjects();
    void ConnectRendezvous();
    void OnRendezvousConnected();
    void OnRendezvousPacket(const CBasePacket& packet);
    void ParseHostNic(const RegNicRsp& nic);
    void CreateTunnel();
    void OnTunnelEstablished(ConnTunnelServer* server);
    void checkRegServer(ConnTunnelServer* server);
    void OnTunnelClosed();
    void CheckRendezvousTimeout();
    void MaybeDeliverSuccess();
    void SetResult(int code);
    void Retire(std::unique_ptr<ConnTunnelServer> server);
    void SendRendezvous(std::int32_t command, const std::vector<std::uint8_t>& payload);
    TunnelInfo CurrentTunnelInfo() const;

    uv_loop_t loop_;
    bool loopInitialised_ = false;
    TunnelInfoCallback tunnelCallback_ = nullptr;
    TunnelMessageCallback messageCallback_ = nullptr;
    std::unique_ptr<ConnTunnelServer> tunnelServer_;
    std::unique_ptr<CP2PProxy> proxy_;
    std::thread loopThread_;
    std::atomic<std::thread::id> loopThreadId_{};
    bool confirmed_ = false;
    std::unique_ptr<UvTimer> countdownTimer_;
    std::unique_ptr<UvTimer> idleTimer_;
    // Counts the loop's turns (IoCounters).
    uv_prepare_t* turnCounter_ = nullptr;
    std::atomic<bool> loopClockSet_{false};
    clockid_t loopClock_{};
    std::atomic<int> loopKernelId_{-1};
    int timeoutMs_ = 10000;
    ConnClientParam param_;
    std::unique_ptr<CTCPClient> rendezvous_;
    std::promise<P2PResultValue> result_;
    TunnelConfig config_;
    bool resultDelivered_ = false;
    int countdown_ = 0;
    int mask_;
    ConnClientRuntime runtime_;
    bool lossReported_ = false;

    // Objects whose own callback is on the stack when they are done; freed on the next turn.
    std::vector<std::unique_ptr<ConnTunnelServer>> retiredServers_;
    std::vector<std::unique_ptr<CTCPClient>> retiredTransports_;
    std::unique_ptr<UvTimer> reapTimer_;

    std::mutex wakeMutex_;
    std::unique_ptr<UvAsync> wakeUp_;
    std::deque<Task> tasks_;
    bool stopRequested_ = false;
};

}  // namespace p2p
