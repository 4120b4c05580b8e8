#pragma once

#include "CurlHandles.h"
#include "LocalFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <memory>

namespace tessaro::transfers {
class SourceCopy;
}

// The transfer engine: carries out one transfer between this computer and the box over HTTP, on
// the thread that calls it, and reports progress, speed and outcome. Every run gets a fresh object
// on the stack of its worker thread. The operations block; afterwards the caller reads m_Result,
// m_ErrorText, m_Cancel and m_Pause.
//
// Result codes: 0 success, 1 cancelled, 2 paused, 4 local source missing, 5 temporary file cannot
// be created (or the finished download cannot be put in place), 6 locked source too large or its
// copy failed, 7 source unreadable, 9 the box refused, 10 network failure, 11 size mismatch,
// 13 no request handle, 15 bad HTTP status, 17 the box's disk is full.
class MyHttp : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kChunkSize = 4194304;

    explicit MyHttp(QObject *parent = nullptr);
    ~MyHttp() override;

    void setResumeState(qint64 offset, const QString &pid);
    void setDirResumeState(int stopnum, qint64 offset, const QString &pid);
    void setStopNum(int stopnum);

    void uploadFile(const QString &localPath, const QString &remotePath, bool overwrite);
    void downloadFile(const QString &devicePath, const QString &localPath, qint64 expectedSize);

    // Outcome, read by the caller after an operation.
    int m_Result = 0;
    QString m_ErrorText;
    // Written by pause(), resume() and cancel() on the owner's thread while the operation polls
    // them on the worker thread.
    std::atomic<bool> m_Cancel{false};
    std::atomic<bool> m_Pause{false};
    int m_FailedCount = 0;

    // The speed averaging over the last eight samples; public for its table test.
    qint64 averageSpeed(qint64 sample);

public slots:
    void pause();
    void resume();
    void cancel();

signals:
    // offset + sent is the position reached in the current file; during an upload request it may
    // run ahead of what the box has confirmed (display only).
    void valueChange(qint64 dirDone, qint64 offset, qint64 sent, qint64 chunkBase, int stopnum,
                     const QString &pid);
    // An upload position the box has confirmed, with its upload id: the only values a caller may
    // store as the resume point (setResumeState / setDirResumeState take them back).
    void resumePointChanged(int stopnum, qint64 offset, const QString &pid);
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
    bool sessionChanged() const;
    void takeSessionCopies();
    // Sleeps for a retry pause, waking early when a pause or cancel arrives.
    void waitRetry(int milliseconds);

    // Upload helpers
    struct UploadPlan;
    bool openUploadSource(UploadPlan &plan);
    bool switchToSourceCopy(UploadPlan &plan);
    ChunkVerdict sendChunk(UploadPlan &plan, const char *data, qint64 size, int &tries);
    // Back to the position the box has confirmed, in the count and in the file.
    void rewindToConfirmed();
    // The thumbnail of a large picture, sent on its own once the file is complete; a private
    // copy the picture was read from lives until the thumbnail has been made from it.
    void startThumbnailUpload(const QString &localPath, const QString &remotePath,
                              std::shared_ptr<tessaro::transfers::SourceCopy> copy);

    static int uploadProgressCallback(void *object, curl_off_t dltotal, curl_off_t dlnow,
                                      curl_off_t ultotal, curl_off_t ulnow);
    static size_t uploadReplyCallback(char *data, size_t size, size_t count, void *object);
    static size_t downloadWriteCallback(char *data, size_t size, size_t count, void *object);

    tessaro::transfers::LocalFile m_File;
    tessaro::transfers::CurlEasy m_Curl;
    int m_CurlCode = 0;
    int m_HttpCode = -1;
    qint64 m_FileSize = 0;
    qint64 m_SentSize = 0;
    qint64 m_Offset = 0;
    qint64 m_DirDoneSize = 0;
    qint64 m_ChunkBase = 0;
    int m_ProgressTicks = 0;
    QString m_SessionIp;
    QString m_SessionPort;
    QString m_SessionToken;
    QString m_Pid;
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

    // Download state beyond the shared fields: whether a local write failed (the request is then
    // aborted and the file never accepted).
    bool m_LocalWriteFailed = false;
};
