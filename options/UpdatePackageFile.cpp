/*
 * Tests a package's path and owner first, then opens it and checks size, name and digests through
 * the descriptor kept in m_fd. The canonical path is stored only after every check has passed.
 */
#include "UpdatePackageFile.h"

#include "FileDigest.h"
#include "UpdateSetup.h"
#include "libUpcast.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

UpdatePackageFile::~UpdatePackageFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool UpdatePackageFile::open(const QString &path, QString *why)
{
    auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    const UpcastPackage expected = upcast_checkedpackage();
    if (expected.path.isEmpty())
        return refuse(QStringLiteral("no version was checked in this run"));
    if (path.isEmpty())
        return refuse(QStringLiteral("no package path"));

    const QByteArray native = QFile::encodeName(path);
    struct stat named {};
    // lstat does not follow a final link, so a link is seen as one and fails the regular-file test
    // below.
    if (::lstat(native.constData(), &named) != 0)
        return refuse(QStringLiteral("package missing"));
    if (!S_ISREG(named.st_mode))
        return refuse(QStringLiteral("package is not a regular file"));
    if (named.st_uid != ::geteuid())
        return refuse(QStringLiteral("package belongs to another user"));

    const QFileInfo info(path);
    const QString folder = QFileInfo(UpdateSetup::downloadFolder()).canonicalFilePath();
    const QString canonical = info.canonicalFilePath();
    // Both sides are canonical, so links or dots in the path cannot disguise the folder; a file in
    // a subfolder is refused too.
    if (folder.isEmpty() || canonical.isEmpty() || QFileInfo(canonical).absolutePath() != folder)
        return refuse(QStringLiteral("package is outside the download folder"));

    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return refuse(QStringLiteral("package cannot be opened"));
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
    struct stat opened {};
    // Device and inode must equal those lstat saw, or the name came to mean another file between
    // the two calls.
    if (::fstat(fd, &opened) != 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino
        || !S_ISREG(opened.st_mode))
        return refuse(QStringLiteral("package changed while it was opened"));
    if (opened.st_size != expected.size)
        return refuse(QStringLiteral("package size differs from the manifest"));

    FileDigest digest;
    qint64 bytes = 0;
    // The count is compared again because the file may change length after fstat.
    if (!digest.addDescriptor(fd, &bytes) || bytes != expected.size)
        return refuse(QStringLiteral("package cannot be read"));
    const QByteArray md5 = digest.md5Hex();
    qDebug() << "check file md5: " << md5;
    const QString name = info.fileName();
    // The last four characters are dropped whatever they are: a 36-character name leaves 32 to
    // compare with the MD5's 32 hex digits.
    if (name.size() <= 4 || name.left(name.size() - 4).compare(QString::fromLatin1(md5), Qt::CaseInsensitive) != 0)
        return refuse(QStringLiteral("package name is not its MD5"));
    if (digest.sha256Hex() != expected.sha256 || md5 != expected.md5)
        return refuse(QStringLiteral("package digests differ from the manifest"));
    m_canonical = canonical;
    return true;
}

bool UpdatePackageFile::makeOwnerExecutable()
{
    return m_fd >= 0 && ::fchmod(m_fd, 0700) == 0;
}
