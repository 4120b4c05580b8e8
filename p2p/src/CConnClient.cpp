/*
 * Runs one tunnel client on a libuv loop in its own thread, from the first contact with the
 * rendezvous server to the closing of the tunnel. Start launches the thread and blocks on a
 * promise, while the rendezvous packets drive registration, the exchange of host details and the
 * building of a tunnel that ends up inside the proxy. Connection objects belong to the loop
 * thread; other threads reach them through a task queue and a wake-up handle guarded by
 * wakeMutex_. Stop asks the loop to end, and the loop thread then releases its objects and answers
 * the tasks still waiting.
 */
#include "p2p/CConnClient.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

#include "p2p/Commands.h"
#include "p2p/TunnelError.h"
#include "p2p/CUDPClient.h"
#include "p2p/IoCounters.h"
#include "p2p/LibraryVersion.h"
#include "p2p/Log.h"
#include "p2p/TextUtil.h"

namespace p2p {

CConnClient::CConnClient(const ConnClientParam& param, int mask, const ConnClientRuntime& runtime)
    : param_(param), mask_(mask), runtime_(runtime) {
    // The value is used as a divisor for the timer periods, so zero and negative values become 1.
    if (runtime_.waitDivisor < 1) runtime_.waitDivisor = 1;
}

// Must run on another thread than the loop's, because a thread cannot join itself. Stop comes
// first, or the join would wait for a loop that has no reason to end.
CConnClient::~CConnClient() {
    Stop();
    if (loopThread_.joinable()) loopThread_.join();
    // ReleaseLoopObjects clears wakeUp_ on the loop thread, so a handle that still exists here
    // shows that the thread did not get that far.
    if (loopInitialised_ && !loopThread_.joinable() && wakeUp_) {
        // Start never ran the loop: close what Start created.
        RunLoopUntilStopped(&loop_, [this] { wakeUp_.reset(); });
    }
}

// Meant for one call per object, since the promise gives out its future once. It blocks until
// SetResult or the end of the loop thread fills the promise, so it must not be called from the
// loop thread. The tunnel callback is later called on that thread.
P2PResultValue CConnClient::Start(int timeoutMs, TunnelInfoCallback tunnelCallback,
                                  TunnelMessageCallback messageCallback) {
    timeoutMs_ = timeoutMs;
    tunnelCallback_ = tunnelCallback;
    messageCallback_ = messageCallback;
    if (uv_loop_init(&loop_) != 0) return {code(TunnelError::OutOfMemory), std::string()};
    loopInitialised_ = true;
    loop_.data = this;
    // Created before the thread runs, so Stop and cross-thread requests work from the first moment.
    wakeUp_ = std::make_unique<UvAsync>(&loop_, [this](uv_loop_t*) { OnWakeUp(); });
    auto future = result_.get_future();
    loopThread_ = std::thread([this] { ThreadProcInvokeConnClient(); });
    return future.get();
}

// Asks for the end without waiting for it, so callbacks on the loop thread can use it too. The
// lock keeps ReleaseLoopObjects from destroying wakeUp_ between the test and the signal; the flag
// stays set even when there is no handle yet.
void CConnClient::Stop() {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    stopRequested_ = true;
    if (wakeUp_) wakeUp_->Signal();
}

// False means the task was dropped without being called. After true it is called once, with true
// on the running loop or with false during teardown, so a caller waiting on a future gets its
// answer.
bool CConnClient::RunOnLoop(Task task) {
    // Queueing from the loop thread and then waiting for the result would block the very thread
    // that has to run the task.
    if (IsLoopThread()) {
        task(true);
        return true;
    }
    std::lock_guard<std::mutex> lock(wakeMutex_);
    if (!wakeUp_) return false;
    tasks_.push_back(std::move(task));
    wakeUp_->Signal();
    return true;
}

// libuv may merge several signals into one callback, so the whole queue is drained. Tasks run
// after the lock is released, because a task that calls Stop would otherwise lock wakeMutex_
// twice. Tasks queued before a stop still run with true.
void CConnClient::OnWakeUp() {
    std::deque<Task> pending;
    bool stop;
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        pending.swap(tasks_);
        stop = stopRequested_;
    }
    for (auto& task : pending) task(true);
    if (stop) uv_stop(&loop_);
}

// Hands the work to the loop thread and waits for it. It returns TunnelMissing when there is no
// loop or no proxy yet; boundPort is optional and stays untouched if the task could not be queued.
int CConnClient::AddPortMapping(std::uint16_t localPort, std::uint16_t remotePort, int* boundPort,
                                OwnedFd heldListener) {
    auto done = std::make_shared<std::promise<std::pair<int, int>>>();
    auto future = done->get_future();
    // Promise and descriptor sit behind shared pointers so that the lambda holding them can be
    // copied; the descriptor itself is moved on when the mapping is made.
    auto held = std::make_shared<OwnedFd>(std::move(heldListener));
    const bool queued = RunOnLoop([this, done, localPort, remotePort, held](bool alive) {
        if (!alive || !proxy_) {
            done->set_value({code(TunnelError::TunnelMissing), 0});
            return;
        }
        const int code = proxy_->AddPortMapping(localPort, remotePort, std::move(*held));
        done->set_value({code, code == 0 ? proxy_->BoundPort(localPort) : 0});
    });
    if (!queued) return code(TunnelError::TunnelMissing);
    const auto result = future.get();
    if (boundPort) *boundPort = result.second;
    return result.first;
}

TunnelInfo CConnClient::GetTunnelInfo() {
    auto done = std::make_shared<std::promise<TunnelInfo>>();
    auto future = done->get_future();
    if (!RunOnLoop([this, done](bool alive) { done->set_value(alive ? CurrentTunnelInfo() : TunnelInfo()); }))
        return TunnelInfo();
    return future.get();
}

// Gives -1 when the loop or the proxy does not exist, which keeps that case apart from a tunnel
// with 0 connections.
int CConnClient::ForwardedConnectionCount() {
    auto done = std::make_shared<std::promise<int>>();
    auto future = done->get_future();
    if (!RunOnLoop([this, done](bool alive) {
            done->set_value(alive && proxy_ ? static_cast<int>(proxy_->ConnectionCount()) : -1);
        }))
        return -1;
    return future.get();
}

// Reads proxy_ without a lock, so it belongs on the loop thread; GetTunnelInfo brings callers from
// other threads there. Without a tunnel the result is a default TunnelInfo.
TunnelInfo CConnClient::CurrentTunnelInfo() const {
    TunnelInfo info;
    if (proxy_ && proxy_->Tunnel()) {
        ConnTunnel* tunnel = proxy_->Tunnel();
        info.m_nP2PType = tunnel->TunnelType();
        info.m_strP2PClientID = tunnel->ClientId();
        info.m_strP2PServerID = tunnel->ServerId();
        info.m_strPeerAddress = tunnel->PeerAddress();
    }
    return info;
}

double CConnClient::LoopCpuSeconds() const {
    // The acquire load pairs with the release store in the thread procedure, so a true flag means
    // loopClock_ has been written. A result of -1 means no reading; 2 s and 500000000 ns give 2.5.
    if (!loopClockSet_.load(std::memory_order_acquire)) return -1;
    timespec used{};
    if (clock_gettime(loopClock_, &used) != 0) return -1;
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

// Body of the loop thread: it sets up the timers, opens the rendezvous connection, runs the loop
// until a stop and then tears everything down here, since libuv handles must be used on their
// loop's thread.
void CConnClient::ThreadProcInvokeConnClient() {
    // A write into a connection the peer has closed raises SIGPIPE in the writing thread, which
    // would end the whole program. Every connection of this instance writes on this thread: with
    // SIGPIPE held here, such a write fails with EPIPE and its transport closes the connection.
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
    loopThreadId_ = std::this_thread::get_id();
    if (pthread_getcpuclockid(pthread_self(), &loopClock_) == 0) loopClockSet_.store(true, std::memory_order_release);
    loopKernelId_.store(static_cast<int>(syscall(SYS_gettid)), std::memory_order_release);
    // A prepare handle fires once in each loop turn just before polling, which makes it a counter
    // of turns.
    turnCounter_ = AllocateHandle<uv_prepare_t>();
    uv_prepare_init(&loop_, turnCounter_);
    uv_prepare_start(turnCounter_, [](uv_prepare_t*) { IoCounters::LoopTurn(); });
    P2PLog(kLogInfo2, "[CConnClient][ThreadProcInvokeConnClient][%d] param=%s\n", 259,
           DescribeConnClient(param_, runtime_.connClientName).c_str());
    // Servers and transports are often replaced from inside their own callbacks, where deleting
    // them would free the object that is still running. They are parked in the retired lists, and
    // this timer frees them on a later turn.
    reapTimer_ = std::make_unique<UvTimer>(&loop_);
    reapTimer_->SetCallback([this] {
        retiredServers_.clear();
        retiredTransports_.clear();
    });
    ConnectRendezvous();
    countdownTimer_ = std::make_unique<UvTimer>(&loop_);
    idleTimer_ = std::make_unique<UvTimer>(&loop_);
    // The callback does nothing; the repeated expiry is what keeps the loop turning at intervals
    // of kIdleTickMs.
    idleTimer_->SetCallback([] {});
    idleTimer_->Start(0, kIdleTickMs);
    countdownTimer_->SetCallback([this] { CheckRendezvousTimeout(); });
    const std::uint64_t divisor = static_cast<std::uint64_t>(runtime_.waitDivisor);
    // The divisor shortens the grace time and the tick but not the caller's timeout: with a
    // divisor of 2, both are halved while timeoutMs_ counts in full.
    countdownTimer_->Start(static_cast<std::uint64_t>(timeoutMs_) + kRendezvousGraceMs / divisor,
                           kCountdownTickMs / divisor);
    {
        // A stop that came before the loop ran.
        std::lock_guard<std::mutex> lock(wakeMutex_);
        // A Stop before Start had no handle to signal and left just the flag, so the wake-up is
        // sent here.
        if (stopRequested_) wakeUp_->Signal();
    }
    RunLoopUntilStopped(&loop_, [this] { ReleaseLoopObjects(); });
    // The clock belongs to this thread and ends with it, so readers are turned away before the
    // thread exits.
    loopClockSet_.store(false, std::memory_order_release);
    loopKernelId_.store(-1, std::memory_order_release);
    // Thread ids can be reused, and a later thread with the same id must not pass for the loop
    // thread in RunOnLoop.
    loopThreadId_ = std::thread::id();
    // Whoever still waits for a first result gets one.
    if (!resultDelivered_) {
        try {
            result_.set_value({code(TunnelError::ConnectTimeout), std::string()});
        } catch (const std::future_error&) {
        }
        resultDelivered_ = true;
    }
}

// Runs on the loop thread after the loop has been stopped. The live objects go before the retired
// lists and the reap timer, so that the timer still exists while they are destroyed.
void CConnClient::ReleaseLoopObjects() {
    CloseAndFreeHandle(reinterpret_cast<uv_handle_t*>(turnCounter_));
    turnCounter_ = nullptr;
    countdownTimer_.reset();
    idleTimer_.reset();
    tunnelServer_.reset();
    rendezvous_.reset();
    proxy_.reset();
    retiredServers_.clear();
    retiredTransports_.clear();
    reapTimer_.reset();
    std::deque<Task> pending;
    {
        // Taking the queue and dropping the handle happen under one lock. A concurrent RunOnLoop
        // either gets its task into this batch or finds no handle and returns false; no task can
        // be left behind unanswered.
        std::lock_guard<std::mutex> lock(wakeMutex_);
        pending.swap(tasks_);
        wakeUp_.reset();
    }
    for (auto& task : pending) task(false);
}

void CConnClient::ConnectRendezvous() {
    // An earlier connection is parked and not deleted, as this may be called from its callback.
    // Retire(nullptr) just arms the timer that frees it.
    if (rendezvous_) {
        retiredTransports_.push_back(std::move(rendezvous_));
        Retire(nullptr);
    }
    rendezvous_ = CTCPClient::CreateTcpClient(&loop_, false);
    if (!rendezvous_) {
        SetResult(code(TunnelError::TunnelServerConnectFailed));
        return;
    }
    rendezvous_->SetOnConnected([this](CTCPClient*) { OnRendezvousConnected(); });
    rendezvous_->SetOnConnectFailed([this](CTCPClient*) { SetResult(code(TunnelError::TunnelServerConnectFailed)); });
    rendezvous_->SetOnPacket([this](BaseReliableClient*, const CBasePacket& packet) { OnRendezvousPacket(packet); });
    rendezvous_->Connect(InetAddress(param_.rendezvousIp, param_.rendezvousPort));
}

// Without a connection the message is dropped silently, for instance after the server has sent
// CMD_CONN_CLOSE.
void CConnClient::SendRendezvous(std::int32_t command, const std::vector<std::uint8_t>& payload) {
    if (!rendezvous_) return;
    rendezvous_->SendPacket(CBasePacket(command, static_cast<std::int32_t>(payload.size()), payload.data()));
}

void CConnClient::OnRendezvousConnected() {
    const std::vector<std::uint8_t> key(param_.instanceKey.begin(), param_.instanceKey.end());
    SendRendezvous(CMD_CONN_REG_CLIENT, key);
}

// Each reply triggers the next step: registration is answered with the client description, the
// host details with our own and the creation of the tunnel, and the connect reply with a
// confirmation. Replies that cannot be parsed are ignored, which leaves the countdown to end the
// attempt.
void CConnClient::OnRendezvousPacket(const CBasePacket& packet) {
    const int command = packet.Command();
    const auto* payload = packet.Payload();
    const auto length = static_cast<size_t>(packet.Length());
    switch (command) {
        case CMD_CONN_REG_CLIENT_RSP: {
            P2PLog(kLogInfo2, "[CConnClient][DealWithRegClientRspPacket][<] CMD_CONN_REG_CLIENT_RSP cmdid=%d", command);
            RegClientRsp rsp;
            if (!ParseRegClientRsp(payload, length, &rsp)) return;
            config_.instanceKey = param_.instanceKey;
            config_.regText1 = rsp.texts[0];
            config_.regText1Copy = rsp.texts[0];
            config_.regText2 = rsp.texts[1];
            config_.regText3 = rsp.texts[2];
            config_.regText4 = rsp.texts[3];
            config_.regText5 = rsp.texts[4];
            config_.rendezvousIp = param_.rendezvousIp;
            config_.rendezvousPort = param_.rendezvousPort;
            config_.relayIp = param_.relayIp;
            config_.relayPort = param_.relayPort;
            config_.hostNicCount = 1;
            config_.configuredMask = mask_;
            SendRendezvous(CMD_CONN_CLIENT_DESC,
                           BuildClientDesc(param_.sessionId, kLibraryVersion, param_.instanceKey,
                                           static_cast<std::int32_t>(GetFilterLocalIPList().size()), mask_, timeoutMs_));
            return;
        }
        case CMD_CONN_REG_CLIENT_FAIL_RSP:
            P2PLog(kLogError, "[CConnClient][DealWithRegClientRspPacket][<] CMD_CONN_REG_CLIENT_FAIL_RSP cmdid=%d", command);
            SetResult(code(TunnelError::HostNotRegistered));
            return;
        case CMD_CONN_CONN_RSP: {
            P2PLog(kLogInfo2, "[CConnClient][DealWithRecvConnHostRsp][<] CMD_CONN_CONN_RSP cmdid=%d", command);
            // The confirmation and the finished tunnel can come in either order, so this notes one
            // half and MaybeDeliverSuccess checks for both.
            confirmed_ = true;
            const std::vector<std::uint8_t> key(param_.instanceKey.begin(), param_.instanceKey.end());
            SendRendezvous(CMD_CONN_CONN_CONFIRM, key);
            MaybeDeliverSuccess();
            return;
        }
        case CMD_CONN_CONN_FAIL_RSP:
            P2PLog(kLogInfo2, "[CConnClient][DealWithRecvConnHostRsp][<] CMD_CONN_CONN_FAIL_RSP cmdid=%d", command);
            SetResult(code(TunnelError::ConnectFailed));
            return;
        case CMD_CONN_IGNORED_116:
            P2PLog(kLogInfo2, "[CConnClient][DealWithRegClientRspPacket][<] CMD_CONN_REG_CLIENT_RSP cmdid=%d", command);
            return;
        case CMD_CONN_CLOSE:
            // Our own callback is running: the transport goes on the next turn.
            if (rendezvous_) {
                // With callbacks cleared and reading stopped, the parked transport can no longer
                // call into this object. rendezvous_ is then null, while an existing tunnel
                // carries on.
                rendezvous_->ClearCallbacks();
                rendezvous_->StopRead();
                retiredTransports_.push_back(std::move(rendezvous_));
                reapTimer_->Start(0, 0);
            }
            return;
        case CMD_CONN_REG_NIC_CLIENT_RSP: {
            P2PLog(kLogInfo2, "[CConnClient][DealWithRecvConnHostRsp][<] CMD_CONN_REG_NIC_CLIENT_RSP cmdid=%d", command);
            RegNicRsp nic;
            if (!ParseRegNicRsp(payload, length, &nic)) return;
            // Has to come before CreateTunnel, which passes config_ with the host's version and
            // protocol type to the tunnel server.
            ParseHostNic(nic);
            SendRendezvous(CMD_CONN_REG_NIC_CLIENT, BuildRegNic(param_.sessionId, param_.instanceKey,
                                                                runtime_.connClientName, param_.relayIp,
                                                                param_.relayPort));
            CreateTunnel();
            return;
        }
        case CMD_CONN_REG_NIC_FAIL_RSP:
            P2PLog(kLogError, "[CConnClient][DealWithRegClientRspPacket][<] CMD_CONN_REG_NIC_FAIL_RSP cmdid=%d", command);
            SetResult(code(TunnelError::NicRegisterFailed));
            return;
        default:
            return;
    }
}

void CConnClient::ParseHostNic(const RegNicRsp& nic) {
    config_.hostNicCount = static_cast<std::uint16_t>(nic.hostNicCount);
    config_.hostMask = nic.hostMask;
    P2PLog(kLogDebug2, "CConnClient::ParseHostNic version:%s", nic.hostVersion.c_str());
    const auto parts = SplitByText(nic.hostVersion, ".");
    // A version with fewer than three parts leaves the stored numbers as they were. Text that is
    // not a number counts as 0.
    if (parts.size() >= 3) {
        config_.hostMajor = static_cast<std::int32_t>(std::strtoul(parts[0].c_str(), nullptr, 10));
        config_.hostMinor = static_cast<std::int32_t>(std::strtoul(parts[1].c_str(), nullptr, 10));
        config_.hostPatch = static_cast<std::int32_t>(std::strtoul(parts[2].c_str(), nullptr, 10));
        P2PLog(kLogInfo2, "version  %d.%d.%d\n", config_.hostMajor, config_.hostMinor, config_.hostPatch);
    }
    // The host's major version decides the protocol: 4.1.7 gives type 2, logged as qtcp, and 3.9.0
    // gives type 1, logged as lwip.
    config_.udpProtocolType = config_.hostMajor >= 4 ? 2 : 1;
    P2PLog(kLogInfo2, "use UDP protocol type %s\n", config_.udpProtocolType == 1 ? "lwip" : "qtcp");
    P2PLog(kLogDebug1, "[CConnClient] get host nic: %d", config_.hostNicCount);
}

void CConnClient::CreateTunnel() {
    // A repeated host reply starts over with a new server and parks the old one.
    if (tunnelServer_) Retire(std::move(tunnelServer_));
    tunnelServer_ = std::make_unique<ConnTunnelServer>(&loop_, config_, [] {}, runtime_.configuredPrivate);
    tunnelServer_->Start(
        timeoutMs_, [this](ConnTunnelServer* server) { OnTunnelEstablished(server); },
        [this](ConnTunnelServer* server) { checkRegServer(server); });
}

void CConnClient::OnTunnelEstablished(ConnTunnelServer* server) {
    // Gives the confirmation more time. CheckRendezvousTimeout tests before it counts down, so
    // ticks one to five see 5 to 1 and the sixth sees 0 and fails the start if no result is out by
    // then.
    countdown_ = 5;
    auto tunnel = std::make_unique<ConnTunnel>(&loop_, *server, static_cast<std::uint64_t>(runtime_.waitDivisor));
    lossReported_ = false;
    proxy_ = std::make_unique<CP2PProxy>(&loop_, std::move(tunnel), [this](BaseReliableClient*) { OnTunnelClosed(); });
    // The new tunnel is built from *server, so the server is given up only afterwards, and it is
    // parked because its callback is still running. The comparison spares a newer server that may
    // have taken its place.
    if (tunnelServer_.get() == server) Retire(std::move(tunnelServer_));
    MaybeDeliverSuccess();
}

void CConnClient::checkRegServer(ConnTunnelServer* server) {
    P2PLog(kLogError, "[CConnClient_][checkRegServer] Cannot create connection between host and client.");
    SetResult(code(TunnelError::ConnectTimeout));
    if (tunnelServer_.get() == server) Retire(std::move(tunnelServer_));
}

// lossReported_ lets one loss through per tunnel, even if the close is signalled again.
void CConnClient::OnTunnelClosed() {
    if (lossReported_) return;
    lossReported_ = true;
    if (!resultDelivered_) {
        // The tunnel died before the start finished: the start fails instead of reporting a
        // tunnel that no longer exists.
        SetResult(code(TunnelError::ConnectFailed));
        return;
    }
    // Stop merely requests the end, so proxy_ still exists when the callback gets the tunnel's
    // details. The callback runs on the loop thread and must not destroy this object.
    Stop();
    if (tunnelCallback_) tunnelCallback_(CurrentTunnelInfo());
}

void CConnClient::CheckRendezvousTimeout() {
    if (!resultDelivered_ && countdown_ <= 0) SetResult(code(TunnelError::ConnectTimeout));
    --countdown_;
}

// Called from both sides, after the confirmation and after the tunnel is up; the later of the two
// delivers the result.
void CConnClient::MaybeDeliverSuccess() {
    // Success means a usable tunnel: the server's confirmation alone is not enough.
    if (confirmed_ && proxy_ && !resultDelivered_) SetResult(0);
}

// The first result is the one Start returns; a later one makes set_value throw, which is logged
// and otherwise ignored. A nonzero code still stops the loop, even when success has already been
// reported.
void CConnClient::SetResult(int code) {
    try {
        result_.set_value({code, std::string()});
    } catch (const std::future_error& error) {
        P2PLog(kLogWarn, "future_error:%d", error.code().value());
    }
    resultDelivered_ = true;
    if (code != 0) Stop();
}

// Parks the server and arms the reap timer for the next turn. A null server is allowed and just
// arms the timer.
void CConnClient::Retire(std::unique_ptr<ConnTunnelServer> server) {
    if (server) retiredServers_.push_back(std::move(server));
    if (reapTimer_) reapTimer_->Start(0, 0);
}

}  // namespace p2p
