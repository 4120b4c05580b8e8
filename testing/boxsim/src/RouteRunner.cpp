/*
 * Puts every route's handler behind one shared path. The registration methods give the httplib
 * server a lambda that calls run(), which records the request, reads the JSON envelope where the
 * route has one, takes a matching fault, lets the handler or the fault make the reply, logs it and
 * hands it to httplib. Files, and bodies that a fault slows, cuts or silences, go out through
 * content providers that httplib calls after run() has returned, so these hold their data by
 * shared pointer.
 */
#include "RouteRunner.h"

#include "ConnectionServer.h"

#include <sys/socket.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace boxsim {

namespace {

// The steady clock does not jump when the system time is set, so differences between two values
// are true durations.
std::int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const char kNotJsonBody[] =
    "<html><head><title>502 Bad Gateway</title></head><body>bad gateway</body></html>";

// Streams a file from `offset`; the reply's length bounds what is asked of it.
class FileBody {
 public:
  // A failed open is not reported here: ok() must be asked before the first write.
  FileBody(const std::string &path, uint64_t offset)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), offset_(offset) {}
  ~FileBody() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // Writes up to `want` bytes starting at body position `pos`; false on a read error.
  bool write(httplib::DataSink &sink, uint64_t pos, uint64_t want) {
    std::string &buffer = buffer_;
    // At most 1 MiB goes out per call, and httplib calls again from the new position: a body of
    // 2.5 MiB takes three calls.
    buffer.resize(static_cast<size_t>(std::min<uint64_t>(want, kChunk)));
    ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset_ + pos));
    // Zero means the file ended before the promised length; it fails like an error, since
    // repeating the call would never get further.
    if (n <= 0) return false;
    return sink.write(buffer.data(), static_cast<size_t>(n));
  }

 private:
  static constexpr uint64_t kChunk = 1 << 20;
  int fd_;
  uint64_t offset_;
  std::string buffer_;
};

// Set while one of our routes answers on this thread: its error statuses are its own.
thread_local bool tlsRouted = false;

}  // namespace

void RouteRunner::installErrorReplies(httplib::Server &server) {
  server.set_pre_routing_handler([](const httplib::Request &, httplib::Response &) {
    // The flag outlives a request on its thread. Left set by an earlier route, it would keep the
    // library's own errors, such as an unknown path, from getting a JSON body.
    tlsRouted = false;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request &, httplib::Response &response) {
    // An unknown path arrives with status 404 and no body, and leaves with the same status and a
    // JSON error of kNotFound.
    if (tlsRouted || !response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    int errorCode = response.status == 404 ? code::kNotFound : code::kBadParams;
    Reply reply = Reply::fail(errorCode, "refused: HTTP " + std::to_string(response.status),
                              response.status);
    response.set_content(reply.body, "application/json");
    return httplib::Server::HandlerResponse::Handled;
  }));
}

std::string Call::param(const std::string &name) const {
  // Parameters win over form parts of the same name. A missing name and an empty value both give
  // an empty string; hasParam() tells them apart.
  if (request.has_param(name)) return request.get_param_value(name);
  if (request.has_file(name)) return request.get_file_value(name).content;
  return {};
}

bool Call::hasParam(const std::string &name) const {
  return request.has_param(name) || request.has_file(name);
}

RouteRunner::RouteRunner(std::string serverName, FaultTable &faults, RequestLog &log)
    : serverName_(std::move(serverName)), faults_(faults), log_(log) {}

void RouteRunner::envelope(httplib::Server &server, const std::string &path, Handler handler) {
  // The lambda keeps a copy of the handler but only a pointer to this runner, so the runner must
  // live as long as the server can call the route.
  server.Post(path, [this, handler](const httplib::Request &rq, httplib::Response &rs) {
    run(rq, rs, true, handler);
  });
}

void RouteRunner::get(httplib::Server &server, const std::string &path, Handler handler) {
  server.Get(path, [this, handler](const httplib::Request &rq, httplib::Response &rs) {
    run(rq, rs, false, handler);
  });
}

void RouteRunner::post(httplib::Server &server, const std::string &path, Handler handler) {
  server.Post(path, [this, handler](const httplib::Request &rq, httplib::Response &rs) {
    run(rq, rs, false, handler);
  });
}

void RouteRunner::postMultipart(httplib::Server &server, const std::string &path,
                                Handler handler) {
  server.Post(path, [this, handler](const httplib::Request &rq, httplib::Response &rs,
                                    const httplib::ContentReader &reader) {
    // The library's parsed form keeps parts sorted by name; reading them ourselves keeps the
    // order the client sent them in, which the request log reports.
    const std::int64_t arrived = steadyNs();
    // With a content reader the body is still unread and the request is const. Filling in its
    // files and body here lets run() and the handlers treat it like any other request.
    auto &request = const_cast<httplib::Request &>(rq);
    std::vector<FormPart> parts;
    if (request.is_multipart_form_data()) {
      httplib::MultipartFormDataMap::iterator current = request.files.end();
      // The first callback opens a part and the second receives its bytes in pieces, so both
      // `current` and the last entry of `parts` mean the part being read.
      reader(
          [&](const httplib::MultipartFormData &part) {
            current = request.files.emplace(part.name, part);
            parts.push_back({part.name, part.filename, part.content_type, 0});
            return true;
          },
          [&](const char *data, size_t length) {
            // Bytes before any part header have nowhere to go; false stops the reading.
            if (current == request.files.end()) return false;
            current->second.content.append(data, length);
            parts.back().size += length;
            return true;
          });
    } else {
      reader([&](const char *data, size_t length) {
        request.body.append(data, length);
        return true;
      });
    }
    // The arrival time was taken before the body was read, so for a long upload it marks the
    // start, not the end.
    run(request, rs, false, handler, std::move(parts), arrived);
  });
}

void RouteRunner::run(const httplib::Request &request, httplib::Response &response,
                      bool isEnvelope, const Handler &handler, std::vector<FormPart> parts,
                      std::int64_t arrivedNs) {
  // From here on the error handler leaves the reply alone, even when it has an error status and an
  // empty body.
  tlsRouted = true;
  // Ranges are ours to apply (and to ignore when a fault says so), never the library's.
  const_cast<httplib::Request &>(request).ranges.clear();

  RequestRecord record;
  // Other requests are small: their body has been read by now too.
  record.arrivedNs = arrivedNs != 0 ? arrivedNs : steadyNs();
  record.server = serverName_;
  record.httpMethod = request.method;
  record.path = request.path;
  record.target = request.target;
  record.range = request.get_header_value("Range");
  for (const auto &header : request.headers) record.headers[header.first] = header.second;
  for (const auto &p : request.params) record.params[p.first] = p.second;
  // Form fields join the parameters and replace one of the same name. Parts with a file name are
  // left out, so the record has their size but not their content.
  for (const auto &f : request.files)
    if (f.second.filename.empty()) record.params[f.first] = f.second.content;
  record.formParts = std::move(parts);
  const bool multipart = !request.files.empty();
  if (!multipart) record.body = request.body;

  Call call{request, Json::Value(), std::string(), false, record};
  bool badEnvelope = false;
  if (isEnvelope) {
    // The size is checked before parsing, so an oversized body is never parsed. The refusal waits
    // until further down, so that such a request still passes the faults and the log.
    if (request.body.size() > kMaxEnvelopeBytes) {
      badEnvelope = true;
    } else if (!parseJson(request.body, call.envelope) || !call.envelope.isObject()) {
      badEnvelope = true;
    } else if (call.envelope.isMember("method") && call.envelope["method"].isString()) {
      call.apiMethod = call.envelope["method"].asString();
    }
  }
  record.apiMethod = call.apiMethod;
  // A request to "/app" with the method "login" gets the route "/app:login"; without a method the
  // route is just the path.
  record.route = call.apiMethod.empty() ? request.path : request.path + ":" + call.apiMethod;

  std::vector<std::string> candidates;
  // Both keys are offered, so a fault can be set for one method or for the whole path.
  if (!call.apiMethod.empty()) candidates.push_back(record.route);
  candidates.push_back(request.path);
  // Filled by take() and passed on to holdUntilCleared() by the content providers below.
  uint64_t clearsBefore = 0;
  std::optional<Fault> fault = faults_.take(candidates, &clearsBefore);

  auto dropConnection = [&response] {
    // On our own connections the socket is cut before anything is written; elsewhere the reply
    // is cut right after its header.
    int fd = ConnectionServer::currentConnectionFd();
    // shutdown ends the traffic but leaves the descriptor open, so its number cannot be reused
    // while the connection's owner still holds it.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    response.status = 200;
    // One byte is promised and the provider fails at once, so the library cannot finish the reply
    // as a complete one.
    response.set_content_provider(
        1, "application/octet-stream",
        [](size_t, size_t, httplib::DataSink &) { return false; });
  };

  if (fault && fault->delayMs > 0) faults_.sleepFor(fault->delayMs);
  if (fault && fault->stall) {
    // Wait on whichever key carried the stall.
    record.status = 0;
    // The log entry is handed over as a callback because this call blocks; status 0 marks a
    // request that got no answer.
    faults_.stall(candidates, [&] { log_.add(record); });
    dropConnection();
    return;
  }
  // Asked after the delay, as the shutdown may have begun during it; the handler then does not
  // run.
  if (faults_.stopping()) {
    record.status = 0;
    log_.add(record);
    dropConnection();
    return;
  }
  if (fault) call.ignoreRange = fault->ignoreRange;

  Reply reply;
  // The order decides who answers: a bad envelope comes before an injected error, and the handler
  // runs only when none of these cases applies.
  if (request.body.size() > kMaxEnvelopeBytes && isEnvelope) {
    reply = Reply::fail(code::kBadParams, "request too large", 413);
  } else if (badEnvelope) {
    reply = Reply::fail(code::kBadParams, "malformed request");
  } else if (fault && fault->errorCode != 0) {
    reply = Reply::fail(fault->errorCode, "injected error");
  } else if (fault && !fault->replyBody.empty()) {
    // A given reply stands in for the route: nothing the route would do happens, so a test can
    // say "the box accepted" without the box deleting, unbinding or moving anything.
  } else {
    try {
      reply = handler(call);
    } catch (const std::exception &e) {
      // An exception becomes a JSON reply with status 500, so it is logged like any other answer.
      reply = Reply::fail(code::kFailed, std::string("internal error: ") + e.what(), 500);
    }
  }

  if (fault && !fault->replyBody.empty()) {
    // Starting from a fresh reply also drops headers, file and error code set above, so the log
    // shows error code 0.
    reply = Reply();
    reply.status = 200;
    reply.body = fault->replyBody;
    reply.contentType = "application/json";
  }
  // Changes only the status. If the handler ran, its work is done even though the client sees a
  // failure.
  if (fault && fault->httpStatus != 0) reply.status = fault->httpStatus;
  if (fault && fault->body != Fault::Body::Normal) {
    // With a path left in place, the file branch below would stream the file and ignore this body.
    reply.filePath.clear();
    reply.body = fault->body == Fault::Body::NotJson ? kNotJsonBody : "";
    reply.contentType = "text/html";
  }

  record.status = reply.status;
  record.errorCode = reply.errorCode;
  // -1 means no limit, while 0 is a real one that cuts the reply before its first body byte.
  int64_t limit = fault ? fault->dropAfterBytes : -1;

  response.status = reply.status;
  for (const auto &header : reply.headers) response.set_header(header.first, header.second);

  if (!reply.filePath.empty()) {
    // The provider outlives this call, and the file is closed when the last copy of it is gone.
    auto file = std::make_shared<FileBody>(reply.filePath, reply.fileOffset);
    if (!file->ok()) {
      Reply missing = Reply::fail(code::kNotFound, "file vanished", 404);
      response.status = missing.status;
      response.set_content(missing.body, "application/json");
      record.status = missing.status;
      log_.add(record);
      return;
    }
    const uint64_t length = reply.fileLength;
    // Logged before the body is sent, so the entry exists even if the transfer is cut.
    log_.add(record);
    const int64_t rate = fault ? fault->bytesPerSecond : 0;
    const int64_t silentFrom = fault ? fault->stallAfterBytes : -1;
    FaultTable *faults = &faults_;
    // The full length is announced whatever the limit. With length 1000 and limit 300, the first
    // call sends 300 bytes and the next, at offset 300, returns false.
    response.set_content_provider(
        static_cast<size_t>(length), reply.contentType,
        [file, length, limit, rate, silentFrom, faults, clearsBefore](size_t offset, size_t, httplib::DataSink &sink) {
          uint64_t end = length;
          if (limit >= 0) end = std::min<uint64_t>(end, static_cast<uint64_t>(limit));
          // Silence and limit work together by whichever comes first: silence from 500 with a
          // limit of 300 is never reached, because the body is cut at 300.
          if (silentFrom >= 0 && offset >= static_cast<uint64_t>(silentFrom)) {
            // Silent with the connection open, then cut.
            faults->holdUntilCleared(clearsBefore);
            return false;
          }
          if (silentFrom >= 0) end = std::min<uint64_t>(end, static_cast<uint64_t>(silentFrom));
          if (offset >= end) return false;  // cut here: the peer sees a short body
          if (rate <= 0) return file->write(sink, offset, end - offset);
          // Throttled: one slice, then the time that slice takes at the given rate.
          const uint64_t slice = std::min<uint64_t>(end - offset, 64 * 1024);
          const bool written = file->write(sink, offset, slice);
          // A slice of 65536 bytes at 32768 bytes per second sleeps 2000000 microseconds, which is
          // two seconds.
          std::this_thread::sleep_for(std::chrono::microseconds(slice * 1000000 / uint64_t(rate)));
          return written;
        });
    return;
  }

  log_.add(record);
  const int64_t rate = fault ? fault->bytesPerSecond : 0;
  const int64_t silentFrom = fault ? fault->stallAfterBytes : -1;
  if (limit >= 0 || rate > 0 || silentFrom >= 0) {
    // The reply is gone by the time the provider runs, so the text moves into shared storage.
    auto body = std::make_shared<std::string>(std::move(reply.body));
    FaultTable *faults = &faults_;
    response.set_content_provider(
        body->size(), reply.contentType,
        [body, limit, rate, silentFrom, faults, clearsBefore](size_t offset, size_t, httplib::DataSink &sink) {
          size_t end = body->size();
          if (limit >= 0) end = std::min<size_t>(end, static_cast<size_t>(limit));
          if (silentFrom >= 0 && offset >= static_cast<size_t>(silentFrom)) {
            // The route has done its work; its answer stays unsent on an open connection.
            faults->holdUntilCleared(clearsBefore);
            return false;
          }
          if (silentFrom >= 0) end = std::min<size_t>(end, static_cast<size_t>(silentFrom));
          // Asked before every slice, so a slow body does not hold up a shutdown until its last
          // byte.
          if (offset >= end || faults->stopping()) return false;
          if (rate <= 0) return sink.write(body->data() + offset, end - offset);
          // Trickled: a twentieth of a second's worth at a time, so the peer sees bytes arrive.
          const size_t slice = std::min<size_t>(end - offset, static_cast<size_t>(std::max<int64_t>(1, rate / 20)));
          const bool written = sink.write(body->data() + offset, slice);
          // At 1000 bytes per second a slice is 50 bytes and sleeps 50 ms. At 5 the division gives
          // 0, which is raised to 1 byte every 200 ms.
          std::this_thread::sleep_for(std::chrono::microseconds(int64_t(slice) * 1000000 / rate));
          return written;
        });
    return;
  }
  response.set_content(reply.body, reply.contentType);
}

}  // namespace boxsim
