#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QSaveFile>
#include <QString>

// Replaces one file through a temporary file beside it, and only with a temporary file written
// whole: the bytes go to the kernel unbuffered, each write is checked, and the file is synced
// before it takes the target's name. A write that fails (a full disk, a quota, an I/O error)
// removes the temporary file and leaves the previous file as it was; Qt's own commit() would
// rename a temporary file over the target even after its buffered bytes were refused. Failures
// are logged with the path and the system's reason, never with the bytes.
class AtomicFileWriter
{
public:
    explicit AtomicFileWriter(const QString &path);
    // Not committed: the temporary file goes, the target stays.
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter &) = delete;
    AtomicFileWriter &operator=(const AtomicFileWriter &) = delete;

    // Creates the temporary file. With permissions given the new file takes them; otherwise it
    // keeps those of the file it replaces (Qt's rule).
    bool open(QFileDevice::Permissions permissions = {});
    // Every byte or false; after a failure every later write and the commit fail too.
    bool write(const char *data, qint64 size);
    bool write(const QByteArray &bytes) { return write(bytes.constData(), bytes.size()); }
    // Syncs the temporary file and renames it over the target; false leaves the target untouched.
    bool commit();
    // Drops what was written; the target stays.
    void cancel();

    QString path() const { return m_path; }
    QString errorString() const { return m_error; }
    // The system's code for the failure (ENOSPC, EACCES, EROFS, ...), 0 when none is known.
    int errorCode() const { return m_errorCode; }

    // The whole job in one call: the file at path holds bytes afterwards, or is left as it was.
    static bool replace(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions = {},
                        QString *error = nullptr);

private:
    bool fail(const QString &why, int code);
    // Why the file or its folder cannot be written, when Qt refused without a system code.
    int refusalCode() const;

    QString m_path;
    QSaveFile m_file;
    QString m_error;
    int m_errorCode = 0;
    bool m_open = false;
    bool m_failed = false;
};
