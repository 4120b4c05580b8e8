#pragma once
// Raw libcurl requests, as the client makes them, for the double's tests and benchmarks.

#include <curl/curl.h>
#include <json/json.h>

#include <string>
#include <utility>
#include <vector>

namespace boxsim_test {

struct Response {
  CURLcode curlCode = CURLE_OK;
  long status = -1;
  std::string body;
  std::string contentRange;
  Json::Value json;  // parsed body, null when it is not JSON
  bool isJson = false;

  bool ok() const { return isJson && json.get("result", false).asBool(); }
  int errorCode() const { return json["error"]["code"].asInt(); }
};

struct Part {
  std::string name;
  std::string value;
  bool isFile = false;  // sent as a file part named "blob"
};

class CurlClient {
 public:
  explicit CurlClient(std::string caFile = {}) : caFile_(std::move(caFile)) {}

  Response postJson(const std::string &url, const std::string &body) const;
  // The device envelope {"method","session","params"}.
  Response call(const std::string &url, const std::string &method, const std::string &session,
                const Json::Value &params = Json::Value(Json::objectValue)) const;
  Response get(const std::string &url, long long resumeFrom = -1) const;
  Response postForm(const std::string &url, const std::string &body) const;
  Response multipart(const std::string &url, const std::vector<Part> &parts) const;
  // Streams a GET into a file (appending), from resumeFrom when >= 0.
  Response download(const std::string &url, const std::string &file, long long resumeFrom,
                    long long abortAfterBytes = -1) const;

  static std::string escape(const std::string &text);

 private:
  Response perform(CURL *curl, curl_slist *headers) const;
  std::string caFile_;
};

std::string jsonText(const Json::Value &value);

}  // namespace boxsim_test
