/*
 * Plays two NAT-detection servers that tell a client how its connections are translated. The main
 * connection brings the client's own idea of its address, which is compared with the source seen
 * here; if they differ, the client probes four ports and then asks for the final verdict on the
 * main connection. Handlers on different connections meet in sightings_, keyed by the detection id
 * and guarded by mutex_, and each change wakes waitFor. Probes have to be recorded before the
 * final request arrives to count in the verdict.
 */
#include "TcpNatDetect.h"

#include "Bytes.h"
#include "Socket.h"

namespace p2psim {

namespace {
constexpr int32_t kNatDetectRequest = 600;
constexpr int32_t kNatDetectAnswer = 601;
constexpr int32_t kNatFinalRequest = 615;
constexpr int32_t kNatFinalAnswer = 616;
// The probe requests in target order; each is answered with the next number.
constexpr std::array<int32_t, 4> kProbeRequests = {603, 606, 609, 612};
constexpr size_t kDetectRequestSize = 290;
constexpr size_t kIdField = 255;
// How long the main connection waits for the client's final request after the probes.
constexpr auto kFinalRequestTimeout = std::chrono::seconds(30);
}  // namespace

// Needs exactly one colon with digits after it, so IPv6 text is refused; the part before the colon
// is not checked. ip and port are written only on success, and serveMain relies on that for its
// fallback address.
bool splitEndpoint(const std::string &text, std::string &ip, uint16_t &port)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos || colon + 1 == text.size())
        return false;
    unsigned long value = 0;
    for (size_t i = colon + 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9' || value > 65535)
            return false;
        value = value * 10 + static_cast<unsigned long>(text[i] - '0');
    }
    if (value > 65535)
        return false;
    ip = text.substr(0, colon);
    port = static_cast<uint16_t>(value);
    return true;
}

bool TcpNatDetect::start(const std::string &host, const TcpNatDetectPorts &first, const TcpNatDetectPorts &second,
                         const std::string &secondHost)
{
    host_ = host;
    secondHost_ = secondHost.empty() ? host : secondHost;
    const std::array<std::string, 2> hosts = {host_, secondHost_};
    const std::array<TcpNatDetectPorts, 2> wanted = {first, second};
    for (size_t i = 0; i < servers_.size(); ++i) {
        Server &server = servers_[i];
        // Handlers are registered before the doors start, so that the first connection already
        // finds its route.
        server.main.route(kNatDetectRequest, [this](int fd, Frame frame) { serveMain(fd, std::move(frame)); });
        // Probes 603 and 609 go to the first probe port of each server, 606 and 612 to the second;
        // a server answers whichever arrives where, the store keeps them apart by command.
        for (int probe = 0; probe < 4; ++probe) {
            FrontDoor &door = probe % 2 == 0 ? server.probeA : server.probeB;
            door.route(kProbeRequests[static_cast<size_t>(probe)],
                       [this, probe](int fd, Frame frame) { serveProbe(fd, std::move(frame), probe); });
        }
        // After a failure the doors already started keep running until stop() or the destructor.
        if (!server.main.start(hosts[i], wanted[i].main) || !server.probeA.start(hosts[i], wanted[i].probeA) ||
            !server.probeB.start(hosts[i], wanted[i].probeB))
            return false;
    }
    return true;
}

void TcpNatDetect::stop()
{
    for (Server &server : servers_) {
        server.main.stop();
        server.probeA.stop();
        server.probeB.stop();
    }
}

TcpNatDetectPorts TcpNatDetect::ports(int index) const
{
    // index is not checked and must be 0 or 1.
    const Server &server = servers_[static_cast<size_t>(index)];
    return {server.main.port(), server.probeA.port(), server.probeB.port()};
}

void TcpNatDetect::setFaults(const TcpNatDetectFaults &faults)
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = faults;
}

std::map<std::string, TcpNatSighting> TcpNatDetect::sightings() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sightings_;
}

bool TcpNatDetect::waitFor(const std::function<bool(const std::map<std::string, TcpNatSighting> &)> &ready,
                           std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // ready runs with mutex_ held, so it must not call sightings() or setFaults(), which take the
    // same lock.
    return changed_.wait_for(lock, timeout, [&] { return ready(sightings_); });
}

std::string TcpNatDetect::record(const std::string &id, const std::string &localIp, uint32_t localPort,
                                 int32_t natType, int32_t behind, const std::string &publicIp, uint32_t publicPort)
{
    // The field widths fix the layout: 255 + 33 + four numbers of 4 + 32 + 4 = 340 bytes.
    std::string out;
    appendField(out, id, 255);
    appendField(out, localIp, 33);
    appendLe32(out, localPort);
    appendLe32(out, static_cast<uint32_t>(natType));
    appendLe32(out, static_cast<uint32_t>(behind));
    appendLe32(out, 0);
    appendField(out, publicIp, 32);
    appendLe32(out, publicPort);
    return out;
}

// Returns whether the exchange goes on, not whether something was sent: Silent gives true. A sleep
// that reports false ends the connection just as Drop does.
bool TcpNatDetect::answer(int fd, Workers &workers, const Reply &reply, int32_t command, const std::string &payload)
{
    if (reply.delayMs > 0 && !workers.sleepFor(std::chrono::milliseconds(reply.delayMs)))
        return false;
    switch (reply.kind) {
    case Reply::Kind::Normal:
        return sendFrame(fd, command, payload);
    case Reply::Kind::Replace:
        return sendFrame(fd, reply.command, reply.payload);
    case Reply::Kind::Silent:
        return true;
    case Reply::Kind::Drop:
        return false;
    }
    return false;
}

int32_t TcpNatDetect::classify(const TcpNatSighting &sighting) const
{
    // One missing probe is enough for kUnknown, so this check comes before the comparison. With
    // all four present, sources ending in :4000, :4000, :4001 and :4000 give
    // kMappingPerDestination.
    for (const std::string &source : sighting.probeSources)
        if (source.empty())
            return nattype::kUnknown;
    for (const std::string &source : sighting.probeSources)
        if (source != sighting.probeSources[0])
            return nattype::kMappingPerDestination;
    return nattype::kSameMapping;
}

void TcpNatDetect::serveMain(int fd, Frame first)
{
    // A short request cannot be read as one; the connection is closed instead of guessed at.
    if (first.payload.size() < kDetectRequestSize)
        return;
    // Request layout: the id in bytes 0 to 254, the local address from 255, the port in the two
    // bytes at 288, which makes 290 in all.
    const std::string id = readField(first.payload, 0, kIdField);
    const std::string localIp = readField(first.payload, 255, 32);
    const uint16_t localPort = readLe16(first.payload, 288);
    const std::string source = peerAddress(fd);
    std::string sourceIp;
    uint16_t sourcePort = 0;
    splitEndpoint(source, sourceIp, sourcePort);

    TcpNatDetectFaults faults;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The faults are copied once per main connection, so a later setFaults() does not alter
        // the final answer of an exchange under way.
        faults = faults_;
        TcpNatSighting &sighting = sightings_[id];
        sighting.localIp = localIp;
        sighting.localPort = localPort;
        sighting.mainSource = source;
        changed_.notify_all();
    }
    const bool behind = faults.forceBehind || sourceIp != localIp || sourcePort != localPort;
    const std::string firstRecord = record(id, localIp, localPort, behind ? nattype::kUnknown : nattype::kOpen,
                                           behind ? 1 : 0, sourceIp, sourcePort);
    Workers &workers = servers_[0].main.workers();
    if (!answer(fd, workers, faults.firstAnswer, kNatDetectAnswer, firstRecord) || !behind)
        return;

    Frame frame;
    // The time limit applies to each frame anew, and frames with other commands are skipped.
    while (readFrame(fd, frame, std::chrono::milliseconds(kFinalRequestTimeout)) == ReadResult::Frame) {
        if (frame.command != kNatFinalRequest)
            continue;
        const std::string finalId = frame.payload.substr(0, frame.payload.find('\0'));
        TcpNatSighting sighting;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // An id not seen before gets an empty entry here, which classify() reports as
            // kUnknown.
            TcpNatSighting &stored = sightings_[finalId];
            stored.finalRequested = true;
            // Copied so that the answer, which may be delayed by a fault, goes out without holding
            // the lock the probes need.
            sighting = stored;
            changed_.notify_all();
        }
        // The public endpoint is the source of probe 603. If that probe is missing, splitEndpoint
        // fails and the main connection's source stays.
        std::string publicIp = sourceIp;
        uint16_t publicPort = sourcePort;
        splitEndpoint(sighting.probeSources[0], publicIp, publicPort);
        const std::string finalRecord =
            record(finalId, sighting.localIp, sighting.localPort, classify(sighting), 1, publicIp, publicPort);
        if (!answer(fd, workers, faults.finalAnswer, kNatFinalAnswer, finalRecord))
            return;
    }
}

void TcpNatDetect::serveProbe(int fd, Frame first, int probe)
{
    // Without a terminating zero the id is cut at 255 bytes, the width of the id field in request
    // 600, so that both name the same entry.
    const std::string id = first.payload.substr(0, std::min(first.payload.find('\0'), kIdField));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stored before the answer is sent: a client that has all its answers can ask for the
        // verdict at once and find its probes counted.
        sightings_[id].probeSources[static_cast<size_t>(probe)] = peerAddress(fd);
        changed_.notify_all();
    }
    sendFrame(fd, first.command + 1, {});
    // The client closes the probe once it has its answer; wait for that, briefly.
    waitReadable(fd, std::chrono::seconds(5));
}

}  // namespace p2psim
