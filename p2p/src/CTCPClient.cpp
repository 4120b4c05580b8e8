/*
 * Wraps libuv TCP streams: CTCPClient connects, reads and writes, and CTCPListener turns incoming
 * connections into clients. Received bytes go from OnAlloc, which picks the buffer, to OnRead,
 * which passes them to the frame receiver or to the owned-data callback. Sent frames go straight
 * to WriteBuffers or collect in a batch that is flushed around the loop's poll, and OnWrite gives
 * their buffers back to the pool. Handles point back to their object through data, which the
 * static callbacks test for null because they can run after the object is gone. User callbacks may
 * destroy the client, so code after them checks LifeGuard or touches nothing more.
 */
#include "p2p/CTCPClient.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "p2p/EventLoop.h"
#include "p2p/IoCounters.h"
#include "p2p/Log.h"

namespace p2p {
namespace {

// libuv does not copy the bytes of a write, so the buffers live here until OnWrite runs.
struct WriteRequest {
    uv_write_t request;
    std::vector<FrameBuffer> buffers;
};


}  // namespace

// The handle is allocated apart from the object because libuv needs its memory until the close has
// completed, which is after the destructor.
CTCPClient::CTCPClient(uv_loop_t* loop) : handle_(AllocateHandle<uv_tcp_t>()) {
    uv_tcp_init(loop, handle_);
    handle_->data = this;
}

CTCPClient::~CTCPClient() {
    ClearCallbacks();
    onConnected_ = nullptr;
    onConnectFailed_ = nullptr;
    onShutdown_ = nullptr;
    onOwnedData_ = nullptr;
    // What this turn batched is written as an unbatched send would have been by now.
    FlushBatch();
    CloseAndFreeHandle(reinterpret_cast<uv_handle_t*>(beforePoll_));
    CloseAndFreeHandle(reinterpret_cast<uv_handle_t*>(afterPoll_));
    // Closing cancels a pending connect and pending writes; their callbacks find no client.
    CloseAndFreeHandle(reinterpret_cast<uv_handle_t*>(handle_));
}

std::unique_ptr<CTCPClient> CTCPClient::CreateTcpClient(uv_loop_t* loop, bool reuseAddress) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    if (reuseAddress) {
        int one = 1;
        if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) {
            ::close(fd);
            return nullptr;
        }
    }
    std::unique_ptr<CTCPClient> client(new CTCPClient(loop));
    // A failed open leaves the descriptor with the caller, so it is closed here; after a
    // successful one the handle closes it.
    if (uv_tcp_open(client->handle_, fd) != 0) {
        ::close(fd);
        return nullptr;
    }
    return client;
}

// Port 0 lets the system choose and is not compared. If port 5000 is asked for but in use,
// uv_tcp_bind still returns 0, the socket reports port 0, and the comparison gives false.
bool CTCPClient::Bind(const InetAddress& local) {
    if (local.Family() != AF_INET && local.Family() != AF_INET6) return false;
    if (uv_tcp_bind(handle_, local.SockAddr(), 0) != 0) return false;
    // libuv holds a port in use back until the connect, which then fails with it; the socket is
    // left unbound, so that is seen here already.
    return local.Port() == 0 || GetLocalAddress().Port() == local.Port();
}

// An error found at once is only logged; onConnectFailed_ is called from OnConnect alone.
void CTCPClient::Connect(const InetAddress& peer) {
    peer_ = peer;
    if (peer.Family() != AF_INET && peer.Family() != AF_INET6) {
        P2PLog(kLogInfo1, "Cannot connect to %s, error = %d", peer.ToString().c_str(), UV_EAFNOSUPPORT);
        return;
    }
    auto* request = new uv_connect_t;
    const int rc = uv_tcp_connect(request, handle_, peer.SockAddr(), &CTCPClient::OnConnect);
    if (rc != 0) {
        // libuv does not run OnConnect for a request it refused, so the request is freed here.
        delete request;
        P2PLog(kLogInfo1, "Cannot connect to %s, error = %d", peer.ToString().c_str(), rc);
    }
}

void CTCPClient::OnConnect(uv_connect_t* request, int status) {
    // Read before the request is freed. It is null when the client was destroyed while connecting.
    auto* self = static_cast<CTCPClient*>(request->handle->data);
    delete request;
    if (status == 0) {
        if (self == nullptr) return;
        std::weak_ptr<char> alive = self->LifeGuard();
        self->connected_ = true;
        self->reading_ = true;
        // Frames are written whole; holding a small one back for an acknowledgement only adds the
        // peer's delayed-ACK time to every request.
        uv_tcp_nodelay(self->handle_, 1);
        self->StartRead();
        // StartRead releases held data, and its receiver may destroy the client.
        if (alive.expired()) return;
        if (self->onConnected_) {
            auto cb = self->onConnected_;
            cb(self);
        }
        return;
    }
    P2PLog(kLogInfo1, "Connect %s error = %d", self ? self->peer_.ToString().c_str() : "", status);
    P2PLog(kLogDebug1, "[UV error]%s: %s", uv_err_name(status), uv_strerror(status));
    // A cancelled connect comes from closing the handle, so it is not reported as a failure.
    if (status == UV_ECANCELED || self == nullptr) return;
    if (self->onConnectFailed_) {
        auto cb = self->onConnectFailed_;
        cb(self);
    }
}

// Does for an accepted socket what OnConnect does for an outgoing one, except that it does not
// call StartRead: libuv delivers nothing until the new owner does.
void CTCPClient::MarkAccepted() {
    connected_ = true;
    reading_ = true;
    uv_tcp_nodelay(handle_, 1);
    sockaddr_storage address{};
    int length = sizeof(address);
    if (uv_tcp_getpeername(handle_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        peer_ = InetAddress(reinterpret_cast<sockaddr*>(&address));
}

void CTCPClient::StartRead() {
    reading_ = true;
    uv_read_start(reinterpret_cast<uv_stream_t*>(handle_), &CTCPClient::OnAlloc, &CTCPClient::OnRead);
    // Comes last because the delivery can run callbacks that destroy this client.
    ReleaseDelivery();
}

// Takes bytes already in the socket without waiting for the loop's next poll, through the same
// OnAlloc and OnRead pair. An end of stream is not handled here; libuv's own read meets it again.
void CTCPClient::ReadWaiting() {
    uv_os_fd_t fd = -1;
    if (!reading_ || uv_fileno(reinterpret_cast<const uv_handle_t*>(handle_), &fd) != 0) return;
    uv_buf_t buf;
    OnAlloc(reinterpret_cast<uv_handle_t*>(handle_), kReadWaitingBytes, &buf);
    if (buf.base == nullptr || buf.len == 0) return;
    const ssize_t n = ::recv(fd, buf.base, buf.len, MSG_DONTWAIT);
    if (n > 0) {
        OnRead(reinterpret_cast<uv_stream_t*>(handle_), n, &buf);
        return;
    }
    readIntoFrame_ = false;
}

void CTCPClient::StopRead() {
    HoldDelivery();
    uv_read_stop(reinterpret_cast<uv_stream_t*>(handle_));
}

// Asks for received bytes in a buffer with free space around them, so a header or trailer can be
// added in place. With a head room of 16 and a tail room of 32, a read of 1000 bytes lies at
// offsets 16 to 1015.
void CTCPClient::SetOnOwnedData(OwnedDataCallback cb, size_t headRoom, size_t tailRoom) {
    onOwnedData_ = std::move(cb);
    headRoom_ = headRoom;
    tailRoom_ = tailRoom;
}

void CTCPClient::OnAlloc(uv_handle_t* handle, size_t suggested, uv_buf_t* buf) {
    auto* self = static_cast<CTCPClient*>(handle->data);
    // An empty buffer makes libuv report UV_ENOBUFS to OnRead, which ignores it when there is no
    // client.
    buf->base = nullptr;
    buf->len = 0;
    if (self == nullptr) return;
    self->readIntoFrame_ = false;
    if (!self->onOwnedData_) {
        size_t room = 0;
        // Reading straight into the frame under construction saves a copy. The flag tells OnRead
        // that the bytes are already in place and only need committing.
        if (std::uint8_t* at = self->ReceiveRoom(&room)) {
            self->readIntoFrame_ = true;
            buf->base = reinterpret_cast<char*>(at);
            buf->len = room;
            return;
        }
    }
    const size_t head = self->onOwnedData_ ? self->headRoom_ : 0;
    const size_t tail = self->onOwnedData_ ? self->tailRoom_ : 0;
    const size_t want = head + suggested + tail;
    // The buffer is reused from read to read; the pool is asked only when its capacity is too
    // small.
    if (self->readBuffer_.capacity() < want) self->readBuffer_ = FramePool::Take(want);
    if (self->readBuffer_.size() != want) self->readBuffer_.resize(want);
    buf->base = reinterpret_cast<char*>(self->readBuffer_.data() + head);
    buf->len = suggested;
}

void CTCPClient::OnRead(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf) {
    auto* self = static_cast<CTCPClient*>(stream->data);
    // In libuv a count of 0 means that nothing could be read just now; the end of the stream
    // arrives as a negative value.
    if (self == nullptr || nread == 0) return;
    if (nread < 0) {
        self->HandleStreamEnd();
        return;
    }
    IoCounters::SocketRead();
    const auto n = static_cast<size_t>(nread);
    if (self->readIntoFrame_) {
        self->readIntoFrame_ = false;
        self->CommitReceived(n);
        return;
    }
    if (!self->onOwnedData_) {
        self->DeliverReceived(reinterpret_cast<const std::uint8_t*>(buf->base), n);
        return;
    }
    std::weak_ptr<char> alive = self->LifeGuard();
    self->bytesReceived_ += n;
    const size_t head = self->headRoom_;
    const size_t tail = self->tailRoom_;
    auto onOwnedData = self->onOwnedData_;
    // A read that fills only a small part of the buffer is copied into one of its own size, so the
    // large buffer stays for the next read. A fuller read is passed on in readBuffer_ itself.
    if (n < self->readBuffer_.size() / kKeepWholeReadDivisor) {
        FrameBuffer small(head + n + tail);
        std::memcpy(small.data() + head, self->readBuffer_.data() + head, n);
        onOwnedData(self, small, head, n);
    } else {
        onOwnedData(self, self->readBuffer_, head, n);
    }
    if (alive.expired()) return;
    self->NotifyReadDone();
}

void CTCPClient::Send(const std::uint8_t* bytes, size_t length) {
    if (length == 0) return;
    // The copy lets the caller reuse its bytes as soon as this returns.
    SendOwned(FramePool::Copy(bytes, length), 0, length);
}

void CTCPClient::SendOwned(FrameBuffer bytes, size_t offset, size_t length) {
    // The offset is tested first so that the subtraction cannot wrap. With 100 bytes, offset 90
    // and length 20, only 10 remain and the call sends nothing.
    if (length == 0 || offset > bytes.size() || length > bytes.size() - offset) return;
    if (!batching_) {
        uv_buf_t buf = uv_buf_init(reinterpret_cast<char*>(bytes.data() + offset), static_cast<unsigned>(length));
        std::vector<FrameBuffer> buffers;
        // buf already points into the storage, so this relies on a move that keeps the storage
        // where it is.
        buffers.push_back(std::move(bytes));
        WriteBuffers(std::move(buffers), &buf, 1);
        CheckFlowControl();
        return;
    }
    // The first frame of a batch arms both hooks. Frames sent from timers leave just before the
    // loop polls, those sent from socket callbacks just after it.
    if (batch_.empty()) {
        uv_prepare_start(beforePoll_, [](uv_prepare_t* h) { OnFlushTurn(reinterpret_cast<uv_handle_t*>(h)); });
        uv_check_start(afterPoll_, [](uv_check_t* h) { OnFlushTurn(reinterpret_cast<uv_handle_t*>(h)); });
    }
    batch_.push_back({std::move(bytes), offset, length});
    batchBytes_ += length;
    // Keeps the batch within the fixed array that FlushBatch fills.
    if (batch_.size() >= kMaxBatch) FlushBatch();
    CheckFlowControl();
}

void CTCPClient::SetWriteBatching(bool on) {
    if (on == batching_) return;
    // Batched frames must leave before any later direct write, or the stream would be out of
    // order.
    if (!on) FlushBatch();
    batching_ = on;
    // The hooks are created once and kept when batching is turned off again.
    if (on && beforePoll_ == nullptr) {
        uv_loop_t* loop = handle_->loop;
        beforePoll_ = AllocateHandle<uv_prepare_t>();
        uv_prepare_init(loop, beforePoll_);
        beforePoll_->data = this;
        afterPoll_ = AllocateHandle<uv_check_t>();
        uv_check_init(loop, afterPoll_);
        afterPoll_->data = this;
    }
}

void CTCPClient::OnFlushTurn(uv_handle_t* handle) {
    auto* self = static_cast<CTCPClient*>(handle->data);
    if (self == nullptr) return;
    self->FlushBatch();
    self->CheckFlowControl();
}

void CTCPClient::FlushBatch() {
    if (batch_.empty()) return;
    // An idle connection then costs the loop no hook calls.
    if (beforePoll_) uv_prepare_stop(beforePoll_);
    if (afterPoll_) uv_check_stop(afterPoll_);
    // uv_write copies this array of descriptors, so it may live on the stack; the bytes themselves
    // may not.
    uv_buf_t bufs[kMaxBatch];
    std::vector<FrameBuffer> buffers;
    buffers.reserve(batch_.size());
    unsigned count = 0;
    for (Pending& pending : batch_) {
        bufs[count++] = uv_buf_init(reinterpret_cast<char*>(pending.bytes.data() + pending.offset),
                                    static_cast<unsigned>(pending.length));
        buffers.push_back(std::move(pending.bytes));
    }
    batch_.clear();
    // The bytes now count in libuv's queue, and PendingWriteBytes adds both figures.
    batchBytes_ = 0;
    WriteBuffers(std::move(buffers), bufs, count);
}

void CTCPClient::WriteBuffers(std::vector<FrameBuffer> buffers, const uv_buf_t* bufs, unsigned count) {
    auto* request = new WriteRequest;
    request->buffers = std::move(buffers);
    request->request.data = request;
    const int rc = uv_write(&request->request, reinterpret_cast<uv_stream_t*>(handle_), bufs, count, &CTCPClient::OnWrite);
    if (rc != 0) {
        P2PLog(kLogInfo1, "write of %u buffers not queued: %s", count, uv_strerror(rc));
        // OnWrite does not run for a refused write, so the request is freed here together with its
        // bytes.
        delete request;
        return;
    }
    IoCounters::SocketWrite();
}

void CTCPClient::OnWrite(uv_write_t* request, int status) {
    if (status != 0 && status != UV_ECANCELED) P2PLog(kLogInfo1, "write failed: %s", uv_strerror(status));
    IoCounters::WriteCompleted();
    auto* owned = static_cast<WriteRequest*>(request->data);
    // Must be read before owned is deleted, since the libuv request is a part of it.
    auto* self = static_cast<CTCPClient*>(request->handle->data);
    for (FrameBuffer& buffer : owned->buffers) FramePool::Give(std::move(buffer));
    delete owned;
    // The finished write shortened the queue, so a paused sender may go on now.
    if (self != nullptr) self->CheckFlowControl();
}

void CTCPClient::ShutdownAfterWrites(std::function<void()> done) {
    // uv_shutdown waits only for writes libuv already knows, so the batch has to be queued first.
    FlushBatch();
    onShutdown_ = std::move(done);
    auto* request = new uv_shutdown_t;
    if (uv_shutdown(request, reinterpret_cast<uv_stream_t*>(handle_), &CTCPClient::OnShutdown) != 0) {
        delete request;
        // If the shutdown is refused, as on an unconnected socket, done runs at once. Moving it
        // out first makes it run once and lets it destroy this client.
        auto cb = std::move(onShutdown_);
        onShutdown_ = nullptr;
        if (cb) cb();
    }
}

// The status is ignored, so done also runs after a failed shutdown; a destroyed client never calls
// it.
void CTCPClient::OnShutdown(uv_shutdown_t* request, int) {
    auto* self = static_cast<CTCPClient*>(request->handle->data);
    delete request;
    if (self == nullptr || !self->onShutdown_) return;
    auto cb = std::move(self->onShutdown_);
    self->onShutdown_ = nullptr;
    cb();
}

size_t CTCPClient::PendingWriteBytes() const {
    return uv_stream_get_write_queue_size(reinterpret_cast<const uv_stream_t*>(handle_)) + batchBytes_;
}

// Sets the limits at three quarters and one quarter of the size: 1000 gives 750 and 250. The gap
// keeps the sender from switching on and off with each write. Zero or less turns the checks off.
void CTCPClient::SetFlowControl(int size) {
    if (size <= 0) {
        flowControl_ = false;
        return;
    }
    flowControl_ = true;
    highWater_ = static_cast<size_t>(size) * 3 / 4;
    lowWater_ = static_cast<size_t>(size) / 4;
}

void CTCPClient::CheckFlowControl() {
    if (!flowControl_) return;
    const size_t pending = PendingWriteBytes();
    if (!paused_ && pending > highWater_) {
        // Changed before the notification, because the callback may send and so come back here.
        paused_ = true;
        NotifyPause();
    } else if (paused_ && pending < lowWater_) {
        paused_ = false;
        NotifyResume();
    }
}

int CTCPClient::GetSendBufferSize() {
    // With 0 as input libuv reads the buffer size; any other value would set it.
    int size = 0;
    if (uv_send_buffer_size(reinterpret_cast<uv_handle_t*>(handle_), &size) != 0) return 0;
    return size;
}

InetAddress CTCPClient::GetPeerAddress() {
    sockaddr_storage address{};
    int length = sizeof(address);
    if (uv_tcp_getpeername(handle_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        return InetAddress(reinterpret_cast<sockaddr*>(&address));
    // Without a connection the address last given to Connect is the answer.
    return peer_;
}

InetAddress CTCPClient::GetLocalAddress() const {
    sockaddr_storage address{};
    int length = sizeof(address);
    if (uv_tcp_getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        return InetAddress(reinterpret_cast<sockaddr*>(&address));
    return InetAddress();
}

CTCPListener::~CTCPListener() {
    onAccept_ = nullptr;
    if (handle_) CloseAndFreeHandle(reinterpret_cast<uv_handle_t*>(handle_));
}

bool CTCPListener::Listen(uv_loop_t* loop, const InetAddress& address) {
    // A handle left by a failed bind or listen also ends up here, so such a listener cannot be
    // tried again.
    if (handle_) return false;
    loop_ = loop;
    ip_ = address.Ip();
    port_ = address.Port();
    if (address.Family() != AF_INET && address.Family() != AF_INET6) return false;
    handle_ = AllocateHandle<uv_tcp_t>();
    uv_tcp_init(loop, handle_);
    handle_->data = this;
    if (uv_tcp_bind(handle_, address.SockAddr(), 0) != 0) return false;
    // libuv holds back a port in use at the bind and reports it from this call.
    return uv_listen(reinterpret_cast<uv_stream_t*>(handle_), kListenBacklog, &CTCPListener::OnConnection) == 0;
}

bool CTCPListener::ListenOn(uv_loop_t* loop, OwnedFd socket) {
    if (handle_ || !socket.Valid()) return false;
    loop_ = loop;
    handle_ = AllocateHandle<uv_tcp_t>();
    uv_tcp_init(loop, handle_);
    handle_->data = this;
    // Until the release below, each return closes the descriptor through socket, so a failed open
    // does not leak it.
    if (uv_tcp_open(handle_, socket.Get()) != 0) return false;
    // The handle closes it from now on.
    socket.Release();
    sockaddr_storage address{};
    int length = sizeof(address);
    if (uv_tcp_getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
    const InetAddress bound(reinterpret_cast<sockaddr*>(&address));
    ip_ = bound.Ip();
    port_ = bound.Port();
    return uv_listen(reinterpret_cast<uv_stream_t*>(handle_), kListenBacklog, &CTCPListener::OnConnection) == 0;
}

bool CTCPListener::UseLocalCongestionControl() {
    uv_os_fd_t fd = -1;
    // Needs an open socket, so it has to follow a successful Listen or ListenOn.
    if (!handle_ || uv_fileno(reinterpret_cast<uv_handle_t*>(handle_), &fd) != 0) return false;
    // A control that paces segments by a timer (BBR does) measures a path that loopback does not
    // have: it holds bytes back, and its timers send from other cores, where segments overtake one
    // another and are sent again. Reno is in every kernel and open to every user; accepted
    // connections take it from the listener.
    static constexpr char kReno[] = "reno";
    return setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, kReno, sizeof(kReno) - 1) == 0;
}

// Asks the socket, so it gives the real port even after Listen with port 0, where port_ stays 0.
int CTCPListener::BoundPort() const {
    if (!handle_) return 0;
    sockaddr_storage address{};
    int length = sizeof(address);
    if (uv_tcp_getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return InetAddress(reinterpret_cast<sockaddr*>(&address)).Port();
}

std::string CTCPListener::Description() const { return ip_ + ":" + std::to_string(port_); }

void CTCPListener::OnConnection(uv_stream_t* server, int status) {
    auto* self = static_cast<CTCPListener*>(server->data);
    if (self == nullptr || status < 0) return;
    // uv_accept requires the client to be on the listener's loop. If it fails, or nobody has set
    // onAccept_, the client is destroyed on return and the connection closes.
    std::unique_ptr<CTCPClient> client(new CTCPClient(self->loop_));
    if (uv_accept(server, reinterpret_cast<uv_stream_t*>(client->Handle())) != 0) return;
    client->MarkAccepted();
    if (!self->onAccept_) return;
    auto cb = self->onAccept_;
    cb(std::move(client), self->port_);
}

}  // namespace p2p
