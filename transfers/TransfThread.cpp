#include "TransfThread.h"

#include "DirSizeThread.h"
#include "FailedFileList.h"
#include "GetDirAttributes.h"
#include "LocalFailureText.h"
#include "LocalFolder.h"
#include "LocalName.h"
#include "MyHttp.h"
#include "NativeName.h"
#include "NavigationTypes.h"
#include "ShortenedNameText.h"
#include "StartRequest.h"
#include "TaskId.h"
#include "TessaroSettings.h"
#include "TemporaryName.h"
#include "ToLocalPath.h"
#include "TransfDB.h"
#include "UpDirErrorDB.h"
#include "UploadWalk.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QMutexLocker>

#include <cerrno>

using QuorixPC::TransfFileInfo;

TransfThread::TransfThread(const TransfFileInfo &task)
    : m_TaskKind(1), m_Task(task), m_TaskStopNum(task.stopnum),
      m_TaskId(transferTaskId(task.srcpath, task.tarpath))
{
    m_Task.id = m_TaskId;
    connectRequests();
}

TransfThread::TransfThread(const QList<QStringList> &errorFiles, const TransfFileInfo &task)
    : m_TaskKind(2), m_RedoArea(task.area), m_ErrorFiles(errorFiles), m_Task(task),
      m_TaskStopNum(task.stopnum), m_TaskId(task.id)
{
    connectRequests();
}

void TransfThread::connectRequests()
{
    // The engine is busy on the task thread and reads no events: requests reach it directly.
    connect(this, &TransfThread::pause, this, &TransfThread::forwardPause, Qt::DirectConnection);
    connect(this, &TransfThread::cancel, this, &TransfThread::forwardCancel, Qt::DirectConnection);
}

TransfThread::~TransfThread()
{
    qDebug() << "TransfThread deleted.";
    requestInterruption();
    quit();
    wait();
}

void TransfThread::setTask(const TransfFileInfo &task)
{
    m_Task = task;
    m_TaskId = transferTaskId(task.srcpath, task.tarpath);
    m_Task.id = m_TaskId;
    m_TaskStopNum = task.stopnum;
    m_TaskResult = 0;
    m_IsResume = true;
}

void TransfThread::setErrorFiles(const QList<QStringList> &files, qint64 base)
{
    m_ErrorFiles = files;
    m_RedoBase = base;
}

void TransfThread::requestPause(bool hold)
{
    m_IsHeld = hold;
    emit pause();
}

void TransfThread::pauseRun()
{
    emit pause();
}

bool TransfThread::isHeld() const
{
    return m_IsHeld;
}

bool TransfThread::isRedoTask() const
{
    return m_TaskKind != 1;
}

QString TransfThread::ownTemporaryFile() const
{
    if (m_TaskKind == 1 && m_Task.progresstype == TransferKind::FolderDownload)
        return m_FolderTemporaryFile;
    if (m_TaskKind != 1 || m_Task.progresstype != TransferKind::FileDownload)
        return QString();
    // A record restored from the store carries the time its first run began.
    if (!m_HasRun.load() && m_Task.cttime == 0)
        return QString();
    return tessaro::transfers::TemporaryPathOf(ToLocalPath(m_Task.tarpath));
}

bool TransfThread::removeOwnTemporaryFile() const
{
    const QString temporaryFile = ownTemporaryFile();
    if (temporaryFile.isEmpty())
        return true;
    const QString chosenFolder = tessaro::transfers::LocalFolder::folderOf(ToLocalPath(m_Task.tarpath));
    return tessaro::transfers::LocalFolder::removeOwnFileBelow(chosenFolder, temporaryFile);
}

QString TransfThread::taskId() const
{
    return m_TaskId;
}

int TransfThread::progressType() const
{
    return transferKindValue(m_Task.progresstype);
}

int TransfThread::taskResult() const
{
    return m_TaskResult;
}

int TransfThread::reportedProgressType() const
{
    return m_TaskKind == 1 ? transferKindValue(m_Task.progresstype) : 0;
}

int TransfThread::reportedArea() const
{
    return transferAreaValue(m_TaskKind == 1 ? m_Task.area : m_RedoArea);
}

void TransfThread::startRun()
{
    {
        QMutexLocker lock(&m_EngineMutex);
        m_PauseRequested = false;
        m_AbortRequested = false;
        m_CancelRequested = false;
    }
    start(QThread::InheritPriority);
}

void TransfThread::forwardPause()
{
    QMutexLocker lock(&m_EngineMutex);
    m_PauseRequested = true;
    if (m_Engine)
        m_Engine->pause();
}

void TransfThread::abortRun()
{
    QMutexLocker lock(&m_EngineMutex);
    m_PauseRequested = true;
    m_AbortRequested = true;
    if (m_Engine)
        m_Engine->abort();
}

void TransfThread::forwardCancel()
{
    QMutexLocker lock(&m_EngineMutex);
    m_CancelRequested = true;
    if (m_Engine)
        m_Engine->cancel();
}

void TransfThread::attachEngine(MyHttp *engine)
{
    // The engine's pause report goes to the GUI thread like every later one.
    connect(engine, &MyHttp::isrunning, this, &TransfThread::onIsRunning, Qt::QueuedConnection);
    QMutexLocker lock(&m_EngineMutex);
    m_Engine = engine;
    if (m_CancelRequested)
        engine->cancel();
    if (m_AbortRequested)
        engine->abort();
    else if (m_PauseRequested)
        engine->pause();
}

void TransfThread::detachEngine()
{
    QMutexLocker lock(&m_EngineMutex);
    m_Engine = nullptr;
}

void TransfThread::measureFolderSize()
{
    if (m_TaskKind != 1 || !m_Task.isdir || m_Task.allsize > 0)
        return;
    const bool upload = isUpload(m_Task.progresstype);
    const bool safebox = m_Task.area == TransferArea::Safebox;
    auto report = [this, safebox, upload](double measured) {
        const qint64 size = qint64(measured);
        m_MeasuredSize = size;
        emit getfileordirsize(m_TaskId, safebox, size, upload);
        TransfDB::instance()->postAllSize(TransfDB::instance()->generation(), m_TaskId, size);
    };
    if (upload) {
        // What the upload will send: the entries its walk takes, not the hidden ones it skips.
        startRequest(new DirSizeThread(m_Task.srcpath, &tessaro::transfers::UploadWalk::sendableEntries), this,
                     &DirSizeThread::size, report);
    } else {
        startRequest(new GetDirAttributes(m_Task.srcpath), this, &GetDirAttributes::myfinished,
                     [report](double size, int, int) { report(size); });
    }
}

QStringList TransfThread::newRow() const
{
    const qint64 measured = m_MeasuredSize;
    const qint64 allSize = m_Task.allsize > 0 ? m_Task.allsize : measured;
    return QStringList{m_TaskId,
                       QString::number(transferKindValue(m_Task.progresstype)),
                       m_Task.filename,
                       m_Task.srcpath,
                       m_Task.tarpath,
                       QStringLiteral("0"),
                       QString::number(allSize),
                       m_Task.isdir ? QStringLiteral("1") : QStringLiteral("0"),
                       QStringLiteral("0"),
                       QString(),
                       QStringLiteral("0"),
                       QStringLiteral("0"),
                       QStringLiteral("0"),
                       QStringLiteral("0"),
                       QString(),
                       QStringLiteral("0"),
                       QStringLiteral("0"),
                       QStringLiteral("0"),
                       QStringLiteral("0"),
                       QString::number(QDateTime::currentSecsSinceEpoch()),
                       QStringLiteral("0"),
                       QString::number(transferAreaValue(m_Task.area))};
}

void TransfThread::run()
{
    m_IsHeld = true;
    m_HasRun = true;
    if (m_TaskKind == 1)
        runNormalTask();
    else
        runRedoTask();
    emit myfinished(m_TaskId, m_TaskResult, reportedProgressType());
}

TaskResult TransfThread::mapOutcome(const MyHttp &engine, QString *statusText) const
{
    // A transfer that completed is done, even when a pause or cancel came in after its last
    // block: the file is whole, and running it again would only send it twice.
    if (engine.m_Result == TransferResult::Success)
        return TaskResult::Done;
    if (engine.m_Cancel.load() || engine.m_Result == TransferResult::Cancelled)
        return TaskResult::Cancelled;
    if (engine.m_Pause.load() || engine.m_Result == TransferResult::Paused)
        return TaskResult::Paused;
    *statusText = engine.m_ErrorText;
    return TaskResult::Failed;
}

void TransfThread::runNormalTask()
{
    TransfDB *store = TransfDB::instance();
    m_Generation = store->generation();
    const quint64 generation = m_Generation;
    const QString id = m_TaskId;
    MyHttp engine;

    bool haveRow = false;
    m_ResumeFile.clear();
    m_ResumeFileSize = 0;
    m_ResumeSource.clear();
    // When this task's first run began, if it ran before: what a run put in place before it was
    // stopped without its end saved (or, for a folder, before it failed and was queued again from
    // the list) is its own and may be replaced by this run.
    QDateTime earlierRunsBegan;
    // A download whose last run ended for want of local space, or because the connection to the
    // box failed, kept its temporary file for this run, also when it is queued again from the
    // list of finished tasks.
    bool keptForLater = false;
    const bool isDownload = m_Task.progresstype == TransferKind::FileDownload
                            || m_Task.progresstype == TransferKind::FolderDownload;
    if (m_IsResume || isDownload) {
        QStringList row;
        store->selectRow(id, row);
        if (row.size() == TransfDB::kColumns && isDownload) {
            // A failed run that kept bytes says how many; one that dropped its file says none.
            const bool failed = row.at(TransfDB::Status) == QString::number(taskResultValue(TaskResult::Failed));
            keptForLater = failed
                           && (row.at(TransfDB::StatusText) == tessaro::transfers::localFailureText(ENOSPC)
                               || row.at(TransfDB::FSendSize).toDouble() > 0);
        }
        if (row.size() == TransfDB::kColumns
            && (m_IsResume || m_Task.progresstype == TransferKind::FolderDownload)) {
            const qint64 began = qint64(row.at(TransfDB::CtTime).toDouble());
            if (began > 0)
                earlierRunsBegan = QDateTime::fromSecsSinceEpoch(began, Qt::UTC);
        }
        if (m_IsResume && row.size() == TransfDB::kColumns) {
            haveRow = true;
            m_Task.stopnum = int(row.at(TransfDB::StopNum).toDouble());
            // A new row carries "0": no upload id yet.
            m_Task.pid = row.at(TransfDB::Pid) == QLatin1String("0") ? QString() : row.at(TransfDB::Pid);
            m_Task.fsendsize = qint64(row.at(TransfDB::FSendSize).toDouble());
            m_TaskStopNum = m_Task.stopnum;
            m_ResumeFile = row.at(TransfDB::StopFile);
            m_ResumeFileSize = qint64(row.at(TransfDB::FAllSize).toDouble());
            m_ResumeSource = store->selectSourceIdentity(id);
        }
    }
    if (!haveRow) {
        // A restored task whose row is gone keeps the resume point its record carries.
        const QStringList row = newRow();
        if (!store->writeNewRow(generation, row))
            qInfo() << "备份任务插入数据库失败！";
        const qint64 measured = m_MeasuredSize;
        if (measured > 0 && row.at(TransfDB::AllSize) != QString::number(measured))
            store->postAllSize(generation, id, measured);
    }

    // Display progress travels to the GUI thread; the store writes leave from this thread.
    connect(&engine, &MyHttp::valueChange, this, &TransfThread::onValueChanged);
    connect(&engine, &MyHttp::speedChange, this, &TransfThread::onSpeedChanged);
    const TransferKind progressType = m_Task.progresstype;
    const int writeEveryMs = TessaroSettings::get().waitMs(1000);
    QElapsedTimer sinceWrite;
    sinceWrite.start();
    qint64 lastDone = -1;
    qint64 lastFileHeld = -1;
    // What the run has reached, for the write at its end.
    qint64 reachedDone = 0;
    connect(
        &engine, &MyHttp::valueChange, &engine,
        [&, store, generation, id](qint64 dirDone, qint64 offset, qint64 sent, qint64, int, const QString &) {
            reachedDone = dirDone;
            // A download's file position is what its temporary file holds; an upload's is only
            // shown, its confirmed point is written by the resume point.
            const qint64 fileHeld = isDownload ? offset + sent : lastFileHeld;
            if ((dirDone != lastDone || fileHeld != lastFileHeld) && sinceWrite.elapsed() >= writeEveryMs) {
                sinceWrite.restart();
                lastDone = dirDone;
                lastFileHeld = fileHeld;
                if (isDownload)
                    store->postHeldBytes(generation, id, dirDone, fileHeld);
                else if (dirDone != 0)
                    store->postDoneBytes(generation, id, dirDone);
            }
        },
        Qt::DirectConnection);
    // Only positions the box (or, for a folder download, the finished file on disk) has
    // confirmed become the resume point.
    if (progressType == TransferKind::FolderUpload) {
        connect(
            &engine, &MyHttp::dirResumePointChanged, &engine,
            [store, generation, id](int stopnum, qint64 offset, const QString &pid,
                                    const QString &filePath, qint64 fileSize,
                                    const QString &sourceIdentity) {
                store->postDirResumePoint(generation, id, offset, stopnum, pid, filePath, fileSize,
                                          sourceIdentity);
            },
            Qt::DirectConnection);
    } else {
        connect(
            &engine, &MyHttp::resumePointChanged, &engine,
            [store, generation, id](int stopnum, qint64 offset, const QString &pid,
                                    const QString &sourceIdentity) {
                store->postResumePoint(generation, id, offset, stopnum, pid, sourceIdentity);
            },
            Qt::DirectConnection);
    }
    attachEngine(&engine);

    emit isrunning(id, true, transferKindValue(m_Task.progresstype), transferAreaValue(m_Task.area));

    switch (m_Task.progresstype) {
    case TransferKind::FileUpload:
        if (m_IsResume)
            engine.setResumeState(m_Task.fsendsize, m_Task.pid, m_ResumeSource);
        engine.uploadFile(m_Task.srcpath, m_Task.tarpath, false);
        break;
    case TransferKind::FolderUpload:
        connect(&engine, &MyHttp::updirerroraddfile, &engine,
                [this](const QString &name, const QString &localPath, const QString &remotePath,
                       qint64 size) { onUpdirErrorAddFile(name, localPath, remotePath, size); },
                Qt::DirectConnection);
        if (m_IsResume) {
            engine.setDirResumeState(m_Task.stopnum, m_Task.fsendsize, m_Task.pid);
            engine.setDirResumeFile(m_ResumeFile, m_ResumeFileSize, m_ResumeSource);
        }
        engine.uploadDir(m_Task.srcpath, m_Task.tarpath, m_IsResume);
        break;
    case TransferKind::FileDownload:
        // Only a stopped run of this very task can have left the temporary file it continues.
        engine.setTemporaryFileIsOwn(m_IsResume || keptForLater);
        engine.setReplaceApproved(m_Task.replaceApproved);
        engine.setEarlierRunsBegan(earlierRunsBegan);
        engine.downloadFile(m_Task.srcpath, m_Task.tarpath, m_Task.allsize);
        break;
    case TransferKind::FolderDownload:
        if (m_IsResume)
            engine.setStopNum(m_Task.stopnum);
        engine.setTemporaryFileIsOwn(m_IsResume || keptForLater);
        engine.setReplaceApproved(m_Task.replaceApproved);
        engine.setEarlierRunsBegan(earlierRunsBegan);
        engine.downloadDir(transferAreaValue(m_Task.area), m_Task.srcpath, m_Task.tarpath);
        // A run stopped before it reached a file leaves the earlier run's file as the one to go.
        if (!engine.ownTemporaryFile().isEmpty())
            m_FolderTemporaryFile = engine.ownTemporaryFile();
        break;
    default:
        break;
    }
    detachEngine();

    // What the run holds is written before its end, so that a restart lists it: the figure the
    // next run continues from.
    if (isDownload)
        store->postHeldBytes(generation, id, reachedDone, engine.keptBytes());
    else if (reachedDone != lastDone && reachedDone != 0)
        store->postDoneBytes(generation, id, reachedDone);

    QString statusText;
    const TaskResult result = mapOutcome(engine, &statusText);
    if (result == TaskResult::Done && isDownload)
        statusText = shortenedNamesOf(engine);
    int failedFiles = 0;
    if (progressType == TransferKind::FolderUpload) {
        for (const auto &file : qAsConst(engine.m_FailedFiles))
            m_FailureCauses.insert(file.first, file.second);
        // A folder upload that went on without some files is done; its record names them.
        if (result == TaskResult::Done)
            failedFiles = describeFilesLeftOut(engine, &statusText);
    }
    m_TaskResult = taskResultValue(result);
    // A paused task stays listed.
    store->recordEnd(generation, id, taskResultValue(result), statusText, result == TaskResult::Paused);

    if (failedFiles != 0)
        emit askrunerrorfile(id, m_Task.filename, transferAreaValue(m_Task.area), failedFiles);
}

QString TransfThread::shortenedNamesOf(const MyHttp &engine) const
{
    // The task's own name (the file, or the folder at the top) counts with those below it.
    const QString savedAs = tessaro::transfers::LocalFolder::nameOf(m_Task.tarpath);
    const bool ownShortened = tessaro::transfers::IsShortenedLocalName(m_Task.filename, savedAs);
    int count = engine.m_ShortenedCount;
    QPair<QString, QString> first = engine.m_FirstShortened;
    if (ownShortened) {
        ++count;
        first = qMakePair(m_Task.filename, ToLocalPath(savedAs));
    }
    return tessaro::transfers::shortenedNameText(count, first.first, first.second);
}

int TransfThread::describeFilesLeftOut(const MyHttp &engine, QString *statusText) const
{
    // The failed-files store holds every file this task went without, also those of its runs
    // before a pause or a restart, which the last run's engine never saw: the question after
    // the upload and the re-upload it starts take them all.
    QList<QStringList> stored;
    UpDirErrorDB::instance()->selectById(m_TaskId, stored);
    if (stored.size() < engine.m_FailedCount) {
        *statusText = engine.m_FailedFiles.isEmpty() ? QString() : engine.m_ErrorText;
        return engine.m_FailedCount;
    }
    tessaro::transfers::FailedFileList failed;
    for (const QStringList &row : qAsConst(stored)) {
        const QString &localPath = row.at(4);
        QString cause = m_FailureCauses.value(localPath);
        // A run of an earlier session: its cause is known again only for a name that is not
        // the file's own bytes.
        if (cause.isEmpty())
            cause = tessaro::transfers::NativeName::mayStandForAnother(localPath)
                        ? tessaro::transfers::NativeName::failureText()
                        : tessaro::transfers::FailedFileList::uploadFailedText();
        failed.addBelow(localPath, QDir::cleanPath(QDir(m_Task.srcpath).absolutePath()), cause);
    }
    *statusText = failed.text();
    return failed.count();
}

void TransfThread::runRedoTask()
{
    const quint64 generation = TransfDB::instance()->generation();
    // What the engine's reports leave here, for the record once it has ended.
    QSet<QString> sent;
    QString stopText;
    MyHttp engine;
    connect(&engine, &MyHttp::valueChange, this, &TransfThread::onValueChanged);
    connect(&engine, &MyHttp::speedChange, this, &TransfThread::onSpeedChanged);
    connect(&engine, &MyHttp::OnRedoUpSucceedSignal, &engine,
            [this, &sent](const QString &localPath, const QString &remotePath) {
                sent.insert(localPath);
                OnRedoUpSucceedSlot(localPath, remotePath);
            },
            Qt::DirectConnection);
    connect(&engine, &MyHttp::statusChange, &engine, [&stopText](const QString &text) { stopText = text; },
            Qt::DirectConnection);
    attachEngine(&engine);
    emit isrunning(m_TaskId, true, 0, transferAreaValue(m_RedoArea));
    engine.reUploadErrorFiles(m_ErrorFiles);
    detachEngine();

    QString statusText;
    const TaskResult result = mapOutcome(engine, &statusText);
    m_TaskResult = taskResultValue(result);
    // A paused re-upload keeps its files for the next run.
    if (result == TaskResult::Paused)
        return;
    if (result != TaskResult::Cancelled)
        recordFilesStillMissing(generation, engine, sent, stopText);
    UpDirErrorDB::instance()->deleteById(m_TaskId);
}

void TransfThread::recordFilesStillMissing(quint64 generation, const MyHttp &engine,
                                           const QSet<QString> &sent, const QString &stopText)
{
    // The folder upload's done record named the files it went without; it now names those the
    // re-upload could not send either, or none.
    TransfDB *store = TransfDB::instance();
    QStringList row;
    store->selectRow(m_TaskId, row);
    if (row.size() != TransfDB::kColumns
        || row.at(TransfDB::ProgressType) != QString::number(transferKindValue(TransferKind::FolderUpload)))
        return;
    QHash<QString, QString> causes;
    for (const auto &file : engine.m_FailedFiles)
        causes.insert(file.first, file.second);
    // A file the re-upload did not reach stayed behind for the reason it stopped.
    const QString notReached = tessaro::transfers::FailedFileList::uploadCause(stopText);
    tessaro::transfers::FailedFileList missing;
    for (const QStringList &file : qAsConst(m_ErrorFiles)) {
        if (file.size() < 2 || sent.contains(file.at(0)))
            continue;
        missing.addBelow(file.at(0), row.at(TransfDB::SrcPath), causes.value(file.at(0), notReached));
    }
    store->recordDoneText(generation, m_TaskId, missing.text());
}

void TransfThread::onIsRunning(bool running)
{
    emit isrunning(m_TaskId, running, reportedProgressType(), reportedArea());
}

void TransfThread::onValueChanged(qint64 dirDone, qint64 offset, qint64 sent, qint64, int stopnum,
                                  const QString &)
{
    const qint64 fileDone = offset + sent;
    if (m_TaskKind != 1) {
        emit valuechange(m_TaskId, dirDone, offset, fileDone + m_RedoBase, m_TaskStopNum, 0);
        return;
    }
    emit valuechange(m_TaskId, dirDone, offset, fileDone, m_TaskStopNum, transferKindValue(m_Task.progresstype));
    if (stopnum != m_TaskStopNum)
        m_TaskStopNum = stopnum;
}

void TransfThread::onSpeedChanged(qint64 speed)
{
    emit speedchanged(m_TaskId, speed, reportedProgressType());
}

void TransfThread::onUpdirErrorAddFile(const QString &filename, const QString &localPath,
                                       const QString &remotePath, qint64 size)
{
    if (localPath.isEmpty() || remotePath.isEmpty())
        return;
    UpDirErrorDB::instance()->insertFile({QString(), m_TaskId, QString::number(transferAreaValue(m_Task.area)), filename,
                                          localPath, remotePath, QString::number(size)});
}

void TransfThread::OnRedoUpSucceedSlot(const QString &localPath, const QString &remotePath)
{
    UpDirErrorDB::instance()->deleteFile({m_TaskId, QString(), QString(), QString(), localPath,
                                          remotePath});
}
