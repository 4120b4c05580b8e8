#pragma once

#include "FileRecords.h"

#include <QList>
#include <QThread>

#include <atomic>

// Fetches the thumbnails of the pictures and videos of one listing that are not cached yet, one
// request per file, and tells the icon view in batches that new ones are ready. The view stops
// a loader whenever its list changes and starts another with the next generation number.
//
// Started with startRequest(), which deletes the loader when its walk has ended, stopped or not;
// its creator keeps no reference.
class IconLoaderThread : public QThread
{
    Q_OBJECT

public:
    IconLoaderThread(QList<QuorixPC::FileInfo> files, int generation);
    ~IconLoaderThread() override;

    // The request for one file: safebox pictures under 100 KiB whole, everything else through
    // the box's thumbnail route. Carries the session token; never logged.
    static QByteArray requestUrl(const QuorixPC::FileInfo &file);

public slots:
    void stop();

signals:
    void iconupdate(int generation);

protected:
    void run() override;

private:
    enum class Fetch { Done, Skipped };
    Fetch fetchRaw(const QuorixPC::FileInfo &file) const;

    const QList<QuorixPC::FileInfo> m_files;
    std::atomic<bool> m_stopped{false};
    const int m_generation;
};
