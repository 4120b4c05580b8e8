// The whole tunnel over a punched UDP path on this machine: the library's start call against
// p2psim's servers and box, the box's web service played by boxsim, and a download through the
// mapped port compared byte for byte. The client punches from the machine's own (non-loopback)
// address, the one the production address list yields; the servers use their production ports on
// loopback addresses of their own.

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boxsim/BoxSim.h>
#include <p2psim/P2pSim.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>

#include "p2p/CUDPClient.h"
#include "p2p/P2PApi.h"

using namespace std::chrono_literals;

namespace {

// The servers keep their production ports, so each run takes loopback addresses no other run on
// the machine is likely to hold: two runs at once (another tree's ctest) on fixed addresses made
// the second one's servers fail to bind.
std::string LoopbackForThisRun(int last) {
    static const unsigned stem = std::random_device{}() % (250 * 250);
    return "127." + std::to_string(1 + stem / 250) + "." + std::to_string(1 + stem % 250) + "." + std::to_string(last);
}

const std::string kUdpServer = LoopbackForThisRun(77);
const std::string kUdpSecondServer = LoopbackForThisRun(78);
const std::string kBoxUdp = LoopbackForThisRun(79);

int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

void OnLoss(const TunnelInfo&) {}

class UdpTunnelTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (p2p::GetFilterLocalIPList().empty()) GTEST_SKIP() << "no non-loopback IPv4 address on this machine";
        ASSERT_TRUE(box_.start());
        box_.addUser("alice", "pw");
        session_ = box_.signIn("alice");
        std::mt19937 random(11);
        payload_.resize(6 * 1024 * 1024 + 333);
        for (char& c : payload_) c = static_cast<char>(random());
        box_.putFile("share/big.bin", payload_);
    }

    void StartSim(const std::string& boxVersion) {
        p2psim::P2pSimOptions options;
        options.boxHttp = {"127.0.0.1", box_.port()};
        options.boxVersion = boxVersion;
        options.boxMask = 4;
        options.boxUdpHost = kBoxUdp;
        options.udpHost = kUdpServer;
        options.udpSecondHost = kUdpSecondServer;
        options.udpNatFirst = {10240, 10241, 10242};
        options.udpNatSecond = {10240, 10241, 10242};
        options.udpShuntPort = 10243;
        sim_ = std::make_unique<p2psim::P2pSim>(options);
        ASSERT_TRUE(sim_->start());
        sim_->rendezvous().setServerAddresses({"", "", kUdpServer, kUdpServer, kUdpSecondServer});
        ASSERT_TRUE(sim_->rendezvous().waitForHost(sim_->boxSessionId(), 5s));
        P2POptions p2p;
        p2p.caFile = sim_->caCertificatePath();
        p2p.serverPort = sim_->rendezvousPort();
        p2p.waitDivisor = 10;
        P2PSetOptions(p2p);
    }

    void DownloadThroughTheTunnel(int expectedType) {
        const P2PResultValue started =
            StartConnClient(sim_->boxSessionId(), sim_->directoryDomain(), 10000, &OnLoss, nullptr, 0);
        ASSERT_EQ(0, started.code) << GetResultText(started);
        const TunnelInfo info = GetClientTunnelInfomation(started.m_strP2PServerID);
        EXPECT_EQ(expectedType, info.m_nP2PType);
        EXPECT_EQ(kBoxUdp, info.m_strPeerAddress.substr(0, info.m_strPeerAddress.find(':')));
        EXPECT_EQ(1, sim_->box()->stats().udpPunched);

        const int port = FreePort();
        ASSERT_EQ(0, AddClientPortMapping(started.m_strP2PServerID, static_cast<std::uint16_t>(port), 80).code);
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(60, 0);
        auto reply = client.Get(("/nexum/file/download?session=" + session_.accessToken + "&path=share/big.bin").c_str());
        ASSERT_TRUE(reply);
        EXPECT_EQ(200, reply->status);
        ASSERT_EQ(payload_.size(), reply->body.size());
        EXPECT_TRUE(payload_ == reply->body);
        auto ranged = client.Get(("/nexum/file/download?session=" + session_.accessToken + "&path=share/big.bin").c_str(),
                                 {{"Range", "bytes=1000000-"}});
        ASSERT_TRUE(ranged);
        EXPECT_EQ(206, ranged->status);
        EXPECT_TRUE(payload_.substr(1000000) == ranged->body);
        EXPECT_EQ(0, StopConnClient(started.m_strP2PServerID).code);
    }

    void TearDown() override { sim_.reset(); }

    boxsim::BoxSim box_;
    boxsim::SimSession session_;
    std::string payload_;
    std::unique_ptr<p2psim::P2pSim> sim_;
};

TEST_F(UdpTunnelTest, DownloadOverKcpFromABoxOfVersionFour) {
    StartSim("4.3.12");
    DownloadThroughTheTunnel(4);
}

TEST_F(UdpTunnelTest, DownloadOverTheEngineFromABoxBeforeVersionFour) {
    StartSim("3.9.2");
    DownloadThroughTheTunnel(4);
}

}  // namespace
