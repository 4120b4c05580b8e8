#pragma once
// The box's local HTTP API over a real folder tree.

#include "BoxPath.h"
#include "Reply.h"
#include "RouteRunner.h"
#include "SimState.h"

#include <json/json.h>

#include <filesystem>
#include <functional>
#include <string>

namespace boxsim {

class BoxApi {
 public:
  using EventSink = std::function<void(const Json::Value &event)>;

  BoxApi(SimState &state, std::string serial, EventSink events);

  void install(httplib::Server &server, RouteRunner &runner);

  // Session check shared with the event channel: the uid of a session this box accepted, or empty.
  std::string sessionUid(const std::string &session);

 private:
  struct Context {
    Box *box = nullptr;
    std::string uid;
  };

  // Resolves the caller's session under the state lock; fails with -40001.
  bool authenticate(const std::string &session, Context &context, Reply &failure);
  bool authenticateEnvelope(Call &call, Context &context, Reply &failure);

  // Read: look only. Into: a folder that receives new entries. Change: the entry itself is
  // created, renamed, moved or deleted.
  enum class Access { Read, Into, Change };

  // Path checks: parsing, the caller's rights on the area, and the place on disk.
  bool resolve(const Context &context, const Json::Value &value, Access access, BoxPath &path,
               Reply &failure);
  bool resolveText(const Context &context, const std::string &text, Access access, BoxPath &path,
                   Reply &failure);
  std::filesystem::path diskPath(const Box &box, const BoxPath &path) const;
  int entryId(Box &box, const std::string &boxPath);
  std::string ownerOf(const Box &box, const BoxPath &path) const;
  Json::Value entryJson(Box &box, const BoxPath &path, const std::filesystem::path &disk,
                        bool withMedia);
  uint64_t usedBytes(const Box &box) const;

  // /nexum/v1/file and /nexum/file
  Reply fileModule(Call &call);
  Reply list(Context &context, const Json::Value &params);
  Reply listRoot(Context &context, int area, const Json::Value &params);
  Reply listdb(Context &context, const Json::Value &params);
  Reply searchdb(Context &context, const Json::Value &params);
  Reply manage(Context &context, const Json::Value &params);
  Reply attributes(Context &context, const Json::Value &params);
  Reply mkdir(Context &context, const Json::Value &params);
  Reply remove(Context &context, const Json::Value &params);
  Reply rename(Context &context, const Json::Value &params);
  Reply moveOrCopy(Context &context, const Json::Value &params, bool move);

  // Transfers
  Reply upload(Call &call);
  Reply uploadThumb(Call &call);
  Reply download(Call &call);
  Reply thumbnail(Call &call);
  Reply avatar(Call &call);

  // Other modules
  Reply taskModule(Call &call);
  Reply sysModule(Call &call);
  Reply oldSysModule(Call &call);
  Reply backupModule(Call &call);
  Reply userModule(Call &call, bool versioned);
  Reply safeboxModule(Call &call);

  Reply access(Call &call);

  void ensureClientFolders(Box &box, const BackupRecord &record);

  SimState &state_;
  std::string serial_;
  EventSink events_;
};

// File kinds the media database knows: "pic", "audio", "video", "doc", "xls", "ppt", "pdf",
// "txt", or "other".
std::string fileCategory(const std::string &name);

}  // namespace boxsim
