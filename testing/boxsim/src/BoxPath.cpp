/*
 * Turns the path texts that clients send into an area and a list of components, and back again.
 * parseBoxPath() is the gate: it splits at both separators and checks what it finds. parent() and
 * child() derive further paths from its result without checking again, so a name given to child()
 * has to be a plain one already.
 */
#include "BoxPath.h"

namespace boxsim {

std::string BoxPath::text() const {
  std::string out = area + "/";
  // The area already brings the first "/", so a separator goes in from the second part on:
  // "share/", "share/x", "share/x/y".
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += "/";
    out += parts[i];
  }
  return out;
}

std::string BoxPath::name() const { return parts.empty() ? area : parts.back(); }

BoxPath BoxPath::parent() const {
  BoxPath p = *this;
  if (!p.parts.empty()) p.parts.pop_back();
  return p;
}

BoxPath BoxPath::child(const std::string &name) const {
  BoxPath p = *this;
  p.parts.push_back(name);
  return p;
}

std::string BoxPath::clientUuid() const {
  if ((area == "backup" || area == "safebox") && !parts.empty()) return parts[0];
  return {};
}

int BoxPath::areaNumber() const {
  if (area == "share") return 1;
  if (area == "safebox") return 2;
  return 0;
}

bool isPlainName(const std::string &name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == '\0') return false;
  return true;
}

std::string areaName(int area) {
  switch (area) {
    case 1: return "share";
    case 2: return "safebox";
    default: return "backup";
  }
}

std::optional<BoxPath> parseBoxPath(const std::string &raw) {
  if (raw.empty() || raw.find('\0') != std::string::npos) return std::nullopt;
  if (raw[0] == '/' || raw[0] == '\\') return std::nullopt;
  // A colon in second place is refused whatever character stands before it.
  if (raw.size() >= 2 && raw[1] == ':') return std::nullopt;
  std::vector<std::string> components;
  std::string current;
  auto flush = [&]() -> bool {
    // Empty components vanish, so "share//x/" reads the same as "share/x".
    if (current.empty()) return true;
    if (current == "." || current == "..") return false;
    components.push_back(current);
    current.clear();
    return true;
  };
  for (char c : raw) {
    if (c == '/' || c == '\\') {
      if (!flush()) return std::nullopt;
    } else {
      current += c;
    }
  }
  if (!flush() || components.empty()) return std::nullopt;
  const std::string &area = components[0];
  if (area != "backup" && area != "share" && area != "safebox") return std::nullopt;
  // Counted in bytes, not characters, as in isPlainName().
  for (const auto &c : components)
    if (c.size() > 255) return std::nullopt;
  BoxPath path;
  path.area = area;
  path.parts.assign(components.begin() + 1, components.end());
  return path;
}

}  // namespace boxsim
