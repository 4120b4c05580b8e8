#pragma once
// What a route handler answers, before faults and the wire.

#include <json/json.h>

#include <cstdint>
#include <map>
#include <string>

namespace boxsim {

struct Reply {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  // When set, the body is this byte range of a file, streamed from disk.
  std::string filePath;
  uint64_t fileOffset = 0;
  uint64_t fileLength = 0;
  std::map<std::string, std::string> headers;
  // Code of a failed JSON reply, kept for the request log.
  int errorCode = 0;

  static Reply json(const Json::Value &document, int status = 200);
  static Reply ok(const Json::Value &data = Json::Value());
  static Reply fail(int code, const std::string &message, int status = 200);
  static Reply bytes(std::string content, const std::string &contentType, int status = 200);
};

// Error codes the box and the cloud answer with.
namespace code {
constexpr int kFailed = -40000;
constexpr int kInvalidSession = -40001;
constexpr int kBadParams = -40002;
constexpr int kNoRights = -40003;
constexpr int kNotFound = -40004;
constexpr int kExists = -40005;
constexpr int kExpired = -40006;
constexpr int kBackupMoving = -40120;
constexpr int kUserMissing = -41001;
constexpr int kWrongPassword = -41002;
constexpr int kNotAdmin = -41010;
constexpr int kUploadOffset = -42010;
constexpr int kUploadUnknownPid = -42011;
constexpr int kUploadChecksum = -42012;
constexpr int kUploadTooLong = -42013;
constexpr int kDiskFull = -42025;
constexpr int kFileInUse = -42100;
constexpr int kDeviceBound = -45002;
constexpr int kDeviceMissing = -45004;
constexpr int kWrongPin = -45301;
}  // namespace code

std::string toJsonText(const Json::Value &value);
bool parseJson(const std::string &text, Json::Value &out);

}  // namespace boxsim
