#include "IconLoaderThread.h"
#include "AtomicFileWriter.h"

#include "CommonUtils.h"
#include "GlobalConfig.h"
#include "NetWorkBase.h"
#include "ThumbnailCache.h"
#include "RequestTimeouts.h"

#include <QFile>
#include <QUrl>

namespace {

constexpr int kThumbWidth = 200;
constexpr int kThumbHeight = 170;
constexpr double kWholeFileBelow = 102400;
constexpr qint64 kWholeFileBlock = 41943040;
constexpr int kBatch = 11;
// A short pause after each thumbnail keeps the view from repainting for every file.
constexpr unsigned long kPaceMs = 50;

} // namespace

IconLoaderThread::IconLoaderThread(QList<QuorixPC::FileInfo> files, int generation)
    : m_files(std::move(files)), m_generation(generation)
{
}

IconLoaderThread::~IconLoaderThread()
{
    requestInterruption();
    quit();
    wait();
}

void IconLoaderThread::stop()
{
    m_stopped = true;
    // Ends a fetch in progress too: a box that trickles a preview would otherwise hold the thread
    // and its connection until the fetch's time-out, long after the view has moved on.
    requestInterruption();
}

QByteArray IconLoaderThread::requestUrl(const QuorixPC::FileInfo &file)
{
    const QuorixPC::SessionInfo &session = g_config.sessionInfo;
    const QString path = QString::fromLatin1(QUrl::toPercentEncoding(file.path));
    if (file.path.startsWith(QLatin1String("safebox")) && file.size < kWholeFileBelow) {
        return QStringLiteral(
                   "http://%1:%2/nexum/file/download?action=open&session=%3&block_size=%4&path=%5")
            .arg(session.ip, session.port, session.token, QString::number(kWholeFileBlock), path)
            .toUtf8();
    }
    return QStringLiteral("http://%1:%2/nexum/v1/file/thumbnail?session=%3&path=%4")
        .arg(session.ip, session.port, session.token, path)
        .toUtf8();
}

IconLoaderThread::Fetch IconLoaderThread::fetchRaw(const QuorixPC::FileInfo &file) const
{
    // Written in one step once the whole reply is here: a cut transfer must not leave a raw file
    // that later loaders would trust.
    AtomicFileWriter raw(GetTempThumbnailCachePath(file));
    if (!raw.open())
        return Fetch::Skipped;
    int curlCode = 0;
    int httpStatus = -1;
    const QByteArray reply = NetWorkBase::get(requestUrl(file), &curlCode, &httpStatus, kFetchTimeout);
    if (reply.isEmpty() || curlCode != 0 || (httpStatus != 200 && httpStatus != 206)) {
        raw.cancel();
        return Fetch::Skipped;
    }
    return raw.write(reply) && raw.commit() ? Fetch::Done : Fetch::Skipped;
}

void IconLoaderThread::run()
{
    if (m_files.isEmpty())
        return;
    int sinceUpdate = 0;
    for (const QuorixPC::FileInfo &file : m_files) {
        if (!IsPictureFile(file.name) && !IsVideoFile(file.name))
            continue;
        if (IsThumbnailCached(file))
            continue;
        if (!IsTempThumbnailCached(file) && fetchRaw(file) == Fetch::Skipped) {
            if (m_stopped)
                break;
            continue;
        }
        if (m_stopped)
            break;
        const bool gif = file.name.endsWith(QLatin1String("gif"), Qt::CaseInsensitive);
        const QString raw = GetTempThumbnailCachePath(file);
        // A raw file that is no picture (an error page, a cut-off image) is dropped, so that the
        // next loader fetches it again instead of failing on it for ever.
        if (!MakeThumbnail(raw, GetThumbnailCachePath(file), kThumbWidth, kThumbHeight, gif))
            QFile::remove(raw);
        QThread::msleep(kPaceMs);
        if (m_stopped)
            break;
        if (++sinceUpdate >= kBatch) {
            sinceUpdate = 0;
            emit iconupdate(m_generation);
        }
    }
    if (!m_stopped)
        emit iconupdate(m_generation);
}
