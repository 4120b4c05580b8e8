// AES-128-CBC on the processor's AES instructions, for buffers that carry a 16-byte XOR pattern
// (the tunnel's mask) over part of their bytes: the pattern is taken off or put on in the same
// pass as the cipher, so a 64 KiB packet is walked once instead of twice.
#pragma once

#include <cstddef>
#include <cstdint>

namespace p2p {

class AesNiCbc {
public:
    // Whether this processor has the AES instructions (checked once).
    static bool Supported();

    // roundKeys: the 44 words of an AES-128 encryption schedule, each word's first byte the most
    // significant. Only call when Supported().
    explicit AesNiCbc(const std::uint32_t* roundKeys);
    ~AesNiCbc();
    AesNiCbc(const AesNiCbc&) = delete;
    AesNiCbc& operator=(const AesNiCbc&) = delete;

    // length is a whole number of blocks, maskedLength at most length. The first maskedLength
    // bytes of data hold pattern[i % 16] XORed in; the result is the CBC decryption (from iv) of
    // the bytes without it, written over data.
    void DecryptMasked(std::uint8_t* data, size_t length, size_t maskedLength, const std::uint8_t* iv,
                       const std::uint8_t* pattern) const;
    // CBC encryption of data (from iv) written over it, with pattern[i % 16] XORed into its first
    // maskedLength bytes.
    void EncryptMasked(std::uint8_t* data, size_t length, size_t maskedLength, const std::uint8_t* iv,
                       const std::uint8_t* pattern) const;

    static constexpr int kRounds = 10;

private:
    alignas(16) std::uint8_t encrypt_[kRounds + 1][16];
    alignas(16) std::uint8_t decrypt_[kRounds + 1][16];
};

}  // namespace p2p
