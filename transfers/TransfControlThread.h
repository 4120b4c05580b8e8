#pragma once

#include "FileRecords.h"
#include "TaskResult.h"

#include <QList>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>

class TransfThread;

// The one controller of all uploads and downloads of the signed-in user and box: four queues of
// at most five tasks (uploads and downloads of the normal area and of the safebox), one task
// thread per queued task, and the operations of the transfer windows and the file views. It is
// never started: its operations run on the caller's thread, the start and the end of a run
// reach it on the task's own thread, progress on the GUI thread.
//
// The queues and the set of running tasks are guarded by one lock, held while the controller
// emits; nothing waits while holding it. When a store is used under the lock, the lock comes
// first.
class TransfControlThread : public QThread
{
    Q_OBJECT

public:
    static constexpr int kQueueLimit = 5;

    TransfControlThread();
    ~TransfControlThread() override;

    bool addUploadTask(QuorixPC::TransfFileInfo task, bool start);
    bool addDownloadTask(QuorixPC::TransfFileInfo task, bool start);
    bool addSafeboxUploadTask(QuorixPC::TransfFileInfo task, bool start);
    bool addSafeboxDownloadTask(QuorixPC::TransfFileInfo task, bool start);
    bool redoErrorFiles(QuorixPC::TransfFileInfo task, bool start);
    void loadTasks();

    void pauseTask(const QString &id);
    void resumeTask(const QString &id);
    void cancelTask(const QString &id);

    void pauseAllUploads(bool hold);
    void pauseAllDownloads(bool hold);
    void pauseAllSafeboxUploads(bool hold);
    void pauseAllSafeboxDownloads(bool hold);
    void startAllUploads(bool force);
    void startAllDownloads(bool force);
    void startAllSafeboxUploads(bool force);
    void startAllSafeboxDownloads(bool force);
    void cancelAllUploads();
    void cancelAllDownloads();
    void cancelAllSafeboxUploads();
    void cancelAllSafeboxDownloads();
    void cancelAllTasks();

    int taskCount(TransferListKind kind);
    TransferState transferState(TransferListKind kind);

    // Pauses every running task (without holding it) and waits for their runs to end, at most
    // timeoutMs in all; used before the stores are switched or closed. True when none still runs.
    bool pauseAndJoin(int timeoutMs);
    // The same for the program's end: every request under way ends at once (TransfThread::abortRun);
    // what arrived and the resume points stay for the next start.
    bool abortAndJoin(int timeoutMs);
    // Waits, at most timeoutMs in all, for every run under way to end. True when none still runs.
    bool joinRunning(int timeoutMs);

    // The failed files of a folder upload: [local path, box path] per file; fills the record's
    // name, size and paths from them.
    static void loadErrorFiles(QList<QStringList> &files, QuorixPC::TransfFileInfo &task);

public slots:
    void onValueChanged(const QString &id, qint64 dirDone, qint64 offset, qint64 fileDone,
                        int stopnum, int progresstype);
    void onSpeedChanged(const QString &id, qint64 speed, int progresstype);
    void onItemFinished(const QString &id, int result, int progresstype);
    void OnItemRunningSlot(const QString &id, bool running, int progresstype, int area);
    void OnGetUploadFolderSizeSlot(const QString &id, bool safebox, qint64 size, bool upload);

signals:
    void addtask(QVariant task);
    void itemfinished(const QString &id, int type);
    void valuechanged(const QString &id, qint64 offset, qint64 done, int progresstype);
    void speedchanged(const QString &id, qint64 speed, int progresstype);
    void isitemrunning(const QString &id, bool running, int progresstype);
    void OnTransfStateChangedSignal(TransferListKind kind, TransferState state);
    void OnAskRedoErrorFileSignal(const QString &id, const QString &filename, int area, int failed);
    void OnGetUploadFolderSizeSignal(const QString &id, bool safebox, qint64 size, bool upload);
    void OnUploadDoneSignal(const QString &tarpath);
    void OnDownDoneSignal(const QString &filename);

protected:
    void run() override {}

private:
    struct Queue {
        QuorixPC::TransfFileInfoList records;
        QList<TransfThread *> threads;
        QSet<QString> running;  // ids whose run has started and not yet stopped
        // Ids whose current run was asked to pause: a resume that comes while such a run is
        // still ending is kept for its end instead of being dropped.
        QSet<QString> pauseAsked;
        QSet<QString> resumeAfterRun;
    };

    bool addTask(TransferListKind kind, QuorixPC::TransfFileInfo task, bool start);
    void adopt(TransfThread *thread);
    void finishedFrom(TransfThread *thread, const QString &id, TaskResult result, int progresstype);
    void RemoveOneTask(const QString &id, int type, bool wasRunning, bool quiet);
    TransferState listState(TransferListKind kind) const;
    void pauseAll(TransferListKind kind, bool hold);
    void startAll(TransferListKind kind, bool force);
    void cancelAll(TransferListKind kind);
    // Prepares a stopped thread for its next run from its queued record and starts it.
    void restart(TransferListKind kind, TransfThread *thread, const QuorixPC::TransfFileInfo &record);
    // A start asked for while the task's run is still ending: true when it is kept for the end.
    bool keepForRunEnd(Queue &queue, TransfThread *thread);
    // The end of a thread's run, on the controller's thread: a kept start runs now.
    void onRunEnded(TransfThread *thread);
    static int recordIndex(const Queue &queue, const QString &id);
    QList<QPointer<TransfThread>> takeRunningThreads();

    QMutex m_ListMutex;
    Queue m_Queues[4];
    Queue &queueOf(TransferListKind kind) { return m_Queues[int(kind)]; }
    const Queue &queueOf(TransferListKind kind) const { return m_Queues[int(kind)]; }
    // Threads taken off the queues while still running (restore, quit): their end no longer
    // concerns any queue.
    QList<QPointer<TransfThread>> m_Retired;
};
