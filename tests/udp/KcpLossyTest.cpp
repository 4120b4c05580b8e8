// The KCP transport against the box's KCP end (p2psim, written against the KCP library directly)
// across the lossy UDP relay: every byte arrives, in order, both ways, through loss, duplicates and
// reordering; and each side's close notice ends the other.

#include <gtest/gtest.h>

#include <p2psim/BoxKcpLink.h>
#include <p2psim/DatagramSocket.h>
#include <p2psim/LossyUdpRelay.h>
#include <p2psim/Workers.h>

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "UdpLoop.h"
#include "p2p/KCPClient.h"

using namespace p2p;
using namespace udptest;
using namespace std::chrono_literals;

namespace {

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

class KcpLossyTest : public LoopFixture {
protected:
    void Build(const p2psim::LossProfile& profile) {
        auto socket = std::make_unique<CUDPClient>(&loop, InetAddress("127.0.0.1", 0));
        relay = std::make_unique<p2psim::LossyUdpRelay>("127.0.0.1", static_cast<std::uint16_t>(socket->BoundPort()), profile);
        ASSERT_TRUE(relay->start());
        client = std::make_unique<KCPClient>(&loop, std::move(socket), InetAddress("127.0.0.1", relay->backPort()));
        client->SetOnData([this](BaseReliableClient*, const std::uint8_t* bytes, size_t n) {
            atClient.append(reinterpret_cast<const char*>(bytes), n);
        });
        client->SetOnClose([this](BaseReliableClient*) { ++closes; });
        auto box = std::make_unique<p2psim::DatagramSocket>("127.0.0.1", 0);
        const p2psim::UdpEndpoint front{"127.0.0.1", relay->frontPort()};
        box->sendTo(front, std::string(1, '\0'));  // the relay learns its near side
        stream = p2psim::BoxKcpLink::start(workers, std::move(box), front);
        ASSERT_TRUE(stream.valid());
    }
    void CleanUp() override {
        client.reset();
        stream.reset();
        workers.stop();
        relay.reset();
    }

    p2psim::Workers workers;
    std::unique_ptr<p2psim::LossyUdpRelay> relay;
    std::unique_ptr<KCPClient> client;
    p2psim::UniqueFd stream;
    std::string atClient;
    int closes = 0;
};

TEST_F(KcpLossyTest, BytesArriveWholeAndInOrderBothWaysThroughLossDuplicatesAndReordering) {
    p2psim::LossProfile profile;
    profile.lossPercent = 5;
    profile.duplicatePercent = 5;
    profile.reorderPercent = 5;
    profile.delayMs = 2;
    profile.seed = 7;
    Build(profile);

    const std::string down = RandomBytes(6 * 1024 * 1024 + 101, 1);
    const std::string up = RandomBytes(1024 * 1024 + 55, 2);
    const int fd = stream.get();
    std::string atBox;
    std::thread box([&] {
        std::thread writer([&] { p2psim::sendAll(fd, down); });
        std::string buffer(65536, '\0');
        while (atBox.size() < up.size()) {
            const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (got <= 0) break;
            atBox.append(buffer.data(), static_cast<size_t>(got));
        }
        writer.join();
    });
    // The client writes in tunnel-sized pieces, as the tunnel does.
    for (size_t offset = 0; offset < up.size(); offset += 60000) {
        const size_t piece = std::min<size_t>(60000, up.size() - offset);
        client->Send(reinterpret_cast<const std::uint8_t*>(up.data() + offset), piece);
    }
    const bool arrived = RunUntil([&] { return atClient.size() >= down.size(); }, 90s);
    box.join();
    ASSERT_TRUE(arrived) << atClient.size() << " of " << down.size();
    EXPECT_TRUE(atClient == down);
    EXPECT_TRUE(atBox == up);
    EXPECT_EQ(0, closes);
    const auto counts = relay->counts();
    EXPECT_GT(counts.dropped, 0u);
    EXPECT_GT(counts.duplicated, 0u);
    EXPECT_GT(counts.reordered, 0u);
}

TEST_F(KcpLossyTest, EachSidesCloseNoticeEndsTheOther) {
    Build({});
    // The box's tunnel ends: its link sends the notice and the client closes.
    ::shutdown(stream.get(), SHUT_RDWR);
    ASSERT_TRUE(RunUntil([&] { return closes == 1; }, 5s));
}

TEST_F(KcpLossyTest, ClientDestructionEndsTheBoxStream) {
    Build({});
    const std::string hello = "hello";
    client->Send(reinterpret_cast<const std::uint8_t*>(hello.data()), hello.size());
    RunFor(200ms);
    client.reset();
    RunFor(200ms);
    // The box reads what was sent, then the end of the stream.
    std::string got(16, '\0');
    ASSERT_EQ(5, ::recv(stream.get(), got.data(), got.size(), 0));
    EXPECT_EQ(0, ::recv(stream.get(), got.data(), got.size(), 0));
}

}  // namespace
