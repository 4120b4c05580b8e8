// The chunked upload of one file.
#include "MyHttp.h"
#include "StrictJson.h"

#include "ContentDigest.h"
#include "EngineEnvironment.h"
#include "NetWorkBase.h"
#include "ReadAhead.h"
#include "SourceIdentity.h"
#include "UploadForm.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <utility>

using namespace tessaro::transfers;

namespace {

constexpr qint64 kMd5Limit = ContentDigest::kLimit;
constexpr qint64 kThumbAbove = 102400;
constexpr int kReceiveBuffer = 77056;
constexpr int kSendBuffer = 262144;
constexpr int kMaxTries = 6;
constexpr int kRetryStepMs = 2000;
// The box's "start again" replies (expired session, lost upload state) are answered by a new
// pass; a box that keeps giving them is given up on after this many passes.
constexpr int kMaxBoxStartOvers = 6;
constexpr int kSessionExpiredWaitMs = 2000;
constexpr int kLoggedReplyBytes = 4096;

constexpr int kSessionExpired = -40001;
constexpr int kDiskFull = -42025;
constexpr int kUnknownUpload = -42011;
constexpr int kNoSuchEntry = -40004;
constexpr int kAttributesTimeoutMs = 60000;
constexpr int kAttributesReplyLimit = 64 * 1024;

bool isLostUploadState(int code)
{
    return code >= -42013 && code <= -42010;
}

} // namespace

struct MyHttp::UploadPlan {
    QString sourcePath;
    QString remotePath;
    QByteArray name;
    QByteArray todir;
    bool overwrite = false;
    bool wantThumb = false;
    LocalFile::Stamp stamp;  // the source when the pass opened it
    // The source the box's bytes before m_Offset were read from (size -1: not known).
    LocalFile::Stamp resumeSource;
    QString md5;
    QString url;
    int chunk = 0;
    int chunks = 0;
    bool lastChunkAcked = false;
    int boxStartOvers = 0;
    bool handleFailed = false;
};

bool MyHttp::openUploadSource(UploadPlan &plan)
{
    int error = 0;
    if (!m_File.openForReading(plan.sourcePath, &error)) {
        m_Result = TransferResult::SourceUnreadable;
        m_ErrorText = QStringLiteral("读取文件失败");
        return false;
    }
    plan.stamp = m_File.openedStamp();
    return true;
}

// Another program wrote the source while it was sent. The bytes already on the box and the rest
// would not belong to one version of the file, and a snapshot taken now could be cut by the same
// writer: the upload ends, naming the change, before the box has the last chunk, so the box never
// completes a copy. The next run (or backup pass) sends the version the file has then.
void MyHttp::failChangedSource(const UploadPlan &plan, const char *how)
{
    logInfo(QStringLiteral("upload source changed while it was sent (%1): %2")
                .arg(QLatin1String(how), plan.sourcePath));
    m_Result = TransferResult::SourceChanged;
    m_ErrorText = QStringLiteral("文件在上传过程中被修改");
}

void MyHttp::rewindToConfirmed()
{
    m_SentSize = m_ChunkBase;
    m_File.seek(m_Offset + m_SentSize);
}

int MyHttp::uploadProgressCallback(void *object, curl_off_t, curl_off_t, curl_off_t ultotal,
                                   curl_off_t ulnow)
{
    auto *self = static_cast<MyHttp *>(object);
    self->watchStandstill();
    ++self->m_ProgressTicks;
    // The count includes the form's headers: capped at the chunk's own bytes, the progress never
    // passes the file's size and never steps back when the box confirms the chunk.
    if (ultotal != 0)
        self->m_SentSize = self->m_ChunkBase + qMin<qint64>(ulnow, self->m_ChunkBytes);
    if (self->m_Cancel.load() || self->m_Pause.load())
        return -1;
    if (self->m_ProgressTicks > 20) {
        self->m_ProgressTicks = 0;
        self->sample();
    }
    return 0;
}

size_t MyHttp::uploadReplyCallback(char *data, size_t size, size_t count, void *object)
{
    auto *self = static_cast<MyHttp *>(object);
    // A reply may arrive in several pieces; the buffer was emptied when the request began. It is
    // capped like every other reply: a box that never stops answering ends the request
    // (CURLE_WRITE_ERROR, as for a cut connection) instead of filling the memory.
    const int before = self->m_UploadCallBackBuf.size();
    const size_t n = NetWorkBase::curl_reader(data, size, count, &self->m_UploadCallBackBuf);
    // The box's answers are a few hundred bytes; the start of a longer one is enough for the log.
    if (n != 0 && before < kLoggedReplyBytes)
        logDebug(QStringLiteral("http->m_UploadCallBackBuf ")
                 + QString::fromUtf8(data, int(qMin<size_t>(n, size_t(kLoggedReplyBytes - before)))));
    return n;
}

CURLcode MyHttp::perform(CURL *handle)
{
    if (!m_Multi || curl_multi_add_handle(m_Multi.get(), handle) != CURLM_OK)
        return curl_easy_perform(handle);
    // The loop curl_easy_perform runs, with two additions: the wait for the answer may first be
    // used to read the next file, and an abort wakes the wait and ends the request.
    CURLcode result = CURLE_OK;
    bool ended = false;
    for (;;) {
        if (m_Abort.load()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            if (m_Result == TransferResult::Success)
                m_Result = m_Cancel.load() ? TransferResult::Cancelled : TransferResult::Paused;
            ended = true;
            break;
        }
        int running = 0;
        if (curl_multi_perform(m_Multi.get(), &running) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        int left = 0;
        while (CURLMsg *message = curl_multi_info_read(m_Multi.get(), &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
                result = message->data.result;
                ended = true;
            }
        }
        if (ended || running == 0)
            break;
        if (m_ReadAhead && !m_ReadAheadNext.isEmpty()) {
            curl_off_t sent = 0, total = -1;
            curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &sent);
            curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &total);
            if (total >= 0 && sent >= total) {
                m_ReadAhead->read(std::exchange(m_ReadAheadNext, QString()));
                continue;
            }
        }
        if (curl_multi_poll(m_Multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
    }
    if (!ended && result == CURLE_OK)
        result = CURLE_SEND_ERROR;
    curl_multi_remove_handle(m_Multi.get(), handle);
    return result;
}

MyHttp::ChunkVerdict MyHttp::sendChunk(UploadPlan &plan, const char *data, qint64 size, int &tries)
{
    CURL *handle = requestHandle();
    if (!handle) {
        m_Result = TransferResult::NoRequestHandle;
        plan.handleFailed = true;
        return ChunkVerdict::Leave;
    }
    if (m_Cancel.load()) {
        m_Result = TransferResult::Cancelled;
        return ChunkVerdict::Leave;
    }
    if (m_Pause.load()) {
        m_Result = TransferResult::Paused;
        return ChunkVerdict::Leave;
    }

    m_HttpCode = -1;
    const qint64 position = m_Offset + m_SentSize;
    UploadForm form;
    if (m_Pid.isEmpty() || position == 0) {
        form.addField("offset", QByteArrayLiteral("0"));
        form.addField("session", m_SessionToken.toUtf8());
        form.addField("name", plan.name);
        form.addField("todir", plan.todir);
        form.addField("size", QByteArray::number(m_FileSize));
        if (!plan.md5.isEmpty())
            form.addField("md5", plan.md5.toLatin1());
        form.addField("compress", QByteArrayLiteral("file"));
        if (plan.overwrite)
            form.addField("overwrite", QByteArrayLiteral("1"));
        if (plan.wantThumb)
            form.addField("thumb", QByteArrayLiteral("max"));
    } else {
        form.addField("pid", m_Pid.toUtf8());
        form.addField("offset", QByteArray::number(position));
        form.addField("session", m_SessionToken.toUtf8());
    }
    form.setChunk(data, size);

    const CurlMime mime = form.build(handle);
    CURLcode code = CURLE_OUT_OF_MEMORY;
    if (mime) {
        const QByteArray url = plan.url.toUtf8();
        curl_easy_setopt(handle, CURLOPT_URL, url.constData());
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        if (m_Connections)
            curl_easy_setopt(handle, CURLOPT_SHARE, m_Connections->share());
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &MyHttp::uploadProgressCallback);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &MyHttp::uploadReplyCallback);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, long(kReceiveBuffer));
        curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, long(kSendBuffer));
        // A stalled tunnel must not hold the task for ever: the same floor as downloads, which
        // ends the request as a network failure.
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 30L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, long(lowSpeedSeconds()));
        curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.get());
        m_UploadCallBackBuf.clear();
        m_Curl = handle;
        code = perform(handle);
    }
    m_CurlCode = int(code);
    long status = 0;
    const bool statusRead =
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0;
    m_Curl = nullptr;
    // The form is freed when this request is done; the handle lives on and must not point at it.
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, static_cast<curl_mime *>(nullptr));

    if (code == CURLE_ABORTED_BY_CALLBACK) {
        m_SentSize = m_ChunkBase;
        emitProgress();
        m_Result = m_Cancel.load() ? TransferResult::Cancelled : TransferResult::Paused;
        return ChunkVerdict::Leave;
    }

    if (code != CURLE_OK) {
        if (sessionChanged())
            return ChunkVerdict::StartOver;
        ++tries;
        if (tries >= kMaxTries || !clientIsOnline()) {
            logInfo(QStringLiteral("upload curl has been finished with code:%1").arg(int(code)));
            m_Result = TransferResult::NetworkFailure;
            m_ErrorText = QStringLiteral("网络异常");
            emit statusChange(QStringLiteral("网络连接中断"));
            return ChunkVerdict::Leave;
        }
        const qint64 back = m_Offset + m_ChunkBase;
        logDebug(QStringLiteral("szFileH:%1 szFileL:%2")
                     .arg(quint32(quint64(back) >> 32))
                     .arg(quint32(quint64(back) & 0xffffffffu)));
        return ChunkVerdict::Repeat;
    }

    const QJsonDocument reply = StrictJson::parse(m_UploadCallBackBuf);
    if (m_UploadCallBackBuf.isEmpty() || reply.isNull()) {
        ++tries;
        if (tries >= kMaxTries) {
            logInfo(QStringLiteral("upload finished with chunk:%1 allsize:%2 offset:%3")
                        .arg(plan.chunk)
                        .arg(m_FileSize)
                        .arg(m_Offset + m_ChunkBase));
            emit statusChange(QStringLiteral("传输连续失败"));
            return ChunkVerdict::Leave;
        }
        return ChunkVerdict::Repeat;
    }

    const QJsonObject object = reply.object();
    if (object.value(QStringLiteral("result")) != QJsonValue(true)) {
        if (sessionChanged())
            return ChunkVerdict::StartOver;
        int boxCode = 0;
        QString message;
        handleBoxError(m_UploadCallBackBuf, &boxCode, &message);
        m_Result = TransferResult::BoxRefused;
        m_ErrorText = message;
        if (boxCode == kDiskFull) {
            m_Result = TransferResult::BoxDiskFull;
            emit statusChange(QStringLiteral("服务器端磁盘空间不足"));
            return ChunkVerdict::Leave;
        }
        if (boxCode == kUnknownUpload && !m_Pid.isEmpty() && m_Offset + m_ChunkBase + size == m_FileSize) {
            // The last chunk went out before and this is its repetition: the box may have
            // completed the file and only its answer was lost. Sent again from byte 0 it would
            // stand there twice.
            const BoxCopy copy = boxCopyOf(plan);
            if (copy != BoxCopy::NotWhole) {
                m_Result = TransferResult::Success;
                m_ErrorText.clear();
            }
            if (copy == BoxCopy::Whole) {
                logInfo(QStringLiteral("upload complete on the box, its last answer was lost: %1")
                            .arg(plan.sourcePath));
                return ChunkVerdict::Done;
            }
            if (copy == BoxCopy::Unknown) {
                if (++tries >= kMaxTries) {
                    m_Result = TransferResult::NetworkFailure;
                    m_ErrorText = QStringLiteral("网络异常");
                    emit statusChange(QStringLiteral("网络连接中断"));
                    return ChunkVerdict::Leave;
                }
                return ChunkVerdict::Repeat;
            }
        }
        if (boxCode == kSessionExpired || isLostUploadState(boxCode)) {
            if (++plan.boxStartOvers >= kMaxBoxStartOvers)
                return ChunkVerdict::Leave;
            m_Result = TransferResult::Success;
            m_ErrorText.clear();
            if (boxCode == kSessionExpired) {
                // The client is fetching a new token; give it time instead of asking again at once.
                waitRetry(kSessionExpiredWaitMs);
            } else {
                m_Offset = 0;
                m_SentSize = 0;
                m_ChunkBase = 0;
                m_Pid.clear();
            }
            return ChunkVerdict::StartOver;
        }
        return ChunkVerdict::Leave;
    }

    const QString pid =
        object.value(QStringLiteral("data")).toObject().value(QStringLiteral("pid")).toString();
    if (!pid.isEmpty() && pid != m_Pid)
        m_Pid = pid;
    if (statusRead) {
        m_HttpCode = int(status);
        if (status != 200 && status != 206) {
            ++tries;
            if (tries >= kMaxTries) {
                if (sessionChanged())
                    return ChunkVerdict::StartOver;
                if (m_Result != TransferResult::NetworkFailure)
                    m_Result = TransferResult::BadHttpStatus;
                logInfo(QStringLiteral("uplaod error:%1").arg(status));
                emit statusChange(QStringLiteral("传输连续失败"));
                return ChunkVerdict::Leave;
            }
            return ChunkVerdict::Repeat;
        }
    }
    return ChunkVerdict::Done;
}

namespace {

size_t keepAttributesReply(char *data, size_t size, size_t count, void *object)
{
    auto *reply = static_cast<QByteArray *>(object);
    const size_t n = size * count;
    if (reply->size() + qint64(n) > kAttributesReplyLimit)
        return 0;  // not an answer of this request: the request ends
    reply->append(data, int(n));
    return n;
}

} // namespace

MyHttp::BoxCopy MyHttp::boxCopyOf(const UploadPlan &plan)
{
    const QString boxPath = QString::fromUtf8(plan.todir + plan.name);
    const BoxJsonRequest request = attributesRequest(boxPath);
    QByteArray reply;
    const std::optional<CURLcode> code = runBoxJsonRequest(
        request, kAttributesTimeoutMs, &keepAttributesReply, &reply, RequestRun::Abortable);
    if (!code)
        return BoxCopy::Unknown;
    if (*code != CURLE_OK) {
        logInfo(QStringLiteral("upload: the box could not be asked for %1 (code:%2)").arg(boxPath).arg(int(*code)));
        return BoxCopy::Unknown;
    }
    const QJsonDocument document = StrictJson::parse(reply);
    if (!document.isObject())
        return BoxCopy::Unknown;
    const QJsonObject object = document.object();
    if (object.value(QStringLiteral("result")) != QJsonValue(true)) {
        // Nothing of that name: the file is not there. Any other refusal tells nothing.
        const int boxCode = object.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt();
        return boxCode == kNoSuchEntry ? BoxCopy::NotWhole : BoxCopy::Unknown;
    }
    const QJsonObject data = object.value(QStringLiteral("data")).toObject();
    const QJsonValue size = data.value(QStringLiteral("size"));
    const bool folder = data.value(QStringLiteral("type")).toString() == QLatin1String("dir");
    const qint64 boxSize = size.isString() ? size.toString().toLongLong() : qint64(size.toDouble(-1));
    logInfo(QStringLiteral("upload: the box holds %1 with %2 bytes of %3").arg(boxPath).arg(boxSize).arg(m_FileSize));
    return !folder && boxSize == m_FileSize ? BoxCopy::Whole : BoxCopy::NotWhole;
}

void MyHttp::uploadFile(const QString &localPath, const QString &remotePath, bool overwrite)
{
    logInfo(QStringLiteral("upload %1 to %2").arg(localPath, remotePath));
    m_Result = TransferResult::Success;
    m_ErrorText.clear();
    m_SentDigest.clear();

    // One stat for both the existence test and the size: a folder upload makes this call for
    // every file.
    const LocalFile::Stamp found = LocalFile::stampOf(localPath);
    if (found.size < 0) {
        m_Result = TransferResult::SourceMissing;
        m_ErrorText = QStringLiteral("文件不存在");
        return;
    }

    UploadPlan plan;
    plan.sourcePath = localPath;
    plan.remotePath = remotePath;
    plan.overwrite = overwrite;
    const QString name = localPath.mid(localPath.lastIndexOf(QLatin1Char('/')) + 1);
    plan.wantThumb = isPictureFile(name) && found.size > kThumbAbove;
    m_FileSize = found.size;
    plan.name = name.toUtf8();
    const int slash = remotePath.lastIndexOf(QLatin1Char('/'));
    QString todir = slash >= 0 ? remotePath.left(slash) : remotePath;
    if (!todir.endsWith(QLatin1Char('/')))
        todir += QLatin1Char('/');
    plan.todir = todir.toUtf8();
    if (m_FileSize <= m_Offset || m_Pid.isEmpty())
        m_Offset = 0;
    // The identity belongs to the caller's resume point: taken once, so that it never vouches
    // for a later file of the same engine.
    plan.resumeSource = std::exchange(m_ResumeSource, LocalFile::Stamp());

    for (;;) {
        // One pass: from the confirmed position to the end or to the first failure.
        m_SentSize = 0;
        m_ChunkBase = 0;
        m_ChunkBytes = 0;
        emitProgress();
        m_File.close();
        if (!openUploadSource(plan))
            return;
        if (m_Offset > 0 && plan.stamp != plan.resumeSource) {
            // What the box holds so far was read from another version of the file, or from one
            // not known: the rest of this one would make a copy of two versions. The file goes
            // again from its start under a new upload id.
            logInfo(QStringLiteral("upload source changed since its resume point, sending it again from the start: %1")
                        .arg(localPath));
            m_Offset = 0;
            m_Pid.clear();
            emitProgress();
        }
        // Nothing of this version is on the box yet: its size is the one the box is told.
        if (m_Offset == 0)
            m_FileSize = plan.stamp.size;
        plan.resumeSource = plan.stamp;
        m_SourceIdentity = SourceIdentity::toText(plan.stamp);
        emitResumePoint();
        takeSessionCopies();
        emit statusChange(QStringLiteral("md5校验中..."));
        // Made once per engine: a folder of small files would otherwise map and fault in 4 MiB
        // for every file.
        if (m_ChunkBuffer.size() != int(kChunkSize))
            m_ChunkBuffer.resize(int(kChunkSize));
        plan.md5.clear();
        // Bytes of the whole file, hashed and ready to be sent as they are: left in the chunk
        // buffer by the hash pass, or read ahead while the last file of a folder was sent.
        qint64 preloaded = -1;
        const char *preloadedData = m_ChunkBuffer.constData();
        ReadAhead::Result ahead;
        if (m_Offset == 0 && m_FileSize <= kMd5Limit && m_ReadAhead
            && m_ReadAhead->take(plan.sourcePath, &ahead) && ahead.stamp == plan.stamp
            && ahead.bytes.size() == m_FileSize) {
            // Read whole and unchanged from its opening until now.
            plan.md5 = ahead.md5;
            preloaded = ahead.bytes.size();
            preloadedData = ahead.bytes.constData();
        } else if (m_Offset == 0 && m_FileSize <= kMd5Limit) {
            qint64 hashed = 0;
            plan.md5 = QString::fromLatin1(
                ContentDigest::ofOpenFile(m_File, m_ChunkBuffer, &preloaded, &hashed).toHex());
            if (plan.md5.isEmpty() || preloaded != m_FileSize)
                preloaded = -1;
            // A hash of other bytes than the ones sent would make the box refuse the whole file
            // at its end: a change is named now, before anything goes out.
            if ((!plan.md5.isEmpty() && hashed != m_FileSize) || m_File.stamp() != plan.stamp) {
                failChangedSource(plan, "while hashed");
                m_File.close();
                return;
            }
        }

        const qint64 remaining = m_FileSize - m_Offset;
        plan.chunks = remaining == 0 ? 1 : int((remaining + kChunkSize - 1) / kChunkSize);
        plan.url = QStringLiteral("http://%1:%2/nexum/v1/file/upload").arg(m_SessionIp, m_SessionPort);
        int tries = 0;
        if (preloaded < 0)
            m_File.seek(m_Offset);
        m_LastSampleTime = QDateTime::currentDateTimeUtc();
        m_LastSampleSize = 0;

        ChunkVerdict end = ChunkVerdict::Done;
        for (plan.chunk = 0; plan.chunk < plan.chunks;) {
            if (m_Cancel.load()) {
                m_Result = TransferResult::Cancelled;
                end = ChunkVerdict::Leave;
                break;
            }
            if (m_Pause.load()) {
                m_Result = TransferResult::Paused;
                end = ChunkVerdict::Leave;
                break;
            }
            // The whole file is in the buffer already, hashed and checked unchanged since it
            // was opened: nothing to read. A repeat of that request reads it from the file.
            const bool fromHash = preloaded >= 0;
            const qint64 expected = qMin(kChunkSize, m_FileSize - (m_Offset + m_SentSize));
            const qint64 n = fromHash ? preloaded : m_File.read(m_ChunkBuffer.data(), expected);
            preloaded = -1;
            if (n < 0) {
                m_Result = TransferResult::SourceUnreadable;
                m_ErrorText = QStringLiteral("读取文件失败");
                end = ChunkVerdict::Leave;
                break;
            }
            if (!fromHash) {
                // A short read: the file is shorter than the size the box was told. A byte
                // beyond the last chunk: longer. A new stamp: written meanwhile, perhaps where a
                // sent chunk came from. Checked at every chunk, the last one included, before it
                // goes out: once the box has it, the copy is complete.
                const char *change = nullptr;
                char beyond = 0;
                if (n != expected)
                    change = "short read";
                else if (m_Offset + m_SentSize + n == m_FileSize && m_File.read(&beyond, 1) != 0)
                    change = "long read";
                else if (m_File.stamp() != plan.stamp)
                    change = "new stamp";
                if (change) {
                    failChangedSource(plan, change);
                    end = ChunkVerdict::Leave;
                    break;
                }
            }
            m_ChunkBase = m_SentSize;
            m_ChunkBytes = n;
            logDebug(QStringLiteral("upload offset: %1").arg(m_Offset + m_SentSize));

            const ChunkVerdict verdict =
                sendChunk(plan, fromHash ? preloadedData : m_ChunkBuffer.constData(), n, tries);
            if (verdict == ChunkVerdict::Done) {
                tries = 0;
                plan.boxStartOvers = 0;
                m_SentSize = m_ChunkBase + n;
                emitProgress();
                emitResumePoint();
                ++plan.chunk;
                if (plan.chunk == plan.chunks)
                    plan.lastChunkAcked = true;
                continue;
            }
            // Nothing of an unconfirmed request counts: the position goes back to what the box
            // has acknowledged.
            rewindToConfirmed();
            if (verdict == ChunkVerdict::Repeat) {
                waitRetry(tries * kRetryStepMs);
                continue;
            }
            end = verdict;
            break;
        }
        if (plan.handleFailed) {
            m_File.close();
            return;
        }
        if (end == ChunkVerdict::StartOver) {
            m_File.close();
            continue;
        }
        break;
    }

    reportTransferTime(QStringLiteral("1"), QStringLiteral("上传"), QStringLiteral("upload_time"));

    const qint64 position = m_Offset + m_SentSize;
    if (!plan.lastChunkAcked || position != m_FileSize) {
        logInfo(QStringLiteral("Upload file error:%1 (%2/%3)")
                    .arg(localPath)
                    .arg(position)
                    .arg(m_FileSize));
        logInfo(QStringLiteral("errorcode:%1  httpcode:%2").arg(transferResultValue(m_Result)).arg(m_HttpCode));
        if (m_Result == TransferResult::Success)
            m_Result = TransferResult::SizeMismatch;
    } else {
        logInfo(QStringLiteral("upload %1 to %2 finished").arg(localPath, remotePath));
        // Hashed from the first byte of the version sent and checked unchanged to its end.
        if (m_Result == TransferResult::Success && !plan.md5.isEmpty())
            m_SentDigest = QByteArray::fromHex(plan.md5.toLatin1());
        if (plan.wantThumb)
            startThumbnailUpload(plan.sourcePath, remotePath);
    }
    m_File.close();
    m_Offset = 0;
    m_SourceIdentity.clear();
}
