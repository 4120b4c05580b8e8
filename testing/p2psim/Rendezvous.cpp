/*
 * Brings clients and hosts together by session id and carries the steps of their connection setup.
 * The front door hands a registering connection to serveClient() or serveHost(), which reads its
 * frames until it ends. A client's interface frame becomes a notice on the host's link, and the
 * host's tunnel report comes back through onTunnelReport() and confirm() to the client's link.
 * mutex_ guards the maps, the records and the faults, and is let go before frames are sent.
 * changed_ wakes callers waiting for a record or a host.
 */
#include "Rendezvous.h"

#include "Bytes.h"
#include "Commands.h"
#include "FrontDoor.h"

namespace p2psim {

std::string sessionIdOfKey(const std::string &key)
{
    // The name part is ours to generate and never holds the infix; a session id might.
    const size_t infix = key.rfind("_ctok_");
    // Searching from the right, "a_ctok_b_ctok_n" gives "a_ctok_b". A key without the infix gives
    // an empty id.
    return infix == std::string::npos ? std::string() : key.substr(0, infix);
}

static std::string textUpToNul(const std::string &payload)
{
    // Without a NUL, find() returns npos and the whole payload is kept.
    return payload.substr(0, payload.find('\0'));
}

Rendezvous::Rendezvous(FrontDoor &door) : door_(door), workers_(door.workers())
{
    // The handlers capture this, so the object must live as long as the door can call them.
    door.route(cmd::kClientRegister, [this](int fd, Frame first) { serveClient(fd, std::move(first)); });
    door.route(cmd::kHostRegister, [this](int fd, Frame first) { serveHost(fd, std::move(first)); });
}

void Rendezvous::setFaults(const RendezvousFaults &faults)
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = faults;
}

RendezvousFaults Rendezvous::faults() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

void Rendezvous::setServerAddresses(const std::array<std::string, 5> &addresses)
{
    std::lock_guard<std::mutex> lock(mutex_);
    serverAddresses_ = addresses;
}

std::vector<ClientRecord> Rendezvous::clients() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

std::optional<HostRecord> Rendezvous::host(const std::string &sessionId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = hosts_.find(sessionId);
    if (found == hosts_.end())
        return std::nullopt;
    return found->second->record;
}

bool Rendezvous::waitFor(const std::function<bool(const std::vector<ClientRecord> &)> &ready,
                         std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate runs with mutex_ held, so it must not call clients(), host() or anything else
    // that locks it.
    return changed_.wait_for(lock, timeout, [&] { return ready(records_); });
}

bool Rendezvous::waitForHost(const std::string &sessionId, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return hosts_.count(sessionId) > 0; });
}

bool Rendezvous::sendToClient(const std::string &key, int32_t command, const std::string &payload)
{
    std::shared_ptr<ClientSession> client;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = clients_.find(key);
        if (found == clients_.end())
            return false;
        client = found->second;
    }
    // The shared pointer keeps the session alive outside the lock. If its connection has ended
    // meanwhile, the detached link makes this return false.
    return client->link.send(command, payload);
}

void Rendezvous::dropClients()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The entries stay in the map: the serving loop of a dropped connection sees the end and
    // erases its own, which needs mutex_ and so cannot disturb this iteration.
    for (auto &client : clients_)
        client.second->link.drop();
}

// Takes an index because a reference into records_ would dangle once another client's registration
// makes the vector grow. The change runs under mutex_ and must not lock it again.
template <typename Change> void Rendezvous::updateRecord(size_t index, Change change)
{
    std::lock_guard<std::mutex> lock(mutex_);
    change(records_[index]);
    changed_.notify_all();
}

std::shared_ptr<Rendezvous::HostSession> Rendezvous::hostFor(const std::string &key) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = hosts_.find(sessionIdOfKey(key));
    return found == hosts_.end() ? nullptr : found->second;
}

std::string Rendezvous::registerAnswer() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::string payload;
    for (const std::string &address : serverAddresses_)
        appendField(payload, address.empty() ? door_.host() : address, 32);
    return payload;
}

std::string Rendezvous::interfaceAnswer(const HostRecord &host)
{
    std::string payload(kHostInterfaceRspSize, '\0');
    // Cut to 383 bytes, the version ends at offset 510 at the latest, so byte 511 stays NUL ahead
    // of the numbers at 512. Replacing as many bytes as are put in keeps the later offsets in
    // place.
    const std::string version = host.version.substr(0, 511 - 128);
    payload.replace(128, version.size(), version);
    std::string numbers;
    appendLe32(numbers, static_cast<uint32_t>(host.interfaceCount));
    appendLe32(numbers, static_cast<uint32_t>(host.mask));
    payload.replace(512, numbers.size(), numbers);
    return payload;
}

// The result says whether to go on serving, not whether an answer went out: Silent sends nothing
// yet returns true, while Drop returns false. The delay is spent on the calling thread, so it also
// holds up the next frames of the connection that thread reads.
bool Rendezvous::answer(PeerLink &link, const Reply &reply, int32_t command, const std::string &payload)
{
    if (reply.delayMs > 0 && !workers_.sleepFor(std::chrono::milliseconds(reply.delayMs)))
        return false;
    switch (reply.kind) {
    case Reply::Kind::Normal:
        return link.send(command, payload);
    case Reply::Kind::Replace:
        return link.send(reply.command, reply.payload);
    case Reply::Kind::Silent:
        return true;
    case Reply::Kind::Drop:
        link.drop();
        return false;
    }
    return false;
}

void Rendezvous::serveClient(int fd, Frame first)
{
    const std::string key = textUpToNul(first.payload);
    auto session = std::make_shared<ClientSession>(fd);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The record and the session are published under one lock, so whoever finds the session
        // also finds its record. A second connection with the same key takes over the map entry
        // but gets a record of its own; the first is still served by its own loop.
        ClientRecord record;
        record.key = key;
        records_.push_back(record);
        session->record = records_.size() - 1;
        clients_[key] = session;
        changed_.notify_all();
    }

    const RendezvousFaults faults = this->faults();
    // A client without a host is told so but stays connected if that answer went out. Later steps
    // look the host up afresh, so one that registers in the meantime is still found.
    bool open = hostFor(key) ? answer(session->link, faults.registration, cmd::kClientRegisterRsp, registerAnswer())
                             : answer(session->link, faults.registration, cmd::kClientRegisterFailRsp, {});
    Frame frame;
    while (open && readFrame(fd, frame) == ReadResult::Frame) {
        const std::string &payload = frame.payload;
        switch (frame.command) {
        case cmd::kClientDescription: {
            updateRecord(session->record, [&](ClientRecord &record) {
                record.described = true;
                record.sessionId = readField(payload, 0, 128);
                record.version = readField(payload, 128, 127);
                // A shorter payload leaves the numbers as they were, since the fixed offsets could
                // lie past its end.
                if (payload.size() >= kDescriptionSize) {
                    record.localAddressCount = static_cast<int32_t>(readLe32(payload, 512));
                    record.mask = static_cast<int32_t>(readLe32(payload, 516));
                    record.timeoutMs = static_cast<int32_t>(readLe32(payload, 520));
                }
            });
            auto host = hostFor(key);
            // The faults are read again here, so a change made while the client is connected
            // applies to its next frame.
            const Reply reply = this->faults().description;
            // The host's record is filled in before the host is published and not changed
            // afterwards, so it can be read without mutex_.
            open = host ? answer(session->link, reply, cmd::kHostInterfaceRsp, interfaceAnswer(host->record))
                        : answer(session->link, reply, cmd::kHostInterfaceFailRsp, {});
            break;
        }
        case cmd::kInterfaceRegister: {
            ClientRecord copy;
            updateRecord(session->record, [&](ClientRecord &record) {
                record.interfacesRegistered = true;
                record.clientName = readField(payload, 513, 255);
                record.relayIp = readField(payload, 768, 32);
                if (payload.size() >= kInterfaceRegisterSize)
                    record.relayPort = readLe16(payload, 800);
                // Copied under the lock, so the notice below can be built without holding it.
                copy = record;
            });
            const RendezvousFaults now = this->faults();
            // This goes out before the host hears of the client. As confirm() acts once per
            // session, the host's later report then sends nothing.
            if (now.confirmEarly)
                confirm(session, now.confirmation);
            auto host = hostFor(key);
            std::string notice;
            appendField(notice, key, 257);
            appendField(notice, copy.relayIp, 32);
            appendLe16(notice, copy.relayPort);
            // Which methods the client races with (from its 119), so that the box does not wait
            // for a punch the client never makes.
            appendLe32(notice, static_cast<uint32_t>(copy.described ? copy.mask : 0));
            // With no host, or one whose link has closed, no tunnel report would follow, so the
            // client is told of the failure at once.
            if (!host || !host->link.send(cmd::kClientArrived, notice))
                session->link.send(cmd::kConnectFailRsp, {});
            break;
        }
        case cmd::kConfirm:
            updateRecord(session->record, [&](ClientRecord &record) {
                record.confirmed = true;
                record.confirmKey = textUpToNul(payload);
            });
            break;
        default:
            updateRecord(session->record, [&](ClientRecord &record) { record.otherCommands.push_back(frame.command); });
            break;
        }
    }

    // Other threads may still hold this session, so the link lets go of the descriptor before this
    // method returns.
    session->link.detach();
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = clients_.find(key);
    // A newer connection may have taken over the key, and its entry must stay. The record is kept
    // either way.
    if (found != clients_.end() && found->second == session)
        clients_.erase(found);
}

void Rendezvous::confirm(const std::shared_ptr<ClientSession> &client, const Reply &reply)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The client's own thread and a host's thread can both get here. Claiming the flag under
        // the lock before sending lets just one of them answer, and it stays claimed even if the
        // send fails.
        if (client->confirmSent)
            return;
        client->confirmSent = true;
    }
    // The record's flag, unlike the session's, is set only when the normal answer was really sent,
    // not when it was replaced, silenced or dropped.
    if (answer(client->link, reply, cmd::kConnectRsp, {}) && reply.kind == Reply::Kind::Normal)
        updateRecord(client->record, [](ClientRecord &record) { record.confirmSent = true; });
}

void Rendezvous::onTunnelReport(int32_t command, const std::string &key)
{
    std::shared_ptr<ClientSession> client;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = clients_.find(key);
        if (found == clients_.end())
            return;
        client = found->second;
    }
    // A failure uses up the session's one confirmation too, so a ready report after it has no
    // effect.
    if (command == cmd::kTunnelReady)
        confirm(client, faults().confirmation);
    else
        confirm(client, Reply::replace(cmd::kConnectFailRsp));
}

void Rendezvous::serveHost(int fd, Frame first)
{
    auto session = std::make_shared<HostSession>(fd);
    const std::string &payload = first.payload;
    // Checked before any field is read, as the last one takes four bytes from offset 164. Status 1
    // refuses the host and 0 accepts it.
    if (payload.size() < kHostRegisterSize) {
        std::string refused;
        appendLe32(refused, 1);
        session->link.send(cmd::kHostRegisterRsp, refused);
        session->link.detach();
        return;
    }
    session->record.sessionId = readField(payload, 0, 128);
    session->record.version = readField(payload, 128, 32);
    session->record.interfaceCount = static_cast<int32_t>(readLe32(payload, 160));
    session->record.mask = static_cast<int32_t>(readLe32(payload, 164));
    const std::string sessionId = session->record.sessionId;
    // Answered before it is published, so that no client notice can overtake the answer.
    std::string status;
    appendLe32(status, 0);
    if (!session->link.send(cmd::kHostRegisterRsp, status)) {
        session->link.detach();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A later registration for the same session id replaces the earlier one, whose loop goes
        // on reading its own connection.
        hosts_[sessionId] = session;
        changed_.notify_all();
    }

    Frame frame;
    while (readFrame(fd, frame) == ReadResult::Frame) {
        // Other commands from the host are read and ignored.
        if (frame.command == cmd::kTunnelReady || frame.command == cmd::kTunnelFailed)
            onTunnelReport(frame.command, textUpToNul(frame.payload));
    }

    session->link.detach();
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = hosts_.find(sessionId);
    // Only this connection's own entry is removed, so a host that has registered again stays
    // reachable.
    if (found != hosts_.end() && found->second == session)
        hosts_.erase(found);
    changed_.notify_all();
}

}  // namespace p2psim
