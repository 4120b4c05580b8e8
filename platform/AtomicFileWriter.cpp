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
    // Unbuffered: a refused write is seen by the write that made it, not later inside commit().
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(m_file.errorString());
    m_open = true;
    if (permissions != QFileDevice::Permissions() && !m_file.setPermissions(permissions))
        return fail(m_file.errorString());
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
            return fail(QString::fromLocal8Bit(std::strerror(err)));
        return fail(m_file.errorString());
    }
    return true;
}

bool AtomicFileWriter::commit()
{
    if (!m_open || m_failed)
        return false;
    // Some file systems (network ones, quotas) report a refused write only when it is synced.
    if (!m_file.flush() || m_file.error() != QFileDevice::NoError)
        return fail(m_file.errorString());
    if (::fsync(m_file.handle()) != 0 && errno != EINVAL && errno != EROFS)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    m_open = false;
    if (!m_file.commit()) {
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

bool AtomicFileWriter::fail(const QString &why)
{
    m_failed = true;
    m_error = why;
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
