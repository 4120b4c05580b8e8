#pragma once

#include "FileRecords.h"

#include <QThread>

#include <atomic>

// Fetches one box file into the client's folder of copies for opening and, once it is there
// whole, opens it with the desktop's default application. The progress tip stops it through
// stopdownload(); a stopped, failed or unsafe copy is never opened. A copy that could not be
// fetched or opened (for a stop nothing) is reported by openfailed() before the thread ends; a
// whole copy that the desktop has no program to open with, by noprogram().
class DownloadTempFileThread : public QThread
{
    Q_OBJECT

public:
    explicit DownloadTempFileThread(QuorixPC::FileInfo file);
    ~DownloadTempFileThread() override;

    // Where the copy of a box file for opening lives; the open action reuses a copy there whose
    // size and time match the record.
    static QString localCopyPath(const QuorixPC::FileInfo &file);

signals:
    void valuechange(qlonglong done, qlonglong total);
    void stopdownload();
    void openfailed();
    void noprogram();

public slots:
    void OnValueChange(qlonglong dirDone, qlonglong offset, qlonglong sent, qlonglong chunkBase,
                       int stopnum, const QString &pid);

protected:
    void run() override;

private:
    const QuorixPC::FileInfo m_file;
    // Set on the thread that asks for the stop, read by run() once the download has returned.
    std::atomic<bool> m_stopped{false};
};
