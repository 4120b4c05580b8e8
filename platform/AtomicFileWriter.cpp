#include "AtomicFileWriter.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <unistd.h>

AtomicFileWriter::AtomicFileWriter(const QString &path) : m_path(path), m_file(path) {}

AtomicFileWriter::~AtomicFileWriter()
{
    cancel();
}

bool AtomicFileWriter::open(QFileDevice::Permissions permissions)
{
    m_failed = false;
    m_error.clear();
    m_errorCode = 0;
    errno = 0;
    // Unbuffered: a refused write is seen by the write that made it, not later inside commit().
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        // Qt refuses an existing file it may not write before it asks the system anything, and
        // what errno holds then may be left from an earlier look-up.
        const int err = errno;
        const int refused = refusalCode();
        const int code = refused != 0 ? refused : err;
        return fail(m_file.errorString(), code);
    }
    m_open = true;
    errno = 0;
    if (permissions != QFileDevice::Permissions() && !m_file.setPermissions(permissions)) {
        const int err = errno;
        return fail(m_file.errorString(), err);
    }
    return true;
}

bool AtomicFileWriter::write(const char *data, qint64 size)
{
    if (!m_open || m_failed)
        return false;
    if (size <= 0)
        return true;
    errno = 0;
    const qint64 written = m_file.write(data, size);
    if (written != size) {
        const int err = errno;
        if (m_file.error() == QFileDevice::NoError && err != 0)
            return fail(QString::fromLocal8Bit(std::strerror(err)), err);
        return fail(m_file.errorString(), err);
    }
    return true;
}

bool AtomicFileWriter::commit()
{
    if (!m_open || m_failed)
        return false;
    // Some file systems (network ones, quotas) report a refused write only when it is synced.
    errno = 0;
    if (!m_file.flush() || m_file.error() != QFileDevice::NoError) {
        const int err = errno;
        return fail(m_file.errorString(), err);
    }
    if (::fsync(m_file.handle()) != 0 && errno != EINVAL && errno != EROFS) {
        const int err = errno;
        return fail(QString::fromLocal8Bit(std::strerror(err)), err);
    }
    m_open = false;
    errno = 0;
    if (!m_file.commit()) {
        m_errorCode = errno != 0 ? errno : refusalCode();
        m_error = m_file.errorString();
        qWarning().noquote() << "cannot replace" << m_path << ":" << m_error;
        return false;
    }
    return true;
}

void AtomicFileWriter::cancel()
{
    if (!m_open)
        return;
    m_open = false;
    m_file.cancelWriting();
    // Closing an uncommitted save file removes its temporary file.
    m_file.commit();
}

int AtomicFileWriter::refusalCode() const
{
    const QByteArray file = QFile::encodeName(m_path);
    if (::access(file.constData(), F_OK) == 0 && ::access(file.constData(), W_OK) != 0)
        return errno;
    const int slash = file.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : file.left(slash);
    if (::access(folder.constData(), W_OK) != 0)
        return errno;
    return 0;
}

bool AtomicFileWriter::fail(const QString &why, int code)
{
    m_failed = true;
    m_error = why;
    m_errorCode = code;
    qWarning().noquote() << "cannot replace" << m_path << "(the previous file is kept):" << why;
    cancel();
    return false;
}

bool AtomicFileWriter::replace(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions,
                               QString *error)
{
    AtomicFileWriter writer(path);
    const bool done = writer.open(permissions) && writer.write(bytes) && writer.commit();
    if (!done && error)
        *error = writer.errorString();
    return done;
}
