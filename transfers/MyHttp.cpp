#include "MyHttp.h"

#include "EngineEnvironment.h"
#include "ReadAhead.h"
#include "SourceIdentity.h"

#include <QThread>

#include <cmath>
#include <cstdlib>

using namespace tessaro::transfers;

MyHttp::MyHttp(QObject *parent)
    : QObject(parent),
      m_Connections(makeConnectionCache()),
      m_Multi(curl_multi_init()),
      m_LastSampleTime(QDateTime::currentDateTimeUtc())
{
}

MyHttp::~MyHttp() = default;

void MyHttp::setResumeState(qint64 offset, const QString &pid, const QString &sourceIdentity)
{
    m_Offset = offset;
    m_Pid = pid;
    m_ResumeSource = SourceIdentity::fromText(sourceIdentity);
}

void MyHttp::setDirResumeState(int stopnum, qint64 offset, const QString &pid)
{
    m_StopNum = stopnum;
    m_Offset = offset;
    m_Pid = pid;
}

void MyHttp::setDirResumeFile(const QString &localPath, qint64 size, const QString &sourceIdentity)
{
    m_ResumeFilePath = localPath;
    m_ResumeFileSize = size;
    m_ResumeSource = SourceIdentity::fromText(sourceIdentity);
}

void MyHttp::setStopNum(int stopnum)
{
    m_StopNum = stopnum;
}

void MyHttp::setTemporaryFileIsOwn(bool own)
{
    m_TemporaryFileIsOwn = own;
}

void MyHttp::setReplaceApproved(bool approved)
{
    m_ReplaceApproved = approved;
}

void MyHttp::setEarlierRunsBegan(const QDateTime &began)
{
    m_EarlierRunsBegan = began;
}

tessaro::transfers::CurlShare MyHttp::connectionCache() const
{
    return m_Connections;
}

void MyHttp::setConnectionCache(const CurlShare &cache)
{
    if (cache && !m_Handle)
        m_Connections = cache;
}

void MyHttp::pause()
{
    m_Pause.store(true);
    wakeRequest();
    emit isrunning(false);
}

void MyHttp::resume()
{
    m_Pause.store(false);
    emit isrunning(true);
}

void MyHttp::cancel()
{
    m_Cancel.store(true);
    wakeRequest();
}

void MyHttp::abort()
{
    m_Abort.store(true);
    pause();
}

void MyHttp::wakeRequest()
{
    // The request's callbacks see the stop at once rather than at curl's next look, up to a
    // second later when the box is silent.
    if (m_Multi)
        curl_multi_wakeup(m_Multi.get());
}

void MyHttp::emitProgress()
{
    emit valueChange(m_DirDoneSize, m_Offset, m_SentSize, m_ChunkBase, m_StopNum, m_Pid);
}

void MyHttp::emitSpeed()
{
    emit speedChange(m_Speed);
}

void MyHttp::emitResumePoint()
{
    emit resumePointChanged(m_StopNum, m_Offset + m_SentSize, m_Pid, m_SourceIdentity);
    if (m_InDirUpload)
        emit dirResumePointChanged(m_StopNum, m_Offset + m_SentSize, m_Pid, m_DirFilePath,
                                   m_DirFileSize, m_SourceIdentity);
}

qint64 MyHttp::averageSpeed(qint64 sample)
{
    m_SpeedSamples[size_t(m_SpeedSampleCount % 8)] = sample;
    ++m_SpeedSampleCount;
    if (m_SpeedSampleCount > 7) {
        qint64 sum = 0;
        for (qint64 value : m_SpeedSamples)
            sum += value;
        return sum >> 3;
    }
    qint64 sum = 0;
    for (int i = 0; i < m_SpeedSampleCount; ++i)
        sum += m_SpeedSamples[size_t(i)];
    return sum / m_SpeedSampleCount;
}

// Steps 2 to 4 of the sampler; the callers count the notifications.
void MyHttp::sample()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const int ms = int(std::llabs(m_LastSampleTime.msecsTo(now)));
    if (ms > 200) {
        const qint64 delta = m_SentSize - m_LastSampleSize;
        m_ElapsedMs += ms;
        m_LastSampleTime = now;
        m_LastSampleSize = m_SentSize;
        m_Speed = averageSpeed(delta * 1000 / ms);
        emitSpeed();
    }
    emitProgress();
}

void MyHttp::reportTransferTime(const QString &directionKey, const QString &directionWord,
                                const QString &timeKey)
{
    double t = double(m_ElapsedMs);
    if (t < 200) {
        const int n = randomDigits(2).toInt();
        t = (n % 2 == 1) ? t + n : std::fabs(t - n);
    }
    std::map<std::wstring, std::wstring> properties;
    properties[directionKey.toStdWString()] = directionWord.toStdWString();
    properties[timeKey.toStdWString()] = QString::asprintf("%g", t).toStdWString();
    trackEvent(QStringLiteral("task"), timeKey, 0, 1, properties);
}

CURL *MyHttp::requestHandle()
{
    // One handle for all requests: it keeps its connections and libcurl's per-handle state, so a
    // request to the box does not pay for setting them up again (a folder of small files is one
    // request per file). The reset leaves nothing of the last request's options behind.
    if (m_Handle)
        curl_easy_reset(m_Handle.get());
    else
        m_Handle = makeCurlEasy();
    return m_Handle.get();
}

namespace {

// A pause or cancel ends a box request; the operation that sent it then stops at its next check.
int stopOnPauseOrCancel(void *object, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto *engine = static_cast<const MyHttp *>(object);
    return engine->m_Cancel.load() || engine->m_Pause.load() ? 1 : 0;
}

} // namespace

std::optional<CURLcode> MyHttp::runBoxJsonRequest(const BoxJsonRequest &request, int timeoutMs,
                                                  curl_write_callback sink, void *sinkData,
                                                  RequestRun run)
{
    CURL *handle = requestHandle();
    if (!handle)
        return std::nullopt;
    CurlSlist headers(curl_slist_append(nullptr, kBoxUserAgentHeader));
    if (!headers || !curl_slist_append(headers.get(), kBoxJsonTypeHeader))
        return std::nullopt;
    curl_easy_setopt(handle, CURLOPT_URL, request.url.constData());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    if (m_Connections)
        curl_easy_setopt(handle, CURLOPT_SHARE, m_Connections->share());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.constData());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, sink);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, sinkData);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, long(scaledWaitMs(timeoutMs)));
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &stopOnPauseOrCancel);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    m_Curl = handle;
    const CURLcode code = run == RequestRun::Abortable ? perform(handle) : curl_easy_perform(handle);
    m_Curl = nullptr;
    // The header list is freed here; the handle lives on.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist *>(nullptr));
    return code;
}

bool MyHttp::sessionChanged() const
{
    const SessionValues now = currentSession();
    return now.ip != m_SessionIp || now.port != m_SessionPort || now.token != m_SessionToken;
}

void MyHttp::takeSessionCopies()
{
    const SessionValues now = currentSession();
    m_SessionIp = now.ip;
    m_SessionPort = now.port;
    m_SessionToken = now.token;
}

void MyHttp::reportStandstill()
{
    // The averaging starts afresh once bytes move again: samples from before the standstill
    // would show a speed nothing has reached since.
    if (m_Speed == 0 && m_SpeedSampleCount == 0)
        return;
    m_SpeedSamples.fill(0);
    m_SpeedSampleCount = 0;
    m_Speed = 0;
    emitSpeed();
}

void MyHttp::watchStandstill()
{
    const qint64 position = m_Offset + m_SentSize;
    if (position != m_MovedPosition || !m_SinceMoved.isValid()) {
        m_MovedPosition = position;
        m_SinceMoved.start();
        return;
    }
    if (m_SinceMoved.elapsed() >= kStandstillMs)
        reportStandstill();
}

void MyHttp::waitRetry(int milliseconds)
{
    reportStandstill();
    // Sleeping in short slices lets a pause or cancel given during the wait end it early; the
    // chunk loop then sees the flag at its next check.
    int left = scaledWaitMs(milliseconds);
    while (left > 0 && !m_Cancel.load() && !m_Pause.load()) {
        const int slice = qMin(left, 50);
        QThread::msleep(ulong(slice));
        left -= slice;
    }
}
