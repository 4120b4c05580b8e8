// Common part of every stream transport (kernel TCP, the reduced TCP engine, KCP): counters,
// callbacks and the reassembly of frames from received bytes.
//
// Callbacks may destroy the transport that calls them; the transport notices and touches nothing of
// itself afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "p2p/CBasePacket.h"
#include "p2p/InetAddress.h"

namespace p2p {

class BaseReliableClient {
public:
    using CloseCallback = std::function<void(BaseReliableClient*)>;
    // The packet may be taken (its frame moved on) by the receiver.
    using PacketCallback = std::function<void(BaseReliableClient*, CBasePacket&)>;
    using DataCallback = std::function<void(BaseReliableClient*, const std::uint8_t*, size_t)>;
    using NotifyCallback = std::function<void()>;

    BaseReliableClient() = default;
    BaseReliableClient(const BaseReliableClient&) = delete;
    BaseReliableClient& operator=(const BaseReliableClient&) = delete;

    virtual void StartRead() = 0;
    virtual void StopRead() = 0;
    // Queues the bytes (copied) for sending; failures show up later as a closed stream.
    virtual void Send(const std::uint8_t* bytes, size_t length) = 0;
    // Queues length bytes from offset of the buffer for sending, taking the buffer (transports that
    // can, send it without a copy). The range must lie inside the buffer.
    virtual void SendOwned(FrameBuffer bytes, size_t offset, size_t length) {
        if (offset <= bytes.size() && length <= bytes.size() - offset) Send(bytes.data() + offset, length);
    }
    virtual ~BaseReliableClient() = default;
    virtual int GetSendBufferSize() = 0;
    virtual void SetFlowControl(int size) = 0;
    virtual InetAddress GetPeerAddress() = 0;
    // Sends written during one turn of the loop leave together in one write (transports that
    // write to a socket); without it each send is written at once.
    virtual void SetWriteBatching(bool) {}

    // Counts the frame and sends it whole.
    void SendPacket(const CBasePacket& packet);
    void SendPacket(CBasePacket&& packet);
    // Counts and sends a whole frame that lies at offset of the buffer, taking the buffer.
    void SendFrame(FrameBuffer frame, size_t offset, size_t length);

    void SetOnClose(CloseCallback cb) { onClose_ = std::move(cb); }
    void SetOnPacket(PacketCallback cb) { onPacket_ = std::move(cb); }
    // While set, received bytes go here untouched and no frames are reassembled.
    void SetOnData(DataCallback cb) { onData_ = std::move(cb); }
    void SetOnReadDone(NotifyCallback cb) { onReadDone_ = std::move(cb); }
    // Packets of this command reach onPacket with their payload still masked (PayloadMasked()):
    // the receiver takes the mask off in its own pass.
    void LeaveMasked(std::int32_t command) { assembler_.LeaveMasked(command); }
    void SetOnPause(NotifyCallback cb) { onPause_ = std::move(cb); }
    void SetOnResume(NotifyCallback cb) { onResume_ = std::move(cb); }
    void ClearCallbacks();

    bool IsReading() const { return reading_; }
    std::uint64_t BytesSent() const { return bytesSent_; }
    std::uint64_t BytesReceived() const { return bytesReceived_; }

protected:
    // Delivers received bytes: raw to onData, or reassembled frames to onPacket; then onReadDone.
    // Returns false when the transport was destroyed by a callback or closed for a broken frame.
    bool DeliverReceived(const std::uint8_t* bytes, size_t length);
    // Room for the transport's next read: inside the frame being received, so the bytes land in
    // the frame's own buffer. Null while received bytes go to onData or the stream is broken:
    // then the transport reads into a buffer of its own and calls DeliverReceived.
    std::uint8_t* ReceiveRoom(size_t* length);
    // n bytes were read into the room last given; as DeliverReceived from there on.
    bool CommitReceived(size_t n);
    // Calls onReadDone; false if it destroyed the transport.
    bool NotifyReadDone();
    // End of stream or read error: stop reading and report the close. False if destroyed.
    bool HandleStreamEnd();
    void NotifyPause();
    void NotifyResume();
    // While held, complete frames stay buffered; releasing hands them on at once. A transport holds
    // delivery when reading stops so that bytes that arrived with the last read are not lost to a
    // callback that no longer expects them. False if a callback destroyed the transport.
    void HoldDelivery() { held_ = true; }
    bool ReleaseDelivery();

    std::weak_ptr<char> LifeGuard() const { return life_; }

    bool reading_ = true;
    std::uint64_t bytesSent_ = 0;
    std::uint64_t bytesReceived_ = 0;

private:
    FrameAssembler assembler_;
    bool PumpFrames();

    bool broken_ = false;
    bool held_ = false;
    bool pumping_ = false;
    std::shared_ptr<char> life_ = std::make_shared<char>(0);
    CloseCallback onClose_;
    PacketCallback onPacket_;
    DataCallback onData_;
    NotifyCallback onReadDone_;
    NotifyCallback onPause_;
    NotifyCallback onResume_;
};

}  // namespace p2p
