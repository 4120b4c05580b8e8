#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "TunnelWorld.h"
#include "p2p/CConnClient.h"
#include "p2p/Commands.h"
#include "p2p/ConnTunnel.h"
#include "p2p/Log.h"
#include "p2p/P2PApi.h"
#include "p2p/TunnelKey.h"

namespace {

std::atomic<int> g_tunnelLosses{0};
TunnelInfo g_lostInfo;
std::mutex g_lostMutex;

void OnTunnelLost(const TunnelInfo& info) {
    std::lock_guard<std::mutex> lock(g_lostMutex);
    g_lostInfo = info;
    ++g_tunnelLosses;
}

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

int ConnectLocal(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    return fd;
}

std::string Exchange(int fd, const std::string& text) {
    send(fd, text.data(), text.size(), 0);
    char buffer[256];
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

class ConnClient : public ::testing::Test {
protected:
    void SetUp() override {
        world = std::make_unique<world::TunnelWorld>();
        ASSERT_TRUE(world->relayListening);
        P2POptions options;
        options.caFile = world->CaFile();
        options.serverPort = world->port;
        options.configFolder = world->folder + "/TessaroApp";
        options.waitDivisor = 10;
        P2PSetOptions(options);
        g_tunnelLosses = 0;
    }
    void TearDown() override { world.reset(); }

    P2PResultValue Start(int timeoutMs = 3000, int mask = 8) {
        return StartConnClient("SID-1", world->Domain(), timeoutMs, &OnTunnelLost, nullptr, mask);
    }

    std::unique_ptr<world::TunnelWorld> world;
};

}  // namespace

TEST_F(ConnClient, TunnelThroughTheRelayCarriesAMappedPort) {
    world->knobs.relayAnswersWithKeyRequestInSameWrite = false;
    const P2PResultValue started = Start();
    ASSERT_EQ(0, started.code) << GetResultText(started);
    EXPECT_EQ(0, started.m_strP2PServerID.rfind("SID-1_ctok_", 0));
    // The confirmation 115 follows 108 on the wire while the start already returns.
    ASSERT_TRUE(world->WaitFor([&] { return world->rendezvousCommands.size() >= 4; }));
    {
        std::lock_guard<std::mutex> lock(world->Mutex());
        EXPECT_TRUE(world->keyAgreed);
        EXPECT_EQ(started.m_strP2PServerID, world->registeredKey);
        EXPECT_EQ(started.m_strP2PServerID + std::string(1, '\0'), world->relayKey);
        ASSERT_EQ(524u, world->clientDesc.size());
        EXPECT_EQ("4.3.12", std::string(reinterpret_cast<const char*>(world->clientDesc.data()) + 128));
        EXPECT_EQ(8u, world::GetLe32(world->clientDesc.data() + 516));
        EXPECT_EQ(3000u, world::GetLe32(world->clientDesc.data() + 520));
        ASSERT_EQ(802u, world->regNic.size());
        EXPECT_EQ("127.0.0.2", std::string(reinterpret_cast<const char*>(world->regNic.data()) + 768));
        EXPECT_EQ(world->port, world::GetLe16(world->regNic.data() + 800));
        // 103, 119, 106 and the confirmation 115 after 108.
        EXPECT_EQ((std::vector<int>{103, 119, 106, 115}), world->rendezvousCommands);
    }

    const TunnelInfo info = GetClientTunnelInfomation(started.m_strP2PServerID);
    EXPECT_EQ(8, info.m_nP2PType);
    EXPECT_EQ(started.m_strP2PServerID, info.m_strP2PServerID);
    EXPECT_EQ("", info.m_strP2PClientID);
    EXPECT_EQ("127.0.0.2:" + std::to_string(world->port), info.m_strPeerAddress);

    const int localPort = FreePort();
    ASSERT_EQ(0, AddClientPortMapping(started.m_strP2PServerID, static_cast<std::uint16_t>(localPort), 80).code);
    EXPECT_EQ(2006, AddClientPortMapping(started.m_strP2PServerID, static_cast<std::uint16_t>(localPort), 80).code);

    const int fd = ConnectLocal(localPort);
    ASSERT_GE(fd, 0);
    EXPECT_EQ("HELLO BOX", Exchange(fd, "hello box"));
    EXPECT_EQ("SECOND", Exchange(fd, "second"));
    ASSERT_TRUE(world->WaitFor([&] { return !world->accessPorts.empty(); }));
    {
        std::lock_guard<std::mutex> lock(world->Mutex());
        EXPECT_EQ(localPort, world->accessPorts[0].first);
        EXPECT_EQ(80, world->accessPorts[0].second);
    }
    // Closing the local side: -4 from the client, -2 from the box, -3 from the client.
    close(fd);
    ASSERT_TRUE(world->WaitFor([&] {
        return world->sequencesFromClient.size() >= 4 && world->sequencesFromClient.back() == -3;
    }));
    {
        std::lock_guard<std::mutex> lock(world->Mutex());
        EXPECT_EQ((std::vector<std::int32_t>{0, 1, -4, -3}), world->sequencesFromClient);
    }
    // The listener keeps serving after the first connection ended.
    const int again = ConnectLocal(localPort);
    ASSERT_GE(again, 0);
    EXPECT_EQ("AGAIN", Exchange(again, "again"));
    close(again);

    EXPECT_EQ(0, StopConnClient(started.m_strP2PServerID).code);
    EXPECT_EQ(3003, AddClientPortMapping(started.m_strP2PServerID, 1, 80).code);
    EXPECT_EQ(0, StopConnClient(started.m_strP2PServerID).code);
    EXPECT_EQ(0, g_tunnelLosses.load());
}

TEST_F(ConnClient, KeyRequestInTheSameReadAsTheRelayAnswerIsNotLost) {
    world->knobs.relayAnswersWithKeyRequestInSameWrite = true;
    const P2PResultValue started = Start();
    ASSERT_EQ(0, started.code) << GetResultText(started);
    StopConnClient(started.m_strP2PServerID);
}

TEST_F(ConnClient, LossOfTheTunnelReachesTheCallback) {
    const P2PResultValue started = Start();
    ASSERT_EQ(0, started.code);
    world->CutTunnel();
    for (int i = 0; i < 100 && g_tunnelLosses.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(1, g_tunnelLosses.load());
    {
        std::lock_guard<std::mutex> lock(g_lostMutex);
        EXPECT_EQ(8, g_lostInfo.m_nP2PType);
        EXPECT_EQ(started.m_strP2PServerID, g_lostInfo.m_strP2PServerID);
    }
    EXPECT_EQ(0, StopConnClient(started.m_strP2PServerID).code);
}

TEST_F(ConnClient, RefusalsBecomeResultCodes) {
    struct Case {
        std::function<void(world::Knobs&)> set;
        int expected;
    };
    const Case cases[] = {
        {[](world::Knobs& k) { k.directoryErrno = "1004"; }, 1004},
        {[](world::Knobs& k) { k.directoryErrno = "00"; }, 3000},
        {[](world::Knobs& k) { k.directoryErrno = ""; }, 3000},
        {[](world::Knobs& k) { k.directoryErrno = "-40002"; }, -40002},
        {[](world::Knobs& k) { k.directoryStatus = 404; }, 5022},
        {[](world::Knobs& k) { k.registrationAnswer = 105; }, 1005},
        {[](world::Knobs& k) { k.nicAnswer = 123; }, 3012},
        {[](world::Knobs& k) { k.connAnswer = 109; }, 3002},
    };
    for (const auto& c : cases) {
        world::Knobs knobs;
        c.set(knobs);
        world->SetKnobs(knobs);
        const P2PResultValue result = Start();
        EXPECT_EQ(c.expected, result.code) << GetResultText(result);
        StopConnClient(result.m_strP2PServerID);
    }
}

TEST_F(ConnClient, NoConfirmationTimesOutEvenWithATunnel) {
    world->knobs.connAnswer = 0;
    const auto begin = std::chrono::steady_clock::now();
    const P2PResultValue result = Start(1000);
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(3001, result.code);
    // Time-out plus the shortened grace period plus five ticks after the tunnel came up.
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_EQ(3003, AddClientPortMapping(result.m_strP2PServerID, 1, 80).code);  // nothing left behind
}

TEST_F(ConnClient, NoRendezvousServerGives3011) {
    P2POptions options;
    options.caFile = world->CaFile();
    options.serverPort = FreePort();
    options.configFolder = world->folder + "/TessaroApp";
    options.waitDivisor = 10;
    P2PSetOptions(options);
    EXPECT_EQ(3011, Start().code);
}

TEST_F(ConnClient, HostWithoutRelayInItsMaskFailsTheRace) {
    world->knobs.hostMask = 1;  // direct only, which this client does not run
    EXPECT_EQ(3001, Start(1000).code);
}

TEST(ConnClientApi, VersionAndResultTexts) {
    EXPECT_EQ("4.3.12", GetConnClientVersion());
    EXPECT_EQ("Operation success.", GetResultText({0, ""}));
    EXPECT_EQ("clinet register nic fail.", GetResultText({3012, ""}));
    EXPECT_EQ("invalid result value.", GetResultText({5000, ""}));
    EXPECT_EQ("invalid result value.", GetResultText({42, ""}));
    EXPECT_EQ(std::string("[CURL_error] ") + curl_easy_strerror(CURLE_OPERATION_TIMEDOUT), GetResultText({5028, ""}));
    EXPECT_EQ(3003, AddClientPortMapping("nobody", 9989, 80).code);
    EXPECT_EQ(0, StopConnClient("nobody").code);
    EXPECT_EQ(0, GetClientTunnelInfomation("nobody").m_nP2PType);
}

// A relay that is not offered at once (older host, or other methods permitted) is kept in reserve
// and taken when the race timer runs out; the key request that waited behind its answer is then
// read by the tunnel.
TEST_F(ConnClient, RelayHeldInReserveIsUsedWhenTheRaceEnds) {
    struct Case {
        std::string version;
        int hostMask;
    };
    for (const Case& c : {Case{"4.2.9", 8}, Case{"5.0.0", 8}, Case{"4.3.12", 9}}) {
        world::Knobs knobs;
        knobs.hostVersion = c.version;
        knobs.hostMask = c.hostMask;
        world->SetKnobs(knobs);
        const auto begin = std::chrono::steady_clock::now();
        const P2PResultValue started = Start(1000, 0);  // 0: the configured default mask, 15
        EXPECT_EQ(0, started.code) << c.version << " mask " << c.hostMask << ": " << GetResultText(started);
        EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(900));
        EXPECT_EQ(8, GetClientTunnelInfomation(started.m_strP2PServerID).m_nP2PType);
        StopConnClient(started.m_strP2PServerID);
    }
}

// The box ends its side right behind a large answer: the close exchange completes while most of the
// answer still waits in the local connection's queue, and every byte still reaches the reader.
TEST_F(ConnClient, AnswerQueuedLocallyIsDeliveredBeforeTheClose) {
    const P2PResultValue started = Start();
    ASSERT_EQ(0, started.code);
    const int localPort = FreePort();
    ASSERT_EQ(0, AddClientPortMapping(started.m_strP2PServerID, static_cast<std::uint16_t>(localPort), 80).code);
    const int fd = ConnectLocal(localPort);
    ASSERT_GE(fd, 0);
    send(fd, "big", 3, 0);
    // Do not read until the close exchange is over.
    ASSERT_TRUE(world->WaitFor([&] {
        return !world->sequencesFromClient.empty() && world->sequencesFromClient.back() == -2;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    size_t total = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        total += static_cast<size_t>(n);
    }
    close(fd);
    EXPECT_EQ(64u * 64u * 1024u, total);
    StopConnClient(started.m_strP2PServerID);
}

// The box may only answer connections made on this side: asking the client to open one to a port
// on the user's machine, by an access packet or by data for a connection it never announced, is
// refused and logged, and the tunnel goes on.
TEST_F(ConnClient, BoxCannotOpenConnectionsOnTheClientsMachine) {
    std::mutex logMutex;
    std::vector<std::string> errors;
    p2p::SetLogSink([&](const std::string& line) {
        std::lock_guard<std::mutex> lock(logMutex);
        errors.push_back(line);
    });
    const P2PResultValue started = Start();
    ASSERT_EQ(0, started.code);
    // A local service the box would like to reach.
    const int service = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(service, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    ASSERT_EQ(0, listen(service, 8));
    socklen_t length = sizeof(address);
    getsockname(service, reinterpret_cast<sockaddr*>(&address), &length);
    world->AskClientToOpen(ntohs(address.sin_port));

    // The mapped port still works, and by then both requests have been read.
    const int localPort = FreePort();
    ASSERT_EQ(0, AddClientPortMapping(started.m_strP2PServerID, static_cast<std::uint16_t>(localPort), 80).code);
    const int fd = ConnectLocal(localPort);
    ASSERT_GE(fd, 0);
    EXPECT_EQ("STILL HERE", Exchange(fd, "still here"));
    close(fd);
    pollfd pending{service, POLLIN, 0};
    EXPECT_EQ(0, poll(&pending, 1, 300)) << "the client connected to the box's chosen port";
    close(service);
    StopConnClient(started.m_strP2PServerID);
    p2p::SetLogSink(nullptr);
    int refusals = 0;
    for (const auto& line : errors) refusals += line.find("refused") != std::string::npos;
    EXPECT_EQ(2, refusals);
}

// The instance counter has three digits: 256 instances of one session use every value once, one
// after the other, and the next start finds its key taken.
TEST_F(ConnClient, KeyCounterWrapsAndATakenKeyGives3004) {
    P2POptions options;
    options.caFile = world->CaFile();
    options.serverPort = world->port;
    options.configFolder = world->folder + "/TessaroApp";
    options.waitDivisor = 1;  // no instance may count its tunnel as lost while the test runs
    P2PSetOptions(options);
    std::vector<std::string> keys;
    for (int i = 0; i < 256; ++i) {
        const P2PResultValue started = Start();
        ASSERT_EQ(0, started.code) << "start " << i << ": " << GetResultText(started);
        keys.push_back(started.m_strP2PServerID);
    }
    for (size_t i = 1; i < keys.size(); ++i) {
        const int previous = std::stoi(keys[i - 1].substr(keys[i - 1].size() - 3));
        EXPECT_EQ((previous + 1) % 256, std::stoi(keys[i].substr(keys[i].size() - 3))) << keys[i];
        EXPECT_EQ('#', keys[i][keys[i].size() - 4]);
    }
    const P2PResultValue taken = Start();
    EXPECT_EQ(3004, taken.code);
    EXPECT_EQ("", taken.m_strP2PServerID);
    // The instance that holds the key is untouched.
    EXPECT_EQ(0, AddClientPortMapping(keys.front(), static_cast<std::uint16_t>(FreePort()), 80).code);
    EXPECT_EQ(8, GetClientTunnelInfomation(keys.front()).m_nP2PType);
    for (const auto& key : keys) EXPECT_EQ(0, StopConnClient(key).code);
    EXPECT_EQ(0, g_tunnelLosses.load());
}

// Only data and alive packets show that the box is there: a box that sends nothing but access
// packets is lost like a silent one (this world sends no alive packets).
TEST_F(ConnClient, AccessPacketsAreNoSignOfLife) {
    const P2PResultValue started = Start();
    ASSERT_EQ(0, started.code);
    const auto begin = std::chrono::steady_clock::now();
    while (g_tunnelLosses.load() == 0 && std::chrono::steady_clock::now() - begin < std::chrono::seconds(10)) {
        world->AskClientToOpen(1, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(1, g_tunnelLosses.load());
    EXPECT_GT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(3400));
    StopConnClient(started.m_strP2PServerID);
}

// What a local connection puts on the tunnel, however its first bytes and its end fall against
// the client's turns: the access, the data in order, then the close exchange, each once.
TEST_F(ConnClient, LocalConnectionsPacketsInOrderWhateverTheirTiming) {
    const P2PResultValue started = Start();
    ASSERT_EQ(0, started.code) << GetResultText(started);
    const int localPort = FreePort();
    ASSERT_EQ(0, AddClientPortMapping(started.m_strP2PServerID, static_cast<std::uint16_t>(localPort), 80).code);
    enum class Request { WithTheConnect, AfterTheAccess, None };
    struct Case {
        const char* name;
        Request request;
        bool closeAtOnce;  // the local side ends right behind its request, before any answer
    };
    const Case cases[] = {
        {"request written with the connect", Request::WithTheConnect, false},
        {"request after the access reached the box", Request::AfterTheAccess, false},
        {"request and end at once", Request::WithTheConnect, true},
        {"no request", Request::None, true},
    };
    const std::string ports = std::to_string(localPort) + " 80";
    std::uint32_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = 0;
        {
            std::lock_guard<std::mutex> lock(world->Mutex());
            before = world->packetsFromClient.size();
        }
        const int fd = ConnectLocal(localPort);
        ASSERT_GE(fd, 0);
        if (c.request == Request::AfterTheAccess) {
            ASSERT_TRUE(world->WaitFor([&] { return world->packetsFromClient.size() > before; }));
        }
        if (c.request != Request::None) {
            ASSERT_EQ(5, send(fd, "hello", 5, 0));
        }
        if (c.closeAtOnce) {
            shutdown(fd, SHUT_WR);
        } else {
            char answer[16];
            ASSERT_EQ(5, recv(fd, answer, sizeof(answer), 0));
            EXPECT_EQ("HELLO", std::string(answer, 5));
            shutdown(fd, SHUT_WR);
        }
        const std::string prefix = "data " + std::to_string(id) + " ";
        std::vector<std::string> expected{"access " + ports + " " + std::to_string(id)};
        // The client's own type and ports travel with every data packet; the close steps carry no data.
        if (c.request != Request::None) expected.push_back(prefix + "0 1 " + std::to_string(localPort) + " 80 hello");
        expected.push_back(prefix + "-4 1 " + std::to_string(localPort) + " 80 ");
        expected.push_back(prefix + "-3 1 " + std::to_string(localPort) + " 80 ");
        ASSERT_TRUE(world->WaitFor([&] { return world->packetsFromClient.size() >= before + expected.size(); }));
        {
            std::lock_guard<std::mutex> lock(world->Mutex());
            EXPECT_EQ(expected, std::vector<std::string>(world->packetsFromClient.begin() + static_cast<std::ptrdiff_t>(before),
                                                         world->packetsFromClient.end()));
        }
        close(fd);
        ++id;
    }
    EXPECT_EQ(0, StopConnClient(started.m_strP2PServerID).code);
}

// A rendezvous server that sends its answers and closes at once: the client's own messages then
// meet a connection the server has closed. Such a write must fail as a write (the connection
// ends), not end the whole process with SIGPIPE; the client goes on with the host's answer.
TEST(ConnClientPeerClose, AnswersToAServerThatHasClosedDoNotEndTheProcess) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    ASSERT_EQ(0, listen(listener, 4));
    socklen_t length = sizeof(address);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const auto port = ntohs(address.sin_port);
    auto accept5s = [listener] {
        pollfd p{listener, POLLIN, 0};
        return poll(&p, 1, 5000) == 1 ? accept(listener, nullptr, nullptr) : -1;
    };

    p2p::ConnClientParam param;
    param.instanceKey = "0123456789abcdef_ctok_close#001";
    param.sessionId = "0123456789abcdef";
    param.rendezvousIp = param.relayIp = "127.0.0.1";
    param.rendezvousPort = param.relayPort = port;
    p2p::ConnClientRuntime runtime;
    runtime.connClientName = "test";
    p2p::CConnClient client(param, p2p::kConnRelay, runtime);
    std::thread starter([&client] { client.Start(60000, nullptr, nullptr); });

    const int rendezvous = accept5s();
    ASSERT_GE(rendezvous, 0);
    std::uint8_t registration[8 + 30];
    ASSERT_EQ(static_cast<ssize_t>(sizeof(registration)), recv(rendezvous, registration, sizeof(registration), MSG_WAITALL));
    // Many registration answers, each answered with a description, then the host's interfaces
    // (a relay-only host), which the client answers and then starts the relay method on.
    std::vector<std::uint8_t> answers;
    for (int i = 0; i < 50; ++i) {
        const auto frame = world::Frame(p2p::CMD_CONN_REG_CLIENT_RSP, std::vector<std::uint8_t>(160, 0));
        answers.insert(answers.end(), frame.begin(), frame.end());
    }
    std::vector<std::uint8_t> nic(520, 0);
    std::memcpy(nic.data() + 128, "4.3.12", 6);
    world::PutLe32(nic, 512, 1);
    world::PutLe32(nic, 516, p2p::kConnRelay);
    const auto nicFrame = world::Frame(p2p::CMD_CONN_REG_NIC_CLIENT_RSP, nic);
    answers.insert(answers.end(), nicFrame.begin(), nicFrame.end());
    ASSERT_EQ(static_cast<ssize_t>(answers.size()), send(rendezvous, answers.data(), answers.size(), 0));
    close(rendezvous);

    // The relay method's connection: the client read every answer and is still here.
    const int relay = accept5s();
    EXPECT_GE(relay, 0);
    if (relay >= 0) close(relay);
    client.Stop();
    starter.join();
    close(listener);
}
