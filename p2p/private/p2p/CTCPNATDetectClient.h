// Learns, for one local address, under which public endpoint a TCP connection from one local port
// is seen and what kind of NAT lies in front of it, by talking to the two TCP NAT-detection
// servers. Hole punching later connects from the very port probed here, so that the mapping
// learnt is the one its connection uses.
#pragma once

#include <uv.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "p2p/CTCPClient.h"

namespace p2p {

// One NAT-detection server: its address and its three TCP ports.
struct TcpNatServer {
    std::string ip;
    int mainPort = 10240;
    int probePortA = 10241;
    int probePortB = 10242;
};

class CTCPNATDetectClient {
public:
    // Called once per success or failure event.
    using ResultCallback = std::function<void(bool success, CTCPNATDetectClient* detector)>;

    static constexpr size_t kRecordSize = 340;
    static constexpr size_t kRequestSize = 290;
    static constexpr int kProbeCount = 4;

    explicit CTCPNATDetectClient(uv_loop_t* loop);
    ~CTCPNATDetectClient();
    CTCPNATDetectClient(const CTCPNATDetectClient&) = delete;
    CTCPNATDetectClient& operator=(const CTCPNATDetectClient&) = delete;

    void Init(ResultCallback owner, const TcpNatServer& first, const TcpNatServer& second, const std::string& id,
              const std::string& localAddress);

    const std::string& Id() const { return id_; }
    const std::string& LocalAddress() const { return localAddress_; }
    // The local port the detection probed (the main connection's when no probes were needed).
    int ProbePort() const { return probePort_; }
    int ProbeIndex() const { return probeIndex_; }

    // Fields of the last record taken (empty or zero before one arrived).
    std::string RecordId() const;
    std::string PublicAddress() const;
    int PublicPort() const;
    std::int32_t NatType() const;
    std::int32_t Behind() const;

private:
    void OnMainConnected();
    void OnPacket(const CBasePacket& packet);
    // False when the payload is too short to be a record (it is then dropped).
    bool ProcessNatDetectInfo(const CBasePacket& packet);
    void OpenProbe();
    // Binds the client to the local address and *port. When that port is taken and redraw is set,
    // the client is replaced by a fresh one on a newly drawn port (stored in *port), a few times.
    void BindOrRedraw(std::unique_ptr<CTCPClient>& client, int* port, bool redraw);
    void Report(bool success);

    std::array<std::uint8_t, kRecordSize> record_{};
    std::string localAddress_;
    TcpNatServer first_;
    TcpNatServer second_;
    std::string id_;
    int probeIndex_ = 0;
    int probePort_ = 0;
    uv_loop_t* loop_;
    std::unique_ptr<CTCPClient> main_;
    std::unique_ptr<CTCPClient> probe_;
    ResultCallback owner_;
    std::shared_ptr<char> life_ = std::make_shared<char>(0);
};

}  // namespace p2p
