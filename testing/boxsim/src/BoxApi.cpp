/*
 * Connects the HTTP routes of one box to their handlers and holds the steps the handlers share. A
 * request's session is turned into a box and a uid, its path text into a checked BoxPath and then
 * a place on disk, and what lies there into a JSON entry. The box, its sessions and its records
 * live in the shared SimState behind one mutex. Apart from sessionUid, which locks for itself, the
 * helpers that touch this state expect the caller to hold that mutex already, and diskPath does no
 * checks, so a client's path has to pass resolve first.
 */
#include "BoxApi.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <system_error>

namespace fs = std::filesystem;

namespace boxsim {

namespace {

// Takes what follows the last dot: "a.tar.GZ" gives "gz", "name." and "name" give an empty text.
// The lambda takes unsigned char because tolower is undefined for negative char values, which
// UTF-8 names contain.
std::string lowerExtension(const std::string &name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  std::string ext = name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

}  // namespace

// Goes by the extension alone, whatever its case: "IMG.JPG" is "pic", and a name without a known
// extension is "other". The content is not looked at.
std::string fileCategory(const std::string &name) {
  static const std::map<std::string, std::string> kinds = {
      {"jpg", "pic"},   {"jpeg", "pic"},  {"png", "pic"},   {"gif", "pic"},   {"bmp", "pic"},
      {"webp", "pic"},  {"heic", "pic"},  {"tif", "pic"},   {"tiff", "pic"},  {"mp3", "audio"},
      {"wav", "audio"}, {"flac", "audio"}, {"aac", "audio"}, {"m4a", "audio"}, {"ogg", "audio"},
      {"wma", "audio"}, {"ape", "audio"}, {"mp4", "video"}, {"avi", "video"}, {"mkv", "video"},
      {"mov", "video"}, {"wmv", "video"}, {"flv", "video"}, {"rmvb", "video"}, {"3gp", "video"},
      {"m4v", "video"}, {"ts", "video"},  {"webm", "video"}, {"mpg", "video"}, {"mpeg", "video"},
      {"doc", "doc"},   {"docx", "doc"},  {"xls", "xls"},   {"xlsx", "xls"},  {"ppt", "ppt"},
      {"pptx", "ppt"},  {"pdf", "pdf"},   {"txt", "txt"}};
  auto it = kinds.find(lowerExtension(name));
  return it == kinds.end() ? "other" : it->second;
}

BoxApi::BoxApi(SimState &state, std::string serial, EventSink events)
    : state_(state), serial_(std::move(serial)), events_(std::move(events)) {}

// The handlers capture this, so the object must outlive the server's routes. Where one handler
// serves two paths it has to tell them apart: fileModule looks at the request path, userModule
// gets a flag.
void BoxApi::install(httplib::Server &server, RouteRunner &runner) {
  runner.envelope(server, "/nexum/v1/file", [this](Call &c) { return fileModule(c); });
  runner.envelope(server, "/nexum/file", [this](Call &c) { return fileModule(c); });
  runner.postMultipart(server, "/nexum/v1/file/upload", [this](Call &c) { return upload(c); });
  runner.postMultipart(server, "/nexum/v1/file/uploadthumb", [this](Call &c) { return uploadThumb(c); });
  runner.get(server, "/nexum/file/download", [this](Call &c) { return download(c); });
  runner.get(server, "/nexum/v1/file/thumbnail", [this](Call &c) { return thumbnail(c); });
  runner.envelope(server, "/nexum/v1/file/task", [this](Call &c) { return taskModule(c); });
  runner.envelope(server, "/nexum/v1/sys", [this](Call &c) { return sysModule(c); });
  runner.envelope(server, "/nexum/sys", [this](Call &c) { return oldSysModule(c); });
  runner.envelope(server, "/nexum/v1/backup", [this](Call &c) { return backupModule(c); });
  runner.envelope(server, "/nexum/user", [this](Call &c) { return userModule(c, false); });
  runner.envelope(server, "/nexum/v1/user", [this](Call &c) { return userModule(c, true); });
  runner.get(server, "/nexum/v1/user/avatar", [this](Call &c) { return avatar(c); });
  runner.envelope(server, "/nexum/v1/safebox", [this](Call &c) { return safeboxModule(c); });
}

// Locks the state itself; a caller that already holds the mutex would deadlock, as std::mutex is
// not recursive. Handlers under the lock use authenticate instead.
std::string BoxApi::sessionUid(const std::string &session) {
  std::lock_guard<std::mutex> lock(state_.mutex);
  Box *box = state_.box(serial_);
  if (!box || session.empty() || !box->sessions.count(session)) return {};
  std::string uid = state_.uidOfAccessToken(session);
  if (uid.empty() || !box->member(uid)) return {};
  return uid;
}

// The caller holds state_.mutex and keeps it as long as it uses context.box, which points into the
// shared state. A missing box and a bad session get different codes.
bool BoxApi::authenticate(const std::string &session, Context &context, Reply &failure) {
  context.box = state_.box(serial_);
  if (!context.box) {
    failure = Reply::fail(code::kDeviceMissing, "no such box");
    return false;
  }
  if (session.empty() || !context.box->sessions.count(session)) {
    failure = Reply::fail(code::kInvalidSession, "invalid session");
    return false;
  }
  context.uid = state_.uidOfAccessToken(session);
  // An accepted session is not enough: its token must still lead to a user, and that user must
  // still be a member of this box.
  if (context.uid.empty() || !context.box->member(context.uid)) {
    failure = Reply::fail(code::kInvalidSession, "invalid session");
    return false;
  }
  return true;
}

bool BoxApi::authenticateEnvelope(Call &call, Context &context, Reply &failure) {
  // A session that is missing or not a string is treated as empty and so fails as an invalid
  // session.
  const Json::Value &session = call.envelope["session"];
  return authenticate(session.isString() ? session.asString() : std::string(), context, failure);
}

// The checks run in order: syntax, owner of the client folder or safebox, depth allowed for the
// access, and the real place on disk. The share area has no owner check, so members share it. path
// may already be filled in when the result is false.
bool BoxApi::resolveText(const Context &context, const std::string &text, Access access,
                         BoxPath &path, Reply &failure) {
  auto parsed = parseBoxPath(text);
  if (!parsed) {
    failure = Reply::fail(code::kBadParams, "bad path");
    return false;
  }
  path = *parsed;
  Box &box = *context.box;
  if (path.area == "backup" && !path.isAreaRoot()) {
    auto it = box.backupRecords.find(path.parts[0]);
    if (it == box.backupRecords.end()) {
      failure = Reply::fail(code::kNotFound, "no such client");
      return false;
    }
    if (it->second.uid != context.uid) {
      failure = Reply::fail(code::kNoRights, "not your backup");
      return false;
    }
  } else if (path.area == "safebox" && !path.isAreaRoot()) {
    auto it = box.safeboxOwners.find(path.parts[0]);
    if (it == box.safeboxOwners.end()) {
      failure = Reply::fail(code::kNotFound, "no such safebox");
      return false;
    }
    if (it->second != context.uid) {
      failure = Reply::fail(code::kNoRights, "not your safebox");
      return false;
    }
  }
  // The area roots and the client folders themselves are the box's, not the user's: they take
  // new entries but are not changed themselves.
  size_t fixedDepth = path.area == "share" ? 0 : 1;
  // With fixedDepth 1, "backup" itself has 0 parts and refuses both Into and Change; a client
  // folder has 1 part and takes Into but not Change; anything below it takes both. With fixedDepth
  // 0 the share root takes Into and refuses Change.
  bool refused = (access == Access::Change && path.parts.size() <= fixedDepth) ||
                 (access == Access::Into && path.parts.size() < fixedDepth);
  if (refused) {
    failure = Reply::fail(code::kNoRights, "read-only folder");
    return false;
  }
  // A symbolic link planted in the tree must not lead outside it.
  std::error_code ec;
  // weakly_canonical follows links in the part that exists and keeps the rest as written, so a
  // folder that mkdir has yet to create can be checked too.
  fs::path root = fs::weakly_canonical(box.filesRoot, ec);
  fs::path target = fs::weakly_canonical(diskPath(box, path), ec);
  auto rel = target.lexically_relative(root);
  // A relative path that starts with ".." leaves the root; an empty one means no relation could be
  // found.
  if (ec || rel.empty() || *rel.begin() == "..") {
    failure = Reply::fail(code::kBadParams, "bad path");
    return false;
  }
  return true;
}

bool BoxApi::resolve(const Context &context, const Json::Value &value, Access access,
                     BoxPath &path, Reply &failure) {
  if (!value.isString()) {
    failure = Reply::fail(code::kBadParams, "path missing");
    return false;
  }
  return resolveText(context, value.asString(), access, path, failure);
}

// Joins without checking. An absolute part would replace everything before it, so parts must be
// plain names.
fs::path BoxApi::diskPath(const Box &box, const BoxPath &path) const {
  fs::path p = fs::path(box.filesRoot) / path.area;
  for (const auto &part : path.parts) p /= part;
  return p;
}

// The id is given when a path is first asked for and stays with that path text, not with the file
// behind it.
int BoxApi::entryId(Box &box, const std::string &boxPath) {
  auto it = box.ids.find(boxPath);
  if (it != box.ids.end()) return it->second;
  int id = box.nextId++;
  box.ids[boxPath] = id;
  return id;
}

// Outside a known client folder or safebox the first admin counts as owner, or "0" when there is
// none.
std::string BoxApi::ownerOf(const Box &box, const BoxPath &path) const {
  if (path.area == "backup" && !path.isAreaRoot()) {
    auto it = box.backupRecords.find(path.parts[0]);
    if (it != box.backupRecords.end()) return it->second.uid;
  }
  if (path.area == "safebox" && !path.isAreaRoot()) {
    auto it = box.safeboxOwners.find(path.parts[0]);
    if (it != box.safeboxOwners.end()) return it->second;
  }
  for (const auto &m : box.members)
    if (m.admin) return m.uid;
  return "0";
}

Json::Value BoxApi::entryJson(Box &box, const BoxPath &path, const fs::path &disk, bool withMedia) {
  // Zeroed first, so when stat fails the entry is described as a file with size 0 and time 0.
  // Callers that describe folders which may be absent set the type themselves.
  struct stat st {};
  ::stat(disk.c_str(), &st);
  bool dir = S_ISDIR(st.st_mode);
  const std::string text = path.text();
  Json::Value e(Json::objectValue);
  e["id"] = entryId(box, text);
  e["name"] = path.name();
  e["path"] = text;
  e["type"] = dir ? "dir" : fileCategory(path.name());
  e["size"] = dir ? 0.0 : static_cast<double>(st.st_size);
  double mtime = static_cast<double>(st.st_mtime);
  e["modtime"] = mtime;
  // The leading zero turns an empty uid into 0, where std::stoll would throw; "0123" still reads
  // as 123.
  e["uid"] = Json::Int64(std::stoll("0" + ownerOf(box, path)));
  e["gid"] = 0;
  e["udelete"] = 0;
  e["fdelete"] = 0;
  if (withMedia) {
    MediaInfo media;
    auto it = box.media.find(text);
    if (it != box.media.end()) media = it->second;
    e["cttime"] = mtime;
    // Without a time of its own in the media data, an entry takes the file's modification time.
    e["sttime"] = media.sttime > 0 ? media.sttime : mtime;
    e["duration"] = static_cast<int>(media.duration);
    e["artist"] = media.artist;
    e["album_name"] = media.album;
  }
  return e;
}

// Bytes received by unfinished uploads count as used: 100 stored and 30 received make 130. They
// hold their space before the file is in place.
uint64_t BoxApi::usedBytes(const Box &box) const {
  uint64_t used = box.storedBytes;
  for (const auto &upload : box.uploads) used += upload.second.received;
  return used;
}

// Can be called again for the same record: folders that exist are left as they are.
void BoxApi::ensureClientFolders(Box &box, const BackupRecord &record) {
  std::error_code ec;
  fs::path base = fs::path(box.filesRoot) / "backup" / record.uuid;
  fs::create_directories(base, ec);
  if (record.client == "win") {
    fs::create_directories(base / "备份", ec);
    fs::create_directories(base / "上传", ec);
  }
}

}  // namespace boxsim
