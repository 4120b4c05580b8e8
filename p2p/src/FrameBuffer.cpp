#include "p2p/FrameBuffer.h"

#include <cstring>

namespace p2p {
namespace {

struct PoolState {
    std::vector<FrameBuffer> buffers;
    size_t bytes = 0;
};

// One pool per thread: each event loop takes and gives on its own thread, without a lock.
PoolState& Pool() {
    thread_local PoolState pool;
    return pool;
}

}  // namespace

FrameBuffer FramePool::Take(size_t size) {
    PoolState& held = Pool();
    std::vector<FrameBuffer>& pool = held.buffers;
    for (size_t i = pool.size(); i-- > 0;) {
        // A much larger buffer would hold a small frame's memory for as long as the frame lives.
        if (pool[i].capacity() < size || pool[i].capacity() > 2 * size + kMinCapacity) continue;
        FrameBuffer buffer = std::move(pool[i]);
        pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(i));
        held.bytes -= buffer.capacity();
        buffer.resize(size);
        return buffer;
    }
    FrameBuffer buffer;
    buffer.reserve(size);
    buffer.resize(size);
    return buffer;
}

FrameBuffer FramePool::Copy(const std::uint8_t* bytes, size_t length) {
    FrameBuffer buffer = Take(length);
    if (length > 0) std::memcpy(buffer.data(), bytes, length);
    return buffer;
}

void FramePool::Give(FrameBuffer&& buffer) {
    const size_t capacity = buffer.capacity();
    if (capacity < kMinCapacity || capacity > kMaxCapacity) return;
    PoolState& held = Pool();
    if (held.buffers.size() >= kMaxBuffers || held.bytes + capacity > kMaxHeldBytes) return;
    buffer.clear();
    held.buffers.push_back(std::move(buffer));
    held.bytes += capacity;
}

size_t FramePool::Held() { return Pool().buffers.size(); }

size_t FramePool::HeldBytes() { return Pool().bytes; }

}  // namespace p2p
