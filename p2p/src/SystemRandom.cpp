/*
 * Draws random bytes from the kernel and builds whole and bounded numbers from them.
 */
#include "p2p/SystemRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "p2p/Log.h"

namespace p2p {

void FillSystemRandom(void* buffer, size_t length) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        // The call may return fewer bytes than asked, so the loop continues behind what has
        // arrived.
        ssize_t got = getrandom(out, length, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            P2PLog(kLogError, "system random source failed, errno=%d", errno);
            // Callers get no error result, so going on would hand them an unfilled buffer.
            std::abort();
        }
        out += got;
        length -= static_cast<size_t>(got);
    }
}

std::uint32_t SystemRandom32() {
    std::uint32_t value;
    FillSystemRandom(&value, sizeof(value));
    return value;
}

std::uint64_t SystemRandom64() {
    std::uint64_t value;
    FillSystemRandom(&value, sizeof(value));
    return value;
}

// The bound must not be 0. For 256 the limit is 4294967040, a multiple of 256, and the 255 highest
// of the possible draws above it are repeated along with the limit itself.
std::uint32_t SystemRandomBelow(std::uint32_t bound) {
    // Rejection keeps the result unbiased: draws in the incomplete last block are repeated.
    const std::uint32_t limit = UINT32_MAX - (UINT32_MAX % bound);
    std::uint32_t value;
    do {
        value = SystemRandom32();
    } while (value >= limit);
    return value % bound;
}

}  // namespace p2p
