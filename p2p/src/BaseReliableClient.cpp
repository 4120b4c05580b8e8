/*
 * Counts outgoing frames and hands them to the transport's send calls, and turns incoming bytes
 * into packets through the assembler, or passes them on unframed once a raw data handler is set. A
 * handler may destroy the connection while it runs, so the receiving methods watch life_ and
 * return false when it has expired. They also return false on a broken stream, and after false the
 * caller must not touch the object.
 */
#include "p2p/BaseReliableClient.h"

#include "p2p/IoCounters.h"
#include "p2p/Log.h"

namespace p2p {

void BaseReliableClient::SendPacket(const CBasePacket& packet) {
    IoCounters::FrameSent();
    bytesSent_ += packet.FrameSize();
    Send(packet.FrameBytes(), packet.FrameSize());
}

void BaseReliableClient::SendPacket(CBasePacket&& packet) {
    size_t offset = 0;
    FrameBuffer frame = packet.TakeFrame(&offset);
    // Taken before the buffer is moved away: an offset of 8 in a 100-byte buffer leaves 92 bytes
    // to send.
    const size_t size = frame.size() - offset;
    SendFrame(std::move(frame), offset, size);
}

void BaseReliableClient::SendFrame(FrameBuffer frame, size_t offset, size_t length) {
    IoCounters::FrameSent();
    bytesSent_ += length;
    SendOwned(std::move(frame), offset, length);
}

void BaseReliableClient::ClearCallbacks() {
    onClose_ = nullptr;
    onPacket_ = nullptr;
    onData_ = nullptr;
    onReadDone_ = nullptr;
    onPause_ = nullptr;
    onResume_ = nullptr;
}

bool BaseReliableClient::DeliverReceived(const std::uint8_t* bytes, size_t length) {
    if (broken_) return false;
    std::weak_ptr<char> alive = life_;
    bytesReceived_ += length;
    // Bypasses the assembler only while it is empty; otherwise new bytes would overtake older ones
    // still buffered.
    if (onData_ && assembler_.Readable() == 0) {
        // Called through a local copy, because a handler that clears the callbacks would otherwise
        // destroy the function while it runs.
        auto onData = onData_;
        onData(this, bytes, length);
        if (alive.expired()) return false;
    } else {
        assembler_.Append(bytes, length);
        if (!PumpFrames()) return false;
    }
    return NotifyReadDone();
}

std::uint8_t* BaseReliableClient::ReceiveRoom(size_t* length) {
    *length = 0;
    if (broken_ || onData_) return nullptr;
    return assembler_.ReadRoom(length);
}

bool BaseReliableClient::CommitReceived(size_t n) {
    if (broken_) return false;
    bytesReceived_ += n;
    assembler_.CommitRead(n);
    if (!PumpFrames()) return false;
    return NotifyReadDone();
}

bool BaseReliableClient::NotifyReadDone() {
    if (!onReadDone_) return true;
    std::weak_ptr<char> alive = life_;
    auto onReadDone = onReadDone_;
    onReadDone();
    return !alive.expired();
}

// Delivers what was buffered during the hold at once instead of waiting for the next read. A
// broken stream delivers nothing and still gives true.
bool BaseReliableClient::ReleaseDelivery() {
    held_ = false;
    if (broken_ || assembler_.Readable() == 0) return true;
    return PumpFrames();
}

bool BaseReliableClient::PumpFrames() {
    if (pumping_) return true;  // the outer loop of this transport continues
    std::weak_ptr<char> alive = life_;
    pumping_ = true;
    CBasePacket packet;
    // Tested again before each frame, so a hold set by a handler stops delivery after that
    // handler's own frame.
    while (!held_) {
        if (onData_) {
            // Switched to raw delivery: whatever is buffered is no longer frames.
            std::vector<std::uint8_t> rest;
            assembler_.TakeReadable(&rest);
            if (!rest.empty()) {
                auto onData = onData_;
                onData(this, rest.data(), rest.size());
                if (alive.expired()) return false;
            }
            break;
        }
        const auto status = assembler_.Next(&packet);
        if (status == FrameAssembler::Status::kNeedMore) break;
        if (status == FrameAssembler::Status::kBadLength) {
            P2PLog(kLogError, "frame with an impossible length; closing the connection");
            broken_ = true;
            // Reset before the close handler runs, since that may destroy this object; broken_
            // already turns away a nested receive.
            pumping_ = false;
            HandleStreamEnd();
            return false;
        }
        IoCounters::FrameReceived();
        if (onPacket_) {
            auto onPacket = onPacket_;
            onPacket(this, packet);
            if (alive.expired()) return false;
        }
    }
    pumping_ = false;
    return true;
}

bool BaseReliableClient::HandleStreamEnd() {
    std::weak_ptr<char> alive = life_;
    reading_ = false;
    StopRead();
    if (onClose_) {
        auto onClose = onClose_;
        onClose(this);
        if (alive.expired()) return false;
    }
    return true;
}

void BaseReliableClient::NotifyPause() {
    if (onPause_) {
        auto cb = onPause_;
        cb();
    }
}

void BaseReliableClient::NotifyResume() {
    if (onResume_) {
        auto cb = onResume_;
        cb();
    }
}

}  // namespace p2p
