// One stream frame: int32 command | int32 payload length | payload, little-endian, the payload
// masked with the shared rendezvous mask.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "p2p/FrameBuffer.h"

namespace p2p {

constexpr size_t kFrameHeaderSize = 8;

// XORs the maskable part of a payload in place: for L > 4 the first ((L - 5) / 4) + 1 aligned
// little-endian words. Applying it twice restores the input.
void ApplyRendezvousMask(std::uint8_t* payload, size_t length);
// How many bytes from the start of a payload of this length the mask covers.
size_t RendezvousMaskedLength(size_t payloadLength);
// The mask as it lies over any 16 bytes of a payload that start at a multiple of 4 (for code that
// takes it off in a pass of its own, such as the cipher's).
const std::uint8_t* RendezvousMaskPattern();

class CBasePacket {
public:
    CBasePacket() = default;
    // Copies the payload behind a header and applies the mask: clear bytes give the frame to send,
    // received (masked) bytes give the clear payload. length must be in 0..kMaxFramePayload.
    CBasePacket(std::int32_t command, std::int32_t length, const void* payload);

    // A frame to send, built in place: frame holds kFrameHeaderSize bytes of room followed by the
    // clear payload (at most kMaxFramePayload bytes). Writes the header and masks the payload
    // without copying it.
    static CBasePacket Wrap(std::int32_t command, FrameBuffer frame);
    // A received frame whole (header and masked payload, the length field already checked):
    // unmasks the payload in place.
    static CBasePacket FromReceived(FrameBuffer frame);
    // The same with the payload left masked (PayloadMasked()), for a receiver that takes the mask
    // off in its own pass over the bytes.
    static CBasePacket FromReceivedMasked(FrameBuffer frame);
    // Hands the frame bytes on (to a transport that sends them without copying); the packet is
    // left without a frame (FrameSize() 0, no payload).
    FrameBuffer TakeFrame();

    std::int32_t Command() const { return command_; }
    std::int32_t Length() const { return length_; }
    // Header followed by the (masked or unmasked) payload: Length() + 8 bytes.
    const std::uint8_t* FrameBytes() const { return frame_.data(); }
    size_t FrameSize() const { return frame_.size(); }
    // The payload inside the frame; null when the length is 0.
    const std::uint8_t* Payload() const { return length_ > 0 ? frame_.data() + kFrameHeaderSize : nullptr; }
    // The same, writable (for decoding in place).
    std::uint8_t* MutablePayload() { return length_ > 0 ? frame_.data() + kFrameHeaderSize : nullptr; }
    // Whether Payload() still holds the bytes as received, mask on.
    bool PayloadMasked() const { return payloadMasked_; }

private:
    std::int32_t command_ = 0;
    std::int32_t length_ = 0;
    bool payloadMasked_ = false;
    FrameBuffer frame_ = FrameBuffer(kFrameHeaderSize, 0);
};

// Reassembles frames from a byte stream. A transport that can read into memory of our choosing asks
// for ReadRoom and reads straight into the frame being received (its own buffer, later handed on
// whole): once a frame's header is in, the room is exactly the rest of that frame, so bulk frames
// are never copied in user space. Before a header, the room is sized like the last frame; bytes of
// the next frames that arrive with it are moved on. Append copies from a buffer of the
// transport's. Each frame is unmasked in its buffer when it is complete.
class FrameAssembler {
public:
    enum class Status { kFrame, kNeedMore, kBadLength };

    void Append(const std::uint8_t* bytes, size_t length);
    // Room for the next read; null (and *length 0) once the stream is broken, when the transport
    // reads into a buffer of its own and appends.
    std::uint8_t* ReadRoom(size_t* length);
    // n bytes were written at the start of the room last handed out (n at most its length).
    void CommitRead(size_t n);
    // Takes the next complete frame. kBadLength means the stream is unusable (negative length or
    // above the shared cap); the caller closes the connection.
    Status Next(CBasePacket* packet);

    // Moves every unread byte out, as it was received (for a stream that stops carrying frames).
    void TakeReadable(std::vector<std::uint8_t>* out);
    // Frames of this command from now on come out of Next with their payload still masked.
    void LeaveMasked(std::int32_t command) {
        leaveMasked_ = true;
        maskedCommand_ = command;
    }

    size_t Readable() const { return partialHave_ + readyBytes_ + rest_.size(); }
    // Bytes of storage held for frames still incomplete and bytes kept after a broken header.
    size_t Capacity() const { return partial_.capacity() + rest_.capacity(); }

    // Largest room offered before a header is known (the size of the last frame, within bounds).
    static constexpr size_t kMaxHeaderRoom = 256 * 1024;
    static constexpr size_t kMinHeaderRoom = 4096;

private:
    // Completes what partialHave_ bytes of partial_ hold: headers read, frames finished, the
    // following frames' bytes moved to a buffer of their own.
    void Settle();
    // A complete frame as a packet, unmasked unless its command is to be left masked.
    CBasePacket Received(FrameBuffer frame) const;

    FrameBuffer partial_;        // the frame being received, header included; size() is its room
    size_t partialHave_ = 0;     // bytes of it received
    size_t partialSize_ = 0;     // its full size; 0 while its header is incomplete
    size_t lastFrameSize_ = kMinHeaderRoom;
    std::deque<CBasePacket> ready_;
    size_t readyBytes_ = 0;
    bool broken_ = false;
    std::vector<std::uint8_t> rest_;     // from a broken header on, as received
    bool leaveMasked_ = false;
    std::int32_t maskedCommand_ = 0;
};

}  // namespace p2p
