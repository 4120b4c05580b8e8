#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace p2psim {

// Little-endian field access on byte strings. Readers take an offset that the caller has already
// checked against the string's size.

inline void appendLe16(std::string &out, uint16_t value)
{
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>(value >> 8));
}

inline void appendLe32(std::string &out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

inline void appendLe64(std::string &out, uint64_t value)
{
    for (int shift = 0; shift < 64; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

inline uint16_t readLe16(const std::string &in, size_t offset)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(in[offset]) |
                                 (static_cast<uint8_t>(in[offset + 1]) << 8));
}

inline uint32_t readLe32(const std::string &in, size_t offset)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<uint8_t>(in[offset + static_cast<size_t>(i)]);
    return value;
}

inline uint64_t readLe64(const std::string &in, size_t offset)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | static_cast<uint8_t>(in[offset + static_cast<size_t>(i)]);
    return value;
}

// A text in a fixed field: NUL-padded, cut to the field's size less one byte.
inline void appendField(std::string &out, const std::string &text, size_t fieldSize)
{
    std::string field = text.substr(0, fieldSize - 1);
    field.resize(fieldSize, '\0');
    out += field;
}

// The text of a fixed field: up to its first NUL or the field's end, never past the input's end.
inline std::string readField(const std::string &in, size_t offset, size_t fieldSize)
{
    if (offset >= in.size())
        return {};
    size_t available = std::min(fieldSize, in.size() - offset);
    std::string field = in.substr(offset, available);
    size_t end = field.find('\0');
    return end == std::string::npos ? field : field.substr(0, end);
}

}  // namespace p2psim
