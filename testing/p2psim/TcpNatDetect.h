#pragma once

#include "FrontDoor.h"
#include "Reply.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace p2psim {

// The three TCP ports of one NAT-detection server: the main exchange (10240 in production) and
// the two probe ports (10241, 10242). 0 picks a free port.
struct TcpNatDetectPorts {
    uint16_t main = 0;
    uint16_t probeA = 0;
    uint16_t probeB = 0;
};

// NAT types this server reports (ours: the client only carries them to the shunt server).
namespace nattype {
constexpr int32_t kOpen = 0;            // the connection is not translated
constexpr int32_t kSameMapping = 1;     // one public endpoint for all four probe destinations
constexpr int32_t kMappingPerDestination = 3;  // the public port changes with the destination
constexpr int32_t kUnknown = -1;        // probes missing
}  // namespace nattype

struct TcpNatDetectFaults {
    Reply firstAnswer;       // 601 on request 600
    Reply finalAnswer;       // 616 on request 615
    bool forceBehind = false;  // report every connection as translated, so that probes follow
};

// What the servers saw from one detection id: the main request and each probe's source.
struct TcpNatSighting {
    std::string localIp;      // as the client claimed it in 600
    uint16_t localPort = 0;
    std::string mainSource;   // "ip:port" the main connection came from
    // Sources of the probes 603, 606, 609, 612, in that order; empty when that probe is missing.
    std::array<std::string, 4> probeSources;
    bool finalRequested = false;  // 615 arrived
};

// The pair of TCP NAT-detection servers. Both run in this process and share what they see, as
// the real pair must to classify a mapping from four destinations.
class TcpNatDetect {
public:
    TcpNatDetect() = default;
    ~TcpNatDetect() { stop(); }

    // The second server listens on secondHost when one is given (as in production, where the
    // two servers have addresses of their own and the same ports), else on host.
    bool start(const std::string &host, const TcpNatDetectPorts &first = {}, const TcpNatDetectPorts &second = {},
               const std::string &secondHost = {});
    void stop();

    // index 0: first server, 1: second server.
    TcpNatDetectPorts ports(int index) const;
    const std::string &host() const { return host_; }
    const std::string &secondHost() const { return secondHost_; }

    void setFaults(const TcpNatDetectFaults &faults);
    std::map<std::string, TcpNatSighting> sightings() const;
    bool waitFor(const std::function<bool(const std::map<std::string, TcpNatSighting> &)> &ready,
                 std::chrono::milliseconds timeout) const;

    // The 340-byte detection record of answers 601 and 616.
    static std::string record(const std::string &id, const std::string &localIp, uint32_t localPort,
                              int32_t natType, int32_t behind, const std::string &publicIp, uint32_t publicPort);

private:
    struct Server {
        FrontDoor main;
        FrontDoor probeA;
        FrontDoor probeB;
    };

    void serveMain(int fd, Frame first);
    void serveProbe(int fd, Frame first, int probe);
    bool answer(int fd, Workers &workers, const Reply &reply, int32_t command, const std::string &payload);
    int32_t classify(const TcpNatSighting &sighting) const;

    std::string host_;
    std::string secondHost_;
    std::array<Server, 2> servers_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    TcpNatDetectFaults faults_;
    std::map<std::string, TcpNatSighting> sightings_;
};

// "ip:port" split into its parts; false when it does not have that form.
bool splitEndpoint(const std::string &text, std::string &ip, uint16_t &port);

}  // namespace p2psim
