/*
 * Derives the tunnel's key and vector from a Diffie-Hellman style exchange in 64-bit arithmetic.
 * BoxKeyExchange settles the private value and computes the public one when constructed, so
 * requestPayload only packs numbers that are already fixed. sharedValue then raises the client's
 * public value to the same private value, and tunnelKeyFromShared hashes the result.
 */
#include "KeyExchange.h"

#include "Bytes.h"
#include <p2p/WireConstants.h>

#include <openssl/evp.h>

#include <random>
#include <stdexcept>

namespace p2psim {

static int64_t wrappingProduct(int64_t a, int64_t b)
{
    // Two's-complement wrap without signed overflow.
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

int64_t powMod64(int64_t base, int64_t exponent, int64_t modulus)
{
    // Every remainder by -1 is 0; computing INT64_MIN % -1 would trap.
    if (modulus == -1)
        return 0;
    if (exponent == 1)
        return base % modulus;
    // Halving the exponent keeps the recursion at most 63 deep. For 3^5 mod 7: exponent 2 gives 3
    // * 3 % 7 = 2, then 5 squares that to 4 and multiplies by the base, 12 % 7 = 5.
    if (exponent % 2 == 0) {
        int64_t half = powMod64(base, exponent / 2, modulus);
        return wrappingProduct(half, half) % modulus;
    }
    int64_t half = powMod64(base, (exponent - 1) / 2, modulus);
    int64_t squared = wrappingProduct(half, half) % modulus;
    return wrappingProduct(squared, base) % modulus;
}

TunnelKey tunnelKeyFromShared(int64_t shared)
{
    const std::string text = std::to_string(shared);
    TunnelKey result;
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), result.key.data(), &length, EVP_md5(), nullptr) != 1 ||
        length != result.key.size())
        throw std::runtime_error("MD5 digest failed");
    // Each sum keeps only its low eight bits: 200 + 100 is stored as 44.
    for (const auto &tap : p2p::wire::kIvTable)
        result.iv[tap.ivIndex] = static_cast<uint8_t>(result.key[tap.keyA] + result.key[tap.keyB]);
    return result;
}

BoxKeyExchange::BoxKeyExchange(int64_t modulus, int64_t generator, int64_t privateValue)
    : modulus_(modulus), generator_(generator), private_(privateValue)
{
    if (private_ == 0) {
        std::random_device device;
        // The distribution needs its upper bound to be no less than 2: modulus 5 gives 3, while 4
        // or less falls back to 2.
        const int64_t upper = modulus_ > 4 ? modulus_ - 2 : 2;
        std::uniform_int_distribution<int64_t> draw(2, upper);
        private_ = draw(device);
    }
    public_ = powMod64(generator_, private_, modulus_);
}

std::string BoxKeyExchange::requestPayload() const
{
    std::string payload;
    appendLe64(payload, static_cast<uint64_t>(modulus_));
    appendLe64(payload, static_cast<uint64_t>(generator_));
    appendLe64(payload, static_cast<uint64_t>(public_));
    return payload;
}

int64_t BoxKeyExchange::sharedValue(int64_t clientPublic) const
{
    return powMod64(clientPublic, private_, modulus_);
}

}  // namespace p2psim
