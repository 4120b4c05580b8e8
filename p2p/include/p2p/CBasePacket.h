// One stream frame: int32 command | int32 payload length | payload, little-endian, the payload
// masked with the shared rendezvous mask.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace p2p {

constexpr size_t kFrameHeaderSize = 8;

// XORs the maskable part of a payload in place: for L > 4 the first ((L - 5) / 4) + 1 aligned
// little-endian words. Applying it twice restores the input.
void ApplyRendezvousMask(std::uint8_t* payload, size_t length);

class CBasePacket {
public:
    CBasePacket() = default;
    // Copies the payload behind a header and applies the mask: clear bytes give the frame to send,
    // received (masked) bytes give the clear payload. length must be in 0..kMaxFramePayload.
    CBasePacket(std::int32_t command, std::int32_t length, const void* payload);

    // A frame to send, built in place: frame holds kFrameHeaderSize bytes of room followed by the
    // clear payload (at most kMaxFramePayload bytes). Writes the header and masks the payload
    // without copying it.
    static CBasePacket Wrap(std::int32_t command, std::vector<std::uint8_t> frame);
    // A received frame whole (header and masked payload, the length field already checked):
    // unmasks the payload in place.
    static CBasePacket FromReceived(std::vector<std::uint8_t> frame);
    // Hands the frame bytes on (to a transport that sends them without copying); the packet is
    // left without a frame (FrameSize() 0, no payload).
    std::vector<std::uint8_t> TakeFrame();

    std::int32_t Command() const { return command_; }
    std::int32_t Length() const { return length_; }
    // Header followed by the (masked or unmasked) payload: Length() + 8 bytes.
    const std::uint8_t* FrameBytes() const { return frame_.data(); }
    size_t FrameSize() const { return frame_.size(); }
    // The payload inside the frame; null when the length is 0.
    const std::uint8_t* Payload() const { return length_ > 0 ? frame_.data() + kFrameHeaderSize : nullptr; }
    // The same, writable (for decoding in place).
    std::uint8_t* MutablePayload() { return length_ > 0 ? frame_.data() + kFrameHeaderSize : nullptr; }

private:
    std::int32_t command_ = 0;
    std::int32_t length_ = 0;
    std::vector<std::uint8_t> frame_ = std::vector<std::uint8_t>(kFrameHeaderSize, 0);
};

// Reassembles frames from a byte stream. Received bytes are copied once, straight into the frame
// they belong to (whose room is taken when its header is complete, bounded by the frame cap); each
// frame is unmasked when it is complete.
class FrameAssembler {
public:
    enum class Status { kFrame, kNeedMore, kBadLength };

    void Append(const std::uint8_t* bytes, size_t length);
    // Takes the next complete frame. kBadLength means the stream is unusable (negative length or
    // above the shared cap); the caller closes the connection.
    Status Next(CBasePacket* packet);

    // Moves every unread byte out, as it was received (for a stream that stops carrying frames).
    void TakeReadable(std::vector<std::uint8_t>* out);

    size_t Readable() const;
    // Bytes of storage held for frames still incomplete and bytes kept after a broken header.
    size_t Capacity() const { return partial_.capacity() + rest_.capacity(); }

private:
    std::uint8_t header_[kFrameHeaderSize] = {};
    size_t headerHave_ = 0;
    std::vector<std::uint8_t> partial_;  // the frame being received, header included
    size_t partialSize_ = 0;             // its full size; 0 while reading a header
    std::deque<CBasePacket> ready_;
    size_t readyBytes_ = 0;
    bool broken_ = false;
    std::vector<std::uint8_t> rest_;     // from a broken header on, as received
};

}  // namespace p2p
