/*
 * Downloads the update package on a thread of its own and reports the end through one of three
 * outcome signals. The constructor claims a process-wide slot; run() downloads, prunes the folder,
 * verifies the package and gives the slot up before it emits the outcome, so a receiver can start
 * another download at once.
 */
#include "AppDownloadThread.h"

#include "PruneUpdateFolder.h"
#include "UpdateSetup.h"
#include "VerifyUpdatePackage.h"
#include "libUpcast.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>

namespace {
// The running download thread, reached only under this lock (the library reports progress on
// threads of its own).
QMutex g_appDownloadMutex;
AppDownloadThread *g_appDownloadThread = nullptr;
}  // namespace

AppDownloadThread::AppDownloadThread()
{
    QMutexLocker lock(&g_appDownloadMutex);
    if (!g_appDownloadThread) {
        g_appDownloadThread = this;
        m_registered = true;
    }
}

AppDownloadThread::~AppDownloadThread()
{
    requestInterruption();
    quit();
    wait();
    unregister();
}

bool AppDownloadThread::isDownloadRunning()
{
    QMutexLocker lock(&g_appDownloadMutex);
    return g_appDownloadThread != nullptr;
}

void AppDownloadThread::reportProgress(int percent)
{
    // Emitting under the lock keeps the thread registered, and so undestroyed, until its slots are
    // served. QMutex is not recursive: a slot called directly from here must not call
    // isDownloadRunning().
    QMutexLocker lock(&g_appDownloadMutex);
    if (g_appDownloadThread)
        emit g_appDownloadThread->myvalue(percent);
}

void AppDownloadThread::unregister()
{
    QMutexLocker lock(&g_appDownloadMutex);
    // A refused thread never registered, so destroying it leaves the running one's slot alone.
    if (m_registered && g_appDownloadThread == this)
        g_appDownloadThread = nullptr;
    m_registered = false;
}

void AppDownloadThread::run()
{
    if (!m_registered) {
        qWarning() << "update download refused: another one is running";
        return;
    }
    UpdateSetup::prepareLibrary();
    const int code = lib_upcast_beginupdate();
    qDebug() << "软件升级" << code;
    // A package that is already in place goes on to verification like a fresh one.
    if (code != kUpcastOk && code != kUpcastAlreadyPresent) {
        unregister();
        emit myerror();
        return;
    }
    PruneUpdateFolder(UpdateSetup::downloadFolder());
    // The package of the version found, never merely the newest file in the folder.
    const QString path = upcast_checkedpackage().path;
    qDebug() << "upgrade filename:" << path;
    const bool good = VerifyUpdatePackage(path);
    unregister();
    if (good)
        emit myfinished();
    else
        emit myfileerror();
}
