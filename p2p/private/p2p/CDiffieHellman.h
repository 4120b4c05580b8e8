// Key agreement of the tunnel. The box chooses modulus and generator; the arithmetic must match the
// box's bit for bit, including its wrap-around on signed 64-bit products.
#pragma once

#include <cstdint>

namespace p2p {

// base^exponent mod modulus by recursive square-and-multiply on signed 64-bit integers. Products
// keep their low 64 bits; remainders truncate toward zero (a negative intermediate stays negative);
// the base is not reduced and odd steps multiply by the unreduced base. Exact as a modular power
// only while no product wraps (modulus below 2^31, base below 2^32).
// A negative modulus divides like any other (remainders keep the dividend's sign). Outside the
// defined domain (modulus 0 or exponent < 1) it returns 0 instead of dividing by zero or
// recursing without end.
std::int64_t PowMod64(std::int64_t base, std::int64_t exponent, std::int64_t modulus);

// 64-bit value from the system random source, whitened by a shift-register generator.
std::uint64_t Random64();

class CDiffieHellman {
public:
    // Draws the private value in 1..2^31-1 and returns the public value.
    std::int64_t GenerateKeyPair(std::int64_t g, std::int64_t p);
    std::int64_t SetPrivateKey(std::int64_t g, std::int64_t p, std::int64_t x);
    std::int64_t ComputeSharedSecret(std::int64_t a);

    std::int64_t G() const { return g_; }
    std::int64_t P() const { return p_; }
    std::int64_t X() const { return x_; }
    std::int64_t A() const { return a_; }
    std::int64_t B() const { return b_; }
    std::int64_t S() const { return s_; }

private:
    std::int64_t g_ = 0;
    std::int64_t p_ = 0;
    std::int64_t x_ = 0;
    std::int64_t a_ = 0;
    std::int64_t b_ = 0;
    std::int64_t s_ = 0;
};

}  // namespace p2p
