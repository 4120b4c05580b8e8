// The library against the tunnel's test servers and box peer (testing/p2psim), with a small HTTP
// service standing for the box's web server.
#include <gtest/gtest.h>
#include <httplib.h>

#include <p2psim/P2pSim.h>
#include <p2psim/Socket.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "p2p/P2PApi.h"

namespace {

std::atomic<int> g_losses{0};
void OnLoss(const TunnelInfo&) { ++g_losses; }

int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

std::string CongestionControlOf(int fd) {
    char name[32] = {};
    socklen_t length = sizeof(name);
    if (getsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, name, &length) != 0) return "(unreadable)";
    return std::string(name, strnlen(name, length));
}

int LocalPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET) return 0;
    return ntohs(address.sin_port);
}

class P2pSimTunnel : public ::testing::Test {
protected:
    void SetUp() override {
        web_.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("box says hi", "text/plain"); });
        web_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            std::string body(3 * 1024 * 1024, '\0');
            for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
            res.set_content(body, "application/octet-stream");
        });
        web_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.body, "text/plain"); });
        webPort_ = web_.bind_to_any_port("127.0.0.1");
        webThread_ = std::thread([this] { web_.listen_after_bind(); });

        p2psim::P2pSimOptions options;
        options.boxHttp = {"127.0.0.1", static_cast<uint16_t>(webPort_)};
        sim_ = std::make_unique<p2psim::P2pSim>(options);
        ASSERT_TRUE(sim_->start());
        ASSERT_TRUE(sim_->rendezvous().waitForHost(sim_->boxSessionId(), std::chrono::seconds(5)));

        P2POptions p2p;
        p2p.caFile = sim_->caCertificatePath();
        p2p.serverPort = sim_->rendezvousPort();
        p2p.waitDivisor = 10;
        P2PSetOptions(p2p);
        g_losses = 0;
    }
    void TearDown() override {
        sim_.reset();
        web_.stop();
        webThread_.join();
    }

    P2PResultValue Start(int timeoutMs = 3000) {
        return StartConnClient(sim_->boxSessionId(), sim_->directoryDomain(), timeoutMs, &OnLoss, nullptr, 0);
    }

    httplib::Server web_;
    int webPort_ = 0;
    std::thread webThread_;
    std::unique_ptr<p2psim::P2pSim> sim_;
};

}  // namespace

TEST_F(P2pSimTunnel, WebRequestsReachTheBoxThroughTheMappedPort) {
    const P2PResultValue started = Start();
    ASSERT_EQ(0, started.code) << GetResultText(started);
    const TunnelInfo info = GetClientTunnelInfomation(started.m_strP2PServerID);
    EXPECT_EQ(8, info.m_nP2PType);

    const int port = FreePort();
    ASSERT_EQ(0, AddClientPortMapping(started.m_strP2PServerID, static_cast<std::uint16_t>(port), 80).code);
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(20, 0);
    auto hello = client.Get("/hello");
    ASSERT_TRUE(hello);
    EXPECT_EQ(200, hello->status);
    EXPECT_EQ("box says hi", hello->body);

    // Megabytes both ways, through the pause and resume of the tunnel connection.
    auto big = client.Get("/big");
    ASSERT_TRUE(big);
    ASSERT_EQ(3u * 1024 * 1024, big->body.size());
    EXPECT_EQ('a', big->body[0]);
    EXPECT_EQ(static_cast<char>('a' + (big->body.size() - 1) % 26), big->body.back());
    const std::string upload(2 * 1024 * 1024 + 7, 'u');
    auto echoed = client.Post("/echo", upload, "text/plain");
    ASSERT_TRUE(echoed);
    EXPECT_EQ(upload, echoed->body);

    // Several connections at once.
    std::vector<std::thread> parallel;
    std::atomic<int> good{0};
    for (int i = 0; i < 6; ++i)
        parallel.emplace_back([&] {
            httplib::Client c("127.0.0.1", port);
            c.set_read_timeout(20, 0);
            auto r = c.Get("/hello");
            if (r && r->body == "box says hi") ++good;
        });
    for (auto& t : parallel) t.join();
    EXPECT_EQ(6, good.load());

    ASSERT_TRUE(sim_->box()->waitFor([](const p2psim::BoxPeerStats& s) { return s.decodeFailures == 0 && s.accessPackets >= 9; },
                                     std::chrono::seconds(5)));
    EXPECT_EQ(0, StopConnClient(started.m_strP2PServerID).code);
    EXPECT_EQ(0, g_losses.load());
}

// Every connection the relay took on the road of a relay tunnel (the client's and the box's).
TEST_F(P2pSimTunnel, TheRelaysConnectionsSendUnpaced) {
    const P2PResultValue started = Start();
    ASSERT_EQ(0, started.code) << GetResultText(started);
    ASSERT_EQ(8, GetClientTunnelInfomation(started.m_strP2PServerID).m_nP2PType);
    int relayEnds = 0;
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in peer{};
        socklen_t length = sizeof(peer);
        if (LocalPort(fd) != sim_->relayPort() || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
            continue;
        ++relayEnds;
        EXPECT_EQ("reno", CongestionControlOf(fd)) << "the relay's end towards port " << ntohs(peer.sin_port);
    }
    EXPECT_GE(relayEnds, 2);
    EXPECT_EQ(0, StopConnClient(started.m_strP2PServerID).code);
}

TEST_F(P2pSimTunnel, RelayAnswerAndKeyRequestInOneRead) {
    for (auto answer : {p2psim::RelayFaults::ListenAnswer::AtPairing, p2psim::RelayFaults::ListenAnswer::XConnectAtPairing}) {
        p2psim::RelayFaults faults;
        faults.listenAnswer = answer;
        sim_->relay().setFaults(faults);
        const P2PResultValue started = Start();
        EXPECT_EQ(0, started.code) << GetResultText(started);
        StopConnClient(started.m_strP2PServerID);
    }
}

TEST_F(P2pSimTunnel, LossOfTheRelayPairReachesTheTunnelCallbackOnce) {
    const P2PResultValue started = Start();
    ASSERT_EQ(0, started.code);
    sim_->relay().dropPairs();
    for (int i = 0; i < 100 && g_losses.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(1, g_losses.load());
    EXPECT_EQ(0, StopConnClient(started.m_strP2PServerID).code);
}

TEST_F(P2pSimTunnel, FailuresOfTheServersAndTheBox) {
    {
        p2psim::RendezvousFaults faults;
        faults.confirmation = p2psim::Reply::replace(109);
        sim_->rendezvous().setFaults(faults);
        EXPECT_EQ(3002, Start().code);
        sim_->rendezvous().setFaults({});
    }
    {
        // The server confirms before the box has a tunnel: the start still waits for the tunnel.
        p2psim::RendezvousFaults faults;
        faults.confirmEarly = true;
        sim_->rendezvous().setFaults(faults);
        const P2PResultValue started = Start();
        EXPECT_EQ(0, started.code);
        const int port = FreePort();
        EXPECT_EQ(0, AddClientPortMapping(started.m_strP2PServerID, static_cast<std::uint16_t>(port), 80).code);
        StopConnClient(started.m_strP2PServerID);
        sim_->rendezvous().setFaults({});
    }
    {
        p2psim::BoxPeerFaults faults;
        faults.keyRequest = p2psim::BoxPeerFaults::KeyRequest::Short;
        sim_->box()->setFaults(faults);
        // The short request is refused and its candidate dropped: the box then reports its tunnel
        // failed (3002), unless the race ends first (3001). Never a tunnel with a made-up key.
        const int shortCode = Start(1000).code;
        EXPECT_TRUE(shortCode == 3001 || shortCode == 3002) << shortCode;
        faults.keyRequest = p2psim::BoxPeerFaults::KeyRequest::Omit;
        sim_->box()->setFaults(faults);
        EXPECT_EQ(3001, Start(1000).code);
        sim_->box()->setFaults({});
    }
    sim_->setRendezvousRefusing(true);
    EXPECT_EQ(3011, Start().code);
    sim_->setRendezvousRefusing(false);
}

// A box that sends a key request whose key anyone could compute gets no answer and no tunnel; the
// requests a box of each kind sends (a wide modulus, a generator above it, negative host values)
// still open one.
TEST_F(P2pSimTunnel, KeyRequestsWhoseKeyAnyoneCanComputeOpenNoTunnel) {
    using KeyRequest = p2psim::BoxPeerFaults::KeyRequest;
    const std::int64_t p = 2147483647;
    const std::int64_t wide = INT64_C(9007199254740881);
    struct Case {
        const char* name;
        std::int64_t p, g, a;
        bool opens;
    };
    const Case cases[] = {
        {"P=1", 1, 7, 16807, false},
        {"P=-1", -1, 7, 16807, false},
        {"G=0", p, 0, 0, false},
        {"G=1", p, 1, 1, false},
        {"G=0 with a foreign A", p, 0, 16807, false},
        {"G=1 with a foreign A", p, 1, 16807, false},
        {"A=0", p, 7, 0, false},
        {"A=1", p, 7, 1, false},
        {"A=P-1", p, 7, p - 1, false},
        {"A=-1", p, 7, -1, false},
        {"P=2^31-1", p, 7, 16807, true},
        {"wide P, negative A", wide, 5, INT64_C(-944756780096746), true},
        {"G above P", p, INT64_C(4294967291), 1876470063, true},
        {"P=2^32, negative A", INT64_C(4294967296), 5, INT64_C(-3352379247), true},
    };
    int established = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        p2psim::BoxPeerFaults faults;
        faults.keyRequest = KeyRequest::Chosen;
        faults.chosenRequest = {c.p, c.g, c.a};
        sim_->box()->setFaults(faults);
        const P2PResultValue started = Start(c.opens ? 3000 : 1000);
        if (c.opens) {
            ASSERT_EQ(0, started.code) << GetResultText(started);
            ++established;
            EXPECT_EQ(0, StopConnClient(started.m_strP2PServerID).code);
        } else {
            // Refused and its candidate dropped: the box reports its tunnel failed (3002), unless
            // the race ends first (3001).
            EXPECT_TRUE(started.code == 3001 || started.code == 3002) << started.code;
        }
        EXPECT_EQ(established, sim_->box()->stats().tunnelsEstablished);
    }
    sim_->box()->setFaults({});
    EXPECT_EQ(0, g_losses.load());
}

namespace {

// The box's service as a plain socket: it writes to whoever connects until the connection fails,
// and tells when that was.
class EndlessService {
public:
    EndlessService() : listener_(p2psim::listenTcp("127.0.0.1", 0)) {}
    ~EndlessService() {
        if (writer_.joinable()) writer_.join();
    }
    bool valid() const { return listener_.valid(); }
    std::uint16_t port() const { return p2psim::localPort(listener_.get()); }
    // Takes the next connection and writes to it on a thread of its own.
    bool serveNext() {
        if (writer_.joinable()) writer_.join();
        if (p2psim::waitReadable(listener_.get(), std::chrono::seconds(30)) != 1) return false;
        connection_ = p2psim::UniqueFd(accept(listener_.get(), nullptr, nullptr));
        if (!connection_.valid()) return false;
        failed_ = false;
        writer_ = std::thread([this] {
            std::string chunk(64 * 1024, 'x');
            while (p2psim::sendAll(connection_.get(), chunk)) {
            }
            std::lock_guard<std::mutex> lock(mutex_);
            failed_ = true;
            changed_.notify_all();
        });
        return true;
    }
    bool waitUntilWritesFail(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return failed_; });
    }

private:
    p2psim::UniqueFd listener_;
    p2psim::UniqueFd connection_;
    std::thread writer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool failed_ = false;
};

// Reads from fd until `bytes` have come; false when the connection ends first.
bool ReadAtLeast(int fd, size_t bytes) {
    std::string buffer(64 * 1024, '\0');
    size_t got = 0;
    while (got < bytes) {
        if (p2psim::waitReadable(fd, std::chrono::seconds(30)) != 1) return false;
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// A client's connection ends while the box's service is still sending to it: the service learns
// at once that its connection is over, as a closed connection tells any server, and the tunnel
// goes on carrying the next connection. Rows: the client closes after its first bytes; it stops
// reading until the service has sent megabytes that wait in the tunnel, then closes.
TEST(P2pSimForwards, AServiceStillSendingLearnsThatTheClientLeft) {
    EndlessService service;
    ASSERT_TRUE(service.valid());
    p2psim::P2pSimOptions options;
    options.boxHttp = {"127.0.0.1", service.port()};
    p2psim::P2pSim sim(options);
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.rendezvous().waitForHost(sim.boxSessionId(), std::chrono::seconds(30)));
    P2POptions p2p;
    p2p.caFile = sim.caCertificatePath();
    p2p.serverPort = sim.rendezvousPort();
    p2p.waitDivisor = 10;
    P2PSetOptions(p2p);
    const P2PResultValue started = StartConnClient(sim.boxSessionId(), sim.directoryDomain(), 3000, &OnLoss, nullptr, 0);
    ASSERT_EQ(0, started.code) << GetResultText(started);
    const int port = FreePort();
    ASSERT_EQ(0, AddClientPortMapping(started.m_strP2PServerID, static_cast<std::uint16_t>(port), 80).code);

    struct Row {
        const char* name;
        std::chrono::milliseconds unreadFor;
    };
    for (const Row& row : {Row{"closed after the first bytes", std::chrono::milliseconds(0)},
                           Row{"closed with megabytes waiting", std::chrono::milliseconds(1500)}}) {
        SCOPED_TRACE(row.name);
        p2psim::UniqueFd client = p2psim::connectTcp("127.0.0.1", static_cast<std::uint16_t>(port));
        ASSERT_TRUE(client.valid());
        ASSERT_TRUE(service.serveNext());
        ASSERT_TRUE(ReadAtLeast(client.get(), 1));
        std::this_thread::sleep_for(row.unreadFor);
        client.reset();
        // Far below the minutes a connection whose reader went quiet takes to fail on its own.
        EXPECT_TRUE(service.waitUntilWritesFail(std::chrono::seconds(20)));
    }

    // The tunnel still carries a connection from start to end.
    p2psim::UniqueFd client = p2psim::connectTcp("127.0.0.1", static_cast<std::uint16_t>(port));
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(service.serveNext());
    EXPECT_TRUE(ReadAtLeast(client.get(), 4 * 1024 * 1024));
    client.reset();
    EXPECT_TRUE(service.waitUntilWritesFail(std::chrono::seconds(20)));
    EXPECT_EQ(0, StopConnClient(started.m_strP2PServerID).code);
}
