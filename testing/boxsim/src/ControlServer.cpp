/*
 * Turns HTTP requests on a control port into calls on one BoxSim and answers them in JSON. The
 * constructor registers the routes as lambdas that capture this; start() then binds a port and
 * gives the blocking listen loop a thread of its own. Handlers reach the simulator through the
 * reference sim_, so it must outlive this object. stop() ends the loop and joins the thread, and
 * the destructor calls it too.
 */
#include "ControlServer.h"

#include <json/json.h>

#include <memory>

namespace boxsim {

namespace {

// A true result only means the text was valid JSON. Arrays can pass as well, so a caller that
// needs an object checks for one itself.
bool parse(const std::string &text, Json::Value &out) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
}

std::string write(const Json::Value &value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

void answer(httplib::Response &res, const Json::Value &value, int status = 200) {
  res.status = status;
  res.set_content(write(value), "application/json");
}

Json::Value error(const std::string &text) {
  Json::Value e(Json::objectValue);
  e["error"] = text;
  return e;
}

}  // namespace

ControlServer::ControlServer(BoxSim &sim) : sim_(sim) {
  // A fault's reply body may be as large as the client's 32 MiB reply cap, and JSON-escaped.
  server_.set_payload_max_length(256u << 20);
  server_.Post("/fault", [this](const httplib::Request &req, httplib::Response &res) {
    Json::Value v;
    // The order of the tests matters: looking up a name in an array or a number makes JsonCpp
    // raise an error, so isObject() comes first.
    if (!parse(req.body, v) || !v.isObject() || !v["route"].isString())
      return answer(res, error("expected {\"route\": ..., fault fields}"), 400);
    Fault f;
    f.errorCode = v.get("errorCode", 0).asInt();
    f.httpStatus = v.get("httpStatus", 0).asInt();
    const std::string body = v.get("body", "normal").asString();
    // Any word other than "notjson" and "empty" selects Normal, as does a missing field.
    f.body = body == "notjson" ? Fault::Body::NotJson
             : body == "empty" ? Fault::Body::Empty
                               : Fault::Body::Normal;
    f.delayMs = v.get("delayMs", 0).asInt();
    f.stall = v.get("stall", false).asBool();
    f.dropAfterBytes = v.get("dropAfterBytes", -1).asInt64();
    f.stallAfterBytes = v.get("stallAfterBytes", -1).asInt64();
    f.ignoreRange = v.get("ignoreRange", false).asBool();
    f.bytesPerSecond = v.get("bytesPerSecond", 0).asInt64();
    // FaultTable::take counts down only a positive value, so the default -1 leaves a fault in
    // force until it is cleared or replaced.
    f.times = v.get("times", -1).asInt();
    f.replyBody = v.get("replyBody", "").asString();
    f.after = v.get("after", 0).asInt();
    sim_.setFault(v["route"].asString(), f);
    answer(res, Json::Value(Json::objectValue));
  });
  server_.Delete("/fault", [this](const httplib::Request &req, httplib::Response &res) {
    // One route is cleared when the parameter is present, all of them when it is absent.
    if (req.has_param("route"))
      sim_.clearFault(req.get_param_value("route"));
    else
      sim_.clearFaults();
    answer(res, Json::Value(Json::objectValue));
  });
  server_.Get("/requests", [this](const httplib::Request &, httplib::Response &res) {
    // Starting from an array makes an empty log come out as [] and not as null.
    Json::Value list(Json::arrayValue);
    for (const auto &r : sim_.requests()) {
      Json::Value e(Json::objectValue);
      e["server"] = r.server;
      e["httpMethod"] = r.httpMethod;
      e["path"] = r.path;
      e["apiMethod"] = r.apiMethod;
      e["route"] = r.route;
      e["status"] = r.status;
      e["errorCode"] = r.errorCode;
      e["range"] = r.range;
      e["body"] = r.body;
      // The "params" member appears only for a request that had parameters, because the first
      // assignment creates it.
      for (const auto &p : r.params) e["params"][p.first] = p.second;
      list.append(e);
    }
    answer(res, list);
  });
  server_.Delete("/requests", [this](const httplib::Request &, httplib::Response &res) {
    sim_.clearRequests();
    answer(res, Json::Value(Json::objectValue));
  });
  server_.Post("/event", [this](const httplib::Request &req, httplib::Response &res) {
    Json::Value v;
    // Parsing serves only as a check; the body is passed on exactly as it was received.
    if (!parse(req.body, v)) return answer(res, error("the event must be JSON"), 400);
    sim_.pushEvent(req.body, req.has_param("serial") ? req.get_param_value("serial") : "");
    answer(res, Json::Value(Json::objectValue));
  });
  // The event channel's endings, for tests and for a person watching the client.
  server_.Post("/event/drop", [this](const httplib::Request &req, httplib::Response &res) {
    sim_.dropEventSubscribers(req.has_param("serial") ? req.get_param_value("serial") : "");
    answer(res, Json::Value(Json::objectValue));
  });
  server_.Post("/event/refuse", [this](const httplib::Request &req, httplib::Response &res) {
    int ms = 0;
    try {
      // A missing, non-numeric or overflowing value makes stoi throw, which becomes a 400 reply.
      // Trailing text is ignored, so "250ms" reads as 250.
      ms = std::stoi(req.get_param_value("ms"));
    } catch (...) {
      return answer(res, error("expected ms=<milliseconds>"), 400);
    }
    sim_.refuseEventSubscriptions(ms, req.has_param("serial") ? req.get_param_value("serial") : "");
    answer(res, Json::Value(Json::objectValue));
  });
  server_.Post("/client/remove", [this](const httplib::Request &req, httplib::Response &res) {
    Json::Value v(Json::objectValue);
    // Set up front so that a removal that matches nothing still answers with an empty array.
    v["removed"] = Json::Value(Json::arrayValue);
    for (const auto &u : sim_.removeClient(req.get_param_value("uuid"),
                                           req.has_param("serial") ? req.get_param_value("serial") : ""))
      v["removed"].append(u);
    answer(res, v);
  });
  server_.Post("/expire", [this](const httplib::Request &req, httplib::Response &res) {
    sim_.expireToken(req.get_param_value("token"));
    answer(res, Json::Value(Json::objectValue));
  });
  server_.Get("/status", [this](const httplib::Request &, httplib::Response &res) {
    Json::Value v(Json::objectValue);
    v["boxPort"] = sim_.port();
    v["cloudPort"] = sim_.cloudPort();
    v["heartbeats"] = sim_.heartbeats();
    v["eventSubscribers"] = sim_.eventSubscribers();
    answer(res, v);
  });
}

ControlServer::~ControlServer() { stop(); }

bool ControlServer::start(const std::string &host, uint16_t port) {
  // bind_to_port only reports success, so the requested number stands for the result; with port 0
  // the system picks a free port and bind_to_any_port returns its number. Failure on either path
  // ends up at zero or below.
  int bound = port ? (server_.bind_to_port(host, port) ? port : -1) : server_.bind_to_any_port(host);
  if (bound <= 0) return false;
  // Stored before the thread starts, so port() is valid as soon as start() returns true.
  port_ = static_cast<uint16_t>(bound);
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  return true;
}

void ControlServer::stop() {
  server_.stop();
  // The joinable() test lets stop() run twice, or without a successful start(), as happens when
  // the destructor follows an explicit stop.
  if (thread_.joinable()) thread_.join();
}

}  // namespace boxsim
