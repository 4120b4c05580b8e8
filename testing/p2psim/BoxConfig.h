#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace p2psim {

// One TCP NAT-detection server: its address, main port and two probe ports.
struct TcpNatServerAddress {
    std::string host;
    uint16_t mainPort = 10240;
    uint16_t probePortA = 10241;
    uint16_t probePortB = 10242;
};

// Where the box punches TCP from and through (connection method bit 2).
struct BoxTcpPunchConfig {
    TcpNatServerAddress first;   // empty host: the box does not punch
    TcpNatServerAddress second;
    std::string shuntHost;
    uint16_t shuntPort = 10243;
    std::string localIp;         // the box's own address to punch from (empty: what the route picks)
    int waitMs = 4500;           // from the client's arrival until the box gives up and uses the relay
};

struct ServiceTarget {
    std::string host = "127.0.0.1";
    uint16_t port = 0;
};

// How the box peer presents itself and where its services are.
struct BoxPeerConfig {
    std::string sessionId;
    std::string serverHost = "127.0.0.1";  // where the rendezvous server and the relay are
    uint16_t rendezvousPort = 0;
    uint16_t relayPort = 0;
    std::string version = "4.3.12";         // reported to clients in answer 120
    int32_t interfaceCount = 1;
    int32_t mask = 8;                       // connection methods the box offers: relay only
    // The ports a client may map to, and where each really is (80 -> boxsim's HTTP port).
    std::map<uint16_t, ServiceTarget> services;
    // Key exchange: a modulus below 2^31 keeps both ends' arithmetic exact; above it products wrap
    // and the two ends agree only for some private values.
    int64_t modulus = 2147483647;
    int64_t generator = 7;
    int64_t privateValue = 0;               // 0: drawn per tunnel
    // Direct connections: the address the box listens on for a client's direct attempts (empty:
    // the box only uses the relay), and how long it waits for the client to connect in.
    std::string directHost;
    int directWaitMs = 10000;
    // TCP hole punching, when mask has bit 2: tried first, before direct connections and the relay.
    BoxTcpPunchConfig tcpPunch;
    // UDP hole punching: the address the box's UDP socket binds (empty: no punching), the UDP shunt
    // server, how long the box tries, and its KCP silence limit. Boxes from version 4 carry the
    // tunnel over KCP.
    std::string udpHost;
    std::string udpShuntHost = "127.0.0.1";
    uint16_t udpShuntPort = 10243;
    int udpWaitMs = 10000;
    int kcpSilenceMs = 20000;
    int firstAliveMs = 2000;
    int aliveIntervalMs = 8000;
};

struct BoxPeerFaults {
    enum class KeyRequest {
        Normal,
        Omit,      // never sends it: the client's race finds no candidate
        Short,     // sends only P and G (16 bytes)
        WrongKey,  // flips the shared value's lowest bit: nearly no data packet decodes (no integrity check)
        Chosen,    // sends chosenRequest's P, G and A instead of its own (a box that breaks the exchange)
    };
    struct KeyRequestValues {
        int64_t modulus = 0;
        int64_t generator = 0;
        int64_t publicValue = 0;
    };
    KeyRequest keyRequest = KeyRequest::Normal;
    KeyRequestValues chosenRequest;
    int keyRequestDelayMs = 0;
    bool reportReady = true;     // false: the rendezvous server never hears of the tunnel (no 108)
    bool refuseTunnels = false;  // reports failure at once (109), joins nothing
    bool silent = false;         // sends no alive packets
};

}  // namespace p2psim
