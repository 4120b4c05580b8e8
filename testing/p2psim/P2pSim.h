#pragma once

#include "BoxPeer.h"
#include "DirectExchange.h"
#include "Directory.h"
#include "FrontDoor.h"
#include "Relay.h"
#include "Rendezvous.h"
#include "TcpNatDetect.h"
#include "TcpShunt.h"
#include "UdpNatDetect.h"
#include "UdpShunt.h"
#include "TestCa.h"

#include <cstdint>
#include <memory>
#include <string>

namespace p2psim {

struct P2pSimOptions {
    std::string host = "127.0.0.1";
    uint16_t directoryPort = 0;   // 0: any free port
    uint16_t serverPort = 0;      // rendezvous and relay; 0: any free port
    // The TCP NAT-detection pair (10240-10242 in production) and the TCP shunt server (10243).
    TcpNatDetectPorts tcpNatFirst;
    TcpNatDetectPorts tcpNatSecond;
    // Where the second NAT-detection server listens (empty: host). Answer 104 names it.
    std::string secondHost;
    uint16_t tcpShuntPort = 0;
    // The UDP NAT-detection pair and the UDP shunt server (the same numbers, over UDP); the UDP
    // servers may listen on a host of their own (empty: host).
    std::string udpHost;
    std::string udpSecondHost;          // the second UDP NAT-detection server (empty: udpHost)
    UdpNatDetectPorts udpNatFirst;
    UdpNatDetectPorts udpNatSecond;
    uint16_t udpShuntPort = 0;
    // Where the test CA's certificate is written (empty: a private folder under $TMPDIR).
    std::string caCertificatePath;
    // An existing CA to sign with (PEM), so that p2psim and boxsim can share one bundle.
    std::string caCertificatePem;
    std::string caKeyPem;
    // The box: its session id and the service that its port 80 stands for.
    bool startBox = true;
    std::string boxSessionId = "p2psim-box";
    ServiceTarget boxHttp;        // boxsim's HTTP port
    uint16_t boxHttpTunnelPort = 80;
    std::string boxVersion = "4.3.12";  // what answer 120 reports
    int32_t boxMask = 8;                // the methods the box offers
    std::string boxDirectHost;          // where the box listens for direct connections (empty: none)
    std::string boxUdpHost;             // where the box's UDP socket binds (empty: no UDP punching)
    int boxFirstAliveMs = 2000;
    int boxAliveIntervalMs = 8000;
    // The box's key exchange: modulus (not 0), generator, and its private value (0: drawn per
    // tunnel; never negative). Any modulus works; above 2^31 the products wrap as on a real box of that kind.
    int64_t boxModulus = 2147483647;
    int64_t boxGenerator = 7;
    int64_t boxPrivateValue = 0;
};

// Every tunnel server a client needs, and the box at the other end, on one host. Tests start it
// in-process; tessaro-p2psim wraps it for the demo.
class P2pSim {
public:
    explicit P2pSim(P2pSimOptions options = {});
    ~P2pSim();

    // False when a port cannot be bound or the CA cannot be written.
    bool start();
    void stop();

    // What a client is configured with: the directory's "domain" (host:port), the port of the
    // rendezvous server and the relay, and the CA bundle.
    std::string directoryDomain() const;
    uint16_t directoryPort() const { return directory_.port(); }
    uint16_t rendezvousPort() const { return door_.port(); }
    uint16_t relayPort() const { return door_.port(); }
    const std::string &caCertificatePath() const { return caPath_; }
    const std::string &boxSessionId() const { return options_.boxSessionId; }

    Directory &directory() { return directory_; }
    Rendezvous &rendezvous() { return rendezvous_; }
    Relay &relay() { return relay_; }
    DirectExchange &directExchange() { return direct_; }
    TcpNatDetect &tcpNatDetect() { return tcpNat_; }
    TcpShunt &tcpShunt() { return tcpShunt_; }
    UdpNatDetect &udpNatDetect() { return udpNat_; }
    UdpShunt &udpShunt() { return udpShunt_; }
    FrontDoor &serverPort() { return door_; }
    // Present when startBox was set.
    BoxPeer *box() { return box_.get(); }

    // Connections to the rendezvous port fail while refusing (the client's 3011).
    void setRendezvousRefusing(bool refusing) { door_.setRefusing(refusing); }
    // Connections to the directory fail while refusing (the client's 5007).
    bool setDirectoryRefusing(bool refusing) { return directory_.setRefusing(refusing); }

private:
    P2pSimOptions options_;
    std::unique_ptr<TestCa> ca_;
    std::string caPath_;
    std::string caFolder_;  // removed on destruction when we made it
    Directory directory_;
    FrontDoor door_;
    Rendezvous rendezvous_;
    Relay relay_;
    DirectExchange direct_;
    TcpNatDetect tcpNat_;
    TcpShunt tcpShunt_;
    UdpNatDetect udpNat_;
    UdpShunt udpShunt_;
    std::unique_ptr<BoxPeer> box_;
};

}  // namespace p2psim
