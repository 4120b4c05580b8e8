/*
 * Sets up a notification-area icon with a menu of two entries, whose clicks leave as showWidget
 * and trayquit. The menu is popped up by hand at the cursor when the icon reports a context click.
 * A change of scale reloads the menu's font and style sheet.
 */
#include "SystemTray.h"

#include "CommonUtils.h"

#include <QAction>
#include <QCursor>
#include <QFile>
#include <QIcon>
#include <QMenu>

namespace {
const char kIcon[] = ":/appIcon.ico";
}

SystemTray::SystemTray(QObject *parent) : QSystemTrayIcon(parent)
{
    setIcon(QIcon(QString::fromLatin1(kIcon)));

    m_menu = new QMenu;
    m_menu->setStyleSheet(readStyleSheet(styleSheetPath(1.0)));
    m_openAction = new QAction(this);
    m_quitAction = new QAction(this);
    connect(m_openAction, &QAction::triggered, this, &SystemTray::showWidget);
    connect(m_quitAction, &QAction::triggered, this, &SystemTray::trayquit);
    m_menu->addAction(m_openAction);
    m_menu->addAction(m_quitAction);

    setToolTip(QObject::tr("Tessaro(客户端)"));
    m_openAction->setText(tr("打开面板"));
    m_quitAction->setText(tr("退出"));

    connect(this, &QSystemTrayIcon::activated, this, &SystemTray::ShowMenuSlot);
}

SystemTray::~SystemTray()
{
    qDebug("del systemtray");
    // The menu has no parent, so it is deleted here. Both actions are children of the icon and go
    // with it.
    delete m_menu;
}

void SystemTray::ShowMenuSlot(QSystemTrayIcon::ActivationReason reason)
{
    // The menu is not installed as the icon's context menu, so that a left click never opens it.
    if (reason == QSystemTrayIcon::Context)
        m_menu->popup(QCursor::pos());
}

void SystemTray::applyDpiScale(double scale)
{
    m_menu->setFont(GetDpiFont(scale, 57, QStringLiteral("微软雅黑")));
    m_menu->setStyleSheet(readStyleSheet(styleSheetPath(scale)));
    setIcon(QIcon(QString::fromLatin1(kIcon)));
}

QString SystemTray::styleSheetPath(double scale)
{
    return scale <= 1.5 ? QStringLiteral(":/qss/Qss/SystemTray.qss") : QStringLiteral(":/qss/Qss/SystemTray2x.qss");
}

// An unreadable file gives an empty string, which clears the menu's style sheet when passed to
// setStyleSheet.
QString SystemTray::readStyleSheet(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}
