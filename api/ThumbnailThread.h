#pragma once

#include "PictureDecoder.h"
#include "ThumbnailCache.h"

#include "FileRecords.h"

#include <QThread>
#include <QVariant>

#include <condition_variable>
#include <mutex>

// The time-axis page's one background worker for thumbnails. The page hands it each listing
// page's records with the page's generation; the worker fetches the box's thumbnail of every
// picture and video that is not cached yet, letterboxes it into the local thumbnail cache and
// reports the finished records back in batches of 9 (fewer when its queue runs dry), so that the
// page repaints once per batch. A record finished for an older generation is never reported.
//
// addTasks, clear and stop are called on the GUI thread and never wait for a download.
class ThumbnailThread : public QThread
{
    Q_OBJECT

public:
    static constexpr int kBatchSize = 9;
    static constexpr int kThumbWidth = 200;
    static constexpr int kThumbHeight = 170;
    // Pictures whose header announces more pixels than this are not decoded: a hostile or broken
    // reply must not make the client allocate gigabytes.
    static constexpr qint64 kMaxPixels = PictureDecoder::kMaxPixels;

    ThumbnailThread();
    ~ThumbnailThread() override;

    void addTasks(QuorixPC::FileInfoList tasks, int generation);
    void clear();
    // The loop ends after the record in progress; the caller then waits for the thread.
    void stop();
    // Starts the loop unless it runs already.
    void startThread();
    // Records still waiting; the one in progress is no longer counted.
    int pendingCount();

    // "http://ip:port/nexum/v1/file/thumbnail?session=...&path=..." with the box path's UTF-8
    // bytes percent-encoded, "/" included. Carries the session token: never logged.
    static QByteArray thumbnailUrl(const QString &boxPath);
    // The pause before each request, so that the box sees at most about 20 a second.
    static void setRequestPause(unsigned long ms);

signals:
    void OnIconUpdate(QVariant files, int generation);

protected:
    void run() override;

private:
    enum class Outcome { Dropped, Made };
    Outcome process(const QuorixPC::FileInfo &file);
    bool fetchRaw(const QuorixPC::FileInfo &file);
    void flushLocked();

    bool running = true;
    int batchCount = 0;
    QuorixPC::FileInfoList results;
    std::condition_variable wake;
    std::mutex lock;
    QuorixPC::FileInfoList pending;
    int generation = -1;
};
