#pragma once

#include "FileRecords.h"
#include "TaskResult.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

class MyHttp;

// Runs one transfer task on a thread of its own: each run makes a fresh engine, continues from the
// resume point kept in the task store, records the outcome there and reports it. A normal task is
// one of the four kinds of TransfFileInfo::progresstype; a re-upload task sends again the failed
// files of a folder upload.
//
// The store writes of a run all leave from the run's own thread, in order: the confirmed resume
// points as they come, the bytes done at most once a second, and the end last.
class TransfThread : public QThread
{
    Q_OBJECT

public:
    explicit TransfThread(const QuorixPC::TransfFileInfo &task);
    TransfThread(const QList<QStringList> &errorFiles, const QuorixPC::TransfFileInfo &task);
    ~TransfThread() override;

    // Before a restart of a normal task: the next run continues from the stored resume point.
    void setTask(const QuorixPC::TransfFileInfo &task);
    // Before a restart of a re-upload task: the files still to send and the bytes done before.
    void setErrorFiles(const QList<QStringList> &files, qint64 base);
    // Asks the running engine to pause; a held task is left alone by an automatic start-all.
    void requestPause(bool hold);
    // Asks the running engine to pause without changing whether the task is held.
    void pauseRun();
    // The same pause for the program's end: the request under way ends at once (MyHttp::abort).
    void abortRun();
    bool isHeld() const;
    bool isRedoTask() const;
    // The temporary file of a stopped download when it is this task's own: for a file, written by
    // one of its runs, in this session or before the client restarted; for a folder, the file a
    // run of this session was in when it stopped. Empty otherwise.
    QString ownTemporaryFile() const;
    // Removes that temporary file when it is still a plain file of the user's, reached from the
    // download's chosen folder without following a link; whatever another user has put at its
    // name stays. False when the user's file is there and could not be removed.
    bool removeOwnTemporaryFile() const;
    QString taskId() const;
    int progressType() const;
    int taskResult() const;

    // Starts the next run with no pause or cancel left over from the last one.
    void startRun();
    // For a folder whose size is not known: measures it without waiting and reports the size
    // through getfileordirsize.
    void measureFolderSize();

signals:
    void pause();
    void cancel();
    void myfinished(const QString &id, int result, int progresstype);
    void valuechange(const QString &id, qint64 dirDone, qint64 offset, qint64 fileDone,
                     int stopnum, int progresstype);
    void speedchanged(const QString &id, qint64 speed, int progresstype);
    void isrunning(const QString &id, bool running, int progresstype, int area);
    void getfileordirsize(const QString &id, bool safebox, qint64 size, bool upload);
    void askrunerrorfile(const QString &id, const QString &filename, int area, int failed);

public slots:
    void onIsRunning(bool running);
    void onValueChanged(qint64 dirDone, qint64 offset, qint64 sent, qint64 chunkBase, int stopnum,
                        const QString &pid);
    void onSpeedChanged(qint64 speed);
    void onUpdirErrorAddFile(const QString &filename, const QString &localPath,
                             const QString &remotePath, qint64 size);
    void OnRedoUpSucceedSlot(const QString &localPath, const QString &remotePath);

protected:
    void run() override;

private:
    void connectRequests();
    void runNormalTask();
    void runRedoTask();
    // After a re-upload that went through its list (or stopped for the network or the box's
    // disk): the folder upload's record names the files still not sent, with their causes.
    void recordFilesStillMissing(quint64 generation, const MyHttp &engine, const QSet<QString> &sent,
                                 const QString &stopText);
    // The done text of a download some of whose names were saved shortened; empty otherwise.
    QString shortenedNamesOf(const MyHttp &engine) const;
    // The files a done folder upload went without, over all its runs: their count, and in
    // statusText how many and the first with their causes.
    int describeFilesLeftOut(const MyHttp &engine, QString *statusText) const;
    void attachEngine(MyHttp *engine);
    void detachEngine();
    void forwardPause();
    void forwardCancel();
    TaskResult mapOutcome(const MyHttp &engine, QString *statusText) const;
    QStringList newRow() const;
    int reportedProgressType() const;
    int reportedArea() const;

    quint8 m_TaskKind = 1;  // 1 normal, 2 re-upload
    TransferArea m_RedoArea = TransferArea::Normal;
    QList<QStringList> m_ErrorFiles;
    qint64 m_RedoBase = 0;
    QuorixPC::TransfFileInfo m_Task;
    std::atomic<int> m_TaskStopNum{0};
    bool m_IsResume = false;
    std::atomic<bool> m_HasRun{false};
    std::atomic<bool> m_IsHeld{true};
    QString m_TaskId;
    // The last run's result as the end signal carries it; 0 before a run has ended.
    std::atomic<int> m_TaskResult{0};

    // The store generation of the running run, for the writes the task thread hands in.
    quint64 m_Generation = 0;
    // The file of the stored folder resume point and its size (empty: not known).
    QString m_ResumeFile;
    qint64 m_ResumeFileSize = 0;
    // The identity of the source the stored resume point was read from (empty: none kept).
    QString m_ResumeSource;
    // Written by the run before it ends; read once it has ended.
    QString m_FolderTemporaryFile;
    std::atomic<qint64> m_MeasuredSize{0};
    // Why each file this task's runs went without failed (local path to cause); written and read
    // by the runs only.
    QHash<QString, QString> m_FailureCauses;

    // Pause and cancel reach the engine of the running run, if there is one; a request made
    // before the engine exists is applied when it does.
    QMutex m_EngineMutex;
    MyHttp *m_Engine = nullptr;
    bool m_PauseRequested = false;
    bool m_AbortRequested = false;
    bool m_CancelRequested = false;
};
