#include "ThreadCpu.h"

namespace boxsim {

namespace {

int64_t nanosecondsOf(clockid_t clock) {
  timespec t{};
  if (::clock_gettime(clock, &t) != 0) return 0;
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

ThreadCpu::Counted::Counted(ThreadCpu &group) : group_(group), thread_(::pthread_self()) {
  Running running{CLOCK_THREAD_CPUTIME_ID, 0};
  // Another thread reads this one's time through the clock of its id.
  if (::pthread_getcpuclockid(thread_, &running.clock) != 0) return;
  running.startNs = nanosecondsOf(running.clock);
  std::lock_guard<std::mutex> lock(group_.mutex_);
  group_.running_[thread_] = running;
}

ThreadCpu::Counted::~Counted() {
  // Under the lock: the thread's clock is read by seconds() only while the thread is listed.
  std::lock_guard<std::mutex> lock(group_.mutex_);
  auto it = group_.running_.find(thread_);
  if (it == group_.running_.end()) return;
  group_.endedNs_ += nanosecondsOf(CLOCK_THREAD_CPUTIME_ID) - it->second.startNs;
  group_.running_.erase(it);
}

double ThreadCpu::seconds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t total = endedNs_;
  for (const auto &thread : running_) total += nanosecondsOf(thread.second.clock) - thread.second.startNs;
  return double(total) / 1e9;
}

}  // namespace boxsim
