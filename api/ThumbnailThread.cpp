#include "ThumbnailThread.h"
#include "AtomicFileWriter.h"

#include "CommonUtils.h"
#include "GlobalConfig.h"
#include "MetaTypes.h"
#include "NetWorkBase.h"
#include "ThumbnailCache.h"
#include "RequestTimeouts.h"

#include <QDebug>

#include <atomic>

namespace {

std::atomic<unsigned long> g_requestPauseMs{50};

} // namespace

ThumbnailThread::ThumbnailThread()
{
    QuorixPC::registerMetaTypes();
}

ThumbnailThread::~ThumbnailThread()
{
    stop();
    wait();
}

void ThumbnailThread::setRequestPause(unsigned long ms)
{
    g_requestPauseMs = ms;
}

void ThumbnailThread::addTasks(QuorixPC::FileInfoList tasks, int gen)
{
    std::lock_guard<std::mutex> guard(lock);
    generation = gen;
    pending.append(tasks);
    wake.notify_all();
}

void ThumbnailThread::clear()
{
    std::lock_guard<std::mutex> guard(lock);
    pending.clear();
    results.clear();
    batchCount = 0;
    generation = -1;
}

void ThumbnailThread::stop()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        running = false;
        wake.notify_all();
    }
    // A download in progress ends early instead of holding the caller up to its time-out.
    requestInterruption();
}

void ThumbnailThread::startThread()
{
    if (isRunning())
        return;
    {
        std::lock_guard<std::mutex> guard(lock);
        running = true;
    }
    start(QThread::InheritPriority);
}

int ThumbnailThread::pendingCount()
{
    std::lock_guard<std::mutex> guard(lock);
    return pending.size();
}

QByteArray ThumbnailThread::thumbnailUrl(const QString &boxPath)
{
    const QuorixPC::SessionInfo &session = g_config.sessionInfo;
    // No exceptions: "/", "&", "#", "+" and the like all travel escaped.
    const QString path = QString::fromLatin1(boxPath.toUtf8().toPercentEncoding());
    return QStringLiteral("http://%1:%2/nexum/v1/file/thumbnail?session=%3&path=%4")
        .arg(session.ip, session.port, session.token, path)
        .toUtf8();
}

void ThumbnailThread::flushLocked()
{
    batchCount = 0;
    const QVariant batch = QVariant::fromValue(results);
    results.clear();
    emit OnIconUpdate(batch, generation);
}

bool ThumbnailThread::fetchRaw(const QuorixPC::FileInfo &file)
{
    // The raw picture appears under its name only once the whole reply is written: a cut or
    // failed transfer leaves nothing that a later pass would trust.
    AtomicFileWriter raw(GetTempThumbnailCachePath(file));
    if (!raw.open())
        return false;
    int curlCode = 0;
    int httpStatus = -1;
    const QByteArray body = NetWorkBase::get(thumbnailUrl(file.path), &curlCode, &httpStatus, kFetchTimeout);
    if (body.isEmpty() || curlCode != 0 || (httpStatus != 200 && httpStatus != 206)) {
        raw.cancel();
        qDebug().noquote() << "thumbnail fetch failed, status" << httpStatus << "transfer" << curlCode;
        return false;
    }
    return raw.write(body) && raw.commit();
}

ThumbnailThread::Outcome ThumbnailThread::process(const QuorixPC::FileInfo &file)
{
    // Only records that make a request are paced: cached, skipped and non-media records would
    // otherwise cost a page of 200 cached pictures ten seconds.
    if (!IsPictureFile(file.name) && !IsVideoFile(file.name))
        return Outcome::Dropped;
    if (IsThumbnailCached(file))
        return Outcome::Dropped;
    const QString raw = GetTempThumbnailCachePath(file);
    if (!IsTempThumbnailCached(file)) {
        QThread::msleep(g_requestPauseMs.load());
        if (!fetchRaw(file))
            return Outcome::Dropped;
    }
    const PictureDecoder::Refusal refusal = PictureDecoder::check(PictureDecoder::readFile(raw));
    if (refusal != PictureDecoder::Refusal::None) {
        if (refusal == PictureDecoder::Refusal::TooLarge)
            qDebug().noquote() << "thumbnail source too large, not decoded";
        else
            qDebug().noquote() << "thumbnail source not decoded:" << PictureDecoder::describe(refusal);
        return Outcome::Made;
    }
    const bool gif = file.name.endsWith(QLatin1String("gif"), Qt::CaseInsensitive);
    // A picture that cannot be converted is still reported: the view then shows its type icon.
    MakeThumbnail(raw, GetThumbnailCachePath(file), kThumbWidth, kThumbHeight, gif);
    return Outcome::Made;
}

void ThumbnailThread::run()
{
    for (;;) {
        QuorixPC::FileInfo item;
        int itemGeneration = -1;
        {
            std::unique_lock<std::mutex> guard(lock);
            while (pending.isEmpty() && running) {
                if (batchCount != 0)
                    flushLocked();
                wake.wait(guard);
            }
            if (!running)
                return;
            item = pending.takeFirst();
            itemGeneration = generation;
        }
        if (process(item) != Outcome::Made)
            continue;
        std::lock_guard<std::mutex> guard(lock);
        if (itemGeneration != generation)
            continue;
        results.append(item);
        if (++batchCount >= kBatchSize)
            flushLocked();
    }
}
