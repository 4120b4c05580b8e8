#pragma once

#include "Frame.h"
#include "PeerLink.h"
#include "Reply.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace p2psim {

class FrontDoor;
class Rendezvous;

// How the exchange tells the client where the box listens.
enum class DirectAnswer {
    Respond,  // 205 "boxId;addr;..." (the client connects at once)
    Forward,  // 204 "boxId;clientKey;addr;..." (the client connects a second later)
    Fail,     // 206, and the box is told nothing
};

struct DirectExchangeFaults {
    Reply registration;   // 201 for a key whose box is registered, else 202
    DirectAnswer answer = DirectAnswer::Respond;
    int answerDelayMs = 0;
};

// What a client registered with command 200.
struct DirectClientRecord {
    std::string key;
    std::vector<std::string> addresses;  // "ip:port" of its listeners
    std::string text;                    // as received, up to its NUL
    bool answered = false;               // 204/205/206 went out
};

// The rendezvous server's direct-connection exchange, on the front door (first frame 200 from a
// client, 920 from a box, ours): once both the client's and the box's listened addresses for one
// client key are known, the client gets the box's (204 or 205) and the box the client's (921,
// ours: "clientKey;addr;...").
class DirectExchange {
public:
    DirectExchange(FrontDoor &door, Rendezvous &rendezvous);

    void setFaults(const DirectExchangeFaults &faults);
    // The box's side for a client key without a box connection (tests that play the box).
    void offerBox(const std::string &clientKey, const std::string &boxId, const std::vector<std::string> &addresses);

    std::vector<DirectClientRecord> clients() const;
    bool waitFor(const std::function<bool(const std::vector<DirectClientRecord> &)> &ready,
                 std::chrono::milliseconds timeout) const;

private:
    struct Side {
        std::shared_ptr<PeerLink> link;  // null for a box offered by a test
        std::string id;                  // the box's id (box side)
        std::vector<std::string> addresses;
        std::string text;
    };

    void serveClient(int fd, Frame first);
    void serveBox(int fd, Frame first);
    // Sends both introductions when both sides are there; called with the lock held.
    void pairLocked(const std::string &key);
    void waitForEnd(int fd);

    FrontDoor &door_;
    Rendezvous &rendezvous_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    DirectExchangeFaults faults_;
    std::vector<DirectClientRecord> records_;
    std::map<std::string, Side> clients_;
    std::map<std::string, Side> boxes_;
};

}  // namespace p2psim
