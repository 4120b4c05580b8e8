#pragma once

#include "boxsim/RequestRecord.h"

#include <fstream>
#include <mutex>
#include <vector>

namespace boxsim {

class RequestLog {
 public:
  // With TESSARO_BOXSIM_REQUEST_LOG naming a folder, every request is also appended, as one JSON
  // line, to "<program>.jsonl" there: a test run's whole traffic, also what a test cleared from
  // the log, so that two builds of the client can be compared request by request.
  RequestLog();

  void add(RequestRecord record);
  std::vector<RequestRecord> all() const;
  // The records from position first on (none when the log is shorter).
  std::vector<RequestRecord> from(size_t first) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<RequestRecord> records_;
  std::ofstream tee_;
  int instance_ = 0;
};

}  // namespace boxsim
