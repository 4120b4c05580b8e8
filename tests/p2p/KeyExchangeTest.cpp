#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "TestHex.h"
#include "p2p/ByteOrder.h"
#include "p2p/CAesCipher.h"
#include "p2p/CDiffieHellman.h"
#include "p2p/TunnelKey.h"
#include "p2p/WireConstants.h"

#include <p2psim/KeyExchange.h>
#include <p2psim/TunnelCipher.h>

using namespace p2p;

namespace {

std::vector<std::uint8_t> KeyRequestBytes(std::int64_t p, std::int64_t g, std::int64_t a) {
    std::vector<std::uint8_t> bytes(24);
    StoreLe64(bytes.data(), static_cast<std::uint64_t>(p));
    StoreLe64(bytes.data() + 8, static_cast<std::uint64_t>(g));
    StoreLe64(bytes.data() + 16, static_cast<std::uint64_t>(a));
    return bytes;
}

// Square-and-multiply written independently, for operands where nothing wraps.
std::int64_t ReferencePow(std::int64_t base, std::int64_t e, std::int64_t m) {
    __int128 result = 1, b = base % m;
    while (e > 0) {
        if (e & 1) result = (result * b) % m;
        b = (b * b) % m;
        e >>= 1;
    }
    return static_cast<std::int64_t>(result);
}

}  // namespace

TEST(PowMod64, Vectors) {
    struct Case {
        std::int64_t base, e, m, expected;
    };
    const Case cases[] = {
        {2, 3, 1000003, 8},
        {5, 3, 1000003, 125},
        {7, 1, 5, 2},            // exponent 1: base mod m at once
        {12, 1, 5, 2},           // base above the modulus
        {-7, 1, 5, -2},          // negative base keeps its sign
        {-3, 3, 1000, -27},      // a negative intermediate stays negative
        {3, 0, 7, 0},            // outside the defined domain: no endless recursion
        {3, -5, 7, 0},
        {3, 5, 0, 0},            // no division by zero
        {3, 5, -7, 5},           // a negative modulus divides like any other: 243 = -34 * -7 + 5
        {-3, 5, -7, -5},
        {INT64_MIN, 1, -1, 0},   // the one remainder that would trap
        {INT64_C(3037000500), 2, -1, 0},
        // Wrap-around: 2^62 squared wraps to 0 in 64 bits.
        {INT64_C(1) << 62, 2, INT64_MAX, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, PowMod64(c.base, c.e, c.m)) << c.base << "^" << c.e << " mod " << c.m;
}

TEST(PowMod64, EqualsTheModularPowerBelowTwoToThe31) {
    const std::int64_t moduli[] = {3, 1000003, 2147483647};
    for (std::int64_t m : moduli)
        for (std::int64_t base : {2, 5, 1234567})
            for (std::int64_t e : {1, 2, 3, 17, 65537, 2147483646})
                EXPECT_EQ(ReferencePow(base, e, m), PowMod64(base, e, m)) << base << "^" << e << " mod " << m;
}

TEST(KeyRequest, ParsingAndValidation) {
    KeyRequest request;
    const auto good = KeyRequestBytes(23, 5, 8);
    ASSERT_TRUE(ParseKeyRequest(good.data(), good.size(), &request));
    EXPECT_EQ(23, request.p);
    EXPECT_EQ(5, request.g);
    EXPECT_EQ(8, request.a);
    EXPECT_FALSE(ParseKeyRequest(good.data(), 23, &request));

    // Only a modulus of 0 cannot be answered; everything else is the box's choice.
    struct Case {
        std::int64_t p, g, a;
        bool answered;
    };
    const Case cases[] = {
        {23, 5, 21, true},       {0, 5, 8, false},         {1, 5, 8, true},   {22, 5, 8, true},
        {-23, 5, 8, true},       {23, 1, 8, true},         {23, 22, 8, true}, {23, 5, 0, true},
        {23, 40, -9, true},      {INT64_MAX, INT64_MIN, -1, true},
    };
    for (const auto& c : cases) {
        const KeyRequest r{c.p, c.g, c.a};
        EXPECT_EQ(c.answered, IsAnswerableKeyRequest(r)) << c.p << " " << c.g << " " << c.a;
    }
    EXPECT_TRUE(IsUsablePrivateValue(1));
    EXPECT_TRUE(IsUsablePrivateValue(3000000000u));
    EXPECT_TRUE(IsUsablePrivateValue(UINT64_C(0x7FFFFFFFFFFFFFFF)));
    EXPECT_FALSE(IsUsablePrivateValue(0));
    EXPECT_FALSE(IsUsablePrivateValue(UINT64_C(1) << 63));
}

TEST(KeyExchange, ReplyLayout) {
    const auto reply = BuildKeyReply(-2);
    ASSERT_EQ(16u, reply.size());
    EXPECT_EQ("feffffffffffffff0000000000000000", ToHex(reply.data(), reply.size()));
}

TEST(KeyExchange, KeyIsMd5OfSignedDecimalText) {
    EXPECT_EQ("c4ca4238a0b923820dcc509a6f75849b", ToHex(DeriveTunnelKey(1).data(), 16));
    EXPECT_EQ("6bb61e3b7bce0931da574d19d1d82c88", ToHex(DeriveTunnelKey(-1).data(), 16));
    std::uint8_t digest[16];
    MD5Digest("", 0, digest);
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", ToHex(digest, 16));
}

TEST(KeyExchange, VectorHasElevenZeroBytesAndTheTableSums) {
    TunnelKeyBytes key;
    for (int i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(0xF0 + i);
    const auto iv = DeriveTunnelIv(key);
    int zeros = 0;
    for (auto b : iv) zeros += b == 0;
    EXPECT_EQ(11, zeros);
    for (const auto& e : wire::kIvTable)
        EXPECT_EQ(static_cast<std::uint8_t>(key[e.keyA] + key[e.keyB]), iv[e.ivIndex]);
}

TEST(KeyExchange, ConfiguredValueIsDeterministic) {
    // P = 23, G = 5, host x = 6: A = 5^6 mod 23 = 8. Client b = 15: B = 5^15 mod 23 = 19,
    // S = 8^15 mod 23 = 2 (the textbook example).
    const auto request = KeyRequestBytes(23, 5, 8);
    KeyExchangeOutcome outcome;
    ASSERT_TRUE(AnswerKeyRequest(request.data(), request.size(), 15, &outcome));
    EXPECT_EQ(19, outcome.publicValue);
    EXPECT_EQ(2, outcome.sharedSecret);
    EXPECT_EQ(DeriveTunnelKey(2), outcome.key);
}

TEST(KeyExchange, RefusesShortRequestsAndModulusZero) {
    KeyExchangeOutcome outcome;
    const auto request = KeyRequestBytes(23, 5, 8);
    EXPECT_FALSE(AnswerKeyRequest(request.data(), 23, 0, &outcome));
    EXPECT_FALSE(AnswerKeyRequest(nullptr, 0, 0, &outcome));
    const auto zeroModulus = KeyRequestBytes(0, 5, 8);
    EXPECT_FALSE(AnswerKeyRequest(zeroModulus.data(), zeroModulus.size(), 0, &outcome));
    // Values a range check once refused: a modulus that is no prime, a negative modulus, a
    // generator above it, a negative host value. With a small modulus a drawn value can land on a
    // degenerate one now and then, so these use a value whose results are worked out: with b = 7,
    // B = 3 and S = 2 mod 22; B = 17 and S = 12 mod -23; B = 5 and S = -8 mod 23.
    for (const auto& bytes : {KeyRequestBytes(22, 5, 8), KeyRequestBytes(-23, 5, 8), KeyRequestBytes(23, 99, -4)})
        EXPECT_TRUE(AnswerKeyRequest(bytes.data(), bytes.size(), 7, &outcome)) << ToHex(bytes.data(), 24);
    // The same kinds with a modulus of the size a box uses: answered with a drawn value as well.
    for (std::uint64_t configured : {UINT64_C(0), UINT64_C(7)}) {
        for (const auto& bytes : {KeyRequestBytes(2147483646, 5, 16807), KeyRequestBytes(-2147483647, 7, 16807),
                                  KeyRequestBytes(2147483647, INT64_C(2147483647) + 7, -16807)}) {
            EXPECT_TRUE(AnswerKeyRequest(bytes.data(), bytes.size(), configured, &outcome)) << ToHex(bytes.data(), 24);
        }
    }
    // A trailing extra byte is no reason to refuse.
    auto longer = KeyRequestBytes(23, 5, 8);
    longer.push_back(0);
    EXPECT_TRUE(AnswerKeyRequest(longer.data(), longer.size(), 15, &outcome));
    EXPECT_EQ(19, outcome.publicValue);
}

TEST(KeyExchange, DegenerateValues) {
    struct Case {
        std::int64_t value, modulus;
        bool degenerate;
    };
    const Case cases[] = {
        {0, 23, true},          {1, 23, true},           {22, 23, true},         {-1, 23, true},
        {-22, 23, true},        {23, 23, true},          {24, 23, true},         {46, 23, true},
        {2, 23, false},         {21, 23, false},         {-2, 23, false},        {-21, 23, false},
        {2, -23, false},        {22, -23, true},         {-1, -23, true},        {1, -23, true},
        {5, 1, true},           {5, -1, true},           {0, 0, true},           {1, 2, true},
        {2, 3, true},           {2, 4, false},           {INT64_MIN, INT64_MIN, true},
        {INT64_MAX, INT64_MIN, true},                    {INT64_MIN + 2, INT64_MIN, false},
        {INT64_MAX, INT64_MAX, true},                    {INT64_MIN, INT64_MAX, true},
        {INT64_C(-944756780096746), INT64_C(9007199254740881), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.degenerate, IsDegenerateExchangeValue(c.value, c.modulus)) << c.value << " mod " << c.modulus;
}

// Requests whose key anyone can compute from the request alone: refused with each kind of private
// value (drawn, odd, even, above 2^31), and nothing is left to send.
TEST(KeyExchange, RefusesRequestsWhoseKeyAnyoneCanCompute) {
    const std::int64_t p = 2147483647;
    const std::int64_t wide = INT64_C(9007199254740881);
    struct Case {
        const char* name;
        std::int64_t p, g, a;
    };
    const Case cases[] = {
        {"P=1", 1, 7, 16807},
        {"P=-1", -1, 7, 16807},
        {"G=0", p, 0, 16807},
        {"G=1", p, 1, 16807},
        {"G=P", p, p, 16807},                         // reduces to 0
        {"G=P+1", p, p + 1, 16807},                   // reduces to 1
        {"G=0, wide P", wide, 0, INT64_C(-944756780096746)},
        {"G=1, wide P", wide, 1, INT64_C(-944756780096746)},
        {"G=1, P<0", -p, 1, 16807},
        {"A=0", p, 7, 0},
        {"A=1", p, 7, 1},
        {"A=P-1", p, 7, p - 1},
        {"A=-1", p, 7, -1},                           // P - 1 with the dividend's sign
        {"A=P+1", p, 7, p + 1},                       // reduces to 1
        {"A=1-P", p, 7, 1 - p},
        {"A=0, wide P", wide, 5, 0},
        {"A=1, wide P", wide, 5, 1},
        {"A=P-1, wide P", wide, 5, wide - 1},
        {"A=P-1, P<0", -p, 7, p - 1},
        {"all zero but P", p, 0, 0},
        {"P=INT64_MIN", INT64_MIN, 0, 1},
    };
    for (const auto& c : cases) {
        for (std::uint64_t configured : {UINT64_C(0), UINT64_C(7), UINT64_C(8), UINT64_C(3000000000)}) {
            SCOPED_TRACE(std::string(c.name) + " b=" + std::to_string(configured));
            const auto bytes = KeyRequestBytes(c.p, c.g, c.a);
            KeyExchangeOutcome outcome;
            outcome.publicValue = 99;
            EXPECT_FALSE(AnswerKeyRequest(bytes.data(), bytes.size(), configured, &outcome));
            EXPECT_EQ(0, outcome.publicValue);
            EXPECT_EQ(TunnelKeyBytes{}, outcome.key);
        }
    }
}

// What an honest box sends is answered exactly as before: the reply and the key of the worked
// vectors below, and requests of each kind with a drawn value.
TEST(KeyExchange, AnswersWhatABoxSends) {
    struct Case {
        const char* name;
        std::int64_t p, g, a;
    };
    const Case cases[] = {
        {"P=2^31-1", 2147483647, 7, 16807},
        {"wide P, negative A", INT64_C(9007199254740881), 5, INT64_C(-944756780096746)},
        {"G above P", 2147483647, INT64_C(4294967291), 1876470063},
        {"P=2^32, negative A", INT64_C(4294967296), 5, INT64_C(-3352379247)},
        {"negative A below P", 2147483647, 7, -16807},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = KeyRequestBytes(c.p, c.g, c.a);
        for (int round = 0; round < 50; ++round) {
            KeyExchangeOutcome outcome;
            ASSERT_TRUE(AnswerKeyRequest(bytes.data(), bytes.size(), 0, &outcome));
        }
    }
}

TEST(KeyExchange, ConfiguredValueFromTwoToThe63IsReplacedByADraw) {
    const auto request = KeyRequestBytes(2147483647, 7, 16807);
    KeyExchangeOutcome outcome;
    ASSERT_TRUE(AnswerKeyRequest(request.data(), request.size(), UINT64_C(1) << 63, &outcome));
    EXPECT_GE(outcome.publicValue, 1);
    EXPECT_LT(outcome.publicValue, 2147483647);
}

// Both ends with fixed private values, worked out by hand from the protocol's arithmetic (signed
// 64-bit products that wrap, remainders that keep the dividend's sign, the unreduced base in odd
// steps). The client answers as configured and derives what the box derives.
TEST(KeyExchange, FixedVectorsAgreeWithTheBoxEnd) {
    struct Vector {
        const char* name;
        std::int64_t p, g;
        std::int64_t boxPrivate;
        std::uint64_t clientPrivate;
        std::int64_t a, b, s;
        const char* md5;
    };
    const Vector vectors[] = {
        // A modulus above 2^31: the box's public value comes out negative, the shared one too.
        {"P=2^53-111", INT64_C(9007199254740881), 5, 40, 4, INT64_C(-944756780096746), 625,
         INT64_C(-5567339975251903), "e42becbd756ea7b17f62968dd28bd628"},
        // The generator is above the modulus and never reduced before the last step.
        {"G>P", 2147483647, INT64_C(4294967291), 1234567891, 987654321, 1876470063, 1450654786, 888662074,
         "9ceb96e52fe1eb2463a57c73c3dd6690"},
        // P = 2^32: every square wraps; both public values negative.
        {"P=2^32", INT64_C(4294967296), 5, 1089709948, 461060840, INT64_C(-3352379247), INT64_C(-2543564191),
         INT64_C(3106934401), "dba3e63723d4489129370cc5588bcc90"},
        // A configured client value above 2^31 and above P - 2.
        {"b=3e9", 2147483647, 7, 123456789, 3000000000u, 510444705, 52980039, 1072183801,
         "e10d96cd03f4b37f2022cb55b96d437d"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.name);
        p2psim::BoxKeyExchange box(v.p, v.g, v.boxPrivate);
        ASSERT_EQ(v.a, box.publicValue());
        const std::string request = box.requestPayload();
        KeyExchangeOutcome client;
        ASSERT_TRUE(AnswerKeyRequest(reinterpret_cast<const std::uint8_t*>(request.data()), request.size(),
                                     v.clientPrivate, &client));
        EXPECT_EQ(v.b, client.publicValue);
        EXPECT_EQ(v.s, client.sharedSecret);
        EXPECT_EQ(v.md5, ToHex(client.key.data(), 16));
        const auto reply = BuildKeyReply(client.publicValue);
        EXPECT_EQ(0, std::memcmp(reply.data() + 8, "\0\0\0\0\0\0\0\0", 8));

        const std::int64_t boxShared = box.sharedValue(static_cast<std::int64_t>(LoadLe64(reply.data())));
        EXPECT_EQ(v.s, boxShared);
        const p2psim::TunnelKey boxKey = p2psim::tunnelKeyFromShared(boxShared);
        EXPECT_EQ(boxKey.key, client.key);
        EXPECT_EQ(boxKey.iv, DeriveTunnelIv(client.key));

        // And the two ciphers understand each other.
        CAesCipher clientCipher;
        InitCipher(clientCipher, client.key);
        const std::string sealed = p2psim::TunnelCipher(boxKey).encrypt("through the tunnel");
        std::vector<std::uint8_t> opened(sealed.size());
        ASSERT_EQ(0, clientCipher.Decrypt(reinterpret_cast<const std::uint8_t*>(sealed.data()), opened.data(),
                                          sealed.size()));
        EXPECT_EQ("through the tunnel", std::string(opened.begin(), opened.begin() + 18));
    }
}

TEST(KeyExchange, DrawnPrivateValuesAreInRangeAndVary) {
    CDiffieHellman dh;
    std::int64_t previous = -1;
    int repeats = 0;
    for (int i = 0; i < 200; ++i) {
        dh.GenerateKeyPair(7, 2147483647);
        EXPECT_GE(dh.X(), 1);
        EXPECT_LE(dh.X(), INT64_C(2147483647));
        repeats += dh.X() == previous;
        previous = dh.X();
    }
    EXPECT_LT(repeats, 2);
}

// Both ends of a tunnel: the host draws its pair and sends the request, the client answers, and
// both key identical ciphers that understand each other.
TEST(KeyExchange, TwoInstancesAgreeOnTheKey) {
    const std::int64_t p = 2147483647, g = 16807;
    for (int round = 0; round < 20; ++round) {
        CDiffieHellman host;
        const std::int64_t a = host.GenerateKeyPair(g, p);
        if (a < 2 || a > p - 2) continue;
        const auto request = KeyRequestBytes(p, g, a);
        KeyExchangeOutcome client;
        ASSERT_TRUE(AnswerKeyRequest(request.data(), request.size(), 0, &client));
        const std::int64_t hostSecret = host.ComputeSharedSecret(client.publicValue);
        ASSERT_EQ(hostSecret, client.sharedSecret);
        const auto hostKey = DeriveTunnelKey(hostSecret);
        ASSERT_EQ(hostKey, client.key);

        CAesCipher hostCipher, clientCipher;
        InitCipher(hostCipher, hostKey);
        InitCipher(clientCipher, client.key);
        EXPECT_EQ(10, clientCipher.Rounds());
        std::uint8_t plain[32] = "tunnel payload, two blocks long";
        std::uint8_t sealed[32], opened[32];
        ASSERT_EQ(0, hostCipher.Encrypt(plain, sealed, sizeof(plain)));
        ASSERT_EQ(0, clientCipher.Decrypt(sealed, opened, sizeof(sealed)));
        EXPECT_EQ(0, std::memcmp(plain, opened, sizeof(plain)));
    }
}
