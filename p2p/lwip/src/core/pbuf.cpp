// Buffer chains of the TCP engine: one heap block per buffer (header, reserved room, bytes),
// reference counted so that a segment and its copies share one datagram.
#include <cstdlib>
#include <cstring>
#include <new>

#include "tcp_priv.h"

namespace p2p {
namespace tcpengine {
namespace {

// Allocates, trims, joins, splits and copies buffer chains. A buffer's payload pointer moves
// inside its block, so headers are added or stripped without copying data. tot_len covers a buffer
// and all that follow it, in 16 bits; pbuf_cat may wrap it, and pbuf_split_64k then recomputes it
// from the len fields. Ownership goes by reference count: allocation starts it at 1, pbuf_ref adds
// one, and pbuf_free gives one back.
std::uint8_t* DataStart(Pbuf* p) { return reinterpret_cast<std::uint8_t*>(p + 1); }

}  // namespace

// The caller owns the single reference. Returns null when room and length together exceed 65535,
// since capacity is a 16-bit field, or when malloc fails.
Pbuf* pbuf_alloc_with_room(std::uint16_t room, std::uint16_t length) {
    const size_t capacity = static_cast<size_t>(room) + length;
    if (capacity > 0xFFFF) return nullptr;
    void* block = std::malloc(sizeof(Pbuf) + capacity);
    if (block == nullptr) return nullptr;
    auto* p = static_cast<Pbuf*>(block);
    p->next = nullptr;
    p->payload = DataStart(p) + room;
    p->tot_len = length;
    p->len = length;
    p->type = kPbufRam;
    p->flags = 0;
    p->ref = 1;
    p->capacity = static_cast<std::uint16_t>(capacity);
    return p;
}

Pbuf* pbuf_alloc(std::uint16_t length) { return pbuf_alloc_with_room(0, length); }

void pbuf_free(Pbuf* p) {
    while (p != nullptr) {
        TCP_ENGINE_ASSERT(p->ref > 0);
        // A buffer that is still referenced ends the walk, because it keeps its link to the rest.
        // With counts 1, 2, 1 the first buffer is freed, the second drops to 1 and the third is
        // untouched.
        if (--p->ref > 0) return;
        Pbuf* next = p->next;
        std::free(p);
        p = next;
    }
}

void pbuf_ref(Pbuf* p) {
    if (p != nullptr) ++p->ref;
}

bool pbuf_header(Pbuf* p, std::int32_t delta) {
    if (p == nullptr || delta == 0) return true;
    std::uint8_t* start = DataStart(p);
    const std::ptrdiff_t offset = p->payload - start;
    if (delta > 0) {
        // Growing needs reserved bytes in front: after pbuf_alloc_with_room(16, 100) a delta of 16
        // succeeds once, giving len 116, and the next one fails. Buffers ahead of p in a chain do
        // not get their tot_len adjusted.
        if (delta > offset || static_cast<std::int32_t>(p->tot_len) + delta > 0xFFFF) return false;
    } else if (-delta > static_cast<std::int32_t>(p->len)) {
        return false;
    }
    p->payload -= delta;
    p->len = static_cast<std::uint16_t>(p->len + delta);
    p->tot_len = static_cast<std::uint16_t>(p->tot_len + delta);
    return true;
}

void pbuf_realloc(Pbuf* p, std::uint16_t newLength) {
    if (p == nullptr || newLength >= p->tot_len) return;
    const std::int32_t shrink = static_cast<std::int32_t>(p->tot_len) - newLength;
    std::uint16_t remaining = newLength;
    Pbuf* q = p;
    // Cutting buffers of 100, 50 and 30 bytes to 120 leaves 100 and 20 and frees the third. Their
    // tot_len values become 120 and 20.
    while (remaining > q->len) {
        remaining = static_cast<std::uint16_t>(remaining - q->len);
        q->tot_len = static_cast<std::uint16_t>(q->tot_len - shrink);
        q = q->next;
    }
    q->len = remaining;
    q->tot_len = remaining;
    if (q->next != nullptr) pbuf_free(q->next);
    q->next = nullptr;
}

std::uint16_t pbuf_clen(const Pbuf* p) {
    std::uint16_t count = 0;
    for (; p != nullptr; p = p->next) ++count;
    return count;
}

// Takes no reference: the caller's hold on tail passes to the chain.
void pbuf_cat(Pbuf* head, Pbuf* tail) {
    if (head == nullptr || tail == nullptr) return;
    Pbuf* p = head;
    for (; p->next != nullptr; p = p->next) p->tot_len = static_cast<std::uint16_t>(p->tot_len + tail->tot_len);
    p->tot_len = static_cast<std::uint16_t>(p->tot_len + tail->tot_len);
    p->next = tail;
}

void pbuf_split_64k(Pbuf* p, Pbuf** rest) {
    *rest = nullptr;
    if (p == nullptr || p->next == nullptr) return;
    std::uint32_t front = p->len;
    Pbuf* last = p;
    Pbuf* r = p->next;
    // The front part takes whole buffers up to 65535 bytes. With 40000, 20000 and 10000 it stops
    // at 60000, and the third buffer starts the rest.
    while (r != nullptr && front + r->len <= 0xFFFF) {
        front += r->len;
        last = r;
        r = r->next;
    }
    last->next = nullptr;
    if (r == nullptr) return;
    // Recompute the lengths of both parts from the buffers themselves: the chained tot_len values
    // may have wrapped.
    std::uint32_t restLength = 0;
    for (Pbuf* q = r; q != nullptr; q = q->next) restLength += q->len;
    std::uint32_t fromHere = front;
    for (Pbuf* q = p; q != nullptr; q = q->next) {
        q->tot_len = static_cast<std::uint16_t>(fromHere);
        fromHere -= q->len;
    }
    fromHere = restLength;
    for (Pbuf* q = r; q != nullptr; q = q->next) {
        q->tot_len = static_cast<std::uint16_t>(fromHere);
        fromHere -= q->len;
    }
    // The end-of-data mark must also reach the part delivered last.
    if (p->flags & kPbufFlagTcpFin) r->flags |= kPbufFlagTcpFin;
    *rest = r;
}

std::uint16_t pbuf_copy_partial(const Pbuf* p, void* destination, std::uint16_t len, std::uint16_t offset) {
    auto* out = static_cast<std::uint8_t*>(destination);
    std::uint16_t copied = 0;
    for (; p != nullptr && len > 0; p = p->next) {
        // Buffers wholly before the offset are skipped. A chain that ends early gives a short
        // count.
        if (offset >= p->len) {
            offset = static_cast<std::uint16_t>(offset - p->len);
            continue;
        }
        std::uint16_t n = static_cast<std::uint16_t>(p->len - offset);
        if (n > len) n = len;
        std::memcpy(out + copied, p->payload + offset, n);
        copied = static_cast<std::uint16_t>(copied + n);
        len = static_cast<std::uint16_t>(len - n);
        offset = 0;
    }
    return copied;
}

}  // namespace tcpengine
}  // namespace p2p
