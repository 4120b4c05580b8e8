// UDP hole punching across real NAT: the servers in the lab's internet namespace on their
// production ports, the client and the box each behind a router. Where both routers keep ports,
// the probe exchange opens a path and the tunnel runs over it; a download through the mapped port
// arrives byte for byte.

#include <gtest/gtest.h>

#include <p2psim/BoxStats.h>

#include <random>
#include <string>

#include "NatLab.h"
#include "TunnelNatWorld.h"

using netnslab::SiteMode;

namespace {

constexpr int kRaceTimeoutMs = 8000;

struct Case {
    const char* name;
    SiteMode client;
    SiteMode box;
    std::int32_t boxMask;
    const char* boxVersion;
    int expectedType;
};

std::string RandomBytes(size_t size) {
    std::mt19937_64 generator(size);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

class UdpTunnelNetnsTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        const std::string reason = netnslab::NatLab::unavailableReason();
        if (!reason.empty()) GTEST_SKIP() << reason;
    }
};

TEST_P(UdpTunnelNetnsTest, PunchedPathCarriesAByteIdenticalDownload) {
    const Case& test = GetParam();
    const std::string file = RandomBytes(4 * 1024 * 1024 + 29);
    netnslab::TunnelWorldOptions options;
    options.client = test.client;
    options.box = test.box;
    options.boxMask = test.boxMask;
    options.boxVersion = test.boxVersion;
    netnslab::TunnelNatWorld world(options);
    ASSERT_TRUE(world.lab().ok()) << world.lab().error();
    ASSERT_TRUE(world.ready());
    const std::string path = world.putFile("blob.bin", file);

    ASSERT_EQ(0, world.Connect(kRaceTimeoutMs));
    const TunnelInfo info = world.Info();
    EXPECT_EQ(test.expectedType, info.m_nP2PType);
    const p2psim::BoxPeerStats stats = world.boxStats();
    if (test.expectedType == 4) {
        // The client reaches the box where the box's router puts it.
        const std::string boxSeenAs = test.box == SiteMode::Routed ? netnslab::kBoxIp : netnslab::kBoxPublicIp;
        EXPECT_EQ(0u, info.m_strPeerAddress.rfind(boxSeenAs + ":", 0)) << info.m_strPeerAddress;
        EXPECT_EQ(1, stats.udpPunched);
    } else {
        EXPECT_EQ(0, stats.udpPunched);
    }

    const std::string downloaded = world.Download(path);
    EXPECT_EQ(file.size(), downloaded.size());
    EXPECT_TRUE(downloaded == file) << "the download differs from the box's file";
}

INSTANTIATE_TEST_SUITE_P(
    Nat, UdpTunnelNetnsTest,
    ::testing::Values(
        // Both routers keep ports: the scouts open the client's router, the box's probes get in.
        Case{"PortKeepingNatsKcp", SiteMode::Masquerade, SiteMode::Masquerade, 4, "4.3.12", 4},
        // A client behind a router that picks a new port per destination and a reachable box: the
        // box's probe comes back to the port the client's probe left from, not the listed one.
        Case{"RandomClientReachableBoxKcp", SiteMode::Random, SiteMode::Routed, 4, "4.3.12", 4},
        // Two translating routers, one of them per destination: no probe gets through, the race
        // falls back to the relay.
        Case{"RandomClientBehindNatRelay", SiteMode::Random, SiteMode::Masquerade, 4 | 8, "4.3.12", 8}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
