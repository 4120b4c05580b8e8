// The direct TCP method against p2psim's direct-connection exchange, with the host played by plain
// sockets on loopback aliases (the production address list leaves 127.* out, so the tests hand
// the method its local addresses).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <p2psim/P2pSim.h>
#include <p2psim/Socket.h>

#include "p2p/CDirectConnection.h"
#include "p2p/EventLoop.h"

using namespace p2p;
using namespace std::chrono_literals;

namespace {

// The test drives the libuv loop itself through RunUntil and RunFor, so between those calls no
// loop callback runs and the recorded offers can be read without a lock.
class DirectConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, uv_loop_init(&loop));
        ASSERT_TRUE(sim.start());
        ASSERT_TRUE(sim.rendezvous().waitForHost(sim.boxSessionId(), 5s));
    }
    void TearDown() override {
        uv_stop(&loop);
        // The method and the kept clients are released while the loop can still turn, because
        // libuv finishes closing a handle only from its loop. Left to the member destructors, they
        // would go after the last turn.
        RunLoopUntilStopped(&loop, [this] {
            method.reset();
            offered.clear();
        });
    }

    // Runs the loop until ready() holds or the limit passes; false on the limit.
    bool RunUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // UV_RUN_ONCE blocks until something happens. This empty timer wakes it every 10 ms, so
        // ready() and the deadline are checked even when the network is quiet.
        UvTimer tick(&loop);
        tick.SetCallback([] {});
        tick.Start(10, 10);
        while (!ready()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            uv_run(&loop, UV_RUN_ONCE);
        }
        return true;
    }
    // Keeps the loop turning for a while (to show that something does not happen).
    void RunFor(std::chrono::milliseconds duration) {
        const auto deadline = std::chrono::steady_clock::now() + duration;
        // The extra second makes the condition, not the limit, end the wait: for 300 ms the limit
        // is 1300 ms.
        RunUntil([&] { return std::chrono::steady_clock::now() > deadline; }, duration + 1s);
    }

    void StartMethod(std::vector<std::string> localAddresses) {
        method = std::make_unique<CDirectConnection>(&loop, std::move(localAddresses));
        method->Start("127.0.0.1", sim.rendezvousPort(), key(), [this](std::unique_ptr<BaseReliableClient> client, int type) {
            // Recorded before the decision, so types also counts refused offers, and a result of
            // {1} proves there was exactly one. Ownership arrives with the call: on false the
            // client is destroyed with the parameter.
            types.push_back(type);
            // The tunnel keeps the first candidate of a type and releases later ones.
            if (!offered.empty()) return false;
            offered.push_back(std::move(client));
            return true;
        });
    }
    bool Registered() {
        return !sim.directExchange().clients().empty();
    }
    // The same text goes to Start and offerBox, and it opens the registration record.
    std::string key() const { return sim.boxSessionId() + "_ctok_client#007"; }

    uv_loop_t loop;
    p2psim::P2pSim sim;
    std::unique_ptr<CDirectConnection> method;
    std::vector<std::unique_ptr<BaseReliableClient>> offered;
    std::vector<int> types;
};

// The port of an "ip:port" text.
int PortOf(const std::string& address) {
    return std::stoi(address.substr(address.find(':') + 1));
}


TEST_F(DirectConnectionTest, RegistersEveryListenerOnOneRandomPort) {
    StartMethod({"127.0.0.2", "127.0.0.3"});
    ASSERT_TRUE(RunUntil([&] { return Registered(); }, 5s));
    const auto record = sim.directExchange().clients().at(0);
    const auto listened = method->ListenedAddresses();
    ASSERT_EQ(2u, listened.size());
    const int port = PortOf(listened[0]);
    EXPECT_GE(port, 8192);
    EXPECT_LE(port, 65534);
    EXPECT_EQ(key() + ";127.0.0.2:" + std::to_string(port) + ";127.0.0.3:" + std::to_string(port), record.text);
}

TEST_F(DirectConnectionTest, WithoutLocalAddressesTheRegistrationIsTheIdentifierAlone) {
    StartMethod({});
    ASSERT_TRUE(RunUntil([&] { return Registered(); }, 5s));
    EXPECT_EQ(key(), sim.directExchange().clients().at(0).text);
    // Attempts pair a host address with a local one, so one host address and no local ones give 1
    // x 0 = 0 attempts.
    sim.directExchange().offerBox(key(), "box", {"127.0.0.4:9"});
    RunFor(300ms);
    EXPECT_EQ(0u, method->AttemptCount());
    EXPECT_TRUE(offered.empty());
}

TEST_F(DirectConnectionTest, AnswerStartsOneAttemptPerHostAndLocalAddressAndOffersTheFirst) {
    // Port 0 lets the system choose a free port, which localPort reads back for the offer.
    p2psim::UniqueFd hostA = p2psim::listenTcp("127.0.0.4", 0);
    p2psim::UniqueFd hostB = p2psim::listenTcp("127.0.0.5", 0);
    ASSERT_TRUE(hostA.valid() && hostB.valid());
    StartMethod({"127.0.0.2", "127.0.0.3"});
    ASSERT_TRUE(RunUntil([&] { return Registered(); }, 5s));
    sim.directExchange().offerBox(key(), "box",
                                  {"127.0.0.4:" + std::to_string(p2psim::localPort(hostA.get())),
                                   "127.0.0.5:" + std::to_string(p2psim::localPort(hostB.get()))});
    ASSERT_TRUE(RunUntil([&] { return !offered.empty(); }, 5s));
    // The extra time would let a second successful attempt show up in types; the other attempts
    // must be gone by then.
    RunFor(200ms);
    EXPECT_EQ(std::vector<int>{1}, types);
    EXPECT_EQ(0u, method->AttemptCount());

    // Each host listener saw connections from both local addresses, each from a port in range.
    std::vector<std::string> sources;
    for (int listener : {hostA.get(), hostB.get()}) {
        // The kernel completes connections into the backlog without accept, so they can be
        // collected afterwards. Non-blocking mode makes accept fail once the backlog is empty,
        // which ends the loop.
        p2psim::setNonBlocking(listener);
        while (true) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            const int fd = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
            if (fd < 0) break;
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
            sources.push_back(text);
            EXPECT_GE(ntohs(peer.sin_port), 8192);
            EXPECT_LE(ntohs(peer.sin_port), 65534);
            ::close(fd);
        }
    }
    // The losers may be released before their connect completed, so only the count is bounded.
    EXPECT_GE(sources.size(), 1u);
    // Two host addresses times two local addresses give at most four connections.
    EXPECT_LE(sources.size(), 4u);
    for (const std::string& source : sources) EXPECT_TRUE(source == "127.0.0.2" || source == "127.0.0.3") << source;
}

TEST_F(DirectConnectionTest, ForwardWaitsASecondAndNeedsAnAddressField) {
    p2psim::UniqueFd host = p2psim::listenTcp("127.0.0.4", 0);
    p2psim::DirectExchangeFaults faults;
    faults.answer = p2psim::DirectAnswer::Forward;
    sim.directExchange().setFaults(faults);
    StartMethod({"127.0.0.2"});
    ASSERT_TRUE(RunUntil([&] { return Registered(); }, 5s));

    // 204 with only the two ids: nothing to connect to.
    sim.directExchange().offerBox(key(), "box", {});
    // Longer than the one-second delay, so an attempt that was merely postponed would have had
    // time to start.
    RunFor(1300ms);
    EXPECT_EQ(0u, method->AttemptCount());
    EXPECT_TRUE(offered.empty());
}

TEST_F(DirectConnectionTest, ForwardAttemptsStartOnlyAfterTheDelay) {
    p2psim::UniqueFd host = p2psim::listenTcp("127.0.0.4", 0);
    p2psim::DirectExchangeFaults faults;
    faults.answer = p2psim::DirectAnswer::Forward;
    sim.directExchange().setFaults(faults);
    StartMethod({"127.0.0.2"});
    ASSERT_TRUE(RunUntil([&] { return Registered(); }, 5s));
    // Taken before the offer, so the measured time covers the whole delay; 900 ms leaves a small
    // margin below the second.
    const auto before = std::chrono::steady_clock::now();
    sim.directExchange().offerBox(key(), "box", {"127.0.0.4:" + std::to_string(p2psim::localPort(host.get()))});
    ASSERT_TRUE(RunUntil([&] { return !offered.empty(); }, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 900ms);
}

TEST_F(DirectConnectionTest, IncomingConnectionsAreTakenOnlyFromTheHostsAddresses) {
    StartMethod({"127.0.0.2"});
    ASSERT_TRUE(RunUntil([&] { return Registered(); }, 5s));
    const std::string listened = method->ListenedAddresses().at(0);
    const uint16_t port = static_cast<uint16_t>(PortOf(listened));

    // Binding to a source address with port 0 fixes the address the method sees while the system
    // picks the port. The blocking connect succeeds although the loop is not turning, because the
    // kernel answers for the listener.
    auto connectFrom = [&](const char* source) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, source, &local.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.2", &target.sin_addr);
        EXPECT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target));
        return p2psim::UniqueFd(fd);
    };
    // Both arrive before the host's addresses are known; only the named one is offered after.
    p2psim::UniqueFd stranger = connectFrom("127.0.0.9");
    p2psim::UniqueFd box = connectFrom("127.0.0.4");
    RunFor(200ms);
    EXPECT_TRUE(offered.empty());
    // Nothing in this test listens on port 1, so the offer has to come from the incoming
    // connection. That connection uses another source port, so the match rests on the address
    // alone.
    sim.directExchange().offerBox(key(), "box", {"127.0.0.4:1"});
    ASSERT_TRUE(RunUntil([&] { return !offered.empty(); }, 5s));
    RunFor(200ms);
    EXPECT_EQ(std::vector<int>{1}, types);
    EXPECT_EQ("127.0.0.4", offered.at(0)->GetPeerAddress().Ip());
    // The stranger's connection was closed.
    EXPECT_EQ(1, p2psim::waitReadable(stranger.get(), 2000ms));
    char byte;
    // A closed connection also counts as readable; a result of 0 means end of stream, while data
    // would give 1 and a reset -1.
    EXPECT_EQ(0, ::recv(stranger.get(), &byte, 1, 0));
}

}  // namespace
