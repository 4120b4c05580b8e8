/*
 * Stores faults by route and makes request threads sleep or block on them. One mutex guards the
 * map and the counters, and one condition variable wakes all waiters after a change so that each
 * can recheck its own condition.
 */
#include "FaultTable.h"

#include <chrono>

namespace boxsim {

void FaultTable::set(const std::string &route, const Fault &fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_[route] = fault;
  changed_.notify_all();
}

void FaultTable::clear(const std::string &route) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.erase(route);
  ++clears_;
  changed_.notify_all();
}

void FaultTable::clearAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
  ++clears_;
  changed_.notify_all();
}

std::optional<Fault> FaultTable::take(const std::vector<std::string> &candidates, uint64_t *clears) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (clears) *clears = clears_;
  for (const auto &route : candidates) {
    auto it = faults_.find(route);
    if (it == faults_.end()) continue;
    if (it->second.after > 0) {
      // A skipped use also ends the search through the candidates. With after 2 and times 1, two
      // calls return nothing and the third returns the fault and erases it.
      --it->second.after;
      return std::nullopt;
    }
    Fault fault = it->second;
    if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
    return fault;
  }
  return std::nullopt;
}

void FaultTable::sleepFor(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
}

void FaultTable::stall(const std::vector<std::string> &routes, const std::function<void()> &whileCounted) {
  std::unique_lock<std::mutex> lock(mutex_);
  ++stalled_;
  for (const auto &route : routes) {
    changed_.wait(lock, [&] {
      if (stopping_.load()) return true;
      // Looked up afresh on each wake-up, since the entry may have been erased or replaced.
      auto it = faults_.find(route);
      return it == faults_.end() || !it->second.stall;
    });
  }
  // The callback runs unlocked, so it cannot block other users of the table.
  lock.unlock();
  whileCounted();
  lock.lock();
  --stalled_;
}

void FaultTable::holdUntilCleared(uint64_t since) {
  std::unique_lock<std::mutex> lock(mutex_);
  ++stalled_;
  // Comparing counts catches a clear that happened between take() and this wait.
  changed_.wait(lock, [&] { return stopping_.load() || clears_ != since; });
  --stalled_;
}

size_t FaultTable::stalled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stalled_;
}

void FaultTable::shutdown() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
  changed_.notify_all();
}

}  // namespace boxsim
