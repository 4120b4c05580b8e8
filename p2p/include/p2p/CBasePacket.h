// One stream frame: int32 command | int32 payload length | payload, little-endian, the payload
// masked with the shared rendezvous mask.
#pragma once

#include <cstddef>
#include <cstdint>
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

    std::int32_t Command() const { return command_; }
    std::int32_t Length() const { return length_; }
    // Header followed by the (masked or unmasked) payload: Length() + 8 bytes.
    const std::uint8_t* FrameBytes() const { return frame_.data(); }
    size_t FrameSize() const { return frame_.size(); }
    // The payload inside the frame; null when the length is 0.
    const std::uint8_t* Payload() const { return length_ > 0 ? frame_.data() + kFrameHeaderSize : nullptr; }

private:
    std::int32_t command_ = 0;
    std::int32_t length_ = 0;
    std::vector<std::uint8_t> frame_ = std::vector<std::uint8_t>(kFrameHeaderSize, 0);
};

// Reassembles frames from a byte stream in one growing buffer. The first 8 bytes of the buffer are
// spare room in front of the readable data.
class FrameAssembler {
public:
    enum class Status { kFrame, kNeedMore, kBadLength };

    FrameAssembler();

    void Append(const std::uint8_t* bytes, size_t length);
    // Takes the next complete frame. kBadLength means the stream is unusable (negative length or
    // above the shared cap); the caller closes the connection.
    Status Next(CBasePacket* packet);

    // Moves every unread byte out (for a stream that stops carrying frames).
    void TakeReadable(std::vector<std::uint8_t>* out);

    size_t Readable() const { return writeIndex_ - readIndex_; }
    size_t Capacity() const { return buffer_.size(); }

private:
    void Consume(size_t length);

    std::vector<std::uint8_t> buffer_;
    size_t readIndex_;
    size_t writeIndex_;
};

}  // namespace p2p
