#pragma once

#include "LocalFile.h"

#include <QByteArray>
#include <QString>

namespace tessaro::transfers {

// The next small file of a folder upload, read whole and hashed while the current file's request
// waits for the box's answer: for a folder of small files that hash is most of what the upload
// itself spends per file, and the box's work on a request is time the engine would otherwise
// only wait. What was read is used only when the file, opened for its upload, is still the one
// that was read (same size, time and inode): the bytes sent are always the bytes hashed.
class ReadAhead
{
public:
    // Larger files are left to the upload itself: their transfer, not their hash, is their cost.
    static constexpr qint64 kMaxBytes = 262144;

    struct Result {
        QByteArray bytes;
        QString md5;
        LocalFile::Stamp stamp;  // the file as it was opened, unchanged until it was read
    };

    // Reads and hashes path now, in place of what was read before.
    void read(const QString &path);
    // What was read, when it is path and was read whole without changing. Handed out once.
    bool take(const QString &path, Result *out);

private:
    QString m_path;
    bool m_ok = false;
    Result m_result;
};

} // namespace tessaro::transfers
