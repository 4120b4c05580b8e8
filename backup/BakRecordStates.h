#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>
#include <utility>
#include <vector>

// What stat showed of a file when its latest upload was about to read it. A file is that same
// file still when all of it is equal: its size, its modification time to the nanosecond and, where
// the platform gives them, its status change time (which any write, and any setting of the
// modification time, moves to the present) and its inode (which a save through a new file
// replaces).
struct BakFileStamp {
    qint64 size = 0;
    qint64 modifiedSeconds = 0;
    qint32 modifiedNanoseconds = 0;
    bool hasChangeTime = false;
    qint64 changedSeconds = 0;
    qint32 changedNanoseconds = 0;
    bool hasInode = false;
    quint64 inode = 0;

    // Equal in everything both sides hold.
    bool sameFile(const BakFileStamp &now) const
    {
        return size == now.size && modifiedSeconds == now.modifiedSeconds
            && modifiedNanoseconds == now.modifiedNanoseconds
            && (!hasChangeTime || !now.hasChangeTime
                || (changedSeconds == now.changedSeconds
                    && changedNanoseconds == now.changedNanoseconds))
            && (!hasInode || !now.hasInode || inode == now.inode);
    }
};

// What a pass needs of a file's record to tell whether the file is backed up already.
struct BakFileState {
    bool success = false;
    qint64 started = 0;  // ctime: when the file's latest upload began
    qint64 size = 0;     // allsize
    // Records written before stamps were kept have none: their file is judged once by the
    // started time and the size, then stamped.
    bool stamped = false;
    BakFileStamp stamp;
};

// The records of one backup slot by record id, as a pass reads them when it enters the slot. A
// slot may hold hundreds of thousands of records: they are kept as the ids' 16 digest bytes in
// one block, with an open-addressing index over it (the ids are MD5 digests, so their first
// bytes spread evenly), since a string and a hash node for each would cost more than the walk
// that looks them up, and a sorted block's search misses the cache at every step.
class BakRecordStates
{
public:
    using Digest = std::array<quint8, 16>;

    // The 16 bytes of a record id (32 lower-case hex digits); false for anything else.
    static bool digestOfId(const QString &id, Digest &digest);
    // The same for an id given as length bytes (UTF-8, as the store holds it).
    static bool digestOfId(const char *id, int length, Digest &digest);
    // The 16 bytes of an MD5 result.
    static Digest digestOf(const QByteArray &md5);
    // The record id of a digest: its 32 lower-case hex digits.
    static QString idOf(const Digest &digest);

    void reserve(int count);
    // An id that is no record id is left out: no file's id can be equal to it.
    void add(const QString &id, const BakFileState &state);
    void add(const char *id, int length, const BakFileState &state);
    // Indexes what was added; find looks only at what was indexed. Of equal ids the first added
    // is found.
    void finish();

    const BakFileState *find(const Digest &digest) const;
    const BakFileState *find(const QString &id) const;
    // The same for changing the state found, after finish().
    BakFileState *findToChange(const char *id, int length);

    // A pass looks up files in the order the walk found them, each at a random place of a block
    // too large for the cache: it tells the store which ones come next, in two steps, so that
    // find meets memory already at hand. First the index slot, some lookups ahead...
    void prefetchSlot(const Digest &digest) const;
    // ...then, a few lookups later, the record that slot points to. Neither changes anything.
    void prefetchState(const Digest &digest) const;
    int size() const { return int(m_states.size()); }

private:
    static quint64 slotHash(const Digest &digest);

    std::vector<std::pair<Digest, BakFileState>> m_states;
    // Positions in m_states plus one; 0 is an empty slot. A power of two in size, at most half
    // full.
    std::vector<quint32> m_slots;
};
