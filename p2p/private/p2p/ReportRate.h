// Lets a report that can repeat without end through at most once per interval, and counts the
// ones it held back, so that a peer cannot fill the log by repeating what causes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace p2p {

class ReportRate {
public:
    using Clock = std::chrono::steady_clock;

    explicit ReportRate(Clock::duration interval) : interval_(interval) {}

    // True when the occurrence at `now` is to be reported; *heldBack then receives how many were
    // held back since the last report. Any thread.
    bool Take(Clock::time_point now, std::uint64_t* heldBack);

private:
    std::mutex mutex_;
    const Clock::duration interval_;
    bool reported_ = false;
    Clock::time_point last_{};
    std::uint64_t heldBack_ = 0;
};

}  // namespace p2p
