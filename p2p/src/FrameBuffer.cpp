#include "p2p/FrameBuffer.h"

#include <cstring>

namespace p2p {
namespace {

// One pool per thread: each event loop takes and gives on its own thread, without a lock.
std::vector<FrameBuffer>& Pool() {
    thread_local std::vector<FrameBuffer> pool;
    return pool;
}

}  // namespace

FrameBuffer FramePool::Take(size_t size) {
    std::vector<FrameBuffer>& pool = Pool();
    for (size_t i = pool.size(); i-- > 0;) {
        // A much larger buffer would hold a small frame's memory for as long as the frame lives.
        if (pool[i].capacity() < size || pool[i].capacity() > 2 * size + kMinCapacity) continue;
        FrameBuffer buffer = std::move(pool[i]);
        pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(i));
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
    std::vector<FrameBuffer>& pool = Pool();
    if (pool.size() >= kMaxBuffers) return;
    buffer.clear();
    pool.push_back(std::move(buffer));
}

}  // namespace p2p
