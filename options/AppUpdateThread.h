#pragma once

#include <QString>
#include <QThread>

// The first update check of a run: initialises the update library, then checks. A version that
// is not forced is downloaded and verified before myfinished; a forced one is only reported.
// One run per object; the object deletes itself after finished.
class AppUpdateThread : public QThread
{
    Q_OBJECT
public:
    AppUpdateThread() : AppUpdateThread(true) {}
    ~AppUpdateThread() override;

signals:
    void myfinished(QString version, QString path);
    void myforce(QString version, QString path);

protected:
    // The periodic checks find the library initialised by the first one.
    explicit AppUpdateThread(bool initialiseLibrary) : m_initialiseLibrary(initialiseLibrary) {}
    void run() override;

private:
    const bool m_initialiseLibrary;
};
