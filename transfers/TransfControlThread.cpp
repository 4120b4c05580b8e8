#include "TransfControlThread.h"

#include "NavigationTypes.h"
#include "TaskId.h"
#include "TransfDB.h"
#include "TransfThread.h"
#include "UpDirErrorDB.h"

#include <QDebug>
#include <QFile>
#include <QDeadlineTimer>
#include <QMutexLocker>

using QuorixPC::TransfFileInfo;
using QuorixPC::TransfFileInfoList;

namespace {

// Which queue a run reports for: uploads and downloads, of the normal area or of the safebox.
int kindOf(int progresstype, int area)
{
    if (progresstype == 0 || progresstype == 1)
        return area == SafeboxStation ? 2 : 0;
    if (progresstype == 2 || progresstype == 3)
        return area == SafeboxStation ? 3 : 1;
    return -1;
}

int typeOfQueue(int kind)
{
    return kind == 0 || kind == 2 ? 0 : 2;
}

} // namespace

TransfControlThread::TransfControlThread() = default;

TransfControlThread::~TransfControlThread()
{
    qDebug() << "TransfControlThread deleted.";
    requestInterruption();
    quit();
    wait();
    QList<TransfThread *> threads;
    {
        QMutexLocker lock(&m_ListMutex);
        for (Queue &queue : m_Queues) {
            threads += queue.threads;
            queue.threads.clear();
            queue.records.clear();
            queue.running.clear();
            queue.pauseAsked.clear();
            queue.resumeAfterRun.clear();
        }
        for (const QPointer<TransfThread> &retired : qAsConst(m_Retired))
            if (retired)
                threads << retired.data();
        m_Retired.clear();
    }
    for (TransfThread *thread : qAsConst(threads)) {
        disconnect(thread, nullptr, this, nullptr);
        if (thread->isRunning())
            connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        else
            delete thread;
    }
}

int TransfControlThread::recordIndex(const Queue &queue, const QString &id)
{
    for (int i = 0; i < queue.records.size(); ++i)
        if (queue.records.at(i).id == id)
            return i;
    return -1;
}

void TransfControlThread::adopt(TransfThread *thread)
{
    connect(thread, &TransfThread::valuechange, this, &TransfControlThread::onValueChanged,
            Qt::DirectConnection);
    connect(thread, &TransfThread::speedchanged, this, &TransfControlThread::onSpeedChanged,
            Qt::DirectConnection);
    connect(
        thread, &TransfThread::myfinished, this,
        [this, thread](const QString &id, int result, int progresstype) {
            finishedFrom(thread, id, result, progresstype);
        },
        Qt::DirectConnection);
    connect(
        thread, &TransfThread::isrunning, this,
        [this, thread](const QString &id, bool running, int progresstype, int area) {
            {
                QMutexLocker lock(&m_ListMutex);
                bool queued = false;
                for (const Queue &queue : m_Queues)
                    queued = queued || queue.threads.contains(thread);
                if (!queued)
                    return;
            }
            OnItemRunningSlot(id, running, progresstype, area);
        },
        Qt::DirectConnection);
    connect(thread, &TransfThread::getfileordirsize, this,
            &TransfControlThread::OnGetUploadFolderSizeSlot);
    // The thread object lives on this controller's thread and is deleted there, so the guard
    // holds when the queued call runs.
    QPointer<TransfThread> guarded(thread);
    connect(
        thread, &QThread::finished, this,
        [this, guarded] {
            if (guarded)
                onRunEnded(guarded.data());
        },
        Qt::QueuedConnection);
    connect(thread, &TransfThread::askrunerrorfile, this,
            &TransfControlThread::OnAskRedoErrorFileSignal, Qt::QueuedConnection);
}

bool TransfControlThread::addTask(int kind, TransfFileInfo task, bool start)
{
    TransfThread *toMeasure = nullptr;
    {
        QMutexLocker lock(&m_ListMutex);
        Queue &queue = m_Queues[kind];
        if (queue.records.size() >= kQueueLimit || queue.threads.size() >= kQueueLimit)
            return false;
        task.id = transferTaskId(task.srcpath, task.tarpath);
        if (recordIndex(queue, task.id) >= 0)
            return false;
        queue.records.append(task);
        emit addtask(QVariant::fromValue(task));
        auto *thread = new TransfThread(task);
        adopt(thread);
        queue.threads.append(thread);
        if (start)
            thread->startRun();
        else
            emit isitemrunning(task.id, false, task.progresstype);
        if (task.isdir && task.allsize <= 0)
            toMeasure = thread;
    }
    // The folder is measured after the lock is given back: its answer takes the lock itself.
    if (toMeasure)
        toMeasure->measureFolderSize();
    return true;
}

bool TransfControlThread::addUploadTask(TransfFileInfo task, bool start)
{
    return addTask(0, task, start);
}

bool TransfControlThread::addDownloadTask(TransfFileInfo task, bool start)
{
    return addTask(1, task, start);
}

bool TransfControlThread::addSafeboxUploadTask(TransfFileInfo task, bool start)
{
    return addTask(2, task, start);
}

bool TransfControlThread::addSafeboxDownloadTask(TransfFileInfo task, bool start)
{
    return addTask(3, task, start);
}

void TransfControlThread::loadErrorFiles(QList<QStringList> &files, TransfFileInfo &task)
{
    QList<QStringList> rows;
    UpDirErrorDB::instance()->selectById(task.id, rows);
    if (rows.isEmpty())
        return;
    qint64 total = 0;
    for (const QStringList &row : qAsConst(rows)) {
        bool ok = false;
        const qint64 size = row.at(6).toLongLong(&ok);
        total += ok ? size : 0;
        files << QStringList{row.at(4), row.at(5)};
    }
    QString name;
    if (rows.size() == 1) {
        name = rows.at(0).at(3);
    } else {
        name = rows.at(0).at(3).left(6) + QStringLiteral("...");
        for (int i = 1; i < rows.size() && i < 3; ++i)
            name += rows.at(i).at(3).left(5) + QStringLiteral("...");
        name += QStringLiteral("等") + QString::number(rows.size()) + QStringLiteral("个文件");
    }
    task.filename = name;
    task.allsize = total;
    task.srcpath = rows.at(0).at(4);
    task.tarpath = rows.at(0).at(5);
}

bool TransfControlThread::redoErrorFiles(TransfFileInfo task, bool start)
{
    QList<QStringList> files;
    loadErrorFiles(files, task);
    QMutexLocker lock(&m_ListMutex);
    // Area "1" is the normal area too.
    const int kind = task.area == SafeboxStation ? 2 : 0;
    Queue &queue = m_Queues[kind];
    if (queue.records.size() >= kQueueLimit || queue.threads.size() >= kQueueLimit)
        return false;
    if (recordIndex(queue, task.id) >= 0)
        return false;
    queue.records.append(task);
    emit addtask(QVariant::fromValue(task));
    auto *thread = new TransfThread(files, task);
    adopt(thread);
    queue.threads.append(thread);
    if (start)
        thread->startRun();
    else
        emit isitemrunning(task.id, false, task.progresstype);
    return true;
}

void TransfControlThread::loadTasks()
{
    QList<QStringList> rows;
    TransfDB::instance()->selectUnfinished(rows);

    QList<TransfThread *> idle;
    QList<QPointer<TransfThread>> running;
    {
        QMutexLocker lock(&m_ListMutex);
        for (Queue &queue : m_Queues) {
            for (TransfThread *thread : qAsConst(queue.threads)) {
                if (thread->isRunning()) {
                    running << thread;
                    m_Retired << thread;
                } else {
                    idle << thread;
                }
            }
            queue.records.clear();
            queue.threads.clear();
            queue.running.clear();
            queue.pauseAsked.clear();
            queue.resumeAfterRun.clear();
        }
    }
    for (TransfThread *thread : qAsConst(idle))
        thread->deleteLater();
    // Runs of the last session stop before their tasks come back from the store; a run that
    // does not end in time is left to end on its own, its writes bound to the old store.
    for (const QPointer<TransfThread> &thread : qAsConst(running))
        if (thread)
            thread->pauseRun();
    QDeadlineTimer deadline(5000);
    for (const QPointer<TransfThread> &thread : qAsConst(running)) {
        if (!thread)
            continue;
        connect(thread.data(), &QThread::finished, thread.data(), &QObject::deleteLater);
        thread->wait(deadline);
        if (thread->isFinished())
            thread->deleteLater();
    }

    bool safebox = false;
    bool normal = false;
    for (const QStringList &row : qAsConst(rows)) {
        if (row.size() < TransfDB::kColumns)
            continue;
        TransfFileInfo task;
        task.area = row.at(TransfDB::Area).toInt();
        task.progresstype = row.at(TransfDB::ProgressType).toInt();
        task.status = row.at(TransfDB::Status).toInt();
        task.stopnum = row.at(TransfDB::StopNum).toInt();
        task.filename = row.at(TransfDB::FileName);
        task.srcpath = row.at(TransfDB::SrcPath);
        task.tarpath = row.at(TransfDB::TarPath);
        task.id = row.at(TransfDB::Id);
        task.pid = row.at(TransfDB::Pid);
        task.allsize = qint64(row.at(TransfDB::AllSize).toDouble());
        task.cttime = qint64(row.at(TransfDB::CtTime).toDouble());
        task.endtime = qint64(row.at(TransfDB::EndTime).toDouble());
        task.fsendsize = qint64(row.at(TransfDB::FSendSize).toDouble());
        task.isdir = row.at(TransfDB::IsDir).toInt() != 0;
        if (task.isdir)
            task.sendsize = qint64(row.at(TransfDB::SendSize).toDouble());
        const bool upload = task.progresstype == 0 || task.progresstype == 1;
        if (task.area == SafeboxStation) {
            safebox = true;
            upload ? addTask(2, task, false) : addTask(3, task, false);
        } else {
            // Every area but the safebox is the normal area, listed where the normal transfer
            // window looks.
            task.area = 0;
            normal = true;
            upload ? addTask(0, task, false) : addTask(1, task, false);
        }
    }

    QMap<QString, int> areas;
    UpDirErrorDB::instance()->selectTaskAreas(areas);
    for (auto it = areas.constBegin(); it != areas.constEnd(); ++it) {
        TransfFileInfo task;
        task.id = it.key();
        task.area = it.value();
        (task.area == SafeboxStation ? safebox : normal) = true;
        redoErrorFiles(task, false);
    }

    if (safebox)
        emit OnTransfStateChangedSignal(2, NoneRunning);
    if (normal)
        emit OnTransfStateChangedSignal(0, NoneRunning);
}

void TransfControlThread::restart(int kind, TransfThread *thread, const TransfFileInfo &record)
{
    m_Queues[kind].pauseAsked.remove(thread->taskId());
    m_Queues[kind].resumeAfterRun.remove(thread->taskId());
    if (thread->isRedoTask()) {
        TransfFileInfo copy = record;
        QList<QStringList> files;
        loadErrorFiles(files, copy);
        thread->setErrorFiles(files, record.allsize - copy.allsize);
    } else {
        thread->setTask(record);
    }
    thread->startRun();
}

bool TransfControlThread::keepForRunEnd(Queue &queue, TransfThread *thread)
{
    // The pause report reaches the windows before the run has returned; a start clicked then
    // would find the thread still busy. A run that was asked to pause, or that has said it
    // stopped, ends paused: the start waits for that end.
    const QString id = thread->taskId();
    if (!queue.pauseAsked.contains(id) && queue.running.contains(id))
        return false;
    queue.resumeAfterRun.insert(id);
    return true;
}

void TransfControlThread::onRunEnded(TransfThread *thread)
{
    const auto kept = [this, thread]() -> bool {
        for (const Queue &queue : m_Queues)
            if (queue.threads.contains(thread))
                return queue.resumeAfterRun.contains(thread->taskId());
        return false;
    };
    {
        QMutexLocker lock(&m_ListMutex);
        if (!kept())
            return;
    }
    // finished() comes just before the thread is done, and a kept start means nobody has
    // started it since: the wait is only that last step.
    thread->wait();
    QMutexLocker lock(&m_ListMutex);
    for (int kind = 0; kind < 4; ++kind) {
        Queue &queue = m_Queues[kind];
        if (!queue.threads.contains(thread))
            continue;
        const QString id = thread->taskId();
        if (!queue.resumeAfterRun.contains(id) || thread->isRunning())
            return;
        const int index = recordIndex(queue, id);
        if (index >= 0)
            restart(kind, thread, queue.records.at(index));
        return;
    }
}

void TransfControlThread::pauseTask(const QString &id)
{
    QMutexLocker lock(&m_ListMutex);
    for (Queue &queue : m_Queues)
        for (TransfThread *thread : qAsConst(queue.threads))
            if (thread->taskId() == id) {
                queue.resumeAfterRun.remove(id);
                if (thread->isRunning())
                    queue.pauseAsked.insert(id);
                thread->requestPause(true);
                return;
            }
}

void TransfControlThread::resumeTask(const QString &id)
{
    QMutexLocker lock(&m_ListMutex);
    for (int kind = 0; kind < 4; ++kind) {
        Queue &queue = m_Queues[kind];
        const int index = recordIndex(queue, id);
        if (index < 0)
            continue;
        for (TransfThread *thread : qAsConst(queue.threads)) {
            if (thread->taskId() != id)
                continue;
            // A run still under way is not given a second one; one that is ending paused is
            // started again when it has ended.
            if (!thread->isRunning())
                restart(kind, thread, queue.records.at(index));
            else
                keepForRunEnd(queue, thread);
            return;
        }
    }
}

void TransfControlThread::cancelTask(const QString &id)
{
    QMutexLocker lock(&m_ListMutex);
    for (int kind = 0; kind < 4; ++kind) {
        for (TransfThread *thread : qAsConst(m_Queues[kind].threads)) {
            if (thread->taskId() != id)
                continue;
            m_Queues[kind].resumeAfterRun.remove(id);
            if (thread->isRunning())
                emit thread->cancel();
            else
                RemoveOneTask(id, typeOfQueue(kind), false, true);
            return;
        }
    }
}

void TransfControlThread::pauseAll(int kind, bool hold)
{
    QMutexLocker lock(&m_ListMutex);
    Queue &queue = m_Queues[kind];
    queue.resumeAfterRun.clear();
    for (TransfThread *thread : qAsConst(queue.threads))
        if (thread->isRunning()) {
            queue.pauseAsked.insert(thread->taskId());
            thread->requestPause(hold);
        }
}

void TransfControlThread::startAll(int kind, bool force)
{
    QMutexLocker lock(&m_ListMutex);
    Queue &queue = m_Queues[kind];
    for (TransfThread *thread : qAsConst(queue.threads)) {
        if (!(force || !thread->isHeld()))
            continue;
        if (thread->isRunning()) {
            keepForRunEnd(queue, thread);
            continue;
        }
        const int index = recordIndex(queue, thread->taskId());
        if (index >= 0)
            restart(kind, thread, queue.records.at(index));
    }
}

void TransfControlThread::cancelAll(int kind)
{
    QMutexLocker lock(&m_ListMutex);
    m_Queues[kind].resumeAfterRun.clear();
    const QList<TransfThread *> threads = m_Queues[kind].threads;
    for (TransfThread *thread : threads) {
        if (thread->isRunning())
            emit thread->cancel();
        else
            RemoveOneTask(thread->taskId(), typeOfQueue(kind), false, true);
    }
}

void TransfControlThread::pauseAllUploads(bool hold) { pauseAll(0, hold); }
void TransfControlThread::pauseAllDownloads(bool hold) { pauseAll(1, hold); }
void TransfControlThread::pauseAllSafeboxUploads(bool hold) { pauseAll(2, hold); }
void TransfControlThread::pauseAllSafeboxDownloads(bool hold) { pauseAll(3, hold); }
void TransfControlThread::startAllUploads(bool force) { startAll(0, force); }
void TransfControlThread::startAllDownloads(bool force) { startAll(1, force); }
void TransfControlThread::startAllSafeboxUploads(bool force) { startAll(2, force); }
void TransfControlThread::startAllSafeboxDownloads(bool force) { startAll(3, force); }
void TransfControlThread::cancelAllUploads() { cancelAll(0); }
void TransfControlThread::cancelAllDownloads() { cancelAll(1); }
void TransfControlThread::cancelAllSafeboxUploads() { cancelAll(2); }
void TransfControlThread::cancelAllSafeboxDownloads() { cancelAll(3); }

void TransfControlThread::cancelAllTasks()
{
    for (int kind = 0; kind < 4; ++kind)
        cancelAll(kind);
}

int TransfControlThread::taskCount(char kind)
{
    if (kind < 0 || kind > 3)
        return 0;
    QMutexLocker lock(&m_ListMutex);
    return m_Queues[int(kind)].records.size();
}

TransferState TransfControlThread::transferState(unsigned char kind)
{
    QMutexLocker lock(&m_ListMutex);
    return listState(kind);
}

TransferState TransfControlThread::listState(int kind) const
{
    if (kind < 0 || kind > 3)
        return Empty;
    const Queue &queue = m_Queues[kind];
    const int queued = queue.records.size();
    int running = 0;
    for (const TransfFileInfo &record : queue.records)
        running += queue.running.contains(record.id) ? 1 : 0;
    if (running == queued)
        return running > 0 ? AllRunning : Empty;
    return running == 0 ? NoneRunning : SomeRunning;
}

void TransfControlThread::RemoveOneTask(const QString &id, int type, bool wasRunning, bool quiet)
{
    Q_UNUSED(type);
    qDebug().noquote() << "RemoveOneTask ：： begin" << id;
    int kind = -1;
    QString tarpath;
    QString filename;
    for (int k = 0; k < 4 && kind < 0; ++k) {
        const int index = recordIndex(m_Queues[k], id);
        if (index < 0)
            continue;
        kind = k;
        const TransfFileInfo record = m_Queues[k].records.takeAt(index);
        if (k == 0 || k == 2)
            tarpath = record.tarpath;
        else
            filename = record.filename;
    }
    if (!quiet) {
        if (!tarpath.isEmpty())
            emit OnUploadDoneSignal(tarpath);
        if (!filename.isEmpty())
            emit OnDownDoneSignal(filename);
    }
    const int listKind = kind < 0 ? 0 : kind;
    Queue &queue = m_Queues[listKind];
    bool redo = false;
    for (int i = 0; i < queue.threads.size(); ++i) {
        TransfThread *thread = queue.threads.at(i);
        if (thread->taskId() != id)
            continue;
        redo = (listKind == 0 || listKind == 2) && thread->isRedoTask();
        // A stopped download removed from the list takes its partial file with it: left behind,
        // the next download to that name would find bytes of another file.
        const QString temporaryFile = wasRunning ? QString() : thread->ownTemporaryFile();
        if (!temporaryFile.isEmpty() && QFile::exists(temporaryFile) && !QFile::remove(temporaryFile))
            qInfo() << "could not remove the temporary file of a removed download";
        thread->deleteLater();
        queue.threads.removeAt(i);
        break;
    }
    queue.running.remove(id);
    queue.pauseAsked.remove(id);
    queue.resumeAfterRun.remove(id);
    emit itemfinished(id, type);
    emit OnTransfStateChangedSignal(char(listKind), listState(listKind));
    if (!wasRunning) {
        if (redo)
            UpDirErrorDB::instance()->deleteById(id);
        else
            TransfDB::instance()->markRemoved(id);
    }
    qDebug().noquote() << "RemoveOneTask ：： end" << id;
}

void TransfControlThread::finishedFrom(TransfThread *thread, const QString &id, int result,
                                       int progresstype)
{
    QMutexLocker lock(&m_ListMutex);
    int kind = -1;
    for (int k = 0; k < 4 && kind < 0; ++k)
        if (m_Queues[k].threads.contains(thread))
            kind = k;
    if (kind < 0) {
        // A run of a task that left the queues while it ran (restore, quit).
        qDebug().noquote() << "run of a task no longer queued ended" << id << result;
        return;
    }
    if (result == 2) {
        const bool wasCounted = m_Queues[kind].running.remove(id);
        emit isitemrunning(id, false, progresstype);
        if (wasCounted)
            emit OnTransfStateChangedSignal(char(kind), listState(kind));
        return;
    }
    RemoveOneTask(id, progresstype, true, result != 1);
}

void TransfControlThread::onItemFinished(const QString &id, int result, int progresstype)
{
    TransfThread *thread = nullptr;
    {
        QMutexLocker lock(&m_ListMutex);
        for (const Queue &queue : m_Queues)
            for (TransfThread *candidate : queue.threads)
                if (!thread && candidate->taskId() == id)
                    thread = candidate;
    }
    if (thread)
        finishedFrom(thread, id, result, progresstype);
}

void TransfControlThread::OnItemRunningSlot(const QString &id, bool running, int progresstype,
                                            int area)
{
    QMutexLocker lock(&m_ListMutex);
    int kind = kindOf(progresstype, area);
    if (kind >= 0) {
        if (running)
            m_Queues[kind].running.insert(id);
        else
            m_Queues[kind].running.remove(id);
    } else {
        kind = 0;
    }
    emit isitemrunning(id, running, progresstype);
    emit OnTransfStateChangedSignal(char(kind), listState(kind));
}

void TransfControlThread::OnGetUploadFolderSizeSlot(const QString &id, bool safebox, qint64 size,
                                                    bool upload)
{
    QMutexLocker lock(&m_ListMutex);
    const int kind = upload ? (safebox ? 2 : 0) : (safebox ? 3 : 1);
    for (TransfFileInfo &record : m_Queues[kind].records)
        if (record.id == id)
            record.allsize = size;
    emit OnGetUploadFolderSizeSignal(id, safebox, size, upload);
}

void TransfControlThread::onValueChanged(const QString &id, qint64 dirDone, qint64 offset,
                                         qint64 fileDone, int, int progresstype)
{
    emit valuechanged(id, offset, dirDone + fileDone, progresstype);
}

void TransfControlThread::onSpeedChanged(const QString &id, qint64 speed, int progresstype)
{
    emit speedchanged(id, speed, progresstype);
}

QList<QPointer<TransfThread>> TransfControlThread::takeRunningThreads()
{
    QList<QPointer<TransfThread>> running;
    QMutexLocker lock(&m_ListMutex);
    for (const Queue &queue : m_Queues)
        for (TransfThread *thread : queue.threads)
            if (thread->isRunning())
                running << thread;
    return running;
}

bool TransfControlThread::joinRunning(int timeoutMs)
{
    const QList<QPointer<TransfThread>> running = takeRunningThreads();
    QDeadlineTimer deadline(timeoutMs);
    bool all = true;
    for (const QPointer<TransfThread> &thread : running)
        if (thread && !thread->wait(deadline))
            all = false;
    return all;
}

bool TransfControlThread::pauseAndJoin(int timeoutMs)
{
    {
        // The stores are about to change: nothing starts again by itself.
        QMutexLocker lock(&m_ListMutex);
        for (Queue &queue : m_Queues)
            queue.resumeAfterRun.clear();
    }
    for (const QPointer<TransfThread> &thread : takeRunningThreads())
        if (thread)
            thread->pauseRun();
    return joinRunning(timeoutMs);
}
