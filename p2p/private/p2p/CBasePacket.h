// One stream frame: int32 command | int32 payload length | payload, little-endian, the payload
// masked with the shared rendezvous mask.
#pragma once

#include <array>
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
    // A received frame whole (header and masked payload, the length field already checked),
    // starting at offset in frame and running to its end: unmasks the payload in place. The
    // bytes before offset are not the packet's (a read put other frames there).
    static CBasePacket FromReceived(FrameBuffer frame, size_t offset = 0);
    // The same with the payload left masked (PayloadMasked()), for a receiver that takes the mask
    // off in its own pass over the bytes.
    static CBasePacket FromReceivedMasked(FrameBuffer frame, size_t offset = 0);
    // Hands the buffer holding the frame on (to a transport that sends it without copying);
    // *offset is where the frame starts in it. The packet is left without a frame (FrameSize() 0,
    // no payload).
    FrameBuffer TakeFrame(size_t* offset);

    std::int32_t Command() const { return command_; }
    std::int32_t Length() const { return length_; }
    // Header followed by the (masked or unmasked) payload: Length() + 8 bytes.
    const std::uint8_t* FrameBytes() const { return frame_.data() + frameOffset_; }
    size_t FrameSize() const { return frame_.size() - frameOffset_; }
    // The payload inside the frame; null when the length is 0.
    const std::uint8_t* Payload() const { return length_ > 0 ? FrameBytes() + kFrameHeaderSize : nullptr; }
    // The same, writable (for decoding in place).
    std::uint8_t* MutablePayload() { return length_ > 0 ? frame_.data() + frameOffset_ + kFrameHeaderSize : nullptr; }
    // Whether Payload() still holds the bytes as received, mask on.
    bool PayloadMasked() const { return payloadMasked_; }

private:
    std::uint8_t* MutableFrame() { return frame_.data() + frameOffset_; }

    std::int32_t command_ = 0;
    std::int32_t length_ = 0;
    bool payloadMasked_ = false;
    size_t frameOffset_ = 0;
    FrameBuffer frame_ = FrameBuffer(kFrameHeaderSize, 0);
};

// Reassembles frames from a byte stream. A transport that can read into memory of our choosing asks
// for ReadRoom and reads straight into the frame being received (its own buffer, later handed on
// whole): once a frame's header is in, the room is exactly the rest of that frame, so bulk frames
// are never copied in user space. Before a header, the room is sized like the largest of the last
// frames, with a little more behind it: a small frame that arrives in front of a bulk frame's head
// is copied out and the bulk frame is finished where its head landed. A read that runs into the
// next frame moves only that frame's head, into a buffer sized for the whole frame once its header
// is in. Append copies from a buffer of the transport's. Each frame is unmasked in its buffer when
// it is complete.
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

    // Largest room offered before a header is known (the largest of the last frames, within bounds).
    static constexpr size_t kMaxHeaderRoom = 256 * 1024;
    static constexpr size_t kMinHeaderRoom = 4096;
    // How many of the last frames the room before a header is sized by (the largest of them).
    static constexpr size_t kRecentFrames = 8;

private:
    // Completes what partialHave_ bytes of partial_ hold: headers read, frames finished, the
    // following frames' bytes moved to a buffer of their own or left where they are.
    void Settle();
    // Makes partial_ hold want bytes from partialBegin_ on, moving the bytes received so far only
    // when the buffer cannot.
    // spare is capacity asked beyond want when the buffer has to be replaced.
    void Reserve(size_t want, size_t spare);
    // The room offered before a header is known.
    size_t HeaderRoom() const;
    // The buffer size for a frame of which have bytes (from head on) are in.
    size_t RoomFor(const std::uint8_t* head, size_t have) const;
    // A complete frame (from offset to the end of frame) as a packet, unmasked unless its command
    // is to be left masked.
    CBasePacket Received(FrameBuffer frame, size_t offset) const;

    FrameBuffer partial_;        // the frame being received, header included; size() ends its room
    size_t partialBegin_ = 0;    // where it starts in partial_ (frames before it were taken out)
    size_t partialHave_ = 0;     // bytes of it received (and of the frames after it)
    size_t partialSize_ = 0;     // its full size; 0 while its header is incomplete
    // Sizes of the last frames (within the header room's bounds): a bulk stream's few control
    // frames between answers do not shrink the room under the next answer's first frame.
    std::array<size_t, kRecentFrames> recentSizes_{};
    size_t recentAt_ = 0;
    std::deque<CBasePacket> ready_;
    size_t readyBytes_ = 0;
    bool broken_ = false;
    std::vector<std::uint8_t> rest_;     // from a broken header on, as received
    bool leaveMasked_ = false;
    std::int32_t maskedCommand_ = 0;
};

}  // namespace p2p
