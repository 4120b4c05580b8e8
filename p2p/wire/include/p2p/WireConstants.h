// Constants that every program speaking the tunnel protocols must share: this client, the box-side
// peer and the test servers. Self-contained on purpose (only <cstdint>), so a peer can include this
// one header without pulling in the rest of the library.
//
// Changing any value here breaks compatibility with every peer built with the old value.
#pragma once

#include <cstdint>

namespace p2p::wire {

// XOR mask applied to the payload of every stream frame (command | length | payload). For a
// payload of L > 4 bytes the first ((L - 5) / 4) + 1 aligned 32-bit little-endian words are XORed
// with this value; the last 1 to 4 bytes and payloads of 4 bytes or fewer travel clear.
inline constexpr std::uint32_t kRendezvousMask = 0x5A3C96E1u;

// Largest frame payload any of our peers sends or accepts. A frame announcing a negative length or
// more than this is treated as a broken stream and the connection is closed.
inline constexpr std::int32_t kMaxFramePayload = 1 << 20;

// Tunnel initialisation vector: 16 bytes derived from the 16-byte tunnel key. Eleven bytes are
// zero; each entry below sets byte `ivIndex` to (key[keyA] + key[keyB]) mod 256.
struct IvTableEntry {
    std::uint8_t ivIndex;
    std::uint8_t keyA;
    std::uint8_t keyB;
};
inline constexpr int kIvTableSize = 5;
inline constexpr IvTableEntry kIvTable[kIvTableSize] = {
    {1, 0, 15},
    {4, 3, 9},
    {7, 5, 12},
    {10, 2, 11},
    {13, 7, 14},
};

// Whitening generator of the key exchange (shift register plus accumulator). Only its mixing is
// fixed here; its entropy comes from the system's random source, so peers need not agree on it,
// but keeping the values in one place keeps builds reproducible.
inline constexpr std::uint32_t kRandomShiftRegisterSeed = 0x2F6B1D39u;
inline constexpr std::uint32_t kRandomAccumulatorSeed = 0x8C4E72A5u;
inline constexpr std::uint32_t kRandomFeedbackMask = 0x80200003u;

}  // namespace p2p::wire
