#pragma once

#include "FrontDoor.h"
#include "Reply.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace p2psim {

// One side's registration with the shunt server: the public endpoint ("ip:port", or "0" when
// undetected) and NAT type of each of its connection slots.
struct ShuntRegistration {
    std::string id;                     // the client's own id (for the box: the client it meets)
    std::vector<std::string> addresses;
    std::vector<int32_t> natTypes;
    std::string text;                   // as received
    int count = 0;                      // registrations received (the client repeats them)
};

struct TcpShuntFaults {
    Reply answer;                 // 701 once both sides are registered
    int failuresBeforeAnswer = 0; // 702 this many times first, even with both sides there
};

// The TCP shunt server (10243 in production): pairs a client's registration (700) with the box's
// (720, ours) under the client's own id and answers the client with the box's endpoints (701),
// 702 while the box has not registered yet; the box gets the client's endpoints (721, ours).
class TcpShunt {
public:
    TcpShunt();
    ~TcpShunt() { stop(); }

    bool start(const std::string &host, uint16_t port = 0);
    void stop() { door_.stop(); }
    uint16_t port() const { return door_.port(); }

    void setFaults(const TcpShuntFaults &faults);
    // Registers the box's side for a client's id without a box connection.
    void registerBox(const std::string &clientId, const std::vector<std::string> &addresses,
                     const std::vector<int32_t> &natTypes);

    std::map<std::string, ShuntRegistration> clients() const;
    bool waitFor(const std::function<bool(const std::map<std::string, ShuntRegistration> &)> &ready,
                 std::chrono::milliseconds timeout) const;

    // Parses a registration text ("0;id;n;addr;...;types" with the addresses each followed by
    // ";"); false when it does not have that form.
    static bool parseRegistration(const std::string &text, ShuntRegistration &out);
    // The answer text for a client: the box's types, the client's id, the slot count, the box's
    // endpoints.
    static std::string answerText(const ShuntRegistration &box);

private:
    void serveClient(int fd, Frame first);
    void serveBox(int fd, Frame first);

    FrontDoor door_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    TcpShuntFaults faults_;
    std::map<std::string, ShuntRegistration> clients_;
    std::map<std::string, ShuntRegistration> boxes_;
};

}  // namespace p2psim
