#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace rawpeer {
class Connection;
}

// The least a client must do to open the tunnel over the relay, spoken byte by byte on blocking
// sockets: the directory's HTTPS request (the client's own body, the same CA bundle, TLS sessions
// resumed between opens as the client's lookups resume them), the rendezvous server's 103/104,
// 119/120 and 106, the relay's 300/301, the box's key request answered and the key derived, the
// 108 that says the box has its tunnel, the 115 confirmation, and a local listening port for the
// mapping. Nothing of the client's own: no threads, no event loop, no other method tried first.
class RawTunnelOpen
{
public:
    // What the client sent, copied so that the box and the servers see the same.
    struct Script {
        std::string directoryUrl;
        std::string directoryBody;
        std::string caBundle;
        std::string serverHost;
        uint16_t serverPort = 0;
        std::string sessionId;
        std::string version;
        int32_t localAddressCount = 0;
        int32_t mask = 0;
        int32_t timeoutMs = 0;
        std::string clientName;
        std::string relayIp;
        uint16_t relayPort = 0;
    };

    explicit RawTunnelOpen(Script script);
    ~RawTunnelOpen();
    RawTunnelOpen(const RawTunnelOpen &) = delete;
    RawTunnelOpen &operator=(const RawTunnelOpen &) = delete;

    // Opens one tunnel under the instance key; true once the box has it and the local port
    // listens. The connections stay open until close().
    bool open(const std::string &instanceKey);
    void close();

private:
    bool askDirectory();

    const Script m_script;
    void *m_share = nullptr;
    std::unique_ptr<rawpeer::Connection> m_rendezvous;
    std::unique_ptr<rawpeer::Connection> m_relay;
    int m_listener = -1;
    std::array<uint8_t, 16> m_key{};
};
