/*
 * Turns record ids into 16-byte digests and back, and looks up the backup state kept for each
 * digest. Added states go into one block in the order they come; finish() then builds a hash index
 * of positions over that block, which find() and the prefetch calls read. States added after
 * finish() stay unfound until it runs again, and the growing block may move, so pointers handed
 * out earlier must not be kept across an add.
 */
#include "BakRecordStates.h"

#include <cstring>

namespace {

// The value of each lower-case hex digit, -1 for every other byte: a slot's read turns 32 of
// them into a digest for each of its records.
struct HexValues {
    signed char of[256];
    constexpr HexValues() : of()
    {
        for (int c = 0; c < 256; ++c)
            of[c] = c >= '0' && c <= '9' ? char(c - '0') : c >= 'a' && c <= 'f' ? char(c - 'a' + 10) : -1;
    }
};
constexpr HexValues kHexValues;

int hexValue(uint c)
{
    // UTF-16 units can exceed 255, so the bound keeps them from reading past the table.
    return c < 256 ? kHexValues.of[c] : -1;
}

// Two digests are equal: compared as two words (std::array's operator== calls memcmp).
bool sameDigest(const BakRecordStates::Digest &a, const BakRecordStates::Digest &b)
{
    quint64 a0, a1, b0, b1;
    std::memcpy(&a0, a.data(), 8);
    std::memcpy(&a1, a.data() + 8, 8);
    std::memcpy(&b0, b.data(), 8);
    std::memcpy(&b1, b.data() + 8, 8);
    return a0 == b0 && a1 == b1;
}

template <typename Unit>
bool digestOfHex(const Unit *hex, int length, BakRecordStates::Digest &digest)
{
    if (!hex || length != int(2 * digest.size()))
        return false;
    for (size_t i = 0; i < digest.size(); ++i) {
        const int high = hexValue(uint(hex[2 * i]));
        const int low = hexValue(uint(hex[2 * i + 1]));
        if (high < 0 || low < 0)
            return false;
        // "a7" gives 10 and 7, so 10 << 4 | 7 = 167. On a failure further along, the digest is
        // left partly written, so callers use it only after true.
        digest[i] = quint8(high << 4 | low);
    }
    return true;
}

} // namespace

bool BakRecordStates::digestOfId(const QString &id, Digest &digest)
{
    return digestOfHex(id.utf16(), id.size(), digest);
}

bool BakRecordStates::digestOfId(const char *id, int length, Digest &digest)
{
    return digestOfHex(reinterpret_cast<const unsigned char *>(id), length, digest);
}

BakRecordStates::Digest BakRecordStates::digestOf(const QByteArray &md5)
{
    Digest digest{};
    // A result shorter than 16 bytes leaves the rest zero; a longer one is cut.
    std::memcpy(digest.data(), md5.constData(), qMin(size_t(md5.size()), digest.size()));
    return digest;
}

QString BakRecordStates::idOf(const Digest &digest)
{
    // fromRawData borrows the digest's bytes without copying; toHex makes the copy that outlives
    // them.
    return QString::fromLatin1(
        QByteArray::fromRawData(reinterpret_cast<const char *>(digest.data()), int(digest.size()))
            .toHex());
}

void BakRecordStates::reserve(int count)
{
    m_states.reserve(size_t(qMax(0, count)));
}

void BakRecordStates::add(const QString &id, const BakFileState &state)
{
    Digest digest;
    if (digestOfId(id, digest))
        m_states.emplace_back(digest, state);
}

void BakRecordStates::add(const char *id, int length, const BakFileState &state)
{
    Digest digest;
    if (digestOfId(id, length, digest))
        m_states.emplace_back(digest, state);
}

quint64 BakRecordStates::slotHash(const Digest &digest)
{
    quint64 hash;
    std::memcpy(&hash, digest.data(), sizeof hash);
    return hash;
}

void BakRecordStates::finish()
{
    // Nine states need at least 18 slots, so 16 doubles to 32. The power of two lets the mask
    // replace a modulo, and the slots left empty guarantee that each probe loop ends.
    size_t capacity = 16;
    while (capacity < 2 * m_states.size())
        capacity *= 2;
    m_slots.assign(capacity, 0);
    const size_t mask = capacity - 1;
    for (size_t i = 0; i < m_states.size(); ++i) {
        const Digest &digest = m_states[i].first;
        for (size_t at = size_t(slotHash(digest)) & mask;; at = (at + 1) & mask) {
            const quint32 held = m_slots[at];
            if (held == 0) {
                m_slots[at] = quint32(i + 1);
                break;
            }
            // A repeated id keeps its entry in the block, and size() counts it, but no slot points
            // to it.
            if (sameDigest(m_states[held - 1].first, digest))
                break;
        }
    }
}

const BakFileState *BakRecordStates::find(const Digest &digest) const
{
    // Before the first finish() there are no slots, and the mask below would wrap around to a huge
    // index.
    if (m_slots.empty())
        return nullptr;
    const size_t mask = m_slots.size() - 1;
    for (size_t at = size_t(slotHash(digest)) & mask;; at = (at + 1) & mask) {
        const quint32 held = m_slots[at];
        if (held == 0)
            return nullptr;
        const auto &entry = m_states[held - 1];
        if (sameDigest(entry.first, digest))
            return &entry.second;
    }
}

void BakRecordStates::prefetchSlot(const Digest &digest) const
{
    if (!m_slots.empty())
        __builtin_prefetch(&m_slots[size_t(slotHash(digest)) & (m_slots.size() - 1)]);
}

void BakRecordStates::prefetchState(const Digest &digest) const
{
    if (m_slots.empty())
        return;
    // The first slot only: a digest that is further along its run costs a miss as before.
    const quint32 held = m_slots[size_t(slotHash(digest)) & (m_slots.size() - 1)];
    if (held != 0)
        __builtin_prefetch(&m_states[held - 1]);
}

BakFileState *BakRecordStates::findToChange(const char *id, int length)
{
    Digest digest;
    // The cast is sound because this method is not const, so the block itself may be changed. Only
    // the state is handed out: changing a digest would break its place in the index.
    return digestOfId(id, length, digest) ? const_cast<BakFileState *>(find(digest)) : nullptr;
}

const BakFileState *BakRecordStates::find(const QString &id) const
{
    Digest digest;
    return digestOfId(id, digest) ? find(digest) : nullptr;
}
