/*
 * Asks the desktop's file manager over the session bus to select a file, and opens the file's
 * folder when that fails. Without a bus the fallback runs at once; otherwise a watcher waits for
 * the answer and falls back on an error. Both ways go through openFolderOf, which reports failure
 * through tell.
 */
#include "DesktopReveal.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

namespace tessaro::platform {

namespace {

// Called with the context it was given, or without one.
void tell(const QPointer<QObject> &context, bool hadContext, const std::function<void()> &failed)
{
    // A null guard can mean that no context was given or that it has since been destroyed.
    // hadContext tells the two apart, and only the second drops the callback.
    if (!failed || (hadContext && !context))
        return;
    failed();
}

void openFolderOf(const QString &path, const QPointer<QObject> &context, bool hadContext,
                  const std::function<void()> &failed)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        return;
    qInfo() << "Could not open the folder of a transferred file.";
    tell(context, hadContext, failed);
}

} // namespace

void RevealInFolder(const QString &path, QObject *context, std::function<void()> failed)
{
    const QPointer<QObject> guard(context);
    const bool hadContext = context != nullptr;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolderOf(path, guard, hadContext, failed);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // Owned by the application, not the context, so the fallback still opens the folder after the
    // context is gone. No answer within 5000 ms counts as an error.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, path, guard, hadContext, failed] {
        if (watcher->isError())
            openFolderOf(path, guard, hadContext, failed);
        watcher->deleteLater();
    });
}

} // namespace tessaro::platform
