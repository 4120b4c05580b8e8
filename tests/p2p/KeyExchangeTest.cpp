#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "TestHex.h"
#include "p2p/ByteOrder.h"
#include "p2p/CAesCipher.h"
#include "p2p/CDiffieHellman.h"
#include "p2p/TunnelKey.h"
#include "p2p/WireConstants.h"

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
        {3, 5, -7, 0},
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

    struct Case {
        std::int64_t p, g, a;
        bool accepted;
    };
    const Case cases[] = {
        {23, 5, 21, true},    {5, 2, 3, true},      {2147483647, 7, 2147483645, true},
        {0, 5, 8, false},     {1, 5, 8, false},     {22, 5, 8, false},  {-23, 5, 8, false},
        {23, 1, 8, false},    {23, 22, 8, false},   {23, 5, 0, false},  {23, 5, 22, false},
    };
    for (const auto& c : cases) {
        const KeyRequest r{c.p, c.g, c.a};
        EXPECT_EQ(c.accepted, IsAcceptableKeyRequest(r)) << c.p << " " << c.g << " " << c.a;
    }
    EXPECT_TRUE(IsAcceptablePrivateValue(1, 23));
    EXPECT_TRUE(IsAcceptablePrivateValue(21, 23));
    EXPECT_FALSE(IsAcceptablePrivateValue(22, 23));
    EXPECT_FALSE(IsAcceptablePrivateValue(UINT64_C(1) << 63, 23));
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

TEST(KeyExchange, RefusesMalformedRequests) {
    KeyExchangeOutcome outcome;
    const auto shortRequest = KeyRequestBytes(23, 5, 8);
    EXPECT_FALSE(AnswerKeyRequest(shortRequest.data(), 16, 0, &outcome));
    const auto zeroModulus = KeyRequestBytes(0, 5, 8);
    EXPECT_FALSE(AnswerKeyRequest(zeroModulus.data(), zeroModulus.size(), 0, &outcome));
    const auto badA = KeyRequestBytes(23, 5, 1);
    EXPECT_FALSE(AnswerKeyRequest(badA.data(), badA.size(), 0, &outcome));
}

TEST(KeyExchange, OutOfRangeConfiguredValueIsReplacedByADraw) {
    const auto request = KeyRequestBytes(2147483647, 7, 16807);
    KeyExchangeOutcome outcome;
    ASSERT_TRUE(AnswerKeyRequest(request.data(), request.size(), UINT64_C(1) << 63, &outcome));
    EXPECT_GE(outcome.publicValue, 1);
    EXPECT_LT(outcome.publicValue, 2147483647);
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
