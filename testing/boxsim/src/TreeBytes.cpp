#include "TreeBytes.h"

#include <system_error>

namespace fs = std::filesystem;

namespace boxsim {

uint64_t bytesUnder(const fs::path &entry) {
  std::error_code ec;
  if (fs::is_regular_file(entry, ec)) return fs::file_size(entry, ec);
  if (!fs::is_directory(entry, ec)) return 0;
  uint64_t bytes = 0;
  for (auto it = fs::recursive_directory_iterator(entry, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code sizeError;
    if (!it->is_regular_file(sizeError)) continue;
    const uint64_t size = it->file_size(sizeError);
    if (!sizeError) bytes += size;
  }
  return bytes;
}

TreeBytesChange::TreeBytesChange(uint64_t &total, fs::path entry)
    : total_(total), entry_(std::move(entry)), before_(bytesUnder(entry_)) {}

TreeBytesChange::~TreeBytesChange() {
  const uint64_t after = bytesUnder(entry_);
  // A total that would fall below zero was already off (files removed behind the box's back):
  // it stops at zero rather than wrapping to an enormous figure.
  total_ = total_ + after >= before_ ? total_ + after - before_ : 0;
}

}  // namespace boxsim
