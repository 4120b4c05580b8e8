#pragma once

#include "LocalFile.h"

#include <QString>

namespace tessaro::transfers {

// The source of an upload as it was when the bytes the box confirmed were read, kept beside the
// resume point: a resume continues the box's copy only while the source still has this identity,
// so the box never holds a copy made of two versions of the file. Stored as text, size,
// modification time, inode and change time (both times to the nanosecond), in that order.
class SourceIdentity
{
public:
    static QString toText(const LocalFile::Stamp &stamp);
    // The identity a text names; size -1 (matching no file) for an empty or damaged text, as an
    // older store or a hand-edited one holds.
    static LocalFile::Stamp fromText(const QString &text);
};

} // namespace tessaro::transfers
