#include "RequestLog.h"

namespace boxsim {

void RequestLog::add(RequestRecord record) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A long benchmark must not grow the log without end.
  if (records_.size() >= 100000) records_.erase(records_.begin(), records_.begin() + 50000);
  records_.push_back(std::move(record));
}

std::vector<RequestRecord> RequestLog::all() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

std::vector<RequestRecord> RequestLog::from(size_t first) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (first >= records_.size()) return {};
  return std::vector<RequestRecord>(records_.begin() + std::ptrdiff_t(first), records_.end());
}

void RequestLog::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.clear();
}

}  // namespace boxsim
