/*
 * Keeps the requests in memory in the order they were added and, when a folder is set, also writes
 * each one to a file as a line of JSON. One mutex guards both, so requests from several threads
 * give whole lines in the same order as the records, and readers get copies.
 */
#include "RequestLog.h"

#include <json/json.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace boxsim {

namespace {

// Numbers the logs of this process from 1, so that lines from several of them in one file can be
// told apart.
std::atomic<int> g_instances{0};

std::string teeLine(int instance, const RequestRecord &r) {
  Json::Value line(Json::objectValue);
  line["sim"] = instance;
  line["server"] = r.server;
  line["httpMethod"] = r.httpMethod;
  line["path"] = r.path;
  line["apiMethod"] = r.apiMethod;
  Json::Value params(Json::objectValue);
  for (const auto &p : r.params) params[p.first] = p.second;
  line["params"] = params;
  Json::Value parts(Json::arrayValue);
  for (const auto &p : r.formParts) {
    Json::Value part(Json::objectValue);
    part["name"] = p.name;
    part["filename"] = p.filename;
    part["contentType"] = p.contentType;
    part["size"] = Json::UInt64(p.size);
    parts.append(part);
  }
  line["formParts"] = parts;
  line["body"] = r.body;
  line["range"] = r.range;
  Json::Value headers(Json::objectValue);
  for (const auto &h : r.headers) headers[h.first] = h.second;
  line["headers"] = headers;
  line["status"] = r.status;
  line["errorCode"] = r.errorCode;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, line);
}

}  // namespace

RequestLog::RequestLog() : instance_(++g_instances) {
  const char *folder = std::getenv("TESSARO_BOXSIM_REQUEST_LOG");
  // Append mode keeps the lines of other logs and earlier runs of the same program.
  if (folder && *folder)
    tee_.open(std::string(folder) + "/" + program_invocation_short_name + ".jsonl", std::ios::app);
}

void RequestLog::add(RequestRecord record) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Written before the record is moved away below, and flushed so that the line outlives a crash
  // of the process.
  if (tee_.is_open()) tee_ << teeLine(instance_, record) << '\n' << std::flush;
  // A long benchmark must not grow the log without end.
  if (records_.size() >= 100000) records_.erase(records_.begin(), records_.begin() + 50000);
  // A trim drops the oldest 50000, so positions for from() shift: the record at 60000 is then at
  // 10000.
  records_.push_back(std::move(record));
}

std::vector<RequestRecord> RequestLog::all() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

std::vector<RequestRecord> RequestLog::from(size_t first) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (first >= records_.size()) return {};
  // A copy made under the lock, so later additions and trims do not touch it.
  return std::vector<RequestRecord>(records_.begin() + std::ptrdiff_t(first), records_.end());
}

void RequestLog::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.clear();
}

}  // namespace boxsim
