#include "LocalFile.h"

#include "LocalFolder.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaro::transfers {

namespace {

LocalFile::Stamp stampFrom(const struct stat &st)
{
    LocalFile::Stamp stamp;
    stamp.size = st.st_size;
    stamp.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.inode = st.st_ino;
    stamp.ctimeNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return stamp;
}

} // namespace

LocalFile::~LocalFile()
{
    close();
}

LocalFile::LocalFile(LocalFile &&other) noexcept
    : m_fd(other.m_fd), m_openedStamp(other.m_openedStamp)
{
    other.m_fd = -1;
    other.m_openedStamp = Stamp();
}

LocalFile &LocalFile::operator=(LocalFile &&other) noexcept
{
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        m_openedStamp = other.m_openedStamp;
        other.m_fd = -1;
        other.m_openedStamp = Stamp();
    }
    return *this;
}

bool LocalFile::openWith(int folder, const QString &path, int flags, bool lock, int *error)
{
    close();
    const QByteArray native = QFile::encodeName(path);
    int fd;
    do {
        fd = ::openat(folder, native.constData(), flags | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (error)
            *error = errno;
        return false;
    }
    if (lock && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (error)
            *error = errno;
        ::close(fd);
        return false;
    }
    m_fd = fd;
    if (error)
        *error = 0;
    return true;
}

bool LocalFile::openForReading(const QString &path, int *error)
{
    // Opened without blocking and accepted only as a plain file: a pipe put where a file was
    // listed would otherwise hold the reader until some writer appears. A link put where the
    // walk found a file is refused, so its target (another user's choice) is never sent.
    if (!openWith(AT_FDCWD, path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW, false, error))
        return false;
    struct stat st;
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error)
            *error = EINVAL;
        close();
        return false;
    }
    // The non-blocking flag stays: on a plain file it changes nothing, and clearing it would cost
    // two more system calls for every file of a folder upload.
    m_openedStamp = stampFrom(st);
    return true;
}

bool LocalFile::openForAppending(const LocalFolder &folder, const QString &name, int *error)
{
    if (!folder.isValid()) {
        if (error)
            *error = EBADF;
        return false;
    }
    // The name may hold whatever another user of a shared folder put there since the download
    // paused: a pipe (without O_NONBLOCK the open would wait for a reader, and no cancel can end
    // that), a link, or a file of theirs that the rest of the download would be appended to.
    if (!openWith(folder.descriptor(), name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK, false, error))
        return false;
    struct stat st;
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()
        || st.st_nlink != 1) {
        if (error)
            *error = EPERM;
        close();
        return false;
    }
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        if (error)
            *error = errno;
        close();
        return false;
    }
    if (::lseek(m_fd, 0, SEEK_END) < 0) {
        if (error)
            *error = errno;
        close();
        return false;
    }
    return true;
}

bool LocalFile::create(const LocalFolder &folder, const QString &name, int *error)
{
    if (!folder.isValid()) {
        if (error)
            *error = EBADF;
        return false;
    }
    return openWith(folder.descriptor(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, true, error);
}

void LocalFile::close()
{
    m_openedStamp = Stamp();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

qint64 LocalFile::read(char *buffer, qint64 max)
{
    qint64 done = 0;
    while (done < max) {
        const ssize_t got = ::read(m_fd, buffer + done, size_t(max - done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

bool LocalFile::writeAll(const char *data, qint64 size, int *error)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t put = ::write(m_fd, data + done, size_t(size - done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            if (error)
                *error = errno;
            return false;
        }
        if (put == 0) {
            // A write of some bytes that writes none: the file system has no room for them.
            if (error)
                *error = ENOSPC;
            return false;
        }
        done += put;
    }
    if (error)
        *error = 0;
    return true;
}

bool LocalFile::seek(qint64 position)
{
    return ::lseek(m_fd, off_t(position), SEEK_SET) == off_t(position);
}

bool LocalFile::truncate()
{
    return ::ftruncate(m_fd, 0) == 0 && seek(0);
}

LocalFile::Stamp LocalFile::stamp() const
{
    struct stat st;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return Stamp();
    return stampFrom(st);
}

UniqueFd LocalFile::duplicate() const
{
    return UniqueFd(m_fd >= 0 ? ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0) : -1);
}

LocalFile::Stamp LocalFile::stampOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return Stamp();
    return stampFrom(st);
}

bool LocalFile::isDiskFull(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

} // namespace tessaro::transfers
