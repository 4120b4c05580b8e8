#pragma once

#include "DatagramSocket.h"
#include "Workers.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace p2psim {

// The three UDP ports of one NAT-detection server: main (10240 in production) and the two probe
// ports (10241, 10242). 0 picks a free port.
struct UdpNatDetectPorts {
    uint16_t main = 0;
    uint16_t probeA = 0;
    uint16_t probeB = 0;
};

struct UdpNatDetectFaults {
    bool silent = false;       // answers nothing
    bool forceBehind = false;  // reports every socket as translated, so that the second phase follows
    // Answers this many final requests with NAT type -1 before the real answer.
    int unknownFinals = 0;
};

// What the servers saw from one detection id.
struct UdpNatSighting {
    std::string claimedLocal;           // "ip:port" from the record
    UdpEndpoint mainSource;             // source of the first request
    int firstRequests = 0;              // step-1 records on the main port
    int finalRequests = 0;              // step-0 records on the main port
    // Sources of the probes to first A, first B, second A, second B (port 0 while missing).
    std::array<UdpEndpoint, 4> probeSources;
    std::array<int, 4> probeCounts{};
};

// The pair of UDP NAT-detection servers, in this process on one thread, sharing what they see.
// Request (step 1) on the first main port: the record comes back with the source the server saw,
// behind = 0 when that is the claimed local endpoint (type 0), else behind = 1 and type -1. Records
// on the probe ports are only recorded. Final request (step 0): type 1 when all four probes came
// from one endpoint, 3 when they did not, -1 while any is missing.
class UdpNatDetect {
public:
    UdpNatDetect() = default;
    ~UdpNatDetect() { stop(); }

    // The second server listens on secondHost (empty: host); a client expects both servers on the
    // same port numbers, which then need two hosts.
    bool start(const std::string &host, const UdpNatDetectPorts &first = {}, const UdpNatDetectPorts &second = {},
               const std::string &secondHost = {});
    void stop();

    UdpNatDetectPorts ports(int index) const;
    const std::string &host(int index = 0) const { return index == 0 ? host_ : secondHost_; }

    void setFaults(const UdpNatDetectFaults &faults);
    std::map<std::string, UdpNatSighting> sightings() const;
    bool waitFor(const std::function<bool(const std::map<std::string, UdpNatSighting> &)> &ready,
                 std::chrono::milliseconds timeout) const;

private:
    void serve();
    void handleMain(const DatagramSocket &socket, const std::string &bytes, const UdpEndpoint &from);
    void handleProbe(int probe, const std::string &bytes, const UdpEndpoint &from);

    std::string host_;
    std::string secondHost_;
    // first main, first A, first B, second main, second A, second B
    std::array<std::unique_ptr<DatagramSocket>, 6> sockets_;
    Workers workers_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    UdpNatDetectFaults faults_;
    std::map<std::string, UdpNatSighting> sightings_;
};

}  // namespace p2psim
