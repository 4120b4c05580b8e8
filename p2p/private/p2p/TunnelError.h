#pragma once

// The tunnel's result codes: 1xxx from the rendezvous server, 2xxx the host side's, 3xxx the
// client side's. The C-style API carries them as these integers (P2PResultValue::code and the
// callbacks), which its callers and the logs already know; code() gives a value's integer.
enum class TunnelError : int {
    Success = 0,
    RendezvousUnknownFormat = 1001,
    RendezvousUnknownRole = 1002,
    InvalidSessionId = 1003,
    RendezvousNoTunnelServer = 1004,
    HostNotRegistered = 1005,
    RendezvousUnknownAnswer = 1006,
    HostRendezvousError = 2000,
    HostRegisterTimeout = 2001,
    HostRegisterFailed = 2002,
    HostSessionNotRegistered = 2003,
    HostSessionAlreadyRegistered = 2004,
    HostTunnelMissing = 2005,
    HostPortInUse = 2006,
    HostPortNotMapped = 2007,
    HostPortNotListening = 2008,
    HostConfigMissing = 2009,
    HostOutOfMemory = 2010,
    RendezvousError = 3000,
    ConnectTimeout = 3001,
    ConnectFailed = 3002,
    ServerIdUnknown = 3003,
    InstanceExists = 3004,
    TunnelMissing = 3005,
    PortInUse = 3006,
    PortNotMapped = 3007,
    PortNotListening = 3008,
    ConfigMissing = 3009,
    OutOfMemory = 3010,
    TunnelServerConnectFailed = 3011,
    NicRegisterFailed = 3012,
};

constexpr int code(TunnelError error) { return static_cast<int>(error); }
