/*
 * Checks the data payload of the tunnel, a 16-byte header followed by an AES-CBC body with fill,
 * against independent expectations. The fixture sets up one key, cipher and header and collects
 * log lines; its OpenSSL encryption serves as the reference for the encoder. The tests then go
 * from layout and round trip to refusals, to the comparison of the masked with the unmasked way of
 * opening, and last to the counters of decrypted bytes and time. The opening functions work in the
 * caller's buffer, so tests that open one payload twice give each call its own copy.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>

#include "TestHex.h"
#include "p2p/CAesCipher.h"
#include "p2p/ConnTunnel.h"
#include "p2p/IoCounters.h"
#include "p2p/Log.h"
#include "p2p/TunnelKey.h"

using namespace p2p;

namespace {

class DataPayload : public ::testing::Test {
protected:
    void SetUp() override {
        // Gives 1, 8, 15 and so on up to 106: sixteen different bytes, so a mixed-up byte order in
        // the key would change the result.
        for (int i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
        InitCipher(cipher, key);
        // Derived from the same key as the cipher, so OpenSslSeal can match the encoder only if
        // both start from this vector.
        iv = DeriveTunnelIv(key);
        header.requestId = 7;
        header.sequence = 3;
        header.type = 1;
        header.fromPort = 9989;
        header.toPort = 80;
        // The sink captures this, so it has to be removed before the fixture is gone; TearDown
        // does that.
        SetLogSink([this](const std::string& line) { logged.push_back(line); });
    }
    void TearDown() override { SetLogSink(nullptr); }

    // The same encryption done by OpenSSL with its own padding.
    std::vector<std::uint8_t> OpenSslSeal(const std::vector<std::uint8_t>& clear) {
        // The padding adds 1 to 16 bytes, so 16 spare bytes are enough for any length.
        std::vector<std::uint8_t> out(clear.size() + 16);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
        int a = 0, b = 0;
        EVP_EncryptUpdate(ctx, out.data(), &a, clear.data(), static_cast<int>(clear.size()));
        // The last block goes right behind the a bytes already written; the final size is known
        // only after this call, hence the resize below.
        EVP_EncryptFinal_ex(ctx, out.data() + a, &b);
        EVP_CIPHER_CTX_free(ctx);
        out.resize(static_cast<size_t>(a + b));
        return out;
    }

    TunnelKeyBytes key;
    std::array<std::uint8_t, 16> iv;
    CAesCipher cipher;
    ReqInfoHeader header;
    std::vector<std::string> logged;
};

}  // namespace

TEST_F(DataPayload, LengthsFillAndOpenSslAgreement) {
    for (size_t n : {0u, 1u, 15u, 16u, 17u, 100u}) {
        std::vector<std::uint8_t> data(n);
        for (size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i);
        const auto payload = EncodeDataPayload(cipher, header, data.data(), n);
        // A body that is already whole blocks gets a full block of fill: n = 15 gives 1, n = 16
        // gives 16, n = 100 gives 12 and so a payload of 128 bytes.
        const size_t fill = 16 - n % 16;
        ASSERT_EQ(16 + n + fill, payload.size()) << n;
        // Little-endian fields in order: request id 7, sequence 3, type 1 in two bytes, port 9989
        // (0x2705, written 05 27), port 80 (50 00), then two zero bytes.
        EXPECT_EQ("07000000030000000100052750000000", ToHex(payload.data(), 16));
        const auto theirs = OpenSslSeal(data);
        EXPECT_EQ(ToHex(theirs), ToHex(payload.data() + 16, payload.size() - 16)) << n;
        // Same input, same bytes: every packet starts from the tunnel's vector.
        EXPECT_EQ(payload, EncodeDataPayload(cipher, header, data.data(), n));
        ReqInfoHeader back;
        std::vector<std::uint8_t> out;
        ASSERT_TRUE(DecodeDataPayload(cipher, payload.data(), payload.size(), &back, &out));
        EXPECT_EQ(data, out);
        EXPECT_EQ(9989, back.fromPort);
        EXPECT_EQ(3, back.sequence);
    }
}

TEST_F(DataPayload, MalformedPayloadsAreRefused) {
    ReqInfoHeader back;
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> bytes(64, 0);
    EXPECT_FALSE(DecodeDataPayload(cipher, bytes.data(), 15, &back, &out));
    // A header with nothing behind it is accepted as empty data, although the encoder itself would
    // add a block of fill.
    EXPECT_TRUE(DecodeDataPayload(cipher, bytes.data(), 16, &back, &out));
    EXPECT_TRUE(out.empty());
    // These leave bodies of 1, 15 and 17 bytes, which are not whole cipher blocks.
    for (size_t n : {17u, 31u, 33u}) EXPECT_FALSE(DecodeDataPayload(cipher, bytes.data(), n, &back, &out)) << n;

    // Fill byte 0 and 17 (error -2), and disagreeing fill bytes (error -3).
    auto sealWithLastBlock = [&](const std::vector<std::uint8_t>& block) {
        std::vector<std::uint8_t> payload(16, 0);
        std::vector<std::uint8_t> sealed(16);
        // The block is encrypted as it stands, without added fill, so the test decides which fill
        // bytes the decoder finds.
        cipher.Encrypt(block.data(), sealed.data(), 16);
        payload.insert(payload.end(), sealed.begin(), sealed.end());
        return payload;
    };
    std::vector<std::uint8_t> block(16, 0);
    // The refusals above may have logged too; from here on the indexes 0 to 2 belong to the three
    // payloads below.
    logged.clear();
    auto p = sealWithLastBlock(block);
    EXPECT_FALSE(DecodeDataPayload(cipher, p.data(), p.size(), &back, &out));
    block[15] = 17;
    p = sealWithLastBlock(block);
    EXPECT_FALSE(DecodeDataPayload(cipher, p.data(), p.size(), &back, &out));
    // The last byte announces three fill bytes, but byte 14, one of those three, holds 4.
    block.assign(16, 3);
    block[14] = 4;
    p = sealWithLastBlock(block);
    EXPECT_FALSE(DecodeDataPayload(cipher, p.data(), p.size(), &back, &out));
    ASSERT_EQ(3u, logged.size());
    EXPECT_NE(std::string::npos, logged[0].find("error -2"));
    EXPECT_NE(std::string::npos, logged[1].find("nPaddingLength=17"));
    EXPECT_NE(std::string::npos, logged[2].find("error -3"));
}

// A data payload opened with its mask still on gives what unmasking and then opening gives: the
// same header, data and verdict, for every fill and for the payloads that are refused.
TEST_F(DataPayload, MaskedPayloadOpensAsUnmaskedThenOpened) {
    std::vector<std::vector<std::uint8_t>> payloads;
    for (size_t n : {0u, 1u, 15u, 16u, 17u, 100u, 4095u, 65536u}) {
        std::vector<std::uint8_t> data(n);
        for (size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 13);
        payloads.push_back(EncodeDataPayload(cipher, header, data.data(), n));
    }
    // Lengths below the header, the bare header, broken blocks, and 48 with two whole blocks of
    // arbitrary content. No verdict is written down for them: the two ways of opening just have to
    // agree.
    for (size_t n : {0u, 4u, 15u, 16u, 17u, 31u, 33u, 48u}) payloads.emplace_back(n, 0x3C);
    std::vector<std::uint8_t> badFill(16, 0);
    std::vector<std::uint8_t> block(16, 5);
    // A fill length of 17 is more than a block holds, so this payload passes the length checks and
    // is refused after decryption.
    block[15] = 17;
    std::vector<std::uint8_t> sealed(16);
    cipher.Encrypt(block.data(), sealed.data(), 16);
    badFill.insert(badFill.end(), sealed.begin(), sealed.end());
    payloads.push_back(badFill);

    for (const auto& clear : payloads) {
        auto plain = clear;
        ReqInfoHeader expectedHeader;
        size_t expectedLength = 0;
        const bool expected = OpenDataPayload(cipher, plain.data(), plain.size(), &expectedHeader, &expectedLength);

        auto masked = clear;
        ApplyRendezvousMask(masked.data(), masked.size());
        ReqInfoHeader gotHeader;
        // Starts at a value that differs from expectedLength, so the comparison below fails if the
        // masked way leaves the length unset, also on a refusal.
        size_t gotLength = 99;
        const bool got = OpenMaskedDataPayload(cipher, masked.data(), masked.size(), &gotHeader, &gotLength);
        ASSERT_EQ(expected, got) << clear.size();
        EXPECT_EQ(expectedLength, gotLength) << clear.size();
        if (!expected) continue;
        EXPECT_EQ(expectedHeader.requestId, gotHeader.requestId);
        EXPECT_EQ(expectedHeader.sequence, gotHeader.sequence);
        EXPECT_EQ(expectedHeader.fromPort, gotHeader.fromPort);
        EXPECT_EQ(expectedHeader.toPort, gotHeader.toPort);
        // Compares the buffers themselves: header and clear data must stand at the same place
        // after both ways. The fill behind them is left out.
        EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(16 + expectedLength),
                               masked.begin()))
            << clear.size();
    }
}

// Every body that goes through the cipher is counted with the time the cipher took, on both roads
// a received packet can take, and refused bodies too (the cipher went over them); a payload with no
// body or one refused before the cipher adds nothing.
TEST_F(DataPayload, DecryptedBytesAndTheirTimeAreCounted) {
    struct Case {
        size_t dataLength;  // of an encoded payload, or
        size_t rawLength;   // of raw bytes when dataLength is npos
        bool masked;
        std::uint64_t counted;
    };
    constexpr size_t kRaw = static_cast<size_t>(-1);
    // The expected count is the body with its fill: 1000 bytes need 8 more, giving 1008, and 65536
    // need 16. Raw 48 leaves a body of 32, while raw 33 leaves 17, which is refused before the
    // cipher.
    const Case cases[] = {
        {0, 0, false, 16},       {1000, 0, false, 1008},  {65536, 0, false, 65552}, {0, 0, true, 16},
        {1000, 0, true, 1008},   {65536, 0, true, 65552}, {kRaw, 16, false, 0},      {kRaw, 16, true, 0},
        {kRaw, 33, false, 0},    {kRaw, 33, true, 0},     {kRaw, 48, false, 32},     {kRaw, 48, true, 32},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> payload;
        if (c.dataLength == kRaw) {
            // Raw bytes are not masked even for the masked way, since their length alone decides
            // what is counted.
            payload.assign(c.rawLength, 0x3C);
        } else {
            std::vector<std::uint8_t> data(c.dataLength, 0x61);
            payload = EncodeDataPayload(cipher, header, data.data(), data.size());
            if (c.masked) ApplyRendezvousMask(payload.data(), payload.size());
        }
        // The counters run on from case to case, so each case is judged by the difference between
        // two readings.
        const IoCounts before = IoCounters::Read();
        ReqInfoHeader back;
        size_t length = 0;
        if (c.masked)
            OpenMaskedDataPayload(cipher, payload.data(), payload.size(), &back, &length);
        else
            OpenDataPayload(cipher, payload.data(), payload.size(), &back, &length);
        const IoCounts after = IoCounters::Read();
        EXPECT_EQ(c.counted, after.bytesDecrypted - before.bytesDecrypted) << c.dataLength << " " << c.rawLength;
        if (c.counted > 0)
            EXPECT_GT(after.decryptNanoseconds, before.decryptNanoseconds) << c.dataLength << " " << c.rawLength;
        else
            EXPECT_EQ(after.decryptNanoseconds, before.decryptNanoseconds) << c.dataLength << " " << c.rawLength;
    }
}
