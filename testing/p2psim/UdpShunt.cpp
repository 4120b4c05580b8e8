/*
 * Introduces clients and boxes to each other over UDP. A client's registration is stored under its
 * own id and a box's under the id of the client it wants, so the two halves of a pair share one
 * key. One thread receives datagrams; handle updates both maps under mutex_, collects the replies
 * and sends them once the lock is released. Whichever side registers second sets off the notice
 * carrying the other's endpoints.
 */
#include "UdpShunt.h"

#include "Bytes.h"

namespace p2psim {

namespace {

constexpr int32_t kUdpRegister = 500;
constexpr int32_t kAccepted = 501;
constexpr int32_t kPeerUnknown = 503;
constexpr int32_t kUdpNotify = -234;
constexpr int32_t kServerValueBase = 1000;  // ours: the registration's number, echoed by the client

}  // namespace

// The order and widths here must match the offsets that handle reads: own id at 4, peer id at 259,
// public address at 514, count at 556, types at 560 and addresses at 592.
std::string UdpShunt::record(int32_t command, const std::string &ownId, const std::string &peerId,
                             const std::string &publicAddress, int32_t serverValue, int32_t count,
                             const std::string &types, const std::string &addresses)
{
    std::string out;
    appendLe32(out, static_cast<uint32_t>(command));
    appendField(out, ownId, 255);
    appendField(out, peerId, 255);
    appendField(out, publicAddress, 32);
    appendLe16(out, 0);
    appendLe32(out, static_cast<uint32_t>(serverValue));
    appendLe32(out, 0);
    appendLe32(out, static_cast<uint32_t>(count));
    appendField(out, types, 32);
    appendField(out, addresses, 255);
    out.push_back('\0');
    return out;
}

bool UdpShunt::start(const std::string &host, uint16_t port)
{
    socket_ = std::make_unique<DatagramSocket>(host, port);
    if (!socket_->valid())
        return false;
    // The thread reads socket_ without a lock, so the socket must exist before this.
    return workers_.spawn([this] { serve(); });
}

void UdpShunt::setFaults(const UdpShuntFaults &faults)
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = faults;
}

// Sends nothing and leaves the source and counters alone; the client gets the endpoints with the
// reply to its next registration.
void UdpShunt::registerBox(const std::string &clientId, const std::string &addresses, const std::string &types)
{
    std::lock_guard<std::mutex> lock(mutex_);
    UdpShuntEntry &box = boxes_[clientId];
    box.ownId = "box";
    box.peerId = clientId;
    box.addresses = addresses;
    box.types = types;
    box.count = 0;
    // Each endpoint ends in a semicolon, so "a:1;b:2;" counts as 2; a last endpoint without one
    // would not be counted.
    for (char c : addresses)
        box.count += c == ';';
}

std::map<std::string, UdpShuntEntry> UdpShunt::clients() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return clients_;
}

// ready is called with mutex_ held, so it must not call clients() or registerBox. It sees only the
// clients, though box registrations wake it too.
bool UdpShunt::waitFor(const std::function<bool(const std::map<std::string, UdpShuntEntry> &)> &ready,
                       std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ready(clients_); });
}

void UdpShunt::serve()
{
    while (!workers_.stopping()) {
        std::string bytes;
        UdpEndpoint from;
        if (socket_->receive(bytes, from, std::chrono::milliseconds(50)))
            handle(bytes, from);
    }
}

// The ids and public address are written from the receiver's view, while count, types and
// addresses describe the other side.
std::string UdpShunt::noticeFor(const UdpShuntEntry &to, const UdpShuntEntry &about, int32_t serverValue) const
{
    return record(kUdpNotify, to.ownId, about.ownId, to.publicAddress, serverValue, about.count, about.types,
                  about.addresses);
}

void UdpShunt::handle(const std::string &bytes, const UdpEndpoint &from)
{
    if (bytes.size() != kRecordSize || static_cast<int32_t>(readLe32(bytes, 0)) != kUdpRegister)
        return;
    const std::string ownId = readField(bytes, 4, 255);
    const std::string peerId = readField(bytes, 259, 255);
    std::vector<std::pair<UdpEndpoint, std::string>> out;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only a box names a peer, so an empty peer id means a client.
        const bool isBox = !peerId.empty();
        UdpShuntEntry &entry = isBox ? boxes_[peerId] : clients_[ownId];
        // A repeated registration overwrites the endpoints and source, while the counters and
        // arrival times build up.
        entry.ownId = ownId;
        entry.peerId = peerId;
        entry.source = from;
        entry.publicAddress = readField(bytes, 514, 32);
        entry.count = static_cast<int32_t>(readLe32(bytes, 556));
        entry.types = readField(bytes, 560, 32);
        entry.addresses = readField(bytes, 592, 255);
        ++entry.registrations;
        entry.arrivals.push_back(std::chrono::steady_clock::now());
        entry.lastRecord = bytes;
        if (isBox && entry.count == 0) {
            // The box lists the endpoint the server saw.
            entry.publicAddress = from.ip;
            entry.addresses = from.text() + ";";
            entry.count = 1;
            entry.types = "0:";
        }
        // The first registration gives 1001, the second 1002. When a box sets off two notices,
        // both carry the box's number.
        const int32_t value = kServerValueBase + entry.registrations;
        // When silent, the registration is still stored and waiters still wake; only the replies
        // are left out.
        if (!faults_.silent) {
            if (isBox) {
                auto client = clients_.find(peerId);
                if (client == clients_.end()) {
                    // The box's entry stays stored, so a client that registers later is told about
                    // it.
                    out.emplace_back(from, record(kPeerUnknown, ownId, peerId, entry.publicAddress, value, 0, "", ""));
                } else {
                    ++entry.noticesSent;
                    out.emplace_back(from, noticeFor(entry, client->second, value));
                    ++client->second.noticesSent;
                    out.emplace_back(client->second.source, noticeFor(client->second, entry, value));
                }
            } else {
                // Affects only a client's first registration: it gets an empty notice instead of
                // the acceptance, and the box's endpoints wait until the client registers again.
                const bool noticeOnly = faults_.noticeFirst && entry.registrations == 1;
                out.emplace_back(from, noticeOnly ? record(kUdpNotify, ownId, "", entry.publicAddress, value, 0, "", "")
                                                  : record(kAccepted, ownId, "", entry.publicAddress, value, 0, "", ""));
                // Queued after the acceptance, so that the client is sent 501 before the box's
                // endpoints.
                auto box = boxes_.find(ownId);
                if (box != boxes_.end() && !noticeOnly) {
                    ++entry.noticesSent;
                    out.emplace_back(from, noticeFor(entry, box->second, value));
                }
            }
        }
        changed_.notify_all();
    }
    for (const auto &datagram : out)
        socket_->sendTo(datagram.first, datagram.second);
}

}  // namespace p2psim
