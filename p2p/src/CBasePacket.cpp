#include "p2p/CBasePacket.h"

#include <algorithm>
#include <cstring>

#include "p2p/ByteOrder.h"
#include "p2p/WireConstants.h"

namespace p2p {
namespace {

// The mask repeated over 16 bytes, byte i of a little-endian word meeting byte i % 4 of the mask.
struct MaskPattern {
    std::uint8_t bytes[16];
    MaskPattern() {
        for (size_t i = 0; i < sizeof(bytes); i += 4) StoreLe32(bytes + i, wire::kRendezvousMask);
    }
};

const MaskPattern& Pattern() {
    static const MaskPattern pattern;
    return pattern;
}

}  // namespace

size_t RendezvousMaskedLength(size_t payloadLength) {
    return payloadLength <= 4 ? 0 : (((payloadLength - 5) / 4) + 1) * 4;
}

const std::uint8_t* RendezvousMaskPattern() { return Pattern().bytes; }

void ApplyRendezvousMask(std::uint8_t* payload, size_t length) {
    const size_t masked = RendezvousMaskedLength(length);
    if (masked == 0) return;
    // Sixteen bytes at a time (every x86-64 and ARMv8 machine has the 16-byte vectors). Every
    // received and sent byte of the tunnel that the cipher does not unmask itself passes here.
    const std::uint8_t* pattern = Pattern().bytes;
    typedef std::uint64_t Wide __attribute__((vector_size(16)));
    Wide wide;
    std::memcpy(&wide, pattern, sizeof(wide));
    size_t i = 0;
    for (; i + 64 <= masked; i += 64) {
        Wide a, b, c, d;
        std::memcpy(&a, payload + i, 16);
        std::memcpy(&b, payload + i + 16, 16);
        std::memcpy(&c, payload + i + 32, 16);
        std::memcpy(&d, payload + i + 48, 16);
        a ^= wide;
        b ^= wide;
        c ^= wide;
        d ^= wide;
        std::memcpy(payload + i, &a, 16);
        std::memcpy(payload + i + 16, &b, 16);
        std::memcpy(payload + i + 32, &c, 16);
        std::memcpy(payload + i + 48, &d, 16);
    }
    for (; i + 16 <= masked; i += 16) {
        Wide a;
        std::memcpy(&a, payload + i, 16);
        a ^= wide;
        std::memcpy(payload + i, &a, 16);
    }
    for (; i < masked; ++i) payload[i] ^= pattern[i % 16];
}

CBasePacket::CBasePacket(std::int32_t command, std::int32_t length, const void* payload)
    : command_(command), length_(length < 0 ? 0 : length) {
    frame_.assign(kFrameHeaderSize + static_cast<size_t>(length_), 0);
    StoreLe32(frame_.data(), static_cast<std::uint32_t>(command_));
    StoreLe32(frame_.data() + 4, static_cast<std::uint32_t>(length_));
    if (length_ > 0 && payload != nullptr) {
        std::memcpy(frame_.data() + kFrameHeaderSize, payload, static_cast<size_t>(length_));
        ApplyRendezvousMask(frame_.data() + kFrameHeaderSize, static_cast<size_t>(length_));
    }
}

CBasePacket CBasePacket::Wrap(std::int32_t command, FrameBuffer frame) {
    CBasePacket packet;
    if (frame.size() < kFrameHeaderSize) frame.resize(kFrameHeaderSize);
    packet.command_ = command;
    packet.length_ = static_cast<std::int32_t>(frame.size() - kFrameHeaderSize);
    StoreLe32(frame.data(), static_cast<std::uint32_t>(command));
    StoreLe32(frame.data() + 4, static_cast<std::uint32_t>(packet.length_));
    ApplyRendezvousMask(frame.data() + kFrameHeaderSize, frame.size() - kFrameHeaderSize);
    packet.frame_ = std::move(frame);
    return packet;
}

FrameBuffer CBasePacket::TakeFrame() {
    FrameBuffer frame = std::move(frame_);
    frame_ = FrameBuffer();
    command_ = 0;
    length_ = 0;
    payloadMasked_ = false;
    return frame;
}

CBasePacket CBasePacket::FromReceived(FrameBuffer frame) {
    CBasePacket packet = FromReceivedMasked(std::move(frame));
    if (packet.payloadMasked_) {
        ApplyRendezvousMask(packet.frame_.data() + kFrameHeaderSize, packet.frame_.size() - kFrameHeaderSize);
        packet.payloadMasked_ = false;
    }
    return packet;
}

CBasePacket CBasePacket::FromReceivedMasked(FrameBuffer frame) {
    CBasePacket packet;
    if (frame.size() < kFrameHeaderSize) return packet;
    packet.command_ = static_cast<std::int32_t>(LoadLe32(frame.data()));
    packet.length_ = static_cast<std::int32_t>(frame.size() - kFrameHeaderSize);
    packet.payloadMasked_ = true;
    packet.frame_ = std::move(frame);
    return packet;
}

void FrameAssembler::Append(const std::uint8_t* bytes, size_t length) {
    while (length > 0) {
        if (broken_) {
            rest_.insert(rest_.end(), bytes, bytes + length);
            return;
        }
        // Copied in, the header alone first: then the frame's buffer is made to its exact size.
        const size_t want = partialSize_ ? partialSize_ : kFrameHeaderSize;
        if (partial_.size() < want) partial_.resize(want);
        const size_t take = std::min(want - partialHave_, length);
        std::memcpy(partial_.data() + partialHave_, bytes, take);
        bytes += take;
        length -= take;
        partialHave_ += take;
        Settle();
    }
}

std::uint8_t* FrameAssembler::ReadRoom(size_t* length) {
    *length = 0;
    if (broken_) return nullptr;
    const size_t want = partialSize_ ? partialSize_ : std::max(lastFrameSize_, partialHave_ + 1);
    if (partial_.size() < want) {
        if (partial_.capacity() >= want) {
            partial_.resize(want);
        } else {
            // Only the bytes received so far move; the room after them is left as it is.
            FrameBuffer bigger = FramePool::Take(want);
            if (partialHave_ > 0) std::memcpy(bigger.data(), partial_.data(), partialHave_);
            partial_.swap(bigger);
        }
    }
    *length = want - partialHave_;
    return partial_.data() + partialHave_;
}

void FrameAssembler::CommitRead(size_t n) {
    if (broken_ || n == 0) return;
    partialHave_ += n;
    Settle();
}

void FrameAssembler::Settle() {
    // Frames are taken from the front of partial_; begin is where the next one starts.
    size_t begin = 0;
    for (;;) {
        if (partialSize_ == 0) {
            if (partialHave_ < kFrameHeaderSize) break;
            const auto announced = static_cast<std::int32_t>(LoadLe32(partial_.data() + begin + 4));
            if (announced < 0 || announced > wire::kMaxFramePayload) {
                broken_ = true;
                rest_.assign(partial_.data() + begin, partial_.data() + begin + partialHave_);
                partial_ = FrameBuffer();
                partialHave_ = 0;
                return;
            }
            partialSize_ = kFrameHeaderSize + static_cast<size_t>(announced);
        }
        if (partialHave_ < partialSize_) break;
        const size_t size = partialSize_;
        const size_t after = partialHave_ - size;
        lastFrameSize_ = std::min(std::max(size, kMinHeaderRoom), kMaxHeaderRoom);
        readyBytes_ += size;
        partialSize_ = 0;
        partialHave_ = after;
        if (begin == 0 && after <= size && partial_.capacity() <= 2 * size + kMinHeaderRoom) {
            // The frame keeps the buffer it was read into; what came after it moves on.
            FrameBuffer next;
            if (after > 0) {
                next = FramePool::Take(std::max(after, lastFrameSize_));
                next.resize(after);
                std::memcpy(next.data(), partial_.data() + size, after);
            }
            partial_.resize(size);
            ready_.push_back(Received(std::move(partial_)));
            partial_ = std::move(next);
            continue;
        }
        // A small frame in a larger room: copied out, the room stays for the frames after it.
        const std::uint8_t* at = partial_.data() + begin;
        ready_.push_back(Received(FramePool::Copy(at, size)));
        begin += size;
    }
    if (begin > 0 && partialHave_ > 0) std::memmove(partial_.data(), partial_.data() + begin, partialHave_);
}

CBasePacket FrameAssembler::Received(FrameBuffer frame) const {
    if (leaveMasked_ && frame.size() >= kFrameHeaderSize &&
        static_cast<std::int32_t>(LoadLe32(frame.data())) == maskedCommand_)
        return CBasePacket::FromReceivedMasked(std::move(frame));
    return CBasePacket::FromReceived(std::move(frame));
}

void FrameAssembler::TakeReadable(std::vector<std::uint8_t>* out) {
    out->clear();
    out->reserve(Readable());
    for (const CBasePacket& packet : ready_) {
        // Masked again where it was taken off: the bytes as they came.
        const size_t at = out->size();
        out->insert(out->end(), packet.FrameBytes(), packet.FrameBytes() + packet.FrameSize());
        if (!packet.PayloadMasked())
            ApplyRendezvousMask(out->data() + at + kFrameHeaderSize, packet.FrameSize() - kFrameHeaderSize);
    }
    out->insert(out->end(), partial_.data(), partial_.data() + partialHave_);
    out->insert(out->end(), rest_.begin(), rest_.end());
    ready_.clear();
    readyBytes_ = 0;
    partial_ = FrameBuffer();
    partialSize_ = 0;
    partialHave_ = 0;
    rest_ = std::vector<std::uint8_t>();
    broken_ = false;
}

FrameAssembler::Status FrameAssembler::Next(CBasePacket* packet) {
    if (!ready_.empty()) {
        *packet = std::move(ready_.front());
        ready_.pop_front();
        readyBytes_ -= packet->FrameSize();
        return Status::kFrame;
    }
    return broken_ ? Status::kBadLength : Status::kNeedMore;
}

}  // namespace p2p
