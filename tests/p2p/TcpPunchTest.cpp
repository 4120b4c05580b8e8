// TCP hole punching on loopback aliases: detection against p2psim's detection pair, registration
// with its shunt server, and punch connections towards a plain listener standing in for the box.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>

#include <p2psim/Socket.h>
#include <p2psim/TcpNatDetect.h>
#include <p2psim/TcpShunt.h>

#include "p2p/CSTUNTCPEx.h"
#include "p2p/EventLoop.h"

using namespace p2p;
using namespace std::chrono_literals;

namespace {

// Takes CSTUNTCPEx through its whole route on loopback: NAT detection, registration with the shunt
// server, then a connection to the address the box registered. Start creates the method and
// launches it; its callbacks record offered connections, their types and close notices in the
// fixture, where tests wait for them with RunUntil. Faults and the box's registration have to be
// in place before Start, since the method contacts the servers from then on.
class TcpPunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, uv_loop_init(&loop));
        ASSERT_TRUE(detection.start("127.0.0.1"));
        ASSERT_TRUE(shunt.start("127.0.0.1"));
    }
    void TearDown() override {
        uv_stop(&loop);
        // Both the method and the connections it handed over use this loop, so both are released
        // while it can still run their close callbacks.
        RunLoopUntilStopped(&loop, [this] {
            method.reset();
            offered.clear();
        });
    }
    bool RunUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // The tick limits how long UV_RUN_ONCE can block, so even a wait whose condition is never
        // true ends close to its limit.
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
        const auto ports = detection.ports(index);
        return {"127.0.0.1", ports.main, ports.probeA, ports.probeB};
    }
    void Start(int boxInterfaces, const std::vector<std::string>& locals) {
        method = std::make_unique<CSTUNTCPEx>(
            &loop,
            [this](std::unique_ptr<BaseReliableClient> client, int type) {
                types.push_back(type);
                // Ownership moves into the fixture, so an offered connection no longer depends on
                // the method's lifetime.
                offered.push_back(std::move(client));
                return true;
            },
            [this] { ++closeNotices; }, boxInterfaces);
        // Taken before XInit so that the measured time covers the whole run, from the first
        // connection to the registration.
        started = std::chrono::steady_clock::now();
        method->XInit(Server(0), Server(1), "127.0.0.1", "key", "", shunt.port(), locals);
    }

    uv_loop_t loop;
    p2psim::TcpNatDetect detection;
    p2psim::TcpShunt shunt;
    std::unique_ptr<CSTUNTCPEx> method;
    std::vector<std::unique_ptr<BaseReliableClient>> offered;
    std::vector<int> types;
    int closeNotices = 0;
    std::chrono::steady_clock::time_point started;
};

TEST_F(TcpPunchTest, OneDetectorPerPairThenRegistrationAtOnceWhenAllReported) {
    Start(3, {"127.0.0.2", "127.0.0.3"});
    std::vector<std::string> ids;
    for (const auto& slot : method->Slots()) ids.push_back(slot.id);
    // Each id ends in the local address index followed by the box interface index: two locals
    // times three interfaces give six slots, and key_12 is the second local with the third
    // interface.
    EXPECT_EQ((std::vector<std::string>{"key_00", "key_01", "key_02", "key_10", "key_11", "key_12"}), ids);
    ASSERT_TRUE(RunUntil([&] { return shunt.clients().count("key") > 0; }, 5s));
    // Staying under 1500 ms shows that the sixth report triggered the registration, not the
    // 2-second timer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    EXPECT_EQ(6, method->ReportCount());
    EXPECT_EQ(1, closeNotices);
    const auto registration = shunt.clients().at("key");
    ASSERT_EQ(6u, registration.addresses.size());
    for (size_t i = 0; i < 6; ++i) {
        const TcpPunchSlot& slot = method->Slots()[i];
        // Registered addresses keep the order of the slots, so entry i can be compared with slot
        // i. Without translation each one is simply the slot's own local address and port.
        EXPECT_EQ(slot.localAddress + ":" + std::to_string(slot.localPort), registration.addresses[i]);
        EXPECT_EQ(0, registration.natTypes[i]);
    }
    // The 2-second timer does not register a second time.
    RunUntil([] { return false; }, 2300ms);
    // The wait above alone lasts longer than 2 seconds, so the timer's moment has passed and the
    // count still has to be one.
    EXPECT_EQ(1, closeNotices);
}

TEST_F(TcpPunchTest, SilentDetectionRegistersAfterTwoSecondsWithEmptySlots) {
    p2psim::TcpNatDetectFaults faults;
    faults.firstAnswer = p2psim::Reply::silent();
    detection.setFaults(faults);
    Start(1, {"127.0.0.2"});
    ASSERT_TRUE(RunUntil([&] { return shunt.clients().count("key") > 0; }, 5s));
    // The bound sits 100 ms below the timer because libuv counts from its cached loop time, which
    // can be slightly older than `started`.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1900ms);
    const auto registration = shunt.clients().at("key");
    // A slot without a result still takes its place in the registration, with "0" as address and
    // -1 as type, so both lists keep one entry per slot.
    EXPECT_EQ(std::vector<std::string>{"0"}, registration.addresses);
    EXPECT_EQ(std::vector<int32_t>{-1}, registration.natTypes);
}

TEST_F(TcpPunchTest, PunchedConnectionLeavesFromTheProbedPortAndIsOfferedAsTypeTwo) {
    p2psim::UniqueFd box = p2psim::listenTcp("127.0.0.4", 0);
    ASSERT_TRUE(box.valid());
    // Registered before Start so that the shunt already knows the box's address when the client
    // registers under the same key.
    shunt.registerBox("key", {"127.0.0.4:" + std::to_string(p2psim::localPort(box.get()))}, {0});
    Start(1, {"127.0.0.2"});
    ASSERT_TRUE(RunUntil([&] { return !offered.empty(); }, 5s));
    EXPECT_EQ(std::vector<int>{2}, types);
    EXPECT_EQ(0u, method->PendingCount());

    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // The kernel completes the handshake from the listen backlog, so the connection can be offered
    // before accept is called, and accept finds it waiting here.
    const int accepted = ::accept(box.get(), reinterpret_cast<sockaddr*>(&peer), &length);
    ASSERT_GE(accepted, 0);
    ::close(accepted);
    // A NAT mapping belongs to a local port, so the punch must leave from the port that detection
    // probed. The peer's port arrives in network byte order, hence ntohs.
    EXPECT_EQ(method->Slots()[0].localPort, ntohs(peer.sin_port));
    // The connection outlives the method, as it does when the race releases it at 4 s.
    method.reset();
    EXPECT_EQ("127.0.0.4", offered[0]->GetPeerAddress().Ip());
}

}  // namespace
