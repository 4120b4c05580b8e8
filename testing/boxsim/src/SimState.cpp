/*
 * Looks up accounts, members and boxes, makes random strings, and issues and checks tokens. The
 * pointer lookups return the stored record itself, or null when nothing matches, so a caller's
 * change lands in the state. issueTokens files both halves of a pair in one map, where
 * uidOfAccessToken tells them apart by the refresh flag.
 */
#include "SimState.h"

#include <openssl/rand.h>

#include <chrono>
#include <stdexcept>

namespace boxsim {

double nowSeconds() {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

std::string randomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char *>(raw.data()), static_cast<int>(bytes)) != 1)
    throw std::runtime_error("no randomness");
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string randomDigits(size_t count) {
  std::string raw(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char *>(raw.data()), static_cast<int>(count)) != 1)
    throw std::runtime_error("no randomness");
  // The unsigned cast keeps the remainder from going negative: byte 200 gives '0', while a signed
  // -56 would land below '0'.
  for (auto &c : raw) c = static_cast<char>('0' + static_cast<unsigned char>(c) % 10);
  return raw;
}

// The pointer goes stale once members grows. Entries marked deleted are skipped, so a later live
// entry with the same uid is still found.
Member *Box::member(const std::string &uid) {
  for (auto &m : members)
    if (m.uid == uid && !m.deleted) return &m;
  return nullptr;
}

bool Box::isAdmin(const std::string &uid) const {
  for (const auto &m : members)
    if (m.uid == uid && !m.deleted) return m.admin;
  return false;
}

Account *SimState::accountByUid(const std::string &uid) {
  for (auto &a : accounts)
    if (a.uid == uid) return &a;
  return nullptr;
}

Account *SimState::accountByName(const std::string &account) {
  for (auto &a : accounts)
    if (a.account == account) return &a;
  return nullptr;
}

Box *SimState::box(const std::string &sn) {
  auto it = boxes.find(sn);
  return it == boxes.end() ? nullptr : &it->second;
}

std::string SimState::uidOfAccessToken(const std::string &token) {
  auto it = tokens.find(token);
  // Expiry is exclusive: issued at 1000 with a lifetime of 7200, a token works through 8199 and
  // fails at 8200.
  if (it == tokens.end() || it->second.refresh || it->second.expiresAt <= nowSeconds()) return {};
  return it->second.uid;
}

std::pair<std::string, std::string> SimState::issueTokens(const std::string &uid) {
  std::string access = randomHex(16);
  std::string refresh = randomHex(16);
  tokens[access] = TokenInfo{uid, nowSeconds() + accessLifetimeSec, false};
  tokens[refresh] = TokenInfo{uid, nowSeconds() + refreshLifetimeSec, true};
  return {access, refresh};
}

}  // namespace boxsim
