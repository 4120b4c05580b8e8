/*
 * Wraps one libuv UDP socket: it sends datagrams from private copies and delivers received ones
 * through an address callback followed by a datagram callback. Given a usable local address, the
 * constructor binds and starts receiving; otherwise the first SendTo with a destination does both.
 * All of this belongs on the thread of the loop, as libuv handles are not thread-safe. The
 * functions at the end list the machine's IPv4 addresses and drop those of no use to a peer.
 */
#include "p2p/CUDPClient.h"

#include <ifaddrs.h>
#include <arpa/inet.h>
#include <net/if.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "p2p/EventLoop.h"
#include "p2p/Log.h"
#include "p2p/TextUtil.h"

namespace p2p {
namespace {

// One receive buffer per thread: each loop runs on its own thread, so no two loops that run at
// the same time share it, and a datagram is only valid during its callbacks anyway.
std::uint8_t* ReceiveBuffer() {
    // Allocated on the thread's first receive and released when the thread ends.
    thread_local std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[CUDPClient::kReceiveBufferSize]);
    return buffer.get();
}

// Keeps the payload together with the request, because libuv needs both until the send callback
// has run.
struct SendRequest {
    uv_udp_send_t request;
    std::unique_ptr<std::uint8_t[]> bytes;
};

}  // namespace

CUDPClient::CUDPClient(uv_loop_t* loop, const InetAddress& local)
    : local_(local), handle_(AllocateHandle<uv_udp_t>()) {
    uv_udp_init(loop, handle_);
    // OnReceive finds its way back to the object through this pointer.
    handle_->data = this;
    if (!local.IsEmpty() && (local.Family() == AF_INET || local.Family() == AF_INET6)) {
        const int rc = uv_udp_bind(handle_, local.SockAddr(), 0);
        // A failed bind is not final: bound_ stays false, and SendTo can later bind to a port the
        // system picks.
        bound_ = rc == 0;
        if (rc != 0) P2PLog(kLogInfo1, "UDP bind %s failed: %s", local.ToString().c_str(), uv_strerror(rc));
    }
    if (bound_) {
        int size = kSocketBufferSize;
        uv_recv_buffer_size(reinterpret_cast<uv_handle_t*>(handle_), &size);
        // Set again because the call takes size by pointer, and libuv reads a value of zero as a
        // question instead of a setting.
        size = kSocketBufferSize;
        uv_send_buffer_size(reinterpret_cast<uv_handle_t*>(handle_), &size);
        uv_udp_recv_start(handle_, &CUDPClient::OnAlloc, &CUDPClient::OnReceive);
    }
}

CUDPClient::~CUDPClient() {
    onDatagram_ = nullptr;
    onAddress_ = nullptr;
    // The handle lives outside the object because uv_close finishes later, on the loop, and needs
    // the memory until then.
    CloseAndFreeHandle(reinterpret_cast<uv_handle_t*>(handle_));
}

// Asks the socket itself, so a bind to port 0 yields the port actually assigned. Gives 0 when the
// socket has no name yet.
int CUDPClient::BoundPort() const {
    sockaddr_storage address{};
    int length = sizeof(address);
    if (uv_udp_getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return InetAddress(reinterpret_cast<sockaddr*>(&address)).Port();
}

bool CUDPClient::SetTtl(int ttl) { return bound_ && uv_udp_set_ttl(handle_, ttl) == 0; }

// A null destination means the connected peer, and naming a destination on a connected socket is
// refused, as libuv does not allow it. True means the datagram was accepted for sending, not that
// it arrived.
bool CUDPClient::SendTo(const InetAddress* destination, const std::uint8_t* bytes, size_t length) {
    sockaddr_storage peer{};
    int peerLength = sizeof(peer);
    const bool connected = uv_udp_getpeername(handle_, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0;
    if (destination != nullptr) {
        if (connected) return false;
        const int family = destination->Family();
        if (family != AF_INET && family != AF_INET6) return false;
        if (!bound_) {
            // Zeroed apart from the family, it is the wildcard address with port 0, so the system
            // chooses the port.
            sockaddr_storage any{};
            any.ss_family = static_cast<sa_family_t>(family);
            if (uv_udp_bind(handle_, reinterpret_cast<sockaddr*>(&any), 0) != 0) return false;
            bound_ = true;
            int size = kSocketBufferSize;
            uv_recv_buffer_size(reinterpret_cast<uv_handle_t*>(handle_), &size);
            size = kSocketBufferSize;
            uv_send_buffer_size(reinterpret_cast<uv_handle_t*>(handle_), &size);
            uv_udp_recv_start(handle_, &CUDPClient::OnAlloc, &CUDPClient::OnReceive);
        }
    } else if (!connected) {
        return false;
    }
    auto* request = new SendRequest;
    // An empty datagram may be sent too; one byte is allocated so that the buffer pointer is a
    // real one.
    request->bytes.reset(new std::uint8_t[length ? length : 1]);
    // With the copy made, the caller may reuse bytes as soon as this returns.
    if (length) std::memcpy(request->bytes.get(), bytes, length);
    uv_buf_t buf = uv_buf_init(reinterpret_cast<char*>(request->bytes.get()), static_cast<unsigned>(length));
    request->request.data = request;
    const int rc = uv_udp_send(&request->request, handle_, &buf, 1, destination ? destination->SockAddr() : nullptr,
                               [](uv_udp_send_t* req, int) { delete static_cast<SendRequest*>(req->data); });
    // When uv_udp_send fails at once it does not run the callback, so the request has to be freed
    // here.
    if (rc != 0) {
        delete request;
        return false;
    }
    return true;
}

void CUDPClient::OnAlloc(uv_handle_t*, size_t, uv_buf_t* buf) {
    *buf = uv_buf_init(reinterpret_cast<char*>(ReceiveBuffer()), kReceiveBufferSize);
}

void CUDPClient::OnReceive(uv_udp_t* handle, ssize_t nread, const uv_buf_t* buf, const sockaddr* addr, unsigned) {
    auto* self = static_cast<CUDPClient*>(handle->data);
    // libuv reports "nothing more to read" as zero bytes without an address and errors as negative
    // counts. Empty datagrams are dropped as well.
    if (self == nullptr || nread <= 0 || addr == nullptr) return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(buf->base);
    // Callbacks may destroy the client: copy what the second one needs first.
    auto onAddress = self->onAddress_;
    auto onDatagram = self->onDatagram_;
    if (onAddress) {
        onAddress(self, self->local_, InetAddress(addr));
        // A cleared data pointer means the first callback destroyed the client, so its second
        // callback must not run. This relies on the handle outliving the client until its close
        // completes.
        if (handle->data == nullptr) return;
    }
    if (onDatagram) onDatagram(bytes, static_cast<size_t>(nread), addr);
}

std::vector<std::string> GetLocalIPList() {
    // Interface addresses rather than a resolver lookup of the host name, which on many systems
    // yields only a loopback alias such as 127.0.1.1.
    std::vector<std::string> list;
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) return list;
    for (ifaddrs* it = interfaces; it != nullptr; it = it->ifa_next) {
        // An interface without an address has a null ifa_addr, which must be tested before the
        // family is read.
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
        if (!(it->ifa_flags & IFF_UP)) continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, text, sizeof(text));
        list.emplace_back(text);
    }
    freeifaddrs(interfaces);
    return list;
}

// Works on the text alone: drops loopback (127.x) and link-local (169.254.x) addresses, which a
// peer elsewhere cannot reach, and anything with fewer than two dotted parts. Order and duplicates
// are kept.
std::vector<std::string> FilterLocalIPList(const std::vector<std::string>& addresses) {
    std::vector<std::string> kept;
    for (const auto& ip : addresses) {
        P2PLog(kLogInfo3, "GetFilterLocalIPList IP:%s", ip.c_str());
        const auto parts = SplitByText(ip, ".");
        if (parts.size() < 2) continue;
        if (parts[0] == "127") continue;
        if (parts[0] == "169" && parts[1] == "254") continue;
        kept.push_back(ip);
    }
    return kept;
}

std::vector<std::string> GetFilterLocalIPList() { return FilterLocalIPList(GetLocalIPList()); }

}  // namespace p2p
