#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "p2p/CBasePacket.h"
#include "p2p/CTCPClient.h"
#include "p2p/CUDPClient.h"
#include "p2p/EventLoop.h"
#include "p2p/InetAddress.h"

using namespace p2p;
using Clock = std::chrono::steady_clock;

namespace {

// A loop owned by the test, run on the test's thread, with a safety stop.
class LoopFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, uv_loop_init(&loop)); }
    // Locals of the test body are gone by now, but libuv finishes closing a handle only in a later
    // turn of its loop, so the loop has to be run once more before its memory goes away with the
    // fixture.
    void TearDown() override {
        uv_stop(&loop);  // as the owner's stop request would
        RunLoopUntilStopped(&loop, [this] { CleanUp(); });
    }
    // Hook for fixtures that hold objects living on the loop: TearDown() hands it to the last run
    // of the loop, so they are released before the loop ends.
    virtual void CleanUp() {}

    // Runs until Stop() or the deadline; false on the deadline.
    bool RunFor(std::chrono::milliseconds limit) {
        // Reset on entry because a test may call this more than once; a Stop() made before the
        // call is therefore forgotten.
        stopped = false;
        UvTimer guard(&loop);
        bool timedOut = false;
        guard.SetCallback([&] {
            timedOut = true;
            uv_stop(&loop);
        });
        // One shot, since the repeat is 0. UV_RUN_ONCE blocks while nothing is due, so without
        // this armed timer an event that never comes would hang the test instead of failing it.
        guard.Start(static_cast<std::uint64_t>(limit.count()), 0);
        while (!stopped && !timedOut) uv_run(&loop, UV_RUN_ONCE);
        // When the stop and the deadline fall in the same turn, the deadline wins and the result
        // is false.
        return !timedOut;
    }
    // Sets the flag without stopping libuv: the current turn runs to its end, so other callbacks
    // due in it still run before RunFor() returns.
    void Stop() { stopped = true; }

    uv_loop_t loop;
    bool stopped = false;
};

}  // namespace

TEST(InetAddress, TextForms) {
    InetAddress address("192.168.1.20", 9989);
    EXPECT_EQ("192.168.1.20:9989", address.ToString());
    EXPECT_EQ(AF_INET, address.Family());
    // Goes through the raw sockaddr and back, so a port left in the wrong byte order would show
    // here.
    InetAddress copy(address.SockAddr());
    EXPECT_EQ("192.168.1.20", copy.Ip());
    EXPECT_EQ(9989, copy.Port());
    // Text that is no IPv4 address does not throw; it leaves INADDR_NONE in the address.
    InetAddress none("not an address", 1);
    EXPECT_EQ(INADDR_NONE, reinterpret_cast<const sockaddr_in*>(none.SockAddr())->sin_addr.s_addr);
    EXPECT_TRUE(InetAddress().ToString().empty());
}

TEST(LocalAddresses, FilterDropsLoopbackAndLinkLocal) {
    const std::vector<std::string> input = {"127.0.0.1", "127.0.1.1", "169.254.3.4", "169.1.2.3",
                                            "10.1.2.3", "192.168.0.7", "bogus"};
    EXPECT_EQ((std::vector<std::string>{"169.1.2.3", "10.1.2.3", "192.168.0.7"}), FilterLocalIPList(input));
    const auto all = GetLocalIPList();
    EXPECT_NE(all.end(), std::find(all.begin(), all.end(), "127.0.0.1"));
    // rfind with position 0 can match at the start alone, so this is a "does not begin with"
    // check.
    for (const auto& ip : GetFilterLocalIPList()) EXPECT_NE(0u, ip.rfind("127.", 0));
}

TEST_F(LoopFixture, TimerFiresAtOnceThenAtItsCadence) {
    UvTimer timer(&loop);
    std::vector<Clock::time_point> ticks;
    const auto start = Clock::now();
    timer.SetCallback([&] {
        ticks.push_back(Clock::now());
        if (ticks.size() == 4) Stop();
    });
    // First argument is the delay, second the repeat: ticks come at about 0, 100, 200 and 300 ms,
    // which gives three gaps to check.
    timer.Start(0, 100);
    ASSERT_TRUE(RunFor(std::chrono::seconds(5)));
    EXPECT_LT(ticks[0] - start, std::chrono::milliseconds(50));
    for (size_t i = 1; i < ticks.size(); ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(ticks[i] - ticks[i - 1]);
        EXPECT_GE(gap.count(), 90);
        EXPECT_LT(gap.count(), 400);
    }
    // A restart of a running timer postpones it.
    timer.Stop();
    EXPECT_FALSE(timer.IsStarted());
}

TEST_F(LoopFixture, RestartPostponesAndStopSilences) {
    UvTimer late(&loop), nudger(&loop), end(&loop);
    int lateFired = 0;
    Clock::time_point lateAt;
    late.SetCallback([&] {
        ++lateFired;
        lateAt = Clock::now();
    });
    const auto start = Clock::now();
    late.Start(150, 0);
    // Moves the late timer's due time: set at 0 ms for 150, set again at 100 ms, it is now due at
    // 250. If the second start did not replace the first, it would fire at 150 and miss the 240 ms
    // bound below. The run lasts until 400 ms, so a second firing would be counted too.
    nudger.SetCallback([&] { late.Start(150, 0); });
    nudger.Start(100, 0);
    end.SetCallback([&] { Stop(); });
    end.Start(400, 0);
    ASSERT_TRUE(RunFor(std::chrono::seconds(5)));
    EXPECT_EQ(1, lateFired);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(lateAt - start).count(), 240);
}

TEST_F(LoopFixture, TimerMayDestroyItselfInItsCallback) {
    auto timer = std::make_unique<UvTimer>(&loop);
    // The reset destroys the timer whose callback is running, and Stop() after it still reads this
    // lambda's captures. UvTimer therefore has to keep the callable alive until it returns. The
    // repeat of 10 ms must not bring another call.
    timer->SetCallback([&] {
        timer.reset();
        Stop();
    });
    timer->Start(0, 10);
    ASSERT_TRUE(RunFor(std::chrono::seconds(2)));
    EXPECT_EQ(nullptr, timer);
    UvTimer neverStarted(&loop);  // closed without a stop at the end of the test
}

TEST_F(LoopFixture, AsyncWakesTheLoopFromAnotherThread) {
    std::thread::id ranOn;
    UvAsync async(&loop, [&](uv_loop_t* l) {
        EXPECT_EQ(&loop, l);
        ranOn = std::this_thread::get_id();
        Stop();
    });
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        async.Signal();
    });
    const bool woke = RunFor(std::chrono::seconds(5));
    // Joined before the assertion: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the whole process.
    other.join();
    ASSERT_TRUE(woke);
    EXPECT_EQ(std::this_thread::get_id(), ranOn);
}

TEST_F(LoopFixture, UdpClientsExchangeDatagrams) {
    // Port 0 lets the kernel choose, so parallel runs do not collide; BoundPort() tells the
    // result.
    CUDPClient a(&loop, InetAddress("127.0.0.1", 0));
    CUDPClient b(&loop, InetAddress("127.0.0.1", 0));
    ASSERT_TRUE(a.IsBound());
    ASSERT_NE(0, b.BoundPort());
    std::string gotByB, gotByA;
    InetAddress senderSeenByB;
    b.SetAddressCallback([&](CUDPClient* client, InetAddress, InetAddress sender) {
        EXPECT_EQ(&b, client);
        senderSeenByB = sender;
    });
    b.SetDatagramCallback([&](const std::uint8_t* bytes, size_t n, const sockaddr* from) {
        gotByB.assign(reinterpret_cast<const char*>(bytes), n);
        const InetAddress back(from);
        const std::string reply = "pong";
        b.SendTo(&back, reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size());
    });
    a.SetDatagramCallback([&](const std::uint8_t* bytes, size_t n, const sockaddr*) {
        gotByA.assign(reinterpret_cast<const char*>(bytes), n);
        Stop();
    });
    const InetAddress toB("127.0.0.1", b.BoundPort());
    const std::string ping = "SCOUT";
    ASSERT_TRUE(a.SendTo(&toB, reinterpret_cast<const std::uint8_t*>(ping.data()), ping.size()));
    // A null destination is refused with false and must not disturb the exchange already under
    // way.
    EXPECT_FALSE(a.SendTo(nullptr, reinterpret_cast<const std::uint8_t*>(ping.data()), ping.size()));
    ASSERT_TRUE(RunFor(std::chrono::seconds(5)));
    EXPECT_EQ("SCOUT", gotByB);
    EXPECT_EQ("pong", gotByA);
    // The sender's port as b saw it is a's bound port, which is why a reply sent there reaches a.
    EXPECT_EQ(a.BoundPort(), senderSeenByB.Port());
}

TEST_F(LoopFixture, UnboundUdpClientBindsOnFirstSend) {
    CUDPClient receiver(&loop, InetAddress("127.0.0.1", 0));
    // An empty address leaves the client without a local port until SendTo() has to give it one.
    CUDPClient sender(&loop, InetAddress());
    EXPECT_FALSE(sender.IsBound());
    bool got = false;
    receiver.SetDatagramCallback([&](const std::uint8_t*, size_t n, const sockaddr*) {
        got = n == 3;
        Stop();
    });
    const InetAddress to("127.0.0.1", receiver.BoundPort());
    ASSERT_TRUE(sender.SendTo(&to, reinterpret_cast<const std::uint8_t*>("abc"), 3));
    EXPECT_TRUE(sender.IsBound());
    ASSERT_TRUE(RunFor(std::chrono::seconds(5)));
    EXPECT_TRUE(got);
}

namespace {

class TcpFixture : public LoopFixture {
protected:
    // Run by the fixture's teardown. The connections go before the listener, and a pointer the
    // test has already reset is simply empty here.
    void CleanUp() override {
        accepted.reset();
        client.reset();
        listener.reset();
    }
    void Listen() {
        listener = std::make_unique<CTCPListener>();
        ASSERT_TRUE(listener->Listen(&loop, InetAddress("127.0.0.1", 0)));
        port = listener->BoundPort();
        ASSERT_NE(0, port);
    }
    std::unique_ptr<CTCPListener> listener;
    std::unique_ptr<CTCPClient> accepted;
    std::unique_ptr<CTCPClient> client;
    // The port the kernel chose; it stays set after the listener is gone, which the connect
    // failure test relies on.
    int port = 0;
};

}  // namespace

TEST_F(TcpFixture, ClientAndListenerExchangeFrames) {
    Listen();
    std::vector<std::pair<int, std::string>> serverGot, clientGot;
    listener->SetAcceptCallback([&](std::unique_ptr<CTCPClient> c, int listenPort) {
        EXPECT_EQ(0, listenPort);  // the port asked for
        accepted = std::move(c);
        accepted->SetOnPacket([&](BaseReliableClient* t, const CBasePacket& p) {
            serverGot.emplace_back(p.Command(), std::string(reinterpret_cast<const char*>(p.Payload()), p.Length()));
            if (serverGot.size() == 2) {
                const std::string reply = "answer to the registration";
                t->SendPacket(CBasePacket(104, static_cast<std::int32_t>(reply.size()), reply.data()));
                t->SendPacket(CBasePacket(1, 0, nullptr));
            }
        });
        // Reading starts after the packet callback is set, so no frame can arrive without a
        // handler. What the client sent earlier waits in the socket.
        accepted->StartRead();
    });
    client = CTCPClient::CreateTcpClient(&loop, true);
    ASSERT_NE(nullptr, client);
    client->SetOnConnected([&](CTCPClient* c) {
        const std::string key = "sid_ctok_NAME#001";
        c->SendPacket(CBasePacket(103, static_cast<std::int32_t>(key.size()), key.data()));
        c->SendPacket(CBasePacket(119, 5, "12345"));
    });
    client->SetOnPacket([&](BaseReliableClient*, const CBasePacket& p) {
        // Payload() is not touched for an empty packet, such as the command 1 above that was built
        // with a null pointer.
        clientGot.emplace_back(p.Command(), p.Length() ? std::string(reinterpret_cast<const char*>(p.Payload()), p.Length()) : "");
        if (clientGot.size() == 2) Stop();
    });
    client->Connect(InetAddress("127.0.0.1", port));
    ASSERT_TRUE(RunFor(std::chrono::seconds(5)));
    ASSERT_EQ(2u, serverGot.size());
    EXPECT_EQ(103, serverGot[0].first);
    EXPECT_EQ("sid_ctok_NAME#001", serverGot[0].second);
    EXPECT_EQ("12345", serverGot[1].second);
    ASSERT_EQ(2u, clientGot.size());
    EXPECT_EQ(104, clientGot[0].first);
    EXPECT_EQ("answer to the registration", clientGot[0].second);
    EXPECT_EQ(1, clientGot[1].first);
    EXPECT_EQ("", clientGot[1].second);
    EXPECT_TRUE(client->IsConnected());
    // Each frame costs 8 header bytes on top of its payload: 17 for the key and 5 for "12345", 38
    // in total. The receiving side counts headers as well, so both totals agree.
    EXPECT_EQ(static_cast<std::uint64_t>(8 + 17 + 8 + 5), client->BytesSent());
    EXPECT_EQ(client->BytesSent(), accepted->BytesReceived());
    EXPECT_EQ(port, client->GetPeerAddress().Port());
}

TEST_F(TcpFixture, ConnectFailureIsReported) {
    Listen();
    listener.reset();  // the port is now closed
    client = CTCPClient::CreateTcpClient(&loop, false);
    bool failed = false;
    // The test learns of the refused connection through this callback, run from the loop, and not
    // from Connect() itself.
    client->SetOnConnectFailed([&](CTCPClient*) {
        failed = true;
        Stop();
    });
    client->Connect(InetAddress("127.0.0.1", port));
    ASSERT_TRUE(RunFor(std::chrono::seconds(5)));
    EXPECT_TRUE(failed);
    EXPECT_FALSE(client->IsConnected());
}

// libuv would only tell at the connect; callers that draw a port at random need to know at once.
TEST_F(TcpFixture, BindToAPortInUseFailsAtOnce) {
    Listen();
    client = CTCPClient::CreateTcpClient(&loop, true);
    ASSERT_NE(nullptr, client);
    EXPECT_FALSE(client->Bind(InetAddress("127.0.0.1", port)));
    // A fresh client takes the place of the one whose bind failed, then binds to port 0 to show
    // that Bind() works and the chosen port can be read before a connect.
    client = CTCPClient::CreateTcpClient(&loop, true);
    ASSERT_TRUE(client->Bind(InetAddress("127.0.0.1", 0)));
    EXPECT_NE(0, client->GetLocalAddress().Port());
}

TEST_F(TcpFixture, ImpossibleLengthClosesTheConnectionAndOwnerMayDestroyInOnClose) {
    Listen();
    listener->SetAcceptCallback([&](std::unique_ptr<CTCPClient> c, int) {
        accepted = std::move(c);
        accepted->StartRead();
        // A header announcing a negative length, then a frame that must never be seen.
        const std::uint8_t evil[] = {0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
        // Send() writes the bytes as they are, while SendPacket() puts a header in front. The
        // valid frame behind the bad header must not be found by skipping ahead: the packet count
        // has to stay 0.
        accepted->Send(evil, sizeof(evil));
        accepted->SendPacket(CBasePacket(104, 3, "abc"));
    });
    client = CTCPClient::CreateTcpClient(&loop, false);
    int packets = 0;
    bool closed = false;
    client->SetOnPacket([&](BaseReliableClient*, const CBasePacket&) { ++packets; });
    // The owner destroys the client from inside the client's own callback, so the transport must
    // not touch its members once this returns, and the callable has to outlive the reset.
    client->SetOnClose([&](BaseReliableClient*) {
        closed = true;
        client.reset();
        Stop();
    });
    client->Connect(InetAddress("127.0.0.1", port));
    ASSERT_TRUE(RunFor(std::chrono::seconds(5)));
    EXPECT_TRUE(closed);
    EXPECT_EQ(0, packets);
}

TEST_F(TcpFixture, RawDataModeSkipsReassembly) {
    Listen();
    listener->SetAcceptCallback([&](std::unique_ptr<CTCPClient> c, int) {
        accepted = std::move(c);
        accepted->StartRead();
        accepted->SendPacket(CBasePacket(0, 4, "data"));
    });
    client = CTCPClient::CreateTcpClient(&loop, false);
    int packets = 0;
    size_t raw = 0;
    client->SetOnPacket([&](BaseReliableClient*, const CBasePacket&) { ++packets; });
    // With a data callback set, the packet callback stays silent even though it is set too.
    client->SetOnData([&](BaseReliableClient*, const std::uint8_t*, size_t n) {
        // TCP may split the bytes over several reads, so they are added up. The header is not
        // stripped: 8 bytes plus the 4 of "data" make 12.
        raw += n;
        if (raw == 12) Stop();
    });
    client->Connect(InetAddress("127.0.0.1", port));
    ASSERT_TRUE(RunFor(std::chrono::seconds(5)));
    EXPECT_EQ(0, packets);
    EXPECT_EQ(12u, raw);
}

// Frames that arrived in the same read as the one that made the owner stop reading stay buffered
// and reach whoever starts reading next.
TEST_F(TcpFixture, FramesBehindAStopReadAreHandedToTheNextReader) {
    Listen();
    listener->SetAcceptCallback([&](std::unique_ptr<CTCPClient> c, int) {
        accepted = std::move(c);
        accepted->StartRead();
        std::vector<std::uint8_t> both;
        CBasePacket first(301, 4, "ok!!"), second(3, 24, "012345678901234567890123");
        both.insert(both.end(), first.FrameBytes(), first.FrameBytes() + first.FrameSize());
        both.insert(both.end(), second.FrameBytes(), second.FrameBytes() + second.FrameSize());
        accepted->Send(both.data(), both.size());  // one write, very likely one read
    });
    client = CTCPClient::CreateTcpClient(&loop, false);
    std::vector<int> firstOwner, secondOwner;
    UvTimer handOver(&loop);
    client->SetOnPacket([&](BaseReliableClient* t, const CBasePacket& p) {
        firstOwner.push_back(p.Command());
        // The second frame may already sit in the buffer, so stopping has to end delivery at once,
        // not merely the reading of the socket.
        t->StopRead();
        // The 50 ms leave time for a frame delivered in spite of the stop to show up in
        // firstOwner. The handler is also replaced from the timer, not while it is running itself.
        handOver.Start(50, 0);
    });
    handOver.SetCallback([&] {
        client->SetOnPacket([&](BaseReliableClient*, const CBasePacket& p) {
            secondOwner.push_back(p.Command());
            Stop();
        });
        // The new handler is set first because this call has to bring out the buffered frame. No
        // further bytes come from the other side, so waiting for the socket to become readable
        // would end in the deadline.
        client->StartRead();
    });
    client->Connect(InetAddress("127.0.0.1", port));
    ASSERT_TRUE(RunFor(std::chrono::seconds(5)));
    EXPECT_EQ(std::vector<int>{301}, firstOwner);
    EXPECT_EQ(std::vector<int>{3}, secondOwner);
}

TEST_F(TcpFixture, FlowControlPausesAndResumes) {
    Listen();
    // Accept and pause can come in either order. If the pause is first, this flag makes the accept
    // callback start draining; if the accept is first, the pause callback finds the connection and
    // starts it.
    bool drain = false;
    auto startDraining = [&] {
        // The chunks are plain filler, not frames, so they must go to a data callback instead of
        // being parsed.
        accepted->SetOnData([](BaseReliableClient*, const std::uint8_t*, size_t) {});
        accepted->StartRead();
    };
    listener->SetAcceptCallback([&](std::unique_ptr<CTCPClient> c, int) {
        accepted = std::move(c);  // does not read until the sender is paused
        if (drain) startDraining();
    });
    client = CTCPClient::CreateTcpClient(&loop, false);
    int pauses = 0, resumes = 0;
    client->SetOnPause([&] {
        ++pauses;
        drain = true;
        if (accepted) startDraining();
    });
    client->SetOnResume([&] {
        ++resumes;
        Stop();
    });
    client->SetOnConnected([&](CTCPClient* c) {
        c->SetFlowControl(64 * 1024);
        // The loop below offers at most 400 times 64 KiB, which is 25 MiB, and ends early once the
        // pause callback has run inside Send().
        const std::vector<std::uint8_t> chunk(64 * 1024, 0x41);
        // Far more than the socket buffers take, so bytes queue in the transport.
        for (int i = 0; i < 400 && pauses == 0; ++i) c->Send(chunk.data(), chunk.size());
    });
    client->Connect(InetAddress("127.0.0.1", port));
    ASSERT_TRUE(RunFor(std::chrono::seconds(20)));
    // One pause and one resume: the callbacks tell a change of state, not every write above the
    // limit.
    EXPECT_EQ(1, pauses);
    EXPECT_EQ(1, resumes);
    // Resuming waits until the queue is below 16 KiB, a quarter of the 64 KiB at which the sender
    // was told to pause, so the two do not alternate on every write.
    EXPECT_LT(client->PendingWriteBytes(), 16u * 1024u);
}

namespace {

std::string CongestionControlOf(int fd) {
    char name[32] = {};
    socklen_t length = sizeof(name);
    if (getsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, name, &length) != 0) return "(unreadable)";
    // The name may fill the returned length without a closing zero, so the search for its end is
    // bounded.
    return std::string(name, strnlen(name, length));
}

std::string CongestionControlOf(CTCPClient& client) {
    uv_os_fd_t fd = -1;
    if (uv_fileno(reinterpret_cast<uv_handle_t*>(client.Handle()), &fd) != 0) return "(no socket)";
    return CongestionControlOf(fd);
}

// What the system gives a new TCP socket.
std::string SystemCongestionControl() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const std::string name = CongestionControlOf(fd);
    close(fd);
    return name;
}

}  // namespace

// Connections a listener accepts send as their window allows when the listener asked for it (the
// local side of a mapped port); otherwise they, like the connecting side, keep the system's choice.
TEST_F(TcpFixture, AcceptedConnectionsTakeTheListenersCongestionControl) {
    const std::string system = SystemCongestionControl();
    struct Case {
        bool local;
        std::string accepted;
    };
    for (const Case& c : {Case{true, "reno"}, Case{false, system}}) {
        SCOPED_TRACE(c.local ? "local listener" : "plain listener");
        Listen();
        if (c.local) {
            // Asked for after Listen() has made the socket and before the client connects, so it
            // is in force when the connection arrives.
            ASSERT_TRUE(listener->UseLocalCongestionControl());
        }
        listener->SetAcceptCallback([&](std::unique_ptr<CTCPClient> a, int) {
            accepted = std::move(a);
            Stop();
        });
        client = CTCPClient::CreateTcpClient(&loop, false);
        ASSERT_NE(nullptr, client);
        client->Connect(InetAddress("127.0.0.1", port));
        ASSERT_TRUE(RunFor(std::chrono::seconds(5)));
        ASSERT_NE(nullptr, accepted);
        EXPECT_EQ(c.accepted, CongestionControlOf(*accepted));
        // The connecting end must not be affected by what the listener asked for.
        EXPECT_EQ(system, CongestionControlOf(*client));
        // Emptied for the next round; otherwise its check for an accepted connection could pass on
        // this one.
        accepted.reset();
        client.reset();
        listener.reset();
    }
}
