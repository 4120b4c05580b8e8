/*
 * Starts, queries and stops tunnel clients by instance key, and holds local listening ports for
 * their mappings. StartConnClient asks the directory for the server addresses, starts a client and
 * files it under a fresh key; the other client calls look that key up. They share one registry
 * behind one mutex, which is released before a client is started, stopped or joined. A client's
 * own loop thread may call in here too, so the code tells that thread apart: it can neither join
 * itself nor hold the last reference.
 */
#include "p2p/P2PApi.h"
#include "p2p/P2PDiagnostics.h"

#include <curl/curl.h>

#include <cstdio>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "p2p/CConnClient.h"
#include "p2p/ClientConfig.h"
#include "p2p/DirectoryLookup.h"
#include "p2p/LibraryVersion.h"
#include "p2p/SessionListener.h"
#include "p2p/Log.h"
#include "p2p/SystemRandom.h"
#include "p2p/TextUtil.h"
#include "p2p/TunnelError.h"

using namespace p2p;

namespace {

// Separates the two names in an instance key: session "S" and client name "N" with counter 7 give
// "S_ctok_N#007".
constexpr const char* kKeyInfix = "_ctok_";

// State shared by all calls in the process. Each access to the other members happens with mutex
// held.
struct Registry {
    std::mutex mutex;
    // Shared ownership lets a call go on using its client after the lock is released, even if
    // StopConnClient removes the entry meanwhile.
    std::map<std::string, std::shared_ptr<CConnClient>> clients;
    // Clients stopped from their own loop thread cannot be joined there; they are destroyed by
    // the next call that runs on another thread.
    std::vector<std::shared_ptr<CConnClient>> orphans;
    // The sockets of OpenClientListener, by port.
    std::map<std::uint16_t, std::unique_ptr<SessionListener>> listeners;
    P2POptions options;
    // False until the first key is made, when counter gets its random starting point.
    bool counterStarted = false;
    int counter = 0;
};

Registry& TheRegistry() {
    // Built on the first call; the language makes that initialisation safe when several threads
    // arrive at once.
    static Registry registry;
    return registry;
}

// Collects the orphans under the lock but destroys them after it. A destructor joins its loop
// thread, and that thread may itself be waiting for the registry's mutex in a callback, so joining
// under the lock could deadlock.
void ReapOrphans() {
    std::vector<std::shared_ptr<CConnClient>> reap;
    {
        std::lock_guard<std::mutex> lock(TheRegistry().mutex);
        for (auto& client : TheRegistry().orphans) {
            // The calling thread cannot join itself; this client stays for a later call from
            // another thread.
            if (client->IsLoopThread()) continue;
            reap.push_back(std::move(client));
        }
        auto& orphans = TheRegistry().orphans;
        // A moved-from shared_ptr is null, so this drops exactly the entries taken over above and
        // keeps the skipped ones.
        orphans.erase(std::remove(orphans.begin(), orphans.end(), nullptr), orphans.end());
    }
    reap.clear();
}

// Joins both names with a counter that runs from 0 to 255 and starts at a random place. For the
// same names the keys repeat after 256 calls, which is why StartConnClient still checks for a key
// in use.
std::string MakeInstanceKey(const std::string& sessionId, const std::string& connClientName) {
    int value;
    {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (!r.counterStarted) {
            r.counter = static_cast<int>(SystemRandomBelow(256));
            r.counterStarted = true;
        }
        // Steps before use and wraps: 254 gives 255, and 255 gives 0, written as "000".
        r.counter = (r.counter + 1) % 256;
        value = r.counter;
    }
    char digits[8];
    std::snprintf(digits, sizeof(digits), "%03d", value);
    return sessionId + kKeyInfix + connClientName + "#" + digits;
}

// Returns a copy, so the caller works on one consistent set without holding the lock.
P2POptions Options() {
    std::lock_guard<std::mutex> lock(TheRegistry().mutex);
    return TheRegistry().options;
}

// The directory's error field: exactly "0" is success; any other number is the code; text that is
// no number, empty or zero in another spelling cannot be trusted as success.
int DirectoryErrorCode(const std::string& text) {
    if (text == "0") return 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // strtol gives 0 when it finds no digits, so "", "abc" and "00" all end here, while "12"
    // passes on as 12.
    if (text.empty() || value == 0) return code(TunnelError::RendezvousError);
    return static_cast<int>(value);
}

}  // namespace

// StartConnClient copies the options once at its beginning, so a change made here reaches the next
// start and not one already under way.
void P2PSetOptions(const P2POptions& options) {
    {
        std::lock_guard<std::mutex> lock(TheRegistry().mutex);
        TheRegistry().options = options;
    }
    // Called after the lock's scope has ended, so the registry is not blocked meanwhile.
    SetDirectoryCaFile(options.caFile);
}

std::string GetConnClientVersion() { return kLibraryVersion; }

P2PResultValue StartConnClient(const std::string& sessionId, const std::string& domain, int timeoutMs,
                               TunnelInfoCallback tunnelCallback, TunnelMessageCallback messageCallback,
                               int connectionTypeMask) {
    // The caller may be on another thread than the one that stopped an earlier client, so this is
    // a chance to join what was left over.
    ReapOrphans();
    const P2POptions options = Options();
    const DirectoryAnswer answer = QueryDeviceConnection(domain, sessionId, "client");
    P2PLog(kLogInfo2, "rdz to client rsp:%s\n", answer.text.c_str());
    // A failed query passes its own code on; GetResultText can turn it into text. Errors found
    // before the client is built return an empty key.
    if (answer.code != 0) return {answer.code, std::string()};
    if (answer.text.empty()) return {code(TunnelError::RendezvousError), std::string()};
    std::string fields[3];
    // The answer reads "rendezvous,relay,error". For "a,b,0" the start goes on with a and b; for
    // "a,b" the third field stays empty, which DirectoryErrorCode turns into RendezvousError.
    SplitByChar(answer.text, ',', fields, 3);
    const int directoryCode = DirectoryErrorCode(fields[2]);
    if (directoryCode != 0) return {directoryCode, std::string()};
    // Only the rendezvous address is required here; an empty relay address is passed on as it is.
    if (fields[0].empty()) return {code(TunnelError::RendezvousError), std::string()};

    ClientConfigStore& config = ClientConfigStore::Global();
    if (!config.ConnInvoker(options.configFolder)) return {code(TunnelError::ConfigMissing), std::string()};
    const ClientConfigValues values = config.Values();

    ConnClientParam param;
    param.instanceKey = MakeInstanceKey(sessionId, values.connClientName);
    param.sessionId = sessionId;
    param.rendezvousIp = fields[0];
    // The rendezvous and relay servers are both reached on the one configured port.
    param.rendezvousPort = static_cast<std::uint16_t>(options.serverPort);
    param.relayIp = fields[1];
    param.relayPort = static_cast<std::uint16_t>(options.serverPort);
    P2PLog(kLogInfo2, "[P2PResultValue StartConnClient]%s\n", param.instanceKey.c_str());
    {
        std::lock_guard<std::mutex> lock(TheRegistry().mutex);
        // The counter may have come round to a client that is still filed. That client keeps its
        // key and the new start is refused.
        if (TheRegistry().clients.count(param.instanceKey)) return {code(TunnelError::InstanceExists), std::string()};
    }

    ConnClientRuntime runtime;
    runtime.connClientName = values.connClientName;
    runtime.configuredPrivate = values.keyExchangeValue;
    runtime.waitDivisor = options.waitDivisor;
    // A mask of 0 from the caller selects the default from the configuration.
    auto client = std::make_unique<CConnClient>(param, connectionTypeMask != 0 ? connectionTypeMask : values.defaultMask,
                                                runtime);
    // Waits shorter than a second are raised: 0, 200 and negative values all become 1000 ms. No
    // lock is held, so other calls can proceed while this one waits.
    const P2PResultValue started =
        client->Start(timeoutMs < 1000 ? 1000 : timeoutMs, tunnelCallback, messageCallback);
    // Only a client that started gets into the map, so lookups by its key find nothing before this
    // point.
    if (started.code == 0) {
        std::lock_guard<std::mutex> lock(TheRegistry().mutex);
        TheRegistry().clients[param.instanceKey] = std::shared_ptr<CConnClient>(std::move(client));
    } else {
        // The failed client is destroyed here, outside the lock.
        client.reset();
    }
    // The key is returned even when the start failed; the code tells whether a client is filed
    // under it.
    return {started.code, param.instanceKey};
}

// Takes the client out of the map first, so that new lookups miss it, then stops it without the
// lock. An unknown key also gives code 0, so stopping twice does no harm.
P2PResultValue StopConnClient(const std::string& instanceKey) {
    P2PLog(kLogInfo2, "[P2PResultValue StopConnClient]%s\n", instanceKey.c_str());
    std::shared_ptr<CConnClient> client;
    {
        std::lock_guard<std::mutex> lock(TheRegistry().mutex);
        auto it = TheRegistry().clients.find(instanceKey);
        if (it != TheRegistry().clients.end()) {
            client = std::move(it->second);
            TheRegistry().clients.erase(it);
        }
    }
    if (client) {
        client->Stop();
        // On its own loop thread the client has been told to stop but cannot be joined, so its
        // reference is parked instead of dropped.
        if (client->IsLoopThread()) {
            std::lock_guard<std::mutex> lock(TheRegistry().mutex);
            TheRegistry().orphans.push_back(std::move(client));
        }
        // Null already if the client was parked. Otherwise this gives up the reference, and the
        // client is destroyed here unless another call still holds a copy.
        client.reset();
    }
    // A client parked just above is skipped, because the caller is still its loop thread.
    ReapOrphans();
    return {0, std::string()};
}

namespace {

// The client under a key, for a call from outside its loop thread. Calls from its own loop thread
// (inside the tunnel callback) run inline under the lock and get no copy, so the last reference
// never drops on the thread that the destructor has to join.
std::shared_ptr<CConnClient> FindClient(const std::string& instanceKey, const std::function<void(CConnClient&)>& inlineCall,
                                        bool* handledInline) {
    std::lock_guard<std::mutex> lock(TheRegistry().mutex);
    *handledInline = false;
    auto it = TheRegistry().clients.find(instanceKey);
    // Null with handledInline false means an unknown key; null with it true means the call has
    // already been made.
    if (it == TheRegistry().clients.end()) return nullptr;
    if (it->second->IsLoopThread()) {
        // The registry's mutex is held and is not recursive, so inlineCall must not lock it again.
        inlineCall(*it->second);
        *handledInline = true;
        return nullptr;
    }
    // The copy is made under the lock and keeps the client alive for the caller.
    return it->second;
}

// One value asked of the client of instanceKey: straight away when the caller is that client's
// own loop thread, otherwise through the shared pointer after the registry's lock is let go.
template <typename Value, typename Ask>
Value AskClient(const std::string& instanceKey, Value missing, Ask ask) {
    // Stays as it is when the key is unknown, so missing should be a value the question itself
    // does not give.
    Value value = missing;
    bool handled = false;
    auto client = FindClient(instanceKey, [&value, &ask](CConnClient& c) { value = ask(c); }, &handled);
    if (client) value = ask(*client);
    return value;
}

}  // namespace

// An unknown key gives a default-constructed TunnelInfo.
TunnelInfo GetClientTunnelInfomation(const std::string& instanceKey) {
    P2PLog(kLogInfo2, "[TunnelInfo GetClientTunnelInfomation]%s\n", instanceKey.c_str());
    return AskClient(instanceKey, TunnelInfo(), [](CConnClient& c) { return c.GetTunnelInfo(); });
}

P2PResultValue AddClientPortMapping(const std::string& instanceKey, std::uint16_t localPort, std::uint16_t remotePort) {
    // A held port's socket is duplicated under the registry's lock, so a close that runs meanwhile
    // either comes before (the mapping binds the port itself) or leaves this mapping its socket.
    auto heldListener = [localPort] {
        // Must run with the registry's mutex held: FindClient holds it for the inline call, and
        // the other path below takes it itself.
        auto it = TheRegistry().listeners.find(localPort);
        return it == TheRegistry().listeners.end() ? OwnedFd() : it->second->Duplicate();
    };
    int code = 0;
    bool handled = false;
    auto client = FindClient(
        instanceKey, [&](CConnClient& c) { code = c.AddPortMapping(localPort, remotePort, nullptr, heldListener()); },
        &handled);
    if (client) {
        OwnedFd held;
        {
            std::lock_guard<std::mutex> lock(TheRegistry().mutex);
            held = heldListener();
        }
        // Runs after the lock is released, with the duplicate already owned by this call.
        code = client->AddPortMapping(localPort, remotePort, nullptr, std::move(held));
    } else if (!handled) {
        // The local variable named code hides the function of that name, hence the leading colons.
        code = ::code(TunnelError::ServerIdUnknown);
    }
    return {code, std::string()};
}

P2PResultValue OpenClientListener(std::uint16_t localPort, std::uint16_t* boundPort) {
    *boundPort = 0;
    std::lock_guard<std::mutex> lock(TheRegistry().mutex);
    auto& listeners = TheRegistry().listeners;
    // Port 0 asks the system for a free port, so there is no entry to compare it with.
    if (localPort != 0 && listeners.count(localPort)) return {code(TunnelError::PortInUse), std::string()};
    // Null stands for any failed step of opening, and each is reported as PortInUse.
    std::unique_ptr<SessionListener> listener = SessionListener::Open(localPort);
    if (!listener) return {code(TunnelError::PortInUse), std::string()};
    *boundPort = listener->Port();
    // Filed under the port really bound: a request for 0 that got 40000 is found under 40000.
    // std::move is only a cast here, and the pointer is emptied in the assignment, after Port()
    // has been read.
    listeners[listener->Port()] = std::move(listener);
    return {0, std::string()};
}

// An unknown port is ignored. A mapping that was given a duplicate keeps listening, since each
// duplicate descriptor holds the socket open.
void CloseClientListener(std::uint16_t localPort) {
    std::lock_guard<std::mutex> lock(TheRegistry().mutex);
    TheRegistry().listeners.erase(localPort);
}

// Gives -1 for an unknown key, which sets it apart from a client with no connections.
int GetClientForwardedConnectionCount(const std::string& instanceKey) {
    return AskClient(instanceKey, -1, [](CConnClient& c) { return c.ForwardedConnectionCount(); });
}

// Gives -1.0 for an unknown key.
double GetClientLoopCpuSeconds(const std::string& instanceKey) {
    return AskClient(instanceKey, -1.0, [](CConnClient& c) { return c.LoopCpuSeconds(); });
}

// Gives -1 for an unknown key.
int GetClientLoopThreadKernelId(const std::string& instanceKey) {
    return AskClient(instanceKey, -1, [](CConnClient& c) { return c.LoopThreadKernelId(); });
}

// Several codes share one text, so the text alone does not identify the code.
std::string GetResultText(const P2PResultValue& result) {
    static const std::map<int, const char*> texts = {
        {code(TunnelError::Success), "Operation success."},
        {code(TunnelError::RendezvousUnknownFormat), "Rendezvous server receive unknown format data."},
        {code(TunnelError::RendezvousUnknownRole), "Rendezvous server can not identify the device role(client/host)."},
        {code(TunnelError::InvalidSessionId), "client/host registered with invalid SID"},
        {code(TunnelError::RendezvousNoTunnelServer), "Rendezvous server can not find TaT Server."},
        {code(TunnelError::HostNotRegistered), "Host not registered"},
        {code(TunnelError::RendezvousUnknownAnswer), "Rendezvous server response unknown info"},
        {code(TunnelError::HostRendezvousError), "Rendezvous server error."},
        {code(TunnelError::HostRegisterTimeout), "host register to TaT server timeout."},
        {code(TunnelError::HostRegisterFailed), "host register to TaT server fail."},
        {code(TunnelError::HostSessionNotRegistered), "host session ID is not registered."},
        {code(TunnelError::HostSessionAlreadyRegistered), "host session ID is already registered."},
        {code(TunnelError::HostTunnelMissing), "Tunnel does not exist."},
        {code(TunnelError::HostPortInUse), "host local port is already used."},
        {code(TunnelError::HostPortNotMapped), "host local port is not in port mapping."},
        {code(TunnelError::HostPortNotListening), "host local port is not listened."},
        {code(TunnelError::HostConfigMissing), "Missing host configuration file."},
        {code(TunnelError::HostOutOfMemory), "host out of memory."},
        {code(TunnelError::RendezvousError), "Rendezvous server error."},
        {code(TunnelError::ConnectTimeout), "client connect host timeout."},
        {code(TunnelError::ConnectFailed), "client connect host fail."},
        {code(TunnelError::ServerIdUnknown), "client server ID does not exist."},
        {code(TunnelError::InstanceExists), "Instance have been existed."},
        {code(TunnelError::TunnelMissing), "Tunnel does not exist."},
        {code(TunnelError::PortInUse), "client local port is already used."},
        {code(TunnelError::PortNotMapped), "client local port is not in port mapping."},
        {code(TunnelError::PortNotListening), "client local port is not listened."},
        {code(TunnelError::ConfigMissing), "Missing client configuration file."},
        {code(TunnelError::OutOfMemory), "client out of memory."},
        {code(TunnelError::TunnelServerConnectFailed), "client connect tat fail."},
        {code(TunnelError::NicRegisterFailed), "clinet register nic fail."},
    };
    // Values above 5000 carry a curl code: 5028 is curl's 28, a timeout. They are handled before
    // the table, so an entry above 5000 would never be found.
    if (result.code > 5000) return std::string("[CURL_error] ") + curl_easy_strerror(static_cast<CURLcode>(result.code - 5000));
    auto it = texts.find(result.code);
    return it == texts.end() ? "invalid result value." : it->second;
}
