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

// Whether the exchange can be computed for this request: anything but a modulus of 0. The box
// chooses modulus and generator and its arithmetic wraps like ours, so negative values, a
// generator above the modulus and moduli above 2^31 are all answered.
bool IsAnswerableKeyRequest(const KeyRequest& request);

// Whether a value of the exchange makes a key anyone can compute: 0, 1 or P - 1 once reduced into
// 0 .. |P| - 1. Remainders keep the dividend's sign, so -1 stands for P - 1 and 1 - P for 1; with
// |P| of 3 or less every value is one of them.
bool IsDegenerateExchangeValue(std::int64_t value, std::int64_t modulus);

// Whether a configured private value can be used as the exponent (1 to 2^63 - 1).
bool IsUsablePrivateValue(std::uint64_t configured);

std::array<std::uint8_t, kKeyReplySize> BuildKeyReply(std::int64_t publicValue);

// RFC 1321 MD5.
void MD5Digest(const void* bytes, size_t length, std::uint8_t out[16]);

// MD5 of the shared value's signed decimal text.
TunnelKeyBytes DeriveTunnelKey(std::int64_t sharedSecret);

// Eleven zero bytes and five sums of key bytes, at the positions of the shared table.
std::array<std::uint8_t, 16> DeriveTunnelIv(const TunnelKeyBytes& key);

// AES-128-CBC keyed with the tunnel key and its vector.
void InitCipher(CAesCipher& cipher, const TunnelKeyBytes& key);

// The client's half of the exchange, all of it except sending: checks that the request can be
// answered, chooses the private value (the configured one when usable, else a fresh draw),
// computes B and the key. False, and nothing to send, when the request is short, its modulus is 0,
// or the box's value A, our B or the shared value S is degenerate: a modulus of 1 or -1, a
// generator that reduces to 0 or 1, an A of 0, 1 or P - 1 all end in a key that an onlooker
// derives from the request alone (the box derives its S from B, so a degenerate B is one too).
struct KeyExchangeOutcome {
    std::int64_t publicValue = 0;
    std::int64_t sharedSecret = 0;
    TunnelKeyBytes key{};
};
bool AnswerKeyRequest(const std::uint8_t* payload, size_t length, std::uint64_t configuredPrivate,
                      KeyExchangeOutcome* outcome);

}  // namespace p2p
