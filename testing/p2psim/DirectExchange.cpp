/*
 * Introduces a client and a box to each other so that they can connect directly. Each connection
 * arrives through the front door with its first frame, is stored as a Side under the client key,
 * and then stays in waitForEnd until the peer goes quiet or leaves. Whichever side is stored
 * second makes pairLocked find both and hand the sending to a worker thread. One mutex guards the
 * sides, the records and the faults; the records outlive their connections so that tests can look
 * at them afterwards.
 */
#include "DirectExchange.h"

#include "FrontDoor.h"
#include "Rendezvous.h"
#include "Socket.h"

namespace p2psim {

namespace {
constexpr int32_t kRegisterAddresses = 200;
constexpr int32_t kRegisterAccepted = 201;
constexpr int32_t kRegisterRefused = 202;
constexpr int32_t kForward = 204;
constexpr int32_t kRespond = 205;
constexpr int32_t kFail = 206;
constexpr int32_t kBoxAddresses = 920;       // ours
constexpr int32_t kBoxIntroduction = 921;    // ours
constexpr auto kIdleTimeout = std::chrono::minutes(2);

std::vector<std::string> splitFields(const std::string &text)
{
    // The result has at least one element, even for empty text, so callers may read fields[0]
    // unchecked. "k;a:1;b:2" gives "k", "a:1", "b:2"; a trailing ';' adds an empty last field.
    std::vector<std::string> fields;
    size_t begin = 0;
    while (true) {
        const size_t end = text.find(';', begin);
        fields.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos)
            return fields;
        begin = end + 1;
    }
}

std::string joinFields(const std::vector<std::string> &fields)
{
    // Each field brings its own leading ';', so the result can be appended straight to an id or
    // key, and an empty list adds nothing.
    std::string text;
    for (const std::string &field : fields)
        text += ";" + field;
    return text;
}
}  // namespace

DirectExchange::DirectExchange(FrontDoor &door, Rendezvous &rendezvous) : door_(door), rendezvous_(rendezvous)
{
    // The handlers capture this object, so it must live as long as the door can still call them.
    door.route(kRegisterAddresses, [this](int fd, Frame first) { serveClient(fd, std::move(first)); });
    door.route(kBoxAddresses, [this](int fd, Frame first) { serveBox(fd, std::move(first)); });
}

void DirectExchange::setFaults(const DirectExchangeFaults &faults)
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = faults;
}

std::vector<DirectClientRecord> DirectExchange::clients() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

bool DirectExchange::waitFor(const std::function<bool(const std::vector<DirectClientRecord> &)> &ready,
                             std::chrono::milliseconds timeout) const
{
    // The predicate runs with the mutex held: it must look only at the records it is given and not
    // call back into this object.
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ready(records_); });
}

void DirectExchange::offerBox(const std::string &clientKey, const std::string &boxId,
                              const std::vector<std::string> &addresses)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The link stays null, so pairLocked answers the client but sends no introduction to a box.
    // The entry remains for later clients with this key until another box replaces it.
    Side box;
    box.id = boxId;
    box.addresses = addresses;
    boxes_[clientKey] = std::move(box);
    pairLocked(clientKey);
}

void DirectExchange::pairLocked(const std::string &key)
{
    auto client = clients_.find(key);
    auto box = boxes_.find(key);
    if (client == clients_.end() || box == boxes_.end() || !client->second.link)
        return;
    // Copied along with the links and texts below, because the worker runs after the lock is
    // released and the faults or sides may have changed by then. With box id "b", key "k" and
    // address "a:1", Respond sends "b;a:1" and Forward "b;k;a:1"; Fail keeps the text empty.
    const DirectExchangeFaults faults = faults_;
    std::string toClient;
    int32_t command = kFail;
    if (faults.answer == DirectAnswer::Respond) {
        command = kRespond;
        toClient = box->second.id + joinFields(box->second.addresses);
    } else if (faults.answer == DirectAnswer::Forward) {
        command = kForward;
        toClient = box->second.id + ";" + key + joinFields(box->second.addresses);
    }
    std::shared_ptr<PeerLink> clientLink = client->second.link;
    std::shared_ptr<PeerLink> boxLink = box->second.link;
    const std::string toBox = key + joinFields(client->second.addresses);
    // Every record with this key is marked, so a client that registered twice has both answered.
    // The mark is set before the worker's delay and send, so a waiter can wake before the answer
    // reaches the client.
    for (DirectClientRecord &record : records_)
        if (record.key == key)
            record.answered = true;
    changed_.notify_all();
    // Sent from a thread of its own: the answer may be delayed, and no send happens under the lock.
    door_.workers().spawn([this, faults, command, toClient, toBox, clientLink, boxLink] {
        if (faults.answerDelayMs > 0 && !door_.workers().sleepFor(std::chrono::milliseconds(faults.answerDelayMs)))
            return;
        clientLink->send(command, toClient + '\0');
        if (boxLink && command != kFail)
            boxLink->send(kBoxIntroduction, toBox + '\0');
    });
}

void DirectExchange::waitForEnd(int fd)
{
    Frame frame;
    // Later frames are read and dropped; only the end of the connection matters here. The two
    // minutes start again with each frame, so a peer that keeps sending stays registered.
    while (readFrame(fd, frame, std::chrono::milliseconds(kIdleTimeout)) == ReadResult::Frame) {
    }
}

void DirectExchange::serveClient(int fd, Frame first)
{
    const std::string text = first.payload.substr(0, first.payload.find('\0'));
    std::vector<std::string> fields = splitFields(text);
    const std::string key = fields[0];
    auto link = std::make_shared<PeerLink>(fd);
    // Asked before mutex_ is taken, so the rendezvous server is not called under this object's
    // lock.
    const bool boxKnown = rendezvous_.host(sessionIdOfKey(key)).has_value();
    Reply reply;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reply = faults_.registration;
        DirectClientRecord record;
        record.key = key;
        record.addresses.assign(fields.begin() + 1, fields.end());
        record.text = text;
        records_.push_back(record);
        changed_.notify_all();
    }
    if (reply.delayMs > 0 && !door_.workers().sleepFor(std::chrono::milliseconds(reply.delayMs)))
        return;
    // Decides whether the client takes part in the pairing. A silent or refused registration still
    // does, since only a dropped reply or a failed send clears it.
    bool sent = true;
    switch (reply.kind) {
    case Reply::Kind::Normal:
        sent = link->send(boxKnown ? kRegisterAccepted : kRegisterRefused, {});
        break;
    case Reply::Kind::Replace:
        sent = link->send(reply.command, reply.payload);
        break;
    case Reply::Kind::Silent:
        break;
    case Reply::Kind::Drop:
        sent = false;
        break;
    }
    if (sent) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Side client;
            client.link = link;
            client.addresses.assign(fields.begin() + 1, fields.end());
            // A client behind NAT reaches the box from its router's address, not from one it
            // listens on: the box is told that one too, or it would refuse its own client.
            const std::string observed = peerAddress(fd);
            // Only the IP part is compared: the port of this connection differs from the client's
            // listening ports anyway. If no listed address has the observed IP, the whole observed
            // "ip:port" is added to what the box is told.
            const std::string observedIp = observed.substr(0, observed.find(':'));
            bool listed = false;
            for (const std::string &address : client.addresses)
                listed = listed || address.substr(0, address.find(':')) == observedIp;
            if (!listed && !observed.empty())
                client.addresses.push_back(observed);
            clients_[key] = std::move(client);
            pairLocked(key);
        }
        waitForEnd(fd);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = clients_.find(key);
    // A newer connection with the same key may have replaced the entry; comparing the links keeps
    // this older one from removing it.
    if (found != clients_.end() && found->second.link == link)
        clients_.erase(found);
    link->detach();
}

void DirectExchange::serveBox(int fd, Frame first)
{
    // "clientKey;boxId;addr;...": the box names the client it expects and where it listens.
    const std::vector<std::string> fields = splitFields(first.payload.substr(0, first.payload.find('\0')));
    // Key and box id are required, addresses are not: "k;b" registers a box with an empty address
    // list. The check also keeps fields.begin() + 2 within the vector.
    if (fields.size() < 2)
        return;
    auto link = std::make_shared<PeerLink>(fd);
    const std::string key = fields[0];
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Side box;
        box.link = link;
        box.id = fields[1];
        box.addresses.assign(fields.begin() + 2, fields.end());
        // Replaces an earlier box for the key. If the client is already waiting, it is answered
        // again with the new box's addresses.
        boxes_[key] = std::move(box);
        pairLocked(key);
    }
    waitForEnd(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = boxes_.find(key);
    if (found != boxes_.end() && found->second.link == link)
        boxes_.erase(found);
    link->detach();
}

}  // namespace p2psim
