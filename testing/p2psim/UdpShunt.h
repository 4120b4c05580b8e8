#pragma once

#include "DatagramSocket.h"
#include "Workers.h"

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

// One side's registration with the UDP shunt server.
struct UdpShuntEntry {
    std::string ownId;
    std::string peerId;                // empty for a client; the client's id for a box
    UdpEndpoint source;                // where the last registration came from
    std::string publicAddress;         // the text at 514
    int32_t count = 0;
    std::string types;                 // "t:t:"
    std::string addresses;             // "ip:port;ip:port;"
    int registrations = 0;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    std::string lastRecord;            // the 848 bytes as received
    int noticesSent = 0;
};

struct UdpShuntFaults {
    bool silent = false;          // answers nothing
    bool noticeFirst = false;     // answers a client's first registration with a notice, not 501
};

// The UDP shunt server (10243 in production). A client registers (500, empty peer id) and gets
// 501; a box registers (ours: 500 with the client's id as peer id and no addresses, so that the
// server lists the source it saw) and gets 503 while that client has not registered. Once both are
// there each gets a notice (-234) with the other's addresses, the client also on each later
// registration.
class UdpShunt {
public:
    static constexpr size_t kRecordSize = 848;

    UdpShunt() = default;
    ~UdpShunt() { stop(); }

    bool start(const std::string &host, uint16_t port = 0);
    void stop() { workers_.stop(); }
    uint16_t port() const { return socket_ ? socket_->port() : 0; }

    void setFaults(const UdpShuntFaults &faults);
    // Plays the box for a client's id without a box socket: the client's notice lists addresses
    // ("ip:port;...") with types ("t:...").
    void registerBox(const std::string &clientId, const std::string &addresses, const std::string &types = "0:");

    std::map<std::string, UdpShuntEntry> clients() const;
    bool waitFor(const std::function<bool(const std::map<std::string, UdpShuntEntry> &)> &ready,
                 std::chrono::milliseconds timeout) const;

    // An 848-byte record.
    static std::string record(int32_t command, const std::string &ownId, const std::string &peerId,
                              const std::string &publicAddress, int32_t serverValue, int32_t count,
                              const std::string &types, const std::string &addresses);

private:
    void serve();
    void handle(const std::string &bytes, const UdpEndpoint &from);
    // Called with the lock held.
    std::string noticeFor(const UdpShuntEntry &to, const UdpShuntEntry &about, int32_t serverValue) const;

    std::unique_ptr<DatagramSocket> socket_;
    Workers workers_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    UdpShuntFaults faults_;
    std::map<std::string, UdpShuntEntry> clients_;
    std::map<std::string, UdpShuntEntry> boxes_;  // by the client's id
};

}  // namespace p2psim
