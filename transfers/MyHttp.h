#pragma once

#include "CurlHandles.h"
#include "FileRecords.h"
#include "LocalFile.h"
#include "TransferResult.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <memory>
#include <optional>

namespace tessaro::transfers {
struct BoxJsonRequest;
class LocalFolder;
class ReadAhead;
}

// The transfer engine: carries out one transfer between this computer and the box over HTTP, on
// the thread that calls it, and reports progress, speed and outcome. Every run gets a fresh object
// on the stack of its worker thread. The operations block; afterwards the caller reads m_Result,
// m_ErrorText, m_Cancel and m_Pause.
//
// The results are listed in TransferResult.h.
class MyHttp : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kChunkSize = 4194304;

    explicit MyHttp(QObject *parent = nullptr);
    ~MyHttp() override;

    // sourceIdentity is the one the resume point came with (SourceIdentity's text): the upload
    // continues at offset only while the source still has it, and starts over under a new upload
    // id otherwise, or when it is empty.
    void setResumeState(qint64 offset, const QString &pid, const QString &sourceIdentity = QString());
    void setDirResumeState(int stopnum, qint64 offset, const QString &pid);
    void setStopNum(int stopnum);
    // Whether a temporary file found beside a download's target is this task's own, left by its
    // paused run (the default), or belongs to someone else: a new task never continues one.
    void setTemporaryFileIsOwn(bool own);
    // The temporary file the last download of this engine took as its own (empty: none yet).
    QString ownTemporaryFile() const { return m_OwnTemporaryFile; }
    // Whether the user agreed to replace what is at the target (the overwrite question); without
    // it a download never replaces an existing file.
    void setReplaceApproved(bool approved);
    // When the first of this task's earlier runs began (invalid for a task's first run): a file
    // changed since then and before this run began was put in place by one of those runs, so
    // this run may replace it (a run killed before its end was saved, a failed download queued
    // again from the list).
    void setEarlierRunsBegan(const QDateTime &began);

    // The engine's connections, for the next engine to go on with (a backup upload makes a new
    // engine for every file, each on a new run of its thread; a new connection per file would
    // cost more than the file).
    tessaro::transfers::CurlShare connectionCache() const;
    // Before the engine's first request only; a null cache is ignored.
    void setConnectionCache(const tessaro::transfers::CurlShare &cache);

    // Which file the saved folder resume point was taken in (as dirResumePointChanged reported
    // it); a resumed folder upload applies the saved offset and upload id only when the file at
    // that position is still this one. An empty path means the file is not known.
    // sourceIdentity is that file's identity with the point, as for setResumeState.
    void setDirResumeFile(const QString &localPath, qint64 size,
                          const QString &sourceIdentity = QString());

    void uploadFile(const QString &localPath, const QString &remotePath, bool overwrite);
    void downloadFile(const QString &devicePath, const QString &localPath, qint64 expectedSize);

    // A local folder tree into a folder on the box; isResume continues from the point given to
    // setDirResumeState (and setDirResumeFile) before the call. When it ends done with files
    // left out, m_ErrorText tells how many and names the first with their causes.
    void uploadDir(const QString &localDir, const QString &remoteDir, bool isResume);
    // Files an earlier folder upload gave up on: each entry is (local path, remote path, ...).
    void reUploadErrorFiles(const QList<QStringList> &files);
    // A box folder tree into a new local folder; continues after the first m_StopNum files (set
    // with setStopNum) when resuming.
    void downloadDir(int area, const QString &deviceFolder, const QString &localFolder);
    // One box file to be opened locally: reused when a copy of that size and time is there,
    // otherwise fetched completely, stamped with the box's time and made read-only. m_Result 0
    // means the file at localPath is whole.
    void downloadTempFile(const QString &devicePath, const QString &localPath, qint64 size,
                          const QDateTime &time);

    // Outcome, read by the caller after an operation.
    TransferResult m_Result = TransferResult::Success;
    QString m_ErrorText;
    // The 16 MD5 bytes of the file the last uploadFile sent whole, as the box checked them;
    // empty when it sent nothing, failed, or sent a file too large to be hashed.
    QByteArray m_SentDigest;
    // Written by pause(), resume() and cancel() on the owner's thread while the operation polls
    // them on the worker thread.
    std::atomic<bool> m_Cancel{false};
    std::atomic<bool> m_Pause{false};
    // A pause that ends the request under way at once (abort()).
    std::atomic<bool> m_Abort{false};
    int m_FailedCount = 0;
    // The files a folder upload or a re-upload tried and went on without, in the order they
    // failed: each its local path and the cause the user reads.
    QList<QPair<QString, QString>> m_FailedFiles;
    // How many names of a folder download's tree were too long for the local file system and
    // were saved shortened, and the first of them: its box name and the name it was saved under.
    int m_ShortenedCount = 0;
    QPair<QString, QString> m_FirstShortened;

    // The speed averaging over the last eight samples; public for its table test.
    qint64 averageSpeed(qint64 sample);
    // Called by the requests' progress callbacks (about once a second, also while nothing
    // arrives): once no byte has moved for kStandstillMs the reported speed falls to zero.
    void watchStandstill();
    static constexpr qint64 kStandstillMs = 3000;

    // The bytes the last download left in its temporary file for a later run (a pause, a full
    // disk, a lost connection); 0 when it left none.
    qint64 keptBytes() const { return m_KeptBytes; }

public slots:
    void pause();
    void resume();
    void cancel();
    // A pause for the program's end: the request under way ends at once, without waiting for the
    // box's next bytes or a silent second. What arrived stays for the next run, as after a pause.
    // Safe to call from another thread while an operation runs.
    void abort();

signals:
    // offset + sent is the position reached in the current file; during an upload request it may
    // run ahead of what the box has confirmed (display only).
    void valueChange(qint64 dirDone, qint64 offset, qint64 sent, qint64 chunkBase, int stopnum,
                     const QString &pid);
    // An upload position the box has confirmed, with its upload id and the identity of the source
    // its bytes were read from (empty when no file is in progress): the only values a caller may
    // store as the resume point (setResumeState / setDirResumeState take them back).
    void resumePointChanged(int stopnum, qint64 offset, const QString &pid,
                            const QString &sourceIdentity);
    // The same point during a folder upload, with the file it lies in (empty between files):
    // what a caller stores to resume the folder and to check on resuming that the file at that
    // position is still the same one.
    void dirResumePointChanged(int stopnum, qint64 offset, const QString &pid,
                               const QString &filePath, qint64 fileSize,
                               const QString &sourceIdentity);
    void speedChange(qint64 bytesPerSecond);
    void isrunning(bool running);
    void statusChange(const QString &text);
    void filecountadd(int count, const QString &localPath);
    void updirerroraddfile(const QString &fileName, const QString &localPath,
                           const QString &remotePath, qint64 size);
    void OnRedoUpSucceedSignal(const QString &localPath, const QString &remotePath);

private:
    enum class ChunkVerdict { Done, Repeat, StartOver, Leave };

    void emitProgress();
    void emitSpeed();
    void emitResumePoint();
    void sample();
    void reportTransferTime(const QString &directionKey, const QString &directionWord,
                            const QString &timeKey);
    // The engine's request handle with every option back at libcurl's default; null (and made
    // again next time) when libcurl cannot make one.
    CURL *requestHandle();
    // How a request runs: through perform() (abort() ends it at once, and a file of a folder
    // may be read ahead meanwhile) or as curl_easy_perform runs it.
    enum class RequestRun { Abortable, Plain };
    // Sends a request of the box's JSON API on the engine's handle and connection, its reply
    // going to sink with sinkData; a pause or cancel ends it. Empty when the request could not
    // be set up, nothing having been sent.
    std::optional<CURLcode> runBoxJsonRequest(const tessaro::transfers::BoxJsonRequest &request,
                                              int timeoutMs, curl_write_callback sink,
                                              void *sinkData, RequestRun run);
    bool sessionChanged() const;
    void takeSessionCopies();
    // Sleeps for a retry pause, waking early when a pause or cancel arrives. Nothing moves
    // meanwhile: the speed is reported as zero.
    void waitRetry(int milliseconds);
    // The speed is zero from now on, until bytes move again.
    void reportStandstill();

    // Upload helpers
    struct UploadPlan;
    bool openUploadSource(UploadPlan &plan);
    // Ends the upload of a source that changed while it was sent: nothing more of it goes out.
    void failChangedSource(const UploadPlan &plan, const char *how);
    ChunkVerdict sendChunk(UploadPlan &plan, const char *data, qint64 size, int &tries);
    // After the box forgot an upload whose last chunk went out: whether the file stands on the
    // box whole under its name (its answer to that chunk was lost, not the chunk).
    enum class BoxCopy { Whole, NotWhole, Unknown };
    BoxCopy boxCopyOf(const UploadPlan &plan);
    // Runs a request to its end as curl_easy_perform does, except that abort() ends it at once;
    // when a file of a folder is waiting to be read ahead, it is read once the request is sent,
    // while the box works on it.
    CURLcode perform(CURL *handle);
    // Wakes the request under way, so that its callbacks look at the stop flags now.
    void wakeRequest();
    // Back to the position the box has confirmed, in the count and in the file.
    void rewindToConfirmed();
    // The thumbnail of a large picture, sent on its own once the file is complete.
    void startThumbnailUpload(const QString &localPath, const QString &remotePath);

    static int uploadProgressCallback(void *object, curl_off_t dltotal, curl_off_t dlnow,
                                      curl_off_t ultotal, curl_off_t ulnow);
    static size_t uploadReplyCallback(char *data, size_t size, size_t count, void *object);
    static size_t downloadWriteCallback(char *data, size_t size, size_t count, void *object);

    // Folder upload helpers
    // nativeDir: the folder's bytes; faithful: whether its path's text gives them back (its
    // files are failures otherwise).
    void uploadDirLevel(const QByteArray &nativeDir, const QString &localDir,
                        const QString &remoteDir, bool isResume, bool faithful);
    void checkDirResumePoint(const QString &localDir);
    void createBoxFolder(const QString &remoteDir);
    void leaveFileAt(int stopnum);

    // Folder download helpers
    struct FolderWalk;
    // One level: made in parent (the folder the level above made and holds open) and entered
    // without following a link; localFolder is its path, for the logs and the file names.
    void downloadDirLevel(FolderWalk &walk, const QString &deviceFolder,
                          const tessaro::transfers::LocalFolder &parent, const QString &localFolder);
    // One listing page; the page count comes with page 0. False (m_Result 9, 1 or 2) when the
    // page could not be had.
    bool listBoxFolderPage(int area, const QString &deviceFolder, int page,
                           QuorixPC::FileInfoList &entries, int *pages);
    struct LevelNames;
    // A file whose own place fails (its name taken or not storable, its temporary file refused)
    // is counted in walk and the walk goes on; any other failure ends the walk.
    void downloadDirFile(FolderWalk &walk, const QuorixPC::FileInfo &entry,
                         const tessaro::transfers::LocalFolder &folder, const QString &localPath,
                         LevelNames &levelNames);
    void failFolderWalk(const QString &text);

    // The download of one file into a temporary file that replaces the target once complete; both
    // are made, continued and renamed in folder (the open folder of localPath), never by path.
    // forOpening: no earlier partial file is continued and no transfer time is reported.
    // mayReplace: whether an existing target may be replaced by the finished file.
    void receiveFile(const tessaro::transfers::LocalFolder &folder, const QString &devicePath,
                     const QString &localPath, qint64 expectedSize, bool forOpening, bool mayReplace);
    // Moves the finished temporary file (the one with inode tempInode) to the target; false
    // (m_Result and m_ErrorText set) when it could not, when another file has taken the temporary
    // name meanwhile, or when a target that may not be replaced is in the way.
    bool putInPlace(const tessaro::transfers::LocalFolder &folder, const QString &tempName,
                    quint64 tempInode, const QString &target, bool mayReplace);
    // Whether an existing target may be replaced: the user agreed to replace it, an earlier run of
    // this task put it there, or it is the file a stopped run was in; within a folder walk
    // (walkStarted valid) only when it was there before the walk began, so that one the walk wrote
    // itself or one that appeared meanwhile stays.
    // A target listed under another spelling (a case-insensitive file system) is never replaced;
    // listedNames, when given, is the folder's listing to tell that by (read now otherwise).
    bool mayReplaceTarget(const tessaro::transfers::LocalFolder &folder, const QString &name,
                          const QDateTime &walkStarted = QDateTime(),
                          bool stoppedRunsFile = false,
                          const QSet<QByteArray> *listedNames = nullptr) const;

    tessaro::transfers::LocalFile m_File;
    // During a folder upload: the next small file of the folder, read and hashed while the
    // current file's request waits for the box's answer.
    std::unique_ptr<tessaro::transfers::ReadAhead> m_ReadAhead;
    // The file to read ahead during the current file's request.
    QString m_ReadAheadNext;
    // The chunk and hashing buffer of uploads, kept for the engine's life.
    QByteArray m_ChunkBuffer;
    // Declared before the request handle: it must outlive every handle that used it.
    tessaro::transfers::CurlShare m_Connections;
    // The handle every request of this engine runs on in turn (requestHandle), and the request
    // in flight (null between requests).
    tessaro::transfers::CurlEasy m_Handle;
    // What every request runs in, so that the engine can work while the box answers and abort()
    // can wake it. Made with the engine and kept for its life: abort() uses it from another thread.
    const tessaro::transfers::CurlMulti m_Multi;
    CURL *m_Curl = nullptr;
    int m_CurlCode = 0;
    int m_HttpCode = -1;
    qint64 m_FileSize = 0;
    qint64 m_SentSize = 0;
    qint64 m_Offset = 0;
    qint64 m_DirDoneSize = 0;
    qint64 m_ChunkBase = 0;
    // The file bytes of the request in flight: its count of sent bytes also holds the form's own.
    qint64 m_ChunkBytes = 0;
    int m_ProgressTicks = 0;
    QString m_SessionIp;
    QString m_SessionPort;
    QString m_SessionToken;
    QString m_Pid;
    // The identity the caller's resume point came with (size -1: none), and that of the source
    // now being sent, reported with each resume point.
    tessaro::transfers::LocalFile::Stamp m_ResumeSource;
    QString m_SourceIdentity;
    int m_FileCount = 0;
    QByteArray m_UploadCallBackBuf;
    int m_FailStreak = 0;
    int m_StopNum = 0;
    bool m_Skipping = true;
    qint64 m_ElapsedMs = 0;
    QDateTime m_LastSampleTime;
    qint64 m_LastSampleSize = 0;
    qint64 m_Speed = 0;
    std::array<qint64, 8> m_SpeedSamples{};
    int m_SpeedSampleCount = 0;
    // The position last seen moving, and since when it has stood there.
    qint64 m_MovedPosition = -1;
    QElapsedTimer m_SinceMoved;

    // The file of a folder upload in progress, and the one the saved resume point lies in.
    bool m_InDirUpload = false;
    QString m_DirFilePath;
    qint64 m_DirFileSize = 0;
    QString m_ResumeFilePath;
    qint64 m_ResumeFileSize = -1;

    // Download state beyond the shared fields: whether a local write failed (the request is then
    // aborted and the file never accepted).
    bool m_LocalWriteFailed = false;
    // The errno-style code of that write.
    int m_LocalWriteError = 0;
    // The box sent more than it listed; the request was cut there.
    bool m_LongerThanListed = false;
    // The most bytes the current download may hold: the listed size (and the safebox's slack).
    qint64 m_ByteLimit = 0;
    bool m_TemporaryFileIsOwn = true;
    QString m_OwnTemporaryFile;
    qint64 m_KeptBytes = 0;
    bool m_ReplaceApproved = false;
    QDateTime m_EarlierRunsBegan;
};
