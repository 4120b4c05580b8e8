/*
 * Answers a tunnel's key request and turns the result into cipher settings. AnswerKeyRequest
 * parses modulus, generator and the far side's public value, runs the Diffie-Hellman exchange,
 * refuses degenerate values and hashes the shared secret into the key. InitCipher then loads that
 * key and a chaining block derived from it.
 */
#include "p2p/TunnelKey.h"

#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "p2p/ByteOrder.h"
#include "p2p/CAesCipher.h"
#include "p2p/CDiffieHellman.h"
#include "p2p/Log.h"
#include "p2p/WireConstants.h"

namespace p2p {

// Three little-endian 64-bit numbers at offsets 0, 8 and 16. A short payload leaves request
// untouched.
bool ParseKeyRequest(const std::uint8_t* payload, size_t length, KeyRequest* request) {
    if (payload == nullptr || length < kKeyRequestSize) return false;
    request->p = static_cast<std::int64_t>(LoadLe64(payload));
    request->g = static_cast<std::int64_t>(LoadLe64(payload + 8));
    request->a = static_cast<std::int64_t>(LoadLe64(payload + 16));
    return true;
}

// Modulus 0 would mean a division by zero in the exchange.
bool IsAnswerableKeyRequest(const KeyRequest& r) { return r.p != 0; }

// Tells whether the value is 0, 1 or -1 modulo the modulus, since powers of these take hardly any
// different values. For modulus 23 that refuses 0, 1, 22 and also 24.
bool IsDegenerateExchangeValue(std::int64_t value, std::int64_t modulus) {
    // In unsigned arithmetic, so that INT64_MIN as modulus or value has a magnitude too.
    const auto magnitude = [](std::int64_t v) {
        return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    };
    const std::uint64_t m = magnitude(modulus);
    if (m <= 3) return true;  // no residue left that is none of 0, 1 and m - 1 (and 0 divides nothing)
    std::uint64_t residue = magnitude(value) % m;
    // Maps a negative value to its non-negative residue: -1 with modulus 23 becomes 22.
    if (value < 0 && residue != 0) residue = m - residue;
    return residue == 0 || residue == 1 || residue == m - 1;
}

// The upper bound keeps the later cast to a signed number positive.
bool IsUsablePrivateValue(std::uint64_t configured) {
    return configured >= 1 && configured <= static_cast<std::uint64_t>(INT64_MAX);
}

// The value fills the first eight bytes; any others stay zero.
std::array<std::uint8_t, kKeyReplySize> BuildKeyReply(std::int64_t publicValue) {
    std::array<std::uint8_t, kKeyReplySize> reply{};
    StoreLe64(reply.data(), static_cast<std::uint64_t>(publicValue));
    return reply;
}

// Aborts on failure, so no caller goes on with an unset digest.
void MD5Digest(const void* bytes, size_t length, std::uint8_t out[16]) {
    unsigned int outLength = 0;
    if (EVP_Digest(bytes, length, out, &outLength, EVP_md5(), nullptr) != 1 || outLength != 16) {
        P2PLog(kLogError, "MD5 unavailable");
        std::abort();
    }
}

// Hashes the decimal text, not the eight raw bytes: secret 42 is hashed as the two characters
// "42". Both ends must do the same to get equal keys.
TunnelKeyBytes DeriveTunnelKey(std::int64_t sharedSecret) {
    const std::string text = std::to_string(sharedSecret);
    TunnelKeyBytes key{};
    MD5Digest(text.data(), text.size(), key.data());
    return key;
}

// Each table entry sets one byte to the sum of two key bytes, modulo 256: 200 + 100 gives 44.
std::array<std::uint8_t, 16> DeriveTunnelIv(const TunnelKeyBytes& key) {
    std::array<std::uint8_t, 16> iv{};
    for (const auto& entry : wire::kIvTable)
        iv[entry.ivIndex] = static_cast<std::uint8_t>(key[entry.keyA] + key[entry.keyB]);
    return iv;
}

// AES with a 128-bit key has 10 rounds. The chaining block follows from the key, so it need not be
// sent.
void InitCipher(CAesCipher& cipher, const TunnelKeyBytes& key) {
    cipher.SetType(CAesCipher::kCbc128);
    cipher.SetKeySize(128);
    cipher.SetRounds(10);
    cipher.MakeKey(key.data());
    const auto iv = DeriveTunnelIv(key);
    cipher.SetChainingBlock(iv.data());
}

bool AnswerKeyRequest(const std::uint8_t* payload, size_t length, std::uint64_t configuredPrivate,
                      KeyExchangeOutcome* outcome) {
    KeyRequest request;
    if (!ParseKeyRequest(payload, length, &request)) {
        P2PLog(kLogError, "key request of %zu bytes is too short", length);
        return false;
    }
    // The values are the tunnel's key material: only ever at debug level.
    P2PLog(kLogDebug1, "%s",
           ("[ConnTunnelServer][RecvKeyReq] P=" + std::to_string(request.p) + " G=" +
            std::to_string(request.g) + " A=" + std::to_string(request.a))
               .c_str());
    if (!IsAnswerableKeyRequest(request)) {
        P2PLog(kLogError, "key request refused: modulus 0");
        return false;
    }
    CDiffieHellman dh;
    // A configured value of 0 means none is set, and a fresh pair is drawn without an error being
    // logged.
    if (configuredPrivate != 0 && IsUsablePrivateValue(configuredPrivate)) {
        outcome->publicValue = dh.SetPrivateKey(request.g, request.p, static_cast<std::int64_t>(configuredPrivate));
    } else {
        if (configuredPrivate != 0)
            P2PLog(kLogError, "configured key-exchange value is 2^63 or more; drawing a fresh one");
        outcome->publicValue = dh.GenerateKeyPair(request.g, request.p);
    }
    P2PLog(kLogDebug1, "[ConnTunnelServer][KeyExchange] B=%lld", static_cast<long long>(outcome->publicValue));
    outcome->sharedSecret = dh.ComputeSharedSecret(request.a);
    // Checked after the exchange because two of the three values only exist then.
    if (IsDegenerateExchangeValue(request.a, request.p) || IsDegenerateExchangeValue(outcome->publicValue, request.p) ||
        IsDegenerateExchangeValue(outcome->sharedSecret, request.p)) {
        P2PLog(kLogError, "key request refused: it gives a key anyone can compute");
        *outcome = KeyExchangeOutcome{};
        return false;
    }
    // Reached only with an accepted secret; a refusal above clears outcome.
    outcome->key = DeriveTunnelKey(outcome->sharedSecret);
    return true;
}

}  // namespace p2p
