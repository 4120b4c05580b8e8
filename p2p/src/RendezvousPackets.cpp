/*
 * Translates between rendezvous packets and C++ values: the parsers check the length before
 * reading fields at fixed offsets, and the builders fill a zeroed buffer of fixed size. Texts sit
 * in fixed-width fields padded with zeros, and numbers are little-endian.
 */
#include "p2p/RendezvousPackets.h"

#include <cstring>

#include "p2p/ByteOrder.h"
#include "p2p/Log.h"

namespace p2p {

// Stops at the first zero byte; a field without one is taken whole, so no byte past size is read.
std::string ReadFixedText(const std::uint8_t* field, size_t size) {
    const void* zero = std::memchr(field, 0, size);
    const size_t length = zero ? static_cast<size_t>(static_cast<const std::uint8_t*>(zero) - field) : size;
    return std::string(reinterpret_cast<const char*>(field), length);
}

// Cuts the text to leave a last byte free: 200 characters in a field of 128 become 127. It writes
// no terminator itself and relies on the builders' zeroed buffer.
void WriteFixedText(std::uint8_t* field, size_t size, const std::string& text) {
    if (size == 0) return;
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(field, text.data(), n);
}

bool ParseRegClientRsp(const std::uint8_t* payload, size_t length, RegClientRsp* out) {
    if (payload == nullptr || length < kRegClientRspSize) {
        P2PLog(kLogError, "registration answer of %zu bytes dropped (needs %zu)", length, kRegClientRspSize);
        return false;
    }
    // Five fields of 32 bytes, 160 in all. A packet that is too short leaves out untouched.
    for (int i = 0; i < 5; ++i) out->texts[i] = ReadFixedText(payload + 32 * i, 32);
    return true;
}

bool ParseRegNicRsp(const std::uint8_t* payload, size_t length, RegNicRsp* out) {
    if (payload == nullptr || length < kRegNicRspSize) {
        P2PLog(kLogError, "interface answer of %zu bytes dropped (needs %zu)", length, kRegNicRspSize);
        return false;
    }
    // The version ends at its zero byte, at the latest where the next field begins.
    out->hostVersion = ReadFixedText(payload + 128, 512 - 128);
    out->hostNicCount = static_cast<std::int32_t>(LoadLe32(payload + 512));
    out->hostMask = static_cast<std::int32_t>(LoadLe32(payload + 516));
    return true;
}

std::vector<std::uint8_t> BuildClientDesc(const std::string& sessionId, const std::string& version,
                                          const std::string& instanceKey, std::int32_t localIpCount,
                                          std::int32_t mask, std::int32_t timeoutMs) {
    // The zeros provide text terminators, padding and unused bytes.
    std::vector<std::uint8_t> p(kClientDescSize, 0);
    WriteFixedText(p.data(), 128, sessionId);
    // The fields adjoin: 128 + 127 = 255, and 255 + 257 = 512, where the numbers begin.
    WriteFixedText(p.data() + 128, 127, version);
    WriteFixedText(p.data() + 255, 257, instanceKey);
    StoreLe32(p.data() + 512, static_cast<std::uint32_t>(localIpCount));
    StoreLe32(p.data() + 516, static_cast<std::uint32_t>(mask));
    StoreLe32(p.data() + 520, static_cast<std::uint32_t>(timeoutMs));
    return p;
}

std::vector<std::uint8_t> BuildRegNic(const std::string& sessionId, const std::string& instanceKey,
                                      const std::string& connClientName, const std::string& relayIp,
                                      std::uint16_t relayPort) {
    std::vector<std::uint8_t> p(kRegNicSize, 0);
    WriteFixedText(p.data(), 256, sessionId);
    // Bytes 256 and 257 are skipped and stay zero.
    WriteFixedText(p.data() + 258, 255, instanceKey);
    WriteFixedText(p.data() + 513, 255, connClientName);
    WriteFixedText(p.data() + 768, 32, relayIp);
    StoreLe16(p.data() + 800, relayPort);
    return p;
}

}  // namespace p2p
