// Bytes of TCP NAT detection and the TCP shunt registration as laid out field by field, checked
// against the library on one side of a plain socket and against p2psim's servers and box on the
// other, so that neither side can agree with the other on a shared mistake.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <p2psim/BoxTcpPunch.h>
#include <p2psim/Frame.h>
#include <p2psim/Socket.h>
#include <p2psim/TcpNatDetect.h>
#include <p2psim/TcpShunt.h>

#include "p2p/CTCPNATDetectClient.h"
#include "p2p/CTCPShuntClient.h"
#include "p2p/EventLoop.h"

using namespace p2p;
using namespace std::chrono_literals;

namespace {

// A fixed-size text field: the text, then NULs.
std::string Field(const std::string& text, size_t size) {
    // The size must be at least 1, since size - 1 is unsigned. Longer text is cut to size - 1
    // bytes so that the last byte stays NUL: a field of 255 keeps at most 254 characters.
    std::string field(size, '\0');
    std::memcpy(field.data(), text.data(), std::min(text.size(), size - 1));
    return field;
}

// 290 bytes: id [255] at 0, local address [32] at 255, one zero byte at 287, port (LE16) at 288.
std::string GoldenDetectRequest(const std::string& id, const std::string& local, std::uint16_t port) {
    // The parts add up to 255 + 32 + 1 + 2 = 290 bytes. The port is appended low byte first
    // whatever the host's byte order, so 0x1234 becomes 34 12.
    std::string request = Field(id, 255) + Field(local, 32) + std::string(1, '\0');
    request.push_back(static_cast<char>(port & 0xff));
    request.push_back(static_cast<char>(port >> 8));
    return request;
}

// 340 bytes: id [255] at 0, local address [33] at 255, local port at 288, NAT type at 292,
// behind at 296, unread at 300, public address [32] at 304, public port at 336 (all LE32).
std::string GoldenRecord(const std::string& id, const std::string& local, const char (&localPort)[5],
                         const char (&natType)[5], const char (&behind)[5], const std::string& publicIp,
                         const char (&publicPort)[5]) {
    // Each number comes as a reference to an array of five, so a literal with more or fewer than
    // four bytes before its NUL does not compile. The length 4 is given again to std::string
    // because the bytes may contain NULs, where a plain C string would end. The unread field gets
    // a non-zero pattern, so a reader that took it for a neighbouring field would show a wrong
    // value.
    std::string record = Field(id, 255) + Field(local, 33) + std::string(localPort, 4) + std::string(natType, 4) +
                         std::string(behind, 4) + std::string("\xef\xbe\xad\xde", 4) + Field(publicIp, 32) +
                         std::string(publicPort, 4);
    return record;
}

// The loop and the clients belong to the test's own thread and move only while RunUntil or
// TearDown runs the loop. The remote end is played by the server thread with blocking socket
// calls, so both ends can make progress at once.
class TcpPunchWireTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, uv_loop_init(&loop)); }
    void TearDown() override {
        // The clients are destroyed from the callback given to RunLoopUntilStopped, while the loop
        // is still there for them, and the server thread is joined after that.
        uv_stop(&loop);
        RunLoopUntilStopped(&loop, [this] {
            detector.reset();
            shunt.reset();
            punches.clear();
        });
        // Destroying a std::thread that is still joinable ends the process, so a test that started
        // one must have it joined here. Tests that never started one skip this.
        if (server.joinable()) server.join();
    }
    bool RunUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // UV_RUN_ONCE may block until some event arrives. The 10 ms timer supplies one, so the
        // condition and the deadline are looked at again even when the sockets are silent.
        UvTimer tick(&loop);
        tick.SetCallback([] {});
        tick.Start(10, 10);
        // The condition is tested before the deadline: a result that arrives in the last turn of
        // the loop still counts, and one already there returns true without running the loop.
        while (!ready()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            uv_run(&loop, UV_RUN_ONCE);
        }
        return true;
    }
    static p2psim::UniqueFd Accept(int listener) {
        // Gives an invalid descriptor when nobody connects within five seconds, so the server
        // thread can give up instead of blocking in accept and holding up the join. Callers check
        // valid() first.
        if (p2psim::waitReadable(listener, 5s) != 1) return p2psim::UniqueFd();
        return p2psim::UniqueFd(::accept(listener, nullptr, nullptr));
    }
    static std::uint16_t PeerPort(int fd) {
        const std::string peer = p2psim::peerAddress(fd);
        return static_cast<std::uint16_t>(std::stoi(peer.substr(peer.find(':') + 1)));
    }

    uv_loop_t loop;
    std::unique_ptr<CTCPNATDetectClient> detector;
    std::unique_ptr<CTCPShuntClient> shunt;
    std::vector<std::unique_ptr<CTCPClient>> punches;
    // One entry per callback. Comparing the whole vector with {true} therefore checks both success
    // and that the callback had run just once by then.
    std::vector<bool> results;
    std::thread server;
};

TEST_F(TcpPunchWireTest, UntranslatedDetectionRequestAndRecordByteForByte) {
    p2psim::UniqueFd listener = p2psim::listenTcp("127.0.0.1", 0);
    const std::uint16_t mainPort = p2psim::localPort(listener.get());
    std::string header, request;
    std::uint16_t clientPort = 0;
    // The numbers are little-endian: 39 30 is 0x3039 = 12345 for the local port, and 40 9c is
    // 0x9c40 = 40000 for the public one. The NAT type is 1 and behind is 0.
    const std::string record = GoldenRecord("key_00", "10.1.0.2", "\x39\x30\x00\x00", "\x01\x00\x00\x00",
                                            "\x00\x00\x00\x00", "100.64.1.2", "\x40\x9c\x00\x00");
    server = std::thread([&] {
        p2psim::UniqueFd connection = Accept(listener.get());
        if (!connection.valid()) return;
        clientPort = PeerPort(connection.get());
        // The header is read raw rather than through readFrame, so that its bytes can be compared
        // too. It travels in clear.
        header.resize(8);
        if (!p2psim::readExact(connection.get(), header.data(), 8)) return;
        request.resize(290);
        if (!p2psim::readExact(connection.get(), request.data(), 290)) return;
        // The payload is masked on the wire. Applying the mask to the received bytes gives back
        // the plain request that is compared below.
        p2psim::maskPayload(request);
        p2psim::sendFrame(connection.get(), 601, record);
        // Waits for the client to send or close, for at most five seconds, before the connection
        // object goes out of scope. This keeps the server from hanging up while the client is
        // still taking the record.
        p2psim::waitReadable(connection.get(), 5s);
    });
    detector = std::make_unique<CTCPNATDetectClient>(&loop);
    // Both probe ports are 1, where this test has no listener. The record says behind 0, so
    // detection has to succeed on the main connection alone.
    detector->Init([this](bool success, CTCPNATDetectClient*) { results.push_back(success); },
                   {"127.0.0.1", mainPort, 1, 1}, {"127.0.0.1", mainPort, 1, 1}, "key_00", "127.0.0.1");
    ASSERT_TRUE(RunUntil([&] { return !results.empty(); }, 5s));

    EXPECT_EQ(std::string("\x58\x02\x00\x00\x22\x01\x00\x00", 8), header);  // 600, 290 bytes
    // The client chooses its port when it connects, so the expected value is the peer port the
    // server saw. The same number must come back from ProbePort().
    EXPECT_EQ(GoldenDetectRequest("key_00", "127.0.0.1", clientPort), request);
    EXPECT_EQ(std::vector<bool>{true}, results);
    EXPECT_EQ("key_00", detector->RecordId());
    EXPECT_EQ("100.64.1.2", detector->PublicAddress());
    EXPECT_EQ(40000, detector->PublicPort());
    EXPECT_EQ(1, detector->NatType());
    EXPECT_EQ(0, detector->Behind());
    EXPECT_EQ(clientPort, detector->ProbePort());
    EXPECT_EQ(0, detector->ProbeIndex());

    // The simulator's server and box speak the same bytes.
    EXPECT_EQ(record.substr(0, 300), p2psim::TcpNatDetect::record("key_00", "10.1.0.2", 12345, 1, 0, "100.64.1.2", 40000).substr(0, 300));
    // Bytes 300 to 303 are left out of both comparisons because that field is unread and need not
    // match the pattern used here.
    EXPECT_EQ(record.substr(304), p2psim::TcpNatDetect::record("key_00", "10.1.0.2", 12345, 1, 0, "100.64.1.2", 40000).substr(304));
    // The two bytes of 0x1234 differ, so a swapped byte order would show.
    EXPECT_EQ(GoldenDetectRequest("key_box", "10.2.0.2", 0x1234), p2psim::BoxTcpPunch::detectRequest("key_box", "10.2.0.2", 0x1234));
}

// The first record says behind 1, which sends the client through four probes while the main
// connection stays open. Each probe is answered with its own command plus one. The client then
// sends 615 on the main connection, and the 616 reply carries the record whose values must remain.
TEST_F(TcpPunchWireTest, TranslatedDetectionProbesWithTheBareIdThenTakesTheFinalRecord) {
    p2psim::UniqueFd main = p2psim::listenTcp("127.0.0.1", 0);
    p2psim::UniqueFd probeA = p2psim::listenTcp("127.0.0.1", 0);
    p2psim::UniqueFd probeB = p2psim::listenTcp("127.0.0.1", 0);
    const std::uint16_t mainPort = p2psim::localPort(main.get());
    const std::uint16_t portA = p2psim::localPort(probeA.get());
    const std::uint16_t portB = p2psim::localPort(probeB.get());
    // What each probe carried, in order: command and payload; and the probe source ports.
    std::vector<std::pair<std::int32_t, std::string>> probes;
    std::vector<std::uint16_t> probePorts;
    p2psim::Frame final;
    // This first record has type ff ff ff ff, that is -1, and public port 1. The last one has type
    // 3 and port 0x9c41 = 40001, so the checks at the end can tell which of the two the client
    // kept.
    const std::string first = GoldenRecord("key_01", "127.0.0.1", "\x01\x00\x00\x00", "\xff\xff\xff\xff",
                                           "\x01\x00\x00\x00", "100.64.1.2", "\x01\x00\x00\x00");
    const std::string last = GoldenRecord("key_01", "127.0.0.1", "\x01\x00\x00\x00", "\x03\x00\x00\x00",
                                          "\x01\x00\x00\x00", "100.64.1.2", "\x41\x9c\x00\x00");
    server = std::thread([&] {
        p2psim::UniqueFd connection = Accept(main.get());
        p2psim::Frame frame;
        if (!connection.valid() || p2psim::readFrame(connection.get(), frame, 5s) != p2psim::ReadResult::Frame) return;
        p2psim::sendFrame(connection.get(), 601, first);
        // The turns go A, B, A, B. Each waits on one listener only, so a client that skipped a
        // port would leave that turn to time out and the list of probes short.
        for (int i = 0; i < 4; ++i) {
            p2psim::UniqueFd probe = Accept(i % 2 == 0 ? probeA.get() : probeB.get());
            if (!probe.valid() || p2psim::readFrame(probe.get(), frame, 5s) != p2psim::ReadResult::Frame) return;
            probes.emplace_back(frame.command, frame.payload);
            probePorts.push_back(PeerPort(probe.get()));
            p2psim::sendFrame(probe.get(), frame.command + 1, {});
            // Keeps this probe open until the client closes it or sends more, or five seconds
            // pass, and only then accepts the next one.
            p2psim::waitReadable(probe.get(), 5s);
        }
        if (p2psim::readFrame(connection.get(), final, 5s) != p2psim::ReadResult::Frame) return;
        p2psim::sendFrame(connection.get(), 616, last);
        p2psim::waitReadable(connection.get(), 5s);
    });
    detector = std::make_unique<CTCPNATDetectClient>(&loop);
    detector->Init([this](bool success, CTCPNATDetectClient*) { results.push_back(success); },
                   {"127.0.0.1", mainPort, portA, portB}, {"127.0.0.1", mainPort, portA, portB}, "key_01", "127.0.0.1");
    ASSERT_TRUE(RunUntil([&] { return !results.empty(); }, 10s));

    // The payload is the six characters of the id alone, without the padding to 255 bytes that the
    // first request has.
    const std::vector<std::pair<std::int32_t, std::string>> expected = {
        {603, "key_01"}, {606, "key_01"}, {609, "key_01"}, {612, "key_01"}};
    EXPECT_EQ(expected, probes);
    ASSERT_EQ(4u, probePorts.size());
    // All probes must leave from one local port. Only then can a change in the translated port be
    // put down to the translator and not to a new source port.
    for (std::uint16_t port : probePorts) EXPECT_EQ(detector->ProbePort(), port);
    EXPECT_EQ(615, final.command);
    EXPECT_EQ("key_01", final.payload);
    EXPECT_EQ(std::vector<bool>{true}, results);
    EXPECT_EQ(40001, detector->PublicPort());
    EXPECT_EQ(3, detector->NatType());
}

TEST_F(TcpPunchWireTest, ShuntRegistrationTextOnTheWireAndThePunchItsAnswerStarts) {
    p2psim::UniqueFd listener = p2psim::listenTcp("127.0.0.1", 0);
    // The box listens on another loopback address than the shunt server, so the peer address
    // checked below shows which of the two the punch reached.
    p2psim::UniqueFd box = p2psim::listenTcp("127.0.0.4", 0);
    const std::uint16_t boxPort = p2psim::localPort(box.get());
    std::string header, payload;
    server = std::thread([&] {
        p2psim::UniqueFd connection = Accept(listener.get());
        p2psim::Frame frame;
        if (!connection.valid()) return;
        header.resize(8);
        if (!p2psim::readExact(connection.get(), header.data(), 8)) return;
        // Reads only the lowest byte of the length, which is enough while the payload stays under
        // 256 bytes; here it is 33 characters and a NUL, 34. The & 0xff keeps a signed char from
        // turning negative.
        payload.resize(header[4] & 0xff);
        if (!p2psim::readExact(connection.get(), payload.data(), payload.size())) return;
        p2psim::maskPayload(payload);
        // Numbers, two unread fields, one endpoint, one field without a colon.
        p2psim::sendFrame(connection.get(), 701, "3:-1;x;y;127.0.0.4:" + std::to_string(boxPort) + ";nocolon");
        p2psim::waitReadable(connection.get(), 5s);
    });
    // Two slots of one interface: the first detected (type 3), the second not.
    std::vector<TcpPunchSlot> slots(2);
    slots[0] = {"127.0.0.2", "203.0.113.5", 0, 40000, "key_00", 3};
    // Without a public address and port this slot goes out as "0", and its type as -1 instead of
    // the 7 stored here.
    slots[1] = {"127.0.0.2", "", 0, 0, "key_01", 7};
    shunt = std::make_unique<CTCPShuntClient>(&loop);
    shunt->Start("127.0.0.1", p2psim::localPort(listener.get()), "key", "", &slots, 2,
                 [this](std::unique_ptr<CTCPClient> punch) { punches.push_back(std::move(punch)); });
    // The punch is handed over before its connection is up, so both are awaited. The emptiness
    // test has to come first, as it guards punches[0].
    ASSERT_TRUE(RunUntil([&] { return !punches.empty() && punches[0]->IsConnected(); }, 5s));

    // In order: 0 as no peer key was given, the own key, the slot count 2, one endpoint per slot,
    // an empty field, and the types joined by a colon.
    const std::string text = "0;key;2;203.0.113.5:40000;0;;3:-1";
    EXPECT_EQ(std::string("\xbc\x02\x00\x00", 4), header.substr(0, 4));  // 700
    EXPECT_EQ(text.size() + 1, static_cast<size_t>(header[4]));         // the NUL counted
    EXPECT_EQ(text + '\0', payload);
    // The second target, "nocolon", holds no endpoint, so only the first slot starts a punch.
    EXPECT_EQ(1u, punches.size());
    EXPECT_EQ("127.0.0.4", punches[0]->GetPeerAddress().Ip());

    // The shunt server reads the text and answers it the same way.
    p2psim::ShuntRegistration parsed;
    ASSERT_TRUE(p2psim::TcpShunt::parseRegistration(text + '\0', parsed));
    EXPECT_EQ((std::vector<std::string>{"203.0.113.5:40000", "0"}), parsed.addresses);
    EXPECT_EQ((std::vector<std::int32_t>{3, -1}), parsed.natTypes);
    // The answer puts the types first and the endpoints from the fourth field on, which is the
    // layout the client reads its targets from.
    EXPECT_EQ("3:-1;key;2;203.0.113.5:40000;0", p2psim::TcpShunt::answerText(parsed));
}

}  // namespace
