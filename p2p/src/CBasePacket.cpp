#include "p2p/CBasePacket.h"

#include <cstring>

#include "p2p/ByteOrder.h"
#include "p2p/WireConstants.h"

namespace p2p {
namespace {
constexpr size_t kSpareFront = 8;
constexpr size_t kInitialBufferSize = 1032;
}  // namespace

void ApplyRendezvousMask(std::uint8_t* payload, size_t length) {
    if (length <= 4) return;
    const size_t words = ((length - 5) / 4) + 1;
    for (size_t i = 0; i < words; ++i) {
        std::uint8_t* word = payload + i * 4;
        StoreLe32(word, LoadLe32(word) ^ wire::kRendezvousMask);
    }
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

FrameAssembler::FrameAssembler()
    : buffer_(kInitialBufferSize, 0), readIndex_(kSpareFront), writeIndex_(kSpareFront) {}

void FrameAssembler::Append(const std::uint8_t* bytes, size_t length) {
    if (length == 0) return;
    const size_t roomBehind = buffer_.size() - writeIndex_;
    if (roomBehind < length) {
        const size_t consumedFront = readIndex_ - kSpareFront;
        if (roomBehind + consumedFront < length) {
            const size_t need = writeIndex_ + length;
            size_t grown = buffer_.size() + buffer_.size() / 2;
            buffer_.resize(need > grown ? need : grown);
        } else {
            const size_t readable = writeIndex_ - readIndex_;
            std::memmove(buffer_.data() + kSpareFront, buffer_.data() + readIndex_, readable);
            readIndex_ = kSpareFront;
            writeIndex_ = kSpareFront + readable;
        }
    }
    std::memcpy(buffer_.data() + writeIndex_, bytes, length);
    writeIndex_ += length;
}

void FrameAssembler::Consume(size_t length) {
    readIndex_ += length;
    if (readIndex_ >= writeIndex_) {
        readIndex_ = kSpareFront;
        writeIndex_ = kSpareFront;
    }
}

void FrameAssembler::TakeReadable(std::vector<std::uint8_t>* out) {
    out->assign(buffer_.begin() + static_cast<std::ptrdiff_t>(readIndex_),
                buffer_.begin() + static_cast<std::ptrdiff_t>(writeIndex_));
    readIndex_ = kSpareFront;
    writeIndex_ = kSpareFront;
}

FrameAssembler::Status FrameAssembler::Next(CBasePacket* packet) {
    if (Readable() < kFrameHeaderSize) return Status::kNeedMore;
    const std::uint8_t* head = buffer_.data() + readIndex_;
    const auto command = static_cast<std::int32_t>(LoadLe32(head));
    const auto length = static_cast<std::int32_t>(LoadLe32(head + 4));
    if (length < 0 || length > wire::kMaxFramePayload) return Status::kBadLength;
    if (Readable() < kFrameHeaderSize + static_cast<size_t>(length)) return Status::kNeedMore;
    *packet = CBasePacket(command, length, head + kFrameHeaderSize);
    Consume(kFrameHeaderSize + static_cast<size_t>(length));
    return Status::kFrame;
}

}  // namespace p2p
