// Fixed-layout payloads exchanged with the rendezvous server. Parsers refuse payloads shorter than
// the fields they read; text fields are read up to their first zero byte within the field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace p2p {

constexpr size_t kRegClientRspSize = 160;   // answer 104
constexpr size_t kRegNicRspSize = 520;      // answer 120
constexpr size_t kClientDescSize = 524;     // command 119
constexpr size_t kRegNicSize = 802;         // command 106

// Answer 104: the five server texts.
struct RegClientRsp {
    std::string texts[5];
};
bool ParseRegClientRsp(const std::uint8_t* payload, size_t length, RegClientRsp* out);

// Answer 120: the host's library version and its interface and mask values.
struct RegNicRsp {
    std::string hostVersion;
    std::int32_t hostNicCount = 0;
    std::int32_t hostMask = 0;
};
bool ParseRegNicRsp(const std::uint8_t* payload, size_t length, RegNicRsp* out);

std::vector<std::uint8_t> BuildClientDesc(const std::string& sessionId, const std::string& version,
                                          const std::string& instanceKey, std::int32_t localIpCount,
                                          std::int32_t mask, std::int32_t timeoutMs);
std::vector<std::uint8_t> BuildRegNic(const std::string& sessionId, const std::string& instanceKey,
                                      const std::string& connClientName, const std::string& relayIp,
                                      std::uint16_t relayPort);

// Text of a fixed field: up to the first zero byte or the field's end.
std::string ReadFixedText(const std::uint8_t* field, size_t size);
// Copies at most size - 1 bytes and leaves the rest zero.
void WriteFixedText(std::uint8_t* field, size_t size, const std::string& text);

}  // namespace p2p
