// Reads arbitrary datagrams as the UDP NAT-detection and UDP shunt servers' records: the fixed
// layouts, every field the clients read (texts without a terminator included), and the shunt
// notice's address list turned into addresses the way the shunt client does. The first byte picks
// the record kind.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "p2p/InetAddress.h"
#include "p2p/Log.h"
#include "p2p/TextUtil.h"
#include "p2p/UdpNatRecord.h"
#include "p2p/UdpShuntRecord.h"

using namespace p2p;

namespace {

volatile size_t g_sink;

void Use(const std::string& text) { g_sink = g_sink + text.size(); }
void Use(std::int32_t value) { g_sink = g_sink + static_cast<size_t>(value); }

void ReadNat(const std::uint8_t* data, size_t size) {
    UdpNatRecord record;
    if (!UdpNatRecord::Parse(data, size, &record)) return;
    Use(record.Step());
    Use(record.Id());
    Use(record.LocalAddress());
    Use(record.LocalPort());
    Use(record.NatType());
    Use(record.Behind());
    Use(record.PublicAddress());
    Use(record.PublicPort());
    const InetAddress address(record.PublicAddress(), record.PublicPort());
    Use(address.ToString());
    record.SetStep(0);
    Use(static_cast<std::int32_t>(record.Bytes().size()));
}

void ReadShunt(const std::uint8_t* data, size_t size) {
    UdpShuntRecord record;
    if (!UdpShuntRecord::Parse(data, size, &record)) return;
    Use(record.Command());
    Use(record.OwnId());
    Use(record.PeerId());
    Use(record.PublicAddress());
    Use(record.ServerValue());
    Use(record.Count());
    Use(record.Types());
    for (const std::string& piece : SplitByText(record.Addresses(), ";")) {
        const auto parts = SplitByText(piece, ":");
        if (parts.size() != 2) continue;
        char* end = nullptr;
        const long port = std::strtol(parts[1].c_str(), &end, 10);
        if (parts[1].empty() || *end != '\0' || port <= 0 || port > 65535) continue;
        const InetAddress target(parts[0], static_cast<int>(port));
        Use(target.Ip());
        Use(target.ToString());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetLogSink([](const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool shunt = data[0] & 1;
    ++data;
    --size;
    // Records are fixed-size; shorter inputs are padded with zeros so that the fuzzer need not
    // find the exact length first (a wrong length is also tried: the rest is passed as is).
    std::string bytes(reinterpret_cast<const char*>(data), size);
    const size_t recordSize = shunt ? UdpShuntRecord::kSize : UdpNatRecord::kSize;
    if (bytes.size() < recordSize && (data - 1)[0] & 2) bytes.resize(recordSize, '\0');
    const auto* record = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (shunt) {
        ReadShunt(record, bytes.size());
    } else {
        ReadNat(record, bytes.size());
    }
    return 0;
}
