#pragma once
// Wraps every route of a server with the request log and the fault knobs, and turns a Reply into
// the wire answer (JSON, bytes, or a file streamed from disk).

#include "FaultTable.h"
#include "Reply.h"
#include "RequestLog.h"

#include <cstdint>
#include <httplib.h>
#include <json/json.h>

#include <functional>
#include <string>

namespace boxsim {

struct Call {
  const httplib::Request &request;
  Json::Value envelope;   // the JSON body of envelope routes
  std::string apiMethod;  // its "method"
  bool ignoreRange = false;
  RequestRecord &record;

  // Query, form or multipart text field; empty when absent.
  std::string param(const std::string &name) const;
  bool hasParam(const std::string &name) const;
};

class RouteRunner {
 public:
  using Handler = std::function<Reply(Call &)>;

  RouteRunner(std::string serverName, FaultTable &faults, RequestLog &log);

  // POST with a {"method","session","params"} body.
  void envelope(httplib::Server &server, const std::string &path, Handler handler);
  void get(httplib::Server &server, const std::string &path, Handler handler);
  // POST with a form or multipart body.
  void post(httplib::Server &server, const std::string &path, Handler handler);
  // POST with a multipart body whose parts are logged in the order they were sent.
  void postMultipart(httplib::Server &server, const std::string &path, Handler handler);

  // Requests the library refuses before any route sees them (unknown path, bad Range, body too
  // large) get a JSON error body too.
  static void installErrorReplies(httplib::Server &server);

  // Bodies of envelope requests above this size are refused.
  static constexpr size_t kMaxEnvelopeBytes = 1 << 20;

 private:
  // arrivedNs: when the request's header was read (steady clock); 0 means now.
  void run(const httplib::Request &request, httplib::Response &response, bool isEnvelope,
           const Handler &handler, std::vector<FormPart> parts = {}, std::int64_t arrivedNs = 0);

  std::string serverName_;
  FaultTable &faults_;
  RequestLog &log_;
};

}  // namespace boxsim
