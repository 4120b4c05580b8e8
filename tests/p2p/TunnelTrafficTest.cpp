// HTTP through an established relay tunnel to p2psim's box: many requests at once, large bodies
// both ways, readers and services that fall behind, and the limits that keep one tunnel's memory
// bounded. CI also runs this test under AddressSanitizer, which fails it on any leak at exit.
#include "SimTunnel.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <vector>

using namespace simtunnel;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

void SetNonBlocking(int fd, bool on) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

// Writes `total` bytes of pattern `seed` from `offset` on until they are out or the socket has
// taken nothing for `stall`; returns the new offset.
std::uint64_t WritePattern(int fd, std::uint64_t seed, std::uint64_t offset, std::uint64_t total,
                           std::chrono::milliseconds stall) {
    std::string chunk(256 * 1024, '\0');
    while (offset < total) {
        const size_t n = static_cast<size_t>(std::min<std::uint64_t>(chunk.size(), total - offset));
        FillPattern(seed, offset, chunk.data(), n);
        const ssize_t sent = send(fd, chunk.data(), n, MSG_NOSIGNAL);
        if (sent > 0) {
            offset += static_cast<std::uint64_t>(sent);
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(stall.count())) <= 0) break;
    }
    return offset;
}

// Reads a whole HTTP answer from a blocking socket: the status line, the headers, then the body
// until the end of the stream, each body chunk handed to `body`.
bool ReadAnswer(int fd, std::string* head, const std::function<void(const char*, size_t)>& body) {
    std::string buffer(256 * 1024, '\0');
    std::string pending;
    bool inBody = false;
    for (;;) {
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0) return false;
        if (n == 0) return inBody;
        if (inBody) {
            body(buffer.data(), static_cast<size_t>(n));
            continue;
        }
        pending.append(buffer.data(), static_cast<size_t>(n));
        const size_t end = pending.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        *head = pending.substr(0, end);
        inBody = true;
        if (pending.size() > end + 4) body(pending.data() + end + 4, pending.size() - end - 4);
        pending.clear();
    }
}

// Port of one end of a TCP socket of this process (local or peer); 0 when fd is none.
int EndPort(int fd, bool peer) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    const int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                        : getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return rc == 0 && address.sin_family == AF_INET ? ntohs(address.sin_port) : 0;
}

std::string CongestionControlOf(int fd) {
    char name[32] = {};
    socklen_t length = sizeof(name);
    if (getsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, name, &length) != 0) return "(unreadable)";
    return std::string(name, strnlen(name, length));
}

}  // namespace

TEST_F(SimTunnel, TwentyConcurrentRequestsArriveWholeAndTheCloseFreesThemOnBothSides) {
    OpenTunnel();
    struct Job {
        enum Kind { Stream, Echo, Hello } kind;
        std::uint64_t bytes;
    };
    const std::vector<Job> jobs = {
        {Job::Stream, 100 * kMiB}, {Job::Stream, 0},       {Job::Stream, 1},          {Job::Stream, 15},
        {Job::Stream, 16},         {Job::Stream, 17},      {Job::Stream, 4095},       {Job::Stream, 65536},
        {Job::Stream, kMiB + 3},   {Job::Stream, 5 * kMiB}, {Job::Echo, 1},           {Job::Echo, 16},
        {Job::Echo, 70000},        {Job::Echo, kMiB},      {Job::Echo, 3 * kMiB + 1}, {Job::Hello, 0},
        {Job::Hello, 0},           {Job::Hello, 0},        {Job::Hello, 0},           {Job::Hello, 0},
    };
    ASSERT_EQ(20u, jobs.size());

    std::vector<std::string> failures(jobs.size());
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < jobs.size(); ++i) {
        threads.emplace_back([&, i] {
            const Job job = jobs[i];
            httplib::Client client("127.0.0.1", mappedPort_);
            client.set_read_timeout(120, 0);
            client.set_write_timeout(120, 0);
            while (!go) std::this_thread::yield();
            if (job.kind == Job::Stream) {
                PatternCheck check(i);
                auto r = client.Get(("/stream?bytes=" + std::to_string(job.bytes) + "&seed=" + std::to_string(i)).c_str(),
                                    [&check](const char* data, size_t n) { return check.Feed(data, n); });
                if (!r || r->status != 200 || !check.Good() || check.Received() != job.bytes)
                    failures[i] = "stream of " + std::to_string(job.bytes) + ": got " + std::to_string(check.Received()) +
                                  (check.Good() ? "" : ", bytes differ");
            } else if (job.kind == Job::Echo) {
                std::string body(job.bytes, '\0');
                FillPattern(100 + i, 0, body.data(), body.size());
                auto r = client.Post("/echo", body, "application/octet-stream");
                if (!r || r->body != body) failures[i] = "echo of " + std::to_string(job.bytes);
            } else {
                auto r = client.Get("/hello");
                if (!r || r->body != "box says hi") failures[i] = "hello";
            }
        });
    }
    go = true;
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < failures.size(); ++i) EXPECT_EQ("", failures[i]) << "request " << i;

    // Every request ended with the close exchange: nothing is left on either side.
    EXPECT_TRUE(WaitForForwards(0)) << GetClientForwardedConnectionCount(key_) << " still held";
    EXPECT_TRUE(sim_->box()->waitFor(
        [](const p2psim::BoxPeerStats& s) { return s.forwardsOpened == 20 && s.forwardsClosed == 20; }, 10s));
    const auto stats = sim_->box()->stats();
    EXPECT_EQ(20, stats.accessPackets);
    EXPECT_EQ(0, stats.decodeFailures);
    EXPECT_EQ(0, Losses::Count().load());
}

// The mapped port's side of a local connection sends as its window allows: bytes between two
// processes of one machine are not paced as for a network path.
TEST_F(SimTunnel, MappedPortsConnectionsSendWithoutPacing) {
    OpenTunnel();
    const int local = ConnectLocal(mappedPort_);
    ASSERT_GE(local, 0);
    ASSERT_TRUE(WaitForForwards(1));
    const int ourPort = EndPort(local, false);
    int listening = -1, accepted = -1;
    for (int fd = 0; fd < 4096; ++fd) {
        if (fd == local || EndPort(fd, false) != mappedPort_) continue;
        if (EndPort(fd, true) == ourPort) accepted = fd;
        else if (EndPort(fd, true) == 0) listening = fd;
    }
    ASSERT_GE(listening, 0);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ("reno", CongestionControlOf(listening));
    EXPECT_EQ("reno", CongestionControlOf(accepted));
    close(local);
    EXPECT_TRUE(WaitForForwards(0));
    EXPECT_EQ(0, Losses::Count().load());
}

// A local reader that stops reading holds the box's bytes back at the box instead of piling them
// up in the client, and a stall longer than the silence limit does not cost the tunnel.
TEST_F(SimTunnel, SlowReaderBacksUpToTheBoxAndKeepsTheTunnel) {
    OpenTunnel();
    constexpr std::uint64_t kBody = 160 * kMiB;
    const int fd = ConnectLocal(mappedPort_);
    ASSERT_GE(fd, 0);
    const std::string request = "GET /stream?bytes=" + std::to_string(kBody) +
                                "&seed=7 HTTP/1.1\r\nHost: box\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(static_cast<ssize_t>(request.size()), send(fd, request.data(), request.size(), 0));

    // 6 s here is past the six silent ticks (4.2 s) after which an unheard box counts as lost.
    std::this_thread::sleep_for(6s);
    const std::uint64_t sentWhileStalled = sim_->box()->stats().bytesFromService;
    EXPECT_LT(sentWhileStalled, 64 * kMiB) << "the client buffered what its reader did not take";
    EXPECT_EQ(0, Losses::Count().load());

    std::string head;
    PatternCheck check(7);
    ASSERT_TRUE(ReadAnswer(fd, &head, [&check](const char* d, size_t n) { check.Feed(d, n); }));
    close(fd);
    EXPECT_EQ(0u, head.rfind("HTTP/1.1 200", 0)) << head;
    EXPECT_EQ(kBody, check.Received());
    EXPECT_TRUE(check.Good());
    EXPECT_EQ(0, Losses::Count().load());
    EXPECT_EQ(8, GetClientTunnelInfomation(key_).m_nP2PType);
    EXPECT_TRUE(WaitForForwards(0));
}

// While the tunnel cannot send, local connections stop reading once they have read their share,
// also one that opens after the tunnel asked to pause; everything arrives once the box reads again.
TEST_F(SimTunnel, UploadsStopReadingWhileTheTunnelCannotSend) {
    OpenTunnel();
    constexpr std::uint64_t kBody = 96 * kMiB;
    auto open = [this](std::uint64_t bytes) {
        const int fd = ConnectLocal(mappedPort_);
        const std::string head = "POST /held HTTP/1.1\r\nHost: box\r\nContent-Type: application/octet-stream\r\n"
                                 "Content-Length: " + std::to_string(bytes) + "\r\nConnection: close\r\n\r\n";
        send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        SetNonBlocking(fd, true);
        return fd;
    };
    // The service holds the first upload unread, which stops the box and then the tunnel.
    const int first = open(kBody);
    ASSERT_GE(first, 0);
    const std::uint64_t firstTaken = WritePattern(first, 1, 0, kBody, 1500ms);
    const int second = open(kBody);
    ASSERT_GE(second, 0);
    const std::uint64_t secondTaken = WritePattern(second, 2, 0, kBody, 1500ms);
    // A reader without limit takes all 96 MiB into the client's queue. What a limited one leaves
    // taken sits mostly in the kernel's socket buffers along the way (test, client, relay, box,
    // service), which autotune up to 32 MiB per receiving side here: usually 20-30 MiB in all, but
    // more when a busy machine lets them grow, so the bound leaves that room.
    EXPECT_LT(firstTaken, 64 * kMiB);
    EXPECT_LT(secondTaken, 64 * kMiB) << "a connection opened during the pause read on without limit";

    Release();
    std::uint64_t firstDone = 0, secondDone = 0;
    std::thread a([&] {
        SetNonBlocking(first, false);
        firstDone = WritePattern(first, 1, firstTaken, kBody, 60s);
    });
    std::thread b([&] {
        SetNonBlocking(second, false);
        secondDone = WritePattern(second, 2, secondTaken, kBody, 60s);
    });
    a.join();
    b.join();
    EXPECT_EQ(kBody, firstDone);
    EXPECT_EQ(kBody, secondDone);
    for (int fd : {first, second}) {
        std::string head, body;
        EXPECT_TRUE(ReadAnswer(fd, &head, [&body](const char* d, size_t n) { body.append(d, n); }));
        EXPECT_EQ(std::to_string(kBody), body);
        close(fd);
    }
    EXPECT_TRUE(WaitForForwards(0));
}

namespace {

// The box's port 80 is a listener that takes connections and never answers, so forwarded
// connections stay open for as long as the local side keeps them.
class CappedTunnel : public SimTunnel {
protected:
    void SetUp() override {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(0, bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
        ASSERT_EQ(0, listen(listener_, 1024));
        socklen_t length = sizeof(address);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        SetUpWith({"127.0.0.1", ntohs(address.sin_port)});
    }
    void TearDown() override {
        SimTunnel::TearDown();
        close(listener_);
    }
    int listener_ = -1;
};

}  // namespace

TEST_F(CappedTunnel, OpenConnectionsAreCappedPerTunnel) {
    OpenTunnel();
    std::vector<int> open;
    for (int i = 0; i < 256; ++i) {
        open.push_back(ConnectLocal(mappedPort_));
        ASSERT_GE(open.back(), 0);
    }
    ASSERT_TRUE(WaitForForwards(256));

    // One more is closed at once.
    const int extra = ConnectLocal(mappedPort_);
    ASSERT_GE(extra, 0);
    pollfd p{extra, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 5000));
    char byte;
    EXPECT_EQ(0, recv(extra, &byte, 1, 0));
    close(extra);
    EXPECT_EQ(256, GetClientForwardedConnectionCount(key_));

    // A place that frees up is taken again, and that connection stays.
    close(open.front());
    open.erase(open.begin());
    ASSERT_TRUE(WaitForForwards(255));
    open.push_back(ConnectLocal(mappedPort_));
    ASSERT_TRUE(WaitForForwards(256));
    pollfd q{open.back(), POLLIN, 0};
    EXPECT_EQ(0, poll(&q, 1, 300));

    for (int fd : open) close(fd);
    EXPECT_TRUE(WaitForForwards(0));
    EXPECT_EQ(0, Losses::Count().load());
}
