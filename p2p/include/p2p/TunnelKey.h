// What the key exchange turns into: the key request's fields, the reply, the tunnel key and the
// cipher keyed with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace p2p {

class CAesCipher;

constexpr size_t kKeyRequestSize = 24;
constexpr size_t kKeyReplySize = 16;

struct KeyRequest {
    std::int64_t p = 0;
    std::int64_t g = 0;
    std::int64_t a = 0;
};

using TunnelKeyBytes = std::array<std::uint8_t, 16>;

// False when the payload is shorter than the three fields.
bool ParseKeyRequest(const std::uint8_t* payload, size_t length, KeyRequest* request);

// Structural checks only: P odd and at least 3, G and A in 2..P-2. Small moduli are accepted, since
// the arithmetic is exact only below 2^31 and the box therefore uses small ones.
bool IsAcceptableKeyRequest(const KeyRequest& request);

// Whether a configured private value may be used with this modulus (1..P-2).
bool IsAcceptablePrivateValue(std::uint64_t configured, std::int64_t p);

std::array<std::uint8_t, kKeyReplySize> BuildKeyReply(std::int64_t publicValue);

// RFC 1321 MD5.
void MD5Digest(const void* bytes, size_t length, std::uint8_t out[16]);

// MD5 of the shared value's signed decimal text.
TunnelKeyBytes DeriveTunnelKey(std::int64_t sharedSecret);

// Eleven zero bytes and five sums of key bytes, at the positions of the shared table.
std::array<std::uint8_t, 16> DeriveTunnelIv(const TunnelKeyBytes& key);

// AES-128-CBC keyed with the tunnel key and its vector.
void InitCipher(CAesCipher& cipher, const TunnelKeyBytes& key);

// The client's half of the exchange, all of it except sending: validates the request, chooses the
// private value (the configured one when acceptable, else a fresh draw), computes B and the key.
struct KeyExchangeOutcome {
    std::int64_t publicValue = 0;
    std::int64_t sharedSecret = 0;
    TunnelKeyBytes key{};
};
bool AnswerKeyRequest(const std::uint8_t* payload, size_t length, std::uint64_t configuredPrivate,
                      KeyExchangeOutcome* outcome);

}  // namespace p2p
