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
#include "p2p/Log.h"
#include "p2p/SystemRandom.h"
#include "p2p/TextUtil.h"

using namespace p2p;

namespace {

constexpr const char* kVersion = "4.3.12";
constexpr const char* kKeyInfix = "_ctok_";

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<CConnClient>> clients;
    // Clients stopped from their own loop thread cannot be joined there; they are destroyed by
    // the next call that runs on another thread.
    std::vector<std::shared_ptr<CConnClient>> orphans;
    P2POptions options;
    bool counterStarted = false;
    int counter = 0;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

void ReapOrphans() {
    std::vector<std::shared_ptr<CConnClient>> reap;
    {
        std::lock_guard<std::mutex> lock(TheRegistry().mutex);
        for (auto& client : TheRegistry().orphans) {
            if (client->IsLoopThread()) continue;
            reap.push_back(std::move(client));
        }
        auto& orphans = TheRegistry().orphans;
        orphans.erase(std::remove(orphans.begin(), orphans.end(), nullptr), orphans.end());
    }
    reap.clear();
}

std::string MakeInstanceKey(const std::string& sessionId, const std::string& connClientName) {
    int value;
    {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (!r.counterStarted) {
            r.counter = static_cast<int>(SystemRandomBelow(256));
            r.counterStarted = true;
        }
        r.counter = (r.counter + 1) % 256;
        value = r.counter;
    }
    char digits[8];
    std::snprintf(digits, sizeof(digits), "%03d", value);
    return sessionId + kKeyInfix + connClientName + "#" + digits;
}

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
    if (text.empty() || value == 0) return 3000;
    return static_cast<int>(value);
}

}  // namespace

void P2PSetOptions(const P2POptions& options) {
    {
        std::lock_guard<std::mutex> lock(TheRegistry().mutex);
        TheRegistry().options = options;
    }
    SetDirectoryCaFile(options.caFile);
}

std::string GetConnClientVersion() { return kVersion; }

P2PResultValue StartConnClient(const std::string& sessionId, const std::string& domain, int timeoutMs,
                               TunnelInfoCallback tunnelCallback, TunnelMessageCallback messageCallback,
                               int connectionTypeMask) {
    ReapOrphans();
    const P2POptions options = Options();
    const DirectoryAnswer answer = QueryDeviceConnection(domain, sessionId, "client");
    P2PLog(kLogInfo2, "rdz to client rsp:%s\n", answer.text.c_str());
    if (answer.code != 0) return {answer.code, std::string()};
    if (answer.text.empty()) return {3000, std::string()};
    std::string fields[3];
    SplitByChar(answer.text, ',', fields, 3);
    const int directoryCode = DirectoryErrorCode(fields[2]);
    if (directoryCode != 0) return {directoryCode, std::string()};
    if (fields[0].empty()) return {3000, std::string()};

    ClientConfigStore& config = ClientConfigStore::Global();
    if (!config.ConnInvoker(options.configFolder)) return {3009, std::string()};
    const ClientConfigValues values = config.Values();

    ConnClientParam param;
    param.instanceKey = MakeInstanceKey(sessionId, values.connClientName);
    param.sessionId = sessionId;
    param.rendezvousIp = fields[0];
    param.rendezvousPort = static_cast<std::uint16_t>(options.serverPort);
    param.relayIp = fields[1];
    param.relayPort = static_cast<std::uint16_t>(options.serverPort);
    P2PLog(kLogInfo2, "[P2PResultValue StartConnClient]%s\n", param.instanceKey.c_str());
    {
        std::lock_guard<std::mutex> lock(TheRegistry().mutex);
        if (TheRegistry().clients.count(param.instanceKey)) return {3004, std::string()};
    }

    ConnClientRuntime runtime;
    runtime.connClientName = values.connClientName;
    runtime.configuredPrivate = values.keyExchangeValue;
    runtime.waitDivisor = options.waitDivisor;
    auto client = std::make_unique<CConnClient>(param, connectionTypeMask != 0 ? connectionTypeMask : values.defaultMask,
                                                runtime);
    const P2PResultValue started =
        client->Start(timeoutMs < 1000 ? 1000 : timeoutMs, tunnelCallback, messageCallback);
    if (started.code == 0) {
        std::lock_guard<std::mutex> lock(TheRegistry().mutex);
        TheRegistry().clients[param.instanceKey] = std::shared_ptr<CConnClient>(std::move(client));
    } else {
        client.reset();
    }
    return {started.code, param.instanceKey};
}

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
        if (client->IsLoopThread()) {
            std::lock_guard<std::mutex> lock(TheRegistry().mutex);
            TheRegistry().orphans.push_back(std::move(client));
        }
        client.reset();
    }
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
    if (it == TheRegistry().clients.end()) return nullptr;
    if (it->second->IsLoopThread()) {
        inlineCall(*it->second);
        *handledInline = true;
        return nullptr;
    }
    return it->second;
}

}  // namespace

TunnelInfo GetClientTunnelInfomation(const std::string& instanceKey) {
    P2PLog(kLogInfo2, "[TunnelInfo GetClientTunnelInfomation]%s\n", instanceKey.c_str());
    TunnelInfo info;
    bool handled = false;
    auto client = FindClient(instanceKey, [&info](CConnClient& c) { info = c.GetTunnelInfo(); }, &handled);
    if (client) info = client->GetTunnelInfo();
    return info;
}

P2PResultValue AddClientPortMapping(const std::string& instanceKey, std::uint16_t localPort, std::uint16_t remotePort) {
    int code = 0;
    bool handled = false;
    auto client = FindClient(instanceKey, [&](CConnClient& c) { code = c.AddPortMapping(localPort, remotePort); }, &handled);
    if (client) {
        code = client->AddPortMapping(localPort, remotePort);
    } else if (!handled) {
        code = 3003;
    }
    return {code, std::string()};
}

int GetClientForwardedConnectionCount(const std::string& instanceKey) {
    int count = -1;
    bool handled = false;
    auto client = FindClient(instanceKey, [&count](CConnClient& c) { count = c.ForwardedConnectionCount(); }, &handled);
    if (client) count = client->ForwardedConnectionCount();
    return count;
}

double GetClientLoopCpuSeconds(const std::string& instanceKey) {
    double seconds = -1;
    bool handled = false;
    auto client = FindClient(instanceKey, [&seconds](CConnClient& c) { seconds = c.LoopCpuSeconds(); }, &handled);
    if (client) seconds = client->LoopCpuSeconds();
    return seconds;
}

std::string GetResultText(const P2PResultValue& result) {
    static const std::map<int, const char*> texts = {
        {0, "Operation success."},
        {1001, "Rendezvous server receive unknown format data."},
        {1002, "Rendezvous server can not identify the device role(client/host)."},
        {1003, "client/host registered with invalid SID"},
        {1004, "Rendezvous server can not find TaT Server."},
        {1005, "Host not registered"},
        {1006, "Rendezvous server response unknown info"},
        {2000, "Rendezvous server error."},
        {2001, "host register to TaT server timeout."},
        {2002, "host register to TaT server fail."},
        {2003, "host session ID is not registered."},
        {2004, "host session ID is already registered."},
        {2005, "Tunnel does not exist."},
        {2006, "host local port is already used."},
        {2007, "host local port is not in port mapping."},
        {2008, "host local port is not listened."},
        {2009, "Missing host configuration file."},
        {2010, "host out of memory."},
        {3000, "Rendezvous server error."},
        {3001, "client connect host timeout."},
        {3002, "client connect host fail."},
        {3003, "client server ID does not exist."},
        {3004, "Instance have been existed."},
        {3005, "Tunnel does not exist."},
        {3006, "client local port is already used."},
        {3007, "client local port is not in port mapping."},
        {3008, "client local port is not listened."},
        {3009, "Missing client configuration file."},
        {3010, "client out of memory."},
        {3011, "client connect tat fail."},
        {3012, "clinet register nic fail."},
    };
    if (result.code > 5000) return std::string("[CURL_error] ") + curl_easy_strerror(static_cast<CURLcode>(result.code - 5000));
    auto it = texts.find(result.code);
    return it == texts.end() ? "invalid result value." : it->second;
}
