/*
 * Judges a folder by opening and reading it, and a mount point by comparing its device number with
 * its parent's. note() and expectMountPoint() add paths, stripped of trailing slashes, to one
 * mutex-guarded set; isAvailable() looks there to decide whether a readable directory is enough.
 * Nothing here takes a path out of the set, so note() has to run while the file system is mounted
 * to have an effect.
 */
#include "FolderPresence.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QMutex s_Mutex;
QSet<QString> s_MountPoints;

QString normal(QString folder)
{
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

} // namespace

bool FolderPresence::isMountPoint(const QString &folder)
{
    const QString path = normal(folder);
    if (path == QLatin1String("/"))
        return true;
    struct stat own;
    struct stat parent;
    const QByteArray bytes = QFile::encodeName(path);
    return ::stat(bytes.constData(), &own) == 0 && S_ISDIR(own.st_mode)
           && ::stat(QFile::encodeName(path + QStringLiteral("/..")).constData(), &parent) == 0
           && own.st_dev != parent.st_dev;
}

void FolderPresence::note(const QString &folder)
{
    if (!isMountPoint(folder))
        return;
    QMutexLocker lock(&s_Mutex);
    s_MountPoints.insert(normal(folder));
}

void FolderPresence::expectMountPoint(const QString &folder)
{
    QMutexLocker lock(&s_Mutex);
    s_MountPoints.insert(normal(folder));
}

bool FolderPresence::isAvailable(const QString &folder)
{
    const QString path = normal(folder);
    if (path.isEmpty())
        return false;
    // Opened and read, not only looked up: a stick whose driver died still has its mount, and
    // only a read tells it from a live one.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR *stream = ::fdopendir(fd);
    if (!stream) {
        ::close(fd);
        return false;
    }
    // readdir() returns null both at the end of the directory and on an error, and only the error
    // sets errno, so it is cleared first.
    errno = 0;
    const bool readable = ::readdir(stream) != nullptr || errno == 0;
    ::closedir(stream);
    if (!readable)
        return false;
    bool expectMount = false;
    {
        // The lock covers only the lookup, so a stat that hangs in isMountPoint() does not hold up
        // other callers.
        QMutexLocker lock(&s_Mutex);
        expectMount = s_MountPoints.contains(path);
    }
    return !expectMount || isMountPoint(path);
}
