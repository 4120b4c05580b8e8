#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "TestHex.h"
#include "p2p/ByteOrder.h"
#include "p2p/CBasePacket.h"
#include "p2p/FrameBuffer.h"
#include "p2p/WireConstants.h"

using namespace p2p;

namespace {

std::vector<std::uint8_t> Pattern(size_t n, std::uint8_t start = 1) {
    std::vector<std::uint8_t> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

std::vector<std::uint8_t> FrameBytes(std::int32_t command, const std::vector<std::uint8_t>& payload) {
    CBasePacket packet(command, static_cast<std::int32_t>(payload.size()), payload.data());
    return std::vector<std::uint8_t>(packet.FrameBytes(), packet.FrameBytes() + packet.FrameSize());
}

struct Collected {
    std::int32_t command;
    std::vector<std::uint8_t> payload;
};

std::vector<Collected> Drain(FrameAssembler& assembler, bool* bad = nullptr) {
    std::vector<Collected> out;
    CBasePacket packet;
    for (;;) {
        const auto status = assembler.Next(&packet);
        if (status == FrameAssembler::Status::kBadLength) {
            if (bad) *bad = true;
            break;
        }
        if (status == FrameAssembler::Status::kNeedMore) break;
        out.push_back({packet.Command(), std::vector<std::uint8_t>(packet.Payload(), packet.Payload() + packet.Length())});
    }
    return out;
}

}  // namespace

// Which payload bytes the mask touches, by payload length.
TEST(CBasePacket, MaskCoversWholeWordsBeforeTheLastOneToFourBytes) {
    struct Case {
        size_t length;
        size_t maskedBytes;
    };
    const Case cases[] = {{0, 0}, {1, 0}, {4, 0}, {5, 4}, {8, 4}, {9, 8}, {12, 8}, {13, 12}, {100, 96}};
    for (const auto& c : cases) {
        const auto clear = Pattern(c.length);
        const auto frame = FrameBytes(103, clear);
        ASSERT_EQ(c.length + 8, frame.size());
        EXPECT_EQ(103u, LoadLe32(frame.data()));
        EXPECT_EQ(c.length, LoadLe32(frame.data() + 4));
        for (size_t i = 0; i < c.length; ++i) {
            const std::uint8_t maskByte = static_cast<std::uint8_t>(wire::kRendezvousMask >> (8 * (i % 4)));
            const std::uint8_t expected = i < c.maskedBytes ? static_cast<std::uint8_t>(clear[i] ^ maskByte) : clear[i];
            EXPECT_EQ(expected, frame[8 + i]) << "length " << c.length << " byte " << i;
        }
    }
}

TEST(CBasePacket, FixedMaskedVector) {
    // "ABCDEFGHI": bytes 0-7 carry the mask, byte 8 stays clear. Guards the constant and the
    // little-endian word order against a peer with its own codec.
    const std::string text = "ABCDEFGHI";
    CBasePacket packet(7, static_cast<std::int32_t>(text.size()), text.data());
    EXPECT_EQ("0700000009000000a0d47f1ea4d07b1249", ToHex(packet.FrameBytes(), packet.FrameSize()));
}

TEST(CBasePacket, MaskingTwiceRestores) {
    auto bytes = Pattern(37);
    const auto original = bytes;
    ApplyRendezvousMask(bytes.data(), bytes.size());
    EXPECT_NE(original, bytes);
    ApplyRendezvousMask(bytes.data(), bytes.size());
    EXPECT_EQ(original, bytes);
}

TEST(FrameAssembler, ReassemblesAcrossEverySplitPoint) {
    // Three frames back to back, one of them empty, fed in two pieces at every possible cut, and
    // in three pieces at a table of cuts.
    std::vector<std::uint8_t> stream;
    const std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>> frames = {
        {104, Pattern(160)}, {1, {}}, {0, Pattern(3, 200)}};
    for (const auto& f : frames) {
        const auto bytes = FrameBytes(f.first, f.second);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    auto check = [&](const std::vector<size_t>& cuts) {
        FrameAssembler assembler;
        std::vector<Collected> got;
        size_t from = 0;
        for (size_t cut : cuts) {
            assembler.Append(stream.data() + from, cut - from);
            for (auto& c : Drain(assembler)) got.push_back(std::move(c));
            from = cut;
        }
        assembler.Append(stream.data() + from, stream.size() - from);
        for (auto& c : Drain(assembler)) got.push_back(std::move(c));
        ASSERT_EQ(frames.size(), got.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].first, got[i].command);
            EXPECT_EQ(frames[i].second, got[i].payload);
        }
        EXPECT_EQ(0u, assembler.Readable());
    };
    for (size_t cut = 0; cut <= stream.size(); ++cut) check({cut});
    const std::vector<std::vector<size_t>> table = {{1, 2}, {7, 8}, {8, 9}, {100, 168}, {168, 176}, {175, 177}, {3, 180}};
    for (const auto& cuts : table) check(cuts);
}

TEST(FrameAssembler, OneFrameOverThreeReadsYieldsOnePacketAfterTheThird) {
    const auto frame = FrameBytes(120, Pattern(520));
    FrameAssembler assembler;
    assembler.Append(frame.data(), 5);
    EXPECT_TRUE(Drain(assembler).empty());
    assembler.Append(frame.data() + 5, 300);
    EXPECT_TRUE(Drain(assembler).empty());
    assembler.Append(frame.data() + 305, frame.size() - 305);
    const auto got = Drain(assembler);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(Pattern(520), got[0].payload);
}

TEST(FrameAssembler, RefusesNegativeAndOversizedLengths) {
    const std::int32_t lengths[] = {-1, INT32_MIN, wire::kMaxFramePayload + 1, INT32_MAX};
    for (std::int32_t length : lengths) {
        std::uint8_t header[8];
        StoreLe32(header, 0);
        StoreLe32(header + 4, static_cast<std::uint32_t>(length));
        FrameAssembler assembler;
        assembler.Append(header, sizeof(header));
        bool bad = false;
        EXPECT_TRUE(Drain(assembler, &bad).empty());
        EXPECT_TRUE(bad) << length;
    }
    // Exactly at the cap is still a frame.
    const std::vector<std::uint8_t> big(static_cast<size_t>(wire::kMaxFramePayload), 0x55);
    const auto frame = FrameBytes(0, big);
    FrameAssembler assembler;
    assembler.Append(frame.data(), frame.size());
    bool bad = false;
    const auto got = Drain(assembler, &bad);
    EXPECT_FALSE(bad);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(big, got[0].payload);
}

TEST(FrameAssembler, BufferIsReusedInsteadOfGrowingForSteadyTraffic) {
    FrameAssembler assembler;
    const auto frame = FrameBytes(0, Pattern(300));
    for (int i = 0; i < 1000; ++i) {
        // Feed 1.5 frames at a time so a partial frame always sits at the front.
        assembler.Append(frame.data(), frame.size());
        assembler.Append(frame.data(), frame.size() / 2);
        Drain(assembler);
        assembler.Append(frame.data() + frame.size() / 2, frame.size() - frame.size() / 2);
        Drain(assembler);
    }
    EXPECT_LE(assembler.Capacity(), 4096u);
}

namespace {

// Reads a stream the way a transport that reads into the assembler's room does: each read fills
// at most the room offered and at most `chunk` bytes.
std::vector<Collected> ReadThroughRoom(FrameAssembler& assembler, const std::vector<std::uint8_t>& stream,
                                       size_t chunk) {
    std::vector<Collected> got;
    size_t at = 0;
    while (at < stream.size()) {
        size_t room = 0;
        std::uint8_t* into = assembler.ReadRoom(&room);
        if (into == nullptr) break;
        const size_t n = std::min({room, chunk, stream.size() - at});
        std::memcpy(into, stream.data() + at, n);
        assembler.CommitRead(n);
        at += n;
        for (auto& c : Drain(assembler)) got.push_back(std::move(c));
    }
    return got;
}

}  // namespace

TEST(FrameAssembler, ReadsIntoItsRoomAcrossFramesOfMixedSizes) {
    // Small frames behind a large one and the other way round, with reads that end anywhere:
    // the room is sized by the last frame, so reads cross frame boundaries in both directions.
    const std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>> frames = {
        {0, Pattern(65552)}, {1, {}}, {0, Pattern(32, 9)}, {7, Pattern(8)}, {0, Pattern(70000, 3)},
        {0, Pattern(5)},     {0, Pattern(65552, 4)},       {1, {}}};
    std::vector<std::uint8_t> stream;
    for (const auto& f : frames) {
        const auto bytes = FrameBytes(f.first, f.second);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{8}, size_t{100}, size_t{4096}, size_t{65560}, size_t{1} << 20}) {
        FrameAssembler assembler;
        const auto got = ReadThroughRoom(assembler, stream, chunk);
        ASSERT_EQ(frames.size(), got.size()) << "reads of " << chunk;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].first, got[i].command) << "reads of " << chunk << ", frame " << i;
            EXPECT_EQ(frames[i].second, got[i].payload) << "reads of " << chunk << ", frame " << i;
        }
        EXPECT_EQ(0u, assembler.Readable());
        // A handful of 1-byte frames' worth of room is all that stays behind.
        EXPECT_LE(assembler.Capacity(), 2 * FrameAssembler::kMaxHeaderRoom);
    }
}

TEST(FrameAssembler, BulkFrameIsReadIntoTheBufferItIsHandedOnIn) {
    // Once a frame's header is in, the room offered is the rest of that frame inside the frame's
    // own buffer: the packet handed on holds the very bytes the reads wrote.
    const auto frame = FrameBytes(0, Pattern(65552));
    FrameAssembler assembler;
    std::vector<const std::uint8_t*> rooms;
    size_t at = 0;
    CBasePacket packet;
    while (at < frame.size()) {
        size_t room = 0;
        std::uint8_t* into = assembler.ReadRoom(&room);
        ASSERT_NE(nullptr, into);
        if (at >= kFrameHeaderSize) {
            EXPECT_EQ(frame.size() - at, room) << "the room is the rest of the frame";
            rooms.push_back(into);
        }
        const size_t n = std::min<size_t>(room, 16384);
        std::memcpy(into, frame.data() + at, n);
        assembler.CommitRead(n);
        at += n;
    }
    ASSERT_EQ(FrameAssembler::Status::kFrame, assembler.Next(&packet));
    ASSERT_FALSE(rooms.empty());
    const std::uint8_t* last = rooms.back();
    EXPECT_GE(last, packet.FrameBytes());
    EXPECT_LT(last, packet.FrameBytes() + packet.FrameSize());
    EXPECT_EQ(Pattern(65552), std::vector<std::uint8_t>(packet.Payload(), packet.Payload() + packet.Length()));
}

TEST(FrameAssembler, BrokenLengthReadThroughTheRoomClosesTheStream) {
    std::vector<std::uint8_t> stream = FrameBytes(0, Pattern(40));
    std::uint8_t header[8];
    StoreLe32(header, 0);
    StoreLe32(header + 4, static_cast<std::uint32_t>(-5));
    stream.insert(stream.end(), header, header + sizeof(header));
    stream.insert(stream.end(), 30, 0x11);
    FrameAssembler assembler;
    size_t room = 0;
    std::uint8_t* into = assembler.ReadRoom(&room);
    ASSERT_GE(room, stream.size());
    std::memcpy(into, stream.data(), stream.size());
    assembler.CommitRead(stream.size());
    bool bad = false;
    const auto got = Drain(assembler, &bad);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(Pattern(40), got[0].payload);
    EXPECT_TRUE(bad);
    EXPECT_EQ(nullptr, assembler.ReadRoom(&room));
    EXPECT_EQ(0u, room);
    // What followed the good frame is kept as it came, for a stream that stops carrying frames.
    std::vector<std::uint8_t> rest;
    assembler.TakeReadable(&rest);
    EXPECT_EQ(std::vector<std::uint8_t>(stream.begin() + 48, stream.end()), rest);
}

// Frames of the command left masked come out as they were received, the others unmasked; both
// ways of feeding the assembler agree, and bytes not yet taken go back out as they came.
TEST(FrameAssembler, LeftMaskedCommandKeepsItsMaskOthersLoseTheirs) {
    std::vector<std::uint8_t> stream;
    const std::vector<std::int32_t> commands = {7, 3, 7, 7, 3};
    const std::vector<size_t> sizes = {4096, 40, 65552, 33, 5};
    for (size_t i = 0; i < commands.size(); ++i) {
        const auto frame = FrameBytes(commands[i], Pattern(sizes[i], static_cast<std::uint8_t>(i)));
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    for (bool throughRoom : {false, true}) {
        FrameAssembler assembler;
        assembler.LeaveMasked(7);
        if (throughRoom) {
            for (size_t at = 0; at < stream.size();) {
                size_t room = 0;
                std::uint8_t* into = assembler.ReadRoom(&room);
                ASSERT_NE(nullptr, into);
                const size_t take = std::min(room, stream.size() - at);
                std::memcpy(into, stream.data() + at, take);
                assembler.CommitRead(take);
                at += take;
            }
        } else {
            assembler.Append(stream.data(), stream.size());
        }
        size_t at = 0;
        CBasePacket packet;
        for (size_t i = 0; i < commands.size(); ++i) {
            ASSERT_EQ(FrameAssembler::Status::kFrame, assembler.Next(&packet)) << i;
            ASSERT_EQ(commands[i], packet.Command());
            ASSERT_EQ(sizes[i] + kFrameHeaderSize, packet.FrameSize());
            if (commands[i] == 7) {
                EXPECT_TRUE(packet.PayloadMasked()) << i;
                EXPECT_TRUE(std::equal(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                       stream.begin() + static_cast<std::ptrdiff_t>(at + packet.FrameSize()),
                                       packet.FrameBytes()))
                    << i;
            } else {
                EXPECT_FALSE(packet.PayloadMasked()) << i;
                EXPECT_EQ(Pattern(sizes[i], static_cast<std::uint8_t>(i)),
                          std::vector<std::uint8_t>(packet.Payload(), packet.Payload() + packet.Length()))
                    << i;
            }
            at += packet.FrameSize();
            if (i == 1) break;
        }
        // The rest, one frame of each kind among it, handed back as received.
        std::vector<std::uint8_t> rest;
        assembler.TakeReadable(&rest);
        EXPECT_EQ(std::vector<std::uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.end()), rest)
            << throughRoom;
    }
}

namespace {

struct SplitCase {
    const char* name;
    std::vector<std::pair<std::int32_t, size_t>> frames;  // command, payload size
    std::vector<size_t> cuts;  // stream offsets where a read ends, besides the room's own end
    size_t badLengthAfter;     // frames before a broken length; SIZE_MAX when every frame is good
};

std::vector<SplitCase> SplitCases() {
    const size_t max = static_cast<size_t>(wire::kMaxFramePayload);
    const size_t bulk = 65552;
    const size_t bulkFrame = bulk + kFrameHeaderSize;
    return {
        {"header split over two reads", {{0, bulk}, {0, bulk}}, {3, bulkFrame + 5}, SIZE_MAX},
        {"read ends exactly at each boundary", {{0, bulk}, {1, 0}, {0, 40}}, {bulkFrame, bulkFrame + 8}, SIZE_MAX},
        {"many frames in one read", {{0, 70000}, {0, 5}, {1, 0}, {0, 33}, {7, 8}, {0, 100}, {0, 2}}, {70008}, SIZE_MAX},
        {"small frame and a bulk frame's head in one read", {{0, bulk}, {0, 40}, {0, bulk}, {1, 0}},
         {bulkFrame, bulkFrame + 48 + 30000}, SIZE_MAX},
        {"bulk frame's tail and a larger frame's head in one read", {{0, 5000}, {0, 4000}, {0, 200000}},
         {1000, 5008 + 4008 + 100}, SIZE_MAX},
        {"largest frame, header split in its length field", {{0, max}, {0, 16}}, {5, 6, 4096, max + 8 + 3}, SIZE_MAX},
        {"length over the largest, header split over two reads", {{0, 40}, {0, max + 1}}, {48 + 6}, 1},
    };
}

std::vector<std::uint8_t> SplitStream(const SplitCase& c) {
    std::vector<std::uint8_t> stream;
    for (size_t i = 0; i < c.frames.size(); ++i) {
        const size_t size = c.frames[i].second;
        if (i == c.badLengthAfter) {
            // Only the header goes out: the length alone must stop the stream.
            std::uint8_t header[kFrameHeaderSize];
            StoreLe32(header, static_cast<std::uint32_t>(c.frames[i].first));
            StoreLe32(header + 4, static_cast<std::uint32_t>(size));
            stream.insert(stream.end(), header, header + sizeof(header));
            stream.insert(stream.end(), 64, 0x5a);
            break;
        }
        const auto bytes = FrameBytes(c.frames[i].first, Pattern(size, static_cast<std::uint8_t>(i * 7)));
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    return stream;
}

}  // namespace

// Reads end wherever the socket happened to stop: every frame comes out whole and in order, and a
// length above the largest stops the stream after the frames before it, however the reads cut it.
TEST(FrameAssembler, ReadsCutAnywhereYieldTheFramesSent) {
    for (const SplitCase& c : SplitCases()) {
        const auto stream = SplitStream(c);
        std::vector<size_t> cuts = c.cuts;
        cuts.push_back(stream.size());
        FrameAssembler assembler;
        std::vector<Collected> got;
        bool bad = false;
        size_t at = 0;
        for (size_t cut : cuts) {
            while (at < cut && !bad) {
                size_t room = 0;
                std::uint8_t* into = assembler.ReadRoom(&room);
                if (into == nullptr) break;
                ASSERT_GT(room, 0u) << c.name;
                const size_t n = std::min(room, cut - at);
                std::memcpy(into, stream.data() + at, n);
                assembler.CommitRead(n);
                at += n;
                for (auto& frame : Drain(assembler, &bad)) got.push_back(std::move(frame));
            }
        }
        const size_t expected = std::min(c.frames.size(), c.badLengthAfter);
        ASSERT_EQ(expected, got.size()) << c.name;
        for (size_t i = 0; i < expected; ++i) {
            EXPECT_EQ(c.frames[i].first, got[i].command) << c.name << ", frame " << i;
            EXPECT_EQ(Pattern(c.frames[i].second, static_cast<std::uint8_t>(i * 7)), got[i].payload)
                << c.name << ", frame " << i;
        }
        EXPECT_EQ(c.badLengthAfter != SIZE_MAX, bad) << c.name;
        if (!bad) {
            EXPECT_EQ(0u, assembler.Readable()) << c.name;
        } else {
            size_t room = 1;
            EXPECT_EQ(nullptr, assembler.ReadRoom(&room)) << c.name;
        }
    }
}

TEST(FrameAssembler, BulkFrameBehindASmallOneInTheSameReadIsFinishedWhereItsHeadLanded) {
    // A bulk frame sets the room; the next read brings a small frame and the head of another bulk
    // frame. The small one is copied out; the bulk frame is completed and handed on in the very
    // buffer that read wrote, its head not moved.
    const auto first = FrameBytes(0, Pattern(65552));
    const auto small = FrameBytes(0, Pattern(40, 9));
    const auto bulk = FrameBytes(0, Pattern(65552, 5));
    FrameAssembler assembler;
    size_t room = 0;
    for (size_t at = 0; at < first.size();) {
        std::uint8_t* into = assembler.ReadRoom(&room);
        const size_t n = std::min(room, first.size() - at);
        std::memcpy(into, first.data() + at, n);
        assembler.CommitRead(n);
        at += n;
    }
    CBasePacket packet;
    ASSERT_EQ(FrameAssembler::Status::kFrame, assembler.Next(&packet));

    std::uint8_t* shared = assembler.ReadRoom(&room);
    const size_t head = 30000;
    ASSERT_GE(room, small.size() + head);
    std::memcpy(shared, small.data(), small.size());
    std::memcpy(shared + small.size(), bulk.data(), head);
    assembler.CommitRead(small.size() + head);
    ASSERT_EQ(FrameAssembler::Status::kFrame, assembler.Next(&packet));
    EXPECT_EQ(Pattern(40, 9), std::vector<std::uint8_t>(packet.Payload(), packet.Payload() + packet.Length()));

    std::uint8_t* into = assembler.ReadRoom(&room);
    ASSERT_EQ(bulk.size() - head, room);
    EXPECT_EQ(shared + small.size() + head, into);
    std::memcpy(into, bulk.data() + head, room);
    assembler.CommitRead(room);
    ASSERT_EQ(FrameAssembler::Status::kFrame, assembler.Next(&packet));
    EXPECT_EQ(shared + small.size(), packet.FrameBytes());
    EXPECT_EQ(Pattern(65552, 5), std::vector<std::uint8_t>(packet.Payload(), packet.Payload() + packet.Length()));
    size_t offset = 0;
    const FrameBuffer frame = packet.TakeFrame(&offset);
    EXPECT_EQ(small.size(), offset);
    EXPECT_EQ(small.size() + bulk.size(), frame.size());
    EXPECT_EQ(0u, assembler.Readable());
}

TEST(FrameAssembler, RoomBeforeAHeaderHoldsTheLargestOfTheLastFrames) {
    // A bulk answer, then the few small frames that close it: the next answer's first frame still
    // finds room for all of it in one read. Only a run of small frames brings the room down.
    const auto bulk = FrameBytes(0, Pattern(65552));
    const auto small = FrameBytes(0, Pattern(40));
    FrameAssembler assembler;
    auto readWhole = [&](const std::vector<std::uint8_t>& frame) {
        for (size_t at = 0; at < frame.size();) {
            size_t room = 0;
            std::uint8_t* into = assembler.ReadRoom(&room);
            const size_t n = std::min(room, frame.size() - at);
            std::memcpy(into, frame.data() + at, n);
            assembler.CommitRead(n);
            at += n;
        }
        EXPECT_EQ(1u, Drain(assembler).size());
    };
    size_t room = 0;
    readWhole(bulk);
    for (size_t i = 0; i + 1 < FrameAssembler::kRecentFrames; ++i) {
        readWhole(small);
        assembler.ReadRoom(&room);
        EXPECT_GE(room, bulk.size()) << "after " << i + 1 << " small frames";
    }
    readWhole(small);
    assembler.ReadRoom(&room);
    EXPECT_EQ(FrameAssembler::kMinHeaderRoom, room);
}

namespace {

// Runs the steps on a thread of their own, whose pool starts empty.
template <typename Steps>
void OnFreshThread(Steps steps) {
    std::thread thread(steps);
    thread.join();
}

}  // namespace

TEST(FramePool, KeepsBuffersWorthKeepingUpToItsCountAndBytes) {
    struct Case {
        size_t capacity;
        size_t given;
        size_t held;
    };
    const Case cases[] = {
        {FramePool::kMinCapacity - 1, 4, 0},                               // too small to be worth it
        {FramePool::kMaxCapacity + 1, 4, 0},                               // too large to hold on to
        {64 * 1024 + 40, 30, 30},                                          // a loop turn of bulk frames
        {64 * 1024 + 40, FramePool::kMaxBuffers + 5, FramePool::kMaxHeldBytes / (64 * 1024 + 40)},
        {FramePool::kMinCapacity, FramePool::kMaxBuffers + 5, FramePool::kMaxBuffers},
        {FramePool::kMaxCapacity, 20, FramePool::kMaxHeldBytes / FramePool::kMaxCapacity},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        OnFreshThread([&c] {
            std::vector<FrameBuffer> buffers;
            for (size_t i = 0; i < c.given; ++i) {
                FrameBuffer buffer;
                buffer.reserve(c.capacity);
                buffers.push_back(std::move(buffer));
            }
            for (FrameBuffer& buffer : buffers) FramePool::Give(std::move(buffer));
            EXPECT_EQ(FramePool::Held(), c.held);
            EXPECT_LE(FramePool::HeldBytes(), FramePool::kMaxHeldBytes);
            EXPECT_EQ(FramePool::HeldBytes(), c.held * c.capacity);
        });
    }
}

TEST(FramePool, TakeHandsBackAKeptBufferOfAFittingSize) {
    OnFreshThread([] {
        FrameBuffer frame = FramePool::Take(64 * 1024 + 40);
        const std::uint8_t* memory = frame.data();
        FramePool::Give(std::move(frame));
        ASSERT_EQ(FramePool::Held(), 1u);
        // A small frame does not take the large buffer; a frame of the same size does.
        FrameBuffer small = FramePool::Take(1024);
        EXPECT_EQ(FramePool::Held(), 1u);
        FrameBuffer again = FramePool::Take(64 * 1024 + 40);
        EXPECT_EQ(again.data(), memory);
        EXPECT_EQ(again.size(), 64u * 1024 + 40);
        EXPECT_EQ(FramePool::Held(), 0u);
        EXPECT_EQ(FramePool::HeldBytes(), 0u);
    });
}
