/*
 * Runs a small HTTPS server that answers device lookups with two addresses and an error number,
 * and can be told to misbehave. start() issues the certificate and serve() binds and runs the
 * listener on its own thread, so setRefusing() can take the server down and bring it back on the
 * same port with the same certificate. Requests are handled on the server's threads, which share
 * the addresses, devices, faults and request log with the test's thread under one mutex.
 */
#include "Directory.h"

#include "TestCa.h"

#include <httplib.h>
#include <json/json.h>

namespace p2psim {

namespace {

// The number the directory reports for a session id it does not know.
constexpr int kUnknownDevice = 1003;

bool isInteger(const std::string &text)
{
    // Accepts digits with an optional leading minus: "12" and "-3" pass, while "", "-" and "+3" do
    // not.
    if (text.empty())
        return false;
    size_t start = text[0] == '-' ? 1 : 0;
    return start < text.size() && text.find_first_not_of("0123456789", start) == std::string::npos;
}

}  // namespace

Directory::Directory() = default;

Directory::~Directory()
{
    stop();
}

bool Directory::start(const TestCa &ca, const std::string &host, uint16_t port)
{
    // Also valid for the host it serves on, when that is not loopback (a namespace's address).
    std::vector<std::string> addresses = {"127.0.0.1"};
    if (host != "127.0.0.1" && !host.empty())
        addresses.push_back(host);
    certificate_ = ca.issue("p2psim directory", {"localhost"}, addresses);
    host_ = host;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Overwrites both answered addresses, so setAddresses() has to be called after start() to
        // have an effect.
        rendezvousIp_ = relayIp_ = host;
        stopping_ = false;
    }
    return serve(port);
}

bool Directory::serve(uint16_t port)
{
    server_ = std::make_unique<httplib::SSLServer>(certificate_.certificate.get(), certificate_.key.get());
    if (!server_->is_valid())
        return false;
    // One request per connection: a stop then never waits for an idle kept-alive connection.
    server_->set_keep_alive_max_count(1);
    server_->Post("/api/device/connection",
                  [this](const httplib::Request &request, httplib::Response &response) { answer(request, response); });
    const int bound = port == 0 ? server_->bind_to_any_port(host_) : (server_->bind_to_port(host_, port) ? port : -1);
    if (bound <= 0)
        return false;
    // The real port is kept even when 0 was asked for; setRefusing() needs it to hold and later
    // bind the same one.
    port_ = static_cast<uint16_t>(bound);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only reaches a server that is already running.
    while (!server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void Directory::answer(const httplib::Request &request, httplib::Response &response)
{
    DirectoryRequest seen;
    seen.contentType = request.get_header_value("Content-Type");
    seen.body = request.body;
    Json::Value body;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (reader->parse(request.body.data(), request.body.data() + request.body.size(), &body, &errors) &&
        body.isObject()) {
        seen.parsed = true;
        seen.id = body.get("id", "").asString();
        seen.role = body.get("role", "").asString();
        seen.token = body.get("token", "").asString();
    }

    DirectoryFaults faults;
    std::string rendezvousIp, relayIp;
    bool known;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Logged before any delay or fault is applied, so waitForRequests() can return while the
        // client still waits for its answer, and unparsable requests are counted too.
        requests_.push_back(seen);
        changed_.notify_all();
        faults = faults_;
        rendezvousIp = rendezvousIp_;
        relayIp = relayIp_;
        known = devices_.count(seen.id) > 0;
        // Waiting on the condition variable releases the mutex, so other requests and the setters
        // are not held up by the delay. New requests wake it too, but only stopping_ ends it
        // early, and then the handler leaves without building an answer.
        if (faults.delayMs > 0 &&
            changed_.wait_for(lock, std::chrono::milliseconds(faults.delayMs), [this] { return stopping_; }))
            return;
    }
    // The faults apply in this order: a status other than 200 wins over a raw body, and either one
    // makes the member settings below irrelevant.
    if (faults.httpStatus != 200) {
        response.status = faults.httpStatus;
        return;
    }
    if (faults.rawBody) {
        response.set_content(*faults.rawBody, "application/json");
        return;
    }
    Json::Value answer(Json::objectValue);
    if (!faults.omitRendezvous)
        answer["tatip"] = rendezvousIp;
    if (!faults.omitRelay)
        answer["relayip"] = relayIp;
    // An unset value becomes "0" for a known device and "1003" otherwise. A set "7" goes out as
    // the number 7, or as the string "7" with errnoAsString; "abc" is a string in both cases.
    std::string errnoText = faults.errnoValue;
    if (errnoText.empty())
        errnoText = known && seen.parsed ? "0" : std::to_string(kUnknownDevice);
    if (isInteger(errnoText) && !faults.errnoAsString)
        answer["errno"] = Json::Value::Int64(std::stoll(errnoText));
    else
        answer["errno"] = errnoText;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    response.set_content(Json::writeString(writer, answer), "application/json");
}

void Directory::shutDownServer()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set before the server is stopped, so handlers sitting in a delay wake and the join below
        // does not wait out their full delay.
        stopping_ = true;
        changed_.notify_all();
    }
    if (server_)
        server_->stop();
    // The listener thread uses server_, so it has to end before the object is destroyed.
    if (thread_.joinable())
        thread_.join();
    server_.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    // serve() does not clear the flag; left set, it would cut short the delays of a server started
    // again.
    stopping_ = false;
}

void Directory::stop()
{
    shutDownServer();
    holder_.reset();
}

bool Directory::setRefusing(bool refusing)
{
    // Nothing to do before a port was ever bound, or when the wanted state is already in place:
    // holder_ is valid exactly while refusing.
    if (port_ == 0 || refusing == holder_.valid())
        return true;
    if (refusing) {
        shutDownServer();
        holder_ = listenTcp(host_, port_, false, true);
        return holder_.valid();
    }
    // The held port must be released first, or serve() could not bind it.
    holder_.reset();
    return serve(port_);
}

void Directory::setAddresses(const std::string &rendezvousIp, const std::string &relayIp)
{
    std::lock_guard<std::mutex> lock(mutex_);
    rendezvousIp_ = rendezvousIp;
    relayIp_ = relayIp;
}

void Directory::addDevice(const std::string &sessionId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    devices_.insert(sessionId);
}

void Directory::setFaults(const DirectoryFaults &faults)
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = faults;
}

std::vector<DirectoryRequest> Directory::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool Directory::waitForRequests(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts all requests since construction, as the log is not cleared by a restart.
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

}  // namespace p2psim
