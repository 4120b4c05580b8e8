// The KCP transport against a raw UDP peer that writes and reads KCP segments by hand, so the
// framing is checked against byte vectors rather than against KCP talking to itself.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../p2p/TestHex.h"
#include "UdpLoop.h"
#include "p2p/CBasePacket.h"
#include "p2p/KCPClient.h"

using namespace p2p;
using namespace udptest;
using namespace std::chrono_literals;

namespace {

// One KCP data segment (command 81) carrying a whole message, as the peer's side writes it.
std::vector<std::uint8_t> PushSegment(std::uint32_t sn, const std::vector<std::uint8_t>& message) {
    std::vector<std::uint8_t> out;
    // The conversation number opens the 24-byte header and must equal the client's, since KCP
    // refuses input for another conversation. Little-endian order puts it on the wire as 44 33 22
    // 11.
    PutLe32(out, 0x11223344);
    out.push_back(81);   // push
    out.push_back(0);    // last fragment
    // The window is a 16-bit little-endian field: 128 is the low byte and the 0 after it the high
    // byte.
    out.push_back(128);  // window 128
    out.push_back(0);
    PutLe32(out, 1000);  // timestamp
    PutLe32(out, sn);
    PutLe32(out, 0);     // una: nothing of the client's received
    PutLe32(out, static_cast<std::uint32_t>(message.size()));
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

// The first segment of a datagram with the given command, or an empty vector.
std::vector<std::uint8_t> FindSegment(const std::vector<Datagram>& datagrams, std::uint8_t command) {
    for (const auto& datagram : datagrams) {
        size_t at = 0;
        // A datagram may carry several segments back to back. A full header must remain before the
        // length at offset 20 is read; a 14-byte body then moves the position from 0 to 38.
        while (at + 24 <= datagram.bytes.size()) {
            const std::uint32_t length = GetLe32(datagram.bytes.data() + at + 20);
            // A body that runs past the end of the datagram stops the walk here, so the copy below
            // stays within the buffer. The search goes on with the next datagram.
            if (at + 24 + length > datagram.bytes.size()) break;
            if (datagram.bytes[at + 4] == command)
                return {datagram.bytes.begin() + at, datagram.bytes.begin() + at + 24 + length};
            at += 24 + length;
        }
    }
    return {};
}

// Runs the client and the hand-driven peer on one loop, so nothing moves until a test calls
// RunUntil or RunFor. The client's callbacks record into packets and closes, which the tests then
// inspect.
class KcpClientTest : public LoopFixture {
protected:
    void SetUp() override {
        LoopFixture::SetUp();
        peer = std::make_unique<RawPeer>(&loop, "127.0.0.1");
    }
    void CleanUp() override {
        // The client goes before the peer because its destruction still sends a close notice to
        // the peer's address.
        client.reset();
        peer.reset();
        stranger.reset();
    }

    void MakeClient(std::uint64_t silenceLimitMs = KCPClient::kSilenceLimitMs) {
        auto socket = std::make_unique<CUDPClient>(&loop, InetAddress("127.0.0.1", 0));
        // The system picks the port, and it has to be read before the socket is moved into the
        // client on the next line.
        clientAddress = InetAddress("127.0.0.1", socket->BoundPort());
        client = std::make_unique<KCPClient>(&loop, std::move(socket), peer->Address(), silenceLimitMs);
        client->SetOnPacket([this](BaseReliableClient*, const CBasePacket& packet) {
            // The payload is copied, so a test can examine it after the callback has returned.
            packets.emplace_back(packet.Command(), std::vector<std::uint8_t>(packet.Payload(), packet.Payload() + packet.Length()));
        });
        // A counter rather than a flag, so that a second close report would show.
        client->SetOnClose([this](BaseReliableClient*) { ++closes; });
    }

    std::unique_ptr<RawPeer> peer;
    std::unique_ptr<RawPeer> stranger;
    std::unique_ptr<KCPClient> client;
    InetAddress clientAddress;
    std::vector<std::pair<int, std::vector<std::uint8_t>>> packets;
    int closes = 0;
};

TEST_F(KcpClientTest, TenByteSendBecomesOneFourteenByteMessageInADatagramAtOnce) {
    MakeClient();
    const auto payload = Bytes("0123456789");
    client->Send(payload.data(), payload.size());
    ASSERT_TRUE(RunUntil([&] { return !peer->received.empty(); }, 2s));
    const auto& datagram = peer->received.front();
    EXPECT_EQ(clientAddress.ToString(), datagram.from.ToString());
    // 24 header bytes, then the 4-byte prefix and the 10 payload bytes, make 38.
    ASSERT_EQ(24u + 14u, datagram.bytes.size());
    // conv 0x11223344, push, fragment 0, window 1024; then (after the timestamp) sn 0, una 0,
    // length 14, and the message: four zero bytes and the ten bytes.
    EXPECT_EQ("44332211" "51" "00" "0004", ToHex(datagram.bytes.data(), 8));
    // Starts at offset 12 to skip the timestamp in bytes 8 to 11, which differs from run to run.
    EXPECT_EQ("00000000" "00000000" "0e000000" "00000000" "30313233343536373839",
              ToHex(datagram.bytes.data() + 12, datagram.bytes.size() - 12));
}

TEST_F(KcpClientTest, ReceivedMessageLosesItsPrefixAndFeedsTheFrames) {
    MakeClient();
    // Frame: command 1, length 0; then frame 7 with the 4-byte payload "abcd" (too short to mask).
    const auto message = FromHex("00000000" "0100000000000000" "0700000004000000" "61626364");
    // Both frames travel in one message of 4 + 8 + 12 = 24 bytes, so the client must split them by
    // their length fields.
    peer->SendTo(clientAddress, PushSegment(0, message));
    ASSERT_TRUE(RunUntil([&] { return packets.size() == 2; }, 2s));
    EXPECT_EQ(1, packets[0].first);
    EXPECT_TRUE(packets[0].second.empty());
    EXPECT_EQ(7, packets[1].first);
    EXPECT_EQ("61626364", ToHex(packets[1].second));
    // The peer's segment is acknowledged (command 82, sn 0).
    ASSERT_TRUE(RunUntil([&] { return !FindSegment(peer->received, 82).empty(); }, 2s));
    EXPECT_EQ(0u, GetLe32(FindSegment(peer->received, 82).data() + 12));
}

TEST_F(KcpClientTest, EveryMessageADatagramCompletesIsDeliveredAtOnce) {
    MakeClient();
    // The second message first: it waits for the first; the first then completes both.
    peer->SendTo(clientAddress, PushSegment(1, FromHex("00000000" "0200000000000000")));
    // Sequence number 1 arrived while 0 is still missing, so KCP holds it back; the wait gives a
    // wrong early delivery time to appear.
    RunFor(100ms);
    EXPECT_TRUE(packets.empty());
    peer->SendTo(clientAddress, PushSegment(0, FromHex("00000000" "0100000000000000")));
    // No further datagram comes from the peer: both must arrive with this one.
    ASSERT_TRUE(RunUntil([&] { return packets.size() == 2; }, 2s));
    EXPECT_EQ(1, packets[0].first);
    EXPECT_EQ(2, packets[1].first);
}

TEST_F(KcpClientTest, PeersCloseNoticeClosesOnce) {
    MakeClient();
    peer->SendTo(clientAddress, PushSegment(0, FromHex("deadbebf")));
    ASSERT_TRUE(RunUntil([&] { return closes == 1; }, 2s));
    // The repeat uses sequence number 1, the next in order. With 0 again, KCP would drop it as a
    // duplicate and the test would prove nothing about a second notice.
    peer->SendTo(clientAddress, PushSegment(1, FromHex("deadbebf")));
    RunFor(200ms);
    EXPECT_EQ(1, closes);
    EXPECT_FALSE(client->IsReading());
}

TEST_F(KcpClientTest, DestructionSendsTheCloseNotice) {
    MakeClient();
    client.reset();
    ASSERT_TRUE(RunUntil([&] { return !peer->received.empty(); }, 2s));
    const auto segment = FindSegment(peer->received, 81);
    ASSERT_EQ(28u, segment.size());
    EXPECT_EQ("44332211", ToHex(segment.data(), 4));
    // The length is 4: the notice stands where a data message has its four zero bytes, with
    // nothing after it.
    EXPECT_EQ("04000000" "deadbebf", ToHex(segment.data() + 20, 8));
}

TEST_F(KcpClientTest, SilenceBeyondTheLimitClosesOnceAtATick) {
    MakeClient(300);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunUntil([&] { return closes == 1; }, 3s));
    // Only the lower bound is exact. The close waits for a tick after the limit, so the wait above
    // allows up to 3 seconds.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    // Another full limit of silence passes, which must not report a second close.
    RunFor(300ms);
    EXPECT_EQ(1, closes);
}

TEST_F(KcpClientTest, DatagramsKeepASilentLinkOpen) {
    MakeClient(300);
    // Eight rounds of 100 ms last about 800 ms, well over the 300 ms limit, while each gap stays
    // below it. The rising sequence numbers make every message new, so all eight are delivered.
    for (std::uint32_t sn = 0; sn < 8; ++sn) {
        peer->SendTo(clientAddress, PushSegment(sn, FromHex("00000000" "0100000000000000")));
        RunFor(100ms);
    }
    EXPECT_EQ(0, closes);
    EXPECT_EQ(8u, packets.size());
}

TEST_F(KcpClientTest, DatagramFromAThirdAddressChangesNothing) {
    MakeClient();
    stranger = std::make_unique<RawPeer>(&loop, "127.0.0.1");
    // The conversation and sequence numbers are the ones the client expects, so the sender's
    // address is all that sets these datagrams apart. Accepted, the first would close the client
    // and the second would deliver a frame.
    stranger->SendTo(clientAddress, PushSegment(0, FromHex("deadbebf")));
    stranger->SendTo(clientAddress, PushSegment(0, FromHex("00000000" "0100000000000000")));
    RunFor(200ms);
    EXPECT_EQ(0, closes);
    EXPECT_TRUE(packets.empty());
    // Not even an acknowledgement may go back to the third address.
    EXPECT_TRUE(stranger->received.empty());
}

TEST_F(KcpClientTest, HeldFramesWaitForReadingAndArriveWhenItResumes) {
    MakeClient();
    client->StopRead();
    peer->SendTo(clientAddress, PushSegment(0, FromHex("00000000" "0100000000000000")));
    RunFor(200ms);
    EXPECT_TRUE(packets.empty());
    client->StartRead();
    // The loop does not run between StartRead and this check, so the held frame must be delivered
    // inside the StartRead call itself.
    EXPECT_EQ(1u, packets.size());
}

// Two transports back to back: frames both ways, one larger than a single message may be.
TEST_F(KcpClientTest, StreamBetweenTwoClientsKeepsOrderAndLargeFrames) {
    auto socketA = std::make_unique<CUDPClient>(&loop, InetAddress("127.0.0.1", 0));
    auto socketB = std::make_unique<CUDPClient>(&loop, InetAddress("127.0.0.1", 0));
    // Both sockets are bound before either client exists, because each client needs the other's
    // port when it is constructed.
    const InetAddress addressA("127.0.0.1", socketA->BoundPort());
    const InetAddress addressB("127.0.0.1", socketB->BoundPort());
    auto a = std::make_unique<KCPClient>(&loop, std::move(socketA), addressB);
    auto b = std::make_unique<KCPClient>(&loop, std::move(socketB), addressA);
    std::vector<CBasePacket> atB;
    std::vector<CBasePacket> atA;
    b->SetOnPacket([&](BaseReliableClient*, const CBasePacket& p) { atB.push_back(p); });
    a->SetOnPacket([&](BaseReliableClient*, const CBasePacket& p) { atA.push_back(p); });

    std::vector<std::uint8_t> big(300 * 1024);
    // Neighbouring bytes differ (7, 138, 13, ...) and the pattern repeats after 256 bytes, so most
    // misplaced or lost pieces show in the memcmp.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 131 + 7);
    for (int i = 0; i < 20; ++i) a->SendPacket(CBasePacket(100 + i, 3, "abc"));
    a->SendPacket(CBasePacket(200, static_cast<std::int32_t>(big.size()), big.data()));
    b->SendPacket(CBasePacket(300, 5, "hello"));
    // The 20 small frames and the big one make 21 at b, while the single frame the other way shows
    // that both directions work at once.
    ASSERT_TRUE(RunUntil([&] { return atB.size() == 21 && atA.size() == 1; }, 10s));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(100 + i, atB[static_cast<size_t>(i)].Command());
    ASSERT_EQ(static_cast<std::int32_t>(big.size()), atB[20].Length());
    EXPECT_EQ(0, std::memcmp(big.data(), atB[20].Payload(), big.size()));
    EXPECT_EQ(300, atA[0].Command());
    // The clients end here, while the vectors their callbacks write to still exist. Left to the
    // end of the scope, the vectors would be destroyed first, as they were declared later.
    a.reset();
    b.reset();
}

}  // namespace
