/*
 * Carries out directory work with the *at system calls, relative to a descriptor the object holds.
 * A tree is entered with open() and then level by level with makeChild() or child(), each giving a
 * new object with a descriptor of its own. Questions about an entry go through status(), and
 * removeIfHolds() and removeOwnFileBelow() ask them before removing. A step that fails gives an
 * invalid object, on which later calls fail without touching the file system.
 */
#include "LocalFolder.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tessaro::transfers {

namespace {

// O_DIRECTORY makes opening a file fail instead of yielding a descriptor. O_NOFOLLOW is left out
// because open() follows links; makeChild() and child() add it.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// A slash would step through several levels at once, and a NUL would cut the name short for the
// system call. Names such as "..." or "a..b" pass.
bool isPlainComponent(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// Expects a status taken without following links: a link then fails S_ISREG, whatever it points
// to.
bool isOwnPlainFile(const struct stat &st)
{
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

int openRetrying(int dir, const char *name, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::openat(dir, name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

LocalFolder LocalFolder::open(const QString &path, int *error)
{
    const int fd = openRetrying(AT_FDCWD, QFile::encodeName(path).constData(), kFolderFlags);
    if (error)
        *error = fd < 0 ? errno : 0;
    return LocalFolder(fd);
}

LocalFolder LocalFolder::makeChild(const QString &name, int *error) const
{
    int failure = EBADF;
    int fd = -1;
    if (!isValid()) {
        failure = EBADF;
    } else if (!isPlainComponent(name)) {
        failure = EINVAL;
    } else {
        const QByteArray native = QFile::encodeName(name);
        // EEXIST is no failure yet: the open below decides whether the existing entry will do. The
        // umask narrows the mode, so 077 turns 0755 into 0700.
        if (::mkdirat(m_fd.get(), native.constData(), 0755) != 0 && errno != EEXIST) {
            failure = errno;
        } else {
            // Whatever is at the name now is entered only if it is a folder itself: a link put
            // there since the folder was made fails here (ELOOP), as does a file (ENOTDIR).
            fd = openRetrying(m_fd.get(), native.constData(), kFolderFlags | O_NOFOLLOW);
            failure = fd < 0 ? errno : 0;
        }
    }
    if (error)
        *error = failure;
    return LocalFolder(fd);
}

LocalFolder LocalFolder::child(const QString &name) const
{
    if (!isValid() || !isPlainComponent(name))
        return LocalFolder();
    return LocalFolder(openRetrying(m_fd.get(), QFile::encodeName(name).constData(), kFolderFlags | O_NOFOLLOW));
}

UniqueFd LocalFolder::openEntry(const QString &name, int flags) const
{
    if (!isValid())
        return UniqueFd();
    // No mode is passed on, so with O_CREAT a new file would get mode 0. Refusing links is up to
    // the caller's flags.
    return UniqueFd(openRetrying(m_fd.get(), QFile::encodeName(name).constData(), flags | O_CLOEXEC));
}

bool LocalFolder::status(const QString &name, struct stat *st) const
{
    return isValid()
           && ::fstatat(m_fd.get(), QFile::encodeName(name).constData(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

qint64 LocalFolder::freeBytes() const
{
    struct statvfs space;
    if (!isValid() || ::fstatvfs(m_fd.get(), &space) != 0 || space.f_blocks == 0)
        return -1;
    // f_bavail leaves out blocks reserved for root and counts in units of f_frsize: 1000 blocks of
    // 4096 give 4096000. A full disk gives 0, distinct from -1.
    return qint64(space.f_bavail) * qint64(space.f_frsize);
}

bool LocalFolder::exists(const QString &name) const
{
    struct stat st;
    return status(name, &st);
}

bool LocalFolder::isOwnFile(const QString &name) const
{
    struct stat st;
    return status(name, &st) && isOwnPlainFile(st);
}

bool LocalFolder::holdsOwnFile(const QString &name) const
{
    struct stat st;
    // With a second hard link, writing through this name would also change the file seen under the
    // other one.
    return status(name, &st) && isOwnPlainFile(st) && st.st_nlink == 1;
}

bool LocalFolder::holds(const QString &name, quint64 inode) const
{
    // Inode numbers can be reused once a file is gone, so the match means something while the
    // caller keeps the file open.
    struct stat st;
    return status(name, &st) && S_ISREG(st.st_mode) && quint64(st.st_ino) == inode;
}

bool LocalFolder::remove(const QString &name) const
{
    return isValid() && ::unlinkat(m_fd.get(), QFile::encodeName(name).constData(), 0) == 0;
}

bool LocalFolder::removeIfHolds(const QString &name, quint64 inode) const
{
    return holds(name, inode) && remove(name);
}

bool LocalFolder::rename(const QString &from, const QString &to, bool replace) const
{
    if (!isValid()) {
        // No system call has run here, so errno is set by hand for callers that read it.
        errno = EBADF;
        return false;
    }
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    const int dir = m_fd.get();
    if (replace)
        return ::renameat(dir, source.constData(), dir, target.constData()) == 0;
    // renameat2's flag where the file system has it; elsewhere a hard link and an unlink of the
    // old name (the link refuses an existing name just the same).
    if (::renameat2(dir, source.constData(), dir, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // These two codes mean the flag or the call is not supported. Another code, such as EEXIST for
    // a taken target, is the final answer.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::linkat(dir, source.constData(), dir, target.constData(), 0) == 0) {
        ::unlinkat(dir, source.constData(), 0);
        return true;
    }
    // These codes say that a link cannot be made here, not that the target is taken; EEXIST
    // therefore ends the attempt.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK)
        return false;
    return renameOverClaim(source, target);
}

bool LocalFolder::renameOverClaim(const QByteArray &source, const QByteArray &target) const
{
    const int dir = m_fd.get();
    // The exclusive create is the one no-replace step such a file system still has: it fails
    // when the name, or one it takes for the same, is there.
    const int claim = openRetrying(dir, target.constData(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (claim < 0)
        return false;
    ::close(claim);
    if (::renameat(dir, source.constData(), dir, target.constData()) == 0)
        return true;
    // The unlinkat below may overwrite errno, and the caller needs the rename's cause.
    const int error = errno;
    // The empty claim is this call's own: it goes, and the received file stays where it was.
    ::unlinkat(dir, target.constData(), 0);
    errno = error;
    return false;
}

QSet<QByteArray> LocalFolder::entryNames() const
{
    QSet<QByteArray> names;
    if (!isValid())
        return names;
    // A listing of its own: the held descriptor's position is shared with whoever reads it next.
    const int listing = openRetrying(m_fd.get(), ".", kFolderFlags);
    if (listing < 0)
        return names;
    // On success the stream owns the descriptor and closedir closes it; on failure it must be
    // closed here.
    DIR *entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return names;
    }
    while (const struct dirent *entry = ::readdir(entries))
        names.insert(QByteArray(entry->d_name));
    ::closedir(entries);
    return names;
}

bool LocalFolder::removeOwnFileBelow(const QString &root, const QString &path)
{
    // The closing slash keeps root "/a/b" from matching "/a/bc/x".
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (!path.startsWith(prefix))
        return true;
    const QStringList levels = path.mid(prefix.size()).split(QLatin1Char('/'));
    LocalFolder folder = open(root);
    // For root "/d" and path "/d/x/y.txt" the levels are "x" and "y.txt": the loop enters "x" and
    // leaves the last as the file name. A level that cannot be entered makes the folder invalid,
    // isOwnFile() false and the result true.
    for (int i = 0; i + 1 < levels.size() && folder.isValid(); ++i)
        folder = folder.child(levels.at(i));
    const QString &name = levels.constLast();
    return !folder.isOwnFile(name) || folder.remove(name);
}

QString LocalFolder::nameOf(const QString &path)
{
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole text; a path ending in a
    // slash gives an empty name.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString LocalFolder::folderOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    // For "/a" the part before the slash is empty, so the root is named explicitly; "/a/b" gives
    // "/a" below.
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

} // namespace tessaro::transfers
