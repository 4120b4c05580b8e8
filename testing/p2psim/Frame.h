#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace p2psim {

// One framed message as it travels on every stream of the tunnel's protocol family:
// int32 command, int32 payload length, then the payload with its leading words XOR-masked.
struct Frame {
    int32_t command = 0;
    std::string payload;  // clear
};

constexpr size_t kFrameHeaderSize = 8;

// Masks or unmasks a payload in place (the operation is its own inverse).
void maskPayload(std::string &payload);
// The same on length bytes at data (a payload inside a larger buffer).
void maskBytes(char *data, size_t length);
// Header plus masked payload, ready to send.
std::string encodeFrame(int32_t command, const std::string &payload);

enum class ReadResult { Frame, Closed, TimedOut, Oversize };

// Reads one whole frame from a blocking socket. With a time-out, waits at most that long for the
// frame to begin; once it has begun it is read to its end.
ReadResult readFrame(int fd, Frame &frame,
                     std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Sends one frame; false when the connection is gone.
bool sendFrame(int fd, int32_t command, const std::string &payload);

}  // namespace p2psim
