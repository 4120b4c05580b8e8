// The direct TCP method between two routed sites, where the production address list (which
// leaves out 127.*) holds real interface addresses: its registration, its attempt matrix counted
// by the client's router, and the race refusing a second direct candidate.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include <p2psim/Frame.h>
#include <p2psim/P2pSim.h>
#include <p2psim/Socket.h>

#include "NatLab.h"
#include "p2p/CDirectConnection.h"
#include "p2p/ConnTunnelServer.h"
#include "p2p/EventLoop.h"

using netnslab::SiteMode;
using namespace std::chrono_literals;

namespace {

// Drives direct TCP connections between a client site and a box site, with a simulated rendezvous
// server in the internet namespace between them. The fixture gives each party a thread in its own
// namespace: the simulator runs on one, the box's sockets are opened on another, and the client
// objects live on a libuv loop thread. The test's own thread hands functions to those threads and
// waits, so objects tied to the loop are read through Call or WaitFor. Both tests wait for the
// registration first and then offer the box's addresses, which sets the client connecting.
const std::string kKey = "netns-direct_ctok_client#001";

// The packet count of each FORWARD rule towards the box's site ("source -> target"), read from
// `iptables -L FORWARD -n -v -x`.
std::map<std::string, long> ForwardedSynCounts(const std::string& listing) {
    std::map<std::string, long> counts;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        // Skips the chain title and the column heads, which name no box address.
        if (line.find("10.2.0.") == std::string::npos) continue;
        std::istringstream fields(line);
        long packets = -1;
        long bytes = 0;
        std::string target, protocol, options, in, out, source, destination;
        fields >> packets >> bytes >> target >> protocol >> options >> in >> out >> source >> destination;
        counts[source + " -> " + destination] = packets;
    }
    return counts;
}

// An event loop on a thread inside one namespace; Call runs a function on it and waits.
class NamespaceLoop {
public:
    // runIn starts a second thread for the loop itself, and thread_ only waits for that one to
    // end. The constructor returns once the loop is about to run or the namespace could not be
    // entered; in the second case finished_ is set with running_ still false, so ok() is false.
    explicit NamespaceLoop(const std::string& ns) {
        thread_ = std::thread([this, ns] {
            netnslab::runIn(ns, [this] {
                uv_loop_init(&loop_);
                // Made before running_ is set, so that a Call right after construction finds it in
                // place.
                wake_ = std::make_unique<p2p::UvAsync>(&loop_, [this](uv_loop_t*) { RunPosted(); });
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    running_ = true;
                }
                changed_.notify_all();
                p2p::RunLoopUntilStopped(&loop_, [this] { wake_.reset(); });
            });
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
            changed_.notify_all();
        });
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return running_ || finished_; });
    }
    // uv_stop goes through Call because libuv lets other threads touch a loop only through its
    // async handles. The join then waits for the loop thread to wind up.
    ~NamespaceLoop() {
        if (running_) Call([this] { uv_stop(&loop_); });
        thread_.join();
    }
    bool ok() const { return running_; }
    uv_loop_t* loop() { return &loop_; }

    // Must come from a thread other than the loop's, which would otherwise wait for itself. The
    // posted function refers to fn and done on this stack frame, and that holds because Call does
    // not return before done is set.
    void Call(const std::function<void()>& fn) {
        bool done = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            posted_.push_back([&] {
                fn();
                std::lock_guard<std::mutex> doneLock(mutex_);
                done = true;
                changed_.notify_all();
            });
        }
        wake_->Signal();
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return done; });
    }
    // Polls pred on the loop until it holds or the time runs out.
    bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
        // The deadline is checked after a failed poll, so pred runs at least once even with a
        // limit of zero. Since pred runs on the loop thread, it may read the loop's objects
        // without a lock.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            bool holds = false;
            Call([&] { holds = pred(); });
            if (holds) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
    }

private:
    void RunPosted() {
        std::deque<std::function<void()>> run;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Takes the whole queue at once, since libuv may merge several wake-ups into one
            // callback. The functions run after the lock is released: each one takes mutex_ itself
            // to report that it is done, and would deadlock otherwise.
            run.swap(posted_);
        }
        for (auto& fn : run) fn();
    }

    uv_loop_t loop_;
    std::unique_ptr<p2p::UvAsync> wake_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> posted_;
    // Both flags are written under mutex_. running_ no longer changes once the constructor has
    // returned, so ok() and the destructor read it without the lock.
    bool running_ = false;
    bool finished_ = false;
    std::thread thread_;
};

sockaddr_in Endpoint(const std::string& ip, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    return address;
}

class DirectNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string reason = netnslab::NatLab::unavailableReason();
        // A skip leaves SetUp here, but gtest still calls TearDown, which is why that one tests
        // client and internet for null.
        if (!reason.empty()) GTEST_SKIP() << reason;
        lab = std::make_unique<netnslab::NatLab>(SiteMode::Routed, SiteMode::Routed);
        ASSERT_TRUE(lab->ok()) << lab->error();
        // The second address on each side gives the two by two matrix of the first test. Both are
        // added before any client object looks at its interfaces.
        ASSERT_TRUE(lab->addClientAddress("10.1.0.3/24"));
        ASSERT_TRUE(lab->addBoxAddress("10.2.0.3/24"));
        internet = std::make_unique<netnslab::NamespaceThread>(lab->inet());
        box = std::make_unique<netnslab::NamespaceThread>(lab->box());
        // Stays false when the internet thread is not in its namespace, because run then skips the
        // function.
        bool started = false;
        internet->run([&] {
            p2psim::P2pSimOptions options;
            options.host = netnslab::kServer1;
            // The tests play the box themselves, with plain sockets and offerBox.
            options.startBox = false;
            sim = std::make_unique<p2psim::P2pSim>(options);
            started = sim->start();
        });
        ASSERT_TRUE(started);
        client = std::make_unique<NamespaceLoop>(lab->client());
        ASSERT_TRUE(client->ok());
    }
    void TearDown() override {
        // The client objects were given the loop, so they go on its thread while it still runs.
        // The loop ends next, and the simulator goes last, on the thread where it was made.
        if (client) client->Call([this] {
            direct.reset();
            server.reset();
        });
        client.reset();
        if (internet) internet->run([this] { sim.reset(); });
    }
    // A listening socket in the box's namespace.
    p2psim::UniqueFd BoxListener(const std::string& ip, uint16_t port) {
        p2psim::UniqueFd listener;
        // The socket belongs to the box's namespace because that thread creates it. The descriptor
        // is valid in the whole process, so the test's thread can use it afterwards.
        box->run([&] { listener = p2psim::listenTcp(ip, port); });
        return listener;
    }
    bool Registered() {
        // After a true result the tests may read clients().at(0).
        return sim->directExchange().waitFor([](const auto& clients) { return !clients.empty(); }, 5s);
    }

    // Declared first and so destroyed last, after the threads that live in its namespaces have
    // ended.
    std::unique_ptr<netnslab::NatLab> lab;
    std::unique_ptr<netnslab::NamespaceThread> internet;
    std::unique_ptr<netnslab::NamespaceThread> box;
    std::unique_ptr<p2psim::P2pSim> sim;
    std::unique_ptr<NamespaceLoop> client;
    std::unique_ptr<p2p::CDirectConnection> direct;
    std::unique_ptr<p2p::ConnTunnelServer> server;
};

TEST_F(DirectNetnsTest, RegistrationAndOneAttemptPerHostAndLocalAddress) {
    p2psim::UniqueFd first = BoxListener(netnslab::kBoxIp, 0);
    // The kernel picks the port for the first listener, and the second takes the same number on
    // the other address.
    const uint16_t port = p2psim::localPort(first.get());
    p2psim::UniqueFd second = BoxListener("10.2.0.3", port);
    ASSERT_TRUE(first.valid() && second.valid());
    // Every connection request the client's router forwards to the box, by source and target.
    for (const char* source : {"10.1.0.2", "10.1.0.3"})
        for (const char* target : {"10.2.0.2", "10.2.0.3"})
            ASSERT_EQ(0, netnslab::NatLab::runInNamespace(lab->clientRouter(),
                                                          {"iptables", "-A", "FORWARD", "-p", "tcp", "--syn", "-s",
                                                           source, "-d", target, "-j", "ACCEPT"},
                                                          nullptr));

    std::vector<int> types;
    std::vector<std::unique_ptr<p2p::BaseReliableClient>> offered;
    client->Call([&] {
        direct = std::make_unique<p2p::CDirectConnection>(client->loop());
        direct->Start(netnslab::kServer1, sim->rendezvousPort(), kKey,
                      [&](std::unique_ptr<p2p::BaseReliableClient> connection, int type) {
                          types.push_back(type);
                          offered.push_back(std::move(connection));
                          return true;
                      });
    });
    ASSERT_TRUE(Registered());
    std::vector<std::string> listened;
    client->Call([&] { listened = direct->ListenedAddresses(); });
    ASSERT_EQ(2u, listened.size());
    const std::string listenPort = listened[0].substr(listened[0].find(':') + 1);
    EXPECT_EQ("10.1.0.2:" + listenPort, listened[0]);
    EXPECT_EQ("10.1.0.3:" + listenPort, listened[1]);
    EXPECT_GE(std::stoi(listenPort), 8192);
    EXPECT_LE(std::stoi(listenPort), 65534);
    // The registration text is the key followed by each listened address, joined by semicolons.
    EXPECT_EQ(kKey + ";10.1.0.2:" + listenPort + ";10.1.0.3:" + listenPort, sim->directExchange().clients().at(0).text);

    const std::string portText = std::to_string(port);
    sim->directExchange().offerBox(kKey, "netns-box", {"10.2.0.2:" + portText, "10.2.0.3:" + portText});
    ASSERT_TRUE(client->WaitFor([&] { return !offered.empty(); }, 5s));
    // EXPECT rather than ASSERT, as a failing ASSERT would leave only the lambda and not the test.
    // One connection was offered, with type 1, and no other attempt is left pending.
    client->Call([&] {
        EXPECT_EQ(std::vector<int>{1}, types);
        EXPECT_EQ(0u, direct->AttemptCount());
    });

    // Two host addresses times two local addresses: four attempts, one each way. Every SYN left the
    // client before the first attempt connected, but on a loaded machine one of them can still sit
    // in another CPU's receive backlog when the winner's answer is already back, so the router's
    // counters are read until each rule has seen its packet (or the time is up), then compared.
    std::map<std::string, long> packetsByRule;
    std::string counters;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    do {
        if (!packetsByRule.empty()) std::this_thread::sleep_for(20ms);
        // runInNamespace appends to the string, so an earlier listing would otherwise be parsed
        // again.
        counters.clear();
        ASSERT_EQ(0, netnslab::NatLab::runInNamespace(lab->clientRouter(),
                                                      {"iptables", "-L", "FORWARD", "-n", "-v", "-x"}, &counters));
        packetsByRule = ForwardedSynCounts(counters);
    } while ((packetsByRule.size() < 4 ||
              std::any_of(packetsByRule.begin(), packetsByRule.end(), [](const auto& rule) { return rule.second == 0; })) &&
             std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(4u, packetsByRule.size()) << counters;
    // Zero would mean a pair that was not tried, and two a connection request sent again for the
    // same pair.
    for (const auto& [rule, packets] : packetsByRule) EXPECT_EQ(1, packets) << rule;
}

TEST_F(DirectNetnsTest, SecondDirectCandidateIsRefusedAndTheFirstCarriesTheKeyExchange) {
    p2psim::UniqueFd listener = BoxListener(netnslab::kBoxIp, 0);
    ASSERT_TRUE(listener.valid());
    // 0 while undecided, 1 from the first callback given to Start, -1 from the second.
    int outcome = 0;
    client->Call([&] {
        p2p::TunnelConfig config;
        config.instanceKey = kKey;
        config.rendezvousIp = netnslab::kServer1;
        config.rendezvousPort = sim->rendezvousPort();
        config.relayIp = netnslab::kServer1;
        config.relayPort = sim->relayPort();
        config.hostMask = 1;
        config.configuredMask = 15;
        config.hostMajor = 4;
        config.hostMinor = 3;
        server = std::make_unique<p2p::ConnTunnelServer>(client->loop(), config, [] {}, 0);
        server->Start(10000, [&](p2p::ConnTunnelServer*) { outcome = 1; }, [&](p2p::ConnTunnelServer*) { outcome = -1; });
    });
    ASSERT_TRUE(Registered());
    const std::string clientListener = sim->directExchange().clients().at(0).addresses.at(0);
    sim->directExchange().offerBox(kKey, "netns-box",
                                   {std::string(netnslab::kBoxIp) + ":" + std::to_string(p2psim::localPort(listener.get()))});

    // The client's attempt arrives and becomes the direct candidate.
    ASSERT_EQ(1, p2psim::waitReadable(listener.get(), 5000ms));
    p2psim::UniqueFd outgoing(::accept(listener.get(), nullptr, nullptr));
    ASSERT_TRUE(outgoing.valid());
    // The first connection has to be counted before the box connects in; otherwise the incoming
    // one could take its place as the first candidate.
    ASSERT_TRUE(client->WaitFor([&] { return server->CandidateCount() == 1; }, 5s));

    // The box also connects in, from an address the rendezvous named: a second direct candidate.
    p2psim::UniqueFd incoming;
    // The namespace is fixed when the socket is created, so the connect below can run on the
    // test's thread and still leave from the box's side.
    box->run([&] { incoming = p2psim::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); });
    const size_t colon = clientListener.find(':');
    const sockaddr_in target = Endpoint(clientListener.substr(0, colon), std::stoi(clientListener.substr(colon + 1)));
    // Succeeds although the candidate is refused, because the kernel completes the handshake for a
    // listening socket before the program decides anything.
    ASSERT_EQ(0, ::connect(incoming.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target));
    // Refused: released at once, so the box sees its connection end.
    ASSERT_EQ(1, p2psim::waitReadable(incoming.get(), 3000ms));
    char byte = 0;
    // Zero bytes means an orderly end of the stream; a reset would give -1.
    EXPECT_EQ(0, ::recv(incoming.get(), &byte, 1, 0));
    client->Call([&] { EXPECT_EQ(1u, server->CandidateCount()); });

    // The key request on the first one chooses it.
    std::string request;
    for (int64_t value : {int64_t{2147483647}, int64_t{7}, int64_t{16807}})
        for (int i = 0; i < 8; ++i) request.push_back(static_cast<char>(value >> (8 * i)));
    ASSERT_TRUE(p2psim::sendFrame(outgoing.get(), 3, request));
    p2psim::Frame reply;
    ASSERT_EQ(p2psim::ReadResult::Frame, p2psim::readFrame(outgoing.get(), reply, 5000ms));
    EXPECT_EQ(3, reply.command);
    EXPECT_EQ(16u, reply.payload.size());
    ASSERT_TRUE(client->WaitFor([&] { return outcome != 0; }, 5s));
    client->Call([&] {
        EXPECT_EQ(1, outcome);
        EXPECT_EQ(1, server->WinningType());
        EXPECT_EQ(0u, server->PeerAddress().rfind(std::string(netnslab::kBoxIp) + ":", 0)) << server->PeerAddress();
    });
}

}  // namespace
