#pragma once

#include "BoxConfig.h"
#include "BoxStats.h"
#include "Socket.h"

#include <string>

namespace p2psim {

class Workers;

// The box's end of TCP hole punching for one client. Learns its own public endpoint from the TCP
// NAT-detection servers (the same exchange the client makes, with this peer's own codec),
// registers it with the shunt server under the client's key (720), receives the client's
// endpoints (721), then connects to each of them from the probed port, again and again, until a
// connection opens (the client connecting towards us at the same time) or the time is up.
class BoxTcpPunch {
public:
    BoxTcpPunch(Workers &workers, const BoxPeerConfig &config, BoxStats &stats);

    // The punched connection, or invalid when none opened within config.tcpPunch.waitMs.
    UniqueFd run(const std::string &clientKey);

    // The 290-byte request 600: id, local address, a zero byte, the local port.
    static std::string detectRequest(const std::string &id, const std::string &localIp, uint16_t localPort);

private:
    struct Detected {
        std::string localIp;
        uint16_t localPort = 0;  // the port the mapping was learnt for; punches leave from it
        std::string publicIp;
        uint16_t publicPort = 0;
        int32_t natType = -1;
    };

    bool detect(const std::string &id, Detected &out);
    bool probe(const Detected &local, const std::string &host, uint16_t port, int32_t command, const std::string &id);
    bool exchangeWithShunt(const std::string &clientKey, const Detected &detected, std::string &clientText);
    UniqueFd punch(const Detected &local, const std::vector<std::string> &targets);

    Workers &workers_;
    const BoxPeerConfig &config_;
    BoxStats &stats_;
    std::chrono::steady_clock::time_point deadline_;
};

}  // namespace p2psim
