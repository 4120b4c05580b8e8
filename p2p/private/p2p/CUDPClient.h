#pragma once

#include <uv.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "p2p/InetAddress.h"

namespace p2p {

class CUDPClient {
public:
    using DatagramCallback = std::function<void(const std::uint8_t* bytes, size_t length, const sockaddr* sender)>;
    using AddressCallback = std::function<void(CUDPClient* client, InetAddress local, InetAddress sender)>;

    static constexpr int kSocketBufferSize = 102400;
    static constexpr size_t kReceiveBufferSize = 65536;

    // Binds to local (an empty address leaves the socket unbound) and starts receiving.
    CUDPClient(uv_loop_t* loop, const InetAddress& local);
    ~CUDPClient();
    CUDPClient(const CUDPClient&) = delete;
    CUDPClient& operator=(const CUDPClient&) = delete;

    void SetDatagramCallback(DatagramCallback callback) { onDatagram_ = std::move(callback); }
    void SetAddressCallback(AddressCallback callback) { onAddress_ = std::move(callback); }

    // Queues one datagram (the bytes are copied). With a null destination only a connected socket
    // sends. Returns false when nothing was queued.
    bool SendTo(const InetAddress* destination, const std::uint8_t* bytes, size_t length);

    // Sets the IP TTL (the hop limit on IPv6) of the datagrams sent from now on; false on failure.
    bool SetTtl(int ttl);

    const InetAddress& LocalAddress() const { return local_; }
    // The port the socket is bound to (0 when unbound).
    int BoundPort() const;
    bool IsBound() const { return bound_; }

private:
    static void OnAlloc(uv_handle_t* handle, size_t suggested, uv_buf_t* buf);
    static void OnReceive(uv_udp_t* handle, ssize_t nread, const uv_buf_t* buf, const sockaddr* addr,
                          unsigned flags);

    InetAddress local_;
    uv_udp_t* handle_;
    bool bound_ = false;
    DatagramCallback onDatagram_;
    AddressCallback onAddress_;
};

// IPv4 addresses of the host's interfaces that are up, as dotted text.
std::vector<std::string> GetLocalIPList();
// The same without loopback (127.*) and link-local (169.254.*) addresses.
std::vector<std::string> GetFilterLocalIPList();
// The filter on its own, for lists gathered elsewhere.
std::vector<std::string> FilterLocalIPList(const std::vector<std::string>& addresses);

}  // namespace p2p
