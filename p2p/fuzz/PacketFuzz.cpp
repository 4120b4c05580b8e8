// Feeds arbitrary bytes through the frame reassembler, in pieces the input chooses, both ways a
// transport hands it bytes, and every complete frame through the fixed-layout parsers and the key
// exchange.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "p2p/CAesCipher.h"
#include "p2p/CBasePacket.h"
#include "p2p/CDiffieHellman.h"
#include "p2p/ConnTunnel.h"
#include "p2p/Log.h"
#include "p2p/RendezvousPackets.h"
#include "p2p/TunnelKey.h"

using namespace p2p;

namespace {

const CAesCipher& TunnelCipher() {
    static CAesCipher cipher;
    static bool keyed = false;
    if (!keyed) {
        InitCipher(cipher, DeriveTunnelKey(12345));
        keyed = true;
    }
    return cipher;
}

void ParseEverything(const CBasePacket& packet) {
    const std::uint8_t* payload = packet.Payload();
    const size_t length = static_cast<size_t>(packet.Length());
    RegClientRsp rsp104;
    ParseRegClientRsp(payload, length, &rsp104);
    RegNicRsp rsp120;
    ParseRegNicRsp(payload, length, &rsp120);
    ReqInfoHeader header;
    std::vector<std::uint8_t> data;
    const bool decoded = DecodeDataPayload(TunnelCipher(), payload, length, &header, &data);
    // The same bytes as they came off the stream, opened with the mask taken off in the cipher's
    // pass: the same verdict and the same data.
    if (payload != nullptr) {
        std::vector<std::uint8_t> masked(payload, payload + length);
        ApplyRendezvousMask(masked.data(), masked.size());
        ReqInfoHeader maskedHeader;
        size_t maskedLength = 0;
        const bool opened = OpenMaskedDataPayload(TunnelCipher(), masked.data(), masked.size(), &maskedHeader, &maskedLength);
        if (opened != decoded) __builtin_trap();
        if (opened && (maskedLength != data.size() || maskedHeader.requestId != header.requestId ||
                       (maskedLength > 0 && std::memcmp(masked.data() + kReqInfoHeaderSize, data.data(), maskedLength) != 0)))
            __builtin_trap();
    }
    KeyRequest request;
    if (ParseKeyRequest(payload, length, &request)) {
        // Exercise the arithmetic on whatever the peer sends, also outside the accepted range.
        PowMod64(request.g, request.a, request.p);
        KeyExchangeOutcome outcome;
        if (AnswerKeyRequest(payload, length, static_cast<std::uint64_t>(request.a), &outcome)) {
            CAesCipher cipher;
            InitCipher(cipher, outcome.key);
            std::uint8_t block[64];
            const size_t n = length < sizeof(block) ? length : sizeof(block);
            std::memcpy(block, payload, n);
            cipher.Decrypt(block, block, n);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every refused input logs a line; writing them would dominate the run time.
    SetLogSink([](const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the piece size: every read boundary gets exercised.
    const size_t piece = static_cast<size_t>(data[0]) + 1;
    data += 1;
    size -= 1;
    // The same bytes once copied in (Append) and once read into the assembler's own room, as a
    // socket read does: both must give the same frames and find the same broken length.
    FrameAssembler copied, roomRead;
    CBasePacket packet, other;
    size_t roomAt = 0;
    for (size_t offset = 0; offset < size; offset += piece) {
        const size_t n = size - offset < piece ? size - offset : piece;
        copied.Append(data + offset, n);
        while (roomAt < offset + n) {
            size_t room = 0;
            std::uint8_t* into = roomRead.ReadRoom(&room);
            if (into == nullptr) break;  // broken: the room reader stops as a transport would
            const size_t take = room < offset + n - roomAt ? room : offset + n - roomAt;
            std::memcpy(into, data + roomAt, take);
            roomRead.CommitRead(take);
            roomAt += take;
        }
        for (;;) {
            const auto status = copied.Next(&packet);
            const auto otherStatus = roomRead.Next(&other);
            if (status != otherStatus) __builtin_trap();
            if (status == FrameAssembler::Status::kBadLength) return 0;
            if (status == FrameAssembler::Status::kNeedMore) break;
            if (packet.Command() != other.Command() || packet.FrameSize() != other.FrameSize() ||
                std::memcmp(packet.FrameBytes(), other.FrameBytes(), packet.FrameSize()) != 0)
                __builtin_trap();
            ParseEverything(packet);
        }
    }
    return 0;
}
