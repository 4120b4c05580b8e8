#pragma once
// The CPU time of a group of threads, those that have ended included: a benchmark that runs the
// client and the double in one process splits the process's CPU time between the two with it.

#include <pthread.h>
#include <time.h>

#include <cstdint>
#include <map>
#include <mutex>

namespace boxsim {

class ThreadCpu {
 public:
  // Counts the calling thread's CPU time from its making to its end.
  class Counted {
   public:
    explicit Counted(ThreadCpu &group);
    ~Counted();
    Counted(const Counted &) = delete;
    Counted &operator=(const Counted &) = delete;

   private:
    ThreadCpu &group_;
    pthread_t thread_;
  };

  // Seconds so far: the ended threads' and the running ones' up to now.
  double seconds() const;

 private:
  struct Running {
    clockid_t clock;
    int64_t startNs;
  };
  mutable std::mutex mutex_;
  std::map<pthread_t, Running> running_;
  int64_t endedNs_ = 0;
};

}  // namespace boxsim
