/*
 * Encrypts and decrypts byte buffers with the Rijndael cipher for blocks and keys of 128, 192 or
 * 256 bits, in CBC, CFB or ECB mode. SetType picks mode and block size, MakeKey expands the key
 * into two schedules inside one work area, and SetChainingBlock stores the start block that CBC
 * and CFB read but do not advance, so each call is a message of its own. Whole-buffer calls choose
 * between OpenSSL, the AesNiCbc helper for masked data and the table code here. The order is
 * therefore type, key, chaining block, then data.
 */
#include "p2p/CAesCipher.h"

#include <openssl/evp.h>
#include <string.h>

#include <algorithm>
#include <cstring>

#include "p2p/AesNiCbc.h"

namespace p2p {
namespace {

// Look-up tables computed once from the field arithmetic. te and td merge the substitution and the
// column mixing of one round step, so a round needs only look-ups and XORs; the plain S-boxes
// serve the last round, which has no column mixing.
struct Tables {
    std::uint8_t sbox[256];
    std::uint8_t invSbox[256];
    std::uint32_t te[4][256];
    std::uint32_t td[4][256];
    std::uint32_t rcon[64];

    Tables() {
        // S-box: multiplicative inverse in GF(2^8) followed by the affine map.
        std::uint8_t p = 1, q = 1;
        // p is multiplied by 3 and q divided by 3 in each pass, so q stays the inverse of p. The
        // first pass gives p = 3, q = 0xF6 and stores sbox[3] = 0x7B. Since 3 generates the
        // field's 255 nonzero elements, p returns to 1 just after each of them has been filled in.
        do {
            p = static_cast<std::uint8_t>(p ^ (p << 1) ^ ((p & 0x80) ? 0x1B : 0));
            q ^= static_cast<std::uint8_t>(q << 1);
            q ^= static_cast<std::uint8_t>(q << 2);
            q ^= static_cast<std::uint8_t>(q << 4);
            if (q & 0x80) q ^= 0x09;
            std::uint8_t x = static_cast<std::uint8_t>(q ^ Rotl8(q, 1) ^ Rotl8(q, 2) ^ Rotl8(q, 3) ^ Rotl8(q, 4));
            sbox[p] = static_cast<std::uint8_t>(x ^ 0x63);
        } while (p != 1);
        // Zero has no inverse and the loop does not reach it; the affine map of 0 leaves just the
        // constant.
        sbox[0] = 0x63;
        for (int i = 0; i < 256; ++i) invSbox[sbox[i]] = static_cast<std::uint8_t>(i);

        for (int i = 0; i < 256; ++i) {
            const std::uint8_t s = sbox[i];
            // One word holds the column that a row 0 byte contributes: 2s, s, s, 3s from the top
            // byte down. For i = 0, s is 0x63 and the word is 0xC66363A5. The tables for rows 1 to
            // 3 are this word rotated right by 8, 16 and 24 bits, here 0xA5C66363 for row 1.
            const std::uint32_t e = (std::uint32_t(Mul(s, 2)) << 24) | (std::uint32_t(s) << 16) |
                                    (std::uint32_t(s) << 8) | Mul(s, 3);
            const std::uint8_t v = invSbox[i];
            const std::uint32_t d = (std::uint32_t(Mul(v, 14)) << 24) | (std::uint32_t(Mul(v, 9)) << 16) |
                                    (std::uint32_t(Mul(v, 13)) << 8) | Mul(v, 11);
            for (int t = 0; t < 4; ++t) {
                te[t][i] = Rotr32(e, 8 * t);
                td[t][i] = Rotr32(d, 8 * t);
            }
        }
        // Round constants are successive doublings in the field, kept in the top byte: 0x01, 0x02,
        // up to 0x80, then 0x1B after reduction. MakeKey's longest schedule, 120 words from a
        // 4-word key, reads up to index 28.
        std::uint8_t r = 1;
        for (auto& value : rcon) {
            value = std::uint32_t(r) << 24;
            r = Mul(r, 2);
        }
    }

    static std::uint8_t Rotl8(std::uint8_t x, int n) {
        return static_cast<std::uint8_t>((x << n) | (x >> (8 - n)));
    }
    // The zero case is split off because x << 32 on a 32-bit value is undefined.
    static std::uint32_t Rotr32(std::uint32_t x, int n) { return n == 0 ? x : (x >> n) | (x << (32 - n)); }
    // Multiplies in GF(2^8) by shift and add: a doubles in each step and is reduced by 0x1B when
    // its top bit falls out, and it is added in wherever b has a bit set. Mul(0x80, 2) gives 0x1B.
    static std::uint8_t Mul(std::uint8_t a, std::uint8_t b) {
        std::uint8_t result = 0;
        while (b) {
            if (b & 1) result ^= a;
            a = static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
            b >>= 1;
        }
        return result;
    }
};

// The function-local static is built on first use, and the language makes that first use
// thread-safe. All cipher objects share the one read-only set.
const Tables& T() {
    static const Tables tables;
    return tables;
}

// The state is held as big-endian words, one per column, with row 0 in the top byte. The shifts in
// the round code and the layout of te and td depend on this order.
inline std::uint32_t LoadBe(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
inline void StoreBe(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Row shifts of Rijndael: rows 1..3 move by these many columns.
template <int Nb> struct Shifts { static constexpr int c1 = 1, c2 = 2, c3 = 3; };
// A block of eight columns moves rows 2 and 3 by 3 and 4 instead of 2 and 3. The round functions
// take their offsets from here, so encryption and decryption stay in step.
template <> struct Shifts<8> { static constexpr int c1 = 1, c2 = 3, c3 = 4; };

// Encrypts one block of Nb columns. rk must hold Nb * (rounds + 1) words, and it moves on by Nb
// for each round. The whole input is loaded before anything is written, so in and out may be the
// same block.
template <int Nb>
void EncryptBlockNb(const std::uint32_t* rk, int rounds, const std::uint8_t* in, std::uint8_t* out) {
    const Tables& t = T();
    constexpr int c1 = Shifts<Nb>::c1, c2 = Shifts<Nb>::c2, c3 = Shifts<Nb>::c3;
    std::uint32_t s[Nb], n[Nb];
    for (int j = 0; j < Nb; ++j) s[j] = LoadBe(in + 4 * j) ^ rk[j];
    for (int r = 1; r < rounds; ++r) {
        rk += Nb;
        // The row shift is folded into the column index: row k of new column j comes from old
        // column j + ck, modulo Nb. The results go to n first because later columns still need the
        // old values in s.
        for (int j = 0; j < Nb; ++j) {
            n[j] = t.te[0][s[j] >> 24] ^ t.te[1][(s[(j + c1) % Nb] >> 16) & 0xFF] ^
                   t.te[2][(s[(j + c2) % Nb] >> 8) & 0xFF] ^ t.te[3][s[(j + c3) % Nb] & 0xFF] ^ rk[j];
        }
        std::memcpy(s, n, sizeof(s));
    }
    rk += Nb;
    // The last round substitutes and shifts without mixing columns, so it uses the plain S-box in
    // place of te.
    for (int j = 0; j < Nb; ++j) {
        const std::uint32_t w = (std::uint32_t(t.sbox[s[j] >> 24]) << 24) |
                                (std::uint32_t(t.sbox[(s[(j + c1) % Nb] >> 16) & 0xFF]) << 16) |
                                (std::uint32_t(t.sbox[(s[(j + c2) % Nb] >> 8) & 0xFF]) << 8) |
                                std::uint32_t(t.sbox[s[(j + c3) % Nb] & 0xFF]);
        StoreBe(out + 4 * j, w ^ rk[j]);
    }
}

// Undoes EncryptBlockNb with the schedule MakeKey writes to decKeys_, which is already in reverse
// round order and can be walked forwards.
template <int Nb>
void DecryptBlockNb(const std::uint32_t* rk, int rounds, const std::uint8_t* in, std::uint8_t* out) {
    const Tables& t = T();
    // Shifting back by c is the same as shifting on by Nb - c, which keeps the index from going
    // negative before the modulo. For Nb = 8 the offsets 1, 3, 4 become 7, 5, 4.
    constexpr int c1 = Nb - Shifts<Nb>::c1, c2 = Nb - Shifts<Nb>::c2, c3 = Nb - Shifts<Nb>::c3;
    std::uint32_t s[Nb], n[Nb];
    for (int j = 0; j < Nb; ++j) s[j] = LoadBe(in + 4 * j) ^ rk[j];
    for (int r = 1; r < rounds; ++r) {
        rk += Nb;
        for (int j = 0; j < Nb; ++j) {
            n[j] = t.td[0][s[j] >> 24] ^ t.td[1][(s[(j + c1) % Nb] >> 16) & 0xFF] ^
                   t.td[2][(s[(j + c2) % Nb] >> 8) & 0xFF] ^ t.td[3][s[(j + c3) % Nb] & 0xFF] ^ rk[j];
        }
        std::memcpy(s, n, sizeof(s));
    }
    rk += Nb;
    for (int j = 0; j < Nb; ++j) {
        const std::uint32_t w = (std::uint32_t(t.invSbox[s[j] >> 24]) << 24) |
                                (std::uint32_t(t.invSbox[(s[(j + c1) % Nb] >> 16) & 0xFF]) << 16) |
                                (std::uint32_t(t.invSbox[(s[(j + c2) % Nb] >> 8) & 0xFF]) << 8) |
                                std::uint32_t(t.invSbox[s[(j + c3) % Nb] & 0xFF]);
        StoreBe(out + 4 * j, w ^ rk[j]);
    }
}

// The tunnel's block size, written out: one round is sixteen table look-ups on four words.
void EncryptBlock128(const std::uint32_t* rk, int rounds, const std::uint8_t* in, std::uint8_t* out) {
    const Tables& t = T();
    const auto& te0 = t.te[0];
    const auto& te1 = t.te[1];
    const auto& te2 = t.te[2];
    const auto& te3 = t.te[3];
    std::uint32_t s0 = LoadBe(in) ^ rk[0], s1 = LoadBe(in + 4) ^ rk[1], s2 = LoadBe(in + 8) ^ rk[2],
                  s3 = LoadBe(in + 12) ^ rk[3];
    for (int r = 1; r < rounds; ++r) {
        rk += 4;
        const std::uint32_t t0 = te0[s0 >> 24] ^ te1[(s1 >> 16) & 0xFF] ^ te2[(s2 >> 8) & 0xFF] ^ te3[s3 & 0xFF] ^ rk[0];
        const std::uint32_t t1 = te0[s1 >> 24] ^ te1[(s2 >> 16) & 0xFF] ^ te2[(s3 >> 8) & 0xFF] ^ te3[s0 & 0xFF] ^ rk[1];
        const std::uint32_t t2 = te0[s2 >> 24] ^ te1[(s3 >> 16) & 0xFF] ^ te2[(s0 >> 8) & 0xFF] ^ te3[s1 & 0xFF] ^ rk[2];
        const std::uint32_t t3 = te0[s3 >> 24] ^ te1[(s0 >> 16) & 0xFF] ^ te2[(s1 >> 8) & 0xFF] ^ te3[s2 & 0xFF] ^ rk[3];
        // The four words change together after all four look-up lines, since each of those lines
        // reads all the old words.
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const std::uint8_t* sb = t.sbox;
    auto last = [sb](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
        return (std::uint32_t(sb[a >> 24]) << 24) | (std::uint32_t(sb[(b >> 16) & 0xFF]) << 16) |
               (std::uint32_t(sb[(c >> 8) & 0xFF]) << 8) | std::uint32_t(sb[d & 0xFF]);
    };
    StoreBe(out, last(s0, s1, s2, s3) ^ rk[0]);
    StoreBe(out + 4, last(s1, s2, s3, s0) ^ rk[1]);
    StoreBe(out + 8, last(s2, s3, s0, s1) ^ rk[2]);
    StoreBe(out + 12, last(s3, s0, s1, s2) ^ rk[3]);
}

// The four-column form of DecryptBlockNb. Rows shift the other way from encryption, so column 0
// draws on s0, s3, s2, s1 in that order.
void DecryptBlock128(const std::uint32_t* rk, int rounds, const std::uint8_t* in, std::uint8_t* out) {
    const Tables& t = T();
    const auto& td0 = t.td[0];
    const auto& td1 = t.td[1];
    const auto& td2 = t.td[2];
    const auto& td3 = t.td[3];
    std::uint32_t s0 = LoadBe(in) ^ rk[0], s1 = LoadBe(in + 4) ^ rk[1], s2 = LoadBe(in + 8) ^ rk[2],
                  s3 = LoadBe(in + 12) ^ rk[3];
    for (int r = 1; r < rounds; ++r) {
        rk += 4;
        const std::uint32_t t0 = td0[s0 >> 24] ^ td1[(s3 >> 16) & 0xFF] ^ td2[(s2 >> 8) & 0xFF] ^ td3[s1 & 0xFF] ^ rk[0];
        const std::uint32_t t1 = td0[s1 >> 24] ^ td1[(s0 >> 16) & 0xFF] ^ td2[(s3 >> 8) & 0xFF] ^ td3[s2 & 0xFF] ^ rk[1];
        const std::uint32_t t2 = td0[s2 >> 24] ^ td1[(s1 >> 16) & 0xFF] ^ td2[(s0 >> 8) & 0xFF] ^ td3[s3 & 0xFF] ^ rk[2];
        const std::uint32_t t3 = td0[s3 >> 24] ^ td1[(s2 >> 16) & 0xFF] ^ td2[(s1 >> 8) & 0xFF] ^ td3[s0 & 0xFF] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const std::uint8_t* ib = t.invSbox;
    auto last = [ib](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
        return (std::uint32_t(ib[a >> 24]) << 24) | (std::uint32_t(ib[(b >> 16) & 0xFF]) << 16) |
               (std::uint32_t(ib[(c >> 8) & 0xFF]) << 8) | std::uint32_t(ib[d & 0xFF]);
    };
    StoreBe(out, last(s0, s3, s2, s1) ^ rk[0]);
    StoreBe(out + 4, last(s1, s0, s3, s2) ^ rk[1]);
    StoreBe(out + 8, last(s2, s1, s0, s3) ^ rk[2]);
    StoreBe(out + 12, last(s3, s2, s1, s0) ^ rk[3]);
}

void XorBytes(std::uint8_t* dst, const std::uint8_t* a, const std::uint8_t* b, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
}

// The largest schedule is 8 * 15 = 120 words, far below this offset, so the two schedules in the
// work area cannot overlap.
constexpr size_t kDecryptScheduleOffsetWords = 500;  // 2000 bytes behind the encryption schedule

}  // namespace

// Both buffers start zeroed, so the chaining block is all zero until one is set. encKeys_ and
// decKeys_ only point into work_, which must be declared before them in the class because members
// are initialised in declaration order. T() is called to build the tables here and not during the
// first block.
CAesCipher::CAesCipher()
    : chain_(new std::uint8_t[kMaxBlockBytes]()),
      work_(new std::uint32_t[kWorkAreaBytes / 4]()),
      encKeys_(work_.get()),
      decKeys_(work_.get() + kDecryptScheduleOffsetWords) {
    T();
}

void CAesCipher::ContextFree::operator()(EVP_CIPHER_CTX* ctx) const {
    // Frees the provider's key schedule with a cleanse.
    EVP_CIPHER_CTX_free(ctx);
}

CAesCipher::~CAesCipher() {
    // Key material must not outlive the tunnel in freed heap blocks.
    explicit_bzero(chain_.get(), kMaxBlockBytes);
    // explicit_bzero is not dropped by the optimiser, as a memset just before a free may be. Both
    // key schedules lie in this one block.
    explicit_bzero(work_.get(), kWorkAreaBytes);
}

// The bits above the low four select the mode (0 CBC, 1 CFB, 2 ECB) and the low four the block
// size: 1, 2, 3 give 128, 192, 256 bits. A rejected value leaves the old type in place. The key
// schedule depends on the block size, so a change of size needs MakeKey again.
bool CAesCipher::SetType(int type) {
    const int mode = type >> 4;
    const int blockIndex = type & 0xF;
    if (mode < 0 || mode > 2 || blockIndex < 1 || blockIndex > 3) return false;
    type_ = type;
    blockBits_ = 64 + 64 * blockIndex;
    return true;
}

// Reads keyBits_ / 8 bytes from key and prepares every path that may use it. The table schedules
// are built even when OpenSSL takes over, because single blocks, the other modes and AesNiCbc use
// them. On false, the former key and contexts are still in place.
bool CAesCipher::MakeKey(const std::uint8_t* key) {
    if (keyBits_ != 128 && keyBits_ != 192 && keyBits_ != 256) return false;
    const int nk = keyBits_ / 32;
    const int nb = blockBits_ / 32;
    // A positive rounds_ is used as it stands; otherwise the larger of key and block size decides,
    // so 4 and 4 words give 10 rounds and 8 words on either side give 14.
    const int rounds = rounds_ > 0 ? rounds_ : std::max(nk, nb) + 6;
    if (rounds < 1 || rounds > 14) return false;
    rounds_ = rounds;
    encCtx_.reset();
    decCtx_.reset();
    maskedCbc_.reset();
    if (nk == 4 && nb == 4 && rounds == 10) {
        // Standard AES-128: OpenSSL carries the buffer operations. A context that cannot be keyed
        // leaves them on our own code, which produces the same bytes.
        std::unique_ptr<EVP_CIPHER_CTX, ContextFree> enc(EVP_CIPHER_CTX_new()), dec(EVP_CIPHER_CTX_new());
        // Padding is switched off because OpenSslCbc expects each update to put out as many bytes
        // as it took in; with padding on, decryption would hold back the last block. Both contexts
        // are stored or neither, so testing encCtx_ is enough for both directions.
        if (enc && dec && EVP_EncryptInit_ex(enc.get(), EVP_aes_128_cbc(), nullptr, key, nullptr) == 1 &&
            EVP_DecryptInit_ex(dec.get(), EVP_aes_128_cbc(), nullptr, key, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(enc.get(), 0) == 1 && EVP_CIPHER_CTX_set_padding(dec.get(), 0) == 1) {
            encCtx_ = std::move(enc);
            decCtx_ = std::move(dec);
        }
    }
    const Tables& t = T();
    const int total = nb * (rounds + 1);
    std::uint32_t* w = encKeys_;
    for (int i = 0; i < nk; ++i) w[i] = LoadBe(key + 4 * i);
    // Each word is the one nk places back XORed with the previous word, which is first transformed
    // at every nk-th step. With nk = 4, w[4] is w[0] ^ sub(rotated w[3]) ^ rcon[0]. A key of 8
    // words has one more substitution, without rotation, halfway through each group, as at i = 12.
    for (int i = nk; i < total; ++i) {
        std::uint32_t temp = w[i - 1];
        auto sub = [&t](std::uint32_t x) {
            return (std::uint32_t(t.sbox[x >> 24]) << 24) | (std::uint32_t(t.sbox[(x >> 16) & 0xFF]) << 16) |
                   (std::uint32_t(t.sbox[(x >> 8) & 0xFF]) << 8) | t.sbox[x & 0xFF];
        };
        if (i % nk == 0) {
            temp = sub((temp << 8) | (temp >> 24)) ^ t.rcon[i / nk - 1];
        } else if (nk > 6 && i % nk == 4) {
            temp = sub(temp);
        }
        w[i] = w[i - nk] ^ temp;
    }
    // Equivalent inverse cipher: rounds in reverse order, inner rounds through InvMixColumns.
    for (int r = 0; r <= rounds; ++r) {
        for (int j = 0; j < nb; ++j) {
            std::uint32_t word = encKeys_[(rounds - r) * nb + j];
            if (r > 0 && r < rounds) {
                // td already contains the inverse S-box, so passing each byte through sbox first
                // cancels it and leaves the inverse column mixing alone. The first and last round
                // keys are skipped because no mixing stands beside them.
                word = t.td[0][t.sbox[word >> 24]] ^ t.td[1][t.sbox[(word >> 16) & 0xFF]] ^
                       t.td[2][t.sbox[(word >> 8) & 0xFF]] ^ t.td[3][t.sbox[word & 0xFF]];
            }
            decKeys_[r * nb + j] = word;
        }
    }
    if (encCtx_ && AesNiCbc::Supported()) maskedCbc_ = std::make_unique<AesNiCbc>(encKeys_);
    return true;
}

// Copies as many bytes as the current block size, so the type has to be set first and iv must be
// that long.
void CAesCipher::SetChainingBlock(const std::uint8_t* iv) { std::memcpy(chain_.get(), iv, BlockBytes()); }

void CAesCipher::EncryptBlock(const std::uint8_t* in, std::uint8_t* out) const {
    switch (blockBits_) {
        case 128: EncryptBlock128(encKeys_, rounds_, in, out); break;
        case 192: EncryptBlockNb<6>(encKeys_, rounds_, in, out); break;
        default: EncryptBlockNb<8>(encKeys_, rounds_, in, out); break;
    }
}

void CAesCipher::DecryptBlock(const std::uint8_t* in, std::uint8_t* out) const {
    switch (blockBits_) {
        case 128: DecryptBlock128(decKeys_, rounds_, in, out); break;
        case 192: DecryptBlockNb<6>(decKeys_, rounds_, in, out); break;
        default: DecryptBlockNb<8>(decKeys_, rounds_, in, out); break;
    }
}

// MakeKey keys the contexts by sizes alone, without looking at the mode, and the type can change
// afterwards. This test therefore keeps CFB and ECB away from contexts that are set up for CBC.
bool CAesCipher::UsesOpenSsl() const {
    return encCtx_ && type_ == kCbc128 && keyBits_ == 128 && rounds_ == 10;
}

// Runs all pieces as one CBC message: the chaining carries over from one piece to the next.
// Lengths are checked before any output is written. The init call with null cipher and key and -1
// keeps key and direction and resets just the chaining block. As ctx is changed even though the
// method is const, one object must not be used by two threads at once.
int CAesCipher::OpenSslCbc(EVP_CIPHER_CTX* ctx, const Piece* pieces, size_t count) const {
    for (size_t i = 0; i < count; ++i)
        if (pieces[i].length % 16 != 0) return kBadLength;
    // Every call is its own message from the stored chaining block.
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, chain_.get(), -1) != 1) return kBadLength;
    constexpr size_t kStep = size_t(1) << 30;  // whole blocks, within an int
    for (size_t i = 0; i < count; ++i) {
        // EVP takes an int length, so large pieces are cut at 1 GiB, a multiple of 16. A piece of
        // 2.5 GiB goes in three updates.
        for (size_t off = 0; off < pieces[i].length; off += kStep) {
            const int n = static_cast<int>(std::min(kStep, pieces[i].length - off));
            int written = 0;
            if (EVP_CipherUpdate(ctx, pieces[i].out + off, &written, pieces[i].in + off, n) != 1 || written != n)
                return kBadLength;
        }
    }
    return kOk;
}

// Encrypts first and second as if they lay end to end; out needs room for both and must not
// overlap them.
int CAesCipher::EncryptJoined(const std::uint8_t* first, size_t firstLength, const std::uint8_t* second,
                              size_t secondLength, std::uint8_t* out) const {
    // Without a copy, the seam has to fall on a block boundary. With lengths 8 and 24 the first
    // piece is no whole block, so both are joined in out and encrypted there as 32 bytes.
    if (UsesOpenSsl() && firstLength % 16 == 0) {
        const Piece pieces[2] = {{first, out, firstLength}, {second, out + firstLength, secondLength}};
        return OpenSslCbc(encCtx_.get(), pieces, 2);
    }
    if (firstLength) std::memcpy(out, first, firstLength);
    if (secondLength) std::memcpy(out + firstLength, second, secondLength);
    return Encrypt(out, out, firstLength + secondLength);
}

int CAesCipher::Encrypt(const std::uint8_t* in, std::uint8_t* out, size_t length) const {
    if (UsesOpenSsl()) {
        if (length == 0) return kOk;
        const Piece piece{in, out, length};
        return OpenSslCbc(encCtx_.get(), &piece, 1);
    }
    const size_t bs = BlockBytes();
    switch (Mode()) {
        case 0: {  // CBC
            if (length % bs != 0) return kBadLength;
            std::uint8_t prev[kMaxBlockBytes], block[kMaxBlockBytes];
            std::memcpy(prev, chain_.get(), bs);
            for (size_t off = 0; off < length; off += bs) {
                // The XOR goes to a local block, and the next chaining value is taken from the
                // output, so in may equal out.
                XorBytes(block, in + off, prev, bs);
                EncryptBlock(block, out + off);
                std::memcpy(prev, out + off, bs);
            }
            return kOk;
        }
        case 1: return CfbProcess(in, out, length, false);
        case 2:  // ECB
            if (length % bs != 0) return kBadLength;
            for (size_t off = 0; off < length; off += bs) EncryptBlock(in + off, out + off);
            return kOk;
        default: return kUnknownType;
    }
}

int CAesCipher::Decrypt(const std::uint8_t* in, std::uint8_t* out, size_t length) const {
    if (UsesOpenSsl()) {
        if (length == 0) return kOk;
        const Piece piece{in, out, length};
        return OpenSslCbc(decCtx_.get(), &piece, 1);
    }
    const size_t bs = BlockBytes();
    switch (Mode()) {
        case 0: {  // CBC
            if (length % bs != 0) return kBadLength;
            std::uint8_t prev[kMaxBlockBytes], cipher[kMaxBlockBytes], plain[kMaxBlockBytes];
            std::memcpy(prev, chain_.get(), bs);
            for (size_t off = 0; off < length; off += bs) {
                // The ciphertext is saved before the plaintext is written: in place, the write
                // would destroy the value that the next block is XORed with.
                std::memcpy(cipher, in + off, bs);
                DecryptBlock(cipher, plain);
                XorBytes(out + off, plain, prev, bs);
                std::memcpy(prev, cipher, bs);
            }
            return kOk;
        }
        case 1: return CfbProcess(in, out, length, true);
        case 2:
            if (length % bs != 0) return kBadLength;
            for (size_t off = 0; off < length; off += bs) DecryptBlock(in + off, out + off);
            return kOk;
        default: return kUnknownType;
    }
}

namespace {

// pattern must hold 16 bytes and repeats from the start of data, so byte 17 meets pattern[1].
void XorPattern(std::uint8_t* data, size_t length, const std::uint8_t* pattern) {
    for (size_t i = 0; i < length; ++i) data[i] ^= pattern[i % 16];
}

}  // namespace

// Takes the mask off the first maskedLength bytes and decrypts the whole buffer in place. The
// helper does both in one call; the other branch does them in turn, mask first, since it lies on
// top of the ciphertext.
int CAesCipher::DecryptMasked(std::uint8_t* data, size_t length, size_t maskedLength,
                              const std::uint8_t* pattern) const {
    if (maskedLength > length) return kBadLength;
    if (maskedCbc_ && UsesOpenSsl()) {
        if (length % 16 != 0) return kBadLength;
        maskedCbc_->DecryptMasked(data, length, maskedLength, chain_.get(), pattern);
        return kOk;
    }
    XorPattern(data, maskedLength, pattern);
    return Decrypt(data, data, length);
}

int CAesCipher::EncryptMasked(std::uint8_t* data, size_t length, size_t maskedLength,
                              const std::uint8_t* pattern) const {
    if (maskedLength > length) return kBadLength;
    if (maskedCbc_ && UsesOpenSsl()) {
        if (length % 16 != 0) return kBadLength;
        maskedCbc_->EncryptMasked(data, length, maskedLength, chain_.get(), pattern);
        return kOk;
    }
    // The mask goes over finished ciphertext, the reverse order of DecryptMasked, and is left off
    // when encryption fails.
    const int rc = Encrypt(data, data, length);
    if (rc == kOk) XorPattern(data, maskedLength, pattern);
    return rc;
}

// CFB turns the block cipher into a keystream, so both directions call EncryptBlock and any length
// is accepted. The segment size must lie between 1 and the block size.
int CAesCipher::CfbProcess(const std::uint8_t* in, std::uint8_t* out, size_t length, bool decrypt) const {
    const size_t bs = BlockBytes();
    if (segmentBytes_ < 1 || static_cast<size_t>(segmentBytes_) > bs) return kBadLength;
    const size_t seg = static_cast<size_t>(segmentBytes_);
    std::uint8_t shift[kMaxBlockBytes], stream[kMaxBlockBytes], cipherSeg[kMaxBlockBytes];
    std::memcpy(shift, chain_.get(), bs);
    size_t off = 0;
    for (; off + seg <= length; off += seg) {
        EncryptBlock(shift, stream);
        // The register is fed with ciphertext in both directions. Decrypting saves it before the
        // XOR, which may overwrite it in place; encrypting has it only after the XOR.
        if (decrypt) std::memcpy(cipherSeg, in + off, seg);
        XorBytes(out + off, in + off, stream, seg);
        if (!decrypt) std::memcpy(cipherSeg, out + off, seg);
        // Drops the oldest seg bytes and appends the new ciphertext: with 16-byte blocks and
        // segments of 4, bytes 4 to 15 move to the front. The ranges overlap, hence memmove.
        std::memmove(shift, shift + seg, bs - seg);
        std::memcpy(shift + bs - seg, cipherSeg, seg);
    }
    if (off < length) {
        // A short tail uses just the start of one more keystream block: length 10 with segments of
        // 4 leaves 2 bytes. The register is not updated, as nothing follows.
        EncryptBlock(shift, stream);
        XorBytes(out + off, in + off, stream, length - off);
    }
    return kOk;
}

}  // namespace p2p
