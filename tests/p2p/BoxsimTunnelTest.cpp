// The whole road on loopback: the client library, p2psim's servers and box peer, and boxsim as
// the box's web service behind it. The relay is offered to the race at once by a box of version
// 4.3 and held in reserve until the race timer ends for an older one; either way the mapped port
// reaches boxsim with the box session.
#include <gtest/gtest.h>
#include <httplib.h>

#include <p2psim/P2pSim.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "boxsim/BoxSim.h"
#include "p2p/P2PApi.h"

namespace {

using namespace std::chrono_literals;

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

struct Road {
    const char* boxVersion;
    bool relayHeldInReserve;
};

class BoxsimTunnel : public ::testing::TestWithParam<Road> {};

}  // namespace

TEST_P(BoxsimTunnel, MappedPortReachesBoxsim) {
    boxsim::BoxSimOptions boxOptions;
    boxOptions.withCloud = false;
    boxsim::BoxSim box(boxOptions);
    ASSERT_TRUE(box.start());
    box.addUser("alice");
    const std::string session = box.signIn("alice").accessToken;
    std::string photo(3 * 1024 * 1024 + 5, '\0');
    std::mt19937 rng(5);
    for (auto& c : photo) c = static_cast<char>(rng());
    box.putFile("share/hello.txt", "hello from the box");
    box.putFile("share/photo.jpg", photo);

    p2psim::P2pSimOptions options;
    options.boxHttp = {"127.0.0.1", box.port()};
    options.boxVersion = GetParam().boxVersion;
    options.boxFirstAliveMs = 200;
    options.boxAliveIntervalMs = 800;
    p2psim::P2pSim sim(options);
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.rendezvous().waitForHost(sim.boxSessionId(), 5s));
    P2POptions p2p;
    p2p.caFile = sim.caCertificatePath();
    p2p.serverPort = sim.rendezvousPort();
    p2p.waitDivisor = 10;
    P2PSetOptions(p2p);

    const auto begin = std::chrono::steady_clock::now();
    // Mask 0: the configured default, every method; the box offers the relay only.
    const P2PResultValue started = StartConnClient(sim.boxSessionId(), sim.directoryDomain(), 1000, nullptr, nullptr, 0);
    ASSERT_EQ(0, started.code) << GetResultText(started);
    const auto took = std::chrono::steady_clock::now() - begin;
    if (GetParam().relayHeldInReserve) {
        EXPECT_GE(took, 900ms) << "the reserve is taken only when the race timer ends";
    }
    EXPECT_EQ(8, GetClientTunnelInfomation(started.m_strP2PServerID).m_nP2PType);

    const int port = FreePort();
    ASSERT_EQ(0, AddClientPortMapping(started.m_strP2PServerID, static_cast<std::uint16_t>(port), 80).code);
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(20, 0);
    auto hello = client.Get(("/nexum/file/download?session=" + session + "&path=share%2Fhello.txt").c_str());
    ASSERT_TRUE(hello);
    EXPECT_EQ(200, hello->status);
    EXPECT_EQ("hello from the box", hello->body);
    auto downloaded = client.Get(("/nexum/file/download?session=" + session + "&path=share%2Fphoto.jpg").c_str());
    ASSERT_TRUE(downloaded);
    EXPECT_TRUE(downloaded->body == photo) << downloaded->body.size() << " bytes";

    EXPECT_EQ(0, StopConnClient(started.m_strP2PServerID).code);
}

INSTANTIATE_TEST_SUITE_P(RelayOfferedOrReserved, BoxsimTunnel,
                         ::testing::Values(Road{"4.3.12", false}, Road{"4.2.9", true}),
                         [](const ::testing::TestParamInfo<Road>& info) {
                             return std::string(info.param.relayHeldInReserve ? "Reserve" : "Candidate");
                         });
