// The TCP shunt client against p2psim's shunt server, punching towards a plain listener.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>

#include <p2psim/Socket.h>
#include <p2psim/TcpShunt.h>

#include "p2p/CTCPShuntClient.h"
#include "p2p/EventLoop.h"

using namespace p2p;
using namespace std::chrono_literals;

namespace {

// A peer key changes the leading 0 to 1 and adds one field after the own key; the rest stays the
// same. The last check shows the bound: a key of 600 characters leaves a text of 509 in all.
TEST(TcpShuntText, RegistrationCarriesEverySlotAndIsBounded) {
    std::vector<TcpPunchSlot> slots(2);
    slots[0].publicAddress = "203.0.113.5";
    slots[0].publicPort = 40000;
    slots[0].natType = 3;
    slots[1].natType = 7;  // not detected: its type is not sent
    EXPECT_EQ("0;key;2;203.0.113.5:40000;0;;3:-1", CTCPShuntClient::ComposeRegShuntPacket("key", "", slots));
    EXPECT_EQ("1;key;peer;2;203.0.113.5:40000;0;;3:-1", CTCPShuntClient::ComposeRegShuntPacket("key", "peer", slots));
    EXPECT_EQ(509u, CTCPShuntClient::ComposeRegShuntPacket(std::string(600, 'k'), "", slots).size());
}

TEST(TcpShuntText, AnswerFieldsFromTheFourthAreTargets) {
    struct Case {
        const char* answer;
        bool parsed;
        std::vector<int> numbers;
        std::vector<std::pair<std::string, int>> targets;
    } cases[] = {
        {"1:3;a;b;10.0.0.1:5000;nocolon", true, {1, 3}, {{"10.0.0.1", 5000}, {"", 0}}},
        {"1;a;b", false, {}, {}},
        {"-1;x;y;1.2.3.4:1:2", true, {-1}, {{"", 0}}},
    };
    for (const Case& test : cases) {
        std::vector<int> numbers;
        std::vector<ShuntTarget> targets;
        EXPECT_EQ(test.parsed, CTCPShuntClient::parseRspString(test.answer, &numbers, &targets)) << test.answer;
        EXPECT_EQ(test.numbers, numbers) << test.answer;
        std::vector<std::pair<std::string, int>> got;
        // Copied into pairs so that whole lists can be compared with ==.
        for (const auto& target : targets) got.emplace_back(target.address, target.port);
        EXPECT_EQ(test.targets, got) << test.answer;
    }
}

class TcpShuntClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, uv_loop_init(&loop));
        ASSERT_TRUE(shunt.start("127.0.0.1"));
    }
    void TearDown() override {
        uv_stop(&loop);
        // The client goes before the punches, and both go while the loop can still run for them.
        RunLoopUntilStopped(&loop, [this] {
            client.reset();
            punches.clear();
        });
    }
    bool RunUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // The repeating timer wakes uv_run at least every 10 ms or so, so the deadline is noticed
        // without any traffic.
        UvTimer tick(&loop);
        tick.SetCallback([] {});
        tick.Start(10, 10);
        while (!ready()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            uv_run(&loop, UV_RUN_ONCE);
        }
        return true;
    }
    void StartClient() {
        client = std::make_unique<CTCPShuntClient>(&loop);
        // The client gets the address of the slots, so these are a member, declared before the
        // client and thus outliving it. Tests fill them before calling this.
        client->Start("127.0.0.1", shunt.port(), "key", "", &slots, 2,
                      [this](std::unique_ptr<CTCPClient> punch) { punches.push_back(std::move(punch)); });
    }

    uv_loop_t loop;
    p2psim::TcpShunt shunt;
    std::vector<TcpPunchSlot> slots;
    std::unique_ptr<CTCPShuntClient> client;
    std::vector<std::unique_ptr<CTCPClient>> punches;
};

TEST_F(TcpShuntClientTest, RefusalsAreCountedUntilTheAnswerStopsTheRegistration) {
    p2psim::TcpShuntFaults faults;
    // Three refusals and then an answer make four registrations at the server, which is why the
    // client counts 3 failures and the server 4 messages.
    faults.failuresBeforeAnswer = 3;
    shunt.setFaults(faults);
    // The box is registered before the client starts, so the server already knows the key when the
    // first registration arrives.
    shunt.registerBox("key", {"0"}, {-1});
    slots.resize(1);
    StartClient();
    ASSERT_TRUE(RunUntil([&] { return !client->Answer().empty(); }, 5s));
    EXPECT_EQ(3, client->FailureCount());
    EXPECT_FALSE(client->Registering());
    EXPECT_EQ(4, shunt.clients().at("key").count);
}

TEST_F(TcpShuntClientTest, AnswerPunchesFromTheProbedPortOfEachSlotWithATarget) {
    p2psim::UniqueFd box = p2psim::listenTcp("127.0.0.4", 0);
    ASSERT_TRUE(box.valid());
    const uint16_t boxPort = p2psim::localPort(box.get());
    // The port the detector probed: one nothing holds now.
    p2psim::UniqueFd probe = p2psim::listenTcp("127.0.0.2", 0, false);
    const uint16_t probePort = p2psim::localPort(probe.get());
    // Binding to port 0 let the system pick a free port. Closing the socket frees it again, so the
    // punch can bind the same number.
    probe.reset();

    slots.resize(2);
    slots[0] = {"127.0.0.2", "127.0.0.2", probePort, probePort, "key_00", 1};
    // This slot has a local port but no public endpoint, and its target is "nocolon". No punch may
    // come from it, hence the single punch expected below.
    slots[1] = {"127.0.0.2", "", 9999, 0, "key_01", -1};
    shunt.registerBox("key", {"127.0.0.4:" + std::to_string(boxPort), "nocolon"}, {1, -1});
    StartClient();
    ASSERT_TRUE(RunUntil([&] { return !punches.empty(); }, 5s));
    ASSERT_TRUE(RunUntil([&] { return punches[0]->IsConnected(); }, 5s));
    EXPECT_EQ(1u, punches.size());
    // c_str() ends the comparison at the first NUL, so a terminating NUL kept in the stored text
    // makes no difference.
    EXPECT_EQ("0;key;2;127.0.0.2:" + std::to_string(probePort) + ";0;;1:-1", shunt.clients().at("key").text.c_str());

    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // The punch is already connected, so its connection waits in the listener's queue and accept
    // returns at once with the source address.
    const int accepted = ::accept(box.get(), reinterpret_cast<sockaddr*>(&peer), &length);
    ASSERT_GE(accepted, 0);
    ::close(accepted);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    EXPECT_STREQ("127.0.0.2", text);
    // The punch must leave from the slot's own address and probed port, because the public
    // endpoint found by detection belongs to that port only.
    EXPECT_EQ(probePort, ntohs(peer.sin_port));
}

}  // namespace
