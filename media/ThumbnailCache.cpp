#include "ThumbnailCache.h"

#include "ClientFolders.h"
#include "OpenCVTool.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The working file sits beside the target (same file system, so the final rename is atomic) and
// has a name of its own per call, so two threads making the same thumbnail never share one.
QString workingPath(const QString &target)
{
    const QFileInfo info(target);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.')
        + QString::number(QRandomGenerator::global()->generate64(), 16) + QStringLiteral(".png");
}

// Moves the finished working file over the target, replacing an older thumbnail in one step.
bool replaceTarget(const QString &working, const QString &target)
{
    if (!QFile::exists(working))
        return false;
    if (std::rename(QFile::encodeName(working).constData(), QFile::encodeName(target).constData())
        != 0) {
        qDebug().noquote() << "thumbnail rename failed:" << std::strerror(errno);
        QFile::remove(working);
        return false;
    }
    return true;
}

// Full precision: sizes and times cut to a few digits would let a changed file keep the old
// thumbnail.
QString keyNumber(double value)
{
    return QString::number(value, 'g', 17);
}

} // namespace

QString ThumbnailCacheKey(const QuorixPC::FileInfo &file)
{
    const QString text = file.path + keyNumber(file.size) + keyNumber(file.displayTime);
    // UTF-8, not Latin-1: names outside Latin-1 would all hash alike ("?") and share thumbnails.
    const QByteArray digest =
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex();
    return QString::fromLatin1(digest.mid(9, 16));
}

QString GetThumbnailCachePath(const QuorixPC::FileInfo &file)
{
    return ClientFolders::basePath() + QLatin1Char('/') + ThumbnailCacheKey(file);
}

QString GetTempThumbnailCachePath(const QuorixPC::FileInfo &file)
{
    return GetThumbnailCachePath(file) + QStringLiteral("temp");
}

bool IsThumbnailCached(const QuorixPC::FileInfo &file)
{
    return QFile::exists(GetThumbnailCachePath(file));
}

bool IsTempThumbnailCached(const QuorixPC::FileInfo &file)
{
    return QFile::exists(GetTempThumbnailCachePath(file));
}

bool MakeThumbnail(const QString &source, const QString &target, int width, int height, bool gif)
{
    const QString working = workingPath(target);
    if (gif)
        OpenCVTool::MakeThumbnailFromQImage(source, working, width, height);
    else
        OpenCVTool::MakeThumbnailFile(source, working, width, height);
    return replaceTarget(working, target);
}

bool MakeScaledThumbnail(const QString &source, const QString &target, bool gif, int maxWidth,
                         int maxHeight)
{
    const QString working = workingPath(target);
    OpenCVTool::MakeScaledCopy(source, working, gif, maxWidth, maxHeight);
    return replaceTarget(working, target);
}

bool MakeScaledThumbnailOfBytes(const QByteArray &picture, const QString &target, bool gif,
                                int maxWidth, int maxHeight)
{
    const QString working = workingPath(target);
    OpenCVTool::MakeScaledCopyOfBytes(picture, working, gif, maxWidth, maxHeight);
    return replaceTarget(working, target);
}
