/*
 * Runs the punching exchange as one loop on the calling thread, over a single datagram socket. The
 * target list is its state: while empty, the loop registers at intervals and drops whatever does
 * not come from the shunt; once a notice fills it, registration stops and probing starts. The
 * exchange ends with a peer, at the deadline or when stopping() turns true.
 */
#include "BoxUdpPunch.h"

#include "Bytes.h"
#include "UdpShunt.h"

namespace p2psim {

namespace {

constexpr int32_t kRegister = 500;
constexpr int32_t kNotify = -234;

std::vector<UdpEndpoint> parseAddresses(const std::string &list)
{
    std::vector<UdpEndpoint> out;
    size_t begin = 0;
    while (begin < list.size()) {
        size_t end = list.find(';', begin);
        if (end == std::string::npos)
            end = list.size();
        const std::string piece = list.substr(begin, end - begin);
        const size_t colon = piece.find(':');
        if (colon != std::string::npos && piece.find(':', colon + 1) == std::string::npos) {
            const int port = std::atoi(piece.c_str() + colon + 1);
            if (port > 0 && port < 65536)
                out.push_back({piece.substr(0, colon), static_cast<uint16_t>(port)});
        }
        begin = end + 1;
    }
    return out;
}

// Compares the address alone, since a NAT may send from a port other than the listed one.
bool isTarget(const std::vector<UdpEndpoint> &targets, const UdpEndpoint &from)
{
    for (const UdpEndpoint &target : targets)
        if (target.ip == from.ip)
            return true;
    return false;
}

}  // namespace

BoxUdpPunch::Result BoxUdpPunch::run(const std::string &bindHost, const UdpEndpoint &shunt, const std::string &boxId,
                                     const std::string &clientKey, std::chrono::milliseconds limit,
                                     const std::function<bool()> &stopping)
{
    using Clock = std::chrono::steady_clock;
    auto socket = std::make_unique<DatagramSocket>(bindHost, 0);
    if (!socket->valid())
        return {};
    const std::string registration = UdpShunt::record(kRegister, boxId, clientKey, "", 0, 0, "", "");
    const std::string probeA(20, 'A');
    const std::string probeB(20, 'B');
    const auto deadline = Clock::now() + limit;
    auto nextRegistration = Clock::now();
    Clock::time_point nextProbe;
    std::vector<UdpEndpoint> targets;
    while (Clock::now() < deadline && !stopping()) {
        const auto now = Clock::now();
        if (targets.empty() && now >= nextRegistration) {
            socket->sendTo(shunt, registration);
            nextRegistration = now + kRegisterInterval;
        }
        if (!targets.empty() && now >= nextProbe) {
            for (const UdpEndpoint &target : targets)
                socket->sendTo(target, probeA);
            nextProbe = now + kProbeInterval;
        }
        std::string bytes;
        UdpEndpoint from;
        // The short wait lets the loop recheck its timers, the deadline and stopping() even when
        // nothing arrives.
        if (!socket->receive(bytes, from, std::chrono::milliseconds(20)))
            continue;
        if (from == shunt) {
            if (bytes.size() != UdpShunt::kRecordSize || static_cast<int32_t>(readLe32(bytes, 0)) != kNotify ||
                !targets.empty())
                continue;
            // A list with no usable entry leaves targets empty, so registration goes on and a
            // later notice still counts.
            targets = parseAddresses(readField(bytes, 592, 255));
            nextProbe = Clock::now() + kFirstProbeDelay;
            continue;
        }
        if (!isTarget(targets, from))
            continue;
        if (bytes == probeA) {
            for (int i = 0; i < 3; ++i)
                socket->sendTo(from, probeA);
        } else if (bytes == probeB) {
            // Hands over the punched socket itself, because the NAT mapping belongs to its local
            // port.
            return {std::move(socket), from};
        }
    }
    return {};
}

}  // namespace p2psim
