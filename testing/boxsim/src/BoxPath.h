#pragma once
// Box paths as clients send them ("backup/<uuid>/上传/a.jpg", "share\\x\\y", "safebox/<uuid>/")
// and their place in the box's folder tree. Anything that could leave the tree is refused here.

#include <optional>
#include <string>
#include <vector>

namespace boxsim {

struct BoxPath {
  std::string area;                // "backup", "share" or "safebox"
  std::vector<std::string> parts;  // components below the area

  bool isAreaRoot() const { return parts.empty(); }
  // "backup/<uuid>/x" without a trailing "/"; the area alone is "backup/".
  std::string text() const;
  std::string name() const;  // last component (the area name for a root)
  BoxPath parent() const;
  BoxPath child(const std::string &name) const;
  // The client folder below backup/ or safebox/ (its uuid), or empty.
  std::string clientUuid() const;
  // 0 backup, 1 share, 2 safebox.
  int areaNumber() const;
};

// Parses a client's path; "/" and "\\" both separate. Refuses NUL, absolute paths, drive
// letters, "." and "..", and anything outside the three areas.
std::optional<BoxPath> parseBoxPath(const std::string &raw);

// A single file or folder name: not empty, no separators, no NUL, not "." or "..".
bool isPlainName(const std::string &name);

std::string areaName(int area);

}  // namespace boxsim
