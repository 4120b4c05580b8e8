// The TCP NAT detection against p2psim's pair of detection servers on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include <p2psim/FrontDoor.h>
#include <p2psim/Socket.h>
#include <p2psim/TcpNatDetect.h>

#include "p2p/CTCPNATDetectClient.h"
#include "p2p/EventLoop.h"

using namespace p2p;
using namespace std::chrono_literals;

namespace {

// Runs a CTCPNATDetectClient against a simulated pair of detection servers and compares what it
// reports with what the servers saw. A test sets any faults first, then starts the client with
// Detect, which appends each outcome to `results`; RunUntil turns the shared libuv loop until an
// outcome is there or time runs out. Client callbacks arrive only while the loop is being turned,
// so a check made before RunUntil would see nothing.
class TcpNatDetectClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, uv_loop_init(&loop));
        ASSERT_TRUE(servers.start("127.0.0.1"));
    }
    void TearDown() override {
        uv_stop(&loop);
        // The detector is released through the loop helper because libuv finishes closing a handle
        // only in a later turn of its loop. Left to the member destructors, it would also outlive
        // `results`, which its callback writes to.
        RunLoopUntilStopped(&loop, [this] { detector.reset(); });
    }
    // Tests `ready` before the deadline, so a condition that already holds returns true without
    // turning the loop.
    bool RunUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // UV_RUN_ONCE blocks until some event arrives. The repeating 10 ms tick supplies one, so
        // the deadline is still checked when the servers stay silent.
        UvTimer tick(&loop);
        tick.SetCallback([] {});
        tick.Start(10, 10);
        while (!ready()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            uv_run(&loop, UV_RUN_ONCE);
        }
        return true;
    }
    TcpNatServer Server(int index) const {
        const auto ports = servers.ports(index);
        return {"127.0.0.1", ports.main, ports.probeA, ports.probeB};
    }
    void Detect(const std::string& id, const std::string& local) {
        // In a test that loops over cases this also destroys the previous detector, whose handles
        // finish closing during the next RunUntil.
        detector = std::make_unique<CTCPNATDetectClient>(&loop);
        detector->Init([this](bool success, CTCPNATDetectClient*) { results.push_back(success); }, Server(0),
                       Server(1), id, local);
    }

    uv_loop_t loop;
    p2psim::TcpNatDetect servers;
    std::unique_ptr<CTCPNATDetectClient> detector;
    // One entry per callback call: {true} means exactly one success, so a second report fails the
    // comparison, and {} means nothing was reported.
    std::vector<bool> results;
};

TEST_F(TcpNatDetectClientTest, UntranslatedConnectionSucceedsAtOnceWithTheMainPort) {
    Detect("key_00", "127.0.0.2");
    ASSERT_TRUE(RunUntil([&] { return !results.empty(); }, 5s));
    EXPECT_EQ(std::vector<bool>{true}, results);
    EXPECT_EQ("key_00", detector->RecordId());
    EXPECT_EQ(0, detector->Behind());
    EXPECT_EQ("127.0.0.2", detector->PublicAddress());
    EXPECT_EQ(detector->ProbePort(), detector->PublicPort());
    EXPECT_GE(detector->ProbePort(), 8192);
    // No probe was started, which agrees with the empty probe sources checked below.
    EXPECT_EQ(0, detector->ProbeIndex());
    const auto sighting = servers.sightings().at("key_00");
    EXPECT_EQ("127.0.0.2", sighting.localIp);
    EXPECT_EQ(detector->ProbePort(), sighting.localPort);
    for (const auto& probe : sighting.probeSources) EXPECT_TRUE(probe.empty());
}

TEST_F(TcpNatDetectClientTest, TranslatedConnectionProbesFourTargetsFromOnePortThenAsksForTheFinalRecord) {
    p2psim::TcpNatDetectFaults faults;
    // Loopback translates nothing, so the server has to be told to answer as if the client were
    // behind a NAT.
    faults.forceBehind = true;
    servers.setFaults(faults);
    Detect("key_01", "127.0.0.2");
    ASSERT_TRUE(RunUntil([&] { return !results.empty(); }, 10s));
    EXPECT_EQ(std::vector<bool>{true}, results);
    // Two servers with two probe ports each make four targets.
    EXPECT_EQ(4, detector->ProbeIndex());
    const auto sighting = servers.sightings().at("key_01");
    EXPECT_TRUE(sighting.finalRequested);
    // All four probes must leave from the same local port, otherwise their mappings could not be
    // compared with each other.
    const std::string probeSource = "127.0.0.2:" + std::to_string(detector->ProbePort());
    for (const auto& probe : sighting.probeSources) EXPECT_EQ(probeSource, probe);
    EXPECT_NE(sighting.mainSource, probeSource);
    // The final record: one mapping for all four destinations.
    EXPECT_EQ(p2psim::nattype::kSameMapping, detector->NatType());
    EXPECT_EQ(detector->ProbePort(), detector->PublicPort());
}

TEST_F(TcpNatDetectClientTest, UnexpectedAnswerReportsFailureAndShortRecordIsDropped) {
    struct Case {
        p2psim::Reply answer;
        std::vector<bool> expected;
    } cases[] = {
        {p2psim::Reply::replace(605, std::string(340, '\0')), {false}},
        // 339 bytes: dropped unread, nothing reported (the owner's timer goes on without it).
        {p2psim::Reply::replace(601, std::string(339, '\x01')), {}},
    };
    // The first case keeps 340 bytes and differs in its code, 605; the second carries 601 but is
    // one byte shorter.
    for (const Case& test : cases) {
        p2psim::TcpNatDetectFaults faults;
        faults.firstAnswer = test.answer;
        servers.setFaults(faults);
        results.clear();
        Detect("key_02", "127.0.0.2");
        // The return value is ignored on purpose: the short record expects silence and uses up the
        // whole second, while the failure case ends as soon as it is reported.
        RunUntil([&] { return !results.empty(); }, 1s);
        EXPECT_EQ(test.expected, results);
        EXPECT_EQ("", detector->RecordId());
    }
}

// A server that cannot be reached ends the detection with a failure, not in silence: its owner
// would otherwise wait for its own timer with nothing to show for it.
TEST_F(TcpNatDetectClientTest, UnreachableServerReportsFailure) {
    int closedPort = 0;
    {
        // Port 0 lets the kernel pick a free port. The listener closes at the end of this block,
        // leaving a port number on which nothing listens, so connecting to it is refused.
        p2psim::UniqueFd listener = p2psim::listenTcp("127.0.0.1", 0);
        closedPort = p2psim::localPort(listener.get());
    }
    struct Case {
        const char* name;
        bool behind;
        // With the main port closed, detection fails on its first connection. With it open and
        // `behind` set, the main exchange works and the failure comes from the probes.
        bool mainReachable;
    } cases[] = {{"main connection", false, false}, {"first probe", true, true}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        p2psim::TcpNatDetectFaults faults;
        faults.forceBehind = test.behind;
        servers.setFaults(faults);
        results.clear();
        TcpNatServer first = Server(0);
        TcpNatServer second = Server(1);
        if (!test.mainReachable) first.mainPort = closedPort;
        // Probe ports are closed in both cases, but only the second case gets far enough to use
        // them.
        first.probePortA = first.probePortB = second.probePortA = second.probePortB = closedPort;
        detector = std::make_unique<CTCPNATDetectClient>(&loop);
        // Init is called directly because Detect always passes the servers' real ports.
        detector->Init([this](bool success, CTCPNATDetectClient*) { results.push_back(success); }, first, second,
                       "key_03", "127.0.0.2");
        ASSERT_TRUE(RunUntil([&] { return !results.empty(); }, 5s));
        EXPECT_EQ(std::vector<bool>{false}, results);
    }
}

}  // namespace
