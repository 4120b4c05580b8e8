/*
 * Lets at most one report through per interval and tells it how many were held back before it.
 */
#include "p2p/ReportRate.h"

namespace p2p {

bool ReportRate::Take(Clock::time_point now, std::uint64_t* heldBack) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (reported_ && now - last_ < interval_) {
        ++heldBack_;
        return false;
    }
    reported_ = true;
    last_ = now;
    *heldBack = heldBack_;
    heldBack_ = 0;
    return true;
}

}  // namespace p2p
