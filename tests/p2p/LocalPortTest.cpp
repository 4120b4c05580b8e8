// The mapped local port belongs to this user alone: the owner of a connection's far end as the
// kernel tells it, the door that turns other users' connections away before the box hears of
// them, and the session's listener that keeps the port through every re-open of the tunnel while
// a process of another user tries to take it. Tests that need another user run a child as nobody,
// which only root can; they skip otherwise.
#include "SimTunnel.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>
#include <optional>
#include <vector>

#include "NobodyProcess.h"
#include "p2p/LocalPeerGate.h"
#include "p2p/Log.h"
#include "p2p/LoopbackPeerOwner.h"
#include "p2p/ReportRate.h"

using namespace simtunnel;

namespace {

// A listening socket on 127.0.0.1 at a port the kernel chooses.
struct Listening {
    Listening() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(fd, 16);
        socklen_t length = sizeof(address);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~Listening() { close(fd); }
    // The next connection, or -1 when none came within 10 s.
    int Accept() const {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return -1;
        return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    int fd = -1;
    std::uint16_t port = 0;
};

// A request that carries a session, as every request of the client does.
const std::string kRequestWithSession = "GET /hello?session=secret-of-the-user HTTP/1.0\r\n\r\n";

// One request through the mapped port; the answer's body, or what went wrong.
std::string Hello(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(10, 0);
    client.set_read_timeout(20, 0);
    auto r = client.Get("/hello");
    if (!r) return "no answer: " + httplib::to_string(r.error());
    return r->body;
}

// Collects the tunnel library's log lines that contain `part`.
class LinesWith {
public:
    explicit LinesWith(std::string part) : part_(std::move(part)), previous_(p2p::LogThreshold()) {
        p2p::SetLogThreshold(p2p::kLogError);
        p2p::SetLogSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (line.find(part_) != std::string::npos) lines_.push_back(line);
        });
    }
    ~LinesWith() {
        p2p::SetLogSink(nullptr);
        p2p::SetLogThreshold(previous_);
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    std::string part_;
    int previous_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace

TEST(LoopbackPeerOwner, ConnectionOfThisUserIsAdmitted) {
    Listening listening;
    const int mine = ConnectLocal(listening.port);
    ASSERT_GE(mine, 0);
    const int accepted = listening.Accept();
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(std::optional<uid_t>(geteuid()), p2p::LoopbackPeerOwner(accepted));
    EXPECT_TRUE(p2p::LocalPeerGate::Admit(accepted, listening.port));
    close(accepted);
    close(mine);
}

TEST(LoopbackPeerOwner, ConnectionOfAnotherUserIsRefused) {
    if (!NobodyProcess::canSwitch()) GTEST_SKIP() << NobodyProcess::skipReason();
    Listening listening;
    NobodyProcess nobody(NobodyProcess::connectAndSend(listening.port, "x"));
    ASSERT_TRUE(nobody.ready());
    const int accepted = listening.Accept();
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(std::optional<uid_t>(NobodyProcess::kUid), p2p::LoopbackPeerOwner(accepted));
    EXPECT_FALSE(p2p::LocalPeerGate::Admit(accepted, listening.port));
    close(accepted);
    EXPECT_EQ(1, nobody.finish()["ended"]);
}

// Whatever the kernel cannot answer for certain refuses.
TEST(LoopbackPeerOwner, LookupThatFailsRefuses) {
    struct Case {
        const char* name;
        std::function<int()> make;  // a descriptor to ask about
    };
    Listening listening;
    std::vector<int> keep;
    const std::vector<Case> cases = {
        {"a datagram socket", [] { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }},
        {"a pipe",
         [&keep] {
             int ends[2];
             if (pipe2(ends, O_CLOEXEC) != 0) return -1;
             keep.push_back(ends[1]);
             return ends[0];
         }},
        {"a listening socket", [&listening] { return fcntl(listening.fd, F_DUPFD_CLOEXEC, 0); }},
        {"a connection whose far end was reset and is gone",
         [&listening] {
             const int far = ConnectLocal(listening.port);
             const int accepted = listening.Accept();
             linger reset{1, 0};
             setsockopt(far, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
             close(far);
             return accepted;
         }},
    };
    for (const Case& c : cases) {
        const int fd = c.make();
        ASSERT_GE(fd, 0) << c.name;
        EXPECT_EQ(std::nullopt, p2p::LoopbackPeerOwner(fd)) << c.name;
        EXPECT_FALSE(p2p::LocalPeerGate::Admit(fd, listening.port)) << c.name;
        close(fd);
    }
    for (int fd : keep) close(fd);
}

TEST(ReportRate, OnceAnIntervalWithTheCountHeldBack) {
    using namespace std::chrono;
    struct Step {
        seconds at;
        bool reported;
        std::uint64_t heldBack;  // when reported
    };
    const std::vector<Step> steps = {
        {0s, true, 0}, {1s, false, 0}, {59s, false, 0}, {60s, true, 2}, {61s, false, 0}, {500s, true, 1}, {500s, false, 0},
    };
    p2p::ReportRate rate(60s);
    const auto start = p2p::ReportRate::Clock::now();
    for (const Step& step : steps) {
        std::uint64_t heldBack = 99;
        EXPECT_EQ(step.reported, rate.Take(start + step.at, &heldBack)) << step.at.count() << " s";
        if (step.reported) {
            EXPECT_EQ(step.heldBack, heldBack) << step.at.count() << " s";
        }
    }
}

// A process of another user connects while the tunnel is up and sends a request with a session:
// the connection is closed before anything is read, the box hears nothing of it, and the log
// tells it at most once a minute.
TEST_F(SimTunnel, ConnectionOfAnotherUserIsClosedBeforeTheBoxHearsOfIt) {
    if (!NobodyProcess::canSwitch()) GTEST_SKIP() << NobodyProcess::skipReason();
    OpenTunnel();
    ASSERT_EQ("box says hi", Hello(mappedPort_));
    ASSERT_TRUE(WaitForForwards(0));
    const p2psim::BoxPeerStats before = sim_->box()->stats();

    LinesWith refusals("[LocalPeerGate]");
    constexpr int kTries = 5;
    for (int i = 0; i < kTries; ++i) {
        NobodyProcess nobody(NobodyProcess::connectAndSend(static_cast<std::uint16_t>(mappedPort_), kRequestWithSession));
        ASSERT_TRUE(nobody.ready());
        auto seen = nobody.finish();
        EXPECT_EQ(1, seen["connected"]) << "try " << i;
        EXPECT_EQ(1, seen["ended"]) << "try " << i;
        EXPECT_EQ(0, seen["bytes"]) << "try " << i;
    }
    // This user's next request is served: everything that came before it has been handled.
    EXPECT_EQ("box says hi", Hello(mappedPort_));
    ASSERT_TRUE(WaitForForwards(0));
    const p2psim::BoxPeerStats after = sim_->box()->stats();
    EXPECT_EQ(before.accessPackets + 1, after.accessPackets);
    EXPECT_EQ(before.forwardsOpened + 1, after.forwardsOpened);
    // Other refusals of this process may have been told less than a minute ago.
    EXPECT_LE(refusals.Lines().size(), 1u);
    for (const std::string& line : refusals.Lines()) EXPECT_EQ(std::string::npos, line.find("secret")) << line;
}

// The session's listener keeps the port while the tunnel is stopped and started again three
// times; a process of another user that tries to bind it all along never gets it and receives
// nothing. A connection made while no tunnel is up waits for the next one, unless its sender gave
// up meanwhile.
TEST_F(SimTunnel, SessionListenerKeepsThePortThroughReopens) {
    std::uint16_t port = 0;
    ASSERT_EQ(0, OpenClientListener(0, &port).code);
    ASSERT_NE(0, port);
    // Held already: a second hold of the same port is refused, as is a bind of this user.
    std::uint16_t again = 0;
    EXPECT_EQ(3006, OpenClientListener(port, &again).code);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int mine = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_NE(0, bind(mine, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    close(mine);

    const bool foreign = NobodyProcess::canSwitch();
    std::unique_ptr<NobodyProcess> binder;
    if (foreign) {
        binder = std::make_unique<NobodyProcess>(NobodyProcess::bindInLoop(port));
        ASSERT_TRUE(binder->ready());
    }
    const int accessesBefore = sim_->box()->stats().accessPackets;
    int waiting = -1;
    for (int round = 0; round < 4; ++round) {
        const P2PResultValue started =
            StartConnClient(sim_->boxSessionId(), sim_->directoryDomain(), 3000, &Losses::OnLoss, nullptr, 0);
        ASSERT_EQ(0, started.code) << GetResultText(started);
        key_ = started.m_strP2PServerID;
        ASSERT_EQ(0, AddClientPortMapping(key_, port, 80).code) << "round " << round;
        if (waiting >= 0) {
            // Made while the tunnel was down: answered now.
            std::string answer(256, '\0');
            const ssize_t got = recv(waiting, answer.data(), answer.size(), MSG_WAITALL);
            EXPECT_GT(got, 0) << "round " << round;
            EXPECT_NE(std::string::npos, answer.find("box says hi")) << "round " << round;
            close(waiting);
            waiting = -1;
        }
        EXPECT_EQ("box says hi", Hello(port)) << "round " << round;
        StopConnClient(key_);
        key_.clear();
        if (round < 3) {
            waiting = ConnectLocal(port);
            ASSERT_GE(waiting, 0) << "the port closed after round " << round;
            timeval limit{20, 0};
            setsockopt(waiting, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
            const std::string request = "GET /hello HTTP/1.0\r\n\r\n";
            ASSERT_EQ(static_cast<ssize_t>(request.size()), send(waiting, request.data(), request.size(), MSG_NOSIGNAL));
            // One that gives up before the tunnel is back: the box never hears of it.
            const int givenUp = ConnectLocal(port);
            ASSERT_GE(givenUp, 0);
            const std::string post = "POST /echo HTTP/1.0\r\nContent-Length: 4\r\n\r\ngone";
            ASSERT_EQ(static_cast<ssize_t>(post.size()), send(givenUp, post.data(), post.size(), MSG_NOSIGNAL));
            close(givenUp);
        }
    }
    // One request in the first round, then two in each of the others: none of those given up.
    EXPECT_EQ(accessesBefore + 7, sim_->box()->stats().accessPackets);
    if (foreign) {
        auto seen = binder->finish();
        EXPECT_GT(seen["attempts"], 0);
        EXPECT_EQ(0, seen["bound"]) << "another user took the port";
        EXPECT_EQ(0, seen["bytes"]);
        std::printf("another user's binds during 3 re-opens: %ld tries, %ld succeeded\n", seen["attempts"], seen["bound"]);
    }
    CloseClientListener(port);
    // Let go: the port can be bound again.
    const int after = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(after, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    EXPECT_EQ(0, bind(after, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    close(after);
}
