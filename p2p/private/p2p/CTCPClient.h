#pragma once

#include <uv.h>

#include <functional>
#include <memory>

#include "p2p/BaseReliableClient.h"
#include "p2p/InetAddress.h"
#include "p2p/OwnedFd.h"

namespace p2p {

// A kernel TCP connection on a libuv loop, carrying frames.
class CTCPClient : public BaseReliableClient {
public:
    using ConnectCallback = std::function<void(CTCPClient*)>;
    // Received bytes in a buffer the receiver may keep: length bytes at offset, with at least the
    // head room asked for before them and the tail room after them, both free to write.
    using OwnedDataCallback = std::function<void(CTCPClient*, FrameBuffer& buffer, size_t offset, size_t length)>;

    // An unconnected client on loop (for accepting into).
    explicit CTCPClient(uv_loop_t* loop);
    ~CTCPClient() override;

    // Opens an IPv4 stream socket (SO_REUSEADDR when reuseAddress) on the loop; null on failure.
    static std::unique_ptr<CTCPClient> CreateTcpClient(uv_loop_t* loop, bool reuseAddress);

    // Binds the socket before connecting; false on failure, also when the port is in use (the
    // client cannot connect then: take a new one to try another port).
    bool Bind(const InetAddress& local);
    // Starts connecting; onConnected or onConnectFailed follows unless it fails at once (logged).
    void Connect(const InetAddress& peer);

    void SetOnConnected(ConnectCallback cb) { onConnected_ = std::move(cb); }
    void SetOnConnectFailed(ConnectCallback cb) { onConnectFailed_ = std::move(cb); }
    // While set (and no frames are being reassembled), reads land in buffers with room around
    // the bytes, handed to cb instead of onData: a receiver that wraps them needs no copy.
    void SetOnOwnedData(OwnedDataCallback cb, size_t headRoom, size_t tailRoom);

    void StartRead() override;
    void StopRead() override;
    // While reading: takes at once what the peer has sent already, as the loop's next read would
    // have, so that what the receiver sends in answer joins what this turn has queued. Nothing
    // waiting, the end of the stream and errors are left to the loop's read.
    void ReadWaiting();
    void Send(const std::uint8_t* bytes, size_t length) override;
    void SendOwned(FrameBuffer bytes, size_t offset, size_t length) override;
    void SetWriteBatching(bool on) override;
    int GetSendBufferSize() override;
    void SetFlowControl(int size) override;
    InetAddress GetPeerAddress() override;
    InetAddress GetLocalAddress() const;

    bool IsConnected() const { return connected_; }
    uv_tcp_t* Handle() { return handle_; }
    // Bytes queued (in libuv or in this turn's batch) and not yet written to the socket.
    size_t PendingWriteBytes() const;

    // Ends the sending direction once every queued write has gone out, then calls done (also when
    // that fails). Reading and the other callbacks are left alone.
    void ShutdownAfterWrites(std::function<void()> done);

    // Called by the listener once the accept succeeded.
    void MarkAccepted();

private:
    static void OnConnect(uv_connect_t* request, int status);
    static void OnAlloc(uv_handle_t* handle, size_t suggested, uv_buf_t* buf);
    static void OnRead(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf);
    static void OnWrite(uv_write_t* request, int status);
    static void OnShutdown(uv_shutdown_t* request, int status);
    static void OnFlushTurn(uv_handle_t* handle);
    void CheckFlowControl();
    // Writes this turn's batch in one go.
    void FlushBatch();
    void WriteBuffers(std::vector<FrameBuffer> buffers, const uv_buf_t* bufs, unsigned count);

    struct Pending {
        FrameBuffer bytes;
        size_t offset;
        size_t length;
    };
    static constexpr size_t kMaxBatch = 64;
    // A read that fills less than this share of its buffer is copied into one of its own size
    // before it is kept (small reads would otherwise each hold a whole read buffer).
    static constexpr size_t kKeepWholeReadDivisor = 4;
    // What libuv offers to read at a time.
    static constexpr size_t kReadWaitingBytes = 64 * 1024;

    uv_tcp_t* handle_;
    bool connected_ = false;
    InetAddress peer_;
    bool flowControl_ = false;
    size_t highWater_ = 0;
    size_t lowWater_ = 0;
    bool paused_ = false;
    bool batching_ = false;
    std::vector<Pending> batch_;
    size_t batchBytes_ = 0;
    // Run the batch out before the loop blocks and after each poll's callbacks.
    uv_prepare_t* beforePoll_ = nullptr;
    uv_check_t* afterPoll_ = nullptr;
    OwnedDataCallback onOwnedData_;
    size_t headRoom_ = 0;
    size_t tailRoom_ = 0;
    // The read buffer handed out last by OnAlloc and whether it is a frame's own room.
    FrameBuffer readBuffer_;
    bool readIntoFrame_ = false;
    ConnectCallback onConnected_;
    ConnectCallback onConnectFailed_;
    std::function<void()> onShutdown_;
};

class CTCPListener {
public:
    using AcceptCallback = std::function<void(std::unique_ptr<CTCPClient> client, int listenPort)>;

    static constexpr int kListenBacklog = 128;

    CTCPListener() = default;
    ~CTCPListener();
    CTCPListener(const CTCPListener&) = delete;
    CTCPListener& operator=(const CTCPListener&) = delete;

    bool Listen(uv_loop_t* loop, const InetAddress& address);
    // Listens on a socket that is bound already (the descriptor is this listener's from now on).
    bool ListenOn(uv_loop_t* loop, OwnedFd socket);
    // For a listener whose connections never leave this machine: they send as their window allows,
    // whatever congestion control the system chose for the network. False if the socket refused.
    bool UseLocalCongestionControl();
    void SetAcceptCallback(AcceptCallback cb) { onAccept_ = std::move(cb); }
    // The port actually bound (useful when listening on port 0).
    int BoundPort() const;
    // "ip:port".
    std::string Description() const;

private:
    static void OnConnection(uv_stream_t* server, int status);

    uv_loop_t* loop_ = nullptr;
    uv_tcp_t* handle_ = nullptr;
    std::string ip_;
    int port_ = 0;
    AcceptCallback onAccept_;
};

}  // namespace p2p
