#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>

namespace p2psim {

// How a lossy path treats each packet, in percent per packet and direction.
struct LossProfile {
    double lossPercent = 0;       // dropped
    double duplicatePercent = 0;  // sent twice
    double reorderPercent = 0;    // held back by reorderMs more, so that later packets overtake it
    uint32_t delayMs = 0;         // added to every packet, each direction
    uint32_t reorderMs = 5;
    uint32_t seed = 1;            // same seed, same fate for the same packet sequence
};

// The fate of packets on an impaired path, apart from how they travel: packets go in with a
// direction (0 or 1) and come out when due. Used on one thread (the carrier's).
class LossyLink {
public:
    using Clock = std::chrono::steady_clock;

    struct Counts {
        uint64_t in = 0;
        uint64_t dropped = 0;
        uint64_t duplicated = 0;
        uint64_t reordered = 0;
        uint64_t out = 0;
    };

    explicit LossyLink(const LossProfile &profile);

    void submit(int direction, std::string packet, Clock::time_point now);
    // When the next packet is due, if any waits.
    std::optional<Clock::time_point> nextDue() const;
    // Hands every packet due by now to deliver, in the order they fall due.
    void release(Clock::time_point now, const std::function<void(int direction, const std::string &packet)> &deliver);
    const Counts &counts() const { return counts_; }

private:
    bool chance(double percent);

    LossProfile profile_;
    std::mt19937 random_;
    std::multimap<Clock::time_point, std::pair<int, std::string>> waiting_;
    Counts counts_;
};

}  // namespace p2psim
