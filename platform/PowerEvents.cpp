/*
 * Turns logind's announcements of sleep and shutdown on the system bus into Qt signals. The
 * constructor subscribes, and the private slots then run on each announcement and pass it on.
 */
#include "PowerEvents.h"

#include <QDBusConnection>

namespace {
const char kService[] = "org.freedesktop.login1";
const char kPath[] = "/org/freedesktop/login1";
const char kInterface[] = "org.freedesktop.login1.Manager";
}

PowerEvents::PowerEvents(QObject *parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    const QString service = QString::fromLatin1(kService);
    const QString path = QString::fromLatin1(kPath);
    const QString interface = QString::fromLatin1(kInterface);
    m_connected = bus.connect(service, path, interface, QStringLiteral("PrepareForSleep"), this,
                              SLOT(onPrepareForSleep(bool)));
    // The connect call stands left of && so that it runs even when the first subscription failed;
    // m_connected ends true only when both succeeded.
    m_connected = bus.connect(service, path, interface, QStringLiteral("PrepareForShutdown"), this,
                              SLOT(onPrepareForShutdown(bool))) && m_connected;
}

void PowerEvents::onPrepareForSleep(bool start)
{
    emit suspendChanged(start);
}

void PowerEvents::onPrepareForShutdown(bool start)
{
    // false means a shutdown that was announced has been called off.
    if (start)
        emit shuttingDown();
}
