/*
 * Checks a block cipher class against known answers, against OpenSSL and against a plain CBC
 * written here on its single-block calls. Hex vectors or bytes from a seeded generator go in, and
 * results are compared as hex or as whole buffers, so a failing run repeats with the same data. A
 * cipher is configured first (type, key size, rounds, segment size), then MakeKey takes the key,
 * then the chaining block is stored, and only then do the buffer calls run. Those calls return 0
 * on success. The later tests drive the tunnel's packet codec and the masked in-place calls
 * through the same object.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <random>

#include "TestHex.h"
#include "p2p/CAesCipher.h"
#include "p2p/ConnTunnel.h"

using p2p::CAesCipher;

namespace {

// One known answer for a single block. The key length is not stored: it comes from the hex text,
// so 48 digits give 24 bytes and a 192-bit key. The plain and cipher texts must each be blockBits
// / 4 digits long, for instance 64 digits for a 256-bit block.
struct BlockVector {
    int blockBits;
    const char* key;
    const char* plain;
    const char* cipher;
};

// FIPS-197 appendix C.1 and B, and the published Rijndael vectors for the larger block sizes.
const BlockVector kBlockVectors[] = {
    {128, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {128, "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
    {128, "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {128, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
     "8ea2b7ca516745bfeafc49904b496089"},
    {192, "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e03707344a4093822299f31d",
     "b24d275489e82bb8f7375e0d5fcdb1f481757c538b65148a"},
    {192, "2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da5", "3243f6a8885a308d313198a2e03707344a4093822299f31d",
     "725ae43b5f3161de806a7c93e0bca93c967ec1ae1b71e1cf"},
    {192, "2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfe",
     "3243f6a8885a308d313198a2e03707344a4093822299f31d", "0ebacf199e3315c2e34b24fcc7c46ef4388aa475d66c194c"},
    {256, "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e03707344a4093822299f31d0082efa98ec4e6c8",
     "7d15479076b69a46ffb3b3beae97ad8313f622f67fedb487de9f06b9ed9c8f19"},
    {256, "2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da5",
     "3243f6a8885a308d313198a2e03707344a4093822299f31d0082efa98ec4e6c8",
     "5d7101727bb25781bf6715b0e6955282b9610e23a43c2eb062699f0ebf5887b2"},
    {256, "2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfe",
     "3243f6a8885a308d313198a2e03707344a4093822299f31d0082efa98ec4e6c8",
     "a49406115dfb30a40418aafa4869b7c6a886ff31602a7dd19c889dc64f7e4e7a"},
};

// Maps a block width to the ECB type code. Whatever is neither 128 nor 192 falls through to the
// 256-bit type, so a new width in the table needs a branch of its own here.
int EcbType(int blockBits) { return blockBits == 128 ? CAesCipher::kEcb128 : blockBits == 192 ? CAesCipher::kEcb192 : CAesCipher::kEcb256; }

}  // namespace

// Runs each vector forward and back in ECB, where a single block needs no chaining block. The type
// sets the block width and SetKeySize the key width, so the two vary independently across the
// table.
TEST(CAesCipher, PublishedBlockVectorsEncryptAndDecrypt) {
    for (const auto& v : kBlockVectors) {
        SCOPED_TRACE(std::string(v.key) + " block " + std::to_string(v.blockBits));
        const auto key = FromHex(v.key);
        const auto plain = FromHex(v.plain);
        CAesCipher cipher;
        ASSERT_TRUE(cipher.SetType(EcbType(v.blockBits)));
        cipher.SetKeySize(static_cast<int>(key.size() * 8));
        ASSERT_TRUE(cipher.MakeKey(key.data()));
        std::vector<std::uint8_t> out(plain.size()), back(plain.size());
        ASSERT_EQ(0, cipher.Encrypt(plain.data(), out.data(), plain.size()));
        // The vectors are written in lower case, so ToHex has to produce lower-case digits for
        // this comparison to hold.
        EXPECT_EQ(v.cipher, ToHex(out));
        ASSERT_EQ(0, cipher.Decrypt(out.data(), back.data(), out.size()));
        EXPECT_EQ(v.plain, ToHex(back));
    }
}

// Encrypts the same four blocks under the same vector with three key lengths. Four blocks matter:
// an error in chaining shows from the second block on, while the first depends only on the vector
// and the key.
TEST(CAesCipher, Sp80038aCbcVectors) {
    struct CbcVector {
        const char* key;
        const char* cipher;
    };
    const char* iv = "000102030405060708090a0b0c0d0e0f";
    const char* plain =
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
    const CbcVector vectors[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    };
    for (const auto& v : vectors) {
        const auto key = FromHex(v.key);
        const auto ivBytes = FromHex(iv);
        const auto in = FromHex(plain);
        CAesCipher cipher;
        ASSERT_TRUE(cipher.SetType(CAesCipher::kCbc128));
        cipher.SetKeySize(static_cast<int>(key.size() * 8));
        ASSERT_TRUE(cipher.MakeKey(key.data()));
        cipher.SetChainingBlock(ivBytes.data());
        std::vector<std::uint8_t> out(in.size()), again(in.size()), back(in.size());
        ASSERT_EQ(0, cipher.Encrypt(in.data(), out.data(), in.size()));
        EXPECT_EQ(v.cipher, ToHex(out));
        // Every call starts from the stored chaining block: no state carries over.
        ASSERT_EQ(0, cipher.Encrypt(in.data(), again.data(), in.size()));
        EXPECT_EQ(out, again);
        // The same object that encrypted now decrypts, so one MakeKey has to serve both
        // directions, and decryption too must start from the stored vector and not from the last
        // ciphertext block.
        ASSERT_EQ(0, cipher.Decrypt(out.data(), back.data(), out.size()));
        EXPECT_EQ(in, back);
        // In place works as well.
        std::vector<std::uint8_t> inPlace = in;
        ASSERT_EQ(0, cipher.Encrypt(inPlace.data(), inPlace.data(), inPlace.size()));
        EXPECT_EQ(out, inPlace);
        // Decrypting in place is the harder direction: each ciphertext block is still needed for
        // the XOR of the next block after plaintext has taken its place, so the cipher has to keep
        // a copy.
        ASSERT_EQ(0, cipher.Decrypt(inPlace.data(), inPlace.data(), inPlace.size()));
        EXPECT_EQ(in, inPlace);
    }
}

// Pins the behaviour at the edges on an object that was never given a type, key size or round
// count, so it also fixes what the defaults accept.
TEST(CAesCipher, LengthsAndTypeCodes) {
    CAesCipher cipher;
    std::uint8_t key[16] = {};
    ASSERT_TRUE(cipher.MakeKey(key));
    std::uint8_t in[32] = {}, out[32] = {};
    // An empty buffer is a success, not an error. 20 bytes are one block of 16 and 4 left over,
    // which both directions must refuse, since the cipher itself adds no fill in this mode.
    EXPECT_EQ(0, cipher.Encrypt(in, out, 0));
    EXPECT_NE(0, cipher.Encrypt(in, out, 20));
    EXPECT_NE(0, cipher.Decrypt(in, out, 20));
    EXPECT_FALSE(cipher.SetType(4));
    EXPECT_FALSE(cipher.SetType(49));
    // Holds two things at once: a new object starts as CBC with 128-bit blocks, and a refused
    // SetType leaves the current type in place. Tests further down rely on that default and never
    // call SetType.
    EXPECT_EQ(CAesCipher::kCbc128, cipher.Type());
}

// CFB with 1-byte and full-block segments against OpenSSL's CFB8 and CFB128, including a tail
// shorter than a segment.
TEST(CAesCipher, CfbMatchesOpenSsl) {
    std::mt19937 rng(7);
    std::array<std::uint8_t, 16> key{}, iv{};
    for (auto& b : key) b = static_cast<std::uint8_t>(rng());
    for (auto& b : iv) b = static_cast<std::uint8_t>(rng());
    // 77 is 4 * 16 + 13, so the 16-byte segment ends in a 13-byte tail, while the 1-byte segment
    // divides the length evenly.
    std::vector<std::uint8_t> plain(77);
    for (auto& b : plain) b = static_cast<std::uint8_t>(rng());
    for (int segment : {1, 16}) {
        CAesCipher cipher;
        ASSERT_TRUE(cipher.SetType(CAesCipher::kCfb128));
        // The segment size counts bytes here, whereas OpenSSL names its modes in bits: 1 goes with
        // CFB8 and 16 with CFB128.
        cipher.SetSegmentSize(segment);
        ASSERT_TRUE(cipher.MakeKey(key.data()));
        cipher.SetChainingBlock(iv.data());
        std::vector<std::uint8_t> ours(plain.size()), theirs(plain.size()), back(plain.size());
        ASSERT_EQ(0, cipher.Encrypt(plain.data(), ours.data(), plain.size()));

        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        ASSERT_EQ(1, EVP_EncryptInit_ex(ctx, segment == 1 ? EVP_aes_128_cfb8() : EVP_aes_128_cfb128(), nullptr,
                                        key.data(), iv.data()));
        int n = 0;
        // CFB works as a stream, so this one update yields all 77 bytes and no final call is
        // needed to flush a last block.
        ASSERT_EQ(1, EVP_EncryptUpdate(ctx, theirs.data(), &n, plain.data(), static_cast<int>(plain.size())));
        EVP_CIPHER_CTX_free(ctx);
        EXPECT_EQ(ToHex(theirs), ToHex(ours)) << "segment " << segment;

        ASSERT_EQ(0, cipher.Decrypt(ours.data(), back.data(), ours.size()));
        EXPECT_EQ(plain, back);
    }
    // A segment of 17 bytes cannot fit in a 16-byte block. The refusal is looked for in Encrypt,
    // not in the setters. The 8-byte length is not the cause, because a tail shorter than the
    // segment is accepted above.
    CAesCipher tooLong;
    tooLong.SetType(CAesCipher::kCfb128);
    tooLong.SetSegmentSize(17);
    tooLong.MakeKey(key.data());
    std::uint8_t out[8];
    EXPECT_NE(0, tooLong.Encrypt(plain.data(), out, sizeof(out)));
}

// Goes through the larger blocks with every key size by round trip alone: here the two directions
// are held to each other and not to an outside answer.
TEST(CAesCipher, LargerBlocksRoundTripInCbcAndCfb) {
    std::mt19937 rng(11);
    for (int type : {CAesCipher::kCbc192, CAesCipher::kCbc256, CAesCipher::kCfb192, CAesCipher::kCfb256}) {
        for (int keyBits : {128, 192, 256}) {
            CAesCipher cipher;
            ASSERT_TRUE(cipher.SetType(type));
            cipher.SetKeySize(keyBits);
            // 96 is 19 * 5 + 1, so the CFB types finish on a one-byte tail. The CBC types get the
            // same setting and must still take the full 96 bytes.
            cipher.SetSegmentSize(5);
            // 96 bytes are four blocks of 24 or three of 32, so one length suits both block widths
            // in CBC. The vector has 32 bytes to cover the widest block; a 24-byte block needs
            // fewer.
            std::vector<std::uint8_t> key(static_cast<size_t>(keyBits / 8)), iv(32), plain(96);
            for (auto& b : key) b = static_cast<std::uint8_t>(rng());
            for (auto& b : iv) b = static_cast<std::uint8_t>(rng());
            for (auto& b : plain) b = static_cast<std::uint8_t>(rng());
            ASSERT_TRUE(cipher.MakeKey(key.data()));
            cipher.SetChainingBlock(iv.data());
            std::vector<std::uint8_t> out(plain.size()), back(plain.size());
            ASSERT_EQ(0, cipher.Encrypt(plain.data(), out.data(), plain.size()));
            // Without this check a cipher that merely copied its input would pass the round trip.
            EXPECT_NE(plain, out);
            ASSERT_EQ(0, cipher.Decrypt(out.data(), back.data(), out.size()));
            EXPECT_EQ(plain, back) << "type " << type << " key " << keyBits;
        }
    }
}

namespace {

// CBC with PKCS #7 fill, one block at a time on our own Rijndael block function: what the tunnel
// did before its buffer operations moved to OpenSSL.
std::vector<std::uint8_t> RijndaelSeal(const CAesCipher& cipher, const std::uint8_t* iv,
                                       const std::vector<std::uint8_t>& plain) {
    // The fill is 1 to 16 bytes, never 0: 20 bytes get 12 more, and 16 bytes get a whole extra
    // block, so the last byte always tells how much to take off.
    const size_t fill = 16 - plain.size() % 16;
    std::vector<std::uint8_t> out(plain);
    out.insert(out.end(), fill, static_cast<std::uint8_t>(fill));
    std::uint8_t prev[16];
    std::memcpy(prev, iv, 16);
    for (size_t off = 0; off < out.size(); off += 16) {
        for (int i = 0; i < 16; ++i) out[off + i] ^= prev[i];
        cipher.EncryptBlock(&out[off], &out[off]);
        // The block just encrypted becomes the mask for the next one. The copy must follow
        // EncryptBlock, as before it the buffer still holds plaintext mixed with the previous
        // block.
        std::memcpy(prev, &out[off], 16);
    }
    return out;
}

// Undoes RijndaelSeal: decrypts block by block, then cuts off as many bytes as the last one says.
// The sealed length must be a multiple of 16, since the loop reads whole blocks. An empty result
// stands both for a fill out of range and for a sealed empty text.
std::vector<std::uint8_t> RijndaelOpen(const CAesCipher& cipher, const std::uint8_t* iv,
                                       const std::vector<std::uint8_t>& sealed) {
    std::vector<std::uint8_t> out(sealed.size());
    std::uint8_t prev[16];
    std::memcpy(prev, iv, 16);
    for (size_t off = 0; off < sealed.size(); off += 16) {
        cipher.DecryptBlock(&sealed[off], &out[off]);
        for (int i = 0; i < 16; ++i) out[off + i] ^= prev[i];
        std::memcpy(prev, &sealed[off], 16);
    }
    // Empty input has no last byte to read; it gets a fill of 0, which the range check below turns
    // into an empty result.
    const size_t fill = out.empty() ? 0 : out.back();
    if (fill < 1 || fill > 16 || fill > out.size()) return {};
    out.resize(out.size() - fill);
    return out;
}

}  // namespace

// The tunnel's buffer operations (OpenSSL) against our block function, through the data packet
// codec so the fill is covered too: every length up to a few blocks past 256, then random lengths
// up to 70,000 bytes, each with a fresh random key and vector.
TEST(CAesCipher, Type1BufferOperationsEqualTheRijndaelBlockFunction) {
    std::mt19937 rng(2027);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    std::uniform_int_distribution<size_t> anyLength(301, 70000);
    for (int i = 0; i < 120; ++i) lengths.push_back(anyLength(rng));
    // The random draws may miss the upper bound, so the longest length is added by hand.
    lengths.push_back(70000);
    for (size_t n : lengths) {
        std::array<std::uint8_t, 16> key{}, iv{};
        for (auto& b : key) b = static_cast<std::uint8_t>(rng());
        for (auto& b : iv) b = static_cast<std::uint8_t>(rng());
        std::vector<std::uint8_t> plain(n);
        for (auto& b : plain) b = static_cast<std::uint8_t>(rng());
        CAesCipher cipher;
        cipher.SetKeySize(128);
        // Ten rounds with a 128-bit key is standard AES, the setup that OpenSSL can take over.
        // Another round count would put both sides of the comparison on the same code.
        cipher.SetRounds(10);
        ASSERT_TRUE(cipher.MakeKey(key.data()));
        cipher.SetChainingBlock(iv.data());

        p2p::ReqInfoHeader header;
        header.requestId = static_cast<std::uint32_t>(n);
        const auto payload = p2p::EncodeDataPayload(cipher, header, plain.data(), plain.size());
        // Must come before the slice below: with a payload shorter than the header, the start
        // iterator would lie past the end.
        ASSERT_GE(payload.size(), p2p::kReqInfoHeaderSize);
        const std::vector<std::uint8_t> sealed(payload.begin() + p2p::kReqInfoHeaderSize, payload.end());
        // Compares the sealed bytes themselves, so the fill and the chaining are covered as well
        // as the cipher. For length 0 that is one block made of fill alone.
        ASSERT_EQ(RijndaelSeal(cipher, iv.data(), plain), sealed) << "length " << n;

        p2p::ReqInfoHeader back;
        std::vector<std::uint8_t> opened;
        ASSERT_TRUE(p2p::DecodeDataPayload(cipher, payload.data(), payload.size(), &back, &opened)) << "length " << n;
        ASSERT_EQ(plain, opened) << "length " << n;
        // Closes the triangle: what the codec sealed is also opened by the block function, which
        // checks DecryptBlock against bytes it did not produce.
        ASSERT_EQ(plain, RijndaelOpen(cipher, iv.data(), sealed)) << "length " << n;
    }
}

// A cipher keyed again with another configuration leaves OpenSSL for our own code and back.
TEST(CAesCipher, RekeyingSwitchesBetweenImplementations) {
    const auto key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
    const auto iv = FromHex("000102030405060708090a0b0c0d0e0f");
    const auto plain = FromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    CAesCipher cipher;
    ASSERT_TRUE(cipher.MakeKey(key.data()));
    // Stored once for the whole test. The two later MakeKey calls must leave it alone, or the last
    // comparison with the first result would fail.
    cipher.SetChainingBlock(iv.data());
    std::vector<std::uint8_t> first(plain.size()), nonStandard(plain.size()), again(plain.size());
    ASSERT_EQ(0, cipher.Encrypt(plain.data(), first.data(), plain.size()));
    // These are the first two blocks of the 128-bit answer in the CBC vectors above, which shows
    // that the defaults alone give standard AES.
    EXPECT_EQ("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2", ToHex(first));
    cipher.SetRounds(12);  // not AES: our code only
    ASSERT_TRUE(cipher.MakeKey(key.data()));
    ASSERT_EQ(0, cipher.Encrypt(plain.data(), nonStandard.data(), plain.size()));
    EXPECT_NE(first, nonStandard);
    std::vector<std::uint8_t> back(plain.size());
    ASSERT_EQ(0, cipher.Decrypt(nonStandard.data(), back.data(), back.size()));
    EXPECT_EQ(plain, back);
    // Back to the standard round count. MakeKey has to follow, because the number of round keys
    // depends on the rounds: 11 for 10 rounds, 13 for 12.
    cipher.SetRounds(10);
    ASSERT_TRUE(cipher.MakeKey(key.data()));
    ASSERT_EQ(0, cipher.Encrypt(plain.data(), again.data(), plain.size()));
    EXPECT_EQ(first, again);
}

// The masked calls take a pattern off (or put it on) in the cipher's pass; they must give the bytes
// of the pattern and the cipher done apart, on AES (the processor's instructions where present)
// and on our own Rijndael code alike, for every place the masked part can end.
TEST(CAesCipher, MaskedCallsEqualThePatternAndTheCipherApart) {
    std::mt19937 rng(4099);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 320; n += 16) lengths.push_back(n);
    // Draws a count of blocks, not bytes, so each length stays a multiple of 16: from 21 * 16 =
    // 336 up to 4400 * 16 = 70400.
    for (int i = 0; i < 20; ++i) lengths.push_back(std::uniform_int_distribution<size_t>(21, 4400)(rng) * 16);
    for (int rounds : {10, 12}) {
        for (size_t n : lengths) {
            std::array<std::uint8_t, 16> key{}, iv{}, pattern{};
            for (auto& b : key) b = static_cast<std::uint8_t>(rng());
            for (auto& b : iv) b = static_cast<std::uint8_t>(rng());
            for (auto& b : pattern) b = static_cast<std::uint8_t>(rng());
            CAesCipher cipher;
            cipher.SetRounds(rounds);
            ASSERT_TRUE(cipher.MakeKey(key.data()));
            cipher.SetChainingBlock(iv.data());
            std::vector<std::uint8_t> bytes(n);
            for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
            // Places for the mask to end: nowhere, inside the first block, halfway, at the very
            // end, and a few bytes short of it. With n = 32 the last three give 28, 20 and 12, two
            // in the last block and one in the block before. The size checks keep the unsigned
            // subtraction from wrapping.
            std::vector<size_t> maskedLengths = {0, 1, 15, n / 2, n};
            if (n >= 4) maskedLengths.push_back(n - 4);
            if (n >= 12) maskedLengths.push_back(n - 12);
            if (n >= 20) maskedLengths.push_back(n - 20);
            for (size_t masked : maskedLengths) {
                // Short buffers make some entries too long: for n = 0 both 1 and 15 are skipped.
                // The refusal of such lengths has a test of its own below.
                if (masked > n) continue;
                auto unmasked = bytes;
                // For decryption the pattern comes off before the cipher runs, so chaining uses
                // the unmasked ciphertext. The pattern repeats every 16 bytes from the start of
                // the buffer: byte 17 takes pattern[1].
                for (size_t i = 0; i < masked; ++i) unmasked[i] ^= pattern[i % 16];
                std::vector<std::uint8_t> expected(n);
                ASSERT_EQ(0, cipher.Decrypt(unmasked.data(), expected.data(), n));
                auto fused = bytes;
                ASSERT_EQ(0, cipher.DecryptMasked(fused.data(), n, masked, pattern.data()));
                ASSERT_EQ(ToHex(expected), ToHex(fused)) << "decrypt, rounds " << rounds << " length " << n
                                                         << " masked " << masked;

                std::vector<std::uint8_t> sealed(n);
                ASSERT_EQ(0, cipher.Encrypt(bytes.data(), sealed.data(), n));
                // For encryption the order is reversed: the pattern goes on after the cipher has
                // finished, so each block is chained from the ciphertext without it. Bytes from
                // masked onward stay plain cipher output.
                for (size_t i = 0; i < masked; ++i) sealed[i] ^= pattern[i % 16];
                // The decrypting call worked in place and overwrote the buffer, so it is filled
                // again from the source.
                fused = bytes;
                ASSERT_EQ(0, cipher.EncryptMasked(fused.data(), n, masked, pattern.data()));
                ASSERT_EQ(ToHex(sealed), ToHex(fused)) << "encrypt, rounds " << rounds << " length " << n
                                                       << " masked " << masked;
            }
        }
    }
}

// Repeats the refusals with 10 and 12 rounds, so that both implementations must return the same
// code.
TEST(CAesCipher, MaskedCallsRefuseWhatThePlainCallsRefuse) {
    const auto key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
    std::array<std::uint8_t, 16> pattern{};
    for (int rounds : {10, 12}) {
        CAesCipher cipher;
        cipher.SetRounds(rounds);
        ASSERT_TRUE(cipher.MakeKey(key.data()));
        std::vector<std::uint8_t> bytes(48, 1);
        const auto before = bytes;
        // 40 is two blocks and 8 bytes. The masked part of 8 fits within it, so the total length
        // is the only ground for refusal.
        EXPECT_EQ(CAesCipher::kBadLength, cipher.DecryptMasked(bytes.data(), 40, 8, pattern.data())) << rounds;
        EXPECT_EQ(CAesCipher::kBadLength, cipher.EncryptMasked(bytes.data(), 40, 8, pattern.data())) << rounds;
        // Here the total of 32 is valid and the masked part runs one byte past it.
        EXPECT_EQ(CAesCipher::kBadLength, cipher.DecryptMasked(bytes.data(), 32, 33, pattern.data())) << rounds;
        EXPECT_EQ(CAesCipher::kBadLength, cipher.EncryptMasked(bytes.data(), 32, 33, pattern.data())) << rounds;
        // A refused call must not have touched the buffer: the checks have to come before the
        // first byte is changed in place.
        EXPECT_EQ(before, bytes) << rounds;
    }
}
