// The tunnel across real NAT: the servers in an "internet" namespace, the client and the box each
// behind a router namespace. Whichever method wins, a file downloaded from the box's web service
// through the client's mapped port arrives byte for byte.

#include <gtest/gtest.h>
#include <httplib.h>

#include <boxsim/BoxSim.h>
#include <p2psim/BoxPeer.h>
#include <p2psim/P2pSim.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>

#include "NatLab.h"
#include "p2p/P2PApi.h"

using netnslab::SiteMode;
using namespace std::chrono_literals;

namespace {

constexpr const char* kBoxSid = "netns-box";
constexpr std::uint16_t kMappedPort = 9989;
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

// Everything of one lab: servers in the internet, boxsim and the box peer in the box's namespace,
// the tunnel client in the client's. Torn down in reverse, each part from its own namespace.
class NatWorld {
public:
    NatWorld(const Case& test, const std::string& fileBytes)
        : lab_(test.client, test.box), internet_(lab_.inet()), boxSide_(lab_.box()), clientSide_(lab_.client()) {
        if (!lab_.ok() || !internet_.ok() || !boxSide_.ok() || !clientSide_.ok()) return;
        internet_.run([&] {
            p2psim::P2pSimOptions options;
            options.host = netnslab::kServer1;
            options.secondHost = netnslab::kServer2;
            options.serverPort = 443;
            options.tcpNatFirst = {10240, 10241, 10242};
            options.tcpNatSecond = {10240, 10241, 10242};
            options.tcpShuntPort = 10243;
            options.startBox = false;
            sim_ = std::make_unique<p2psim::P2pSim>(options);
            serversUp_ = sim_->start();
            sim_->directory().addDevice(kBoxSid);
        });
        if (!serversUp_) return;
        boxSide_.run([&] {
            boxsim_ = std::make_unique<boxsim::BoxSim>();
            if (!boxsim_->start()) return;
            boxsim_->addUser("alice", "pw");
            session_ = boxsim_->signIn("alice").accessToken;
            boxsim_->putFile("share/blob.bin", fileBytes);

            p2psim::BoxPeerConfig config;
            config.sessionId = kBoxSid;
            config.serverHost = netnslab::kServer1;
            config.rendezvousPort = 443;
            config.relayPort = 443;
            config.mask = test.boxMask;
            config.services[80] = {"127.0.0.1", boxsim_->port()};
            if (test.boxListens) config.directHost = netnslab::kBoxIp;
            config.tcpPunch.first.host = netnslab::kServer1;
            config.tcpPunch.second.host = netnslab::kServer2;
            config.tcpPunch.shuntHost = netnslab::kServer1;
            config.tcpPunch.localIp = netnslab::kBoxIp;
            box_ = std::make_unique<p2psim::BoxPeer>(config);
            box_->start();
        });
        ready_ = box_ && sim_->rendezvous().waitForHost(kBoxSid, 5s);
    }

    ~NatWorld() {
        if (!key_.empty()) clientSide_.run([&] { StopConnClient(key_); });
        boxSide_.run([&] {
            box_.reset();
            boxsim_.reset();
        });
        internet_.run([&] { sim_.reset(); });
    }

    const netnslab::NatLab& lab() const { return lab_; }
    bool ready() const { return ready_; }
    p2psim::BoxPeer& box() { return *box_; }

    // Starts the tunnel and maps the box's port 80; the start's result code.
    int Connect() {
        int code = -1;
        clientSide_.run([&] {
            P2POptions options;
            options.caFile = sim_->caCertificatePath();
            options.serverPort = 443;
            P2PSetOptions(options);
            const std::string domain = std::string(netnslab::kServer1) + ":" + std::to_string(sim_->directoryPort());
            const P2PResultValue started = StartConnClient(kBoxSid, domain, kRaceTimeoutMs, nullptr, nullptr, 0);
            key_ = started.m_strP2PServerID;
            code = started.code;
            if (code == 0) code = AddClientPortMapping(key_, kMappedPort, 80).code;
        });
        return code;
    }
    TunnelInfo Info() const { return GetClientTunnelInfomation(key_); }

    // The file as the client's side receives it through the mapped port.
    std::string Download() {
        std::string body;
        clientSide_.run([&] {
            httplib::Client client("127.0.0.1", kMappedPort);
            client.set_read_timeout(20, 0);
            auto reply = client.Get("/nexum/file/download?session=" + session_ + "&path=share/blob.bin");
            if (reply && reply->status == 200) body = reply->body;
        });
        return body;
    }

private:
    netnslab::NatLab lab_;
    netnslab::NamespaceThread internet_;
    netnslab::NamespaceThread boxSide_;
    netnslab::NamespaceThread clientSide_;
    std::unique_ptr<p2psim::P2pSim> sim_;
    std::unique_ptr<boxsim::BoxSim> boxsim_;
    std::unique_ptr<p2psim::BoxPeer> box_;
    std::string session_;
    std::string key_;
    bool serversUp_ = false;
    bool ready_ = false;
};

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
    NatWorld world(test, file);
    ASSERT_TRUE(world.lab().ok()) << world.lab().error();
    ASSERT_TRUE(world.ready());

    ASSERT_EQ(0, world.Connect());
    const TunnelInfo info = world.Info();
    EXPECT_EQ(test.expectedType, info.m_nP2PType);
    // The box is seen where its router puts it: its own address only when nothing translates it.
    const std::string boxSeenAs = test.box == SiteMode::Routed ? netnslab::kBoxIp : netnslab::kBoxPublicIp;
    if (test.expectedType != 8) EXPECT_EQ(0u, info.m_strPeerAddress.rfind(boxSeenAs + ":", 0)) << info.m_strPeerAddress;

    const p2psim::BoxPeerStats stats = world.box().stats();
    EXPECT_EQ(test.expectedType == 1 ? 1 : 0, stats.directConnections);
    EXPECT_EQ(0, stats.directRefused);
    EXPECT_EQ(test.expectedType == 2 ? 1 : 0, stats.punchedConnections);
    if (test.boxMask & 2) EXPECT_EQ(1, stats.punchDetections);

    const std::string downloaded = world.Download();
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
