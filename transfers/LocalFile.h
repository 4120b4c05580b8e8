#pragma once

#include "UniqueFd.h"

#include <QString>
#include <QtGlobal>

namespace tessaro::transfers {

class LocalFolder;

// One local file the engine reads or writes, held as a POSIX descriptor so that the engine can
// refuse symlinks, take an exclusive lock on a download's temporary file (no second engine may
// write it at the same time) and notice when a source changes under the upload.
class LocalFile
{
public:
    // What the file looked like at one moment; a change between two stamps means another program
    // is writing it. The change time is there because a writer can set the modification time
    // back, but not the change time.
    struct Stamp {
        qint64 size = -1;
        qint64 mtimeNs = 0;
        quint64 inode = 0;
        qint64 ctimeNs = 0;
        bool operator==(const Stamp &other) const
        {
            return size == other.size && mtimeNs == other.mtimeNs && inode == other.inode
                   && ctimeNs == other.ctimeNs;
        }
        bool operator!=(const Stamp &other) const { return !(*this == other); }
    };

    LocalFile() = default;
    ~LocalFile();
    LocalFile(const LocalFile &) = delete;
    LocalFile &operator=(const LocalFile &) = delete;
    LocalFile(LocalFile &&other) noexcept;
    LocalFile &operator=(LocalFile &&other) noexcept;

    // Opens an existing plain file (no pipe, device or symlink) for sequential reading;
    // errno-style code in *error on failure.
    bool openForReading(const QString &path, int *error = nullptr);
    // Opens the existing file name of folder for writing at its end, exclusively locked. Only a
    // plain file of this process's user with no second name is continued: a link is not
    // followed, a pipe never blocks the open, and anything else (error EPERM) is not written to.
    bool openForAppending(const LocalFolder &folder, const QString &name, int *error = nullptr);
    // Creates the new file name in folder (it must not exist yet), exclusively locked; no symlinks.
    bool create(const LocalFolder &folder, const QString &name, int *error = nullptr);

    bool isOpen() const { return m_fd >= 0; }
    void close();

    // Reads up to max bytes, fewer only at the end of the file; -1 on a read error.
    qint64 read(char *buffer, qint64 max);
    // Writes all bytes; false when the disk refused any of them, with the errno-style code in
    // *error (the bytes before the refusal are written).
    bool writeAll(const char *data, qint64 size, int *error = nullptr);
    bool seek(qint64 position);
    // Empties the file and moves to its start.
    bool truncate();
    Stamp stamp() const;
    // A second descriptor of the same open file (closed on exec), for a reader on another thread
    // that must see this very file whatever its path names later; invalid when none is open.
    UniqueFd duplicate() const;
    // The file as openForReading found it (no further system call); empty for other opens.
    Stamp openedStamp() const { return m_openedStamp; }

    // The entry at path itself: a symlink is not followed.
    static Stamp stampOf(const QString &path);
    // Whether a failed write's code says the disk (or the user's quota on it) is full: the write
    // may succeed once space is freed, so what was written is worth keeping.
    static bool isDiskFull(int error);

private:
    bool openWith(int folder, const QString &path, int flags, bool lock, int *error);

    int m_fd = -1;
    Stamp m_openedStamp;
};

} // namespace tessaro::transfers
