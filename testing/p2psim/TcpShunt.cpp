/*
 * Plays the shunt server, which swaps endpoints and NAT types between a client and the box
 * registered under the same id. Client and box connections run in separate handlers that meet in
 * clients_ and boxes_, both guarded by mutex_, with changed_ signalling each registration. A
 * client is refused until its box is known and may register again on the same connection, while a
 * box is held until the client appears. Tests can also enter a box directly through registerBox.
 */
#include "TcpShunt.h"

#include "Socket.h"

#include <optional>

namespace p2psim {

namespace {
constexpr int32_t kTcpRegister = 700;
constexpr int32_t kRegisterRsp = 701;
constexpr int32_t kRegisterFailRsp = 702;
constexpr int32_t kTcpBoxRegister = 720;     // ours
constexpr int32_t kTcpBoxRegisterRsp = 721;  // ours: the client's endpoints
// More slots than any client has interfaces times box interfaces; a larger count is refused.
constexpr size_t kMaxSlots = 64;
constexpr auto kShuntIdleTimeout = std::chrono::seconds(30);

// Keeps empty fields, on which parseRegistration's field count depends: "a;;b" gives three fields,
// and empty text gives one empty field.
std::vector<std::string> splitAll(const std::string &text, char separator)
{
    std::vector<std::string> fields;
    size_t begin = 0;
    while (true) {
        const size_t end = text.find(separator, begin);
        fields.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos)
            return fields;
        begin = end + 1;
    }
}

bool parseInt(const std::string &text, long &value)
{
    // 11 characters are enough for the longest 32-bit value, -2147483648.
    if (text.empty() || text.size() > 11)
        return false;
    size_t used = 0;
    try {
        value = std::stol(text, &used);
    } catch (...) {
        return false;
    }
    // stol stops at the first character it cannot use, so "12x" uses 2 of 3 characters and is
    // refused.
    return used == text.size();
}
}  // namespace

TcpShunt::TcpShunt()
{
    door_.route(kTcpRegister, [this](int fd, Frame first) { serveClient(fd, std::move(first)); });
    door_.route(kTcpBoxRegister, [this](int fd, Frame first) { serveBox(fd, std::move(first)); });
}

bool TcpShunt::start(const std::string &host, uint16_t port)
{
    return door_.start(host, port);
}

void TcpShunt::setFaults(const TcpShuntFaults &faults)
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = faults;
}

void TcpShunt::registerBox(const std::string &clientId, const std::vector<std::string> &addresses,
                           const std::vector<int32_t> &natTypes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Registering an id again replaces its addresses and types but keeps counting.
    ShuntRegistration &box = boxes_[clientId];
    box.id = clientId;
    box.addresses = addresses;
    box.natTypes = natTypes;
    ++box.count;
    changed_.notify_all();
}

std::map<std::string, ShuntRegistration> TcpShunt::clients() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return clients_;
}

bool TcpShunt::waitFor(const std::function<bool(const std::map<std::string, ShuntRegistration> &)> &ready,
                       std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // ready runs under mutex_, so it must not call clients() or another method that takes the
    // lock.
    return changed_.wait_for(lock, timeout, [&] { return ready(clients_); });
}

bool TcpShunt::parseRegistration(const std::string &text, ShuntRegistration &out)
{
    const std::vector<std::string> fields = splitAll(text.substr(0, text.find('\0')), ';');
    long count = 0;
    // flag, id, count, one field per slot, the empty field after the last slot's ";", types.
    if (fields.size() < 5 || fields[0] != "0" || !parseInt(fields[2], count) || count < 0 ||
        static_cast<size_t>(count) > kMaxSlots || fields.size() != static_cast<size_t>(count) + 5 ||
        !fields[fields.size() - 2].empty())
        return false;
    // Built in a local, so that out stays untouched when a NAT type turns out to be unreadable.
    ShuntRegistration parsed;
    parsed.id = fields[1];
    parsed.text = text;
    for (long i = 0; i < count; ++i)
        parsed.addresses.push_back(fields[3 + static_cast<size_t>(i)]);
    for (const std::string &type : splitAll(fields.back(), ':')) {
        long value = 0;
        if (!parseInt(type, value))
            return false;
        parsed.natTypes.push_back(static_cast<int32_t>(value));
    }
    out = std::move(parsed);
    return true;
}

// Unlike a registration, the answer starts with the types and has neither the flag nor an empty
// field at the end: types 1 and 3, id abc and two addresses give "1:3;abc;2;a:1;b:2".
std::string TcpShunt::answerText(const ShuntRegistration &box)
{
    std::string types;
    for (size_t i = 0; i < box.natTypes.size(); ++i)
        types += (i ? ":" : "") + std::to_string(box.natTypes[i]);
    std::string text = types + ";" + box.id + ";" + std::to_string(box.addresses.size());
    for (const std::string &address : box.addresses)
        text += ";" + address;
    return text;
}

void TcpShunt::serveClient(int fd, Frame first)
{
    Frame frame = std::move(first);
    int failuresSent = 0;
    do {
        // In a do-while, continue jumps to the condition, so this skips the frame and reads the
        // next one.
        if (frame.command != kTcpRegister)
            continue;
        ShuntRegistration registration;
        if (!parseRegistration(frame.payload, registration))
            return;
        TcpShuntFaults faults;
        std::optional<ShuntRegistration> box;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Faults and box are fetched anew for each registration and copied, so nothing is sent
            // or delayed while the lock is held.
            faults = faults_;
            ShuntRegistration &stored = clients_[registration.id];
            // The new registration replaces the stored one as a whole, so the count has to be
            // carried over first.
            registration.count = stored.count + 1;
            stored = registration;
            auto found = boxes_.find(registration.id);
            if (found != boxes_.end())
                box = found->second;
            changed_.notify_all();
        }
        // Only refusals given while the box is known use up the scripted ones. With
        // failuresBeforeAnswer at 2, the first two such registrations on this connection get 702
        // and the third gets the answer.
        if (!box || failuresSent < faults.failuresBeforeAnswer) {
            if (box)
                ++failuresSent;
            if (!sendFrame(fd, kRegisterFailRsp, {}))
                return;
            continue;
        }
        const Reply &reply = faults.answer;
        if (reply.delayMs > 0 && !door_.workers().sleepFor(std::chrono::milliseconds(reply.delayMs)))
            return;
        if (reply.kind == Reply::Kind::Drop)
            return;
        // A Silent reply matches none of these cases, so nothing is sent and the loop waits for
        // another registration.
        if (reply.kind == Reply::Kind::Normal && !sendFrame(fd, kRegisterRsp, answerText(*box)))
            return;
        if (reply.kind == Reply::Kind::Replace && !sendFrame(fd, reply.command, reply.payload))
            return;
    } while (readFrame(fd, frame, std::chrono::milliseconds(kShuntIdleTimeout)) == ReadResult::Frame);
}

void TcpShunt::serveBox(int fd, Frame first)
{
    ShuntRegistration registration;
    if (!parseRegistration(first.payload, registration))
        return;
    registerBox(registration.id, registration.addresses, registration.natTypes);
    // The box waits for the client's endpoints to punch towards them.
    // Waited for in short slices, so that stopping the server is not held up by a waiting box.
    const auto deadline = std::chrono::steady_clock::now() + kShuntIdleTimeout;
    std::unique_lock<std::mutex> lock(mutex_);
    // A client that registered before the box is found at once, without waiting. The lock is held
    // at each check and given up during wait_for, so serveClient can add the entry.
    while (clients_.count(registration.id) == 0) {
        if (door_.workers().stopping() || std::chrono::steady_clock::now() > deadline)
            return;
        changed_.wait_for(lock, std::chrono::milliseconds(50));
    }
    // Taken under the lock, which is released before sending so that a slow box does not block the
    // other handlers. The text is the client's registration as it arrived, not the form answerText
    // builds.
    const std::string text = clients_[registration.id].text;
    lock.unlock();
    sendFrame(fd, kTcpBoxRegisterRsp, text);
    // Keeps the connection open after the answer until the box sends something, closes it, or the
    // time runs out.
    waitReadable(fd, kShuntIdleTimeout);
}

}  // namespace p2psim
