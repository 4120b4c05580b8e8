// The box's user, backup, safebox, system and task modules.

#include "BoxApi.h"

#include <cmath>
#include <system_error>

namespace fs = std::filesystem;

namespace boxsim {

namespace {

// Answers API calls for one simulated box by reading and changing its in-memory state and, for
// backup and safebox data, the folders under its files root. Apart from the access step, which
// runs under its caller's lock, the handlers take the state mutex first, authenticate the envelope
// into a context, then check the parameters and dispatch on the method name. A client has to go
// through access first, because that stores the token as a session and binds it to a client uuid.
// The safebox handler later reads that uuid back, and deleting a member drops the member's
// sessions.
std::string clientKind(const std::string &clientName) {
  if (clientName == "android" || clientName == "ios") return clientName;
  // An empty name counts as Windows, so "", "win" and "windows" all give "win". Other names, such
  // as "linux", pass through unchanged.
  if (clientName == "windows" || clientName == "win" || clientName.empty()) return "win";
  return clientName;
}

// Turns a stored record into the JSON sent for both the list and info methods, so a field added
// here shows up in both replies.
Json::Value recordJson(const BackupRecord &r) {
  Json::Value d(Json::objectValue);
  d["uid"] = r.uid;
  d["uuid"] = r.uuid;
  d["client_name"] = r.clientName;
  d["client"] = r.client;
  d["display_name"] = r.displayName;
  // Repeats the display name under a second key; the two have to stay equal.
  d["name"] = r.displayName;
  d["create_at"] = r.createAt;
  d["update_at"] = r.updateAt;
  d["udelete"] = r.udelete;
  return d;
}

// Returns false only when the value is present with a type other than text. A missing or null key
// returns true and leaves out as it was, so callers that start with an empty string cannot tell
// "absent" from "empty". The parameters must already be known to be an object or null, since
// JsonCpp rejects a key lookup on other types.
bool optionalString(const Json::Value &params, const char *key, std::string &out) {
  const Json::Value &v = params[key];
  if (v.isNull()) return true;
  if (!v.isString()) return false;
  out = v.asString();
  return true;
}

}  // namespace

// Opens a session from an access token. It takes no lock because userModule already holds
// state_.mutex, and locking a std::mutex twice on one thread is undefined behaviour.
Reply BoxApi::access(Call &call) {
  const Json::Value &params = call.envelope["params"];
  if (!params.isObject() || !params["token"].isString())
    return Reply::fail(code::kBadParams, "token missing");
  std::string uuid;
  if (!optionalString(params, "uuid", uuid)) return Reply::fail(code::kBadParams, "bad uuid");
  const std::string token = params["token"].asString();
  Box *box = state_.box(serial_);
  if (!box) return Reply::fail(code::kDeviceMissing, "no such box");
  std::string uid = state_.uidOfAccessToken(token);
  if (uid.empty()) return Reply::fail(code::kInvalidSession, "invalid token");
  if (!box->member(uid)) return Reply::fail(code::kNoRights, "not a member of this box");
  // The token itself is the session key. Calling again with the same token replaces the bound
  // uuid, and leaving the uuid out binds an empty one, which safeboxModule later refuses.
  box->sessions[token] = uuid;
  Json::Value data(Json::objectValue);
  data["user"]["uid"] = uid;
  data["user"]["admin"] = box->isAdmin(uid);
  if (const Account *a = state_.accountByUid(uid)) {
    data["user"]["username"] = a->account;
    data["user"]["nickname"] = a->nickname;
  }
  data["session"] = token;
  return Reply::ok(data);
}

// Serves two request shapes for the delete method: the unversioned one names a member and a clean
// flag, the versioned one carries a cmd with a list of uuids.
Reply BoxApi::userModule(Call &call, bool versioned) {
  std::lock_guard<std::mutex> lock(state_.mutex);
  // Has to come before authentication, because this call is what creates the session.
  if (call.apiMethod == "access") return access(call);
  Context context;
  Reply failure;
  if (!authenticateEnvelope(call, context, failure)) return failure;
  const Json::Value &params = call.envelope["params"];
  if (!params.isObject()) return Reply::fail(code::kBadParams, "params missing");
  if (call.apiMethod != "delete") return Reply::fail(code::kBadParams, "unknown method");
  Box &box = *context.box;

  // Removes the backup and safebox data of one client, each only if it belongs to the given uid. A
  // uuid owned by someone else is skipped silently, so callers may pass lists straight from the
  // request. It erases map entries, so it must not be called while iterating over backupRecords or
  // safeboxOwners.
  auto dropClientData = [&](const std::string &uuid, const std::string &uid) {
    std::error_code ec;
    auto record = box.backupRecords.find(uuid);
    if (record != box.backupRecords.end() && record->second.uid == uid) {
      // Must be constructed before the folder is removed, and it lives until the end of this
      // block, so it spans the removal.
      TreeBytesChange removed(box.storedBytes, fs::path(box.filesRoot) / "backup" / uuid);
      fs::remove_all(fs::path(box.filesRoot) / "backup" / uuid, ec);
      box.backupRecords.erase(record);
    }
    auto owner = box.safeboxOwners.find(uuid);
    if (owner != box.safeboxOwners.end() && owner->second == uid) {
      TreeBytesChange removed(box.storedBytes, fs::path(box.filesRoot) / "safebox" / uuid);
      fs::remove_all(fs::path(box.filesRoot) / "safebox" / uuid, ec);
      box.safeboxOwners.erase(owner);
      box.safeboxPins.erase(uuid);
    }
  };
  // Marks the member as deleted rather than erasing the entry, then ends the sessions whose token
  // resolves to this uid. Erasing returns the next iterator, which keeps the loop valid.
  auto removeMember = [&](const std::string &uid) {
    if (Member *m = box.member(uid)) m->deleted = true;
    for (auto it = box.sessions.begin(); it != box.sessions.end();)
      it = state_.uidOfAccessToken(it->first) == uid ? box.sessions.erase(it) : std::next(it);
  };
  auto event = [&](const std::string &action, const std::string &uid,
                   const std::vector<std::string> &uuids) {
    Json::Value e(Json::objectValue);
    e["channel"] = "user";
    e["uid"] = uid;
    e["action"] = action;
    e["content"]["uid"] = uid;
    e["content"]["uuid"] = Json::Value(Json::arrayValue);
    for (const auto &u : uuids) e["content"]["uuid"].append(u);
    return e;
  };

  if (!versioned) {
    // A member leaves (or is removed); "clean" decides whether the data goes too.
    std::string uid, delUuid, clean;
    if (!optionalString(params, "username", uid) || uid.empty() ||
        !optionalString(params, "del_uuid", delUuid))
      return Reply::fail(code::kBadParams, "username missing");
    // Accepts the flag as text or as a number, so "1" and 1 both end up as "1".
    const Json::Value &c = params["clean"];
    if (c.isString()) clean = c.asString();
    else if (c.isIntegral()) clean = std::to_string(c.asInt());
    else return Reply::fail(code::kBadParams, "clean missing");
    if (clean != "0" && clean != "1") return Reply::fail(code::kBadParams, "bad clean");
    // Members may remove themselves; removing anyone else takes an administrator.
    if (uid != context.uid && !box.isAdmin(context.uid))
      return Reply::fail(code::kNoRights, "administrators only");
    if (!box.member(uid)) return Reply::fail(code::kNotFound, "no such member");
    // Collected before anything is dropped, for two reasons: dropClientData changes the map, and
    // the event below still needs the uuids after their records are gone.
    std::vector<std::string> uuids;
    for (const auto &r : box.backupRecords)
      if (r.second.uid == uid) uuids.push_back(r.first);
    if (clean == "1") {
      for (const auto &u : uuids) dropClientData(u, uid);
      // The first pass already dropped safeboxes that share a uuid with a backup record. This
      // second pass catches those that have no backup record.
      std::vector<std::string> boxes;
      for (const auto &o : box.safeboxOwners)
        if (o.second == uid) boxes.push_back(o.first);
      for (const auto &u : boxes) dropClientData(u, uid);
    } else {
      // With clean "0" the files and records stay, and the records are only flagged, which clients
      // see as udelete in the listing.
      for (auto &r : box.backupRecords)
        if (r.second.uid == uid) r.second.udelete = 1;
    }
    // del_uuid narrows only what the event reports, not what was deleted above. The callback runs
    // with state_.mutex held, so it must not lock that mutex again, and it runs while the member's
    // sessions still exist.
    if (events_) events_(event("delete", uid, delUuid.empty() ? uuids : std::vector<std::string>{delUuid}));
    removeMember(uid);
    return Reply::ok();
  }

  std::string cmd, delUid;
  if (!optionalString(params, "cmd", cmd) || !optionalString(params, "del_uid", delUid))
    return Reply::fail(code::kBadParams, "bad params");
  const Json::Value &list = params["del_uuid"];
  if (!list.isArray()) return Reply::fail(code::kBadParams, "del_uuid is a list");
  std::vector<std::string> uuids;
  for (const auto &u : list) {
    if (!u.isString()) return Reply::fail(code::kBadParams, "del_uuid holds texts");
    uuids.push_back(u.asString());
  }
  // Without del_uid the request is about the caller, which also satisfies the rights check that
  // follows.
  if (delUid.empty()) delUid = context.uid;
  if (delUid != context.uid && !box.isAdmin(context.uid))
    return Reply::fail(code::kNoRights, "administrators only");
  if (cmd == "del_user") {
    if (!box.member(delUid)) return Reply::fail(code::kNotFound, "no such member");
    // Only the listed clients lose their data; an empty list removes the member and leaves all
    // data in place.
    for (const auto &u : uuids) dropClientData(u, delUid);
    if (events_) events_(event("delete", delUid, uuids));
    removeMember(delUid);
    return Reply::ok();
  }
  // Drops client data but keeps the member and the sessions.
  if (cmd == "del_uuid") {
    for (const auto &u : uuids) dropClientData(u, delUid);
    if (events_) events_(event("del_uuid", delUid, uuids));
    return Reply::ok();
  }
  return Reply::fail(code::kBadParams, "unknown cmd");
}

Reply BoxApi::backupModule(Call &call) {
  std::lock_guard<std::mutex> lock(state_.mutex);
  Context context;
  Reply failure;
  if (!authenticateEnvelope(call, context, failure)) return failure;
  Box &box = *context.box;
  // Copied so that null can become an empty object without touching the envelope; this lets "list"
  // work with no parameters.
  Json::Value params = call.envelope["params"];
  if (params.isNull()) params = Json::Value(Json::objectValue);
  if (!params.isObject()) return Reply::fail(code::kBadParams, "bad params");
  const std::string &method = call.apiMethod;
  if (method == "list") {
    Json::Value data(Json::arrayValue);
    for (const auto &r : box.backupRecords)
      if (r.second.uid == context.uid) data.append(recordJson(r.second));
    return Reply::ok(data);
  }
  std::string uuid, clientName, displayName;
  // The uuid is used as a folder name, so it has to be a plain name.
  if (!optionalString(params, "uuid", uuid) || uuid.empty() || !isPlainName(uuid))
    return Reply::fail(code::kBadParams, "uuid missing");
  if (!optionalString(params, "client_name", clientName) ||
      !optionalString(params, "display_name", displayName))
    return Reply::fail(code::kBadParams, "bad names");
  // One lookup shared by the methods below; the end iterator means there is no record yet.
  auto it = box.backupRecords.find(uuid);
  if (method == "info") {
    if (it == box.backupRecords.end()) return Reply::fail(code::kNotFound, "no record");
    if (it->second.uid != context.uid) return Reply::fail(code::kNoRights, "not your record");
    return Reply::ok(recordJson(it->second));
  }
  if (method == "new") {
    // Uuids are unique across the whole box, so another user's record also counts as existing.
    if (it != box.backupRecords.end()) return Reply::fail(code::kExists, "record exists");
    BackupRecord record;
    record.uuid = uuid;
    record.uid = context.uid;
    // The default has to be filled in before the kind is derived: no name gives "windows" here and
    // "win" below.
    record.clientName = clientName.empty() ? "windows" : clientName;
    record.client = clientKind(record.clientName);
    record.displayName = displayName;
    record.createAt = record.updateAt = nowSeconds();
    box.backupRecords[uuid] = record;
    ensureClientFolders(box, record);
    return Reply::ok();
  }
  if (method == "update") {
    if (it == box.backupRecords.end()) return Reply::fail(code::kNotFound, "no record");
    if (it->second.uid != context.uid) return Reply::fail(code::kNoRights, "not your record");
    // Empty names mean "keep the current value", so a name cannot be cleared this way. The update
    // time moves even if neither name is given.
    if (!clientName.empty()) {
      it->second.clientName = clientName;
      it->second.client = clientKind(clientName);
    }
    if (!displayName.empty()) it->second.displayName = displayName;
    it->second.updateAt = nowSeconds();
    return Reply::ok();
  }
  return Reply::fail(code::kBadParams, "unknown method");
}

Reply BoxApi::safeboxModule(Call &call) {
  std::lock_guard<std::mutex> lock(state_.mutex);
  Context context;
  Reply failure;
  if (!authenticateEnvelope(call, context, failure)) return failure;
  if (call.apiMethod != "new") return Reply::fail(code::kBadParams, "unknown method");
  Box &box = *context.box;
  // The client is taken from the session bound in access, not from the parameters.
  const std::string uuid = box.sessions[call.envelope["session"].asString()];
  if (uuid.empty() || !isPlainName(uuid))
    return Reply::fail(code::kBadParams, "the session names no client");
  auto owner = box.safeboxOwners.find(uuid);
  // Repeating the call for one's own safebox is fine: the owner is rewritten and an existing
  // directory is not an error.
  if (owner != box.safeboxOwners.end() && owner->second != context.uid)
    return Reply::fail(code::kNoRights, "another user's safebox");
  box.safeboxOwners[uuid] = context.uid;
  std::error_code ec;
  fs::create_directories(fs::path(box.filesRoot) / "safebox" / uuid, ec);
  if (ec) return Reply::fail(code::kFailed, "cannot create safebox");
  Json::Value data(Json::objectValue);
  data["path"] = "safebox/" + uuid;
  return Reply::ok(data);
}

Reply BoxApi::sysModule(Call &call) {
  std::lock_guard<std::mutex> lock(state_.mutex);
  Context context;
  Reply failure;
  if (!authenticateEnvelope(call, context, failure)) return failure;
  Box &box = *context.box;
  const std::string &method = call.apiMethod;
  if (method == "space") {
    uint64_t used = usedBytes(box);
    Json::Value data(Json::objectValue);
    data["total"] = Json::UInt64(box.capacity);
    data["used"] = Json::UInt64(used);
    // Clamped because the subtraction is unsigned and would wrap. With capacity 100, used 30 gives
    // 70 and used 130 gives 0.
    data["available"] = Json::UInt64(used >= box.capacity ? 0 : box.capacity - used);
    return Reply::ok(data);
  }
  const Json::Value &params = call.envelope["params"];
  if (!params.isObject() || !params["cmd"].isString())
    return Reply::fail(code::kBadParams, "cmd missing");
  const std::string cmd = params["cmd"].asString();
  if (method == "share") {
    if (cmd == "list") {
      Json::Value data(Json::objectValue);
      data["files"] = Json::Value(Json::arrayValue);
      // Ids are positions counted from 1 in this reply, so they shift when an earlier share is
      // deleted.
      int id = 1;
      for (const auto &p : box.shares) {
        Json::Value f(Json::objectValue);
        f["id"] = id++;
        f["path"] = p;
        // Takes the text after the last slash of either kind: "C:/data/pics" has it at index 7, so
        // the name starts at 8 and is "pics". Without a slash the whole path is the name.
        f["name"] = p.substr(p.find_last_of("/\\") == std::string::npos ? 0 : p.find_last_of("/\\") + 1);
        // The leading zero makes an empty uid parse as 0 instead of throwing, while "12" becomes
        // "012" and still reads as 12.
        f["uid"] = Json::Int64(std::stoll("0" + context.uid));
        f["gid"] = 0;
        f["size"] = 0;
        f["type"] = "dir";
        f["create_at"] = nowSeconds();
        data["files"].append(f);
      }
      return Reply::ok(data);
    }
    const Json::Value &paths = params["path"];
    if (!paths.isArray() || paths.empty()) return Reply::fail(code::kBadParams, "path is a list");
    std::vector<std::string> list;
    for (const auto &p : paths) {
      if (!p.isString() || p.asString().empty() || p.asString().find('\0') != std::string::npos)
        return Reply::fail(code::kBadParams, "bad path");
      list.push_back(p.asString());
    }
    if (cmd == "add") {
      // Checks every path before adding one, so a conflict leaves the share list unchanged.
      for (const auto &p : list)
        for (const auto &s : box.shares)
          if (s == p) return Reply::fail(code::kExists, "already shared");
      for (const auto &p : list) box.shares.push_back(p);
      return Reply::ok();
    }
    if (cmd == "delete" || cmd == "del") {
      // Paths are matched by exact text, and one that is not shared is simply ignored.
      for (const auto &p : list)
        box.shares.erase(std::remove(box.shares.begin(), box.shares.end(), p), box.shares.end());
      return Reply::ok();
    }
    return Reply::fail(code::kBadParams, "unknown cmd");
  }
  if (method == "backup") {
    if (cmd == "chdir_status") {
      Json::Value data(Json::objectValue);
      data["status"] = 0;
      return Reply::ok(data);
    }
    if (cmd == "chdir_continue") return Reply::ok();
    // Commands other than the two above are answered with the backup path.
    Json::Value data(Json::objectValue);
    data["path"] = box.bakPath;
    data["tmppath"] = "";
    return Reply::ok(data);
  }
  return Reply::fail(code::kBadParams, "unknown method");
}

// Reports the box's stored version values; unlike sysModule it reads no parameters.
Reply BoxApi::oldSysModule(Call &call) {
  std::lock_guard<std::mutex> lock(state_.mutex);
  Context context;
  Reply failure;
  if (!authenticateEnvelope(call, context, failure)) return failure;
  if (call.apiMethod != "getversion") return Reply::fail(code::kBadParams, "unknown method");
  Json::Value data(Json::objectValue);
  data["verno"] = context.box->verno;
  data["version"] = context.box->version;
  return Reply::ok(data);
}

Reply BoxApi::taskModule(Call &call) {
  std::lock_guard<std::mutex> lock(state_.mutex);
  Context context;
  Reply failure;
  if (!authenticateEnvelope(call, context, failure)) return failure;
  Box &box = *context.box;
  const Json::Value &params = call.envelope["params"];
  if (!params.isObject()) return Reply::fail(code::kBadParams, "params missing");
  if (call.apiMethod == "list") {
    const Json::Value &types = params["types"];
    if (!types.isNull() && !types.isArray()) return Reply::fail(code::kBadParams, "types is a list");
    Json::Value data(Json::arrayValue);
    const double now = nowSeconds();
    // Progress is worked out on demand here rather than by a timer. Running tasks of every user
    // are advanced before the filters apply, so the stored state is current whoever asks.
    for (auto &t : box.tasks) {
      // Only tasks in state 1 with a finish time move; one whose finishAt is 0 keeps its state and
      // length.
      if (t.state == 1 && t.finishAt > 0) {
        if (now >= t.finishAt) {
          t.state = 2;
          t.len = t.size;
          // Uses the planned finish, not the time of this request: a task due at 120 and first
          // listed at 300 ends at 120.
          t.endAt = t.finishAt;
        } else {
          // Linear share of the elapsed time, rounded down. Size 1000, created at 100 and due at
          // 120, gives 1000 * 5 / 20 = 250 at time 105.
          t.len = std::floor(t.size * (now - t.createAt) / (t.finishAt - t.createAt));
        }
      }
      if (t.uid != context.uid) continue;
      // A missing or empty types list selects everything; otherwise one exact match is enough, and
      // entries that are not text are ignored.
      bool wanted = !types.isArray() || types.empty();
      for (const auto &k : types)
        if (k.isString() && k.asString() == t.type) wanted = true;
      if (!wanted) continue;
      Json::Value j(Json::objectValue);
      j["id"] = t.id;
      j["uid"] = Json::Int64(std::stoll("0" + t.uid));
      j["gid"] = 0;
      j["username"] = t.username;
      j["pid"] = t.pid;
      j["client"] = t.client;
      j["type"] = t.type;
      j["paths"] = Json::Value(Json::arrayValue);
      for (const auto &p : t.paths) j["paths"].append(p);
      j["from_area"] = t.fromArea;
      j["to_area"] = t.toArea;
      j["to_dir"] = t.toDir;
      j["overwrite"] = t.overwrite;
      j["size"] = t.size;
      j["len"] = t.len;
      j["total"] = t.total;
      j["count"] = t.count;
      j["state"] = t.state;
      j["speed"] = t.speed;
      j["create_at"] = t.createAt;
      j["start_at"] = t.startAt;
      j["end_at"] = t.endAt;
      data.append(j);
    }
    return Reply::ok(data);
  }
  if (call.apiMethod == "manage") {
    const Json::Value &pids = params["pid"];
    if (!pids.isArray() || !params["cmd"].isString())
      return Reply::fail(code::kBadParams, "pid list and cmd needed");
    if (params["cmd"].asString() != "delete") return Reply::fail(code::kBadParams, "unknown cmd");
    // Pids are handled in order, so those before an entry that is not text are already deleted
    // when the request is refused.
    for (const auto &p : pids) {
      if (!p.isString()) return Reply::fail(code::kBadParams, "pids are texts");
      box.tasks.erase(std::remove_if(box.tasks.begin(), box.tasks.end(),
                                     [&](const BoxTask &t) {
                                       // Matching the uid as well keeps callers to their own
                                       // tasks. An unknown or foreign pid removes nothing and
                                       // still gets a success reply.
                                       return t.pid == p.asString() && t.uid == context.uid;
                                     }),
                      box.tasks.end());
    }
    return Reply::ok();
  }
  return Reply::fail(code::kBadParams, "unknown method");
}

}  // namespace boxsim
