#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Socket.h"
#include "TestCa.h"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}

namespace p2psim {

// One request the directory received, for tests to check.
struct DirectoryRequest {
    std::string contentType;
    std::string body;       // as received
    bool parsed = false;    // the body was a JSON object
    std::string id;
    std::string role;
    std::string token;
};

struct DirectoryFaults {
    int httpStatus = 200;                // another status answers with an empty body
    std::optional<std::string> rawBody;  // sent as it is instead of the JSON answer
    // The "errno" member: empty means the working value (number 0, or 1003 for an unknown
    // session id); otherwise this text, sent as a JSON number when it is one, else as a string.
    std::string errnoValue;
    bool errnoAsString = false;          // send the value as a JSON string even when numeric
    bool omitRendezvous = false;         // leave out "tatip"
    bool omitRelay = false;              // leave out "relayip"
    int delayMs = 0;                     // before answering (cut short by stop())
};

// The directory: over HTTPS, tells a client which rendezvous server and relay serve a box.
// POST /api/device/connection {"id","role","token"} -> {"tatip","relayip","errno"}.
class Directory {
public:
    Directory();
    ~Directory();

    // Serves HTTPS on host:port (0: any free port) with a certificate from `ca` naming 127.0.0.1
    // and localhost.
    bool start(const TestCa &ca, const std::string &host, uint16_t port);
    void stop();
    uint16_t port() const { return port_; }

    // The addresses it answers with (default: the host it serves on).
    void setAddresses(const std::string &rendezvousIp, const std::string &relayIp);
    // Session ids it knows; others get errno 1003.
    void addDevice(const std::string &sessionId);
    void setFaults(const DirectoryFaults &faults);
    // Refusing: the port stays bound but nothing listens on it, so connects fail at once.
    bool setRefusing(bool refusing);

    std::vector<DirectoryRequest> requests() const;
    bool waitForRequests(size_t count, std::chrono::milliseconds timeout) const;

private:
    bool serve(uint16_t port);
    void shutDownServer();
    void answer(const httplib::Request &request, httplib::Response &response);

    TestCa::Issued certificate_;
    std::string host_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    UniqueFd holder_;  // keeps the port while refusing
    uint16_t port_ = 0;
    bool stopping_ = false;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string rendezvousIp_ = "127.0.0.1";
    std::string relayIp_ = "127.0.0.1";
    std::set<std::string> devices_;
    DirectoryFaults faults_;
    std::vector<DirectoryRequest> requests_;
};

}  // namespace p2psim
