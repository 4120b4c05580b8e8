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

FrameBuffer CBasePacket::TakeFrame(size_t* offset) {
    *offset = frameOffset_;
    FrameBuffer frame = std::move(frame_);
    frame_ = FrameBuffer();
    command_ = 0;
    length_ = 0;
    payloadMasked_ = false;
    frameOffset_ = 0;
    return frame;
}

CBasePacket CBasePacket::FromReceived(FrameBuffer frame, size_t offset) {
    CBasePacket packet = FromReceivedMasked(std::move(frame), offset);
    if (packet.payloadMasked_) {
        ApplyRendezvousMask(packet.MutableFrame() + kFrameHeaderSize, packet.FrameSize() - kFrameHeaderSize);
        packet.payloadMasked_ = false;
    }
    return packet;
}

CBasePacket CBasePacket::FromReceivedMasked(FrameBuffer frame, size_t offset) {
    CBasePacket packet;
    if (offset > frame.size() || frame.size() - offset < kFrameHeaderSize) return packet;
    packet.command_ = static_cast<std::int32_t>(LoadLe32(frame.data() + offset));
    packet.length_ = static_cast<std::int32_t>(frame.size() - offset - kFrameHeaderSize);
    packet.payloadMasked_ = true;
    packet.frameOffset_ = offset;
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
        Reserve(want, 0);
        const size_t take = std::min(want - partialHave_, length);
        std::memcpy(partial_.data() + partialBegin_ + partialHave_, bytes, take);
        bytes += take;
        length -= take;
        partialHave_ += take;
        Settle();
    }
}

void FrameAssembler::Reserve(size_t want, size_t spare) {
    if (partialBegin_ + want <= partial_.capacity()) {
        if (partial_.size() < partialBegin_ + want) partial_.resize(partialBegin_ + want);
        return;
    }
    // Only the bytes received so far move; the room after them is left as it is.
    FrameBuffer bigger = FramePool::Take(want + spare);
    bigger.resize(want);
    if (partialHave_ > 0) std::memcpy(bigger.data(), partial_.data() + partialBegin_, partialHave_);
    partial_.swap(bigger);
    partialBegin_ = 0;
    FramePool::Give(std::move(bigger));
}

std::uint8_t* FrameAssembler::ReadRoom(size_t* length) {
    *length = 0;
    if (broken_) return nullptr;
    size_t want = partialSize_;
    if (want == 0) {
        want = std::max(HeaderRoom(), partialHave_ + 1);
        // Room behind the frame expected, so that a small frame in front of it does not push the
        // frame's end out of the buffer (which would move its head).
        Reserve(want, kMinHeaderRoom);
    } else {
        Reserve(want, 0);
    }
    *length = want - partialHave_;
    return partial_.data() + partialBegin_ + partialHave_;
}

void FrameAssembler::CommitRead(size_t n) {
    if (broken_ || n == 0) return;
    partialHave_ += n;
    Settle();
}

size_t FrameAssembler::RoomFor(const std::uint8_t* head, size_t have) const {
    if (have >= kFrameHeaderSize) {
        const auto announced = static_cast<std::int32_t>(LoadLe32(head + 4));
        // A broken length is refused by Settle; the bytes only need a place until then.
        if (announced >= 0 && announced <= wire::kMaxFramePayload)
            return std::max(have, kFrameHeaderSize + static_cast<size_t>(announced));
        return have;
    }
    return HeaderRoom() + kMinHeaderRoom;
}

size_t FrameAssembler::HeaderRoom() const {
    size_t room = kMinHeaderRoom;
    for (size_t size : recentSizes_) room = std::max(room, size);
    return std::min(room, kMaxHeaderRoom);
}

void FrameAssembler::Settle() {
    for (;;) {
        const std::uint8_t* at = partial_.data() + partialBegin_;
        if (partialSize_ == 0) {
            if (partialHave_ < kFrameHeaderSize) break;
            const auto announced = static_cast<std::int32_t>(LoadLe32(at + 4));
            if (announced < 0 || announced > wire::kMaxFramePayload) {
                broken_ = true;
                rest_.assign(at, at + partialHave_);
                partial_ = FrameBuffer();
                partialBegin_ = 0;
                partialHave_ = 0;
                return;
            }
            partialSize_ = kFrameHeaderSize + static_cast<size_t>(announced);
        }
        if (partialHave_ < partialSize_) break;
        const size_t size = partialSize_;
        const size_t after = partialHave_ - size;
        recentSizes_[recentAt_] = size;
        recentAt_ = (recentAt_ + 1) % kRecentFrames;
        readyBytes_ += size;
        partialSize_ = 0;
        partialHave_ = after;
        if (after <= size && partial_.capacity() <= 2 * size + kMinHeaderRoom) {
            // The frame keeps the buffer it was read into; the head of the next one moves to a
            // buffer of its own, made for that whole frame when its header came along.
            FrameBuffer next;
            if (after > 0) {
                next = FramePool::Take(RoomFor(at + size, after));
                next.resize(after);
                std::memcpy(next.data(), at + size, after);
            }
            const size_t begin = partialBegin_;
            partial_.resize(begin + size);
            ready_.push_back(Received(std::move(partial_), begin));
            partial_ = std::move(next);
            partialBegin_ = 0;
            continue;
        }
        // A small frame in a larger room: copied out, the room stays for the frames after it,
        // which go on where they landed.
        ready_.push_back(Received(FramePool::Copy(at, size), 0));
        partialBegin_ += size;
    }
    if (partialHave_ == 0) partialBegin_ = 0;
}

CBasePacket FrameAssembler::Received(FrameBuffer frame, size_t offset) const {
    if (leaveMasked_ && offset <= frame.size() && frame.size() - offset >= kFrameHeaderSize &&
        static_cast<std::int32_t>(LoadLe32(frame.data() + offset)) == maskedCommand_)
        return CBasePacket::FromReceivedMasked(std::move(frame), offset);
    return CBasePacket::FromReceived(std::move(frame), offset);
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
    out->insert(out->end(), partial_.data() + partialBegin_, partial_.data() + partialBegin_ + partialHave_);
    out->insert(out->end(), rest_.begin(), rest_.end());
    ready_.clear();
    readyBytes_ = 0;
    partial_ = FrameBuffer();
    partialBegin_ = 0;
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
