#pragma once

#include "BackupRules.h"
#include "BackupWait.h"
#include "BakRecordStates.h"
#include "BoxFolderMaker.h"
#include "FileRecords.h"
#include "TaskThread.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QVariant>
#include <QWaitCondition>

#include <QSet>
#include <QStringList>

#include <atomic>
#include <future>
#include <memory>
#include <optional>

class BakThread;

// The incremental backup pass: backs up single files as soon as they are reported changed.
// Reported paths collect in a map (one entry per path, ascending); whenever it holds any, a batch
// matches each to its slot, applies the full pass's rules and uploads it through the pass's own
// BakThread. The thread runs batch after batch until it is stopped.
class BakFileListThread : public QThread
{
    Q_OBJECT

public:
    BakFileListThread();
    ~BakFileListThread() override;

    // 0 idle or stopping, 3 waiting for paths, 1 in a batch, 2 paused.
    PassState backupState();
    void pauseBackup();
    void resumeBackup();
    void cancelBackup();
    // Starts the thread unless it runs already. The flags of the last run are reset here and not
    // in run(), so a stop ordered before the new thread gets to run is kept.
    void startPass(QThread::Priority priority = QThread::InheritPriority);
    // Ends the pass as stopBackup does, but lets an upload that runs end on its own: a file the
    // box is receiving is not cut off only to be sent again by the pass that comes next.
    void stopAfterUpload();
    // Ends the thread: waiting, at once; in a batch, after the file being uploaded is cancelled.
    void stopBackup();
    void clearPending();
    int pendingCount();

public slots:
    void onAddFileList(const QString &path);
    void onValueChanged(qlonglong sent, qlonglong progress);
    void onSpeedChanged(qlonglong speed);

signals:
    void getfiles(QVariant file);
    void torun();
    void getfilesover(bool diskFull);
    void pause();
    void resume();
    void cancel();
    void valuechanged(qlonglong sent, qlonglong progress);
    void speedchanged(qlonglong speed);
    void filenamechanged(QString name);
    void filebakstart();
    void filebakend();
    void isitemrunning(bool running);

protected:
    void run() override;

private:
    struct Slot {
        QString slotId;
        QString localFolder;
        QString remoteRoot;
    };
    enum class PathEnd { Next, EndBatch };

    // Waits for paths; false when stopped.
    bool waitForWork();
    // What both stops share: nothing pending is sent, a wait for paths or in the pause ends, and a
    // paused batch runs on to see the stop. Whether the batch was paused.
    bool raiseStop();
    void runBatch();
    PathEnd handlePath(const QString &path, const QList<Slot> &slotRows);
    bool takeFirst(QString &path);
    // The entries the reported text path stands for besides the one it opens (LookAlikePaths):
    // each file among them, and each file below a folder among them, gets the failed record of a
    // name that is not its own bytes, as the full pass gives it. Nothing of them is sent.
    PathEnd recordLookAlikes(const QString &path, const QString &targetFolder);
    void recordUnsendable(const QByteArray &nativePath, const QString &folderPath,
                          const QString &name, const QString &targetFolder,
                          const BackupRules::FileStat &stat);
    // Where a pending path lies and goes, worked out from the path and its slot alone.
    struct PathPlace {
        QString folderPath;  // absolute, no trailing "/"
        QString name;
        QString targetFolder;
        QString id;  // the file's record id; empty until asked for
    };
    // The place of path in slot, worked out once per batch: the read ahead and the path's own
    // check both need it. The reference lives until the next call.
    PathPlace &placeOf(const QString &path, const Slot &slot);
    // The same worked out afresh, on any thread (its record id still empty).
    static PathPlace placeFor(const QString &path, const Slot &slot);
    static const QString &idOf(PathPlace &place);
    // What the check needs of the record of the file at path in its slot, from the records read
    // ahead when there; false when the file has no record. id: the record's id, with or without
    // a record, for the upload that may follow.
    bool recordOf(const QString &path, const Slot &slot, const QList<Slot> &slotRows,
                  BakFileState &state, QString &id);
    // A pending path and its file's record id, worked out from the path alone.
    struct AheadPath {
        QString path;
        QString id;
    };
    QList<AheadPath> aheadPathsOf(const QStringList &paths, const QList<Slot> &slotRows);
    void keepAhead(const QList<AheadPath> &paths, const QHash<QString, BakFileState> &states);
    // What a read of the coming paths brings: their places with their record ids, and their
    // records.
    struct ComingRecords {
        QList<QPair<QString, PathPlace>> places;
        QList<AheadPath> paths;
        QHash<QString, BakFileState> states;
    };
    static QStringList idsOf(const QList<AheadPath> &paths);
    // Reads the records of up to count pending paths from from on, and waits for them.
    void readAhead(const QString &from, const QList<Slot> &slotRows, int count);
    // Starts reading the records of the pending paths after the current one while the current
    // file is sent; the first check that misses the records at hand takes them in.
    void readComing(const QString &current, const QList<Slot> &slotRows);
    void takeComing();
    void clearAhead();
    void dropPath(const QString &path);
    QString realFolderOf(const QString &folder);
    BakThread *uploader(const QuorixPC::BakFileInfo &file, const QString &recordId);

    QMutex m_Mutex;
    QWaitCondition m_Arrived;
    QMap<QString, int> m_Pending;
    // The path whose upload runs, out of the map, until its outcome is handed to the store.
    QString m_Sending;
    // Whether the path waits in the map or is being sent; any thread.
    bool holds(const QString &path);
    // The path leaves the map for its upload.
    void startSending(const QString &path);
    void endSending();
    // The full pass's count of ended uploads when this batch began: once it moved, the record of
    // a file is read afresh before the file is judged.
    quint64 m_FullPassEndsAtStart = 0;

    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_Waiting{false};
    std::atomic<bool> m_Paused{false};
    BackupWait m_PauseWait{m_Stop};

    Slot m_Current;
    // The store's generation the batch began in; its handed-in writes go to that table only.
    quint64 m_Generation = 0;
    std::unique_ptr<BakThread> m_Uploader;
    BoxFolderMaker m_Folders;
    QString m_Excluded;
    // The real location of each slot folder the batch has met, looked up once per batch.
    QHash<QString, QString> m_RealFolders;
    // Records of pending paths read in one statement for several files, by path (state null:
    // none), with the id they were read by; each is used once, for the file's next check in this
    // batch.
    struct AheadRecord {
        QString id;
        std::optional<BakFileState> state;
    };
    QHash<QString, AheadRecord> m_Ahead;
    // Paths whose records are in m_Ahead or being read, until their check takes them.
    QSet<QString> m_AheadPaths;
    // Places of the paths met in this batch, until their check is done.
    QHash<QString, PathPlace> m_Places;
    // Where the coming records are read, kept for the pass's life.
    TaskThread m_Reader{"BakReadAhead"};
    std::future<ComingRecords> m_Coming;
    // Checks since the coming files were last looked at while records were at hand.
    int m_ChecksSinceLook = 0;
    bool m_DiskFull = false;
    int m_Failed = 0;
};
