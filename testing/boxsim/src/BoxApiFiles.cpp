// The file module: listings, the media database, search and the manage commands.

#include "BoxApi.h"
#include "TreeBytes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <system_error>

namespace fs = std::filesystem;

namespace boxsim {

namespace {

// An entry with its sort keys beside the JSON, so that comparisons need not look them up there. In
// list() the JSON stays null until the entry turns out to be on the asked page.
struct Listed {
  Json::Value json;
  bool dir = false;
  std::string name;
  double mtime = 0;
  double size = 0;
  double duration = 0;
  double sttime = 0;
  std::string album;
  std::string artist;
};

// Reads the keys before json is moved away. Media fields that entryJson left out become 0 or
// empty.
Listed listed(Json::Value json) {
  Listed l;
  l.dir = json["type"].asString() == "dir";
  l.name = json["name"].asString();
  l.mtime = json["modtime"].asDouble();
  l.size = json["size"].asDouble();
  l.duration = json.get("duration", 0).asDouble();
  l.sttime = json.get("sttime", 0).asDouble();
  l.album = json.get("album_name", "").asString();
  l.artist = json.get("artist", "").asString();
  l.json = std::move(json);
  return l;
}

// The box's own order ("none"): folders first, then by name.
void sortEntries(std::vector<Listed> &entries, const std::string &order) {
  auto byNone = [](const Listed &a, const Listed &b) {
    if (a.dir != b.dir) return a.dir;
    return a.name < b.name;
  };
  std::function<bool(const Listed &, const Listed &)> less = byNone;
  // "time_desc" ends in "_desc" and sorts downwards; any other ending sorts upwards.
  bool desc = order.size() > 5 && order.compare(order.size() - 5, 5, "_desc") == 0;
  // Cuts at the last underscore: "size_asc" gives "size". Without an underscore rfind gives npos
  // and the whole text is the key. An unknown key keeps byNone.
  std::string key = order.substr(0, order.rfind('_'));
  if (key == "name") less = [](const Listed &a, const Listed &b) { return a.name < b.name; };
  if (key == "time") less = [](const Listed &a, const Listed &b) { return a.mtime < b.mtime; };
  if (key == "size") less = [](const Listed &a, const Listed &b) { return a.size < b.size; };
  if (key == "duration")
    less = [](const Listed &a, const Listed &b) { return a.duration < b.duration; };
  if (key == "sttime") less = [](const Listed &a, const Listed &b) { return a.sttime < b.sttime; };
  if (key == "album") less = [](const Listed &a, const Listed &b) { return a.album < b.album; };
  if (key == "artist") less = [](const Listed &a, const Listed &b) { return a.artist < b.artist; };
  if (order == "none" || order.empty()) {
    std::stable_sort(entries.begin(), entries.end(), byNone);
    return;
  }
  // Descending order swaps the two answers instead of negating less: for equal entries a negated
  // less would be true both ways, which std::stable_sort does not allow. Equal keys fall back to
  // the name, upwards in both directions, so pages stay the same from one request to the next.
  std::stable_sort(entries.begin(), entries.end(), [&](const Listed &a, const Listed &b) {
    if (less(a, b)) return !desc;
    if (less(b, a)) return desc;
    return a.name < b.name;
  });
}

// Missing values mean 200 entries and page 0. Values out of range are pulled in, not refused: num
// 5000 becomes 1000, num 0 becomes 1, page -3 becomes 0. pageReply divides by num and relies on it
// being at least 1.
bool readPaging(const Json::Value &params, int &num, int &page, Reply &failure) {
  const Json::Value &n = params["num"];
  const Json::Value &p = params["page"];
  if ((!n.isNull() && !n.isIntegral()) || (!p.isNull() && !p.isIntegral())) {
    failure = Reply::fail(code::kBadParams, "num and page are integers");
    return false;
  }
  num = n.isNull() ? 200 : std::clamp(n.asInt(), 1, 1000);
  page = p.isNull() ? 0 : std::max(0, p.asInt());
  return true;
}

// Pages count from 0. With 450 entries and num 200, (450 + 199) / 200 gives 3 pages and page 2
// holds entries 400 to 449; page 3 is an empty list, not an error. No entries still count as one
// page.
Reply pageReply(std::vector<Listed> &entries, int num, int page) {
  Json::Value data(Json::objectValue);
  int total = static_cast<int>(entries.size());
  data["pages"] = std::max(1, (total + num - 1) / num);
  data["total"] = total;
  data["files"] = Json::Value(Json::arrayValue);
  for (int i = page * num; i < total && i < (page + 1) * num; ++i)
    data["files"].append(entries[static_cast<size_t>(i)].json);
  return Reply::ok(data);
}

// "all", "dir", a category, or an array of categories.
bool matchesKind(const Json::Value &ftype, bool dir, const std::string &name) {
  // A folder matches "all", an empty kind or "dir", and no file category; a file does not match
  // "dir".
  auto one = [&](const std::string &kind) {
    if (kind == "all" || kind.empty()) return true;
    if (kind == "dir") return dir;
    if (dir) return false;
    std::string category = fileCategory(name);
    if (kind == "docall")
      return category == "doc" || category == "xls" || category == "ppt" || category == "pdf" ||
             category == "txt";
    return category == kind;
  };
  // One matching kind is enough. An empty array therefore matches nothing, while a missing ftype
  // matches everything.
  if (ftype.isArray()) {
    for (const auto &k : ftype)
      if (k.isString() && one(k.asString())) return true;
    return false;
  }
  return one(ftype.isString() ? ftype.asString() : std::string("all"));
}

// Checks the JSON types and not the words: an unknown kind such as "zip" is accepted and then
// matches no entry.
bool validKind(const Json::Value &ftype) {
  if (ftype.isNull() || ftype.isString()) return true;
  if (!ftype.isArray()) return false;
  for (const auto &k : ftype)
    if (!k.isString()) return false;
  return true;
}

// Applied to both the pattern and the names in searchdb, so that "IMG" finds "img_1.jpg".
std::string lowered(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

// The lock is held for the whole request, disk work included, so the commands below see a tree and
// a state that no other handler under this lock changes meanwhile. They run with the mutex taken
// and must not lock it again.
Reply BoxApi::fileModule(Call &call) {
  std::lock_guard<std::mutex> lock(state_.mutex);
  Context context;
  Reply failure;
  if (!authenticateEnvelope(call, context, failure)) return failure;
  const Json::Value &params = call.envelope["params"];
  // Missing params are let through: looking up a key in a const null value gives null, and each
  // command then decides what it can do without.
  if (!params.isNull() && !params.isObject()) return Reply::fail(code::kBadParams, "bad params");
  const std::string &method = call.apiMethod;
  // The older path offers searchdb and manage; list and listdb are answered there as unknown
  // methods.
  bool old = call.request.path == "/nexum/file";
  if (method == "list" && !old) return list(context, params);
  if (method == "listdb" && !old) return listdb(context, params);
  if (method == "searchdb") return searchdb(context, params);
  if (method == "manage") return manage(context, params);
  return Reply::fail(code::kBadParams, "unknown method");
}

// A path wins over "area"; without one, the area number picks the root. Area roots go to listRoot
// even when given as a path, because their entries depend on the records of the box and not just
// on the folder on disk.
Reply BoxApi::list(Context &context, const Json::Value &params) {
  int num = 0, page = 0;
  Reply failure;
  if (!readPaging(params, num, page, failure)) return failure;
  if (!validKind(params["ftype"])) return Reply::fail(code::kBadParams, "bad ftype");
  const Json::Value &pathValue = params["path"];
  if (pathValue.isNull() || (pathValue.isString() && pathValue.asString().empty())) {
    const Json::Value &area = params["area"];
    if (!area.isIntegral() || area.asInt() < 0 || area.asInt() > 2)
      return Reply::fail(code::kBadParams, "area missing");
    return listRoot(context, area.asInt(), params);
  }
  BoxPath path;
  if (!resolve(context, pathValue, Access::Read, path, failure)) return failure;
  if (path.isAreaRoot()) return listRoot(context, path.areaNumber(), params);
  fs::path disk = diskPath(*context.box, path);
  std::error_code ec;
  if (!fs::is_directory(disk, ec)) return Reply::fail(code::kNotFound, "no such folder");
  // Large folders are listed page by page: only the entries of the asked page are described
  // in full; the rest are sorted by name and kind, and stat'ed only when the order needs it.
  const std::string order = params["order"].isString() ? params["order"].asString() : "none";
  // "time_desc" and "size_asc" both pass this prefix test. Orders by duration, sttime, album or
  // artist find equal, unset keys in this listing and so come out by name.
  const bool needStat = order.rfind("time", 0) == 0 || order.rfind("size", 0) == 0;
  std::vector<Listed> entries;
  // A folder that cannot be opened sets ec and is listed as empty.
  for (const auto &item : fs::directory_iterator(disk, ec)) {
    std::string name = item.path().filename().string();
    Listed l;
    if (needStat) {
      struct stat st {};
      // stat follows links, so a link to a folder counts as a folder. An entry that has vanished
      // since, or a link to nothing, is left out.
      if (::stat(item.path().c_str(), &st) != 0) continue;
      l.dir = S_ISDIR(st.st_mode);
      l.mtime = static_cast<double>(st.st_mtime);
      l.size = l.dir ? 0.0 : static_cast<double>(st.st_size);
    } else {
      l.dir = item.is_directory(ec);
    }
    // Must come before the move below, which leaves name without its text.
    if (!matchesKind(params["ftype"], l.dir, name)) continue;
    l.name = std::move(name);
    entries.push_back(std::move(l));
  }
  sortEntries(entries, order);
  const size_t first = static_cast<size_t>(page) * static_cast<size_t>(num);
  // Describes the same range that pageReply sends: page 1 with num 200 is entries 200 to 399. The
  // two must agree, or entries would go out as null. Entries outside the range get no id from
  // entryJson either.
  for (size_t i = first; i < entries.size() && i < first + static_cast<size_t>(num); ++i)
    entries[i].json = entryJson(*context.box, path.child(entries[i].name), disk / entries[i].name, false);
  return pageReply(entries, num, page);
}

// Unlike list(), describes its entries in full before sorting, since their shown names can come
// from the records. ftype filters the share area; the client folders and safeboxes are listed
// whatever it says.
Reply BoxApi::listRoot(Context &context, int area, const Json::Value &params) {
  int num = 0, page = 0;
  Reply failure;
  if (!readPaging(params, num, page, failure)) return failure;
  Box &box = *context.box;
  std::vector<Listed> entries;
  if (area == 1) {
    BoxPath root{"share", {}};
    std::error_code ec;
    for (const auto &item : fs::directory_iterator(diskPath(box, root), ec)) {
      std::string name = item.path().filename().string();
      if (!matchesKind(params["ftype"], item.is_directory(ec), name)) continue;
      entries.push_back(listed(entryJson(box, root.child(name), item.path(), false)));
    }
  } else if (area == 0) {
    // The backup area shows one folder per client device of the caller, named after it.
    const Json::Value &clients = params["client"];
    for (const auto &pair : box.backupRecords) {
      const BackupRecord &record = pair.second;
      if (record.uid != context.uid) continue;
      // An array keeps the client kinds it names, so an empty one keeps none. Anything else in
      // "client" means no filter.
      if (clients.isArray()) {
        bool wanted = false;
        for (const auto &c : clients)
          if (c.isString() && c.asString() == record.client) wanted = true;
        if (!wanted) continue;
      }
      BoxPath folder{"backup", {record.uuid}};
      Json::Value e = entryJson(box, folder, diskPath(box, folder), false);
      // Just the shown name changes. "path" keeps the uuid, which is what resolve looks up when
      // the client opens the folder.
      e["name"] = record.displayName.empty() ? record.uuid : record.displayName;
      // Set by hand because the folder may not be on disk yet, and entryJson would then take it
      // for a file.
      e["type"] = "dir";
      e["udelete"] = record.udelete;
      // Called after the name is replaced, so that sorting uses the name the client sees.
      entries.push_back(listed(e));
    }
  } else {
    // Every member's safebox is listed; clients show only their user's own.
    for (const auto &owner : box.safeboxOwners) {
      BoxPath folder{"safebox", {owner.first}};
      Json::Value e = entryJson(box, folder, diskPath(box, folder), false);
      // Safeboxes and backup records are keyed by the same client id, so a safebox can take its
      // shown name from the record. Without one it keeps the id.
      auto record = box.backupRecords.find(owner.first);
      if (record != box.backupRecords.end() && !record->second.displayName.empty())
        e["name"] = record->second.displayName;
      e["type"] = "dir";
      entries.push_back(listed(e));
    }
  }
  sortEntries(entries, params["order"].isString() ? params["order"].asString() : "none");
  return pageReply(entries, num, page);
}

// Lists the files below the chosen areas as one flat list with their media fields, however deep
// they lie. The folders to walk are gathered first, limited to the caller's own for backup and
// safebox; then the tree is read from disk anew for each call.
Reply BoxApi::listdb(Context &context, const Json::Value &params) {
  int num = 0, page = 0;
  Reply failure;
  if (!readPaging(params, num, page, failure)) return failure;
  if (!validKind(params["ftype"])) return Reply::fail(code::kBadParams, "bad ftype");
  Box &box = *context.box;
  std::vector<int> areas;
  const Json::Value &area = params["area"];
  if (area.isArray()) {
    for (const auto &a : area) {
      if (!a.isIntegral()) return Reply::fail(code::kBadParams, "bad area");
      areas.push_back(a.asInt());
    }
  } else if (area.isIntegral()) {
    areas.push_back(area.asInt());
  } else {
    // The safebox area is left out unless it is asked for by number.
    areas = {0, 1};
  }
  // Narrows the backup and safebox areas to one client; the share area ignores it. A uuid that
  // belongs to someone else gives no files from those areas, not an error.
  std::string uuid = params["uuid"].isString() ? params["uuid"].asString() : "";
  std::vector<BoxPath> roots;
  for (int a : areas) {
    if (a == 1) roots.push_back(BoxPath{"share", {}});
    if (a == 0)
      for (const auto &r : box.backupRecords)
        if (r.second.uid == context.uid && (uuid.empty() || uuid == r.first))
          roots.push_back(BoxPath{"backup", {r.first}});
    if (a == 2)
      for (const auto &o : box.safeboxOwners)
        if (o.second == context.uid && (uuid.empty() || uuid == o.first))
          roots.push_back(BoxPath{"safebox", {o.first}});
  }
  std::vector<Listed> entries;
  std::error_code ec;
  for (const auto &root : roots) {
    fs::path base = diskPath(box, root);
    // A root that is missing on disk sets ec, so the loop ends at once and the next root is tried.
    // Links to folders are not entered by default, so the walk cannot run in circles.
    for (auto it = fs::recursive_directory_iterator(base, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      std::string name = it->path().filename().string();
      if (!matchesKind(params["ftype"], false, name)) continue;
      BoxPath path = root;
      // Rebuilds the box path from the place on disk: below the root with parts {u1}, the file
      // a/b.jpg gets the parts u1, a, b.jpg.
      for (const auto &part : it->path().lexically_relative(base)) path.parts.push_back(part.string());
      entries.push_back(listed(entryJson(box, path, it->path(), true)));
    }
  }
  // Newest first unless asked otherwise, where list() defaults to the box's own order.
  sortEntries(entries, params["order"].isString() ? params["order"].asString() : "time_desc");
  return pageReply(entries, num, page);
}

// Finds files and folders whose name contains the pattern, without regard to case. An empty
// pattern is part of every name, so it finds whatever ftype lets through. The path limits where to
// look; the result is a single page.
Reply BoxApi::searchdb(Context &context, const Json::Value &params) {
  if (!validKind(params["ftype"])) return Reply::fail(code::kBadParams, "bad ftype");
  const Json::Value &pattern = params["pattern"];
  if (!pattern.isString()) return Reply::fail(code::kBadParams, "pattern missing");
  // More lenient than readPaging: a num that is not an integer becomes 200 instead of a failure.
  int num = params["num"].isIntegral() ? std::clamp(params["num"].asInt(), 1, 1000) : 200;
  Reply failure;
  std::vector<BoxPath> roots;
  const Json::Value &pathValue = params["path"];
  Box &box = *context.box;
  if (pathValue.isString() && !pathValue.asString().empty()) {
    BoxPath path;
    if (!resolve(context, pathValue, Access::Read, path, failure)) return failure;
    // resolve lets anyone read an area root, as it checks owners just below it. Walking the root
    // itself would show the files of other members, so it is replaced by the caller's own folders.
    if (path.isAreaRoot() && path.area == "backup") {
      for (const auto &r : box.backupRecords)
        if (r.second.uid == context.uid) roots.push_back(BoxPath{"backup", {r.first}});
    } else if (path.isAreaRoot() && path.area == "safebox") {
      for (const auto &o : box.safeboxOwners)
        if (o.second == context.uid) roots.push_back(BoxPath{"safebox", {o.first}});
    } else {
      roots.push_back(path);
    }
  } else {
    // Without a path the search covers the share area and the caller's backups; a safebox must be
    // named to be searched.
    roots.push_back(BoxPath{"share", {}});
    for (const auto &r : box.backupRecords)
      if (r.second.uid == context.uid) roots.push_back(BoxPath{"backup", {r.first}});
  }
  std::string needle = lowered(pattern.asString());
  std::vector<Listed> entries;
  std::error_code ec;
  for (const auto &root : roots) {
    fs::path base = diskPath(box, root);
    for (auto it = fs::recursive_directory_iterator(base, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::string name = it->path().filename().string();
      // Skips the entry but not what lies below it: the walk still enters a folder whose own name
      // does not match.
      if (lowered(name).find(needle) == std::string::npos) continue;
      if (!matchesKind(params["ftype"], it->is_directory(ec), name)) continue;
      BoxPath path = root;
      for (const auto &part : it->path().lexically_relative(base)) path.parts.push_back(part.string());
      entries.push_back(listed(entryJson(box, path, it->path(), true)));
    }
  }
  sortEntries(entries, params["order"].isString() ? params["order"].asString() : "none");
  // Cut after sorting, so the first entries of the asked order are the ones kept. "total" counts
  // what is sent: 500 hits with num 200 give 200.
  if (entries.size() > static_cast<size_t>(num)) entries.resize(static_cast<size_t>(num));
  Json::Value data(Json::objectValue);
  data["pages"] = 1;
  data["total"] = static_cast<int>(entries.size());
  data["files"] = Json::Value(Json::arrayValue);
  for (auto &e : entries) data["files"].append(e.json);
  return Reply::ok(data);
}

Reply BoxApi::manage(Context &context, const Json::Value &params) {
  const Json::Value &cmd = params["cmd"];
  if (!cmd.isString()) return Reply::fail(code::kBadParams, "cmd missing");
  const std::string c = cmd.asString();
  if (c == "attributes") return attributes(context, params);
  if (c == "mkdir") return mkdir(context, params);
  if (c == "delete") return remove(context, params);
  if (c == "rename") return rename(context, params);
  // Move and copy share their checks and differ in the rights on the source, the space check and
  // the task that a move leaves behind.
  if (c == "move") return moveOrCopy(context, params, true);
  if (c == "copy") return moveOrCopy(context, params, false);
  return Reply::fail(code::kBadParams, "unknown cmd");
}

// Needs read access alone, so it also works on area roots and client folders, which cannot be
// changed.
Reply BoxApi::attributes(Context &context, const Json::Value &params) {
  BoxPath path;
  Reply failure;
  if (!resolve(context, params["path"], Access::Read, path, failure)) return failure;
  fs::path disk = diskPath(*context.box, path);
  std::error_code ec;
  if (!fs::exists(disk, ec)) return Reply::fail(code::kNotFound, "no such entry");
  Json::Value data(Json::objectValue);
  data["path"] = path.text();
  data["name"] = path.name();
  if (fs::is_directory(disk, ec)) {
    uint64_t size = 0;
    int dirs = 0, files = 0;
    // Walks the whole tree below the folder on each call. The folder itself is not in "dirs": one
    // that holds a single file gives dirs 0 and files 1.
    for (auto it = fs::recursive_directory_iterator(disk, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec)) {
        ++dirs;
      } else {
        ++files;
        size += it->file_size(ec);
      }
    }
    data["size"] = static_cast<double>(size);
    data["dirs"] = dirs;
    data["files"] = files;
    data["type"] = "dir";
  } else {
    data["size"] = static_cast<double>(fs::file_size(disk, ec));
    data["type"] = fileCategory(path.name());
    // The file clock may count from another epoch than the system clock, so the difference between
    // the two, taken now, is subtracted. If the file clock reads 1000 s while the system clock
    // reads 5000 s, the difference is -4000 s and a file time of 900 becomes 4900, still 100 s
    // ago.
    data["modtime"] = static_cast<double>(
        std::chrono::duration_cast<std::chrono::seconds>(
            fs::last_write_time(disk, ec).time_since_epoch() -
            (fs::file_time_type::clock::now().time_since_epoch() -
             std::chrono::system_clock::now().time_since_epoch()))
            .count());
  }
  return Reply::ok(data);
}

// Missing parent folders are made as well. The share root and the folders of the clients are
// refused by Access::Change; they are not made here.
Reply BoxApi::mkdir(Context &context, const Json::Value &params) {
  BoxPath path;
  Reply failure;
  if (!resolve(context, params["path"], Access::Change, path, failure)) return failure;
  const Json::Value &overwrite = params["overwrite"];
  if (!overwrite.isNull() && !overwrite.isIntegral())
    return Reply::fail(code::kBadParams, "overwrite is an integer");
  fs::path disk = diskPath(*context.box, path);
  std::error_code ec;
  // Gives a file in the way its own code; create_directories would end in the general failure
  // below.
  if (fs::exists(disk, ec) && !fs::is_directory(disk, ec))
    return Reply::fail(code::kExists, "a file has that name");
  // An existing folder is no failure: uploads make their target folder first, every time.
  fs::create_directories(disk, ec);
  if (ec) return Reply::fail(code::kFailed, "cannot create folder");
  Json::Value data(Json::objectValue);
  data["path"] = path.text();
  data["id"] = entryId(*context.box, path.text());
  return Reply::ok(data);
}

// Takes one path or an array. The whole list is resolved and found on disk before anything is
// deleted, so a wrong path in third place leaves the first two untouched.
Reply BoxApi::remove(Context &context, const Json::Value &params) {
  const Json::Value &paths = params["path"];
  std::vector<BoxPath> targets;
  Reply failure;
  // Leaves its reason in failure, which the caller returns when add gives false.
  auto add = [&](const Json::Value &value) {
    BoxPath path;
    if (!resolve(context, value, Access::Change, path, failure)) return false;
    std::error_code ec;
    if (!fs::exists(diskPath(*context.box, path), ec)) {
      failure = Reply::fail(code::kNotFound, "no such entry");
      return false;
    }
    targets.push_back(path);
    return true;
  };
  if (paths.isArray()) {
    if (paths.empty()) return Reply::fail(code::kBadParams, "nothing to delete");
    for (const auto &p : paths)
      if (!add(p)) return failure;
  } else if (!add(paths)) {
    return failure;
  }
  for (const auto &path : targets) {
    std::error_code ec;
    {
      const fs::path disk = diskPath(*context.box, path);
      // Built while the tree is still there and destroyed at the end of the block, right after the
      // delete, so its lifetime spans the whole change to the bytes on disk.
      TreeBytesChange removed(context.box->storedBytes, disk);
      // A path that is already gone is no error for remove_all, so a request may name a folder and
      // also something inside it.
      fs::remove_all(disk, ec);
    }
    // Stops at the first failure; what was deleted before it stays deleted.
    if (ec) return Reply::fail(code::kFailed, "delete failed");
    // Media data is found by path, so without this a new file of the same name would take over the
    // old one's duration and artist.
    context.box->media.erase(path.text());
  }
  return Reply::ok();
}

// The entry stays in its folder and changes its last part alone, so the rights checked for the old
// path hold for the new one too.
Reply BoxApi::rename(Context &context, const Json::Value &params) {
  BoxPath path;
  Reply failure;
  if (!resolve(context, params["path"], Access::Change, path, failure)) return failure;
  const Json::Value &newName = params["newname"];
  // The name becomes a part of a disk path, so it is checked before it is joined to the parent
  // folder.
  if (!newName.isString() || !isPlainName(newName.asString()))
    return Reply::fail(code::kBadParams, "bad new name");
  fs::path disk = diskPath(*context.box, path);
  std::error_code ec;
  if (!fs::exists(disk, ec)) return Reply::fail(code::kNotFound, "no such entry");
  BoxPath target = path.parent().child(newName.asString());
  fs::path targetDisk = diskPath(*context.box, target);
  // POSIX rename replaces an existing file without a word, so a taken name must be caught first.
  // Renaming an entry to its present name is refused here as well.
  if (fs::exists(targetDisk, ec)) return Reply::fail(code::kExists, "name taken");
  fs::rename(disk, targetDisk, ec);
  if (ec) return Reply::fail(code::kFailed, "rename failed");
  Json::Value data(Json::objectValue);
  data["path"] = target.text();
  return Reply::ok(data);
}

// A move changes the source, a copy just reads it, so a client's top folder can be copied but not
// moved. The entry keeps its name in the new folder. A copy answers with no data; a move leaves a
// task and answers with its id.
Reply BoxApi::moveOrCopy(Context &context, const Json::Value &params, bool move) {
  BoxPath source, folder;
  Reply failure;
  if (!resolve(context, params["path"], move ? Access::Change : Access::Read, source, failure))
    return failure;
  if (!resolve(context, params["todir"], Access::Into, folder, failure)) return failure;
  Box &box = *context.box;
  fs::path from = diskPath(box, source);
  fs::path toDir = diskPath(box, folder);
  std::error_code ec;
  if (!fs::exists(from, ec)) return Reply::fail(code::kNotFound, "no such entry");
  if (!fs::is_directory(toDir, ec)) return Reply::fail(code::kNotFound, "no such folder");
  BoxPath target = folder.child(source.name());
  fs::path to = diskPath(box, target);
  // A folder into itself would never end.
  auto inside = to.lexically_relative(from);
  if (!inside.empty() && *inside.begin() != "..")
    return Reply::fail(code::kBadParams, "target inside source");
  // As in rename(), the disk call would replace an existing file.
  if (fs::exists(to, ec)) return Reply::fail(code::kExists, "target exists");
  // Sums the regular files. A copy needs the figure for the space check, a move for the size its
  // task shows.
  uint64_t size = 0;
  if (fs::is_directory(from, ec)) {
    for (auto it = fs::recursive_directory_iterator(from, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file(ec)) size += it->file_size(ec);
  } else {
    size = fs::file_size(from, ec);
  }
  if (move) {
    // Stays within the box's tree, so the bytes in use do not change and no space check is needed.
    fs::rename(from, to, ec);
  } else {
    // Filling the box to the last byte is allowed: with 90 used of 100, a copy of 10 passes and
    // one of 11 is refused.
    if (usedBytes(box) + size > box.capacity) return Reply::fail(code::kDiskFull, "disk full");
    // Built before the copy, while the target does not exist, and alive until the block ends, so
    // it spans the whole copy.
    TreeBytesChange copied(box.storedBytes, to);
    fs::copy(from, to, fs::copy_options::recursive, ec);
  }
  if (ec) return Reply::fail(code::kFailed, "operation failed");
  if (!move) return Reply::ok();
  // Moves are the box's own tasks: clients follow them in the task list.
  BoxTask task;
  // pid is the same number as text; it is what the client gets back and can look for in the task
  // list.
  task.id = box.nextTaskId++;
  task.pid = std::to_string(task.id);
  task.uid = context.uid;
  if (const Account *a = state_.accountByUid(context.uid)) task.username = a->account;
  task.client = "win";
  task.type = "mv";
  task.paths = {source.text()};
  task.fromArea = source.areaNumber();
  task.toArea = folder.areaNumber();
  task.toDir = folder.text();
  task.size = static_cast<double>(size);
  task.len = task.size;
  task.total = 1;
  task.count = 1;
  // By default the task is entered as finished: its whole size is done and it starts and ends at
  // the same moment.
  task.state = 2;
  task.createAt = task.startAt = task.endAt = nowSeconds();
  // With moveMs 1500 finishAt lies 1.5 after createAt; dividing by 1000.0 keeps the fraction. len
  // and endAt go back to 0, since the values set above describe a finished move.
  if (box.moveMs > 0) {
    // The files are in place at once; the task reports itself running until its time is up.
    task.state = 1;
    task.len = 0;
    task.endAt = 0;
    task.finishAt = task.createAt + box.moveMs / 1000.0;
  }
  box.tasks.push_back(task);
  Json::Value data(Json::objectValue);
  data["id"] = task.pid;
  return Reply::ok(data);
}

}  // namespace boxsim
