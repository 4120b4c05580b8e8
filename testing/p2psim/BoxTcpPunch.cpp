/*
 * Learns which public endpoint the network gives to one local port, trades it for the client's
 * endpoints through the shunt server, and connects to those from the same port. run calls detect,
 * exchangeWithShunt and punch in that order and returns an invalid descriptor as soon as one
 * fails. They share deadline_, which run sets first, so time spent in one step is lost to the
 * next. The local port ties the steps together, because the mapping learnt belongs to that port.
 */
#include "BoxTcpPunch.h"

#include "Bytes.h"
#include "Frame.h"
#include "TcpNatDetect.h"
#include "TcpShunt.h"
#include "Workers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

namespace p2psim {

namespace {
constexpr int32_t kDetectRequest = 600;
constexpr int32_t kDetectAnswer = 601;
constexpr int32_t kFinalRequest = 615;
constexpr int32_t kFinalAnswer = 616;
constexpr int32_t kBoxRegister = 720;     // ours
constexpr int32_t kBoxRegisterRsp = 721;  // ours: the client's registration text
constexpr size_t kRecordSize = 340;
constexpr auto kSlice = std::chrono::milliseconds(100);
constexpr auto kAttemptLimit = std::chrono::milliseconds(700);
constexpr auto kPunchRetryPause = std::chrono::milliseconds(50);

// Only for the local side of a connect: an empty or unreadable address becomes any interface. A
// remote address that does not parse makes connectFrom fail instead.
sockaddr_in punchAddress(const std::string &ip, uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (ip.empty() || inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1)
        address.sin_addr.s_addr = htonl(INADDR_ANY);
    return address;
}

// A connect from localIp:localPort (port 0: any) with address reuse, as both ends of a punch
// need; invalid on failure or when the time runs out.
UniqueFd connectFrom(const std::string &localIp, uint16_t localPort, const std::string &host, uint16_t port,
                     std::chrono::milliseconds limit)
{
    // Non-blocking so that poll can hold the connect to the limit; a blocking connect would wait
    // for the system's own timeout. The socket is made blocking again once connected.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid())
        return {};
    // Must be set before bind. The same local port is bound again for each probe and punch, while
    // earlier connections from it may still be winding down.
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in local = punchAddress(localIp, localPort);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0)
        return {};
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &remote.sin_addr) != 1)
        return {};
    if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&remote), sizeof remote) != 0) {
        if (errno != EINPROGRESS)
            return {};
        pollfd waiter{fd.get(), POLLOUT, 0};
        // A negative timeout would make poll wait without end, so a limit that has run out becomes
        // 1 ms.
        if (::poll(&waiter, 1, static_cast<int>(std::max<int64_t>(limit.count(), 1))) != 1)
            return {};
        // A failed connect also makes the socket writable; SO_ERROR tells the two apart.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return {};
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    setNoDelay(fd.get());
    return fd;
}

bool localEndpoint(int fd, std::string &ip, uint16_t &port)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return false;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(address.sin_port);
    return true;
}

// A free port on ip, chosen by the system: the probes and the punches all leave from it.
uint16_t freePort(const std::string &ip)
{
    // Only the number is kept. The listener closes on return, which lets connectFrom bind the port
    // itself; 0 means none was found.
    UniqueFd fd = listenTcp(ip, 0, false);
    return fd.valid() ? localPort(fd.get()) : 0;
}
}  // namespace

BoxTcpPunch::BoxTcpPunch(Workers &workers, const BoxPeerConfig &config, BoxStats &stats)
    : workers_(workers), config_(config), stats_(stats)
{
}

std::string BoxTcpPunch::detectRequest(const std::string &id, const std::string &localIp, uint16_t localPort)
{
    std::string request;
    appendField(request, id, 255);
    appendField(request, localIp, 32);
    request.push_back('\0');
    appendLe16(request, localPort);
    return request;
}

namespace {
// Waits for one frame until the deadline, in slices so that stopping the box is not held up.
bool readWithin(Workers &workers, int fd, Frame &frame, std::chrono::steady_clock::time_point deadline)
{
    while (!workers.stopping()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // A wait of 250 ms is made of slices of 100, 100 and 50, so a stop is noticed within about
        // 100 ms.
        const int ready = waitReadable(fd, std::min(left, kSlice));
        if (ready < 0)
            return false;
        if (ready == 1)
            return readFrame(fd, frame, std::chrono::milliseconds(0)) == ReadResult::Frame;
    }
    return false;
}

std::chrono::milliseconds leftUntil(std::chrono::steady_clock::time_point deadline)
{
    // Clamped at zero, so callers can combine it with their own limit through std::min and never
    // get a negative time.
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
}
}  // namespace

UniqueFd BoxTcpPunch::run(const std::string &clientKey)
{
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(config_.tcpPunch.waitMs);
    // The client's detector ids end in "_<interface><box interface>"; ours must differ from them.
    Detected detected;
    if (!detect(clientKey + "_box", detected))
        return {};
    stats_.update([](BoxPeerStats &stats) { ++stats.punchDetections; });
    std::string clientText;
    if (!exchangeWithShunt(clientKey, detected, clientText))
        return {};
    ShuntRegistration client;
    if (!TcpShunt::parseRegistration(clientText, client))
        return {};
    return punch(detected, client.addresses);
}

// Needs one or two rounds. If the value at offset 296 of the first answer is zero, that answer is
// enough and the main connection's port is used. Otherwise four probes leave from a fresh port,
// and a final request on the main connection, kept open for this, brings a second answer with the
// same layout. The fields at the end are read from whichever answer came last. On failure out may
// be partly filled, so run discards it.
bool BoxTcpPunch::detect(const std::string &id, Detected &out)
{
    const BoxTcpPunchConfig &servers = config_.tcpPunch;
    UniqueFd main = connectFrom(servers.localIp, 0, servers.first.host, servers.first.mainPort,
                                std::min(leftUntil(deadline_), std::chrono::milliseconds(2000)));
    uint16_t mainPort = 0;
    if (!main.valid() || !localEndpoint(main.get(), out.localIp, mainPort))
        return false;
    Frame answer;
    // The minimum of 340 bytes covers the last field read below, four bytes at offset 336.
    if (!sendFrame(main.get(), kDetectRequest, detectRequest(id, out.localIp, mainPort)) ||
        !readWithin(workers_, main.get(), answer, deadline_) || answer.command != kDetectAnswer ||
        answer.payload.size() < kRecordSize)
        return false;
    if (readLe32(answer.payload, 296) == 0) {
        // Not translated: the client can reach the port the server saw.
        out.localPort = mainPort;
    } else {
        out.localPort = freePort(out.localIp);
        // The chain stops at the first failure, so the final request is sent only after both ports
        // of both servers have answered. All four probes share one local port, which shows the
        // servers how that port is mapped towards different destinations.
        if (out.localPort == 0 || !probe(out, servers.first.host, servers.first.probePortA, 603, id) ||
            !probe(out, servers.first.host, servers.first.probePortB, 606, id) ||
            !probe(out, servers.second.host, servers.second.probePortA, 609, id) ||
            !probe(out, servers.second.host, servers.second.probePortB, 612, id) ||
            !sendFrame(main.get(), kFinalRequest, id) || !readWithin(workers_, main.get(), answer, deadline_) ||
            answer.command != kFinalAnswer || answer.payload.size() < kRecordSize)
            return false;
    }
    out.natType = static_cast<int32_t>(readLe32(answer.payload, 292));
    out.publicIp = readField(answer.payload, 304, 32);
    out.publicPort = static_cast<uint16_t>(readLe32(answer.payload, 336));
    // Without both an address and a port there is nothing the client could connect to.
    return !out.publicIp.empty() && out.publicPort != 0;
}

// Opens a connection of its own from the shared local port and closes it on return. The answer
// must carry the next command number, 604 for 603, and its payload is ignored.
bool BoxTcpPunch::probe(const Detected &local, const std::string &host, uint16_t port, int32_t command,
                        const std::string &id)
{
    UniqueFd connection = connectFrom(local.localIp, local.localPort, host, port,
                                      std::min(leftUntil(deadline_), std::chrono::milliseconds(2000)));
    Frame answer;
    return connection.valid() && sendFrame(connection.get(), command, id) &&
           readWithin(workers_, connection.get(), answer, deadline_) && answer.command == command + 1;
}

// For key K, public endpoint P:5000 and type 3 the text sent is "0;K;1;P:5000;;3" with a closing
// zero byte. The answer is cut at its first zero byte, or taken whole if it has none.
bool BoxTcpPunch::exchangeWithShunt(const std::string &clientKey, const Detected &detected, std::string &clientText)
{
    UniqueFd shunt = connectTcp(config_.tcpPunch.shuntHost, config_.tcpPunch.shuntPort,
                                std::min(leftUntil(deadline_), std::chrono::milliseconds(2000)));
    // The client's form: flag, id, slot count, each slot's endpoint and ";", then the types.
    const std::string text = "0;" + clientKey + ";1;" + detected.publicIp + ":" + std::to_string(detected.publicPort) +
                             ";;" + std::to_string(detected.natType);
    Frame answer;
    if (!shunt.valid() || !sendFrame(shunt.get(), kBoxRegister, text + '\0') ||
        !readWithin(workers_, shunt.get(), answer, deadline_) || answer.command != kBoxRegisterRsp)
        return false;
    clientText = answer.payload.substr(0, answer.payload.find('\0'));
    return true;
}

UniqueFd BoxTcpPunch::punch(const Detected &local, const std::vector<std::string> &targets)
{
    std::vector<std::pair<std::string, uint16_t>> endpoints;
    // Targets that do not split into address and port, or have port 0, are dropped. If none remain
    // the punch fails at once instead of looping until the deadline.
    for (const std::string &target : targets) {
        std::string ip;
        uint16_t port = 0;
        if (splitEndpoint(target, ip, port) && port != 0)
            endpoints.emplace_back(ip, port);
    }
    if (endpoints.empty())
        return {};
    // Our packets open our router's mapping towards the client's endpoint, the client's open
    // theirs; whichever connect meets the other side's gets through. Only the endpoints the
    // shunt server named are ever connected to.
    while (!workers_.stopping() && std::chrono::steady_clock::now() < deadline_) {
        // The deadline is checked only between rounds. With three endpoints a round can take 2.1
        // seconds, but once the time is up leftUntil gives zero and each remaining attempt waits
        // just 1 ms.
        for (const auto &endpoint : endpoints) {
            stats_.update([](BoxPeerStats &stats) { ++stats.punchAttempts; });
            // Has to leave from local.localPort, because the client was told the public endpoint
            // of that port and aims its own connects there.
            UniqueFd connection = connectFrom(local.localIp, local.localPort, endpoint.first, endpoint.second,
                                              std::min(leftUntil(deadline_), kAttemptLimit));
            if (connection.valid())
                return connection;
        }
        // Connects can be refused at once, and without this pause the loop would then spin until
        // the deadline.
        workers_.sleepFor(kPunchRetryPause);
    }
    return {};
}

}  // namespace p2psim
