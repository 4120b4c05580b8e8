// Process-wide counts of what the stream transports do, for benchmarks and diagnostics: frames in
// and out against the socket reads and writes and the loop turns they took. Relaxed counters: a
// reader sees each value as of some recent moment.
#pragma once

#include <atomic>
#include <cstdint>

namespace p2p {

struct IoCounts {
    std::uint64_t framesReceived = 0;   // frames handed to a packet handler
    std::uint64_t framesSent = 0;       // frames queued for sending
    std::uint64_t socketReads = 0;      // reads that returned bytes
    std::uint64_t socketWrites = 0;     // writes handed to the socket layer (each may carry several frames)
    std::uint64_t writeCompletions = 0; // completions of those writes
    std::uint64_t loopTurns = 0;        // turns of the instances' event loops
    // Received data packets' bodies through the cipher, and the wall time the cipher took over them:
    // the same bytes taking longer show a core that ran slower (or waited on memory), not more work.
    std::uint64_t bytesDecrypted = 0;
    std::uint64_t decryptNanoseconds = 0;
};

class IoCounters {
public:
    static IoCounts Read();

    static void FrameReceived() { framesReceived_.fetch_add(1, std::memory_order_relaxed); }
    static void FrameSent() { framesSent_.fetch_add(1, std::memory_order_relaxed); }
    static void SocketRead() { socketReads_.fetch_add(1, std::memory_order_relaxed); }
    static void SocketWrite() { socketWrites_.fetch_add(1, std::memory_order_relaxed); }
    static void WriteCompleted() { writeCompletions_.fetch_add(1, std::memory_order_relaxed); }
    static void LoopTurn() { loopTurns_.fetch_add(1, std::memory_order_relaxed); }
    static void Decrypted(std::uint64_t bytes, std::uint64_t nanoseconds) {
        bytesDecrypted_.fetch_add(bytes, std::memory_order_relaxed);
        decryptNanoseconds_.fetch_add(nanoseconds, std::memory_order_relaxed);
    }

private:
    static std::atomic<std::uint64_t> framesReceived_;
    static std::atomic<std::uint64_t> framesSent_;
    static std::atomic<std::uint64_t> socketReads_;
    static std::atomic<std::uint64_t> socketWrites_;
    static std::atomic<std::uint64_t> writeCompletions_;
    static std::atomic<std::uint64_t> loopTurns_;
    static std::atomic<std::uint64_t> bytesDecrypted_;
    static std::atomic<std::uint64_t> decryptNanoseconds_;
};

}  // namespace p2p
