#pragma once

#include "boxsim/RequestRecord.h"

#include <mutex>
#include <vector>

namespace boxsim {

class RequestLog {
 public:
  void add(RequestRecord record);
  std::vector<RequestRecord> all() const;
  // The records from position first on (none when the log is shorter).
  std::vector<RequestRecord> from(size_t first) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<RequestRecord> records_;
};

}  // namespace boxsim
