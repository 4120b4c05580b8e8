#include "BakRecordStates.h"

#include <algorithm>
#include <cstring>

namespace {

int hexValue(ushort c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool digestLess(const std::pair<BakRecordStates::Digest, BakFileState> &entry,
                const BakRecordStates::Digest &digest)
{
    return entry.first < digest;
}

} // namespace

bool BakRecordStates::digestOfId(const QString &id, Digest &digest)
{
    if (id.size() != int(2 * digest.size()))
        return false;
    const ushort *hex = id.utf16();
    for (size_t i = 0; i < digest.size(); ++i) {
        const int high = hexValue(hex[2 * i]);
        const int low = hexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        digest[i] = quint8(high << 4 | low);
    }
    return true;
}

BakRecordStates::Digest BakRecordStates::digestOf(const QByteArray &md5)
{
    Digest digest{};
    std::memcpy(digest.data(), md5.constData(), qMin(size_t(md5.size()), digest.size()));
    return digest;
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

void BakRecordStates::finish()
{
    // Ids are the table's primary key: no two entries are equal.
    std::sort(m_states.begin(), m_states.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
}

const BakFileState *BakRecordStates::find(const Digest &digest) const
{
    const auto at = std::lower_bound(m_states.begin(), m_states.end(), digest, &digestLess);
    return at != m_states.end() && at->first == digest ? &at->second : nullptr;
}

const BakFileState *BakRecordStates::find(const QString &id) const
{
    Digest digest;
    return digestOfId(id, digest) ? find(digest) : nullptr;
}
