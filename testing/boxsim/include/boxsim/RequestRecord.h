#pragma once
// One request as the double saw it, for tests to inspect afterwards.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace boxsim {

// One part of a multipart body, in the order the client sent it.
struct FormPart {
  std::string name;
  std::string filename;     // empty for a text field
  std::string contentType;  // the part's own Content-Type, empty when none
  size_t size = 0;          // bytes of the part's content
};

struct RequestRecord {
  std::string server;      // "box", "cloud", "account"
  std::string httpMethod;  // "GET", "POST", ...
  std::string path;        // URL path without the query
  std::string target;      // the request line's target as sent: path and query, still encoded
  std::string apiMethod;   // "method" of a JSON envelope, empty otherwise
  std::string route;       // fault key: path, or path + ":" + apiMethod
  std::map<std::string, std::string> params;  // query, form and multipart text fields
  std::vector<FormPart> formParts;            // multipart bodies: every part, in sending order
  std::string body;        // JSON or form body (multipart file parts left out)
  std::string range;       // the Range header, if any
  std::map<std::string, std::string> headers;
  int status = 0;          // HTTP status answered (0 when the connection was dropped or stalled)
  int errorCode = 0;       // "error"."code" of a JSON reply that failed
  // When the request's header had been read (a multipart upload: before its body), in
  // nanoseconds of std::chrono::steady_clock, for latency measurements in the same process.
  std::int64_t arrivedNs = 0;
};

}  // namespace boxsim
