#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace p2psim {

// The tunnel's key and initialisation vector, both 16 bytes.
struct TunnelKey {
    std::array<uint8_t, 16> key{};
    std::array<uint8_t, 16> iv{};
};

// base^exponent mod modulus exactly as the tunnel's peers compute it: square-and-multiply on
// signed 64-bit values whose products wrap and whose remainders keep the dividend's sign, with
// the unreduced base in the odd steps. Exact modular arithmetic only while modulus < 2^31.
// Requires exponent >= 1 and modulus != 0 (the caller checks).
int64_t powMod64(int64_t base, int64_t exponent, int64_t modulus);

// Key = MD5 of the shared value's signed decimal text; vector = five key-byte sums at the
// positions both ends share, the other eleven bytes zero.
TunnelKey tunnelKeyFromShared(int64_t shared);

// The box's half of the key exchange: it chooses P and G and opens with its public value.
class BoxKeyExchange {
public:
    // privateValue 0 draws one at random in [2, P-2].
    BoxKeyExchange(int64_t modulus, int64_t generator, int64_t privateValue = 0);

    int64_t modulus() const { return modulus_; }
    int64_t generator() const { return generator_; }
    int64_t publicValue() const { return public_; }

    // P, G and A as three little-endian 64-bit values.
    std::string requestPayload() const;
    // The shared value for the client's public value.
    int64_t sharedValue(int64_t clientPublic) const;

private:
    int64_t modulus_;
    int64_t generator_;
    int64_t private_;
    int64_t public_;
};

}  // namespace p2psim
