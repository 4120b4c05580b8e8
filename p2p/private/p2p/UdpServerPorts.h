// Where the UDP NAT-detection servers and the UDP shunt server listen.
#pragma once

namespace p2p {

struct UdpServerPorts {
    int natMain = 10240;   // first request and final request
    int natProbeA = 10241;
    int natProbeB = 10242;
    int shunt = 10243;
};

}  // namespace p2p
