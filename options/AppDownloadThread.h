#pragma once

#include <QThread>

// Downloads the package of the version the last check found, with progress, and verifies it.
// Only one runs at a time: a thread made while another runs does nothing. The update library's
// progress reaches the running one only while it is registered (see reportProgress).
class AppDownloadThread : public QThread
{
    Q_OBJECT
public:
    AppDownloadThread();
    ~AppDownloadThread() override;

    // True while a download thread is registered (made and not yet done).
    static bool isDownloadRunning();
    // Emits myvalue on the running download thread, if there is one.
    static void reportProgress(int percent);

signals:
    void myfinished();
    void myerror();
    void myfileerror();
    void myvalue(int percent);

protected:
    void run() override;

private:
    void unregister();

    bool m_registered = false;
};
