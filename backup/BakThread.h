#pragma once

#include "BackupOutcome.h"
#include "CurlHandles.h"
#include "FileRecords.h"

#include <QMutex>
#include <QString>
#include <QThread>

#include <memory>

class BakUpSizeSqlThread;
class MyHttp;

// Uploads one file of a backup pass and keeps the file's record up to date: the row before the
// upload, the confirmed bytes while it runs, the outcome after it. A pass keeps one object and
// hands it each file with upload(), which runs on the pass's own thread; todonext() is the last
// thing every file's run does. start() alone uploads the file given once on the object's own
// thread and ends it.
//
// Outcome (result()): done, paused, cancelled or failed, with diskFull() or networkFailure()
// telling the two failures a pass stops for; myfinished() carries its stored value. A paused or interrupted file is
// uploaded again from its start: a backup upload never continues an earlier one.
class BakThread : public QThread
{
    Q_OBJECT

public:
    // recordId: the file's record id when the caller has worked it out already (it is the digest
    // of the path pair, and a burst of small files would pay for it twice); empty: worked out here.
    explicit BakThread(const QuorixPC::BakFileInfo &file, const QString &recordId = QString());
    ~BakThread() override;

    // Prepares the object for the next file; never while a file is being uploaded.
    void setFileInfo(const QuorixPC::BakFileInfo &file, const QString &recordId = QString());

    // Uploads the file given last on the calling thread and returns once its outcome is known
    // (todonext() has been emitted). The engine and its connections stay for the next file of
    // the same thread: a burst of small files would otherwise pay for a new engine per file, and
    // for handing each file to another thread and back, more than the upload itself. Pause,
    // resume and cancel reach the upload from any thread.
    void upload();

    // The last run's outcome, readable after todonext() until the next run starts.
    BackupOutcome result() const { return m_Result; }
    bool diskFull() const { return m_DiskFull; }
    bool networkFailure() const { return m_NetworkFailure; }
    QString errorText() const { return m_ErrorText; }
    QString recordId() const { return m_RecordId; }

signals:
    void myfinished(int result);
    void valuechange(qlonglong sent, qlonglong progress);
    void speedchanged(qlonglong speed);
    void todonext();
    void isrunning(bool running);
    // Reach the running upload at once, from whichever thread emits them.
    void pause();
    void resume();
    void cancel();

public slots:
    void onValueChanged(qint64 total, qint64 offset, qint64 sent, qint64 confirmed, int stopnum,
                        const QString &pid);
    void onSpeedChanged(qint64 speed);
    void OnPauseSlot();

protected:
    void run() override;

private:
    // One file on the running thread, with the engine the thread keeps.
    void uploadOne(MyHttp &http);
    // Gives a new engine the last engine's connections and hands its signals to this object's.
    void wire(MyHttp &http);
    void forward(void (MyHttp::*control)());

    QuorixPC::BakFileInfo m_File;
    QString m_RecordId;
    // The id the caller handed in with the file (empty when it did not).
    QString m_GivenRecordId;
    qint64 m_Sent = 0;
    qint64 m_Progress = 0;
    qint64 m_LastSizeWrite = 0;
    BackupOutcome m_Result = BackupOutcome::None;
    bool m_DiskFull = false;
    bool m_NetworkFailure = false;
    QString m_ErrorText;
    quint64 m_Generation = 0;

    // The running upload, reached by pause/resume/cancel from other threads.
    QMutex m_HttpMutex;
    MyHttp *m_Http = nullptr;
    // Touched on the uploading thread only (and after it ended).
    std::unique_ptr<BakUpSizeSqlThread> m_SizeWriter;
    // The engine of upload(), made on the thread that uploads with it. It may be deleted from
    // another thread once no upload runs, because nothing posts events to it: pause, resume and
    // cancel are direct calls under m_HttpMutex. A queued connection to it would break that.
    std::unique_ptr<MyHttp> m_Engine;
    // The connections the last upload's engine left, for the next file's engine.
    tessaro::transfers::CurlShare m_Connections;
    QString m_ConfirmedPid;
};
