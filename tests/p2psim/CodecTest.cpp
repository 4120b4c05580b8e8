// The box peer's own frame codec, key arithmetic and cipher, against values from the published
// standards and the protocol's byte layouts.

#include "RawPeer.h"

#include <p2psim/Frame.h>
#include <p2psim/KeyExchange.h>
#include <p2psim/TunnelCipher.h>

#include <gtest/gtest.h>

using namespace p2psim;

namespace {

// Reads two digits at a time, so a lone last digit is dropped; std::stoi throws if a pair does not
// start with a hex digit.
std::string fromHex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The loop variable is unsigned so that bytes from 0x80 up index the table correctly: 0xab gives
// 10 and 11, hence "ab". Output is lower case, which the expected strings must match.
std::string toHex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

}  // namespace

TEST(FrameCodec, MasksWholeWordsAndLeavesTheLastOneToFourBytesClear)
{
    const uint32_t mask = p2p::wire::kRendezvousMask;
    // payload length -> number of leading bytes that are masked
    // (the long ones around the steps of four words the mask takes at a time)
    const std::pair<size_t, size_t> cases[] = {{0, 0},       {4, 0},       {5, 4},       {8, 4},
                                               {9, 8},       {12, 8},      {13, 12},     {36, 32},
                                               {37, 36},     {40, 36},     {44, 40},     {68, 64},
                                               {69, 68},     {100, 96},    {65552, 65548}};
    // For a length above 0 the masked count is (length - 1) / 4 * 4 in whole numbers: 13 gives 12,
    // and 8 gives 4 because its last word stays clear although it is complete.
    for (const auto &[length, masked] : cases) {
        // With a payload of zeros, a masked byte on the wire is the mask byte itself and a clear
        // one stays 0, so the check below can tell them apart.
        const std::string clear(length, '\0');
        const std::string frame = encodeFrame(42, clear);
        // The header is two 4-byte words, command then length. Neither is masked, and the length
        // counts the payload without the 8 header bytes.
        ASSERT_EQ(frame.size(), 8 + length);
        EXPECT_EQ(rawpeer::get32(frame, 0), 42u);
        EXPECT_EQ(rawpeer::get32(frame, 4), length);
        for (size_t i = 0; i < length; ++i) {
            // The mask goes on with its lowest byte first and starts afresh with each word, so
            // bytes 0, 4 and 8 get the same value.
            const auto expected = i < masked ? static_cast<uint8_t>(mask >> (8 * (i % 4))) : 0;
            EXPECT_EQ(static_cast<uint8_t>(frame[8 + i]), expected) << "length " << length << " byte " << i;
        }
    }
}

TEST(FrameCodec, RoundTripsThroughASocketAndRefusesImpossibleLengths)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    const std::string payload = "twenty-one byte text!";
    // Both frames go out in one send, so the first read has to stop exactly at its frame's end and
    // leave the second one whole. The 21-byte payload has 20 masked bytes and 1 clear one.
    const std::string twoFrames = encodeFrame(119, payload) + encodeFrame(1, {});
    ASSERT_EQ(::send(ends[0], twoFrames.data(), twoFrames.size(), 0), static_cast<ssize_t>(twoFrames.size()));
    Frame frame;
    ASSERT_EQ(readFrame(ends[1], frame, std::chrono::seconds(1)), ReadResult::Frame);
    EXPECT_EQ(frame.command, 119);
    EXPECT_EQ(frame.payload, payload);
    ASSERT_EQ(readFrame(ends[1], frame, std::chrono::seconds(1)), ReadResult::Frame);
    EXPECT_EQ(frame.command, 1);
    EXPECT_TRUE(frame.payload.empty());
    // The peer is still open but silent, which must be told apart from Closed at the end.
    EXPECT_EQ(readFrame(ends[1], frame, std::chrono::milliseconds(10)), ReadResult::TimedOut);

    // The largest length the field can hold, which would be -1 if read as signed, and the first
    // one over the limit.
    for (uint32_t length : {0xffffffffu, static_cast<uint32_t>(p2p::wire::kMaxFramePayload) + 1}) {
        // Only the header is sent. The reader has to refuse on the length alone; if it waited for
        // the payload first, it would time out instead.
        const std::string header = rawpeer::le32(0) + rawpeer::le32(length);
        ASSERT_EQ(::send(ends[0], header.data(), header.size(), 0), 8);
        EXPECT_EQ(readFrame(ends[1], frame, std::chrono::seconds(1)), ReadResult::Oversize);
    }
    ::close(ends[0]);
    // Closed also shows that the refused headers were taken off the socket, since a header still
    // waiting there would give Oversize again.
    EXPECT_EQ(readFrame(ends[1], frame, std::chrono::seconds(1)), ReadResult::Closed);
    ::close(ends[1]);
}

TEST(KeyArithmetic, PowMod64MatchesTheProtocolsWrappingRecursion)
{
    EXPECT_EQ(powMod64(2, 3, 1000003), 8);
    EXPECT_EQ(powMod64(5, 3, 1000003), 125);
    // Exponent 1 returns base mod m at once, with the dividend's sign.
    EXPECT_EQ(powMod64(1000010, 1, 1000003), 7);
    // C++ division rounds towards zero: -10 = -1 * 7 - 3, so the remainder is -3 and not 4.
    EXPECT_EQ(powMod64(-10, 1, 7), -3);
    // Below 2^31 the result is the ordinary modular power.
    const int64_t p = 2147483647;
    // The reference multiplies step by step and reduces each time, so it shares no shortcut with
    // the function under test.
    __int128 expected = 1;
    for (int i = 0; i < 123457; ++i)
        expected = expected * 7 % p;
    EXPECT_EQ(powMod64(7, 123457, p), static_cast<int64_t>(expected));
    // Above it the products wrap: 2^40 squared is 2^80, whose low 64 bits are 0.
    EXPECT_EQ(powMod64(int64_t(1) << 40, 2, (int64_t(1) << 62) + 1), 0);
}

TEST(KeyArithmetic, KeyIsMd5OfTheSignedDecimalAndVectorHasElevenZeroBytes)
{
    // MD5("123") and MD5("-5") from any MD5 tool.
    const TunnelKey positive = tunnelKeyFromShared(123);
    EXPECT_EQ(toHex(std::string(positive.key.begin(), positive.key.end())), "202cb962ac59075b964b07152d234b70");
    // The minus sign is part of the hashed text, so -5 and 5 give different keys.
    const TunnelKey negative = tunnelKeyFromShared(-5);
    EXPECT_EQ(toHex(std::string(negative.key.begin(), negative.key.end())), "47c1b025fa18ea96c33fbb6718688c0f");

    for (const TunnelKey &key : {positive, negative}) {
        int zeros = 0;
        for (size_t i = 0; i < 16; ++i)
            zeros += key.iv[i] == 0;
        // At least eleven, not exactly: a byte that the table does fill can also come out as 0
        // when its sum wraps to 0.
        EXPECT_GE(zeros, 11);
        // Each filled byte is the sum of two key bytes, kept to 8 bits: 0xff + 0x02 gives 0x01.
        for (const auto &tap : p2p::wire::kIvTable)
            EXPECT_EQ(key.iv[tap.ivIndex], static_cast<uint8_t>(key.key[tap.keyA] + key.key[tap.keyB]));
    }
}

TEST(KeyArithmetic, BothHalvesReachTheSameSharedValue)
{
    BoxKeyExchange box(2147483647, 7, 987654321);
    const std::string request = box.requestPayload();
    // Three 64-bit values: the modulus at 0, the generator at 8 and the box's public value at 16.
    ASSERT_EQ(request.size(), 24u);
    EXPECT_EQ(rawpeer::get64(request, 0), 2147483647u);
    EXPECT_EQ(rawpeer::get64(request, 8), 7u);
    const int64_t a = static_cast<int64_t>(rawpeer::get64(request, 16));
    // Stands for the other end's private value. That end computes a^x and the box raises b = 7^x
    // to its own private value; both are 7 to the product of the two, and with this modulus
    // nothing wraps on the way.
    const int64_t x = 1234567;
    const int64_t b = powMod64(7, x, 2147483647);
    EXPECT_EQ(box.sharedValue(b), powMod64(a, x, 2147483647));
}

TEST(TunnelCipherTest, MatchesTheCbcTestVectorAndFillsLikePkcs7)
{
    TunnelKey key;
    const std::string keyBytes = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
    const std::string iv = fromHex("000102030405060708090a0b0c0d0e0f");
    std::copy(keyBytes.begin(), keyBytes.end(), key.key.begin());
    std::copy(iv.begin(), iv.end(), key.iv.begin());
    TunnelCipher cipher(key);

    // Its last byte is 0x2a = 42. No fill can be longer than 16, so this block alone cannot pass
    // as the end of a message; the last check of this test relies on that.
    const std::string block = fromHex("6bc1bee22e409f96e93d7e117393172a");
    const std::string sealed = cipher.encrypt(block);
    ASSERT_EQ(sealed.size(), 32u);  // a whole block of fill follows 16 bytes of data
    EXPECT_EQ(toHex(sealed.substr(0, 16)), "7649abac8119b246cee98e9b12e9197d");
    EXPECT_EQ(cipher.encrypt(block), sealed);  // no chaining between messages

    // n -> n + p with p = 16 - n mod 16
    for (size_t n : {0, 15, 16, 17}) {
        const std::string data(n, 'x');
        const std::string out = cipher.encrypt(data);
        // Gives 16, 16, 32 and 32 for the four lengths. Data that ends on a block boundary still
        // gets a full block, so the fill can always be removed without doubt.
        EXPECT_EQ(out.size(), n + 16 - n % 16);
        // For n = 0 this expects a result that is present but empty, unlike the failures below,
        // which carry no result.
        EXPECT_EQ(cipher.decrypt(out), data);
    }
    EXPECT_FALSE(cipher.decrypt(std::string(17, 'x')));
    // Even an empty message seals to 16 bytes, so empty input is never a valid ciphertext.
    EXPECT_FALSE(cipher.decrypt({}));
    // A last block whose fill does not decode.
    EXPECT_FALSE(cipher.decrypt(sealed.substr(0, 16)));
}
