#pragma once
// The bytes the files of one entry of a box's tree hold, and the running total of a whole tree
// moved by what one entry's change did to it: the box answers its used space from the total, so
// a request costs what its own entry holds, however many files the tree has.

#include <cstdint>
#include <filesystem>

namespace boxsim {

// A file's size, or the sum over the files below a folder (links to files counted by their
// target, as a walk of the tree sees them); 0 for an entry that is not there.
uint64_t bytesUnder(const std::filesystem::path &entry);

// Measures one entry before a change and moves the total by the difference once it is done.
class TreeBytesChange {
 public:
  TreeBytesChange(uint64_t &total, std::filesystem::path entry);
  ~TreeBytesChange();
  TreeBytesChange(const TreeBytesChange &) = delete;
  TreeBytesChange &operator=(const TreeBytesChange &) = delete;

 private:
  uint64_t &total_;
  std::filesystem::path entry_;
  uint64_t before_;
};

}  // namespace boxsim
