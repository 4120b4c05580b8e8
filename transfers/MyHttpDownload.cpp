// The resumable download of one file.
#include "MyHttp.h"

#include "EngineEnvironment.h"
#include "LocalFailureText.h"
#include "LocalFolder.h"
#include "TemporaryName.h"
#include "ToLocalPath.h"

#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessaro::transfers;

namespace {

constexpr long kDownloadReceiveBuffer = 65536;
constexpr qint64 kSafeboxTolerance = 4096;
constexpr size_t kAbort = size_t(-1);
constexpr qint64 kClockSlackMs = 20;

const QString kTargetInTheWay = QStringLiteral("本地已有同名文件");
const QString kForeignTemporaryFile = QStringLiteral("本地已有同名临时文件");

bool isGoodStatus(long status)
{
    return status == 200 || status == 206;
}

// Tries of a download that keeps losing its connection without a byte arriving, the n-th repeat
// after n x 2 s: the waits an upload's chunk gets.
constexpr int kMaxConnectionTries = 6;
constexpr int kConnectionRetryStepMs = 2000;

// The way to the box failed (no connection, cut, silent past the stall limit), as opposed to an
// answer of the box or a failure of this computer: what arrived is good, and the rest can come.
bool isConnectionFailure(int curlCode)
{
    switch (curlCode) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return true;
    default:
        return false;
    }
}

// The write callback sees a pause or cancel only when bytes arrive. libcurl calls this one about
// once a second also while the box is silent: a stop still pending after a second of that ends
// the request, so it does not wait for the stall limit. While bytes flow the write callback
// answers the stop first, and a stop that comes with the last block still leaves a whole file.
struct StopWatch
{
    MyHttp *engine;
    QElapsedTimer pendingSince;
};

int stopWhileSilent(void *object, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *watch = static_cast<StopWatch *>(object);
    MyHttp *engine = watch->engine;
    engine->watchStandstill();
    const bool cancel = engine->m_Cancel.load();
    if (!cancel && !engine->m_Pause.load())
        return 0;
    if (engine->m_Abort.load()) {
        engine->m_Result = cancel ? TransferResult::Cancelled : TransferResult::Paused;
        return 1;
    }
    if (!watch->pendingSince.isValid()) {
        watch->pendingSince.start();
        return 0;
    }
    if (watch->pendingSince.elapsed() < 1000)
        return 0;
    engine->m_Result = cancel ? TransferResult::Cancelled : TransferResult::Paused;
    return 1;
}

} // namespace

size_t MyHttp::downloadWriteCallback(char *data, size_t size, size_t count, void *object)
{
    auto *self = static_cast<MyHttp *>(object);
    const size_t n = size * count;
    if (self->m_HttpCode == -1) {
        long status = 0;
        if (curl_easy_getinfo(self->m_Curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK
            && status != 0) {
            self->m_HttpCode = int(status);
            if (!isGoodStatus(status)) {
                self->m_Result = TransferResult::BadHttpStatus;
                logInfo(QStringLiteral("downlaod error:%1").arg(status));
                return kAbort;
            }
            if (status == 200 && self->m_Offset > 0) {
                // The box ignored the range and sends the whole file: appending it would double
                // the bytes already held, so the temporary file starts again from byte 0.
                logInfo(QStringLiteral("download range ignored, restarting from 0"));
                if (!self->m_File.truncate()) {
                    self->m_LocalWriteFailed = true;
                    self->m_Result = TransferResult::SizeMismatch;
                    return kAbort;
                }
                self->m_Offset = 0;
                self->m_SentSize = 0;
            }
        }
    }
    if (self->m_Offset + self->m_SentSize + qint64(n) > self->m_ByteLimit) {
        // More than the box listed: whatever follows is not this file, and a box that never
        // stops would fill the disk.
        logInfo(QStringLiteral("download longer than listed, stopped at %1 bytes")
                    .arg(self->m_Offset + self->m_SentSize));
        self->m_Result = TransferResult::SizeMismatch;
        self->m_LongerThanListed = true;
        return kAbort;
    }
    int writeError = 0;
    if (!self->m_File.writeAll(data, qint64(n), &writeError)) {
        // A short write leaves a hole the size check could not see once more bytes follow. The
        // bytes before it are the file's own: on a full disk they stay for a later run.
        logInfo(QStringLiteral("download local write failed: %1")
                    .arg(QString::fromLocal8Bit(std::strerror(writeError))));
        self->m_LocalWriteFailed = true;
        self->m_LocalWriteError = writeError;
        self->m_Result = LocalFile::isDiskFull(writeError) ? TransferResult::LocalDiskFull
                                                           : TransferResult::SizeMismatch;
        return kAbort;
    }
    self->m_SentSize += qint64(n);
    if (self->m_Cancel.load()) {
        self->m_Result = TransferResult::Cancelled;
        return kAbort;
    }
    if (self->m_Pause.load()) {
        self->m_Result = TransferResult::Paused;
        return kAbort;
    }
    if (++self->m_ProgressTicks > 20) {
        self->m_ProgressTicks = 0;
        self->sample();
    }
    return n;
}

void MyHttp::downloadFile(const QString &devicePath, const QString &localPath, qint64 expectedSize)
{
    const QString target = ToLocalPath(localPath);
    const LocalFolder folder = LocalFolder::open(LocalFolder::folderOf(target));
    // Decided before the first byte: a target that appears while the file arrives is not replaced.
    receiveFile(folder, devicePath, localPath, expectedSize, false,
                mayReplaceTarget(folder, LocalFolder::nameOf(target)));
}

bool MyHttp::mayReplaceTarget(const LocalFolder &folder, const QString &name,
                              const QDateTime &walkStarted, bool stoppedRunsFile,
                              const QSet<QByteArray> *listedNames) const
{
    struct stat st;
    if (!folder.status(name, &st))
        return false;
    // On a file system that ignores case (FAT, exFAT) "photo.jpg" finds "Photo.JPG": that is
    // another box file's copy, and only a file listed under this very name is this one's.
    const QByteArray native = QFile::encodeName(name);
    if (!(listedNames ? listedNames->contains(native) : folder.entryNames().contains(native)))
        return false;
    const QDateTime changed = QDateTime::fromMSecsSinceEpoch(
        qint64(st.st_ctim.tv_sec) * 1000 + st.st_ctim.tv_nsec / 1000000, Qt::UTC);
    // The file system's clock runs up to a tick (10 ms at most) behind the one the walk's start
    // was read from: what changed within 20 ms of it counts as written by the walk, which only
    // costs a refusal where a replace would have been allowed.
    if (walkStarted.isValid() && changed.msecsTo(walkStarted) <= kClockSlackMs)
        return false;
    if (m_ReplaceApproved || stoppedRunsFile)
        return true;
    // The earlier runs' start is kept in whole seconds.
    return m_EarlierRunsBegan.isValid() && changed >= m_EarlierRunsBegan.addSecs(-1);
}

bool MyHttp::putInPlace(const LocalFolder &folder, const QString &tempName, quint64 tempInode,
                        const QString &target, bool mayReplace)
{
    if (!folder.holds(tempName, tempInode)) {
        // Another file took the temporary name since this download wrote it (its folder is one
        // that others may write): that file is not the download and is not put in place.
        logInfo(QStringLiteral("download not put in place, its temporary file was replaced: %1").arg(target));
        m_Result = TransferResult::TemporaryFileFailed;
        m_ErrorText = kForeignTemporaryFile;
        return false;
    }
    if (folder.rename(tempName, LocalFolder::nameOf(target), mayReplace))
        return true;
    const int error = errno;
    m_Result = TransferResult::TemporaryFileFailed;
    if (error == EEXIST) {
        // Something took the name after the overwrite question (or none was asked), or a file
        // whose name differs only in case where the file system ignores case: it stays, and so
        // do the received bytes, for a later run once the name is free.
        logInfo(QStringLiteral("download not put in place, the target is taken: %1").arg(target));
        m_ErrorText = kTargetInTheWay;
    } else {
        logInfo(QStringLiteral("download could not put the file in place: %1: %2")
                    .arg(target, QString::fromLocal8Bit(std::strerror(error))));
        m_ErrorText = localFailureText(error);
    }
    return false;
}

void MyHttp::receiveFile(const LocalFolder &folder, const QString &devicePath,
                         const QString &localPath, qint64 expectedSize, bool forOpening, bool mayReplace)
{
    logDebug(QStringLiteral("download %1 to %2").arg(devicePath, localPath));
    const QString target = ToLocalPath(localPath);
    const QString temp = tessaro::transfers::TemporaryPathOf(target);
    const QString tempName = LocalFolder::nameOf(temp);
    if (IsEscapingLocalPath(target)) {
        logInfo(QStringLiteral("download refused, local path leaves its folder: %1").arg(localPath));
        m_Result = TransferResult::TemporaryFileFailed;
        return;
    }
    // A copy for opening is fetched whole each time: bytes left by an earlier attempt may belong
    // to an older version of the file.
    if (forOpening) {
        folder.remove(tempName);
    } else if (!m_TemporaryFileIsOwn && folder.exists(tempName)) {
        // Not left by this task: continuing it would splice another file's bytes into this one.
        // It goes only when the user agreed to replace what is there, and only when it is the
        // user's own: another user's entry in a shared folder stays as it is.
        if (!m_ReplaceApproved || !folder.isOwnFile(tempName) || !folder.remove(tempName)) {
            logInfo(QStringLiteral("download refused, a temporary file of another is in the way: %1")
                        .arg(localPath));
            m_Result = TransferResult::TemporaryFileFailed;
            m_ErrorText = kForeignTemporaryFile;
            return;
        }
    }
    // From here on the temporary file is this download's own, also for the repetitions below.
    if (!forOpening)
        m_OwnTemporaryFile = temp;
    m_ByteLimit = expectedSize + (devicePath.startsWith(QLatin1String("safebox/")) ? kSafeboxTolerance : 0);

    m_KeptBytes = 0;
    bool everythingHeld = false;
    int replyStatus = -1;
    // Failed requests in a row that brought no byte (a download for opening is not repeated).
    int connectionTries = 0;
    bool connectionLost = false;
    quint64 tempInode = 0;
    // Whether this run made the temporary file: one it made and filled with nothing is no
    // resume point for anyone, and goes when the download ends without a byte of it.
    bool madeTemporaryFile = false;
    const auto dropIfMadeEmpty = [&] {
        struct stat status {};
        if (madeTemporaryFile && folder.status(tempName, &status) && status.st_size == 0)
            folder.removeIfHolds(tempName, tempInode);
    };
    for (;;) {
        m_LocalWriteFailed = false;
        m_LocalWriteError = 0;
        m_LongerThanListed = false;
        int error = 0;
        bool resuming = false;
        if (folder.exists(tempName)) {
            if (!m_File.openForAppending(folder, tempName, &error)) {
                // Whatever is there stays untouched; only the user's own plain file would have
                // been continued.
                m_Result = TransferResult::SourceMissing;
                if (!folder.holdsOwnFile(tempName)) {
                    logInfo(QStringLiteral("download refused, its temporary file is not the user's own file: %1")
                                .arg(localPath));
                    m_ErrorText = kForeignTemporaryFile;
                }
                return;
            }
            m_Offset = m_File.stamp().size;
            resuming = true;
        } else {
            m_Offset = 0;
            if (!m_File.create(folder, tempName, &error)) {
                logInfo(QStringLiteral("download could not create its temporary file: %1: %2")
                            .arg(temp, QString::fromLocal8Bit(std::strerror(error))));
                m_Result = LocalFile::isDiskFull(error) ? TransferResult::LocalDiskFull
                                                        : TransferResult::TemporaryFileFailed;
                m_ErrorText = localFailureText(error);
                return;
            }
            madeTemporaryFile = true;
        }
        tempInode = m_File.stamp().inode;
        m_FileSize = expectedSize;
        m_SentSize = 0;
        // Each request counts its own bytes: the speed is measured from its start, not against
        // the count of the request before it.
        m_LastSampleTime = QDateTime::currentDateTimeUtc();
        m_LastSampleSize = 0;

        if (resuming && expectedSize > 0 && m_Offset == expectedSize) {
            // An earlier run received every byte but ended before putting the file in place; a
            // range from the end would only be refused.
            everythingHeld = true;
            m_CurlCode = 0;
            break;
        }

        // A disk that cannot take the rest is known before the first byte; the check is only a
        // first answer, a write refused later for want of space ends the download the same way.
        const qint64 room = folder.freeBytes();
        if (room >= 0 && room < expectedSize - m_Offset) {
            logInfo(QStringLiteral("download refused, %1 bytes free for %2 still to come: %3")
                        .arg(room)
                        .arg(expectedSize - m_Offset)
                        .arg(localPath));
            m_File.close();
            m_Result = TransferResult::LocalDiskFull;
            m_ErrorText = localFailureText(ENOSPC);
            // What an earlier run received stays for the run that finds room.
            if (forOpening)
                folder.removeIfHolds(tempName, tempInode);
            else
                dropIfMadeEmpty();
            if (!forOpening && folder.holds(tempName, tempInode))
                m_KeptBytes = m_Offset;
            return;
        }

        const QByteArray encodedPath = QUrl::toPercentEncoding(devicePath);
        takeSessionCopies();
        const QByteArray url = QStringLiteral("http://%1:%2/nexum/file/download?session=%3&path=%4")
                                   .arg(m_SessionIp, m_SessionPort, m_SessionToken,
                                        QString::fromLatin1(encodedPath))
                                   .toUtf8();

        CURL *handle = requestHandle();
        if (!handle) {
            m_Result = TransferResult::NoRequestHandle;
            m_File.close();
            dropIfMadeEmpty();
            return;
        }
        CurlSlist headers(curl_slist_append(nullptr, "User-Agent:veltrana3.0"));
        m_HttpCode = -1;
        curl_easy_setopt(handle, CURLOPT_URL, url.constData());
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        if (m_Connections)
            curl_easy_setopt(handle, CURLOPT_SHARE, m_Connections->share());
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
        // A plain range header rather than libcurl's resume option: that option refuses a 200
        // reply outright, and such a reply is taken as the whole file instead.
        const QByteArray range = QByteArray::number(m_Offset) + '-';
        if (resuming && m_Offset > 0)
            curl_easy_setopt(handle, CURLOPT_RANGE, range.constData());
        curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kDownloadReceiveBuffer);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 30L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, long(lowSpeedSeconds()));
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &MyHttp::downloadWriteCallback);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
        StopWatch stopWatch{this, {}};
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &stopWhileSilent);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &stopWatch);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        m_Curl = handle;
        m_CurlCode = int(perform(handle));
        // A reply without a body never reached the write callback; its status still tells
        // whether an empty file arrived.
        replyStatus = m_HttpCode;
        if (replyStatus == -1) {
            long status = 0;
            if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0)
                replyStatus = int(status);
        }
        m_Curl = nullptr;

        if (sessionChanged() && !m_LocalWriteFailed && !m_Cancel.load() && !m_Pause.load()) {
            // The request ran with an old session; its code says nothing about the new one.
            m_File.close();
            m_Result = TransferResult::Success;
            continue;
        }
        connectionLost = !forOpening && m_Result == TransferResult::Success && !m_LocalWriteFailed
                         && !m_LongerThanListed && isConnectionFailure(m_CurlCode)
                         && (replyStatus == -1 || isGoodStatus(replyStatus));
        if (connectionLost) {
            // What arrived stays; the rest is asked for from there, as an upload repeats its
            // chunk. Bytes that came count as the box reached: the tries start again.
            connectionTries = m_SentSize > 0 ? 1 : connectionTries + 1;
            if (connectionTries < kMaxConnectionTries && clientIsOnline()) {
                logInfo(QStringLiteral("download connection failed (curl %1) at %2 bytes, asking again")
                            .arg(m_CurlCode)
                            .arg(m_Offset + m_SentSize));
                m_File.close();
                emitProgress();
                waitRetry(connectionTries * kConnectionRetryStepMs);
                if (!m_Cancel.load() && !m_Pause.load())
                    continue;
                // Stopped during the wait: what the file holds is where this run ends.
                m_Result = m_Cancel.load() ? TransferResult::Cancelled : TransferResult::Paused;
            } else {
                m_Result = TransferResult::NetworkFailure;
            }
        }
        break;
    }

    if (m_LocalWriteFailed)
        m_ErrorText = localFailureText(m_LocalWriteError);  // libcurl only saw its write aborted
    else if (m_Result == TransferResult::NetworkFailure && m_CurlCode != CURLE_OPERATION_TIMEDOUT)
        m_ErrorText = QStringLiteral("网络异常");  // whichever way the connection failed
    else if (m_CurlCode != 0)
        m_ErrorText = errorCodeText(m_CurlCode);
    if (!forOpening)
        reportTransferTime(QStringLiteral("12"), QStringLiteral("下载"),
                           QStringLiteral("download_time"));
    m_File.close();

    const qint64 held = m_Offset + m_SentSize;
    const qint64 difference = held - expectedSize;
    const bool received = everythingHeld
                          || (isGoodStatus(replyStatus) && !m_LocalWriteFailed && !m_LongerThanListed);
    const bool wholeReply = m_CurlCode == 0;
    bool complete = false;
    if (received) {
        if (held == expectedSize)
            complete = true;
        else if (wholeReply && expectedSize == 0)
            complete = true;  // no size listed: the box's whole reply is the file
        else if (wholeReply && devicePath.startsWith(QLatin1String("safebox/")))
            complete = difference >= -kSafeboxTolerance && difference <= kSafeboxTolerance;
    }

    if (!complete) {
        logDebug(QStringLiteral("Download file error:%1 (%2/%3)")
                     .arg(localPath)
                     .arg(held)
                     .arg(expectedSize));
        if (m_Result == TransferResult::Success)
            m_Result = TransferResult::SizeMismatch;
        // A full disk or a lost connection keeps what arrived: once space is freed or the box is
        // reached again the next run continues from it.
        const bool keepForLater = m_Result == TransferResult::Paused
                                  || (!forOpening
                                      && (m_Result == TransferResult::LocalDiskFull
                                          || m_Result == TransferResult::NetworkFailure));
        if (!keepForLater)
            folder.removeIfHolds(tempName, tempInode);
        else if (m_Result != TransferResult::Paused)
            dropIfMadeEmpty();
        struct stat status {};
        if (keepForLater && folder.holds(tempName, tempInode) && folder.status(tempName, &status))
            m_KeptBytes = qint64(status.st_size);
        return;
    }

    // Every byte is here: a pause or cancel that came with the last block does not undo that.
    m_Result = TransferResult::Success;
    m_ErrorText.clear();
    if (!putInPlace(folder, tempName, tempInode, target, mayReplace))
        return;
    logInfo(QStringLiteral("download %1 to %2 finished").arg(devicePath, localPath));
}
