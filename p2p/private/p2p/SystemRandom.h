// Random numbers from the operating system's cryptographic source. Identities and key-exchange
// values are drawn here, never from the clock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace p2p {

// Fills the buffer; aborts the process if the system source is unavailable, because every caller
// would otherwise fall back to a guessable value.
void FillSystemRandom(void* buffer, size_t length);

std::uint32_t SystemRandom32();
std::uint64_t SystemRandom64();

// Uniform in [0, bound); bound must be above 0.
std::uint32_t SystemRandomBelow(std::uint32_t bound);

}  // namespace p2p
