#include "p2p/CBasePacket.h"

#include <algorithm>
#include <cstring>

#include "p2p/ByteOrder.h"
#include "p2p/WireConstants.h"

namespace p2p {
void ApplyRendezvousMask(std::uint8_t* payload, size_t length) {
    if (length <= 4) return;
    const size_t masked = (((length - 5) / 4) + 1) * 4;
    // Byte i of a little-endian word meets byte i % 4 of the mask: eight bytes at a time, the mask
    // repeated twice in a word of the machine's own order.
    std::uint8_t pattern[8];
    StoreLe32(pattern, wire::kRendezvousMask);
    StoreLe32(pattern + 4, wire::kRendezvousMask);
    std::uint64_t wide;
    std::memcpy(&wide, pattern, sizeof(wide));
    size_t i = 0;
    for (; i + 8 <= masked; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, payload + i, sizeof(word));
        word ^= wide;
        std::memcpy(payload + i, &word, sizeof(word));
    }
    for (; i < masked; ++i) payload[i] ^= pattern[i % 4];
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

CBasePacket CBasePacket::Wrap(std::int32_t command, std::vector<std::uint8_t> frame) {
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

std::vector<std::uint8_t> CBasePacket::TakeFrame() {
    std::vector<std::uint8_t> frame = std::move(frame_);
    frame_ = std::vector<std::uint8_t>();
    command_ = 0;
    length_ = 0;
    return frame;
}

CBasePacket CBasePacket::FromReceived(std::vector<std::uint8_t> frame) {
    CBasePacket packet;
    if (frame.size() < kFrameHeaderSize) return packet;
    packet.command_ = static_cast<std::int32_t>(LoadLe32(frame.data()));
    packet.length_ = static_cast<std::int32_t>(frame.size() - kFrameHeaderSize);
    ApplyRendezvousMask(frame.data() + kFrameHeaderSize, frame.size() - kFrameHeaderSize);
    packet.frame_ = std::move(frame);
    return packet;
}

void FrameAssembler::Append(const std::uint8_t* bytes, size_t length) {
    while (length > 0) {
        if (broken_) {
            rest_.insert(rest_.end(), bytes, bytes + length);
            return;
        }
        if (partialSize_ == 0) {
            const size_t take = std::min(kFrameHeaderSize - headerHave_, length);
            std::memcpy(header_ + headerHave_, bytes, take);
            headerHave_ += take;
            bytes += take;
            length -= take;
            if (headerHave_ < kFrameHeaderSize) return;
            headerHave_ = 0;
            const auto announced = static_cast<std::int32_t>(LoadLe32(header_ + 4));
            if (announced < 0 || announced > wire::kMaxFramePayload) {
                broken_ = true;
                rest_.assign(header_, header_ + kFrameHeaderSize);
                continue;
            }
            partialSize_ = kFrameHeaderSize + static_cast<size_t>(announced);
            partial_.clear();
            partial_.reserve(partialSize_);
            partial_.insert(partial_.end(), header_, header_ + kFrameHeaderSize);
        }
        const size_t take = std::min(partialSize_ - partial_.size(), length);
        partial_.insert(partial_.end(), bytes, bytes + take);
        bytes += take;
        length -= take;
        if (partial_.size() == partialSize_) {
            readyBytes_ += partialSize_;
            ready_.push_back(CBasePacket::FromReceived(std::move(partial_)));
            partial_ = std::vector<std::uint8_t>();
            partialSize_ = 0;
        }
    }
}

size_t FrameAssembler::Readable() const { return headerHave_ + partial_.size() + readyBytes_ + rest_.size(); }

void FrameAssembler::TakeReadable(std::vector<std::uint8_t>* out) {
    out->clear();
    out->reserve(Readable());
    for (const CBasePacket& packet : ready_) {
        // Masked again: the bytes as they came.
        const size_t at = out->size();
        out->insert(out->end(), packet.FrameBytes(), packet.FrameBytes() + packet.FrameSize());
        ApplyRendezvousMask(out->data() + at + kFrameHeaderSize, packet.FrameSize() - kFrameHeaderSize);
    }
    out->insert(out->end(), partial_.begin(), partial_.end());
    out->insert(out->end(), header_, header_ + headerHave_);
    out->insert(out->end(), rest_.begin(), rest_.end());
    ready_.clear();
    readyBytes_ = 0;
    partial_ = std::vector<std::uint8_t>();
    partialSize_ = 0;
    headerHave_ = 0;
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
