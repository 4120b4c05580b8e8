// The tunnel library's interface: plain functions and records, callable from any thread.
// Results are integer codes (0 success); nothing throws across this interface.
#pragma once

#include <cstdint>
#include <string>

struct TunnelInfo {
    int m_nP2PType = 0;
    std::string m_strP2PClientID;
    std::string m_strP2PServerID;
    std::string m_strPeerAddress;
};

struct P2PResultValue {
    int code = 0;
    std::string m_strP2PServerID;
};

typedef void (*TunnelInfoCallback)(const TunnelInfo& info);
typedef void (*TunnelMessageCallback)(const std::string& message);

// Where the library finds its servers and files; set once before the first start. The defaults
// are the production values.
struct P2POptions {
    // CA bundle for the directory service; empty: the system's trusted store.
    std::string caFile;
    // Port of the rendezvous and relay servers.
    int serverPort = 443;
    // Folder of "client.json"; empty: the per-user base folder.
    std::string configFolder;
    // Tests only: divides the long fixed waits (keep-alive, the rendezvous grace period).
    int waitDivisor = 1;
};
void P2PSetOptions(const P2POptions& options);

std::string GetConnClientVersion();

// Looks the box up in the directory, registers with the rendezvous server and returns once the
// tunnel to the box is usable (code 0) or the start failed. The instance key comes back in
// m_strP2PServerID once it was built, also on failure.
P2PResultValue StartConnClient(const std::string& sessionId, const std::string& domain, int timeoutMs,
                               TunnelInfoCallback tunnelCallback, TunnelMessageCallback messageCallback,
                               int connectionTypeMask);

// Stops and destroys the instance; waits for its thread. Unknown keys are no error.
P2PResultValue StopConnClient(const std::string& instanceKey);

TunnelInfo GetClientTunnelInfomation(const std::string& instanceKey);

// Listens on 127.0.0.1:localPort and carries its connections to remotePort on the box. When
// localPort is held by OpenClientListener, the mapping listens on that socket. Only connections
// made by processes of this process's own user are carried; others are closed at once.
P2PResultValue AddClientPortMapping(const std::string& instanceKey, std::uint16_t localPort, std::uint16_t remotePort);

// Holds the local end of the port mappings for a whole session: listens on 127.0.0.1 at localPort
// (0: a port the kernel chooses) and keeps the port through every StopConnClient and
// StartConnClient, so that no other process can take it while the tunnel is opened again;
// connections made meanwhile wait for the next tunnel's mapping. Code 0 with the port in
// *boundPort, or 3006 when the port cannot be had (another socket holds it, or it is held already).
P2PResultValue OpenClientListener(std::uint16_t localPort, std::uint16_t* boundPort);
// Lets the port go. A mapping made on it keeps listening until its tunnel stops. Unknown ports are
// no error.
void CloseClientListener(std::uint16_t localPort);

std::string GetResultText(const P2PResultValue& result);
