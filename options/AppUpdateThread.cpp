/*
 * Prepares the update library, initialises it if the constructor's flag asks for that, then runs
 * one check and emits a signal for a Forced or Ready outcome; other outcomes end silently.
 */
#include "AppUpdateThread.h"

#include "OnUpdateLibraryEvent.h"
#include "UpdateCheck.h"
#include "UpdateSetup.h"
#include "libUpcast.h"

#include <QDebug>

AppUpdateThread::~AppUpdateThread()
{
    requestInterruption();
    quit();
    wait();
}

void AppUpdateThread::run()
{
    UpdateSetup::prepareLibrary();
    if (m_initialiseLibrary) {
        // Held in a local because constData() points into it during the call.
        const QByteArray document = UpdateSetup::initDocument();
        qDebug() << "app update init json:" << document;
        const int code = lib_upcast_initilize(document.constData(), OnUpdateLibraryEvent);
        qDebug() << "app update init:" << code;
    }

    const UpdateCheck check = UpdateCheck::run();
    if (check.outcome == UpdateCheck::Forced)
        emit myforce(check.version, check.path);
    else if (check.outcome == UpdateCheck::Ready)
        emit myfinished(check.version, check.path);
}
