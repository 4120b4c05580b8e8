// The download of one box file for opening it with a local application.
#include "MyHttp.h"

#include "EngineEnvironment.h"
#include "ToLocalPath.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

using namespace tessaro::transfers;

namespace {

// Read-only, and for its user only: the copy is one of the box's private files.
constexpr mode_t kReadOnly = 0400;

// A copy left by an earlier opening of the same box file: a plain file (not a link), of the
// listed size and the box's time, never executable.
bool isReusableCopy(const QByteArray &path, qint64 size, qint64 seconds)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return st.st_size == size && qint64(st.st_mtim.tv_sec) == seconds
           && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0;
}

} // namespace

void MyHttp::downloadTempFile(const QString &devicePath, const QString &localPath, qint64 size,
                              const QDateTime &time)
{
    if (localPath.isEmpty())
        return;
    m_Result = TransferResult::Success;
    const QString target = ToLocalPath(localPath);
    const QByteArray native = QFile::encodeName(target);
    const qint64 seconds = time.toSecsSinceEpoch();
    if (isReusableCopy(native, size, seconds)) {
        logDebug(QStringLiteral("open copy is current: %1").arg(localPath));
        return;
    }

    m_FileSize = size;
    // The earlier copy stays in place until the new one is whole; the rename replaces it (its
    // read-only mode does not stand in the way).
    receiveFile(devicePath, localPath, size, true, true);
    if (m_Result != TransferResult::Success)
        return;

    // Linux keeps no creation time: the access and modification times carry the box's time.
    const struct timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    if (::utimensat(AT_FDCWD, native.constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
        logInfo(QStringLiteral("open copy: could not set its time: %1").arg(localPath));
    if (::chmod(native.constData(), kReadOnly) != 0)
        logInfo(QStringLiteral("open copy: could not make it read-only: %1").arg(localPath));
}
