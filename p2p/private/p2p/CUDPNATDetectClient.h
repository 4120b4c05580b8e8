// Learns, for one interface's UDP socket, under which public address and port the socket is seen
// and what NAT type lies in front of it, by exchanging 420-byte records with the two UDP
// NAT-detection servers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "p2p/CUDPClient.h"
#include "p2p/UdpNatRecord.h"
#include "p2p/UdpServerPorts.h"

namespace p2p {

class CUDPNATDetectClient {
public:
    // publicAddress, publicPort, NAT type, interface index; called once per detector.
    using ResultCallback = std::function<void(const std::string&, int, int, int)>;

    static constexpr int kSendRepeats = 3;

    CUDPNATDetectClient() = default;
    CUDPNATDetectClient(const CUDPNATDetectClient&) = delete;
    CUDPNATDetectClient& operator=(const CUDPNATDetectClient&) = delete;

    // Builds the first request from the socket's local address and takes over its datagrams.
    void Init(ResultCallback owner, const std::string& firstServer, const std::string& secondServer,
              const std::string& id, CUDPClient* socket, int index, const UdpServerPorts& ports = UdpServerPorts());
    // Sends the first request three times to the first server's main port.
    void SendFirstRequest();
    // Takes one datagram of the socket.
    void OnReceiveData(const std::uint8_t* bytes, size_t length, const sockaddr* source);

    int Phase() const { return phase_; }
    int Index() const { return index_; }
    bool Reported() const { return reported_; }
    const UdpNatRecord& Record() const { return record_; }

private:
    void SendRecord(const std::string& server, int port, int times);
    bool FromServer(const sockaddr* source) const;
    void Report();

    ResultCallback owner_;
    int phase_ = 0;
    UdpNatRecord record_;
    CUDPClient* socket_ = nullptr;
    std::string firstServer_;
    std::string secondServer_;
    std::string id_;
    int index_ = -1;
    UdpServerPorts ports_;
    bool reported_ = false;
};

}  // namespace p2p
