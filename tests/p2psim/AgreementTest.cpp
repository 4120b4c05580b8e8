// p2psim against the client's tunnel library: both were written independently from the byte
// layouts, so wherever they meet they must agree exactly. A disagreement means one side is wrong.

#include <p2p/CAesCipher.h>
#include <p2p/CBasePacket.h>
#include <p2p/CDiffieHellman.h>
#include <p2p/DirectoryLookup.h>
#include <p2p/TunnelKey.h>

#include <p2psim/Frame.h>
#include <p2psim/KeyExchange.h>
#include <p2psim/P2pSim.h>
#include <p2psim/TunnelCipher.h>

#include <gtest/gtest.h>

#include <random>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Takes the low byte of each 64-bit draw. The generator comes in by reference, so successive calls
// go on through one sequence, and the callers' fixed seeds make a failing input come back on the
// next run.
std::string randomBytes(std::mt19937_64 &random, size_t length)
{
    std::string bytes(length, '\0');
    for (char &c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

}  // namespace

// The two directions take different routes: the client's frame crosses the socket pair into
// readFrame, while the bytes of encodeFrame go straight into the client's FrameAssembler.
TEST(Agreement, FramesReadTheSameBothWays)
{
    std::mt19937_64 random(7);
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    // Masking depends on the length modulo 4, so 0 to 40 meets each remainder several times as
    // well as the empty payload. Lengths 5 and 8 both have 4 masked bytes, for example, and 9 has
    // 8.
    for (size_t length = 0; length <= 40; ++length) {
        const std::string clear = randomBytes(random, length);
        const auto command = static_cast<int32_t>(random() % 1000);

        // Client to p2psim.
        p2p::CBasePacket outgoing(command, static_cast<int32_t>(length), clear.data());
        // One thread both sends and reads. That works because a frame here is tiny and fits in the
        // socket buffer, so send returns before anyone reads.
        ASSERT_EQ(::send(ends[0], outgoing.FrameBytes(), outgoing.FrameSize(), 0),
                  static_cast<ssize_t>(outgoing.FrameSize()));
        p2psim::Frame frame;
        ASSERT_EQ(p2psim::readFrame(ends[1], frame, 1s), p2psim::ReadResult::Frame);
        EXPECT_EQ(frame.command, command);
        EXPECT_EQ(frame.payload, clear) << "length " << length;

        // p2psim to client.
        const std::string bytes = p2psim::encodeFrame(command, clear);
        // A new assembler for each length, so bytes left over from one frame cannot hide or cause
        // a fault in the next.
        p2p::FrameAssembler assembler;
        assembler.Append(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        p2p::CBasePacket incoming;
        ASSERT_EQ(assembler.Next(&incoming), p2p::FrameAssembler::Status::kFrame);
        EXPECT_EQ(incoming.Command(), command);
        ASSERT_EQ(static_cast<size_t>(incoming.Length()), length);
        // With no payload there is nothing to compare, and the payload pointer is not touched.
        if (length > 0) {
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(incoming.Payload()), length), clear);
        }
    }
    ::close(ends[0]);
    ::close(ends[1]);
}

TEST(Agreement, PowMod64AgreesAlsoWhereProductsWrap)
{
    std::mt19937_64 random(11);
    for (int i = 0; i < 20000; ++i) {
        // Half the moduli below 2^31 (exact), half above (wrapping products, negative remainders).
        const int64_t modulus = i % 2 ? static_cast<int64_t>(random() % 2147483647) + 3
                                      : static_cast<int64_t>(random() >> 2) + 3;
        // A shift by 33 leaves a 31-bit base and a shift by 1 a 63-bit one; both clear the sign
        // bit, so bases are never negative. The base size follows i % 3 and the modulus size i %
        // 2, so six rounds go through each pairing of small and large.
        const int64_t base = static_cast<int64_t>(random() >> (i % 3 ? 33 : 1));
        // The added 1 keeps the exponent at 1 or more; exponent 0 is not compared here.
        const int64_t exponent = static_cast<int64_t>(random() % 2147483647) + 1;
        ASSERT_EQ(p2p::PowMod64(base, exponent, modulus), p2psim::powMod64(base, exponent, modulus))
            << base << "^" << exponent << " mod " << modulus;
    }
}

// The box's request goes to the client, which answers with its public value and keeps its own
// shared secret. The box then works out the secret from that public value alone, so equal results
// mean that both the request layout and the arithmetic match.
TEST(Agreement, KeyExchangeGivesBothSidesOneKeyAndVector)
{
    // With the modulus 2147483647, the values run from 0 up to the modulus minus 2. The modulus is
    // below 2^31, so no product wraps in this loop.
    for (int64_t privateValue : {0, 2, 1234567, 2147483645}) {
        p2psim::BoxKeyExchange box(2147483647, 7, privateValue);
        const std::string request = box.requestPayload();
        p2p::KeyExchangeOutcome outcome;
        ASSERT_TRUE(p2p::AnswerKeyRequest(reinterpret_cast<const uint8_t *>(request.data()), request.size(), 0, &outcome));
        const int64_t shared = box.sharedValue(outcome.publicValue);
        EXPECT_EQ(shared, outcome.sharedSecret);

        // The box gets key and vector together from the shared value, whereas the client derives
        // its vector from the finished key. Both are compared, because a wrong vector would spoil
        // only the first block of a message and is easy to miss.
        const p2psim::TunnelKey boxKey = p2psim::tunnelKeyFromShared(shared);
        EXPECT_EQ(boxKey.key, outcome.key);
        EXPECT_EQ(boxKey.iv, p2p::DeriveTunnelIv(outcome.key));
    }
    // Negative shared values (from wrapped products) hash with their sign on both sides.
    for (int64_t shared : {int64_t(-1), int64_t(-9223372036854775807LL), int64_t(0)})
        EXPECT_EQ(p2psim::tunnelKeyFromShared(shared).key, p2p::DeriveTunnelKey(shared));
}

TEST(Agreement, ClientCipherMatchesOpenSsl)
{
    std::mt19937_64 random(13);
    for (int round = 0; round < 20; ++round) {
        // The cast turns draws with the top bit set into negative shared values, so keys hashed
        // from a signed decimal are covered too.
        p2psim::TunnelKey key = p2psim::tunnelKeyFromShared(static_cast<int64_t>(random()));
        p2p::CAesCipher cipher;
        // Only the key is handed over, while the reference also holds the vector. The ciphertexts
        // can match only if the client's set-up arrives at the same vector by itself.
        p2p::InitCipher(cipher, key.key);
        p2psim::TunnelCipher reference(key);
        // One cipher object seals all seven messages of a round. Each has to start again from the
        // vector; if the client chained from one message to the next, the second length would
        // already differ.
        for (size_t n : {0, 1, 15, 16, 17, 100, 1000}) {
            const std::string data = randomBytes(random, n);
            const std::string expected = reference.encrypt(data);  // data + PKCS #7 fill
            // The client's Encrypt gets input that is already filled, whereas the reference adds
            // the fill itself. For n = 15 that is one byte of value 1, for n = 17 fifteen bytes of
            // value 15, and for n = 0 or 16 a whole block of sixteens.
            std::string padded = data + std::string(16 - n % 16, static_cast<char>(16 - n % 16));
            std::string sealed(padded.size(), '\0');
            ASSERT_EQ(cipher.Encrypt(reinterpret_cast<const uint8_t *>(padded.data()),
                                     reinterpret_cast<uint8_t *>(sealed.data()), padded.size()),
                      0);
            EXPECT_EQ(sealed, expected) << "n " << n;
        }
    }
}

TEST(Agreement, DirectoryLookupOverVerifiedTls)
{
    p2psim::P2pSimOptions options;
    // No box runs, so the directory knows only the device added by hand below. That is what makes
    // "box-2" the unknown one.
    options.startBox = false;
    p2psim::P2pSim sim(options);
    ASSERT_TRUE(sim.start());
    sim.directory().addDevice("box-1");
    p2p::SetDirectoryCaFile(sim.caCertificatePath());

    struct Case {
        const char *name;
        std::string sid;
        p2psim::DirectoryFaults faults;
        // Fields joined by commas, the last being the directory's errno. A missing relay leaves
        // the second field empty but keeps its commas, so the positions do not shift.
        std::string text;
        // Reports the transfer, not the directory's verdict: an unknown device still gives 0, with
        // 1003 in the text. Transfer failures are 5000 plus the libcurl code, so a 404 becomes
        // 5000 + 22 = 5022. A body that is not JSON arrived all right, hence 0 with an empty text.
        int code;
    };
    p2psim::DirectoryFaults notFound;
    notFound.httpStatus = 404;
    p2psim::DirectoryFaults notJson;
    notJson.rawBody = "<html>";
    p2psim::DirectoryFaults textErrno;
    textErrno.errnoValue = "1004";
    textErrno.errnoAsString = true;
    p2psim::DirectoryFaults noRelay;
    noRelay.omitRelay = true;
    const Case cases[] = {
        {"known", "box-1", {}, "127.0.0.1,127.0.0.1,0", 0},
        {"unknown", "box-2", {}, "127.0.0.1,127.0.0.1,1003", 0},
        {"errno as text", "box-1", textErrno, "127.0.0.1,127.0.0.1,1004", 0},
        {"no relay", "box-1", noRelay, "127.0.0.1,,0", 0},
        {"404", "box-1", notFound, "", 5022},
        {"not json", "box-1", notJson, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the faults of the case before, so the cases do not add up.
        sim.directory().setFaults(c.faults);
        const p2p::DirectoryAnswer answer = p2p::QueryDeviceConnection(sim.directoryDomain(), c.sid, "client");
        EXPECT_EQ(answer.code, c.code);
        EXPECT_EQ(answer.text, c.text);
    }
    const auto requests = sim.directory().requests();
    ASSERT_FALSE(requests.empty());
    // The first recorded request belongs to the "known" case. The comparison is exact, including
    // the order of the fields, the empty token and the newline at the end.
    EXPECT_EQ(requests[0].body, "{\"id\":\"box-1\",\"role\":\"client\",\"token\":\"\"}\n");
    EXPECT_EQ(requests[0].contentType, "application/json");

    // A refused port is a connect failure (libcurl 7).
    sim.directory().setFaults({});
    ASSERT_TRUE(sim.setDirectoryRefusing(true));
    EXPECT_EQ(p2p::QueryDeviceConnection(sim.directoryDomain(), "box-1", "client").code, 5007);
    // Without the test CA the certificate does not verify.
    ASSERT_TRUE(sim.setDirectoryRefusing(false));
    p2p::SetDirectoryCaFile("");
    // The port has to accept connections again before this check, or a refusal (5007) would pass
    // for a certificate failure. Only the range is checked, not which libcurl code comes back.
    EXPECT_GT(p2p::QueryDeviceConnection(sim.directoryDomain(), "box-1", "client").code, 5000);
}
