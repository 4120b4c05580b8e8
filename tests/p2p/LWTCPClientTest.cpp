// The engine stream against real peers on 127.0.0.1: the box's engine end from p2psim (its own
// thread and socket), a raw UDP socket speaking golden segments, and the lossy relay.
#include <gtest/gtest.h>

#include <p2psim/EngineLink.h>
#include <p2psim/LossyUdpRelay.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "p2p/CBasePacket.h"
#include "p2p/CUDPClient.h"
#include "p2p/EventLoop.h"
#include "p2p/LWTCPClient.h"

using namespace p2p;
using p2psim::UniqueFd;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A reproducible byte stream: both ends generate it and compare piece by piece.
class PatternStream {
public:
    // The seed must not be zero: shifts and XORs turn a zero state into zero again, so the stream
    // would be all zero bytes and could not reveal misplaced data.
    explicit PatternStream(std::uint32_t seed) : x_(seed) {}
    // The state carries over between calls, so the bytes depend only on how many came before and
    // not on how they were split. A writer filling 64 KiB chunks and a receiver filling whatever
    // size arrived therefore get the same stream from the same seed.
    void Fill(std::uint8_t* out, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            x_ ^= x_ << 13;
            x_ ^= x_ >> 17;
            x_ ^= x_ << 5;
            // Bits 7 to 14 of the state become the output byte.
            out[i] = static_cast<std::uint8_t>(x_ >> 7);
        }
    }

private:
    std::uint32_t x_;
};

Bytes FromHex(const std::string& hex) {
    Bytes out;
    // The bound i + 1 < size keeps substr on a full pair, so a lone last digit is dropped. "00 19"
    // gives {0x00, 0x19}; text that does not start with a hex digit makes std::stoi throw.
    for (size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// sin_port stays 0 from the value initialization, so the kernel picks a free port and parallel
// test runs do not collide. getsockname then reads back the chosen port, which is returned through
// port in host byte order.
UniqueFd BindUdp(std::uint16_t* port) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

void SendTo(int fd, std::uint16_t port, const Bytes& bytes) {
    const sockaddr_in to = Loopback(port);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Datagrams that reach fd within the time limit.
std::vector<Bytes> Receive(int fd, std::chrono::milliseconds limit) {
    std::vector<Bytes> out;
    // One deadline covers the whole call. The remaining time is computed anew for each poll, so a
    // steady flow of datagrams cannot extend the wait. The cast truncates, so less than 1 ms left
    // counts as 0 and ends the loop.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        // Larger than any UDP payload over IPv4, so recv never cuts a datagram and the resize
        // below gives its true length.
        Bytes b(65536);
        const ssize_t n = ::recv(fd, b.data(), b.size(), 0);
        if (n <= 0) break;
        b.resize(static_cast<size_t>(n));
        out.push_back(b);
    }
    return out;
}

// Fixture for a client that lives on the test's own uv loop, while the box runs beside it. Loop
// events reach the client only while RunUntil is running, so a test that checks state between two
// calls sees exactly what its own direct calls did.
class EngineStreamTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, uv_loop_init(&loop)); }
    void TearDown() override {
        // The client goes first, while the relay and the box still exist to receive what it sends
        // on destruction. Tests that already destroyed the client, or never made a box or relay,
        // reset an empty pointer, which does nothing.
        client.reset();
        box.reset();
        relay.reset();
        uv_stop(&loop);
        RunLoopUntilStopped(&loop, nullptr);
    }

    // Runs the loop until done() holds or the time runs out.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        // Both timers are local and capture done and the loop by reference, so they must not
        // outlive this call. With a condition that is never true, the function simply runs the
        // loop for the given time; several tests use it that way.
        UvTimer poll(&loop);
        poll.SetCallback([&] {
            if (done()) uv_stop(&loop);
        });
        // Fires at once and then every 5 ms, so a condition that already holds ends the run almost
        // immediately.
        poll.Start(0, 5);
        UvTimer guard(&loop);
        guard.SetCallback([&] { uv_stop(&loop); });
        guard.Start(static_cast<std::uint64_t>(limit.count()), 0);
        uv_run(&loop, UV_RUN_DEFAULT);
        // Evaluated again instead of remembering which timer fired, so a condition that came true
        // just as the time ran out still counts.
        return done();
    }

    // The client listens on its socket, the box connects, directly or through a lossy relay.
    void Open(const p2psim::LossProfile* profile) {
        // The client's socket is bound first because its port is needed to set up the relay or to
        // tell the box where to send.
        auto socket = std::make_unique<CUDPClient>(&loop, InetAddress("127.0.0.1", 0));
        const auto clientPort = static_cast<std::uint16_t>(socket->BoundPort());
        std::uint16_t boxPort = 0;
        UniqueFd boxUdp = BindUdp(&boxPort);
        std::uint16_t boxSendsTo = clientPort;
        std::uint16_t clientSendsTo = boxPort;
        // With a relay, each side is given a relay port in place of the other's real one: the box
        // sends to the front port, the client to the back port. Both directions then pass through
        // the loss profile.
        if (profile != nullptr) {
            relay = std::make_unique<p2psim::LossyUdpRelay>("127.0.0.1", clientPort, *profile);
            ASSERT_TRUE(relay->start());
            boxSendsTo = relay->frontPort();
            clientSendsTo = relay->backPort();
        }
        client = std::make_unique<LWTCPClient>(&loop, std::move(socket), InetAddress("127.0.0.1", clientSendsTo));
        ASSERT_TRUE(client->IsValid());
        client->SetAcceptedCallback([this](LWTCPClient*) { ++accepted; });
        // Listening starts before the box does, so the box's first connection attempt already
        // finds a listener.
        ASSERT_TRUE(client->Listen());
        box = std::make_unique<p2psim::EngineLink>(std::move(boxUdp), Loopback(boxSendsTo));
        ASSERT_TRUE(box->start(p2psim::EngineLink::Role::Connect));
        // The long limit leaves room for handshake segments that the relay drops and that have to
        // be sent again.
        ASSERT_TRUE(RunUntil([&] { return accepted == 1; }, std::chrono::seconds(20)));
        boxStream = box->waitStream(std::chrono::seconds(5));
        ASSERT_TRUE(boxStream.valid());
    }

    uv_loop_t loop;
    std::unique_ptr<p2psim::LossyUdpRelay> relay;
    std::unique_ptr<LWTCPClient> client;
    std::unique_ptr<p2psim::EngineLink> box;
    // The test's end of the box's stream: bytes sent here come out at the client, and bytes the
    // client sends are received here.
    UniqueFd boxStream;
    int accepted = 0;
};

}  // namespace

TEST_F(EngineStreamTest, FiftyMebibytesArriveByteIdenticalThroughLossReorderingAndDuplicates) {
    p2psim::LossProfile profile;
    profile.lossPercent = 5;
    profile.duplicatePercent = 5;
    profile.reorderPercent = 5;
    // No added delay: a held-back datagram is overtaken by everything sent in the next 3 ms.
    profile.delayMs = 0;
    profile.reorderMs = 3;
    profile.seed = 7;
    Open(&profile);

    // Both totals are exact multiples of their piece size: 52428800 bytes are 800 chunks of 65536,
    // and 4194304 bytes are 256 sends of 16384. The sending loops therefore stop exactly at the
    // total.
    constexpr size_t kDown = 50u << 20;  // box to client
    constexpr size_t kUp = 4u << 20;     // client to box, at the same time
    // Seed 11 belongs to the downward stream and 23 to the upward one; each must match the
    // generator at the other end.
    PatternStream expectDown(11);
    size_t downReceived = 0;
    bool downIntact = true;
    // Pieces arrive in any size, so the expected stream advances by exactly n each time. One lost
    // or repeated byte shifts everything after it and shows up as a mismatch.
    client->SetOnData([&](BaseReliableClient*, const std::uint8_t* bytes, size_t n) {
        Bytes expected(n);
        expectDown.Fill(expected.data(), n);
        if (std::memcmp(expected.data(), bytes, n) != 0) downIntact = false;
        downReceived += n;
    });
    // An early close is recorded as damage, which makes the finished condition true and ends the
    // wait without running into the stall limit.
    client->SetOnClose([&](BaseReliableClient*) { downIntact = false; });

    const int fd = boxStream.get();
    std::thread writer([fd] {
        PatternStream down(11);
        Bytes chunk(64 * 1024);
        for (size_t sent = 0; sent < kDown; sent += chunk.size()) {
            down.Fill(chunk.data(), chunk.size());
            // MSG_NOSIGNAL turns a write to a closed stream into an error return; otherwise
            // SIGPIPE would end the whole test process.
            if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(chunk.size())) return;
        }
    });
    // Atomic because the reader thread writes them while the loop's thread reads them. The
    // downward counters need no such care, being touched only by callbacks and checks on the
    // loop's thread.
    std::atomic<size_t> upReceived{0};
    std::atomic<bool> upIntact{true};
    std::thread reader([fd, &upReceived, &upIntact] {
        PatternStream expect(23);
        Bytes buffer(64 * 1024), expected(64 * 1024);
        while (upReceived < kUp) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) return;
            expect.Fill(expected.data(), static_cast<size_t>(n));
            if (std::memcmp(expected.data(), buffer.data(), static_cast<size_t>(n)) != 0) upIntact = false;
            upReceived += static_cast<size_t>(n);
        }
    });
    PatternStream up(23);
    Bytes upBytes(kUp);
    up.Fill(upBytes.data(), kUp);
    for (size_t sent = 0; sent < kUp; sent += 16384) client->Send(upBytes.data() + sent, 16384);

    const auto start = std::chrono::steady_clock::now();
    // However loaded the machine, bytes keep moving while the stream works; it has failed once
    // neither way moved for 20 s (it moves megabytes a second).
    const auto finished = [&] { return (downReceived >= kDown && upReceived >= kUp) || !downIntact; };
    bool done = false;
    // Each round lasts up to 20 s, and another follows as long as either counter moved during the
    // last one. A slow machine thus gets more time, while a stalled stream ends after one idle
    // round.
    for (size_t downBefore = 0, upBefore = 0;;) {
        done = RunUntil(finished, std::chrono::seconds(20));
        if (done || (downReceived == downBefore && upReceived == upBefore))
            break;
        downBefore = downReceived;
        upBefore = upReceived;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::shutdown(fd, SHUT_RDWR);
    // The shutdown wakes a thread still blocked in send or recv, so both joins return even after a
    // failure. They must come before the assertions: ASSERT_TRUE leaves the test, and destroying a
    // joinable std::thread terminates the process.
    writer.join();
    reader.join();
    const auto counts = relay->counts();
    std::printf("50 MiB down + 4 MiB up in %.1f s; relay: %llu in, %llu dropped, %llu duplicated, %llu reordered\n",
                seconds, static_cast<unsigned long long>(counts.in), static_cast<unsigned long long>(counts.dropped),
                static_cast<unsigned long long>(counts.duplicated), static_cast<unsigned long long>(counts.reordered));
    ASSERT_TRUE(done) << downReceived << " down, " << upReceived << " up";
    EXPECT_TRUE(downIntact);
    EXPECT_EQ(kDown, downReceived);
    EXPECT_TRUE(upIntact);
    EXPECT_EQ(kUp, upReceived.load());
    // Proves that the relay really interfered; otherwise the test could pass over an undisturbed
    // path.
    EXPECT_GT(counts.dropped, 0u);
    EXPECT_GT(counts.duplicated, 0u);
    EXPECT_GT(counts.reordered, 0u);
}

TEST_F(EngineStreamTest, SendOfFiveThousandBytesGoesToTheEngineAtOnceAndResumes) {
    Open(nullptr);
    int resumed = 0, paused = 0;
    client->SetOnResume([&] { ++resumed; });
    client->SetOnPause([&] { ++paused; });
    Bytes data(5000);
    PatternStream(3).Fill(data.data(), data.size());
    client->Send(data.data(), data.size());
    // The loop has not run since Send, so these three checks show that Send itself handed
    // everything over and called the resume callback before returning.
    EXPECT_EQ(0u, client->PendingSendBytes());
    EXPECT_EQ(1, resumed);
    EXPECT_EQ(0, paused);
    Bytes got;
    std::thread reader([&] {
        Bytes buffer(8192);
        while (got.size() < data.size()) {
            const ssize_t n = ::recv(boxStream.get(), buffer.data(), buffer.size(), 0);
            if (n <= 0) return;
            got.insert(got.end(), buffer.begin(), buffer.begin() + n);
        }
    });
    RunUntil([&] { return got.size() >= data.size(); }, std::chrono::seconds(5));
    ::shutdown(boxStream.get(), SHUT_RD);
    reader.join();
    EXPECT_EQ(data, got);
}

// Bytes that arrive while the tunnel has not started reading wait, and are handed on as soon as it
// does, without waiting for more data to arrive.
TEST_F(EngineStreamTest, HeldBytesAreHandedOnWhenReadingStarts) {
    Open(nullptr);
    client->StopRead();
    std::vector<std::int32_t> commands;
    client->SetOnPacket([&](BaseReliableClient*, const CBasePacket& packet) { commands.push_back(packet.Command()); });
    const std::uint8_t payload[24] = {1, 2, 3};
    CBasePacket frame(3, sizeof payload, payload);
    ASSERT_EQ(static_cast<ssize_t>(frame.FrameSize()), ::send(boxStream.get(), frame.FrameBytes(), frame.FrameSize(), 0));
    // Waits until the whole frame is held, so that StartRead needs nothing further from the
    // network to deliver it.
    ASSERT_TRUE(RunUntil([&] { return client->HeldBytes() == frame.FrameSize(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(commands.empty());
    client->StartRead();
    // Checked without running the loop again: the packet callback has to run inside StartRead.
    ASSERT_EQ(1u, commands.size());
    EXPECT_EQ(3, commands[0]);
    EXPECT_EQ(0u, client->HeldBytes());
}

// The box ends the stream: one onClose; the owner destroys the client inside it, which answers
// with its own FIN, so that the box's engine finishes its closing handshake.
TEST_F(EngineStreamTest, PeerCloseEndsTheStreamOnceAndTheClientMayBeDestroyedInside) {
    Open(nullptr);
    int closes = 0;
    client->SetOnClose([&](BaseReliableClient*) {
        // Counted before the reset, because reset destroys the client that is making this call;
        // nothing captured may be relied on afterwards.
        ++closes;
        client.reset();
    });
    boxStream.reset();
    ASSERT_TRUE(RunUntil([&] { return closes == 1 && box->finished(); }, std::chrono::seconds(10)));
    EXPECT_EQ(1, closes);
    EXPECT_EQ(nullptr, client);
    EXPECT_EQ(0, box->error());
}

// Replaces the box with a bare UDP socket, so that each segment is sent and checked as bytes. The
// fixture's box and relay stay empty here.
class RawPeerTest : public EngineStreamTest {
protected:
    // The client listens; the raw peer sends the golden SYN, checks the golden SYN+ACK and completes
    // the handshake with the golden ACK.
    void Handshake() {
        auto socket = std::make_unique<CUDPClient>(&loop, InetAddress("127.0.0.1", 0));
        clientPort = static_cast<std::uint16_t>(socket->BoundPort());
        std::uint16_t peerPort = 0, strangerPort = 0;
        peer = BindUdp(&peerPort);
        stranger = BindUdp(&strangerPort);
        client = std::make_unique<LWTCPClient>(&loop, std::move(socket), InetAddress("127.0.0.1", peerPort));
        client->SetAcceptedCallback([this](LWTCPClient*) { ++accepted; });
        // Only counts and leaves the client alive, so a test can still inspect its state after the
        // peer has closed.
        client->SetOnClose([this](BaseReliableClient*) { ++closes; });
        ASSERT_TRUE(client->Listen());

        SendTo(peer.get(), clientPort,
               FromHex("00 00 19 6d 00 00 00 00 60 02 f1 c0 8c 8c 00 00 02 04 02 18 01 03 03 06"));
        // Gives the client 50 ms of loop time to read the SYN and answer; the result is false by
        // design and is ignored.
        RunUntil([] { return false; }, std::chrono::milliseconds(50));
        auto replies = Receive(peer.get(), std::chrono::milliseconds(50));
        ASSERT_EQ(1u, replies.size());
        EXPECT_EQ(FromHex("00 00 19 6e 00 00 19 6e 60 12 f1 c0 73 0d 00 00 02 04 02 18 01 03 03 06"), replies[0]);
        // Takes up the numbers of the exchange: sequence 0x196e (6510) is one past the SYN's
        // 0x196d, and acknowledgement 0x196f (6511) is one past the client's own 0x196e, as a SYN
        // uses up one sequence number.
        SendTo(peer.get(), clientPort, FromHex("00 00 19 6e 00 00 19 6f 40 10 0b c7 81 35 00 00"));
        ASSERT_TRUE(RunUntil([&] { return accepted == 1; }, std::chrono::seconds(2)));
        EXPECT_EQ(tcpengine::TcpState::Established, client->State());
    }

    // Destroys the client and returns what reaches the peer in the next 300 ms.
    std::vector<Bytes> DestroyClient() {
        client.reset();
        // The loop is not run here, so a datagram that arrives has to be sent by the destruction
        // itself and not by a later timer.
        return Receive(peer.get(), std::chrono::milliseconds(300));
    }

    std::uint16_t clientPort = 0;
    UniqueFd peer, stranger;
    int closes = 0;
};

// A segment from a third address changes nothing; the peer's FIN ends the stream once.
TEST_F(RawPeerTest, PeerFinClosesOnceAndAStrangerIsIgnored) {
    Handshake();
    // The same bytes go out from both sockets, so the source address is the only thing that can
    // explain the different outcome.
    const Bytes fin = FromHex("00 00 19 6e 00 00 19 6f 40 11 0b c7 00 00 00 00");
    SendTo(stranger.get(), clientPort, fin);
    RunUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(0, closes);
    EXPECT_EQ(tcpengine::TcpState::Established, client->State());
    SendTo(peer.get(), clientPort, fin);
    ASSERT_TRUE(RunUntil([&] { return closes == 1; }, std::chrono::seconds(2)));
    // Keeps the loop going after the first close, so that a second onClose would be noticed.
    RunUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(1, closes);
    // The peer has finished but the client has not sent its own FIN yet; that happens on
    // destruction below.
    EXPECT_EQ(tcpengine::TcpState::CloseWait, client->State());
    // Drained first, so that the single datagram counted after the destruction can only be the
    // client's FIN.
    Receive(peer.get(), std::chrono::milliseconds(20));  // the ACK of the FIN
    const auto last = DestroyClient();
    ASSERT_EQ(1u, last.size());
    // Byte 9 holds the flags, and the mask keeps its low six bits: 0x11 is FIN (0x01) plus ACK
    // (0x10).
    EXPECT_EQ(0x11, last[0][9] & 0x3F);
}

// Destroying an established client sends exactly one FIN, and no tick runs after it.
TEST_F(RawPeerTest, DestroyingAnEstablishedClientSendsOneFin) {
    Handshake();
    const auto last = DestroyClient();
    ASSERT_EQ(1u, last.size());
    // Sequence 6511 (after our SYN+ACK), acknowledging 6510, FIN+ACK, window 3015.
    EXPECT_EQ(FromHex("00 00 19 6f 00 00 19 6e 40 11 0b c7"), Bytes(last[0].begin(), last[0].begin() + 12));
    // Sixteen bytes are the bare header, with neither options nor payload behind it.
    EXPECT_EQ(16u, last[0].size());
}
