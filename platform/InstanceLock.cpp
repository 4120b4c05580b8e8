#include "InstanceLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isOwnFile(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// Opens the lock file without following a link; an entry that is not this user's plain file is
// removed (only this user can put entries into the folder, or root) and the file made afresh.
UniqueFd openLockFile(const QByteArray &path)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        UniqueFd fd(::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.valid() && isOwnFile(fd.get()))
            return fd;
        if (!fd.valid() && errno != ELOOP && errno != EACCES && errno != EISDIR)
            return UniqueFd();
        fd.reset();
        if (::unlink(path.constData()) != 0 && errno != ENOENT)
            return UniqueFd();
    }
    return UniqueFd();
}

struct flock writeLock()
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return lock;
}

}  // namespace

bool InstanceLock::isOwnFolder(const QString &path)
{
    struct stat st {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

QString InstanceLock::folder(const QString &fallback)
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (isOwnFolder(runtime))
        return runtime;
    return privateFolder(fallback);
}

QString InstanceLock::privateFolder(const QString &path)
{
    if (path.isEmpty())
        return QString();
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 && errno == ENOENT) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        ::mkdir(native.constData(), 0700);
    }
    return isOwnFolder(path) ? path : QString();
}

pid_t InstanceLock::holderOf(int fd)
{
    struct flock probe = writeLock();
    if (::fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK)
        return 0;
    return probe.l_pid;
}

bool InstanceLock::isOwnProcess(pid_t pid)
{
    struct stat st {};
    const QByteArray proc = "/proc/" + QByteArray::number(qint64(pid));
    return pid > 0 && ::stat(proc.constData(), &st) == 0 && st.st_uid == ::geteuid();
}

InstanceLock::State InstanceLock::acquire(const QString &path)
{
    m_fd.reset();
    if (path.isEmpty())
        return State::Unavailable;
    const QByteArray native = QFile::encodeName(path);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UniqueFd fd = openLockFile(native);
        if (!fd.valid())
            return State::Unavailable;
        struct flock lock = writeLock();
        if (::fcntl(fd.get(), F_SETLK, &lock) == 0) {
            m_fd = std::move(fd);
            return State::Acquired;
        }
        if (errno != EACCES && errno != EAGAIN)
            return State::Unavailable;
        // A holder that is gone by now, or cannot be seen from here, counts as another user's.
        if (isOwnProcess(holderOf(fd.get())))
            return State::HeldByOwnCopy;
        // The holder keeps its lock on the old file; this user's copies meet at the new one.
        ::unlink(native.constData());
    }
    return State::Unavailable;
}
