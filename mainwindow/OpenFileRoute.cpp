/*
 * Picks how a file is opened: streamed, refused, taken from an existing local copy or fetched.
 */
#include "OpenFileRoute.h"

#include "CommonUtils.h"
#include "DownloadTempFileThread.h"
#include "OpenableFile.h"

#include <QFileInfo>

namespace OpenFileRules {

bool copyIsCurrent(const QuorixPC::FileInfo &file)
{
    const QString copy = DownloadTempFileThread::localCopyPath(file);
    const QFileInfo info(copy);
    // A copy whose size or modification time differs counts as outdated.
    if (!info.exists() || double(info.size()) != file.size || info.lastModified() != file.toDateTime())
        return false;
    return tessaro::transfers::IsSafeToOpen(copy);
}

OpenRoute route(const QuorixPC::FileInfo &file, bool inSafebox)
{
    // Streaming is decided before the size limit, so large media still plays; safebox media goes
    // through the later checks.
    if ((IsVideoFile(file.name) || IsAudioFile(file.name)) && !inSafebox)
        return OpenRoute::Stream;
    if (tessaro::transfers::IsRunnableName(file.name))
        return OpenRoute::RefuseProgram;
    if (file.size >= kMaxOpenSize)
        return OpenRoute::RefuseTooLarge;
    if (copyIsCurrent(file))
        return OpenRoute::ReuseCopy;
    return OpenRoute::Fetch;
}

}  // namespace OpenFileRules
