#pragma once

#include "Frame.h"
#include "PeerLink.h"
#include "Reply.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace p2psim {

class FrontDoor;
class Workers;

// What the rendezvous server learnt from one client connection, for tests to check.
struct ClientRecord {
    std::string key;             // from the registration
    std::string sessionId;       // from the description
    std::string version;         // from the description
    int32_t localAddressCount = 0;
    int32_t mask = 0;
    int32_t timeoutMs = 0;
    std::string clientName;      // from the interface registration
    std::string relayIp;         // from the interface registration
    uint16_t relayPort = 0;
    bool described = false;      // 119 arrived
    bool interfacesRegistered = false;  // 106 arrived
    bool confirmSent = false;    // 108 went out
    bool confirmed = false;      // 115 arrived
    std::string confirmKey;      // its payload
    std::vector<int32_t> otherCommands;  // anything else the client sent
};

// What a box told the rendezvous server when it registered.
struct HostRecord {
    std::string sessionId;
    std::string version;
    int32_t interfaceCount = 0;
    int32_t mask = 0;
};

struct RendezvousFaults {
    Reply registration;    // the answer to 103: 104, or 105 when no box has the session id
    Reply description;     // the answer to 119: 120, or 123 when the box has gone
    Reply confirmation;    // 108, once the box reports its tunnel ready
    bool confirmEarly = false;  // send 108 on 106 already, before the box has a tunnel
};

// The rendezvous server: introduces a client to the box registered under the client's session
// id. Serves on the front door's port (first frames 103 and, from boxes, 900).
class Rendezvous {
public:
    explicit Rendezvous(FrontDoor &door);

    void setFaults(const RendezvousFaults &faults);
    RendezvousFaults faults() const;
    // The five server addresses of answer 104 (NAT detection and shunt servers); an empty one
    // is the address the rendezvous server itself serves on.
    void setServerAddresses(const std::array<std::string, 5> &addresses);

    std::vector<ClientRecord> clients() const;
    std::optional<HostRecord> host(const std::string &sessionId) const;
    // Waits until `ready` holds for the client records (checked on every change).
    bool waitFor(const std::function<bool(const std::vector<ClientRecord> &)> &ready,
                 std::chrono::milliseconds timeout) const;
    bool waitForHost(const std::string &sessionId, std::chrono::milliseconds timeout) const;

    // Sends a frame to the client registered with this key (for notices such as 116 and 117).
    bool sendToClient(const std::string &key, int32_t command, const std::string &payload = {});
    void dropClients();

private:
    struct ClientSession {
        explicit ClientSession(int fd) : link(fd) {}
        PeerLink link;
        size_t record = 0;
        bool confirmSent = false;
    };
    struct HostSession {
        explicit HostSession(int fd) : link(fd) {}
        PeerLink link;
        HostRecord record;
    };

    void serveClient(int fd, Frame first);
    void serveHost(int fd, Frame first);
    // Applies a scripted reply; false when the connection is to be dropped.
    bool answer(PeerLink &link, const Reply &reply, int32_t command, const std::string &payload);
    void confirm(const std::shared_ptr<ClientSession> &client, const Reply &reply);
    void onTunnelReport(int32_t command, const std::string &key);
    std::shared_ptr<HostSession> hostFor(const std::string &key) const;
    std::string registerAnswer() const;
    static std::string interfaceAnswer(const HostRecord &host);
    template <typename Change> void updateRecord(size_t index, Change change);

    FrontDoor &door_;
    Workers &workers_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    RendezvousFaults faults_;
    std::array<std::string, 5> serverAddresses_;
    std::vector<ClientRecord> records_;
    std::map<std::string, std::shared_ptr<ClientSession>> clients_;
    std::map<std::string, std::shared_ptr<HostSession>> hosts_;
};

// The session id inside an instance key (session id, "_ctok_", name, "#", counter).
std::string sessionIdOfKey(const std::string &key);

}  // namespace p2psim
