// Rijndael with 128-, 192- and 256-bit blocks and keys in CBC, CFB and ECB modes. The tunnel uses
// type 1 (128-bit block, CBC), which is AES-128-CBC; every buffer call restarts from the stored
// chaining block, so calls are independent messages under the same vector.
// AES-128-CBC with the standard ten rounds runs through OpenSSL (hardware AES where the CPU has
// it); every other configuration, and the single-block primitives, run on our own Rijndael code.
// One cipher is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace p2p {

class AesNiCbc;

class CAesCipher {
public:
    // Type codes: mode * 16 + block index.
    enum Type {
        kCbc128 = 1, kCbc192 = 2, kCbc256 = 3,
        kCfb128 = 17, kCfb192 = 18, kCfb256 = 19,
        kEcb128 = 33, kEcb192 = 34, kEcb256 = 35,
    };
    enum Result { kOk = 0, kUnknownType = -1, kBadLength = -2 };

    static constexpr size_t kMaxBlockBytes = 32;
    static constexpr size_t kWorkAreaBytes = 4096;

    CAesCipher();
    ~CAesCipher();
    CAesCipher(const CAesCipher&) = delete;
    CAesCipher& operator=(const CAesCipher&) = delete;

    // Selects mode and block size; false (and nothing changed) for a code not in the table.
    bool SetType(int type);
    int Type() const { return type_; }
    int BlockBits() const { return blockBits_; }

    void SetKeySize(int bits) { keyBits_ = bits; }
    int KeySize() const { return keyBits_; }
    // 0 selects the standard count, max(key words, block words) + 6.
    void SetRounds(int rounds) { rounds_ = rounds; }
    int Rounds() const { return rounds_; }
    void SetSegmentSize(int bytes) { segmentBytes_ = bytes; }

    // Builds both key schedules from KeySize() bits of key for the current block size and rounds.
    // False for an unsupported key size or round count.
    bool MakeKey(const std::uint8_t* key);

    // Copies BlockBits()/8 bytes into the chaining block.
    void SetChainingBlock(const std::uint8_t* iv);
    const std::uint8_t* ChainingBlock() const { return chain_.get(); }

    int Encrypt(const std::uint8_t* in, std::uint8_t* out, size_t length) const;
    // Encrypt of the message first followed by second (the same bytes as Encrypt of the two
    // joined), without joining them first; out receives firstLength + secondLength bytes and must
    // not overlap either input.
    int EncryptJoined(const std::uint8_t* first, size_t firstLength, const std::uint8_t* second,
                      size_t secondLength, std::uint8_t* out) const;
    int Decrypt(const std::uint8_t* in, std::uint8_t* out, size_t length) const;
    // In place, for bytes whose first maskedLength (at most length) carry pattern[i % 16] XORed in:
    // the same result as taking the pattern off and then Decrypt. On AES-128-CBC with the
    // processor's AES instructions both happen in one pass.
    int DecryptMasked(std::uint8_t* data, size_t length, size_t maskedLength, const std::uint8_t* pattern) const;
    // In place: Encrypt, then pattern[i % 16] XORed into the first maskedLength bytes of the result.
    int EncryptMasked(std::uint8_t* data, size_t length, size_t maskedLength, const std::uint8_t* pattern) const;

    // Single-block primitives on the key schedules; in and out may be the same buffer.
    void EncryptBlock(const std::uint8_t* in, std::uint8_t* out) const;
    void DecryptBlock(const std::uint8_t* in, std::uint8_t* out) const;

private:
    int Mode() const { return type_ >> 4; }
    size_t BlockBytes() const { return static_cast<size_t>(blockBits_ / 8); }
    int CfbProcess(const std::uint8_t* in, std::uint8_t* out, size_t length, bool decrypt) const;
    // Whether Encrypt/Decrypt go through the OpenSSL contexts keyed by the last MakeKey.
    bool UsesOpenSsl() const;
    // One CBC message from the chaining block over the pieces, in order; each a whole number of blocks.
    struct Piece {
        const std::uint8_t* in;
        std::uint8_t* out;
        size_t length;
    };
    int OpenSslCbc(EVP_CIPHER_CTX* ctx, const Piece* pieces, size_t count) const;

    struct ContextFree {
        void operator()(EVP_CIPHER_CTX* ctx) const;
    };

    int type_ = kCbc128;
    int blockBits_ = 128;
    int keyBits_ = 128;
    int segmentBytes_ = 1;
    int rounds_ = 0;
    std::unique_ptr<std::uint8_t[]> chain_;
    std::unique_ptr<std::uint32_t[]> work_;
    std::uint32_t* encKeys_;
    std::uint32_t* decKeys_;
    // Keyed for AES-128-CBC by MakeKey when the configuration is the tunnel's; freed (and cleansed
    // by OpenSSL) with the cipher.
    std::unique_ptr<EVP_CIPHER_CTX, ContextFree> encCtx_;
    std::unique_ptr<EVP_CIPHER_CTX, ContextFree> decCtx_;
    // Keyed beside them when the processor has the AES instructions, for the masked calls.
    std::unique_ptr<AesNiCbc> maskedCbc_;
};

}  // namespace p2p
