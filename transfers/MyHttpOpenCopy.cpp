// The download of one box file for opening it with a local application.
#include "MyHttp.h"

#include "EngineEnvironment.h"
#include "LocalFolder.h"
#include "ToLocalPath.h"
#include "UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>

using namespace tessaro::transfers;

namespace {

// Read-only, and for its user only: the copy is one of the box's private files.
constexpr mode_t kReadOnly = 0400;

// A copy left by an earlier opening of the same box file: a plain file (not a link), of the
// listed size and the box's time, never executable.
bool isReusableCopy(const LocalFolder &folder, const QString &name, qint64 size, qint64 seconds)
{
    struct stat st;
    if (!folder.status(name, &st) || !S_ISREG(st.st_mode))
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
    const QString name = LocalFolder::nameOf(target);
    const LocalFolder folder = LocalFolder::open(LocalFolder::folderOf(target));
    const qint64 seconds = time.toSecsSinceEpoch();
    if (isReusableCopy(folder, name, size, seconds)) {
        logDebug(QStringLiteral("open copy is current: %1").arg(localPath));
        return;
    }

    m_FileSize = size;
    // The earlier copy stays in place until the new one is whole; the rename replaces it (its
    // read-only mode does not stand in the way).
    receiveFile(folder, devicePath, localPath, size, true, true);
    if (m_Result != TransferResult::Success)
        return;

    // The copy as it was just put in place, a link not followed, is stamped and made read-only.
    const UniqueFd copy = folder.openEntry(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    // Linux keeps no creation time: the access and modification times carry the box's time.
    const struct timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    if (!copy.valid() || ::futimens(copy.get(), times) != 0)
        logInfo(QStringLiteral("open copy: could not set its time: %1").arg(localPath));
    if (!copy.valid() || ::fchmod(copy.get(), kReadOnly) != 0)
        logInfo(QStringLiteral("open copy: could not make it read-only: %1").arg(localPath));
}
