/*
 * Builds the paths of the client's data folder and checks that the folder is private before
 * anything is stored in it. The path methods derive from one base path and touch nothing on disk.
 * The checking method creates a missing folder, then tests its type, owner, mode and writability,
 * stopping at the first failure.
 */
#include "ClientFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kFolderName[] = "TessaroApp";

QString describeErrno(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

}  // namespace

QString ClientFolders::basePath()
{
    QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    // Without a cache location from Qt, the usual folder under the home directory takes its place,
    // so the result is not a path directly under the root.
    if (cache.isEmpty())
        cache = QDir::homePath() + QStringLiteral("/.cache");
    return cache + QLatin1Char('/') + QLatin1String(kFolderName);
}

QString ClientFolders::configPath()
{
    return basePath() + QStringLiteral("/configure.ini");
}

QString ClientFolders::debugPath()
{
    return basePath() + QStringLiteral("/debugs");
}

QString ClientFolders::crashDumpPath()
{
    return debugPath() + QStringLiteral("/log.dmp");
}

QString ClientFolders::dbPath()
{
    return basePath() + QStringLiteral("/db");
}

bool ClientFolders::ensureBase(QString *error)
{
    return ensurePrivateFolder(basePath(), error);
}

bool ClientFolders::ensurePrivateFolder(const QString &path, QString *error)
{
    const QByteArray native = QFile::encodeName(path);
    // Ends a failed check in one step: the technical reason goes to the log, the user's text to
    // the caller if it asked for one, and the false is passed straight on.
    auto refuse = [&](const QString &userText, const QString &reason) {
        qCritical("data folder %s refused: %s", native.constData(), qUtf8Printable(reason));
        if (error)
            *error = userText;
        return false;
    };

    struct stat st {};
    // lstat describes a link itself rather than its target, which is what lets the symlink test
    // below see one. It covers the last path component; links higher up are followed.
    if (::lstat(native.constData(), &st) != 0) {
        if (errno != ENOENT)
            return refuse(QStringLiteral("无法访问数据文件夹 %1。").arg(path), describeErrno(errno));
        // The parent (the user's cache folder) may be missing on a fresh account.
        const QString parent = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(parent))
            return refuse(QStringLiteral("无法创建数据文件夹 %1。").arg(path), QStringLiteral("cannot create parent"));
        // EEXIST is no failure: another process may have made the folder since the first lstat.
        // The second lstat then puts whatever is there through the same checks.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return refuse(QStringLiteral("无法创建数据文件夹 %1。").arg(path), describeErrno(errno));
        if (::lstat(native.constData(), &st) != 0)
            return refuse(QStringLiteral("无法访问数据文件夹 %1。").arg(path), describeErrno(errno));
    }
    if (S_ISLNK(st.st_mode))
        return refuse(QStringLiteral("数据文件夹 %1 是一个符号链接，为安全起见程序不会使用它。").arg(path),
                      QStringLiteral("is a symbolic link"));
    if (!S_ISDIR(st.st_mode))
        return refuse(QStringLiteral("数据文件夹 %1 不是一个文件夹。").arg(path), QStringLiteral("not a directory"));
    // The owner is compared with the effective user, so even root is refused a folder belonging to
    // someone else.
    if (st.st_uid != ::geteuid())
        return refuse(QStringLiteral("数据文件夹 %1 属于其他用户，程序无法使用它。").arg(path),
                      QStringLiteral("owned by uid %1").arg(st.st_uid));
    // A folder found with 0755 is narrowed to 0700, and one with 0500 gets its write bit back
    // before the probe below needs it.
    if ((st.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return refuse(QStringLiteral("无法设置数据文件夹 %1 的权限。").arg(path), describeErrno(errno));
    // Root passes access(2) on anything; a real write probe also catches read-only mounts.
    const QByteArray probe = native + "/.write-probe";
    // A probe left by an interrupted run is reused, while a symlink under that name makes the open
    // fail.
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return refuse(QStringLiteral("无法写入数据文件夹 %1。").arg(path), describeErrno(errno));
    ::close(fd);
    ::unlink(probe.constData());
    return true;
}
