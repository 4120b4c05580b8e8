#include "Frame.h"

#include <cstring>

#include "Bytes.h"
#include <p2p/WireConstants.h>
#include "Socket.h"

namespace p2psim {

void maskBytes(char *data, size_t length)
{
    // Payloads of up to four bytes travel clear; longer ones have every whole word masked except
    // the last one to four bytes. Byte i of a little-endian word meets byte i % 4 of the mask,
    // taken eight bytes at a time.
    if (length <= 4)
        return;
    const size_t masked = ((length - 5) / 4 + 1) * 4;
    const uint32_t mask = p2p::wire::kRendezvousMask;
    unsigned char pattern[8];
    for (size_t i = 0; i < 8; ++i)
        pattern[i] = static_cast<unsigned char>((mask >> (8 * (i % 4))) & 0xff);
    uint64_t wide;
    std::memcpy(&wide, pattern, sizeof(wide));
    size_t i = 0;
    // Four words a step, which the compiler turns into vector operations: the pass over each
    // 64 KiB data frame sits beside its encryption on the box's busiest threads.
    for (; i + 32 <= masked; i += 32) {
        uint64_t words[4];
        std::memcpy(words, data + i, sizeof(words));
        for (uint64_t &word : words)
            word ^= wide;
        std::memcpy(data + i, words, sizeof(words));
    }
    for (; i + 8 <= masked; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, sizeof(word));
        word ^= wide;
        std::memcpy(data + i, &word, sizeof(word));
    }
    for (; i < masked; ++i)
        data[i] = static_cast<char>(data[i] ^ static_cast<char>(pattern[i % 4]));
}

void maskPayload(std::string &payload)
{
    maskBytes(payload.data(), payload.size());
}

std::string encodeFrame(int32_t command, const std::string &payload)
{
    std::string frame;
    frame.reserve(kFrameHeaderSize + payload.size());
    appendLe32(frame, static_cast<uint32_t>(command));
    appendLe32(frame, static_cast<uint32_t>(payload.size()));
    std::string masked = payload;
    maskPayload(masked);
    frame += masked;
    return frame;
}

ReadResult readFrame(int fd, Frame &frame, std::optional<std::chrono::milliseconds> timeout)
{
    if (timeout) {
        int ready = waitReadable(fd, *timeout);
        if (ready == 0)
            return ReadResult::TimedOut;
        if (ready < 0)
            return ReadResult::Closed;
    }
    std::string header(kFrameHeaderSize, '\0');
    if (!readExact(fd, header.data(), header.size()))
        return ReadResult::Closed;
    const auto length = static_cast<int32_t>(readLe32(header, 4));
    if (length < 0 || length > p2p::wire::kMaxFramePayload)
        return ReadResult::Oversize;
    frame.command = static_cast<int32_t>(readLe32(header, 0));
    frame.payload.assign(static_cast<size_t>(length), '\0');
    if (length > 0 && !readExact(fd, frame.payload.data(), frame.payload.size()))
        return ReadResult::Closed;
    maskPayload(frame.payload);
    return ReadResult::Frame;
}

bool sendFrame(int fd, int32_t command, const std::string &payload)
{
    return sendAll(fd, encodeFrame(command, payload));
}

}  // namespace p2psim
