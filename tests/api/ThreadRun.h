#pragma once

#include <QObject>
#include <QSignalSpy>
#include <QThread>

// Starts a request thread the way its creators do (finished() -> deleteLater(), start()) and
// waits until it has deleted itself. Spies on its signals are set up by the caller beforehand.
inline bool runUntilDeleted(QThread *thread, int timeoutMs = 30000)
{
    QSignalSpy destroyed(thread, &QObject::destroyed);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return destroyed.wait(timeoutMs);
}
