// Uploads in chunks, downloads with ranges, thumbnails and avatars.

#include "BoxApi.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include "Pictures.h"
#include "TreeBytes.h"

#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace boxsim {

namespace {

// Reads plain decimal digits; signs, spaces and an empty text fail. The limit of 19 digits is what
// rules out overflow: the largest such number, 9999999999999999999, still fits in 64 bits, while
// 20 digits may not. On a refused character value already holds the digits before it ("12x" leaves
// 12), so callers must not use it after false.
bool parseUnsigned(const std::string &text, uint64_t &value) {
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

std::string hexOf(const unsigned char *digest, unsigned int length) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::string md5OfFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  // An unreadable file gives an empty text, which can't equal a 32-character digest, so upload()
  // reports a checksum mismatch.
  if (!in) return {};
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and sets the stream's fail state, yet gcount() still
    // tells how many bytes arrived; they must be hashed before the loop condition ends the loop.
    if (in.gcount() > 0) EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  return hexOf(digest, length);
}

// Null when OpenSSL can't give an MD5 context; md5OfUpload() then falls back to reading the staged
// file. The shared pointer lets the copies made of an UploadSession refer to one context, freed
// with the last of them.
std::shared_ptr<EVP_MD_CTX> startMd5() {
  std::shared_ptr<EVP_MD_CTX> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (context && EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) context.reset();
  return context;
}

// The MD5 of a complete upload: the running one when every chunk went into it, else read back.
std::string md5OfUpload(UploadSession &session) {
  if (!session.runningMd5) return md5OfFile(session.stagingPath);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(session.runningMd5.get(), digest, &length) != 1) return {};
  return hexOf(digest, length);
}

std::string md5OfText(const std::string &text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  return hexOf(digest, length);
}

// With create the file is made or emptied; without it the file must exist, since O_CREAT is not
// given. Empty bytes with create still make an empty file, which a zero-length upload needs for
// its rename.
bool appendTo(const std::string &path, const std::string &bytes, bool create) {
  int flags = O_WRONLY | O_CLOEXEC | (create ? (O_CREAT | O_TRUNC) : O_APPEND);
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return ::close(fd) == 0;
}

// "name.ext" -> "name(1).ext", "name(2).ext", ... until free.
fs::path freeName(const fs::path &folder, const std::string &name) {
  // The last dot splits the name: "a.tar.gz" becomes "a.tar(1).gz". A dot at the very start is no
  // extension, so ".profile" becomes ".profile(1)".
  auto dot = name.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  std::error_code ec;
  for (int i = 1;; ++i) {
    fs::path candidate = folder / (stem + "(" + std::to_string(i) + ")" + ext);
    if (!fs::exists(candidate, ec)) return candidate;
  }
}

// Hashing the box path turns a path of any depth into one flat file name. uploadThumb() and
// thumbnail() meet here, so both must pass the same BoxPath::text() form.
std::string thumbStorePath(const Box &box, const std::string &boxPath) {
  return (fs::path(box.stateRoot) / "thumbs" / (md5OfText(boxPath) + ".jpg")).string();
}

}  // namespace

// Without pid a call opens a session, checks the target and the quota and stores the first chunk;
// with pid it adds to that session. When received reaches size the same call finishes the file, so
// a small or empty file needs one call. The state mutex is held throughout, which keeps the
// session pointer into box.uploads valid and stops two chunks from interleaving.
Reply BoxApi::upload(Call &call) {
  std::lock_guard<std::mutex> lock(state_.mutex);
  Context context;
  Reply failure;
  if (!authenticate(call.param("session"), context, failure)) return failure;
  if (!call.request.has_file("file")) return Reply::fail(code::kBadParams, "file part missing");
  const std::string &chunk = call.request.get_file_value("file").content;
  Box &box = *context.box;
  uint64_t offset = 0;
  if (!parseUnsigned(call.param("offset"), offset))
    return Reply::fail(code::kBadParams, "bad offset");
  const std::string pid = call.param("pid");
  UploadSession *session = nullptr;

  if (!pid.empty()) {
    auto it = box.uploads.find(pid);
    if (it == box.uploads.end() || it->second.uid != context.uid)
      return Reply::fail(code::kUploadUnknownPid, "unknown upload");
    session = &it->second;
    // With 100 bytes received, offset 150 would leave a hole and is refused, 100 appends, and 60
    // cuts the file back to 60 first.
    if (offset > session->received)
      return Reply::fail(code::kUploadOffset, "offset beyond the bytes received");
    // Checked before the truncation below, so a refused chunk leaves the staged bytes as they
    // were.
    if (offset + chunk.size() > session->size)
      return Reply::fail(code::kUploadTooLong, "more bytes than announced");
    if (offset < session->received) {
      // A client that lost our last answer sends its last confirmed chunk again: the new bytes
      // replace everything from that offset on.
      if (::truncate(session->stagingPath.c_str(), static_cast<off_t>(offset)) != 0)
        return Reply::fail(code::kFailed, "cannot store chunk");
      session->received = offset;
      // A digest can't be wound back to an earlier offset. Dropping it makes md5OfUpload() read
      // the finished file instead.
      session->runningMd5.reset();
    }
    if (!appendTo(session->stagingPath, chunk, false))
      return Reply::fail(code::kFailed, "cannot store chunk");
    if (session->runningMd5) EVP_DigestUpdate(session->runningMd5.get(), chunk.data(), chunk.size());
    session->received += chunk.size();
  } else {
    if (offset != 0) return Reply::fail(code::kUploadUnknownPid, "resume without an upload id");
    const std::string name = call.param("name");
    if (!isPlainName(name)) return Reply::fail(code::kBadParams, "bad name");
    BoxPath folder;
    if (!resolveText(context, call.param("todir"), Access::Into, folder, failure)) return failure;
    uint64_t size = 0;
    if (!parseUnsigned(call.param("size"), size)) return Reply::fail(code::kBadParams, "bad size");
    std::string md5 = call.param("md5");
    if (!md5.empty() && md5.size() != 32) return Reply::fail(code::kBadParams, "bad md5");
    if (chunk.size() > size) return Reply::fail(code::kUploadTooLong, "more bytes than announced");
    // The whole announced size is counted here, before the first byte is stored; later chunks are
    // held to that size instead.
    if (!box.unlimitedSpace && usedBytes(box) + size > box.capacity) return Reply::fail(code::kDiskFull, "disk full");
    std::error_code ec;
    fs::path dir = diskPath(box, folder);
    if (fs::exists(dir, ec) && !fs::is_directory(dir, ec))
      return Reply::fail(code::kExists, "target folder is a file");
    fs::create_directories(dir, ec);
    fs::create_directories(fs::path(box.stateRoot) / "staging", ec);
    UploadSession fresh;
    fresh.pid = randomHex(12);
    fresh.uid = context.uid;
    fresh.stagingPath = (fs::path(box.stateRoot) / "staging" / (fresh.pid + ".part")).string();
    fresh.targetDir = folder.text();
    fresh.name = name;
    fresh.size = size;
    fresh.md5 = md5;
    fresh.overwrite = call.param("overwrite") == "1";
    fresh.thumb = call.param("thumb") == "max";
    if (!appendTo(fresh.stagingPath, chunk, true))
      return Reply::fail(code::kFailed, "cannot store chunk");
    if (!md5.empty()) fresh.runningMd5 = startMd5();
    if (fresh.runningMd5) EVP_DigestUpdate(fresh.runningMd5.get(), chunk.data(), chunk.size());
    fresh.received = chunk.size();
    // session must point at the entry in the map, not at the local fresh, which ends with this
    // branch.
    session = &(box.uploads[fresh.pid] = fresh);
  }

  Json::Value data(Json::objectValue);
  data["pid"] = session->pid;
  data["offset"] = Json::UInt64(session->received);
  data["size"] = Json::UInt64(session->size);
  if (session->received < session->size) return Reply::ok(data);

  // Complete: check, then appear under the final name in one rename.
  UploadSession done = *session;
  // The copy above was taken because erasing destroys *session. From here on the pid is unknown,
  // so a client whose upload fails one of the checks below has to start again.
  box.uploads.erase(done.pid);
  std::error_code ec;
  if (!done.md5.empty() && md5OfUpload(done) != done.md5) {
    fs::remove(done.stagingPath, ec);
    return Reply::fail(code::kUploadChecksum, "checksum mismatch");
  }
  auto folder = parseBoxPath(done.targetDir);
  fs::path dir = diskPath(box, *folder);
  fs::path target = dir / done.name;
  if (fs::exists(target, ec)) {
    if (fs::is_directory(target, ec)) {
      fs::remove(done.stagingPath, ec);
      return Reply::fail(code::kExists, "a folder has that name");
    }
    if (!done.overwrite) target = freeName(dir, done.name);
  }
  {
    // The block ends this object's life right after the rename, before the error is looked at, and
    // frees the name stored for the BoxPath below.
    TreeBytesChange stored(box.storedBytes, target);
    fs::rename(done.stagingPath, target, ec);
  }
  if (ec) {
    fs::remove(done.stagingPath, ec);
    return Reply::fail(code::kFailed, "cannot store file");
  }
  // Built from target, not done.name, because freeName() may have changed the name and the client
  // must learn the real one.
  BoxPath stored = folder->child(target.filename().string());
  data["path"] = stored.text();
  data["name"] = stored.name();
  data["id"] = entryId(box, stored.text());
  return Reply::ok(data);
}

Reply BoxApi::uploadThumb(Call &call) {
  std::lock_guard<std::mutex> lock(state_.mutex);
  Context context;
  Reply failure;
  if (!authenticate(call.param("session"), context, failure)) return failure;
  if (!call.request.has_file("file")) return Reply::fail(code::kBadParams, "file part missing");
  std::string name = call.param("name");
  const std::string prefix = ".tb_", suffix = ".jpg";
  // The strict size check leaves at least one character between prefix and suffix, and keeps the
  // suffix from overlapping the prefix.
  if (!isPlainName(name) || name.size() <= prefix.size() + suffix.size() ||
      name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return Reply::fail(code::kBadParams, "bad thumbnail name");
  BoxPath folder;
  if (!resolveText(context, call.param("todir"), Access::Into, folder, failure)) return failure;
  // ".tb_cat.png.jpg" has 15 characters, so 7 are taken from position 4: "cat.png". The picture
  // itself need not exist yet; its path is used just as the key.
  std::string original = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  BoxPath picture = folder.child(original);
  std::error_code ec;
  fs::create_directories(fs::path(context.box->stateRoot) / "thumbs", ec);
  if (!appendTo(thumbStorePath(*context.box, picture.text()),
                call.request.get_file_value("file").content, true))
    return Reply::fail(code::kFailed, "cannot store thumbnail");
  return Reply::ok();
}

// The lock covers the lookup alone. The reply carries a path, an offset and a length rather than
// the bytes, so no file content is read under the mutex.
Reply BoxApi::download(Call &call) {
  std::string filePath;
  uint64_t size = 0;
  {
    std::lock_guard<std::mutex> lock(state_.mutex);
    Context context;
    Reply failure;
    if (!authenticate(call.param("session"), context, failure)) return failure;
    if (call.hasParam("action") && call.param("action") != "open")
      return Reply::fail(code::kBadParams, "unknown action");
    if (call.hasParam("block_size")) {
      uint64_t block = 0;
      if (!parseUnsigned(call.param("block_size"), block) || block == 0)
        return Reply::fail(code::kBadParams, "bad block size");
    }
    BoxPath path;
    if (!resolveText(context, call.param("path"), Access::Read, path, failure)) return failure;
    fs::path disk = diskPath(*context.box, path);
    std::error_code ec;
    if (!fs::is_regular_file(disk, ec)) return Reply::fail(code::kNotFound, "no such file", 404);
    size = fs::file_size(disk, ec);
    filePath = disk.string();
  }
  Reply reply;
  reply.contentType = "application/octet-stream";
  reply.filePath = filePath;
  reply.headers["Accept-Ranges"] = "bytes";
  reply.fileOffset = 0;
  reply.fileLength = size;
  const std::string range = call.request.get_header_value("Range");
  if (range.empty() || call.ignoreRange) return reply;
  // One range, "bytes=first-" or "bytes=first-last".
  uint64_t first = 0, last = size ? size - 1 : 0;
  const std::string unit = "bytes=";
  bool valid = range.compare(0, unit.size(), unit) == 0;
  std::string spec = valid ? range.substr(unit.size()) : "";
  auto dash = spec.find('-');
  // A suffix range such as "bytes=-500" has no first number and fails in parseUnsigned(); a list
  // with commas is refused too. Both end in the 416 below.
  valid = valid && dash != std::string::npos && spec.find(',') == std::string::npos &&
          parseUnsigned(spec.substr(0, dash), first);
  if (valid && dash + 1 < spec.size()) valid = parseUnsigned(spec.substr(dash + 1), last);
  // An empty file has no byte to name, so with size 0 even "bytes=0-" is refused.
  if (!valid || first >= size || last < first) {
    Reply refused = Reply::fail(code::kBadParams, "range not satisfiable", 416);
    refused.headers["Content-Range"] = "bytes */" + std::to_string(size);
    return refused;
  }
  // Both ends are inclusive. For 1000 bytes "bytes=900-1999" is cut to 900-999, which gives a
  // length of 100 and "bytes 900-999/1000".
  last = std::min(last, size - 1);
  reply.status = 206;
  reply.fileOffset = first;
  reply.fileLength = last - first + 1;
  reply.headers["Content-Range"] =
      "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
  return reply;
}

// A thumbnail stored by uploadThumb() wins; else a picture goes through thumbnailOf(), and a
// video, or a picture for which that gives nothing, gets the placeholder. The file work runs after
// the mutex is released.
Reply BoxApi::thumbnail(Call &call) {
  std::string source;
  std::string stored;
  std::string category;
  {
    std::lock_guard<std::mutex> lock(state_.mutex);
    Context context;
    Reply failure;
    if (!authenticate(call.param("session"), context, failure)) return failure;
    BoxPath path;
    if (!resolveText(context, call.param("path"), Access::Read, path, failure)) return failure;
    fs::path disk = diskPath(*context.box, path);
    std::error_code ec;
    if (!fs::is_regular_file(disk, ec)) return Reply::fail(code::kNotFound, "no such file", 404);
    category = fileCategory(path.name());
    if (category != "pic" && category != "video")
      return Reply::fail(code::kNotFound, "no thumbnail for this kind", 404);
    source = disk.string();
    stored = thumbStorePath(*context.box, path.text());
  }
  std::error_code ec;
  if (fs::is_regular_file(stored, ec)) {
    std::ifstream in(stored, std::ios::binary);
    return Reply::bytes(std::string(std::istreambuf_iterator<char>(in), {}), "image/jpeg");
  }
  std::string picture = category == "pic" ? thumbnailOf(source, 400, 340) : std::string();
  return Reply::bytes(picture.empty() ? placeholderPicture() : picture, "image/jpeg");
}

Reply BoxApi::avatar(Call &call) {
  std::lock_guard<std::mutex> lock(state_.mutex);
  Context context;
  Reply failure;
  if (!authenticate(call.param("session"), context, failure)) return failure;
  auto it = context.box->avatars.find(call.param("uid"));
  if (it == context.box->avatars.end()) return Reply::fail(code::kNotFound, "no avatar", 400);
  return Reply::bytes(it->second, "image/png");
}

}  // namespace boxsim
