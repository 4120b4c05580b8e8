/*
 * Pairs each queued record with a task thread of the same id and turns the requests of the windows
 * into calls on these threads. A task enters through addTask or redoErrorFiles, and adopt connects
 * its thread's signals. A run's result comes back through finishedFrom: a paused task keeps its
 * place, while another result goes to RemoveOneTask, which drops the record, the thread and the id
 * marks together. A start asked for while a run is still ending is noted in resumeAfterRun and
 * carried out by onRunEnded. loadTasks empties the queues and refills them from the two stores,
 * and the join methods collect the running threads under the lock but wait without it.
 */
#include "TransfControlThread.h"

#include "NavigationTypes.h"
#include "TaskId.h"
#include "TransfDB.h"
#include "TransfThread.h"
#include "UpDirErrorDB.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QMutexLocker>

#include <optional>

using QuorixPC::TransfFileInfo;
using QuorixPC::TransfFileInfoList;

namespace {

constexpr TransferListKind kAllLists[] = {TransferListKind::NormalUploads, TransferListKind::NormalDownloads,
                                           TransferListKind::SafeboxUploads, TransferListKind::SafeboxDownloads};

bool isKnownList(TransferListKind kind)
{
    // The range matches the four slots of m_Queues. queueOf indexes that array without a check, so
    // a kind that comes from outside has to pass here first.
    return int(kind) >= 0 && int(kind) <= 3;
}

bool isUploadList(TransferListKind kind)
{
    return kind == TransferListKind::NormalUploads || kind == TransferListKind::SafeboxUploads;
}

// Which queue a run reports for: uploads and downloads, of the normal area or of the safebox.
std::optional<TransferListKind> kindOf(int progresstype, int area)
{
    // Any area other than the safebox counts as normal. A progresstype outside 0 to 3 gives no
    // list, and the caller decides what to do then.
    const bool safebox = area == SafeboxStation;
    if (progresstype == 0 || progresstype == 1)
        return safebox ? TransferListKind::SafeboxUploads : TransferListKind::NormalUploads;
    if (progresstype == 2 || progresstype == 3)
        return safebox ? TransferListKind::SafeboxDownloads : TransferListKind::NormalDownloads;
    return std::nullopt;
}

int typeOfQueue(TransferListKind kind)
{
    // Stands in for the progresstype when a stopped task is removed and no run has reported one.
    // Both values map back through kindOf to the same direction: 0 to uploads, 2 to downloads.
    return isUploadList(kind) ? 0 : 2;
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
        // The queues are emptied before the threads are dealt with, so a report from a run that is
        // still ending finds its thread in no queue and is dropped.
        QMutexLocker lock(&m_ListMutex);
        for (Queue &queue : m_Queues) {
            threads += queue.threads;
            queue.threads.clear();
            queue.records.clear();
            queue.running.clear();
            queue.pauseAsked.clear();
            queue.resumeAfterRun.clear();
        }
        // A retired thread may have been deleted since it was noted; its QPointer is then null and
        // is skipped.
        for (const QPointer<TransfThread> &retired : qAsConst(m_Retired))
            if (retired)
                threads << retired.data();
        m_Retired.clear();
    }
    for (TransfThread *thread : qAsConst(threads)) {
        disconnect(thread, nullptr, this, nullptr);
        // Qt does not allow a running QThread to be destroyed, so such a thread is left to delete
        // itself when it finishes. The disconnect comes first because the lambdas made in adopt
        // hold a pointer to this controller.
        if (thread->isRunning())
            connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        else
            delete thread;
    }
}

int TransfControlThread::recordIndex(const Queue &queue, const QString &id)
{
    // A linear search is enough for queues this short. Callers hold the lock, and the index is
    // good only until the records change.
    for (int i = 0; i < queue.records.size(); ++i)
        if (queue.records.at(i).id == id)
            return i;
    return -1;
}

void TransfControlThread::adopt(TransfThread *thread)
{
    // A direct connection runs the slot on whichever thread emits, without a detour through the
    // controller's event loop.
    connect(thread, &TransfThread::valuechange, this, &TransfControlThread::onValueChanged,
            Qt::DirectConnection);
    connect(thread, &TransfThread::speedchanged, this, &TransfControlThread::onSpeedChanged,
            Qt::DirectConnection);
    // The lambda passes on the thread itself and not just the id. After loadTasks an old run and a
    // restored task can share an id, and the pointer keeps the old run's end from removing the new
    // entry.
    connect(
        thread, &TransfThread::myfinished, this,
        [this, thread](const QString &id, int result, int progresstype) {
            finishedFrom(thread, id, taskResultFromValue(result), progresstype);
        },
        Qt::DirectConnection);
    connect(
        thread, &TransfThread::isrunning, this,
        [this, thread](const QString &id, bool running, int progresstype, int area) {
            {
                // The lock is given back before OnItemRunningSlot is called, because that slot
                // takes it itself and a QMutex cannot be locked twice by one thread. A thread that
                // has left the queues is ignored here.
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

bool TransfControlThread::addTask(TransferListKind kind, TransfFileInfo task, bool start)
{
    TransfThread *toMeasure = nullptr;
    {
        QMutexLocker lock(&m_ListMutex);
        Queue &queue = queueOf(kind);
        // Both lists are tested although they normally grow and shrink together, so neither can
        // pass the limit.
        if (queue.records.size() >= kQueueLimit || queue.threads.size() >= kQueueLimit)
            return false;
        // The id is derived from the two paths and replaces the one the caller set, so adding the
        // same source and target twice to one queue is refused. The test covers this queue and not
        // the other three.
        task.id = transferTaskId(task.srcpath, task.tarpath);
        if (recordIndex(queue, task.id) >= 0)
            return false;
        queue.records.append(task);
        // Emitted with the lock held: a slot connected directly must not call a method that takes
        // the lock, such as taskCount, or it would block forever.
        emit addtask(QVariant::fromValue(task));
        auto *thread = new TransfThread(task);
        adopt(thread);
        // The thread is queued before it is started, because the handlers made in adopt ignore a
        // thread they find in no queue.
        queue.threads.append(thread);
        if (start)
            thread->startRun();
        else
            emit isitemrunning(task.id, false, transferKindValue(task.progresstype));
        // A folder whose size is not yet known is measured. The answer arrives in
        // OnGetUploadFolderSizeSlot, which writes it into the record appended above.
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
    return addTask(TransferListKind::NormalUploads, task, start);
}

bool TransfControlThread::addDownloadTask(TransfFileInfo task, bool start)
{
    return addTask(TransferListKind::NormalDownloads, task, start);
}

bool TransfControlThread::addSafeboxUploadTask(TransfFileInfo task, bool start)
{
    return addTask(TransferListKind::SafeboxUploads, task, start);
}

bool TransfControlThread::addSafeboxDownloadTask(TransfFileInfo task, bool start)
{
    return addTask(TransferListKind::SafeboxDownloads, task, start);
}

void TransfControlThread::loadErrorFiles(QList<QStringList> &files, TransfFileInfo &task)
{
    QList<QStringList> rows;
    // Without rows the task and the list stay as they were. In each row, column 3 is used as the
    // name, 4 as the source path, 5 as the target path and 6 as the size.
    UpDirErrorDB::instance()->selectById(task.id, rows);
    if (rows.isEmpty())
        return;
    qint64 total = 0;
    for (const QStringList &row : qAsConst(rows)) {
        bool ok = false;
        const qint64 size = row.at(6).toLongLong(&ok);
        // A size that cannot be read as a number counts as 0, so the file stays in the list but
        // adds nothing to the total.
        total += ok ? size : 0;
        files << QStringList{row.at(4), row.at(5)};
    }
    QString name;
    if (rows.size() == 1) {
        name = rows.at(0).at(3);
    } else {
        // The name is put together from at most three files. For report1.doc, summary.txt and
        // photo.png it becomes "report...summa...photo...等3个文件"; with five files there are still
        // three names, but the number is 5.
        name = rows.at(0).at(3).left(6) + QStringLiteral("...");
        for (int i = 1; i < rows.size() && i < 3; ++i)
            name += rows.at(i).at(3).left(5) + QStringLiteral("...");
        name += QStringLiteral("等") + QString::number(rows.size()) + QStringLiteral("个文件");
    }
    task.filename = name;
    task.allsize = total;
    // The record has room for one pair of paths and takes that of the first file; the full set of
    // pairs is in the list.
    task.srcpath = rows.at(0).at(4);
    task.tarpath = rows.at(0).at(5);
}

bool TransfControlThread::redoErrorFiles(TransfFileInfo task, bool start)
{
    // The rows are read before the lock is taken, so the queues are not blocked by the store. The
    // task keeps the id it came with, unlike in addTask, because the failed files are looked up
    // and later deleted by that id.
    QList<QStringList> files;
    loadErrorFiles(files, task);
    QMutexLocker lock(&m_ListMutex);
    // Area "1" is the normal area too.
    Queue &queue = queueOf(task.area == TransferArea::Safebox ? TransferListKind::SafeboxUploads
                                                      : TransferListKind::NormalUploads);
    // Redo tasks share the upload queues and their limit with ordinary uploads.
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
        emit isitemrunning(task.id, false, transferKindValue(task.progresstype));
    return true;
}

void TransfControlThread::loadTasks()
{
    QList<QStringList> rows;
    TransfDB::instance()->selectUnfinished(rows);

    // Threads are sorted into idle and running because just the idle ones can be deleted at once.
    // The running ones are also noted in m_Retired, where the destructor can still find them.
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
            // With the queues emptied first, a late report from an old run is recognised as
            // belonging to no queue and can neither change nor remove a restored task.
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
    // One deadline covers all the waits together: if the first run takes 3000 ms to end, 2000 ms
    // remain for the rest. The lock is free by now, since a run needs it to report its end.
    QDeadlineTimer deadline(5000);
    for (const QPointer<TransfThread> &thread : qAsConst(running)) {
        if (!thread)
            continue;
        // Connected before the wait, so a run that outlasts the deadline still has its thread
        // deleted when it ends. The isFinished test below covers a run that ended before the
        // connection was made; a second deleteLater does no harm.
        connect(thread.data(), &QThread::finished, thread.data(), &QObject::deleteLater);
        thread->wait(deadline);
        if (thread->isFinished())
            thread->deleteLater();
    }

    bool safebox = false;
    bool normal = false;
    for (const QStringList &row : qAsConst(rows)) {
        // A row with too few columns is skipped, since the reads below index up to the column
        // count without a check.
        if (row.size() < TransfDB::kColumns)
            continue;
        TransfFileInfo task;
        task.area = TransferArea(row.at(TransfDB::Area).toInt());
        task.progresstype = TransferKind(row.at(TransfDB::ProgressType).toInt());
        task.status = row.at(TransfDB::Status).toInt();
        task.stopnum = row.at(TransfDB::StopNum).toInt();
        task.filename = row.at(TransfDB::FileName);
        task.srcpath = row.at(TransfDB::SrcPath);
        task.tarpath = row.at(TransfDB::TarPath);
        task.id = row.at(TransfDB::Id);
        task.pid = row.at(TransfDB::Pid);
        // Reading through double accepts forms such as 1e+09, which toLongLong would refuse. Whole
        // numbers are exact up to 2^53, and text that is not a number gives 0.
        task.allsize = qint64(row.at(TransfDB::AllSize).toDouble());
        task.cttime = qint64(row.at(TransfDB::CtTime).toDouble());
        task.endtime = qint64(row.at(TransfDB::EndTime).toDouble());
        task.fsendsize = qint64(row.at(TransfDB::FSendSize).toDouble());
        task.isdir = row.at(TransfDB::IsDir).toInt() != 0;
        if (task.isdir)
            task.sendsize = qint64(row.at(TransfDB::SendSize).toDouble());
        const bool upload = isUpload(task.progresstype);
        if (task.area == TransferArea::Safebox) {
            safebox = true;
            // Restored tasks are queued without being started. They pass through addTask like new
            // ones, so the queue limit and the test for duplicates apply to them too.
            addTask(upload ? TransferListKind::SafeboxUploads : TransferListKind::SafeboxDownloads, task, false);
        } else {
            // Every area but the safebox is the normal area, listed where the normal transfer
            // window looks.
            task.area = TransferArea::Normal;
            normal = true;
            addTask(upload ? TransferListKind::NormalUploads : TransferListKind::NormalDownloads, task, false);
        }
    }

    // Failed files are kept per task in their own store, so each task id found there becomes one
    // redo task, with its name, size and paths filled in by loadErrorFiles.
    QMap<QString, int> areas;
    UpDirErrorDB::instance()->selectTaskAreas(areas);
    for (auto it = areas.constBegin(); it != areas.constEnd(); ++it) {
        TransfFileInfo task;
        task.id = it.key();
        task.area = TransferArea(it.value());
        (task.area == TransferArea::Safebox ? safebox : normal) = true;
        redoErrorFiles(task, false);
    }

    // Nothing restored has been started, hence NoneRunning. One signal goes out per area, under
    // the name of its upload list, even when just downloads came back.
    if (safebox)
        emit OnTransfStateChangedSignal(TransferListKind::SafeboxUploads, NoneRunning);
    if (normal)
        emit OnTransfStateChangedSignal(TransferListKind::NormalUploads, NoneRunning);
}

void TransfControlThread::restart(TransferListKind kind, TransfThread *thread, const TransfFileInfo &record)
{
    // Expects the lock to be held and the thread to be stopped. The marks belong to the run that
    // has ended: a leftover pauseAsked would make keepForRunEnd note a start for the new run
    // although nobody had paused it.
    queueOf(kind).pauseAsked.remove(thread->taskId());
    queueOf(kind).resumeAfterRun.remove(thread->taskId());
    if (thread->isRedoTask()) {
        TransfFileInfo copy = record;
        QList<QStringList> files;
        loadErrorFiles(files, copy);
        // The second argument is the size queued at first less the size of the files that still
        // fail. With 100 MB queued and 30 MB still in the store, it is 70 MB. If the store has no
        // rows, the copy keeps its size and the difference is 0.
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
    // An id in running but not in pauseAsked belongs to a run that simply goes on, so the start is
    // dropped. Once finishedFrom has handled a pause, the id is gone from running and the start is
    // kept.
    if (!queue.pauseAsked.contains(id) && queue.running.contains(id))
        return false;
    queue.resumeAfterRun.insert(id);
    return true;
}

void TransfControlThread::onRunEnded(TransfThread *thread)
{
    // Must be called with the lock held. It looks for the thread by pointer, so one that has left
    // the queues gives false and nothing is started for it.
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
    for (TransferListKind kind : kAllLists) {
        Queue &queue = queueOf(kind);
        if (!queue.threads.contains(thread))
            continue;
        const QString id = thread->taskId();
        // The lock was free during the wait, so the state is checked again: a pause may have
        // withdrawn the kept start, or a resume may already have started the thread.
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
                // The latest request wins: a pause withdraws a start that was waiting for the
                // run's end.
                queue.resumeAfterRun.remove(id);
                // The mark is set just for a thread with a run under way, since it describes that
                // run. requestPause itself also goes to a stopped thread.
                if (thread->isRunning())
                    queue.pauseAsked.insert(id);
                thread->requestPause(true);
                return;
            }
}

void TransfControlThread::resumeTask(const QString &id)
{
    QMutexLocker lock(&m_ListMutex);
    for (TransferListKind kind : kAllLists) {
        Queue &queue = queueOf(kind);
        // The record is needed as well as the thread, because a restart takes its data from the
        // record.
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
    for (TransferListKind kind : kAllLists) {
        for (TransfThread *thread : qAsConst(queueOf(kind).threads)) {
            if (thread->taskId() != id)
                continue;
            queueOf(kind).resumeAfterRun.remove(id);
            // For a running thread the entry stays queued; it leaves when the run reports a result
            // other than a pause. With no run to report anything, a stopped task is removed right
            // here.
            if (thread->isRunning())
                emit thread->cancel();
            else
                RemoveOneTask(id, typeOfQueue(kind), false, true);
            // The return must follow at once, because RemoveOneTask has changed the list this loop
            // walks over.
            return;
        }
    }
}

void TransfControlThread::pauseAll(TransferListKind kind, bool hold)
{
    QMutexLocker lock(&m_ListMutex);
    Queue &queue = queueOf(kind);
    // Starts kept for any task of this list are dropped first, so that no run starts again by
    // itself after the pause.
    queue.resumeAfterRun.clear();
    for (TransfThread *thread : qAsConst(queue.threads))
        if (thread->isRunning()) {
            queue.pauseAsked.insert(thread->taskId());
            thread->requestPause(hold);
        }
}

void TransfControlThread::startAll(TransferListKind kind, bool force)
{
    QMutexLocker lock(&m_ListMutex);
    Queue &queue = queueOf(kind);
    for (TransfThread *thread : qAsConst(queue.threads)) {
        // Without force, threads that report themselves as held are passed over, so a general
        // start leaves them alone.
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

void TransfControlThread::cancelAll(TransferListKind kind)
{
    QMutexLocker lock(&m_ListMutex);
    queueOf(kind).resumeAfterRun.clear();
    // The loop runs over a copy, because RemoveOneTask takes entries out of the queue's own list
    // while the loop is under way.
    const QList<TransfThread *> threads = queueOf(kind).threads;
    for (TransfThread *thread : threads) {
        if (thread->isRunning())
            emit thread->cancel();
        else
            RemoveOneTask(thread->taskId(), typeOfQueue(kind), false, true);
    }
}

void TransfControlThread::pauseAllUploads(bool hold) { pauseAll(TransferListKind::NormalUploads, hold); }
void TransfControlThread::pauseAllDownloads(bool hold) { pauseAll(TransferListKind::NormalDownloads, hold); }
void TransfControlThread::pauseAllSafeboxUploads(bool hold) { pauseAll(TransferListKind::SafeboxUploads, hold); }
void TransfControlThread::pauseAllSafeboxDownloads(bool hold) { pauseAll(TransferListKind::SafeboxDownloads, hold); }
void TransfControlThread::startAllUploads(bool force) { startAll(TransferListKind::NormalUploads, force); }
void TransfControlThread::startAllDownloads(bool force) { startAll(TransferListKind::NormalDownloads, force); }
void TransfControlThread::startAllSafeboxUploads(bool force) { startAll(TransferListKind::SafeboxUploads, force); }
void TransfControlThread::startAllSafeboxDownloads(bool force) { startAll(TransferListKind::SafeboxDownloads, force); }
void TransfControlThread::cancelAllUploads() { cancelAll(TransferListKind::NormalUploads); }
void TransfControlThread::cancelAllDownloads() { cancelAll(TransferListKind::NormalDownloads); }
void TransfControlThread::cancelAllSafeboxUploads() { cancelAll(TransferListKind::SafeboxUploads); }
void TransfControlThread::cancelAllSafeboxDownloads() { cancelAll(TransferListKind::SafeboxDownloads); }

void TransfControlThread::cancelAllTasks()
{
    // cancelAll takes the lock itself, so it is taken once per list and must not be held here.
    for (TransferListKind kind : kAllLists)
        cancelAll(kind);
}

int TransfControlThread::taskCount(TransferListKind kind)
{
    if (!isKnownList(kind))
        return 0;
    QMutexLocker lock(&m_ListMutex);
    return queueOf(kind).records.size();
}

TransferState TransfControlThread::transferState(TransferListKind kind)
{
    QMutexLocker lock(&m_ListMutex);
    return listState(kind);
}

TransferState TransfControlThread::listState(TransferListKind kind) const
{
    if (!isKnownList(kind))
        return Empty;
    // The caller holds the lock; this method does not take it, so it can be used while a change is
    // being made and announced.
    const Queue &queue = queueOf(kind);
    const int queued = queue.records.size();
    int running = 0;
    // Counting goes through the records, so an id in running that has no record does not distort
    // the result. Three records with two running give SomeRunning, three of three AllRunning, none
    // of three NoneRunning, and an empty queue Empty.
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
    // Expects the lock to be held. With wasRunning false no run is there to close the task, so the
    // temporary file and the store entry are dealt with here; with true both steps are skipped.
    // quiet holds back the two done signals, which are meant for a completed transfer.
    std::optional<TransferListKind> kind;
    QString tarpath;
    QString filename;
    for (TransferListKind k : kAllLists) {
        const int index = recordIndex(queueOf(k), id);
        if (index < 0)
            continue;
        kind = k;
        // The record is taken out here and one field is kept for the signal below: the target path
        // of an upload, the file name of a download.
        const TransfFileInfo record = queueOf(k).records.takeAt(index);
        if (isUploadList(k))
            tarpath = record.tarpath;
        else
            filename = record.filename;
        break;
    }
    if (!quiet) {
        if (!tarpath.isEmpty())
            emit OnUploadDoneSignal(tarpath);
        if (!filename.isEmpty())
            emit OnDownDoneSignal(filename);
    }
    // If no queue holds the id, the normal uploads stand in, so that the signals at the end still
    // have a list to name.
    const TransferListKind listKind = kind.value_or(TransferListKind::NormalUploads);
    Queue &queue = queueOf(listKind);
    bool redo = false;
    for (int i = 0; i < queue.threads.size(); ++i) {
        TransfThread *thread = queue.threads.at(i);
        if (thread->taskId() != id)
            continue;
        redo = isUploadList(listKind) && thread->isRedoTask();
        // A stopped download removed from the list takes its partial file with it: left behind,
        // the next download to that name would find bytes of another file.
        if (!wasRunning && !thread->removeOwnTemporaryFile())
            qInfo() << "could not remove the temporary file of a removed download";
        // This can run inside a signal of the very thread being removed, so the object is not
        // deleted on the spot but later, by the event loop of the thread it belongs to.
        thread->deleteLater();
        queue.threads.removeAt(i);
        break;
    }
    // All three marks go with the entry. The same paths give the same id again, and a task added
    // later must not inherit them.
    queue.running.remove(id);
    queue.pauseAsked.remove(id);
    queue.resumeAfterRun.remove(id);
    // Written before it is announced: the transfer window reads its finished list at once.
    if (!wasRunning) {
        if (redo)
            UpDirErrorDB::instance()->deleteById(id);
        else
            TransfDB::instance()->markRemoved(id);
    }
    emit itemfinished(id, type);
    // The state is worked out after the removal, so taking away the last task of a list reports
    // Empty.
    emit OnTransfStateChangedSignal(listKind, listState(listKind));
    qDebug().noquote() << "RemoveOneTask ：： end" << id;
}

void TransfControlThread::finishedFrom(TransfThread *thread, const QString &id, TaskResult result,
                                       int progresstype)
{
    QMutexLocker lock(&m_ListMutex);
    std::optional<TransferListKind> kind;
    // The queue is found by the thread's pointer, not by the id or the progresstype, so just a
    // thread that is still queued can change a queue.
    for (TransferListKind k : kAllLists)
        if (!kind && queueOf(k).threads.contains(thread))
            kind = k;
    if (!kind) {
        // A run of a task that left the queues while it ran (restore, quit).
        qDebug().noquote() << "run of a task no longer queued ended" << id << taskResultValue(result);
        return;
    }
    if (result == TaskResult::Paused) {
        // remove tells whether the id was counted as running, so the list state is announced just
        // when it may have changed. pauseAsked is left in place, since keepForRunEnd may still
        // need it until the thread is restarted.
        const bool wasCounted = queueOf(*kind).running.remove(id);
        emit isitemrunning(id, false, progresstype);
        if (wasCounted)
            emit OnTransfStateChangedSignal(*kind, listState(*kind));
        return;
    }
    // Results other than Done remove the task quietly, without the upload or download done signal.
    RemoveOneTask(id, progresstype, true, result != TaskResult::Done);
}

void TransfControlThread::onItemFinished(const QString &id, int result, int progresstype)
{
    // Finds the thread for callers that know just the id. The lock is released before finishedFrom
    // is called, because that method takes it again.
    TransfThread *thread = nullptr;
    {
        QMutexLocker lock(&m_ListMutex);
        for (const Queue &queue : m_Queues)
            for (TransfThread *candidate : queue.threads)
                if (!thread && candidate->taskId() == id)
                    thread = candidate;
    }
    if (thread)
        finishedFrom(thread, id, taskResultFromValue(result), progresstype);
}

void TransfControlThread::OnItemRunningSlot(const QString &id, bool running, int progresstype,
                                            int area)
{
    QMutexLocker lock(&m_ListMutex);
    const std::optional<TransferListKind> known = kindOf(progresstype, area);
    // With a progresstype that kindOf does not know, no set is changed; the signals still go out,
    // with the state of the normal uploads.
    if (known) {
        if (running)
            queueOf(*known).running.insert(id);
        else
            queueOf(*known).running.remove(id);
    }
    const TransferListKind kind = known.value_or(TransferListKind::NormalUploads);
    emit isitemrunning(id, running, progresstype);
    emit OnTransfStateChangedSignal(kind, listState(kind));
}

void TransfControlThread::OnGetUploadFolderSizeSlot(const QString &id, bool safebox, qint64 size,
                                                    bool upload)
{
    QMutexLocker lock(&m_ListMutex);
    const TransferListKind kind = upload ? (safebox ? TransferListKind::SafeboxUploads : TransferListKind::NormalUploads)
                                         : (safebox ? TransferListKind::SafeboxDownloads : TransferListKind::NormalDownloads);
    // The size is stored in the queued record, from which a later restart prepares the thread;
    // otherwise the next run would be given the old size.
    for (TransfFileInfo &record : queueOf(kind).records)
        if (record.id == id)
            record.allsize = size;
    emit OnGetUploadFolderSizeSignal(id, safebox, size, upload);
}

void TransfControlThread::onValueChanged(const QString &id, qint64 dirDone, qint64 offset,
                                         qint64 fileDone, int, int progresstype)
{
    // The two counts are added into one figure: a dirDone of 700 and a fileDone of 50 are reported
    // as 750. No queue is touched, so no lock is needed.
    emit valuechanged(id, offset, dirDone + fileDone, progresstype);
}

void TransfControlThread::onSpeedChanged(const QString &id, qint64 speed, int progresstype)
{
    emit speedchanged(id, speed, progresstype);
}

QList<QPointer<TransfThread>> TransfControlThread::takeRunningThreads()
{
    // The threads stay in their queues; this is just a snapshot. It holds QPointers because a
    // thread can be deleted once the lock is released, and the entry then becomes null.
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
    // The time is shared by all waits: of 3000 ms, a first run that takes 2000 leaves 1000 for the
    // others. A thread deleted meanwhile counts as ended, and after a timeout the rest are still
    // checked.
    QDeadlineTimer deadline(timeoutMs);
    bool all = true;
    for (const QPointer<TransfThread> &thread : running)
        if (thread && !thread->wait(deadline))
            all = false;
    return all;
}

bool TransfControlThread::abortAndJoin(int timeoutMs)
{
    {
        // Kept starts are cleared before the runs are ended; otherwise onRunEnded, which comes
        // through the event loop, could start a task again afterwards.
        QMutexLocker lock(&m_ListMutex);
        for (Queue &queue : m_Queues)
            queue.resumeAfterRun.clear();
    }
    for (const QPointer<TransfThread> &thread : takeRunningThreads())
        if (thread)
            thread->abortRun();
    return joinRunning(timeoutMs);
}

bool TransfControlThread::pauseAndJoin(int timeoutMs)
{
    {
        // The stores are about to change: nothing starts again by itself.
        QMutexLocker lock(&m_ListMutex);
        for (Queue &queue : m_Queues)
            queue.resumeAfterRun.clear();
    }
    // Each run is told to stop before the first wait begins, so they end side by side within the
    // one time limit.
    for (const QPointer<TransfThread> &thread : takeRunningThreads())
        if (thread)
            thread->pauseRun();
    return joinRunning(timeoutMs);
}
