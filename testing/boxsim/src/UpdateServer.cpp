/*
 * Serves an update manifest and its package through two GET routes. publish derives the manifest
 * from the package's bytes, puts the package on disk and keeps the manifest text in memory; until
 * then both routes answer 404. packageReply only names the file and the span to send, without
 * reading its contents. The mutex keeps a request from looking at the manifest or the file while
 * either is being replaced.
 */
#include "UpdateServer.h"

#include "CloudApi.h"

#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace boxsim {

std::string md5Hex(const std::string &bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

namespace {
bool parseOffset(const std::string &text, uint64_t &out) {
  // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits, so the sum below
  // cannot overflow. After a false return, out may hold a partial number.
  if (text.empty() || text.size() > 19) return false;
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + uint64_t(c - '0');
  }
  return true;
}

// Writes beside the target and renames over it, so a download that already has the former file
// open keeps reading the former bytes. The inner block closes the stream, flushing it, before the
// rename.
void writeUpdateFile(const std::string &path, const std::string &bytes) {
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  fs::rename(temporary, path);
}
}  // namespace

UpdateServer::UpdateServer(std::string packageFile) : packageFile_(std::move(packageFile)) {}

// The handlers capture this object, so it must outlive the server's use of the routes.
void UpdateServer::install(httplib::Server &server, RouteRunner &runner) {
  runner.get(server, kManifestPath, [this](Call &call) { return manifestReply(call); });
  runner.get(server, kPackagePath, [this](Call &call) { return packageReply(call); });
}

void UpdateServer::publish(const std::string &origin, const std::string &version,
                           const std::string &package, bool force, const std::string &description) {
  Json::Value m(Json::objectValue);
  m["version"] = version;
  m["url"] = origin + kPackagePath;
  m["size"] = Json::UInt64(package.size());
  m["sha256"] = sha256Hex(package);
  m["md5"] = md5Hex(package);
  m["force"] = force;
  m["description"] = description;
  std::lock_guard<std::mutex> lock(mutex_);
  // The file goes first: if the rename throws, the former manifest stays in place.
  writeUpdateFile(packageFile_, package);
  manifest_ = toJsonText(m);
}

void UpdateServer::replacePackage(const std::string &bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  writeUpdateFile(packageFile_, bytes);
}

std::string UpdateServer::manifest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return manifest_;
}

Reply UpdateServer::manifestReply(Call &) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (manifest_.empty()) return Reply::fail(code::kNotFound, "no version published", 404);
  Reply reply;
  reply.body = manifest_;
  return reply;
}

Reply UpdateServer::packageReply(Call &call) {
  uint64_t size = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::error_code ec;
    if (manifest_.empty() || !fs::is_regular_file(packageFile_, ec))
      return Reply::fail(code::kNotFound, "no package", 404);
    size = fs::file_size(packageFile_, ec);
  }
  Reply reply;
  reply.contentType = "application/octet-stream";
  reply.filePath = packageFile_;
  reply.headers["Accept-Ranges"] = "bytes";
  reply.fileLength = size;
  const std::string range = call.request.get_header_value("Range");
  if (range.empty() || call.ignoreRange) return reply;
  // One range, "bytes=first-" or "bytes=first-last".
  const std::string unit = "bytes=";
  // For an empty file, last stays 0 instead of wrapping; the check on first then refuses any
  // range.
  uint64_t first = 0, last = size ? size - 1 : 0;
  bool valid = range.compare(0, unit.size(), unit) == 0;
  const std::string spec = valid ? range.substr(unit.size()) : "";
  const auto dash = spec.find('-');
  valid = valid && dash != std::string::npos && parseOffset(spec.substr(0, dash), first);
  // With 1000 bytes, "bytes=200-" keeps last at 999 and sends 800 bytes, and "bytes=900-5000" is
  // cut to 999 and sends 100. "bytes=-500" has no first and gets 416, as does a list of ranges,
  // whose comma parseOffset rejects.
  if (valid && dash + 1 < spec.size()) valid = parseOffset(spec.substr(dash + 1), last);
  if (!valid || first >= size || last < first) {
    Reply refused = Reply::fail(code::kBadParams, "range not satisfiable", 416);
    refused.headers["Content-Range"] = "bytes */" + std::to_string(size);
    return refused;
  }
  last = std::min(last, size - 1);
  reply.status = 206;
  reply.fileOffset = first;
  reply.fileLength = last - first + 1;
  reply.headers["Content-Range"] =
      "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
  return reply;
}

}  // namespace boxsim
