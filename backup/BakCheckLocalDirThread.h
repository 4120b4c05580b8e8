#pragma once

#include "BackupWait.h"
#include "BackupWalk.h"
#include "BakDB.h"
#include "BoxFolderMaker.h"
#include "FileRecords.h"
#include "FullPassVerdict.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <memory>

class BakThread;
class QFileInfo;

// The full backup pass: walks every queued backup folder slot and uploads, one at a time through
// its BakThread, each file that is new or changed since its last complete upload; keeps the slot
// rows and the summary row "000" of the record store, and reports files, progress, running state
// and the verdict by signals.
//
// The object lives on the GUI thread; run() is the pass. Pause, resume and cancel reach the
// running upload at once; the pass itself only waits in a pause.
class BakCheckLocalDirThread : public QThread
{
    Q_OBJECT

public:
    BakCheckLocalDirThread(const QString &slotId, const QString &localFolder,
                           const QString &remoteRoot);
    ~BakCheckLocalDirThread() override;

    // Queues every slot the store holds a folder for, replacing queued entries of those slots.
    void loadFolders();
    // Queues a slot at the end (replacing its earlier entry) and saves its row.
    void addFolder(const QString &slotId, const QString &localFolder, const QString &remoteRoot);
    int queueSize();
    void clearQueue();
    // 0 idle or stopping, 1 walking or uploading, 2 paused.
    PassState backupState();
    void pauseBackup();
    void resumeBackup();
    // Cancels the file being uploaded; the pass goes on.
    void cancelBackup();
    // Ends the pass without a verdict; clearQueue also empties the queue.
    void stopBackup(bool clearQueue);
    // The next pass walks only these queued slots (all of them when empty); the queue stays.
    void walkOnly(const QStringList &slotIds);

    // Folder requests of the last pass (for measurements).
    int folderRequests() const { return m_LastFolderRequests.load(); }

signals:
    void getfiles(QVariant file);
    void torun();
    // The verdict as fullPassVerdictCode() gives it.
    void getfilesover(char verdict, QString text);
    void pause();
    void resume();
    void cancel();
    void valuechanged(qlonglong sent, qlonglong progress);
    void speedchanged(qlonglong speed);
    void filenamechanged(QString name);
    void filebakstart();
    void filebakend();
    void isitemrunning(bool running);
    // A slot's folder was not there, or went away while it was walked.
    void slotmissing(QString folder);

public slots:
    void onValueChanged(qlonglong sent, qlonglong progress);
    void onSpeedChanged(qlonglong speed);

protected:
    void run() override;

private:
    struct Slot {
        QString slotId;
        QString localFolder;
        QString remoteRoot;
    };
    enum class SlotEnd { Walked, Stopped, DiskFull, NetworkFailure, Missing };
    enum class FileEnd { Handled, Skipped, Stopped, DiskFull, NetworkFailure, Missing };

    SlotEnd walkSlot(const Slot &slot);
    // One file the walk found, with the digest of its record id, going to the box folder
    // targetFolder.
    FileEnd backUpFile(const Slot &slot, const BackupWalk::Entry &found,
                       const BakRecordStates::Digest &digest,
                       const QString &targetFolder);
    // The failed record of a file the walk found whose name gives no text of its own.
    FileEnd recordUnsendable(const Slot &slot, const BackupWalk::Entry &found,
                             const BakRecordStates::Digest &digest, const QString &targetFolder);
    // The slot's row back to "not completed" when a stop ends the pass.
    void endStopped(const Slot &slot);
    // Makes the entry after the current slot's the current one; false when there is none.
    bool advance();
    BakThread *uploader(const QuorixPC::BakFileInfo &file, const QString &recordId);

    QMutex m_Mutex;
    QList<Slot> m_Queue;
    QStringList m_WalkOnly;  // guarded by m_Mutex
    Slot m_Current;  // touched by the pass (and the constructor) only

    std::atomic<bool> m_Stop{false};
    BackupWait m_PauseWait{m_Stop};

    // Pass state.
    std::unique_ptr<BakThread> m_Uploader;
    // The records of the slot being walked, read when the walk enters it.
    BakRecordStates m_Records;
    // The store's generation the slot's records were read in: the stamps its checks write go to
    // that table only.
    quint64 m_RecordsGeneration = 0;
    // The incremental pass's count of ended uploads when m_Records was read: once it moved, a
    // file about to be sent has its record read afresh, as that pass may have sent it meanwhile.
    quint64 m_IncrementalEndsAtRead = 0;
    BoxFolderMaker m_Folders;
    QString m_Excluded;
    bool m_Started = false;
    int m_Failed = 0;
    std::atomic<int> m_LastFolderRequests{0};
};
