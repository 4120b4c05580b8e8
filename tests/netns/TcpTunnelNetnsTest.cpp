// The tunnel across real NAT: the servers in an "internet" namespace, the client and the box each
// behind a router namespace. Whichever method wins, a file downloaded from the box's web service
// through the client's mapped port arrives byte for byte.

#include <gtest/gtest.h>

#include <p2psim/BoxStats.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>

#include "NatLab.h"
#include "TunnelNatWorld.h"

using netnslab::SiteMode;
using namespace std::chrono_literals;

namespace {

constexpr int kRaceTimeoutMs = 6000;

struct Case {
    const char* name;
    SiteMode client;
    SiteMode box;
    std::int32_t boxMask;    // the methods the box offers
    bool boxListens;         // the box listens for direct connections on its own address
    int expectedType;        // the method that carries the tunnel
};

std::string RandomBytes(size_t size) {
    std::mt19937_64 generator(size);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

class TcpTunnelNetnsTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        const std::string reason = netnslab::NatLab::unavailableReason();
        if (!reason.empty()) GTEST_SKIP() << reason;
    }
};

TEST_P(TcpTunnelNetnsTest, MethodThatCarriesTheTunnelAndAByteIdenticalDownload) {
    const Case& test = GetParam();
    const std::string file = RandomBytes(3 * 1024 * 1024 + 17);
    netnslab::TunnelNatWorld world({test.client, test.box, test.boxMask, test.boxListens});
    ASSERT_TRUE(world.lab().ok()) << world.lab().error();
    ASSERT_TRUE(world.ready());
    const std::string path = world.putFile("blob.bin", file);

    ASSERT_EQ(0, world.Connect(kRaceTimeoutMs));
    const TunnelInfo info = world.Info();
    EXPECT_EQ(test.expectedType, info.m_nP2PType);
    // The box is seen where its router puts it: its own address only when nothing translates it.
    const std::string boxSeenAs = test.box == SiteMode::Routed ? netnslab::kBoxIp : netnslab::kBoxPublicIp;
    if (test.expectedType != 8) { EXPECT_EQ(0u, info.m_strPeerAddress.rfind(boxSeenAs + ":", 0)) << info.m_strPeerAddress; }

    const p2psim::BoxPeerStats stats = world.boxStats();
    EXPECT_EQ(test.expectedType == 1 ? 1 : 0, stats.directConnections);
    EXPECT_EQ(0, stats.directRefused);
    EXPECT_EQ(test.expectedType == 2 ? 1 : 0, stats.punchedConnections);
    if (test.boxMask & 2) { EXPECT_EQ(1, stats.punchDetections); }

    const std::string downloaded = world.Download(path);
    EXPECT_EQ(file.size(), downloaded.size());
    EXPECT_TRUE(downloaded == file) << "the download differs from the box's file";
}

INSTANTIATE_TEST_SUITE_P(
    Nat, TcpTunnelNetnsTest,
    ::testing::Values(
        // A box with a reachable address and a client behind a home router: the client connects.
        Case{"ReachableBoxDirect", SiteMode::Masquerade, SiteMode::Routed, 1 | 8, true, 1},
        // Both behind routers that keep ports: simultaneous open through both.
        Case{"PortKeepingNatsPunched", SiteMode::Masquerade, SiteMode::Masquerade, 2 | 8, false, 2},
        // A random port per connection on either side: punching cannot meet, the relay carries it.
        Case{"RandomClientNatRelay", SiteMode::Random, SiteMode::Masquerade, 2 | 8, false, 8},
        Case{"RandomBoxNatRelay", SiteMode::Masquerade, SiteMode::Random, 2 | 8, false, 8}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
