#pragma once

#include "BackupRules.h"
#include "BakRecordStates.h"

#include <QByteArray>
#include <QString>

#include <atomic>

// Whether a file a pass found still holds what its record says was sent, decided the same way
// by both passes. The content decides: the size and the modification time, to what the file
// system keeps of that time. An inode number or a change time that moved alone (a FUSE stick
// numbers its files anew at each mount; chmod, an extended attribute or a copy that keeps the
// dates moves them) never sends a file by itself: the file's digest is compared with the one
// kept for the bytes sent. A file whose stamp is the record's in every part is never read, nor
// one whose inode number alone moved.
class BackupIdentity
{
public:
    enum class Verdict {
        Unchanged,  // backed up, and the record says so as it is
        Restamp,    // backed up; the record takes the stamp (and digest) of the decision
        Upload,     // to be sent
    };
    struct Decision {
        Verdict verdict = Verdict::Upload;
        BakFileStamp stamp;
        QByteArray digest;  // 16 bytes, or empty: the stamp is kept without one
    };

    // The file name in the folder folderPath (absolute, no trailing "/"), as stat showed it, and
    // its record (recordId: the record's id as its 16 bytes). Reads the file, and asks the store
    // for the digest kept with the record, only when the size and modification time agree with
    // the record and something else differs.
    // A set stop ends the reading early; the file is then left to be sent, and the caller, which
    // looks at its stop next, ends instead.
    static Decision decide(const BakFileState &record, const BakRecordStates::Digest &recordId,
                           const QString &folderPath, const QString &name,
                           const BackupRules::FileStat &stat,
                           const std::atomic<bool> *stop = nullptr);

    // How the file's modification time stands to the one of the record's stamp.
    enum class TimeMatch {
        Same,       // equal to the nanosecond
        // Within the two seconds of a file system that keeps whole (or even) seconds: a file
        // whose record was stamped elsewhere or at a finer grain. Only its digest can tell.
        Coarse,
        Different,
    };
    static TimeMatch compareTimes(const BakFileStamp &recorded, const BackupRules::FileStat &now);
    // The same file under a new inode number: size, modification and change time all equal to
    // the nanosecond.
    static bool onlyTheInodeMoved(const BakFileStamp &recorded, const BakFileStamp &now);

    // The 16 MD5 bytes of the file at path, provided it is still the file stat showed and does not
    // change while it is read; empty otherwise, when it cannot be read, or when stop is set.
    static QByteArray digestOf(const QString &path, const BackupRules::FileStat &stat,
                               const std::atomic<bool> *stop = nullptr);
};
