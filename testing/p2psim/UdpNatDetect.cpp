/*
 * Answers NAT-detection requests for two servers from one thread that polls six UDP sockets.
 * Records on the probe ports only add to the sighting kept under their id; records on a main port
 * are sent back as a changed copy, and the final answer draws its NAT type from the probe sources
 * gathered so far. mutex_ guards the sightings and the faults, and changed_ wakes waitFor after
 * each record of the right size. The sockets are set up in start before the thread begins, and the
 * thread uses them without the lock.
 */
#include "UdpNatDetect.h"

#include "Bytes.h"

#include <poll.h>

namespace p2psim {

namespace {

// Record layout (420 bytes, little-endian).
constexpr size_t kUdpRecordSize = 420;
// Offsets follow from the field sizes: the id fills 4 to 258, so the local address starts at 259
// and its port at 259 + 33 = 292. Bytes that no constant covers go back as they came.
constexpr size_t kStep = 0;
constexpr size_t kId = 4, kIdSize = 255;
constexpr size_t kLocalAddress = 259, kLocalAddressSize = 33;
constexpr size_t kLocalPort = 292;
constexpr size_t kNatType = 296;
constexpr size_t kBehind = 300;
constexpr size_t kPublicAddress = 308, kPublicAddressSize = 32;
constexpr size_t kPublicPort = 340;

// Overwrites four bytes in place, low byte first. The unsigned cast makes negative values well
// defined: -1 is stored as four 0xff bytes.
void putLe32(std::string &record, size_t offset, int32_t value)
{
    for (int i = 0; i < 4; ++i)
        record[offset + static_cast<size_t>(i)] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xff);
}

// Cuts the text to size - 1 so that a closing zero always fits, and zeroes the rest so that
// nothing of the request's old field stays behind.
void putField(std::string &record, size_t offset, size_t size, const std::string &text)
{
    std::string field = text.substr(0, size - 1);
    field.resize(size, '\0');
    record.replace(offset, size, field);
}

}  // namespace

bool UdpNatDetect::start(const std::string &host, const UdpNatDetectPorts &first, const UdpNatDetectPorts &second,
                         const std::string &secondHost)
{
    host_ = host;
    secondHost_ = secondHost.empty() ? host : secondHost;
    // This order is the index order of sockets_, which ports, serve and the host choice below
    // (under 3 is the first server) all depend on.
    const std::array<uint16_t, 6> wanted = {first.main, first.probeA, first.probeB, second.main, second.probeA, second.probeB};
    for (size_t i = 0; i < wanted.size(); ++i) {
        sockets_[i] = std::make_unique<DatagramSocket>(i < 3 ? host_ : secondHost_, wanted[i]);
        if (!sockets_[i]->valid())
            return false;
    }
    return workers_.spawn([this] { serve(); });
}

void UdpNatDetect::stop()
{
    workers_.stop();
}

UdpNatDetectPorts UdpNatDetect::ports(int index) const
{
    const size_t base = index == 0 ? 0 : 3;
    if (!sockets_[base])
        return {};
    return {sockets_[base]->port(), sockets_[base + 1]->port(), sockets_[base + 2]->port()};
}

void UdpNatDetect::setFaults(const UdpNatDetectFaults &faults)
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = faults;
}

std::map<std::string, UdpNatSighting> UdpNatDetect::sightings() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sightings_;
}

// ready runs with mutex_ held, so it must not call sightings or setFaults, which would lock it
// again. It is also tested at once, so a condition already met returns without waiting.
bool UdpNatDetect::waitFor(const std::function<bool(const std::map<std::string, UdpNatSighting> &)> &ready,
                           std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ready(sightings_); });
}

void UdpNatDetect::serve()
{
    std::array<pollfd, 6> polls{};
    for (size_t i = 0; i < polls.size(); ++i)
        polls[i] = {sockets_[i]->fd(), POLLIN, 0};
    // Probe ports first in every round: a client sends its probes before its final request, and
    // the final answer must see them.
    const std::array<size_t, 6> order = {1, 2, 4, 5, 0, 3};
    while (!workers_.stopping()) {
        // The 50 ms limit lets the loop look at stopping() even when no datagram arrives.
        if (::poll(polls.data(), polls.size(), 50) <= 0)
            continue;
        for (size_t i : order) {
            std::string bytes;
            UdpEndpoint from;
            while (sockets_[i]->receive(bytes, from, std::chrono::milliseconds(0))) {
                if (i == 0 || i == 3)
                    handleMain(*sockets_[i], bytes, from);
                else
                    handleProbe(i < 3 ? static_cast<int>(i) - 1 : static_cast<int>(i) - 2, bytes, from);
            }
        }
    }
}

void UdpNatDetect::handleProbe(int probe, const std::string &bytes, const UdpEndpoint &from)
{
    if (bytes.size() != kUdpRecordSize)
        return;
    const std::string id = readField(bytes, kId, kIdSize);
    std::lock_guard<std::mutex> lock(mutex_);
    UdpNatSighting &sighting = sightings_[id];
    // Port 0 marks a probe not yet seen. The first source is kept and repeats only raise the
    // count.
    if (sighting.probeSources[static_cast<size_t>(probe)].port == 0)
        sighting.probeSources[static_cast<size_t>(probe)] = from;
    ++sighting.probeCounts[static_cast<size_t>(probe)];
    changed_.notify_all();
}

void UdpNatDetect::handleMain(const DatagramSocket &socket, const std::string &bytes, const UdpEndpoint &from)
{
    if (bytes.size() != kUdpRecordSize)
        return;
    const int32_t step = static_cast<int32_t>(readLe32(bytes, kStep));
    const std::string id = readField(bytes, kId, kIdSize);
    // Starting from the request keeps the id and step in the answer.
    std::string answer = bytes;
    bool send = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        UdpNatSighting &sighting = sightings_[id];
        const std::string claimed = readField(bytes, kLocalAddress, kLocalAddressSize) + ":" +
                                    std::to_string(readLe32(bytes, kLocalPort));
        if (step == 1) {
            ++sighting.firstRequests;
            sighting.claimedLocal = claimed;
            // Repeated first requests do not replace this source, which the final answer
            // publishes.
            if (sighting.mainSource.port == 0)
                sighting.mainSource = from;
            // A socket claiming port 4000 but seen from port 61000 counts as behind, with type -1.
            const bool behind = faults_.forceBehind || claimed != from.text();
            putLe32(answer, kBehind, behind ? 1 : 0);
            putLe32(answer, kNatType, behind ? -1 : 0);
            putField(answer, kPublicAddress, kPublicAddressSize, from.ip);
            putLe32(answer, kPublicPort, from.port);
            send = !faults_.silent;
        } else if (step == 0) {
            ++sighting.finalRequests;
            // A missing probe sets -1, which no later probe can change. Sources A, A, B, A give 3;
            // A, A, B and one missing give -1. Probe 0 is checked first, so the comparison never
            // uses a missing one.
            int32_t type = 1;
            for (const UdpEndpoint &probe : sighting.probeSources) {
                if (probe.port == 0)
                    type = -1;
                else if (type != -1 && probe != sighting.probeSources[0])
                    type = 3;
            }
            // With unknownFinals at 2, the first two final requests get -1 and the third gets the
            // real type.
            if (faults_.unknownFinals > 0) {
                --faults_.unknownFinals;
                type = -1;
            }
            // Falls back to the sender of this request when no first request was seen for the id.
            const UdpEndpoint published = sighting.mainSource.port != 0 ? sighting.mainSource : from;
            putLe32(answer, kBehind, 1);
            putLe32(answer, kNatType, type);
            putField(answer, kPublicAddress, kPublicAddressSize, published.ip);
            putLe32(answer, kPublicPort, published.port);
            send = !faults_.silent;
        }
        changed_.notify_all();
    }
    // Sent after the lock is released, so a waiter may see the new counts before the answer has
    // left.
    if (send)
        socket.sendTo(from, answer);
}

}  // namespace p2psim
