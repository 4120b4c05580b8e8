#include "p2p/AesNiCbc.h"

#include <string.h>

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define P2P_HAVE_AES_INSTRUCTIONS 1
#endif

namespace p2p {

#ifdef P2P_HAVE_AES_INSTRUCTIONS
namespace {

constexpr size_t kBlock = 16;
// Blocks decrypted side by side: CBC decryption has no chain between blocks, and the AES unit
// takes a new block each cycle while one block's round takes several.
constexpr size_t kLanes = 8;

// The pattern with only its first `keep` bytes (0..16) left; a block that straddles the end of the
// masked bytes carries only that part.
__attribute__((target("sse2"))) __m128i PartialPattern(const std::uint8_t* pattern, size_t keep) {
    alignas(16) std::uint8_t bytes[kBlock] = {};
    for (size_t i = 0; i < keep && i < kBlock; ++i) bytes[i] = pattern[i];
    return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
}

__attribute__((target("sse2"))) __m128i BlockPattern(const std::uint8_t* pattern, size_t blockStart,
                                                     size_t maskedLength) {
    if (blockStart >= maskedLength) return _mm_setzero_si128();
    if (maskedLength - blockStart >= kBlock) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern));
    return PartialPattern(pattern, maskedLength - blockStart);
}

void StoreBe32(std::uint8_t* out, std::uint32_t word) {
    out[0] = static_cast<std::uint8_t>(word >> 24);
    out[1] = static_cast<std::uint8_t>(word >> 16);
    out[2] = static_cast<std::uint8_t>(word >> 8);
    out[3] = static_cast<std::uint8_t>(word);
}

// The AES instructions take round keys as bytes in the order the cipher applies them.
__attribute__((target("aes,sse2"))) void BuildSchedules(const std::uint32_t* roundKeys,
                                                        std::uint8_t (*encrypt)[kBlock],
                                                        std::uint8_t (*decrypt)[kBlock]) {
    constexpr int kRounds = AesNiCbc::kRounds;
    for (int r = 0; r <= kRounds; ++r)
        for (int j = 0; j < 4; ++j) StoreBe32(encrypt[r] + 4 * j, roundKeys[4 * r + j]);
    // The equivalent inverse cipher: the rounds in reverse, the inner ones through InvMixColumns.
    std::memcpy(decrypt[0], encrypt[kRounds], kBlock);
    for (int r = 1; r < kRounds; ++r) {
        const __m128i key = _mm_loadu_si128(reinterpret_cast<const __m128i*>(encrypt[kRounds - r]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(decrypt[r]), _mm_aesimc_si128(key));
    }
    std::memcpy(decrypt[kRounds], encrypt[0], kBlock);
}

}  // namespace

bool AesNiCbc::Supported() {
    static const bool supported = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
    return supported;
}

AesNiCbc::AesNiCbc(const std::uint32_t* roundKeys) { BuildSchedules(roundKeys, encrypt_, decrypt_); }

AesNiCbc::~AesNiCbc() {
    // Key material must not outlive the tunnel in freed heap blocks.
    explicit_bzero(encrypt_, sizeof(encrypt_));
    explicit_bzero(decrypt_, sizeof(decrypt_));
}

__attribute__((target("aes,sse2"))) void AesNiCbc::DecryptMasked(std::uint8_t* data, size_t length,
                                                                 size_t maskedLength, const std::uint8_t* iv,
                                                                 const std::uint8_t* pattern) const {
    if (maskedLength > length) maskedLength = length;
    const size_t blocks = length / kBlock;
    __m128i key[kRounds + 1];
    for (int r = 0; r <= kRounds; ++r) key[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(decrypt_[r]));
    const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern));
    auto at = [data](size_t block) { return reinterpret_cast<__m128i*>(data + block * kBlock); };
    // The previous block's ciphertext, mask taken off.
    __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
    size_t b = 0;
    // Whole groups of blocks that are masked throughout.
    for (; (b + kLanes) * kBlock <= maskedLength; b += kLanes) {
        // Unrolled whole, so that the eight states live in registers.
        __m128i state[kLanes];
        const __m128i first = _mm_xor_si128(mask, key[0]);
#pragma GCC unroll 8
        for (size_t k = 0; k < kLanes; ++k) state[k] = _mm_xor_si128(_mm_loadu_si128(at(b + k)), first);
        const __m128i last = _mm_xor_si128(_mm_loadu_si128(at(b + kLanes - 1)), mask);
#pragma GCC unroll 9
        for (int r = 1; r < kRounds; ++r) {
#pragma GCC unroll 8
            for (size_t k = 0; k < kLanes; ++k) state[k] = _mm_aesdec_si128(state[k], key[r]);
        }
#pragma GCC unroll 8
        for (size_t k = 0; k < kLanes; ++k) state[k] = _mm_aesdeclast_si128(state[k], key[kRounds]);
        // Each output needs the ciphertext before it, which the stores overwrite: the chain is
        // read back from memory last to first, before each block is stored over.
#pragma GCC unroll 8
        for (size_t k = kLanes - 1; k > 0; --k) {
            const __m128i chain = _mm_xor_si128(_mm_loadu_si128(at(b + k - 1)), mask);
            _mm_storeu_si128(at(b + k), _mm_xor_si128(state[k], chain));
        }
        _mm_storeu_si128(at(b), _mm_xor_si128(state[0], previous));
        previous = last;
    }
    // The rest one block at a time, each with the part of the pattern it carries.
    for (; b < blocks; ++b) {
        const __m128i cipher = _mm_xor_si128(_mm_loadu_si128(at(b)), BlockPattern(pattern, b * kBlock, maskedLength));
        __m128i state = _mm_xor_si128(cipher, key[0]);
        for (int r = 1; r < kRounds; ++r) state = _mm_aesdec_si128(state, key[r]);
        state = _mm_aesdeclast_si128(state, key[kRounds]);
        _mm_storeu_si128(at(b), _mm_xor_si128(state, previous));
        previous = cipher;
    }
}

__attribute__((target("aes,sse2"))) void AesNiCbc::EncryptMasked(std::uint8_t* data, size_t length,
                                                                 size_t maskedLength, const std::uint8_t* iv,
                                                                 const std::uint8_t* pattern) const {
    if (maskedLength > length) maskedLength = length;
    const size_t blocks = length / kBlock;
    __m128i key[kRounds + 1];
    for (int r = 0; r <= kRounds; ++r) key[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(encrypt_[r]));
    const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern));
    if (maskedLength > blocks * kBlock) maskedLength = blocks * kBlock;
    // The chain carries each ciphertext block with the first round key already on it (the last
    // round adds both keys), so the next block meets it in one XOR: the chain is the whole cost.
    const __m128i lastKey = _mm_xor_si128(key[kRounds], key[0]);
    const __m128i fullOut = _mm_xor_si128(mask, key[0]);
    __m128i previous = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(iv)), key[0]);
    // Blocks masked throughout, then the rest one at a time with the part of the pattern each carries.
    const size_t fullBlocks = maskedLength / kBlock;
    size_t b = 0;
    for (; b < fullBlocks; ++b) {
        auto* at = reinterpret_cast<__m128i*>(data + b * kBlock);
        __m128i state = _mm_xor_si128(_mm_loadu_si128(at), previous);
#pragma GCC unroll 9
        for (int r = 1; r < kRounds; ++r) state = _mm_aesenc_si128(state, key[r]);
        previous = _mm_aesenclast_si128(state, lastKey);
        // The mask is off the chain, so it costs the serial cipher nothing.
        _mm_storeu_si128(at, _mm_xor_si128(previous, fullOut));
    }
    for (; b < blocks; ++b) {
        auto* at = reinterpret_cast<__m128i*>(data + b * kBlock);
        __m128i state = _mm_xor_si128(_mm_loadu_si128(at), previous);
        for (int r = 1; r < kRounds; ++r) state = _mm_aesenc_si128(state, key[r]);
        previous = _mm_aesenclast_si128(state, lastKey);
        const __m128i out = _mm_xor_si128(BlockPattern(pattern, b * kBlock, maskedLength), key[0]);
        _mm_storeu_si128(at, _mm_xor_si128(previous, out));
    }
}

#else

// Elsewhere the cipher keeps its two passes; nothing here is reached.
bool AesNiCbc::Supported() { return false; }
AesNiCbc::AesNiCbc(const std::uint32_t*) : encrypt_(), decrypt_() {}
AesNiCbc::~AesNiCbc() = default;
void AesNiCbc::DecryptMasked(std::uint8_t*, size_t, size_t, const std::uint8_t*, const std::uint8_t*) const {}
void AesNiCbc::EncryptMasked(std::uint8_t*, size_t, size_t, const std::uint8_t*, const std::uint8_t*) const {}

#endif

}  // namespace p2p
