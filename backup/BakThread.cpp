#include "BakThread.h"

#include "BakDB.h"
#include "BakUpSizeSqlThread.h"
#include "BackupRules.h"
#include "MyHttp.h"

#include <QDateTime>
#include <QDebug>
#include <QMutexLocker>

namespace {

qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

const QString kCancelled = QStringLiteral("取消");

} // namespace

BakThread::BakThread(const QuorixPC::BakFileInfo &file, const QString &recordId)
    : m_File(file), m_GivenRecordId(recordId)
{
    // The relays reach the upload directly: the thread that emits them may be waiting for this
    // one, and the upload polls the flags they set.
    connect(this, &BakThread::pause, this, [this] { forward(&MyHttp::pause); },
            Qt::DirectConnection);
    connect(this, &BakThread::resume, this, [this] { forward(&MyHttp::resume); },
            Qt::DirectConnection);
    connect(this, &BakThread::cancel, this, [this] { forward(&MyHttp::cancel); },
            Qt::DirectConnection);
}

BakThread::~BakThread()
{
    qDebug() << "BakThread deleted.";
    requestInterruption();
    quit();
    wait();
    m_SizeWriter.reset();
    m_Engine.reset();
}

void BakThread::setFileInfo(const QuorixPC::BakFileInfo &file, const QString &recordId)
{
    m_File = file;
    m_GivenRecordId = recordId;
    m_Sent = 0;
    m_Progress = 0;
    m_Result = BackupOutcome::None;
}

void BakThread::upload()
{
    // A single run started by start() ends first.
    wait();
    if (!m_Engine || m_Engine->thread() != QThread::currentThread()) {
        m_Engine = std::make_unique<MyHttp>();
        wire(*m_Engine);
    }
    uploadOne(*m_Engine);
}

void BakThread::forward(void (MyHttp::*control)())
{
    QMutexLocker lock(&m_HttpMutex);
    if (m_Http)
        (m_Http->*control)();
}

void BakThread::wire(MyHttp &http)
{
    // The connections of the last file's engine: one per file would cost more than a small file.
    http.setConnectionCache(m_Connections);
    m_Connections = http.connectionCache();
    connect(&http, &MyHttp::valueChange, this, &BakThread::onValueChanged, Qt::DirectConnection);
    connect(&http, &MyHttp::speedChange, this, &BakThread::onSpeedChanged, Qt::DirectConnection);
    connect(&http, &MyHttp::isrunning, this, &BakThread::isrunning, Qt::DirectConnection);
    connect(&http, &MyHttp::resumePointChanged, this,
            [this](int, qint64, const QString &confirmedPid, const QString &) {
                m_ConfirmedPid = confirmedPid;
            },
            Qt::DirectConnection);
}

void BakThread::run()
{
    MyHttp http;
    wire(http);
    uploadOne(http);
}

void BakThread::uploadOne(MyHttp &http)
{
    m_DiskFull = false;
    m_NetworkFailure = false;
    m_ErrorText.clear();
    const qint64 started = nowSeconds();
    m_Generation = BakDB::instance()->generation();
    m_RecordId = m_GivenRecordId.isEmpty()
        ? BackupRules::recordId(m_File.localPath, m_File.targetPath)
        : m_GivenRecordId;

    const std::optional<BakFileStamp> stamp =
        BakDB::instance()->writeUploadStart(m_Generation, m_File, m_RecordId, started);

    // Every file starts afresh: a backup upload never continues an earlier one, and a pause or
    // cancel meant for the last file is over.
    http.setResumeState(0, QString());
    http.m_Cancel.store(false);
    http.m_Pause.store(false);
    m_ConfirmedPid.clear();
    {
        QMutexLocker lock(&m_HttpMutex);
        m_Http = &http;
    }
    emit isrunning(true);
    http.uploadFile(m_File.localPath, m_File.targetPath, BackupRules::currentRules().overwriting);
    {
        QMutexLocker lock(&m_HttpMutex);
        m_Http = nullptr;
    }

    QString statusText;
    if (http.m_Cancel.load()) {
        m_Result = BackupOutcome::Cancelled;
        statusText = kCancelled;
    } else if (http.m_Pause.load() || http.m_Result == TransferResult::Paused) {
        // Stopped for a pause, even when the resume came before the upload had wound down: the
        // file goes again rather than counting as failed.
        m_Result = BackupOutcome::Paused;
    } else if (http.m_Result != TransferResult::Success) {
        m_Result = BackupOutcome::Failed;
        m_ErrorText = http.m_ErrorText;
        statusText = m_ErrorText;
        m_DiskFull = http.m_Result == TransferResult::BoxDiskFull;
        m_NetworkFailure = http.m_Result == TransferResult::NetworkFailure;
    } else {
        m_Result = BackupOutcome::Done;
    }
    emit myfinished(int(m_Result));

    // A paused file stays unfinished; everything else ends its record.
    BakDB::instance()->writeUploadEnd(m_Generation, m_RecordId, m_Sent,
                                      m_Result != BackupOutcome::Paused, int(m_Result), statusText,
                                      nowSeconds(), m_ConfirmedPid);
    // What the box now holds, for a later pass to tell a touched file from an edited one.
    if (m_Result == BackupOutcome::Done && stamp && !http.m_SentDigest.isEmpty())
        BakDB::instance()->writeSentDigest(m_Generation, m_RecordId, *stamp, http.m_SentDigest);
    emit todonext();
}

void BakThread::onValueChanged(qint64, qint64 offset, qint64 sent, qint64 confirmed, int,
                               const QString &pid)
{
    m_Sent = offset;
    m_Progress = offset + sent;
    emit valuechange(m_Sent, m_Progress);
    const qint64 now = nowSeconds();
    if (now - m_LastSizeWrite > 3) {
        m_LastSizeWrite = now;
        // The previous write ended long ago; it is joined before its successor starts.
        m_SizeWriter = std::make_unique<BakUpSizeSqlThread>(m_RecordId, offset + confirmed, pid,
                                                            m_Generation);
        m_SizeWriter->start(QThread::InheritPriority);
    }
}

void BakThread::onSpeedChanged(qint64 speed)
{
    emit speedchanged(speed);
}

void BakThread::OnPauseSlot()
{
    emit pause();
}
