// The fixed-size record of the UDP shunt exchange (848 bytes): the client's registration and the
// server's answers and notices. Integers 32-bit little-endian, texts NUL-terminated, zero-padded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace p2p {

// Keeps the record as one byte array: getters decode a field at its fixed offset and setters write
// it there, so the bytes are ready to send after any order of setters. A default-constructed
// record is all zeros, and its command 0 matches none of the constants below, so a command has to
// be set.
class UdpShuntRecord {
public:
    static constexpr size_t kSize = 848;
    static constexpr std::int32_t kRegister = 500;           // SHUNT_CMD_REGISTER
    static constexpr std::int32_t kRegisterAccepted = 501;   // SHUNT_CMD_REGISTER_RSP
    static constexpr std::int32_t kPeerIdUnknown = 503;      // SHUNT_CMD_REGISTER_PEER_ID_NOT_EXIST
    // Negative, so the command field must be read as signed: -234 travels as the bytes 16 FF FF
    // FF.
    static constexpr std::int32_t kNotify = -234;            // CLIENT_STATUS_SHUNT_NOTIFY

    static constexpr size_t kCommandOffset = 0;
    static constexpr size_t kOwnIdOffset = 4, kIdSize = 255;
    static constexpr size_t kPeerIdOffset = 259;
    // The two ids before it leave no gap: 4 + 255 = 259 and 259 + 255 = 514. The address ends at
    // 546, and two bytes without an accessor bring the next integer to 548, a multiple of 4.
    static constexpr size_t kPublicAddressOffset = 514, kPublicAddressSize = 32;
    static constexpr size_t kServerValueOffset = 548;
    // Bytes 552 to 555, just before this field, have no accessor.
    static constexpr size_t kCountOffset = 556;
    static constexpr size_t kTypesOffset = 560, kTypesSize = 32;
    // Ends at 592 + 255 = 847, one byte short of kSize.
    static constexpr size_t kAddressesOffset = 592, kAddressesSize = 255;

    // Only a datagram of exactly the record's size is a record.
    static bool Parse(const std::uint8_t* bytes, size_t length, UdpShuntRecord* out);

    std::int32_t Command() const { return Int(kCommandOffset); }
    void SetCommand(std::int32_t command) { SetInt(kCommandOffset, command); }
    std::string OwnId() const { return Text(kOwnIdOffset, kIdSize); }
    void SetOwnId(const std::string& id) { SetText(kOwnIdOffset, kIdSize, id); }
    std::string PeerId() const { return Text(kPeerIdOffset, kIdSize); }
    void SetPeerId(const std::string& id) { SetText(kPeerIdOffset, kIdSize, id); }
    std::string PublicAddress() const { return Text(kPublicAddressOffset, kPublicAddressSize); }
    void SetPublicAddress(const std::string& address) { SetText(kPublicAddressOffset, kPublicAddressSize, address); }
    std::int32_t ServerValue() const { return Int(kServerValueOffset); }
    void SetServerValue(std::int32_t value) { SetInt(kServerValueOffset, value); }
    std::int32_t Count() const { return Int(kCountOffset); }
    void SetCount(std::int32_t count) { SetInt(kCountOffset, count); }
    std::string Types() const { return Text(kTypesOffset, kTypesSize); }
    void SetTypes(const std::string& types) { SetText(kTypesOffset, kTypesSize, types); }
    std::string Addresses() const { return Text(kAddressesOffset, kAddressesSize); }
    void SetAddresses(const std::string& addresses) { SetText(kAddressesOffset, kAddressesSize, addresses); }

    // Refers to the live array, not a copy: later setters show through it, and it dies with the
    // record.
    const std::array<std::uint8_t, kSize>& Bytes() const { return bytes_; }

private:
    std::int32_t Int(size_t offset) const;
    void SetInt(size_t offset, std::int32_t value);
    std::string Text(size_t offset, size_t size) const;
    void SetText(size_t offset, size_t size, const std::string& text);

    std::array<std::uint8_t, kSize> bytes_{};
};

}  // namespace p2p
