/*
 * Defines process-wide traffic and timing counters and copies them into a plain struct for
 * reporting.
 */
#include "p2p/IoCounters.h"

namespace p2p {

std::atomic<std::uint64_t> IoCounters::framesReceived_{0};
std::atomic<std::uint64_t> IoCounters::framesSent_{0};
std::atomic<std::uint64_t> IoCounters::socketReads_{0};
std::atomic<std::uint64_t> IoCounters::socketWrites_{0};
std::atomic<std::uint64_t> IoCounters::writeCompletions_{0};
std::atomic<std::uint64_t> IoCounters::loopTurns_{0};
std::atomic<std::uint64_t> IoCounters::bytesDecrypted_{0};
std::atomic<std::uint64_t> IoCounters::decryptNanoseconds_{0};

IoCounts IoCounters::Read() {
    IoCounts counts;
    // Relaxed loads keep each value whole but set no order between counters. While other threads
    // count, the result is not a snapshot of one moment: a frame may already show in one counter
    // and not yet in another.
    counts.framesReceived = framesReceived_.load(std::memory_order_relaxed);
    counts.framesSent = framesSent_.load(std::memory_order_relaxed);
    counts.socketReads = socketReads_.load(std::memory_order_relaxed);
    counts.socketWrites = socketWrites_.load(std::memory_order_relaxed);
    counts.writeCompletions = writeCompletions_.load(std::memory_order_relaxed);
    counts.loopTurns = loopTurns_.load(std::memory_order_relaxed);
    counts.bytesDecrypted = bytesDecrypted_.load(std::memory_order_relaxed);
    counts.decryptNanoseconds = decryptNanoseconds_.load(std::memory_order_relaxed);
    return counts;
}

}  // namespace p2p
