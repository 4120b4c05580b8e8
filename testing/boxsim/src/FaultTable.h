#pragma once
// The faults a test has set, per route, and the waits they impose.

#include "boxsim/Fault.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace boxsim {

class FaultTable {
 public:
  void set(const std::string &route, const Fault &fault);
  void clear(const std::string &route);
  void clearAll();

  // The fault of the first route in candidates that has one; counts one use of it. clears, when
  // given, receives the count of clears at that moment (see holdUntilCleared).
  std::optional<Fault> take(const std::vector<std::string> &candidates, uint64_t *clears = nullptr);

  // Sleeps ms milliseconds unless the double stops first.
  void sleepFor(int ms);
  // Blocks until the stall on each of routes is cleared or the double stops, then runs
  // whileCounted (the request's log entry) before the request stops counting as stalled: a test
  // that sees no request stalled finds the released ones in the request log.
  void stall(const std::vector<std::string> &routes, const std::function<void()> &whileCounted);
  // How many requests wait in a stall now, or are released and not yet logged.
  size_t stalled() const;
  // Blocks, counted as stalled, until a clear after the count given, or until the double stops.
  void holdUntilCleared(uint64_t since);

  void shutdown();
  void reopen() { stopping_ = false; }
  bool stopping() const { return stopping_.load(); }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Fault> faults_;
  size_t stalled_ = 0;
  uint64_t clears_ = 0;
  std::atomic<bool> stopping_{false};
};

}  // namespace boxsim
