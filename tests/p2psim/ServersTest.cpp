// The tunnel's servers and the box peer, driven by a plain client that speaks the client's side of
// each exchange byte by byte.

#include "RawPeer.h"

#include <p2psim/KeyExchange.h>
#include <p2psim/P2pSim.h>
#include <p2psim/TunnelCipher.h>

#include <httplib.h>
#include <json/json.h>

#include <gtest/gtest.h>

#include <thread>

using namespace p2psim;
using rawpeer::Connection;
using namespace std::chrono_literals;

namespace {

// Numbers of the rendezvous frames. The client sends 103, 119, 106 and 115; the answers are 104 or
// 105 to the first, 120 or 123 to the second, and 108 or 109 once the tunnel is up or has failed.
constexpr int32_t kRegister = 103, kRegisterRsp = 104, kRegisterFail = 105, kInterfaces = 106;
constexpr int32_t kConnectRsp = 108, kConnectFail = 109, kConfirm = 115, kDescription = 119;
constexpr int32_t kHostNic = 120, kHostNicFail = 123;
// On the relay the client asks with 300 and gets 301, or 305 when refused; the box joins with 303
// and gets 304.
constexpr int32_t kRelayListen = 300, kRelayListenRsp = 301, kRelayConnectRsp = 304, kRelayFail = 305;
constexpr int32_t kBoxJoin = 303;
// Frames inside the tunnel, which the relay carries between client and box.
constexpr int32_t kData = 0, kAlive = 1, kKey = 3, kAccess = 7;

// More than every buffer between the service and the client holds, of an odd size, with no two
// pieces alike, so that a piece lost, repeated or swapped shows.
const std::string &largeBody()
{
    // Built once, on first use, and shared by the service and the comparisons, so both sides see
    // the same 25166157 bytes.
    static const std::string body = [] {
        std::string bytes(24 * 1024 * 1024 + 333, '\0');
        // A xorshift generator: the fixed seed gives the same bytes on each run, and it must not
        // be 0, since shifts and XORs of 0 stay 0.
        uint32_t state = 2463534242u;
        for (char &c : bytes) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            c = static_cast<char>(state);
        }
        return bytes;
    }();
    return body;
}

// A web service standing in for the box's port 80.
class LocalWeb {
public:
    LocalWeb()
    {
        server_.Get("/hello", [](const httplib::Request &, httplib::Response &response) {
            response.set_content("hello from the box", "text/plain");
        });
        server_.Get("/large", [](const httplib::Request &, httplib::Response &response) {
            response.set_content(largeBody(), "application/octet-stream");
        });
        // A large answer cut short by the tunnel leaves its writer waiting on a connection that
        // takes nothing more, and the service's stop waits for that writer (by default 5 s a write,
        // 10 s in all); a loaded machine still moves a piece within 3 s.
        server_.set_write_timeout(3, 0);
        // Binding comes before the thread starts, so port_ is set by the time the constructor
        // returns.
        port_ = static_cast<uint16_t>(server_.bind_to_any_port("127.0.0.1"));
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // The wait makes sure that requests find a listening service and that the destructor's
        // stop() meets a server that is running.
        while (!server_.is_running())
            std::this_thread::sleep_for(1ms);
    }
    ~LocalWeb()
    {
        // stop() makes listen_after_bind() return in the other thread; joining first would wait
        // forever.
        server_.stop();
        thread_.join();
    }
    uint16_t port() const { return port_; }

private:
    httplib::Server server_;
    std::thread thread_;
    uint16_t port_ = 0;
};

// Payload of the 119 frame, 524 bytes: the id at 0, the version at 128, the key at 255 (128 +
// 127), then three numbers at 512, 516 and 520. The server's record shows the last two as mask and
// timeoutMs.
std::string description(const std::string &sid, const std::string &key)
{
    return rawpeer::field(sid, 128) + rawpeer::field("4.3.12", 127) + rawpeer::field(key, 257) + rawpeer::le32(1) +
           rawpeer::le32(15) + rawpeer::le32(10000);
}

// Payload of the 106 frame, 802 bytes: the id at 0, a 16-bit zero at 256, the key at 258, the
// client's name at 513, the relay's address at 768 and its port at 800.
std::string interfaces(const std::string &sid, const std::string &key, uint16_t relayPort)
{
    return rawpeer::field(sid, 256) + rawpeer::le16(0) + rawpeer::field(key, 255) + rawpeer::field("name", 255) +
           rawpeer::field("127.0.0.1", 32) + rawpeer::le16(relayPort);
}

// The 16 bytes ahead of each encrypted piece: id at 0, sequence at 4, type at 8, ports at 10 and
// 12, zero at 14. A close step travels as a negative sequence; -4 goes out as 0xFFFFFFFC and is
// cast back on reading.
std::string dataHeader(uint32_t id, int32_t sequence, uint16_t type, uint16_t from, uint16_t to)
{
    return rawpeer::le32(id) + rawpeer::le32(static_cast<uint32_t>(sequence)) + rawpeer::le16(type) +
           rawpeer::le16(from) + rawpeer::le16(to) + rawpeer::le16(0);
}

// Gives each test its own web service, servers and registered box. The usual path is introduce()
// on the rendezvous connection, then joinRelayAndExchangeKeys() on the relay connection, which
// sets tunnelKey; sendPiece() and collect() depend on that key and so come after it.
class ServersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        P2pSimOptions options;
        options.boxHttp.port = web.port();
        // Short alive intervals let the tests see keep-alives quickly; in return, each reader of
        // tunnel frames has to expect them between the others.
        options.boxFirstAliveMs = 100;
        options.boxAliveIntervalMs = 100;
        sim = std::make_unique<P2pSim>(options);
        ASSERT_TRUE(sim->start());
        // The box registers on its own after the start. A client that came before it would be
        // refused with 105, as one asking for an unknown box is.
        ASSERT_TRUE(sim->rendezvous().waitForHost(sim->boxSessionId(), 5s));
        // The session id in front names the box wanted: the same key with another id there is
        // refused.
        key = sim->boxSessionId() + "_ctok_raw#001";
    }

    // 103 -> expect `answer`.
    rawpeer::Frame registerClient(Connection &rendezvous, int32_t answer)
    {
        // EXPECT rather than ASSERT, because a fatal assertion can only leave a function that
        // returns void. On failure the caller gets an empty frame and goes on.
        EXPECT_EQ(rendezvous.connect("127.0.0.1", sim->rendezvousPort()), 0);
        EXPECT_TRUE(rendezvous.send(kRegister, key));
        auto frame = rendezvous.read();
        EXPECT_TRUE(frame);
        EXPECT_EQ(frame ? frame->command : -1, answer);
        return frame.value_or(rawpeer::Frame{});
    }

    // 103, 119, 106 with every answer the working one.
    void introduce(Connection &rendezvous)
    {
        // A fatal assertion in here ends only this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop as well. The 106 at the end is not answered at once: its
        // 108 waits for the tunnel, so no read follows it.
        registerClient(rendezvous, kRegisterRsp);
        ASSERT_TRUE(rendezvous.send(kDescription, description(sim->boxSessionId(), key)));
        auto nic = rendezvous.read();
        ASSERT_TRUE(nic);
        ASSERT_EQ(nic->command, kHostNic);
        ASSERT_TRUE(rendezvous.send(kInterfaces, interfaces(sim->boxSessionId(), key, sim->relayPort())));
    }

    // 300 on the relay, the box's key request, the reply; leaves the tunnel's key in `tunnelKey` and
    // the shared value it comes from in `sharedValue`.
    void joinRelayAndExchangeKeys(Connection &relay)
    {
        ASSERT_EQ(relay.connect("127.0.0.1", sim->relayPort()), 0);
        // The key goes to the relay with its terminating zero byte, unlike the key in the 103
        // frame.
        ASSERT_TRUE(relay.send(kRelayListen, key + '\0'));
        auto answer = relay.read();
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->command, kRelayListenRsp);
        auto request = relay.read();
        ASSERT_TRUE(request);
        ASSERT_EQ(request->command, kKey);
        // Three 64-bit little-endian numbers: the modulus p, the base g and the box's public value
        // a.
        ASSERT_EQ(request->payload.size(), 24u);
        const auto p = static_cast<int64_t>(rawpeer::get64(request->payload, 0));
        const auto g = static_cast<int64_t>(rawpeer::get64(request->payload, 8));
        const auto a = static_cast<int64_t>(rawpeer::get64(request->payload, 16));
        ASSERT_GT(p, 2);
        // Below 2^31, a product of two remainders stays under 2^62 and fits a signed 64-bit
        // number.
        ASSERT_LT(p, int64_t(1) << 31);
        // A fixed exponent makes the client's half of the exchange repeatable.
        const int64_t x = 918273;
        // The reply is 16 bytes: g^x mod p, then eight zero bytes. Both sides reach the same
        // value, as with p = 23, g = 5 and exponents 6 and 15: the public values are 8 and 19, and
        // 19^6 and 8^15 both leave 2.
        ASSERT_TRUE(relay.send(kKey, rawpeer::le64(static_cast<uint64_t>(rawpeer::exactPowMod(g, x, p))) + std::string(8, '\0')));
        sharedValue = rawpeer::exactPowMod(a, x, p);
        tunnelKey = tunnelKeyFromShared(sharedValue);
    }

    // Reads data packets of one request until a close step arrives; returns the data.
    std::string collect(Connection &relay, uint32_t id, int32_t &closeStep, int32_t firstSequence = 0)
    {
        // Made from tunnelKey, so the key exchange has to be over before this is called.
        TunnelCipher cipher(tunnelKey);
        std::string body;
        int32_t expectedSequence = firstSequence;
        for (;;) {
            auto frame = relay.read();
            if (!frame) {
                // The string return type rules out ASSERT; the failure is recorded and what has
                // arrived so far is returned, with closeStep as the caller left it.
                ADD_FAILURE() << "tunnel went quiet";
                return body;
            }
            if (frame->command == kAlive)
                continue;
            EXPECT_EQ(frame->command, kData);
            // The smallest whole packet is 32 bytes: a 16-byte header and one cipher block, since
            // even empty data is encrypted to a full block of fill.
            if (frame->payload.size() < 32)
                continue;
            EXPECT_EQ(rawpeer::get32(frame->payload, 0), id);
            // The box's packets mirror the client's: type 2 instead of 1, and the two ports
            // swapped.
            EXPECT_EQ(rawpeer::get16(frame->payload, 8), 2);    // from the service side
            EXPECT_EQ(rawpeer::get16(frame->payload, 10), 80);  // from the mapped port
            EXPECT_EQ(rawpeer::get16(frame->payload, 12), 9989);
            auto clear = cipher.decrypt(frame->payload.substr(16));
            EXPECT_TRUE(clear);
            const auto sequence = static_cast<int32_t>(rawpeer::get32(frame->payload, 4));
            // Data pieces count up from 0, so a negative number marks a close step, which carries
            // no data.
            if (sequence < 0) {
                EXPECT_TRUE(clear && clear->empty());
                closeStep = sequence;
                return body;
            }
            // Demands numbers without gap or repeat. A caller that has already read piece 0 passes
            // 1 as the first one to expect.
            EXPECT_EQ(sequence, expectedSequence++);
            body += clear.value_or("");
        }
    }

    // Also sends the close steps: a negative sequence with empty data.
    void sendPiece(Connection &relay, uint32_t id, int32_t sequence, const std::string &data)
    {
        TunnelCipher cipher(tunnelKey);
        ASSERT_TRUE(relay.send(kData, dataHeader(id, sequence, 1, 9989, 80) + cipher.encrypt(data)));
    }

    // The box's keep-alives may come between any two frames; the next frame that is not one.
    static std::optional<rawpeer::Frame> readPastAlive(Connection &relay)
    {
        auto frame = relay.read();
        while (frame && frame->command == kAlive)
            frame = relay.read();
        return frame;
    }

    // Declared ahead of sim so that it is destroyed after it: the box's connections to the service
    // are gone before the service stops. SetUp() also needs its port.
    LocalWeb web;
    std::unique_ptr<P2pSim> sim;
    std::string key;
    // Kept beside the key for the test that works out the box's deliberately wrong key from it.
    int64_t sharedValue = 0;
    TunnelKey tunnelKey;
};

}  // namespace

TEST_F(ServersTest, DirectoryAnswersOverVerifiedTls)
{
    struct Case {
        const char *name;
        std::string sid;
        DirectoryFaults faults;
        int status;
        std::string tatip, relayip, errnoText;  // "-" for a member that must be missing
        bool errnoIsString;
    };
    // Each set of faults changes one thing about the answer, so a failing case points at that one.
    DirectoryFaults errno1004;
    errno1004.errnoValue = "1004";
    DirectoryFaults asString;
    asString.errnoValue = "0";
    asString.errnoAsString = true;
    DirectoryFaults noRelay;
    noRelay.omitRelay = true;
    DirectoryFaults notFound;
    notFound.httpStatus = 404;
    const Case cases[] = {
        {"known box", sim->boxSessionId(), {}, 200, "127.0.0.1", "127.0.0.1", "0", false},
        {"unknown box", "nobody", {}, 200, "127.0.0.1", "127.0.0.1", "1003", false},
        {"scripted errno", sim->boxSessionId(), errno1004, 200, "127.0.0.1", "127.0.0.1", "1004", false},
        {"errno as text", sim->boxSessionId(), asString, 200, "127.0.0.1", "127.0.0.1", "0", true},
        {"no relay", sim->boxSessionId(), noRelay, 200, "127.0.0.1", "-", "0", false},
        {"404", sim->boxSessionId(), notFound, 404, "", "", "", false},
    };
    // One client serves all the cases; only the faults and the id asked for change between
    // requests.
    httplib::SSLClient client("127.0.0.1", sim->directoryPort());
    client.set_ca_cert_path(sim->caCertificatePath().c_str());
    client.enable_server_certificate_verification(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim->directory().setFaults(c.faults);
        const std::string body = "{\"id\":\"" + c.sid + "\",\"role\":\"client\",\"token\":\"\"}\n";
        auto result = client.Post("/api/device/connection", body, "application/json");
        ASSERT_TRUE(result);
        ASSERT_EQ(result->status, c.status);
        // An error status comes without the JSON members, so there is nothing further to compare.
        if (c.status != 200)
            continue;
        Json::Value answer;
        std::istringstream(result->body) >> answer;
        // asString() turns a number into text too, so 1003 compares equal to "1003"; a missing
        // member becomes "-".
        auto member = [&](const char *name) { return answer.isMember(name) ? answer[name].asString() : "-"; };
        EXPECT_EQ(member("tatip"), c.tatip);
        EXPECT_EQ(member("relayip"), c.relayip);
        EXPECT_EQ(member("errno"), c.errnoText);
        // The text comparison cannot tell 0 from "0", so the member's type is checked on its own.
        EXPECT_EQ(answer["errno"].isString(), c.errnoIsString);
    }
    const auto requests = sim->directory().requests();
    // The request answered with 404 is recorded like the others, which makes six for six cases.
    ASSERT_EQ(requests.size(), std::size(cases));
    EXPECT_EQ(requests[0].contentType, "application/json");
    EXPECT_TRUE(requests[0].parsed);
    EXPECT_EQ(requests[0].id, sim->boxSessionId());
    EXPECT_EQ(requests[0].role, "client");

    // Without the test CA the certificate does not verify.
    httplib::SSLClient stranger("127.0.0.1", sim->directoryPort());
    stranger.enable_server_certificate_verification(true);
    stranger.set_ca_cert_path("/nonexistent");
    // The handshake fails before a request is sent, so the result holds no response.
    EXPECT_FALSE(stranger.Post("/api/device/connection", "{}", "application/json"));
}

TEST_F(ServersTest, RendezvousIntroducesTheClientAndConfirmsOnlyOnceTheTunnelIsUp)
{
    Connection rendezvous, relay;
    const auto registered = registerClient(rendezvous, kRegisterRsp);
    ASSERT_EQ(registered.payload.size(), 160u);
    // The explicit length of 10 takes the zero byte into the comparison, proving that the address
    // ends there and is not the start of a longer text.
    EXPECT_EQ(registered.payload.substr(0, 10), std::string("127.0.0.1\0", 10));

    ASSERT_TRUE(rendezvous.send(kDescription, description(sim->boxSessionId(), key)));
    auto nic = rendezvous.read();
    ASSERT_TRUE(nic);
    ASSERT_EQ(nic->command, kHostNic);
    // The last field checked below starts at 516 and is four bytes long, so 520 bytes must be
    // there before they are read.
    ASSERT_GE(nic->payload.size(), 520u);
    EXPECT_STREQ(nic->payload.c_str() + 128, "4.3.12");
    EXPECT_EQ(rawpeer::get32(nic->payload, 512), 1u);
    EXPECT_EQ(rawpeer::get32(nic->payload, 516), 8u);

    ASSERT_TRUE(rendezvous.send(kInterfaces, interfaces(sim->boxSessionId(), key, sim->relayPort())));
    // Nothing is confirmed before the box has its tunnel.
    EXPECT_FALSE(rendezvous.read(200ms));
    // Joining the relay and answering the key request is what brings the tunnel up, and with it
    // the 108 read next.
    ASSERT_NO_FATAL_FAILURE(joinRelayAndExchangeKeys(relay));
    auto confirmed = rendezvous.read();
    ASSERT_TRUE(confirmed);
    EXPECT_EQ(confirmed->command, kConnectRsp);
    ASSERT_TRUE(rendezvous.send(kConfirm, key));

    // The 115 gets no answer on the wire, so the test waits for the server's record to show it.
    ASSERT_TRUE(sim->rendezvous().waitFor(
        [](const std::vector<ClientRecord> &records) { return !records.empty() && records.back().confirmed; }, 5s));
    // The record gathers what three frames brought: version, mask and timeout from 119, name and
    // relay address from 106, and the confirming key from 115.
    const ClientRecord record = sim->rendezvous().clients().back();
    EXPECT_EQ(record.key, key);
    EXPECT_EQ(record.sessionId, sim->boxSessionId());
    EXPECT_EQ(record.version, "4.3.12");
    EXPECT_EQ(record.mask, 15);
    EXPECT_EQ(record.timeoutMs, 10000);
    EXPECT_EQ(record.clientName, "name");
    EXPECT_EQ(record.relayIp, "127.0.0.1");
    EXPECT_EQ(record.relayPort, sim->relayPort());
    EXPECT_EQ(record.confirmKey, key);

    // Notices reach a registered client, and the server can cut it off.
    ASSERT_TRUE(sim->rendezvous().sendToClient(key, 117));
    auto notice = rendezvous.read();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->command, 117);
    // Cuts the connection from the server's side; the client sees it as the end of its stream.
    sim->rendezvous().dropClients();
    EXPECT_TRUE(rendezvous.closedByPeer());
}

TEST_F(ServersTest, ScriptedRendezvousAnswersProduceEachFailure)
{
    // A case pairs faults of the server with faults of the box and names the one answer that
    // should end the exchange.
    struct Case {
        const char *name;
        RendezvousFaults faults;
        BoxPeerFaults box;
        bool knownBox;
        int32_t expected;  // the answer that ends the exchange; 0: the server closes the connection
    };
    RendezvousFaults refuseRegistration;
    refuseRegistration.registration = Reply::replace(kRegisterFail);
    RendezvousFaults nicFails;
    nicFails.description = Reply::replace(kHostNicFail);
    RendezvousFaults connectFails;
    connectFails.confirmation = Reply::replace(kConnectFail);
    RendezvousFaults dropped;
    dropped.description = Reply::drop();
    // Here the rendezvous server is left as it is: its 109 follows from the box turning the tunnel
    // down.
    BoxPeerFaults refusingBox;
    refusingBox.refuseTunnels = true;
    const Case cases[] = {
        {"box not registered", {}, {}, false, kRegisterFail},
        {"registration refused", refuseRegistration, {}, true, kRegisterFail},
        {"interfaces refused", nicFails, {}, true, kHostNicFail},
        {"connection refused", connectFails, {}, true, kConnectFail},
        {"box refuses the tunnel", {}, refusingBox, true, kConnectFail},
        {"server drops the client", dropped, {}, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim->rendezvous().setFaults(c.faults);
        sim->box()->setFaults(c.box);
        // Each case gets a key of its own, so that clients of earlier cases are not confused with
        // this one. The "stranger" id makes the box unknown to the server.
        key = (c.knownBox ? sim->boxSessionId() : std::string("stranger")) + "_ctok_raw#" + c.name;
        Connection rendezvous, relay;
        ASSERT_EQ(rendezvous.connect("127.0.0.1", sim->rendezvousPort()), 0);
        ASSERT_TRUE(rendezvous.send(kRegister, key));
        std::optional<rawpeer::Frame> frame;
        // Each answer triggers the client's next frame, until the expected one arrives or read()
        // gives nothing. With a refused connection the path is 104, 119 sent, 120, 106 sent, relay
        // joined, then 109.
        while ((frame = rendezvous.read())) {
            if (frame->command == c.expected)
                break;
            if (frame->command == kRegisterRsp)
                rendezvous.send(kDescription, description(sim->boxSessionId(), key));
            else if (frame->command == kHostNic)
                rendezvous.send(kInterfaces, interfaces(sim->boxSessionId(), key, sim->relayPort()));
            // A box that refuses tunnels sends no key request, so joining the relay would only end
            // in a failed read.
            if (frame->command == kHostNic && !c.box.refuseTunnels) {
                ASSERT_NO_FATAL_FAILURE(joinRelayAndExchangeKeys(relay));
            }
        }
        // With 0 expected, the loop ends by the closed connection and leaves no frame behind.
        if (c.expected == 0)
            EXPECT_FALSE(frame);
        else
            EXPECT_TRUE(frame);
    }
}

TEST_F(ServersTest, ConfirmationCanBeWithheldOrSentEarly)
{
    RendezvousFaults silent;
    silent.confirmation = Reply::silent();
    sim->rendezvous().setFaults(silent);
    {
        Connection rendezvous, relay;
        ASSERT_NO_FATAL_FAILURE(introduce(rendezvous));
        ASSERT_NO_FATAL_FAILURE(joinRelayAndExchangeKeys(relay));
        // The tunnel has to be up first; otherwise a missing 108 would prove nothing, since it is
        // not due before then.
        ASSERT_TRUE(sim->box()->waitFor([](const BoxPeerStats &s) { return s.tunnelsEstablished == 1; }, 5s));
        auto frame = rendezvous.read(300ms);
        EXPECT_FALSE(frame && frame->command == kConnectRsp);
    }
    RendezvousFaults early;
    early.confirmEarly = true;
    sim->rendezvous().setFaults(early);
    // A new key keeps this second client apart from the first one's registration.
    key += "b";
    Connection rendezvous;
    ASSERT_NO_FATAL_FAILURE(introduce(rendezvous));
    auto frame = rendezvous.read();  // no relay joined yet
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->command, kConnectRsp);
}

TEST_F(ServersTest, RefusingPortsFailConnectsUntilTheyListenAgain)
{
    sim->setRendezvousRefusing(true);
    ASSERT_TRUE(sim->setDirectoryRefusing(true));
    Connection client;
    // connect() returns the errno, so a refusal is told apart from other failures.
    EXPECT_EQ(client.connect("127.0.0.1", sim->rendezvousPort()), ECONNREFUSED);
    EXPECT_EQ(client.connect("127.0.0.1", sim->directoryPort()), ECONNREFUSED);

    sim->setRendezvousRefusing(false);
    ASSERT_TRUE(sim->setDirectoryRefusing(false));
    // Asks for the port again and runs a real registration, which shows that the server answers
    // and not merely that the port is open.
    registerClient(client, kRegisterRsp);
    httplib::SSLClient directory("127.0.0.1", sim->directoryPort());
    directory.set_ca_cert_path(sim->caCertificatePath().c_str());
    directory.enable_server_certificate_verification(true);
    auto result = directory.Post("/api/device/connection", "{}", "application/json");
    ASSERT_TRUE(result);
    // An empty request still gets a 200: errors of content are told in the body's errno, not in
    // the status.
    EXPECT_EQ(result->status, 200);
}

TEST_F(ServersTest, StopCutsADirectoryDelayShort)
{
    DirectoryFaults slow;
    slow.delayMs = 60000;
    sim->directory().setFaults(slow);
    // Post() blocks for as long as the answer is held back, so it runs in a thread of its own.
    std::thread caller([&] {
        httplib::SSLClient directory("127.0.0.1", sim->directoryPort());
        directory.set_ca_cert_path(sim->caCertificatePath().c_str());
        directory.enable_server_certificate_verification(true);
        directory.Post("/api/device/connection", "{}", "application/json");
    });
    // The request must have reached the server before the stop, or there would be no delay to cut
    // short.
    ASSERT_TRUE(sim->directory().waitForRequests(1, 5s));
    const auto before = std::chrono::steady_clock::now();
    sim->stop();
    caller.join();
    // Half of the 60 s delay: far less than sitting it out, yet with room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);  // did not sit out the delay
}

TEST_F(ServersTest, RelaySplicesEitherArrivalOrderAndCanDropPairs)
{
    for (bool clientFirst : {true, false}) {
        SCOPED_TRACE(clientFirst ? "client first" : "box first");
        // Each round has its own key, so the second cannot be paired with anything left from the
        // first.
        const std::string pairKey = std::string("pair-") + (clientFirst ? "a" : "b");
        Connection client, box;
        // The client's 301 is read before the box has connected: by default the relay answers a
        // listener at once, without waiting for its partner.
        if (clientFirst) {
            ASSERT_EQ(client.connect("127.0.0.1", sim->relayPort()), 0);
            ASSERT_TRUE(client.send(kRelayListen, pairKey + '\0'));
            auto answer = client.read();
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->command, kRelayListenRsp);
        }
        ASSERT_EQ(box.connect("127.0.0.1", sim->relayPort()), 0);
        ASSERT_TRUE(box.send(kBoxJoin, pairKey + '\0'));
        if (!clientFirst) {
            ASSERT_EQ(client.connect("127.0.0.1", sim->relayPort()), 0);
            ASSERT_TRUE(client.send(kRelayListen, pairKey + '\0'));
            auto answer = client.read();
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->command, kRelayListenRsp);
        }
        // The box's 304 is read only once both sides have joined, whichever came first.
        auto joined = box.read();
        ASSERT_TRUE(joined);
        EXPECT_EQ(joined->command, kRelayConnectRsp);
        // The numbers 42 and 43 belong to no exchange here: once a pair is joined, the relay
        // passes on whatever frames it gets.
        ASSERT_TRUE(box.send(42, "to the client"));
        ASSERT_TRUE(client.send(43, "to the box"));
        auto atClient = client.read();
        auto atBox = box.read();
        ASSERT_TRUE(atClient && atBox);
        EXPECT_EQ(atClient->payload, "to the client");
        EXPECT_EQ(atBox->payload, "to the box");
        // The pair has to be counted before dropPairs(), so that there is something to drop.
        ASSERT_TRUE(sim->relay().waitForPairs(1, 5s));
        sim->relay().dropPairs();
        EXPECT_TRUE(client.closedByPeer());
        EXPECT_TRUE(box.closedByPeer());
    }
}

// The two ways of a pair flow apart: while the box reads nothing and the client's bytes back up
// to it, what the box sends still reaches the client. Moved by one thread for both ways, the
// relay waited on the box's full socket and the box's frame never left.
TEST_F(ServersTest, RelayMovesTowardsTheClientWhileTheBoxReadsNothing)
{
    const std::string pairKey = "pair-busy";
    Connection client, box;
    ASSERT_EQ(client.connect("127.0.0.1", sim->relayPort()), 0);
    ASSERT_TRUE(client.send(kRelayListen, pairKey + '\0'));
    auto answer = client.read();
    ASSERT_TRUE(answer);
    ASSERT_EQ(box.connect("127.0.0.1", sim->relayPort()), 0);
    ASSERT_TRUE(box.send(kBoxJoin, pairKey + '\0'));
    auto joined = box.read();
    ASSERT_TRUE(joined);
    ASSERT_EQ(joined->command, kRelayConnectRsp);

    // The client sends until nothing more is taken for a while: the box's socket, the relay's
    // way towards it and the client's own socket are all full.
    const std::string chunk(256 * 1024, 'x');
    size_t sent = 0;
    for (;;) {
        // MSG_DONTWAIT makes this one call non-blocking on a blocking socket; a full buffer then
        // shows as EAGAIN instead of hanging the test.
        const ssize_t n = ::send(client.fd(), chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        ASSERT_TRUE(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << strerror(errno);
        pollfd room{client.fd(), POLLOUT, 0};
        // A single EAGAIN is not enough, since the relay may still be moving bytes and making
        // room. Only 300 ms without room count as a full path.
        if (::poll(&room, 1, 300) == 0)
            break;
    }
    ASSERT_GT(sent, 0u);

    // The box has read nothing since its 304, so the client's bytes are still backed up when this
    // frame sets out.
    ASSERT_TRUE(box.send(42, "still moving"));
    auto atClient = client.read(5s);
    ASSERT_TRUE(atClient) << "nothing reached the client while " << sent << " bytes waited for the box";
    EXPECT_EQ(atClient->payload, "still moving");
    // Ends the pair while its way towards the box is still full.
    sim->relay().dropPairs();
}

TEST_F(ServersTest, PairingAnswerAndTheBoxsFirstBytesArriveInOneRead)
{
    // The two ways in which the relay can hold its answer back until the box joins: an ordinary
    // 301, or a 304 in its place.
    for (auto [answer, command] : {std::pair{RelayFaults::ListenAnswer::AtPairing, kRelayListenRsp},
                                   std::pair{RelayFaults::ListenAnswer::XConnectAtPairing, kRelayConnectRsp}}) {
        RelayFaults faults;
        faults.listenAnswer = answer;
        sim->relay().setFaults(faults);
        // The key grows by one letter a round, so each round registers and pairs under a new one.
        key += "x";
        Connection rendezvous, relay;
        // The introduction is what makes the box join the relay under this key.
        ASSERT_NO_FATAL_FAILURE(introduce(rendezvous));
        ASSERT_EQ(relay.connect("127.0.0.1", sim->relayPort()), 0);
        ASSERT_TRUE(relay.send(kRelayListen, key + '\0'));
        const std::string bytes = relay.readSome();
        // 40 bytes: the relay's answer is a bare 8-byte header, and the box's key request follows
        // as 8 bytes of header and 24 of payload. Headers are not masked, so the numbers can be
        // read straight from the buffer.
        ASSERT_GE(bytes.size(), 8u + 8u + 24u);
        EXPECT_EQ(static_cast<int32_t>(rawpeer::get32(bytes, 0)), command);
        EXPECT_EQ(rawpeer::get32(bytes, 4), 0u);
        EXPECT_EQ(rawpeer::get32(bytes, 8), static_cast<uint32_t>(kKey));
        EXPECT_EQ(rawpeer::get32(bytes, 12), 24u);
    }
}

TEST_F(ServersTest, RelayCanRefuseTheListenRequest)
{
    RelayFaults faults;
    faults.listenAnswer = RelayFaults::ListenAnswer::Fail;
    sim->relay().setFaults(faults);
    Connection relay;
    ASSERT_EQ(relay.connect("127.0.0.1", sim->relayPort()), 0);
    ASSERT_TRUE(relay.send(kRelayListen, key + '\0'));
    auto answer = relay.read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->command, kRelayFail);
    // After the refusal nothing more arrives, whether the relay closes the connection or stays
    // silent.
    EXPECT_FALSE(relay.read(200ms));
}

TEST_F(ServersTest, BoxForwardsMappedRequestsAndRunsBothCloseExchanges)
{
    Connection rendezvous, relay;
    ASSERT_NO_FATAL_FAILURE(introduce(rendezvous));
    ASSERT_NO_FATAL_FAILURE(joinRelayAndExchangeKeys(relay));

    // Request 0: the service closes after answering, so the box starts the close exchange.
    ASSERT_TRUE(relay.send(kAccess, rawpeer::le16(9989) + rawpeer::le16(80) + rawpeer::le32(0)));
    // "Connection: close" makes the service end its connection after the answer, which starts the
    // box's side of the closing.
    sendPiece(relay, 0, 0, "GET /hello HTTP/1.1\r\nHost: box\r\nConnection: close\r\n\r\n");
    int32_t step = 0;
    std::string response = collect(relay, 0, step);
    EXPECT_NE(response.find("200 OK"), std::string::npos);
    EXPECT_NE(response.find("hello from the box"), std::string::npos);
    // The side that ends first sends -4, the other answers -2, and the first finishes with -3.
    // Here the box begins.
    EXPECT_EQ(step, -4);
    sendPiece(relay, 0, -2, {});
    collect(relay, 0, step);
    EXPECT_EQ(step, -3);

    // Request 1: data without a preceding access packet; the client ends it.
    sendPiece(relay, 1, 0, "GET /hello HTTP/1.1\r\nHost: box\r\n\r\n");
    // This request leaves the service's connection open, so no close step would come and collect()
    // would not return. The loop stops at the expected text instead.
    TunnelCipher cipher(tunnelKey);
    std::string body;
    while (body.find("hello from the box") == std::string::npos) {
        auto frame = relay.read();
        ASSERT_TRUE(frame);
        if (frame->command == kData)
            body += cipher.decrypt(frame->payload.substr(16)).value_or("");
    }
    // The same exchange with the roles swapped: the client sends -4, the box answers -2 and the
    // client finishes with -3.
    sendPiece(relay, 1, -4, {});
    collect(relay, 1, step);
    EXPECT_EQ(step, -2);
    sendPiece(relay, 1, -3, {});
    // The final -3 is not answered, so the box's own count shows that it arrived.
    ASSERT_TRUE(sim->box()->waitFor([](const BoxPeerStats &s) { return s.forwardsClosed == 2; }, 5s));

    // A port the box does not serve is closed at once.
    ASSERT_TRUE(relay.send(kAccess, rawpeer::le16(9989) + rawpeer::le16(22) + rawpeer::le32(2)));
    auto refused = readPastAlive(relay);
    ASSERT_TRUE(refused);
    // The refusal is a data packet whose sequence is the first close step, with no piece ahead of
    // it.
    EXPECT_EQ(static_cast<int32_t>(rawpeer::get32(refused->payload, 4)), -4);

    const BoxPeerStats stats = sim->box()->stats();
    EXPECT_EQ(stats.decodeFailures, 0);
    // The request for port 22 counts as refused and not as opened, so three requests give two
    // opened forwards.
    EXPECT_EQ(stats.forwardsOpened, 2);
    EXPECT_EQ(stats.forwardsRefused, 1);
}

TEST_F(ServersTest, BoxForwardsALargeAnswerWholeAndInOrderBeforeItsCloseNotice)
{
    Connection rendezvous, relay;
    ASSERT_NO_FATAL_FAILURE(introduce(rendezvous));
    ASSERT_NO_FATAL_FAILURE(joinRelayAndExchangeKeys(relay));

    sendPiece(relay, 0, 0, "GET /large HTTP/1.1\r\nHost: box\r\nConnection: close\r\n\r\n");
    int32_t step = 0;
    // Asking the service to close makes the -4 certain, and collect() needs it to return. As it
    // arrives after the last piece, the whole answer is in hand by then.
    const std::string response = collect(relay, 0, step);  // checks each piece's sequence number
    EXPECT_EQ(step, -4);
    const size_t bodyAt = response.find("\r\n\r\n");
    ASSERT_NE(bodyAt, std::string::npos);
    // Compared as a bool, because EXPECT_EQ would print both bodies of about 24 MiB on a mismatch.
    EXPECT_TRUE(response.compare(bodyAt + 4, std::string::npos, largeBody()) == 0)
        << "body of " << response.size() - bodyAt - 4 << " bytes differs from the " << largeBody().size() << " served";
    sendPiece(relay, 0, -2, {});
    collect(relay, 0, step);
    EXPECT_EQ(step, -3);
    ASSERT_TRUE(sim->box()->waitFor([](const BoxPeerStats &s) { return s.forwardsEnded == 1; }, 30s));
    // The count takes in the response's headers as well as its body, so it matches all that was
    // collected.
    EXPECT_EQ(sim->box()->stats().bytesFromService, response.size());
}

TEST_F(ServersTest, ClientEndingALargeAnswerMidwayWindsTheForwardDown)
{
    Connection rendezvous, relay;
    ASSERT_NO_FATAL_FAILURE(introduce(rendezvous));
    ASSERT_NO_FATAL_FAILURE(joinRelayAndExchangeKeys(relay));

    sendPiece(relay, 0, 0, "GET /large HTTP/1.1\r\nHost: box\r\n\r\n");
    auto first = readPastAlive(relay);
    // Piece 0 proves that the answer has started. Its size is many times what the buffers on the
    // way can hold, so most of it is still to come.
    ASSERT_TRUE(first);
    ASSERT_EQ(static_cast<int32_t>(rawpeer::get32(first->payload, 4)), 0);
    // The answer is still streaming: the close notice meets a forward with pieces on their way.
    sendPiece(relay, 0, -4, {});
    int32_t step = 0;
    // Piece 0 has been read above, so counting starts at 1. Pieces sent before the box saw the -4
    // still arrive, in order, ahead of its -2.
    collect(relay, 0, step, 1);
    EXPECT_EQ(step, -2);
    sendPiece(relay, 0, -3, {});
    // Reading on, so that a send the box has under way can finish; the forward must end without
    // the service's connection ending on its own (it is kept alive).
    while (!sim->box()->waitFor([](const BoxPeerStats &s) { return s.forwardsEnded == 1; }, 10ms))
        ASSERT_TRUE(relay.read(10s)) << "the box went quiet with its forward still running";
    EXPECT_EQ(sim->box()->stats().forwardsClosed, 1);
    // Fewer bytes than the body holds: the box stopped reading from the service instead of
    // draining the answer.
    EXPECT_LT(sim->box()->stats().bytesFromService, largeBody().size());
}

TEST_F(ServersTest, StoppingTheServersMidAnswerEndsEveryForward)
{
    Connection rendezvous, relay;
    ASSERT_NO_FATAL_FAILURE(introduce(rendezvous));
    ASSERT_NO_FATAL_FAILURE(joinRelayAndExchangeKeys(relay));

    // Nothing is read past the first piece: every stage of the forward ends up waiting, on a
    // full socket or on the stage after it.
    sendPiece(relay, 0, 0, "GET /large HTTP/1.1\r\nHost: box\r\n\r\n");
    auto first = readPastAlive(relay);
    ASSERT_TRUE(first);
    // Makes sure that the box counts the forward as opened before the servers are stopped.
    ASSERT_TRUE(sim->box()->waitFor([](const BoxPeerStats &s) { return s.forwardsOpened == 1; }, 5s));
    sim->stop();  // returns only once every thread of the servers has been joined
    // The statistics can still be read after the stop, and show that the forward ended without the
    // client's help.
    EXPECT_EQ(sim->box()->stats().forwardsEnded, 1);
}

TEST_F(ServersTest, BoxSendsAliveAndCountsWhatItCannotDecode)
{
    Connection rendezvous, relay;
    ASSERT_NO_FATAL_FAILURE(introduce(rendezvous));
    ASSERT_NO_FATAL_FAILURE(joinRelayAndExchangeKeys(relay));
    // No forward is open, so the first frame after the key exchange is a keep-alive, due after 100
    // ms.
    auto alive = relay.read();
    ASSERT_TRUE(alive);
    EXPECT_EQ(alive->command, kAlive);
    EXPECT_TRUE(alive->payload.empty());

    ASSERT_TRUE(relay.send(kAlive, {}));
    // 17 bytes after the header is no whole block; a block whose last byte decrypts to 0 is no
    // valid fill.
    ASSERT_TRUE(relay.send(kData, dataHeader(5, 0, 1, 9989, 80) + std::string(17, 'x')));
    // Sixteen zero bytes fill one block exactly, so the fill takes a second one. Cutting that off
    // leaves a block that decrypts to zeros and has no valid fill at its end.
    const std::string zeroEnded = TunnelCipher(tunnelKey).encrypt(std::string(16, '\0')).substr(0, 16);
    ASSERT_TRUE(relay.send(kData, dataHeader(5, 0, 1, 9989, 80) + zeroEnded));
    // Both broken pieces must be counted while the tunnel stays up, along with the one keep-alive
    // sent before them.
    ASSERT_TRUE(sim->box()->waitFor([](const BoxPeerStats &s) { return s.decodeFailures == 2 && s.alivesReceived == 1; }, 5s));

    sim->box()->dropTunnels();
    // Waits for the count of active tunnels to fall to 0, since the tunnel winds down on the box's
    // own threads.
    EXPECT_TRUE(sim->box()->waitFor([](const BoxPeerStats &s) { return s.tunnelsActive == 0; }, 5s));
}

TEST_F(ServersTest, BoxFaultsShowOnTheWire)
{
    using KeyRequest = BoxPeerFaults::KeyRequest;
    {
        SCOPED_TRACE("short key request");
        BoxPeerFaults faults;
        faults.keyRequest = KeyRequest::Short;
        sim->box()->setFaults(faults);
        Connection rendezvous, relay;
        ASSERT_NO_FATAL_FAILURE(introduce(rendezvous));
        // The steps are written out here because joinRelayAndExchangeKeys() insists on a request
        // of 24 bytes.
        ASSERT_EQ(relay.connect("127.0.0.1", sim->relayPort()), 0);
        ASSERT_TRUE(relay.send(kRelayListen, key + '\0'));
        ASSERT_TRUE(relay.read());  // 301
        auto request = relay.read();
        ASSERT_TRUE(request);
        EXPECT_EQ(request->command, kKey);
        // Two 64-bit numbers instead of three.
        EXPECT_EQ(request->payload.size(), 16u);
    }
    {
        SCOPED_TRACE("no key request");
        BoxPeerFaults faults;
        faults.keyRequest = KeyRequest::Omit;
        sim->box()->setFaults(faults);
        key += "o";
        Connection rendezvous, relay;
        ASSERT_NO_FATAL_FAILURE(introduce(rendezvous));
        ASSERT_EQ(relay.connect("127.0.0.1", sim->relayPort()), 0);
        ASSERT_TRUE(relay.send(kRelayListen, key + '\0'));
        ASSERT_TRUE(relay.read());  // 301
        // Without a key exchange there is no tunnel, so no keep-alive arrives either, though 300
        // ms is three times the interval.
        EXPECT_FALSE(relay.read(300ms));
    }
    {
        SCOPED_TRACE("wrong key, no alive packets, no report");
        BoxPeerFaults faults;
        // Three faults at once, which do not hide each other: the first shows in the box's count,
        // the second on the relay, the third on the rendezvous connection.
        faults.keyRequest = KeyRequest::WrongKey;
        faults.silent = true;
        faults.reportReady = false;
        sim->box()->setFaults(faults);
        key += "w";
        Connection rendezvous, relay;
        ASSERT_NO_FATAL_FAILURE(introduce(rendezvous));
        // The exchange looks normal from here; the box goes wrong only in the key it uses
        // afterwards.
        ASSERT_NO_FATAL_FAILURE(joinRelayAndExchangeKeys(relay));
        // Nothing checks a piece's integrity: under another key about one piece in 250 still ends
        // in a valid fill and decodes to garbage. The box's key is ours with the shared value's
        // lowest bit flipped, so the request is padded until that key cannot decode it.
        const TunnelCipher boxCipher(tunnelKeyFromShared(sharedValue ^ 1));
        std::string request = "GET /hello HTTP/1.1\r\n\r\n";
        // Each padding header goes in ahead of the closing blank line, so the text stays a
        // well-formed request. It adds 10 bytes, taking 23 to 33, which changes the last block and
        // with it the fill that the wrong key sees.
        while (boxCipher.decrypt(TunnelCipher(tunnelKey).encrypt(request)))
            request.insert(request.size() - 2, "X-Pad: 0\r\n");
        sendPiece(relay, 0, 0, request);
        // Comes before the two checks for silence, so that the box is known to have handled the
        // piece by then.
        ASSERT_TRUE(sim->box()->waitFor([](const BoxPeerStats &s) { return s.decodeFailures == 1; }, 5s));
        EXPECT_FALSE(relay.read(300ms));       // first alive was due after 100 ms
        EXPECT_FALSE(rendezvous.read(100ms));  // no 108
    }
}
