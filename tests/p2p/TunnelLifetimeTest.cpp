// The life of an established tunnel to p2psim's box: keep-alive, loss by silence or by a cut
// relay, the rendezvous server's closing notice, calls from other threads while the tunnel goes,
// and a stop that ends the instance's thread. Waits run ten times faster than in production:
// alive packets 200 ms after the tunnel is up and then every 800 ms, loss on the sixth silent
// tick (4.2 s). CI also runs this test under AddressSanitizer.
#include "SimTunnel.h"

#include <sys/stat.h>

#include <vector>

#include "p2p/Log.h"

using namespace simtunnel;

namespace {

using Clock = std::chrono::steady_clock;

bool ThreadExists(pid_t tid) {
    struct stat st;
    return stat(("/proc/self/task/" + std::to_string(tid)).c_str(), &st) == 0;
}

// Collects every log line, with the thread that wrote the loop thread's first line.
class LogCapture {
public:
    explicit LogCapture(int threshold) : previous_(p2p::LogThreshold()) {
        p2p::SetLogThreshold(threshold);
        p2p::SetLogSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (line.find("[CConnClient][ThreadProcInvokeConnClient]") != std::string::npos) loopThread_ = gettid();
            lines_.push_back(line);
        });
    }
    ~LogCapture() {
        p2p::SetLogSink(nullptr);
        p2p::SetLogThreshold(previous_);
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    pid_t LoopThread() {
        std::lock_guard<std::mutex> lock(mutex_);
        return loopThread_;
    }

private:
    int previous_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    pid_t loopThread_ = 0;
};

}  // namespace

TEST_F(SimTunnel, AlivePacketsKeepTheirCadenceAndAnsweringBoxKeepsTheTunnel) {
    OpenTunnel();
    const auto opened = Clock::now();
    std::vector<Clock::time_point> seen;
    for (int n = 0; n < 5; ++n) {
        ASSERT_TRUE(sim_->box()->waitFor([n](const p2psim::BoxPeerStats& s) { return s.alivesReceived > n; }, 3s));
        seen.push_back(Clock::now());
    }
    // The first one about 200 ms after the start returned, then one every 800 ms.
    EXPECT_LT(seen[0] - opened, 700ms);
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GT(seen[i] - seen[i - 1], 500ms) << "alive " << i;
        EXPECT_LT(seen[i] - seen[i - 1], 1600ms) << "alive " << i;
    }
    // Past the sixth tick: the box's own alive packets reset the count.
    std::this_thread::sleep_until(opened + 5500ms);
    EXPECT_EQ(0, Losses::Count().load());
    EXPECT_EQ(8, GetClientTunnelInfomation(key_).m_nP2PType);
}

TEST_F(SimTunnel, SilentBoxIsLostOnTheSixthQuietTickAndReportedOnce) {
    p2psim::BoxPeerFaults faults;
    faults.silent = true;
    sim_->box()->setFaults(faults);
    OpenTunnel();
    const auto opened = Clock::now();
    while (Losses::Count().load() == 0 && Clock::now() - opened < 15s) std::this_thread::sleep_for(10ms);
    const auto lostAfter = Clock::now() - opened;
    ASSERT_EQ(1, Losses::Count().load());
    EXPECT_GT(lostAfter, 3400ms) << "lost before the sixth tick";
    EXPECT_LT(lostAfter, 10s);
    // Two more ticks: no second report, the instance has stopped its loop. Until it is stopped
    // its key stays registered, without a tunnel.
    std::this_thread::sleep_for(1700ms);
    EXPECT_EQ(1, Losses::Count().load());
    EXPECT_EQ(3005, AddClientPortMapping(key_, static_cast<std::uint16_t>(FreePort()), 80).code);
    EXPECT_EQ(0, GetClientTunnelInfomation(key_).m_nP2PType);

    const pid_t loopThread = Losses::Thread().load();
    const auto stopping = Clock::now();
    EXPECT_EQ(0, StopConnClient(key_).code);
    EXPECT_LT(Clock::now() - stopping, 2s);
    key_.clear();
    for (int i = 0; i < 100 && ThreadExists(loopThread); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(ThreadExists(loopThread));
}

TEST_F(SimTunnel, StopReturnsPromptlyAndEndsTheLoopThread) {
    LogCapture log(p2p::kLogInfo2);
    OpenTunnel();
    const pid_t loopThread = log.LoopThread();
    ASSERT_NE(0, loopThread);
    ASSERT_TRUE(ThreadExists(loopThread));
    httplib::Client client("127.0.0.1", mappedPort_);
    auto hello = client.Get("/hello");
    ASSERT_TRUE(hello);
    EXPECT_EQ("box says hi", hello->body);

    const auto stopping = Clock::now();
    EXPECT_EQ(0, StopConnClient(key_).code);
    EXPECT_LT(Clock::now() - stopping, 2s);
    for (int i = 0; i < 100 && ThreadExists(loopThread); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(ThreadExists(loopThread));
    EXPECT_EQ(3003, AddClientPortMapping(key_, 0, 80).code);
    EXPECT_EQ(0, Losses::Count().load());
    key_.clear();
}

// The rendezvous server's notice 116 changes nothing; its closing notice (117) ends that
// connection from inside its own packet handler; the tunnel goes on.
TEST_F(SimTunnel, ClosingNoticeOfTheRendezvousServerLeavesTheTunnel) {
    OpenTunnel();
    ASSERT_TRUE(sim_->rendezvous().sendToClient(key_, 116));
    ASSERT_TRUE(sim_->rendezvous().sendToClient(key_, 117));
    std::this_thread::sleep_for(300ms);
    httplib::Client client("127.0.0.1", mappedPort_);
    client.set_read_timeout(10, 0);
    for (int i = 0; i < 3; ++i) {
        auto hello = client.Get("/hello");
        ASSERT_TRUE(hello);
        EXPECT_EQ("box says hi", hello->body);
    }
    EXPECT_EQ(0, Losses::Count().load());
}

// Other threads keep asking about the instance while its tunnel is cut and it is stopped.
TEST_F(SimTunnel, CallsFromOtherThreadsWhileTheTunnelGoes) {
    OpenTunnel();
    const std::string key = key_;
    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&, i] {
            while (!done) {
                if (i % 2 == 0) {
                    const TunnelInfo info = GetClientTunnelInfomation(key);
                    if (info.m_nP2PType != 0 && info.m_nP2PType != 8) ADD_FAILURE() << info.m_nP2PType;
                } else {
                    GetClientForwardedConnectionCount(key);
                    const int code = AddClientPortMapping(key, 0, 80).code;
                    if (code != 0 && code != 2006 && code != 3003 && code != 3005) ADD_FAILURE() << code;
                }
                ++answered;
            }
        });
    }
    std::this_thread::sleep_for(200ms);
    sim_->relay().dropPairs();
    while (Losses::Count().load() == 0) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(0, StopConnClient(key).code);
    key_.clear();
    std::this_thread::sleep_for(100ms);
    done = true;
    for (auto& t : callers) t.join();
    EXPECT_GT(answered.load(), 0);
    EXPECT_EQ(1, Losses::Count().load());
    EXPECT_EQ(0, GetClientTunnelInfomation(key).m_nP2PType);
}

// What travels through the tunnel carries the user's session; no log line repeats any of it, at
// any level.
TEST_F(SimTunnel, NothingOfTheTrafficReachesTheLog) {
    LogCapture log(p2p::kLogTrace);
    OpenTunnel();
    const std::string token = "tok-5ecret-0f-the-session";
    httplib::Client client("127.0.0.1", mappedPort_);
    auto hello = client.Get(("/hello?session=" + token).c_str(), {{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(hello);
    auto echoed = client.Post("/echo", "{\"session\":\"" + token + "\"}", "application/json");
    ASSERT_TRUE(echoed);
    EXPECT_NE(std::string::npos, echoed->body.find(token));
    ASSERT_TRUE(WaitForForwards(0));
    EXPECT_EQ(0, StopConnClient(key_).code);
    key_.clear();
    const auto lines = log.Lines();
    EXPECT_FALSE(lines.empty());
    for (const auto& line : lines) EXPECT_EQ(std::string::npos, line.find("5ecret")) << line;
}
