// The byte buffer a frame lives in from the socket read to the socket write. Growing it leaves the
// new bytes as they are (no zero fill): every byte of a frame is written by a read, the cipher or
// the header code before it is used, and zeroing each 64 KiB frame first would cost a pass over
// its memory.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace p2p {

template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}

    // resize() value-initialises through construct(); leaving it out keeps the bytes untouched.
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using FrameBuffer = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

// Buffers of finished writes kept for the next frames read on the same thread. Without it a 64 KiB
// frame freed at the top of the heap is given back to the system, and the next one is faulted in
// (and zeroed by the kernel) page by page again.
class FramePool {
public:
    // A buffer of size bytes, their contents left as they are.
    static FrameBuffer Take(size_t size);
    // A buffer holding a copy of length bytes. (FrameBuffer's own range constructor goes through
    // the allocator byte by byte.)
    static FrameBuffer Copy(const std::uint8_t* bytes, size_t length);
    // Keeps the buffer for a later Take when it is of a size worth keeping and the pool has room.
    static void Give(FrameBuffer&& buffer);
    // Buffers this thread's pool holds, and their capacity.
    static size_t Held();
    static size_t HeldBytes();

    // A fast download has a loop turn's frames in one write to the local connection (20 and more
    // bulk frames) while the next turn reads as many: the pool holds a turn's worth, in count and
    // in bytes no more than eight of the largest buffers it keeps.
    static constexpr size_t kMaxBuffers = 64;
    static constexpr size_t kMinCapacity = 16 * 1024;
    static constexpr size_t kMaxCapacity = 512 * 1024;
    static constexpr size_t kMaxHeldBytes = 8 * kMaxCapacity;
};

}  // namespace p2p
