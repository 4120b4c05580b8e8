// A box whose key exchange uses a modulus above 2^31, a generator above the modulus, or meets a
// configured client value above 2^31: the client answers with the same wrapping arithmetic, both
// ends derive one key, and a file from boxsim comes through the tunnel byte for byte.
//
// The client reads its configured value once per process, so every case runs in a process of its
// own (gtest's thread-safe death-test style re-runs this binary for it).
#include <gtest/gtest.h>
#include <httplib.h>

#include <p2psim/P2pSim.h>
#include "PrivateTempFolder.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>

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

struct BoxKeys {
    const char* name;
    std::int64_t modulus, generator, boxPrivate;
    const char* clientPrivate;  // "b" in client.json
};

// The pairs of private values are ones for which both ends' wrapping arithmetic meets (see the
// fixed vectors of the key-exchange test).
const BoxKeys kCases[] = {
    {"Modulus2To53Minus111", INT64_C(9007199254740881), 5, 40, "4"},
    {"GeneratorAboveModulus", 2147483647, INT64_C(4294967291), 1234567891, "987654321"},
    {"Modulus2To32", INT64_C(4294967296), 5, 1089709948, "461060840"},
    {"ConfiguredValue3e9", 2147483647, 7, 123456789, "3000000000"},
};

void PrintTo(const BoxKeys& keys, std::ostream* out) { *out << keys.name; }

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

// Runs in the case's own process; exits 0 only when the download came through intact.
[[noreturn]] void DownloadThroughTunnel(const BoxKeys& keys) {
    const std::string folder = testfolders::MakePrivateTempFolder("wide-modulus");
    if (folder.empty()) Fail("no temporary folder");
    std::ofstream(std::string(folder) + "/client.json")
        << R"({"ConnClient":"WIDEMOD","P2PProxy":{"P2PConnectionTypeConfig":"15","b":")" << keys.clientPrivate << R"("}})";

    boxsim::BoxSimOptions boxOptions;
    boxOptions.withCloud = false;
    boxsim::BoxSim box(boxOptions);
    if (!box.start()) Fail("boxsim did not start");
    box.addUser("alice");
    const std::string session = box.signIn("alice").accessToken;
    std::string photo(2 * 1024 * 1024 + 77, '\0');
    std::mt19937 rng(static_cast<unsigned>(keys.boxPrivate));
    for (auto& c : photo) c = static_cast<char>(rng());
    box.putFile("share/photo.jpg", photo);

    p2psim::P2pSimOptions options;
    options.boxHttp = {"127.0.0.1", box.port()};
    options.boxFirstAliveMs = 200;
    options.boxAliveIntervalMs = 800;
    options.boxModulus = keys.modulus;
    options.boxGenerator = keys.generator;
    options.boxPrivateValue = keys.boxPrivate;
    p2psim::P2pSim sim(options);
    if (!sim.start() || !sim.rendezvous().waitForHost(sim.boxSessionId(), 5s)) Fail("p2psim did not start");
    P2POptions p2p;
    p2p.caFile = sim.caCertificatePath();
    p2p.serverPort = sim.rendezvousPort();
    p2p.configFolder = folder;
    p2p.waitDivisor = 10;
    P2PSetOptions(p2p);

    const P2PResultValue started = StartConnClient(sim.boxSessionId(), sim.directoryDomain(), 5000, nullptr, nullptr, 8);
    if (started.code != 0) Fail("tunnel start: " + GetResultText(started));
    const int port = FreePort();
    if (AddClientPortMapping(started.m_strP2PServerID, static_cast<std::uint16_t>(port), 80).code != 0)
        Fail("no port mapping");
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(20, 0);
    auto downloaded = client.Get(("/nexum/file/download?session=" + session + "&path=share%2Fphoto.jpg").c_str());
    if (!downloaded) Fail("no answer through the tunnel");
    if (downloaded->status != 200) Fail("status " + std::to_string(downloaded->status));
    if (downloaded->body != photo) Fail("body differs: " + std::to_string(downloaded->body.size()) + " bytes");
    const auto stats = sim.box()->stats();
    if (stats.decodeFailures != 0) Fail(std::to_string(stats.decodeFailures) + " packets failed to decode at the box");
    StopConnClient(started.m_strP2PServerID);
    std::filesystem::remove_all(folder);
    std::fprintf(stderr, "downloaded intact\n");
    std::fflush(stderr);
    std::_Exit(0);
}

class WideModulusTunnel : public ::testing::TestWithParam<BoxKeys> {};

}  // namespace

TEST_P(WideModulusTunnel, DownloadArrivesIntact) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DownloadThroughTunnel(GetParam()), ::testing::ExitedWithCode(0), "downloaded intact");
}

INSTANTIATE_TEST_SUITE_P(BoxKeyExchanges, WideModulusTunnel, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BoxKeys>& info) { return std::string(info.param.name); });
