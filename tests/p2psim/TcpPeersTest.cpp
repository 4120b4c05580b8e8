// The TCP NAT-detection pair, the TCP shunt server and the direct-connection exchange, driven by
// a plain client that builds and checks every byte from the layouts.

#include "RawPeer.h"

#include <p2psim/P2pSim.h>

#include <gtest/gtest.h>

using namespace p2psim;
using rawpeer::Connection;
using rawpeer::le16;
using rawpeer::le32;
using namespace std::chrono_literals;

namespace {

// The count is unsigned, so callers that pass a width minus a text's size need a text that fits. A
// longer one would wrap to a huge count and make std::string throw std::length_error.
std::string zeros(size_t count)
{
    return std::string(count, '\0');
}

// The 600 request: id[255], local address[32], one zero byte, 16-bit local port.
std::string detectRequest(const std::string &id, const std::string &localIp, uint16_t localPort)
{
    // 255 + 32 + 1 + 2 bytes make a 290-byte request. For "key_00" the id is followed by 249
    // zeros.
    return id + zeros(255 - id.size()) + localIp + zeros(32 - localIp.size()) + zeros(1) + le16(localPort);
}

// The 340-byte detection record, written out field by field.
std::string expectedRecord(const std::string &id, const std::string &localIp, uint32_t localPort, int32_t natType,
                           int32_t behind, const std::string &publicIp, uint32_t publicPort)
{
    // The widths add up to 340: 255 + 33 + four 32-bit values + 32 + 4. The local address takes 33
    // bytes here, the request's 32 plus its zero byte, and the port is widened from 16 to 32 bits.
    // A type of -1 goes out as four 0xFF bytes.
    return id + zeros(255 - id.size()) + localIp + zeros(33 - localIp.size()) + le32(localPort) +
           le32(static_cast<uint32_t>(natType)) + le32(static_cast<uint32_t>(behind)) + le32(0) + publicIp +
           zeros(32 - publicIp.size()) + le32(publicPort);
}

// A port nothing holds at the moment (bound once, never connected, so no TIME_WAIT remains).
uint16_t freeLocalPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
    socklen_t length = sizeof local;
    uint16_t port = 0;
    // The port in the address is still 0, so bind lets the system choose one and getsockname reads
    // the choice back. If either call fails the result stays 0, which callers must check for.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) == 0)
        port = ntohs(local.sin_port);
    ::close(fd);
    return port;
}

class TcpNatDetectTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test talks to servers that
    // did not start.
    void SetUp() override { ASSERT_TRUE(servers_.start("127.0.0.1")); }
    TcpNatDetect servers_;
};

TEST_F(TcpNatDetectTest, UntranslatedConnectionEndsWithTheFirstRecord)
{
    Connection main;
    ASSERT_EQ(main.connectFrom("127.0.0.1", 0, "127.0.0.1", servers_.ports(0).main), 0);
    // The system picked the port, so it is read back: the request must claim the very endpoint the
    // server sees for the connection to count as untranslated.
    const uint16_t port = main.localPort();
    ASSERT_TRUE(main.send(600, detectRequest("key_00", "127.0.0.1", port)));
    auto answer = main.read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->command, 601);
    ASSERT_EQ(answer->payload.size(), 340u);
    EXPECT_EQ(answer->payload, expectedRecord("key_00", "127.0.0.1", port, 0, 0, "127.0.0.1", port));
    // Nothing follows: the server closes once the client does not go on.
    EXPECT_FALSE(main.read(300ms));
}

TEST_F(TcpNatDetectTest, TranslatedConnectionIsProbedFromOnePortThenClassified)
{
    // The lambda is called on the spot, so setFaults receives the finished value. It is set before
    // the client connects, so it already holds for the first request.
    servers_.setFaults([] {
        TcpNatDetectFaults faults;
        faults.forceBehind = true;
        return faults;
    }());
    Connection main;
    ASSERT_EQ(main.connectFrom("127.0.0.1", 0, "127.0.0.1", servers_.ports(0).main), 0);
    const uint16_t mainPort = main.localPort();
    // A different local address claimed than the one the server sees, as behind a NAT.
    ASSERT_TRUE(main.send(600, detectRequest("key_10", "192.168.7.20", mainPort)));
    auto first = main.read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->command, 601);
    // Type -1 stands for "not classified yet" while the behind flag is already 1. The claimed
    // address is echoed, next to the public endpoint the server saw.
    EXPECT_EQ(first->payload, expectedRecord("key_10", "192.168.7.20", mainPort, -1, 1, "127.0.0.1", mainPort));

    // Four probes from one fresh local port, in the fixed target order.
    const uint16_t probePort = freeLocalPort();
    // The main connection still holds its own port, so this one differs from it. That lets the
    // last record show whether its public port came from the probes or from the main connection.
    ASSERT_NE(probePort, 0);
    Connection probe;
    // Both probe ports of server 0 come first, then those of server 1. Each is paired with its
    // request command, and the reply is one higher, so 603 is answered by 604 and 612 by 613.
    const std::pair<uint16_t, int32_t> targets[] = {{servers_.ports(0).probeA, 603},
                                                    {servers_.ports(0).probeB, 606},
                                                    {servers_.ports(1).probeA, 609},
                                                    {servers_.ports(1).probeB, 612}};
    for (const auto &target : targets) {
        // The port just closed lingers in TIME_WAIT on this side; address reuse lets it go again
        // towards a different destination.
        ASSERT_EQ(probe.connectFrom("127.0.0.1", probePort, "127.0.0.1", target.first), 0) << target.second;
        ASSERT_TRUE(probe.sendBytes(rawpeer::frame(target.second, "key_10")));
        auto reply = probe.read();
        ASSERT_TRUE(reply) << target.second;
        EXPECT_EQ(reply->command, target.second + 1);
        // The next round binds the same local port through the same object, so this connection has
        // to be closed first.
        probe.close();
    }
    // The verdict is asked for on the main connection, which has stayed open since the 600
    // request, and only after all four probes were answered.
    ASSERT_TRUE(main.send(615, "key_10"));
    auto final = main.read();
    ASSERT_TRUE(final);
    EXPECT_EQ(final->command, 616);
    // One public endpoint for all four destinations: type 1, published at the probe's port.
    EXPECT_EQ(final->payload, expectedRecord("key_10", "192.168.7.20", mainPort, 1, 1, "127.0.0.1", probePort));
    // The sightings are looked up by the id the probes carried. Each recorded source must be the
    // one probe port, which is what makes the type 1 verdict right.
    const TcpNatSighting sighting = servers_.sightings().at("key_10");
    for (const std::string &source : sighting.probeSources)
        EXPECT_EQ(source, "127.0.0.1:" + std::to_string(probePort));
}

TEST_F(TcpNatDetectTest, ShortRequestClosesTheConnectionUnanswered)
{
    Connection main("127.0.0.1", servers_.ports(0).main);
    // 289 bytes is one short of the full request: only the high byte of the port is missing, so
    // this checks the exact boundary.
    ASSERT_TRUE(main.send(600, detectRequest("key_00", "127.0.0.1", 1).substr(0, 289)));
    EXPECT_TRUE(main.closedByPeer());
}

TEST(TcpShuntTest, RegistrationIsRefusedUntilTheBoxIsThereThenAnsweredWithItsEndpoints)
{
    TcpShunt shunt;
    ASSERT_TRUE(shunt.start("127.0.0.1"));
    Connection client("127.0.0.1", shunt.port());
    // Two slots, the first detected (type 3), the second not.
    const std::string registration = std::string("0;key;2;203.0.113.5:40000;0;;3:-1") + '\0';
    // The box is not registered yet, hence 702. The connection survives the refusal, and the same
    // text is sent again on it below.
    ASSERT_TRUE(client.send(700, registration));
    auto refused = client.read();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->command, 702);

    shunt.registerBox("key", {"198.51.100.7:5000", "0"}, {1, -1});
    ASSERT_TRUE(client.send(700, registration));
    auto answer = client.read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->command, 701);
    // The answer carries the box's types and endpoints, not the client's, with the types moved to
    // the front and no closing zero byte.
    EXPECT_EQ(answer->payload, "1:-1;key;2;198.51.100.7:5000;0");

    // The client's own values are kept apart from the box's. The undetected slot stays in place as
    // "0" and -1, so addresses and types still line up by index.
    const ShuntRegistration seen = shunt.clients().at("key");
    EXPECT_EQ(seen.count, 2);
    EXPECT_EQ(seen.addresses, (std::vector<std::string>{"203.0.113.5:40000", "0"}));
    EXPECT_EQ(seen.natTypes, (std::vector<int32_t>{3, -1}));
}

TEST(TcpShuntTest, MalformedRegistrationsAreNotRead)
{
    // In turn: nothing at all, too few fields, a leading 1 with an extra name, a count of 2 with
    // one address, a count that is no number, a type that is no number, and a count too large for
    // 32 bits.
    const char *bad[] = {"", "0;key", "1;key;peer;1;1.2.3.4:5;;1", "0;key;2;1.2.3.4:5;;1", "0;key;x;;1",
                         "0;key;1;1.2.3.4:5;;1:z", "0;key;99999999999;;"};
    for (const char *text : bad) {
        ShuntRegistration parsed;
        EXPECT_FALSE(TcpShunt::parseRegistration(text, parsed)) << text;
    }
}

class DirectExchangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        P2pSimOptions options;
        sim_ = std::make_unique<P2pSim>(options);
        ASSERT_TRUE(sim_->start());
        // The box signs in on its own after start, so each test waits until the rendezvous server
        // knows its session; the keys below are built on that session id.
        ASSERT_TRUE(sim_->rendezvous().waitForHost(sim_->boxSessionId(), 5s));
    }
    std::string key() const { return sim_->boxSessionId() + "_ctok_client#001"; }
    std::unique_ptr<P2pSim> sim_;
};

TEST_F(DirectExchangeTest, RegisteredClientGetsTheBoxAddressesAtOnce)
{
    Connection client("127.0.0.1", sim_->rendezvousPort());
    // Adding '\0' as a character puts a real zero byte into the payload; written inside the
    // literal it would be lost in the conversion to std::string.
    ASSERT_TRUE(client.send(200, key() + ";127.0.0.1:9000;127.0.0.2:9000" + '\0'));
    auto accepted = client.read();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->command, 201);
    // Reading the 201 does not prove that the record is already visible to this thread, so the
    // test waits for it before looking at the first entry.
    ASSERT_TRUE(sim_->directExchange().waitFor([](auto &records) { return !records.empty(); }, 5s));
    EXPECT_EQ(sim_->directExchange().clients()[0].addresses,
              (std::vector<std::string>{"127.0.0.1:9000", "127.0.0.2:9000"}));

    // The client is already registered and sends nothing more: the offer itself triggers the 205
    // on its open connection.
    sim_->directExchange().offerBox(key(), "box", {"127.0.0.3:7000", "127.0.0.4:7001"});
    auto respond = client.read();
    ASSERT_TRUE(respond);
    EXPECT_EQ(respond->command, 205);
    EXPECT_EQ(respond->payload, std::string("box;127.0.0.3:7000;127.0.0.4:7001") + '\0');
}

TEST_F(DirectExchangeTest, ForwardNamesTheClientAndUnknownSessionsAreRefused)
{
    DirectExchangeFaults faults;
    faults.answer = DirectAnswer::Forward;
    sim_->directExchange().setFaults(faults);
    // Here the box is offered before the client arrives, so the answer follows the 201 directly.
    sim_->directExchange().offerBox(key(), "box", {"127.0.0.3:7000"});
    Connection client("127.0.0.1", sim_->rendezvousPort());
    ASSERT_TRUE(client.send(200, key() + '\0'));
    auto accepted = client.read();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->command, 201);
    auto forward = client.read();
    ASSERT_TRUE(forward);
    EXPECT_EQ(forward->command, 204);
    // Unlike the 205 payload, this one has the client's key between the box's name and its
    // address.
    EXPECT_EQ(forward->payload, "box;" + key() + ";127.0.0.3:7000" + '\0');

    Connection stranger("127.0.0.1", sim_->rendezvousPort());
    // The part before "_ctok_" names a session no host has signed in with, so the answer is 202
    // instead of 201.
    ASSERT_TRUE(stranger.send(200, std::string("nobody_ctok_x#001") + '\0'));
    auto refused = stranger.read();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->command, 202);
}

TEST_F(DirectExchangeTest, BoxConnectionLearnsTheClientAddresses)
{
    Connection box("127.0.0.1", sim_->rendezvousPort());
    // This connection plays the box by hand, and nothing is read in reply to the 920. The first
    // message it expects is the 921 caused by the client's registration.
    ASSERT_TRUE(box.send(920, key() + ";box;127.0.0.3:7000" + '\0'));
    Connection client("127.0.0.1", sim_->rendezvousPort());
    ASSERT_TRUE(client.send(200, key() + ";127.0.0.1:9000" + '\0'));
    auto accepted = client.read();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->command, 201);
    auto respond = client.read();
    ASSERT_TRUE(respond);
    EXPECT_EQ(respond->command, 205);
    auto introduction = box.read();
    ASSERT_TRUE(introduction);
    EXPECT_EQ(introduction->command, 921);
    EXPECT_EQ(introduction->payload, key() + ";127.0.0.1:9000" + '\0');
}

}  // namespace

namespace {

TEST(BoxDirectTest, BoxTakesTheClientsDirectConnectionOnlyFromANamedAddress)
{
    P2pSimOptions options;
    // A loopback address of its own for the box makes its endpoint easy to tell from the client's
    // and the servers' in the 205 below.
    options.boxDirectHost = "127.0.0.5";
    P2pSim sim(options);
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.rendezvous().waitForHost(sim.boxSessionId(), 5s));
    const std::string sid = sim.boxSessionId();
    const std::string key = sid + "_ctok_raw#002";

    // The client's introduction (103, 119, 106) makes the rendezvous server announce it to the box.
    Connection rendezvous("127.0.0.1", sim.rendezvousPort());
    ASSERT_TRUE(rendezvous.send(103, key));
    auto registered = rendezvous.read();
    ASSERT_TRUE(registered);
    ASSERT_EQ(registered->command, 104);
    ASSERT_TRUE(rendezvous.send(119, rawpeer::field(sid, 128) + rawpeer::field("4.3.12", 127) +
                                         rawpeer::field(key, 257) + le32(1) + le32(15) + le32(10000)));
    // Only the arrival of the reply matters; reading it keeps the three introduction steps in
    // order.
    auto nic = rendezvous.read();
    ASSERT_TRUE(nic);
    ASSERT_TRUE(rendezvous.send(106, rawpeer::field(sid, 256) + le16(0) + rawpeer::field(key, 255) +
                                         rawpeer::field("name", 255) + rawpeer::field("127.0.0.1", 32) +
                                         le16(sim.relayPort())));

    Connection exchange("127.0.0.1", sim.rendezvousPort());
    ASSERT_TRUE(exchange.send(200, key + ";127.0.0.2:9000" + '\0'));
    auto accepted = exchange.read();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->command, 201);
    auto respond = exchange.read();
    ASSERT_TRUE(respond);
    ASSERT_EQ(respond->command, 205);
    const std::string text = respond->payload.substr(0, respond->payload.find('\0'));
    // rfind with position 0 matches only at the start, so this is a prefix test. The port is then
    // taken from behind the last colon.
    ASSERT_EQ(text.rfind(sid + ";127.0.0.5:", 0), 0u) << text;
    const uint16_t boxPort = static_cast<uint16_t>(std::stoi(text.substr(text.rfind(':') + 1)));

    Connection stranger;
    // The connect succeeds even for an unnamed address, because the system completes the handshake
    // before the box decides. The refusal shows in the box's count and in the connection being
    // closed.
    ASSERT_EQ(stranger.connectFrom("127.0.0.9", 0, "127.0.0.5", boxPort), 0);
    ASSERT_TRUE(sim.box()->waitFor([](const BoxPeerStats &stats) { return stats.directRefused == 1; }, 5s));
    EXPECT_TRUE(stranger.closedByPeer());

    Connection client;
    ASSERT_EQ(client.connectFrom("127.0.0.2", 0, "127.0.0.5", boxPort), 0);
    // The box speaks first on an admitted connection; the client has sent nothing by now.
    auto request = client.read();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->command, 3);
    EXPECT_EQ(request->payload.size(), 24u);
    // Exactly 1, so the refused stranger was not counted as a direct connection.
    EXPECT_EQ(sim.box()->stats().directConnections, 1);
}

}  // namespace
