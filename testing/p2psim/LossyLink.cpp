/*
 * Decides what happens to each packet on submission and keeps the survivors in a map sorted by due
 * time, from which release takes them. The caller supplies the time and does the sending; nextDue
 * tells it how long it may sleep.
 */
#include "LossyLink.h"

namespace p2psim {

LossyLink::LossyLink(const LossProfile &profile) : profile_(profile), random_(profile.seed) {}

bool LossyLink::chance(double percent)
{
    // A disabled effect draws no random number, so it leaves the sequence for the others
    // unchanged.
    if (percent <= 0)
        return false;
    return std::uniform_real_distribution<double>(0, 100)(random_) < percent;
}

void LossyLink::submit(int direction, std::string packet, Clock::time_point now)
{
    ++counts_.in;
    if (chance(profile_.lossPercent)) {
        ++counts_.dropped;
        return;
    }
    auto due = now + std::chrono::milliseconds(profile_.delayMs);
    if (chance(profile_.reorderPercent)) {
        ++counts_.reordered;
        due += std::chrono::milliseconds(profile_.reorderMs);
    }
    if (chance(profile_.duplicatePercent)) {
        ++counts_.duplicated;
        // Both copies share one due time, including any reorder delay, and the multimap keeps
        // equal keys in insertion order.
        waiting_.emplace(due, std::make_pair(direction, packet));
    }
    waiting_.emplace(due, std::make_pair(direction, std::move(packet)));
}

std::optional<LossyLink::Clock::time_point> LossyLink::nextDue() const
{
    if (waiting_.empty())
        return std::nullopt;
    return waiting_.begin()->first;
}

void LossyLink::release(Clock::time_point now,
                        const std::function<void(int direction, const std::string &packet)> &deliver)
{
    while (!waiting_.empty() && waiting_.begin()->first <= now) {
        auto node = waiting_.extract(waiting_.begin());
        ++counts_.out;
        deliver(node.mapped().first, node.mapped().second);
    }
}

}  // namespace p2psim
