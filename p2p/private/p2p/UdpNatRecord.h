// The fixed-size record of UDP NAT detection: requests and answers share one layout of 420 bytes,
// integers 32-bit little-endian, texts NUL-terminated and zero-padded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "p2p/UdpServerPorts.h"

namespace p2p {

class UdpNatRecord {
public:
    static constexpr size_t kSize = 420;
    static constexpr size_t kStepOffset = 0;
    static constexpr size_t kIdOffset = 4, kIdSize = 255;
    static constexpr size_t kLocalAddressOffset = 259, kLocalAddressSize = 33;
    static constexpr size_t kLocalPortOffset = 292;
    static constexpr size_t kNatTypeOffset = 296;
    static constexpr size_t kBehindOffset = 300;
    static constexpr size_t kUnusedOffset = 304;
    static constexpr size_t kPublicAddressOffset = 308, kPublicAddressSize = 32;
    static constexpr size_t kPublicPortOffset = 340;
    static constexpr size_t kMainPortOffset = 344;
    static constexpr size_t kFirstServerOffset = 348, kServerSize = 32;
    static constexpr size_t kSecondServerOffset = 380;
    static constexpr size_t kProbePortAOffset = 412;
    static constexpr size_t kProbePortBOffset = 416;

    // A first request: step 1, -1 in every field the server fills, zero public address.
    static UdpNatRecord Request(const std::string& id, const std::string& localAddress, int localPort,
                                const std::string& firstServer, const std::string& secondServer,
                                const UdpServerPorts& ports = UdpServerPorts());
    // Only a datagram of exactly the record's size is a record.
    static bool Parse(const std::uint8_t* bytes, size_t length, UdpNatRecord* out);

    std::int32_t Step() const { return Int(kStepOffset); }
    void SetStep(std::int32_t step) { SetInt(kStepOffset, step); }
    std::string Id() const { return Text(kIdOffset, kIdSize); }
    std::string LocalAddress() const { return Text(kLocalAddressOffset, kLocalAddressSize); }
    std::int32_t LocalPort() const { return Int(kLocalPortOffset); }
    std::int32_t NatType() const { return Int(kNatTypeOffset); }
    std::int32_t Behind() const { return Int(kBehindOffset); }
    std::string PublicAddress() const { return Text(kPublicAddressOffset, kPublicAddressSize); }
    std::int32_t PublicPort() const { return Int(kPublicPortOffset); }

    const std::array<std::uint8_t, kSize>& Bytes() const { return bytes_; }

private:
    std::int32_t Int(size_t offset) const;
    void SetInt(size_t offset, std::int32_t value);
    std::string Text(size_t offset, size_t size) const;
    void SetText(size_t offset, size_t size, const std::string& text);

    std::array<std::uint8_t, kSize> bytes_{};
};

}  // namespace p2p
