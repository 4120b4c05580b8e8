/*
 * Sends HTTP requests through libcurl and packs the outcome into one Response: transport code,
 * status, body, Content-Range and parsed JSON. The JSON, form, GET and multipart calls each
 * prepare a fresh handle and pass it to perform(), which runs the transfer and frees it.
 * download() runs its own transfer, because its body goes to a file through a FileSink. Between
 * calls an object keeps only its CA file path, so no connection carries over.
 */
#include "CurlClient.h"

#include <cstdio>
#include <memory>

namespace boxsim_test {

namespace {

// May run several times per response, so it appends. Returning any count other than the one
// received would make libcurl abort.
size_t appendBody(char *data, size_t size, size_t count, void *user) {
  static_cast<std::string *>(user)->append(data, size * count);
  return size * count;
}

// Called once per header line. The lowercase copy is only for matching the name; the value comes
// from the original line, so "Content-Range: bytes 5-9/10" stores "bytes 5-9/10".
size_t readHeader(char *data, size_t size, size_t count, void *user) {
  std::string line(data, size * count);
  const std::string key = "content-range:";
  std::string lower = line;
  for (auto &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.compare(0, key.size(), key) == 0) {
    std::string value = line.substr(key.size());
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    *static_cast<std::string *>(user) = value;
  }
  return size * count;
}

// Counts the bytes of one transfer, not the size of the file; a negative limit means no limit.
struct FileSink {
  FILE *file = nullptr;
  long long written = 0;
  long long limit = -1;
};

size_t writeFile(char *data, size_t size, size_t count, void *user) {
  auto *sink = static_cast<FileSink *>(user);
  size_t n = size * count;
  // Writes only what still fits, then aborts. With limit 100000 and 65536 written, another 65536
  // bytes are cut to 34464. A body that ends exactly at the limit is not aborted.
  if (sink->limit >= 0 && sink->written + static_cast<long long>(n) > sink->limit) {
    n = static_cast<size_t>(sink->limit - sink->written);
    std::fwrite(data, 1, n, sink->file);
    sink->written += static_cast<long long>(n);
    return 0;  // abort, as a killed client would
  }
  std::fwrite(data, 1, n, sink->file);
  sink->written += static_cast<long long>(n);
  return size * count;
}

}  // namespace

std::string jsonText(const Json::Value &value) {
  Json::StreamWriterBuilder builder;
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

std::string CurlClient::escape(const std::string &text) {
  std::string out;
  static const char hex[] = "0123456789ABCDEF";
  // The unsigned type keeps the table index in range for bytes above 127: 0xE5 gives 14 and 5, so
  // "%E5". A space becomes "%20", not "+".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Takes ownership of the handle and the header list and frees both, so callers must not touch them
// afterwards. headers may be null.
Response CurlClient::perform(CURL *curl, curl_slist *headers) const {
  Response r;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, readHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r.contentRange);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (!caFile_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile_.c_str());
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  r.curlCode = curl_easy_perform(curl);
  // Must be read before the cleanup below. If no response arrived, libcurl stores 0 here,
  // replacing the default -1.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // Parsing is tried whatever the curl code or status, so error answers keep their JSON too.
  r.isJson = !r.body.empty() &&
             reader->parse(r.body.data(), r.body.data() + r.body.size(), &r.json, &errors);
  return r;
}

Response CurlClient::postJson(const std::string &url, const std::string &body) const {
  CURL *curl = curl_easy_init();
  curl_slist *headers = curl_slist_append(nullptr, "User-Agent:veltrana3.0");
  headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // libcurl keeps only the pointer, so body must live until perform() returns. The explicit size
  // lets zero bytes through.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  return perform(curl, headers);
}

Response CurlClient::call(const std::string &url, const std::string &method,
                          const std::string &session, const Json::Value &params) const {
  Json::Value body(Json::objectValue);
  body["method"] = method;
  body["session"] = session;
  if (!params.isNull()) body["params"] = params;
  return postJson(url, jsonText(body));
}

Response CurlClient::get(const std::string &url, long long resumeFrom) const {
  CURL *curl = curl_easy_init();
  curl_slist *headers = curl_slist_append(nullptr, "User-Agent:veltrana3.0");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // An offset of 5 requests everything from byte 5 on; 0 starts at the beginning.
  if (resumeFrom >= 0) curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, (curl_off_t)resumeFrom);
  return perform(curl, headers);
}

Response CurlClient::postForm(const std::string &url, const std::string &body) const {
  CURL *curl = curl_easy_init();
  curl_slist *headers =
      curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  return perform(curl, headers);
}

Response CurlClient::multipart(const std::string &url, const std::vector<Part> &parts) const {
  CURL *curl = curl_easy_init();
  curl_mime *mime = curl_mime_init(curl);
  for (const auto &p : parts) {
    curl_mimepart *part = curl_mime_addpart(mime);
    curl_mime_name(part, p.name.c_str());
    // Copies the value with its explicit length, so binary content with zero bytes survives.
    curl_mime_data(part, p.value.data(), p.value.size());
    if (p.isFile) {
      curl_mime_filename(part, "blob");
      curl_mime_type(part, "multipart/form-data");
    }
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  Response r = perform(curl, nullptr);
  // Freed only now because the transfer reads the parts from it.
  curl_mime_free(mime);
  return r;
}

Response CurlClient::download(const std::string &url, const std::string &file, long long resumeFrom,
                              long long abortAfterBytes) const {
  FileSink sink;
  // Append mode lets a second call continue an aborted file: after a stop at 100 bytes, resumeFrom
  // 100 joins the pieces.
  sink.file = std::fopen(file.c_str(), "ab");
  sink.limit = abortAfterBytes;
  CURL *curl = curl_easy_init();
  // The body goes to the file, so body and json stay empty and ok() is false even on success;
  // callers judge by curlCode and status.
  Response r;
  curl_slist *headers = curl_slist_append(nullptr, "User-Agent:veltrana3.0");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeFile);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, readHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r.contentRange);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 65536L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (resumeFrom >= 0) curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, (curl_off_t)resumeFrom);
  r.curlCode = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // Closing flushes the buffered bytes, so the caller can read the file on return.
  std::fclose(sink.file);
  return r;
}

}  // namespace boxsim_test
