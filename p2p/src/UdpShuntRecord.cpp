/*
 * Keeps a fixed-size record as raw bytes and reads or writes its fields in place by offset,
 * integers as little-endian 32-bit values. Callers must keep offset and size within the record.
 */
#include "p2p/UdpShuntRecord.h"

#include <algorithm>
#include <cstring>

#include "p2p/ByteOrder.h"

namespace p2p {

bool UdpShuntRecord::Parse(const std::uint8_t* bytes, size_t length, UdpShuntRecord* out) {
    if (bytes == nullptr || length != kSize) return false;
    std::memcpy(out->bytes_.data(), bytes, kSize);
    return true;
}

std::int32_t UdpShuntRecord::Int(size_t offset) const { return static_cast<std::int32_t>(LoadLe32(bytes_.data() + offset)); }

void UdpShuntRecord::SetInt(size_t offset, std::int32_t value) {
    StoreLe32(bytes_.data() + offset, static_cast<std::uint32_t>(value));
}

std::string UdpShuntRecord::Text(size_t offset, size_t size) const {
    const char* text = reinterpret_cast<const char*>(bytes_.data() + offset);
    // Text that fills the field without a terminator is read up to the field's end.
    return std::string(text, strnlen(text, size));
}

void UdpShuntRecord::SetText(size_t offset, size_t size, const std::string& text) {
    // Clearing the field first removes the tail of a longer earlier text.
    std::memset(bytes_.data() + offset, 0, size);
    // Cut to the field less one byte, so that the text stays terminated.
    std::memcpy(bytes_.data() + offset, text.data(), std::min(text.size(), size - 1));
}

}  // namespace p2p
