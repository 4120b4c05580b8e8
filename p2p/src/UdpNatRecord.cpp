/*
 * Reads and writes a fixed-size record for a UDP NAT query, held as raw bytes. The accessors
 * convert at given offsets, so the stored bytes are already in wire form.
 */
#include "p2p/UdpNatRecord.h"

#include <algorithm>
#include <cstring>

#include "p2p/ByteOrder.h"

namespace p2p {

// Begins at step 1; number fields for which there is no parameter are set to -1.
UdpNatRecord UdpNatRecord::Request(const std::string& id, const std::string& localAddress, int localPort,
                                   const std::string& firstServer, const std::string& secondServer,
                                   const UdpServerPorts& ports) {
    UdpNatRecord record;
    record.SetInt(kStepOffset, 1);
    record.SetText(kIdOffset, kIdSize, id);
    record.SetText(kLocalAddressOffset, kLocalAddressSize, localAddress);
    record.SetInt(kLocalPortOffset, localPort);
    record.SetInt(kNatTypeOffset, -1);
    record.SetInt(kBehindOffset, -1);
    record.SetInt(kUnusedOffset, -1);
    record.SetInt(kPublicPortOffset, -1);
    record.SetInt(kMainPortOffset, ports.natMain);
    record.SetText(kFirstServerOffset, kServerSize, firstServer);
    record.SetText(kSecondServerOffset, kServerSize, secondServer);
    record.SetInt(kProbePortAOffset, ports.natProbeA);
    record.SetInt(kProbePortBOffset, ports.natProbeB);
    return record;
}

bool UdpNatRecord::Parse(const std::uint8_t* bytes, size_t length, UdpNatRecord* out) {
    // The length must match exactly, and out is unchanged on failure. Field contents are not
    // checked here.
    if (bytes == nullptr || length != kSize) return false;
    std::memcpy(out->bytes_.data(), bytes, kSize);
    return true;
}

// The cast restores the sign: four bytes of 0xFF read as -1.
std::int32_t UdpNatRecord::Int(size_t offset) const { return static_cast<std::int32_t>(LoadLe32(bytes_.data() + offset)); }

void UdpNatRecord::SetInt(size_t offset, std::int32_t value) {
    StoreLe32(bytes_.data() + offset, static_cast<std::uint32_t>(value));
}

// Ends at the first zero byte or at the field's end, so a received text without a terminator stays
// within its field.
std::string UdpNatRecord::Text(size_t offset, size_t size) const {
    const char* text = reinterpret_cast<const char*>(bytes_.data() + offset);
    return std::string(text, strnlen(text, size));
}

void UdpNatRecord::SetText(size_t offset, size_t size, const std::string& text) {
    // Clears what a longer earlier text would leave behind. The size must be at least 1, as size -
    // 1 would wrap around for 0.
    std::memset(bytes_.data() + offset, 0, size);
    // Cut to the field less one byte, so that the text stays terminated.
    std::memcpy(bytes_.data() + offset, text.data(), std::min(text.size(), size - 1));
}

}  // namespace p2p
