#include "p2p/CDiffieHellman.h"

#include <mutex>

#include "p2p/SystemRandom.h"
#include "p2p/WireConstants.h"

namespace p2p {
namespace {

std::int64_t WrappingMul(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

std::int64_t PowModStep(std::int64_t base, std::int64_t e, std::int64_t m) {
    if (e == 1) return base % m;
    if (e % 2 == 0) {
        const std::int64_t h = PowModStep(base, e / 2, m);
        return WrappingMul(h, h) % m;
    }
    const std::int64_t h = PowModStep(base, (e - 1) / 2, m);
    const std::int64_t t = WrappingMul(h, h) % m;
    return WrappingMul(t, base) % m;
}

struct WhiteningState {
    std::mutex mutex;
    std::uint32_t shiftRegister = wire::kRandomShiftRegisterSeed;
    std::uint32_t accumulator = wire::kRandomAccumulatorSeed;
};

WhiteningState& Whitening() {
    static WhiteningState state;
    return state;
}

}  // namespace

std::int64_t PowMod64(std::int64_t base, std::int64_t exponent, std::int64_t modulus) {
    if (modulus == 0 || exponent < 1) return 0;
    // Every remainder by -1 is 0, and INT64_MIN % -1 would trap instead of saying so.
    if (modulus == -1) return 0;
    return PowModStep(base, exponent, modulus);
}

std::uint64_t Random64() {
    // The shift register and accumulator only mix; every bit of entropy comes from the system
    // source, which replaces the tick counts the generator was once fed with.
    const std::uint64_t drawn = SystemRandom64();
    WhiteningState& state = Whitening();
    std::lock_guard<std::mutex> lock(state.mutex);
    const bool carry = state.shiftRegister & 1u;
    state.shiftRegister >>= 1;
    if (carry) state.shiftRegister = (state.shiftRegister ^ wire::kRandomFeedbackMask) | 0x80000000u;
    // Adding the previous accumulator (independent of this draw) keeps the result uniform.
    const std::uint32_t previous = state.accumulator;
    const std::uint32_t mixed = static_cast<std::uint32_t>(drawn) ^ previous ^ state.shiftRegister;
    state.accumulator = (mixed << 7) | (mixed >> 25);
    return drawn + previous;
}

std::int64_t CDiffieHellman::GenerateKeyPair(std::int64_t g, std::int64_t p) {
    std::int64_t x = 0;
    while (x == 0) x = static_cast<std::int64_t>(Random64() & 0x7FFFFFFFull);
    return SetPrivateKey(g, p, x);
}

std::int64_t CDiffieHellman::SetPrivateKey(std::int64_t g, std::int64_t p, std::int64_t x) {
    g_ = g;
    p_ = p;
    x_ = x;
    b_ = PowMod64(g, x, p);
    return b_;
}

std::int64_t CDiffieHellman::ComputeSharedSecret(std::int64_t a) {
    a_ = a;
    s_ = PowMod64(a, x_, p_);
    return s_;
}

}  // namespace p2p
