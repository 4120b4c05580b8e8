// The main window's side of the client's updates: when to look for a new version, what to do with
// the answer (badge, prompt, forced update, declined version) and starting the installer.
#include "MainWidget.h"

#include "AppUpdateThread.h"
#include "AppUpdateThread2.h"
#include "AppUpdateWidget.h"
#include "GlobalConfig.h"
#include "LaunchUpdateInstaller.h"
#include "SessionLifecycle.h"
#include "SystemTray.h"

#include <QDateTime>
#include <QIcon>
#include <QTimer>

namespace {
const char kNewVersionIcon[] = ":/appIcon2.ico";
const char kNormalIcon[] = ":/appIcon.ico";
}

qint64 MainWidget::updateNowSeconds() const
{
    return (m_updateClock ? m_updateClock() : QDateTime::currentMSecsSinceEpoch()) / 1000;
}

void MainWidget::OnStartAppUpdateCheck()
{
    qDebug("OnStartAppUpdateCheck");
    m_updateTimer->start();
    OnCheckAppUpdate001();
}

void MainWidget::OnCheckAppUpdate()
{
    if (s_suspended || !m_netStatus)
        return;
    const qint64 now = updateNowSeconds();
    if (now - m_lastUpdateCheck < qint64(g_config.appUpdateHour) * 3600 - 60)
        return;
    m_lastUpdateCheck = now;
    auto *check = new AppUpdateThread2;
    connect(check, &AppUpdateThread2::myfinished, this, &MainWidget::OnAutoCheckAppVersion);
    connect(check, &AppUpdateThread2::myforce, this, &MainWidget::OnAppUpdateForce);
    connect(check, &QThread::finished, check, &QObject::deleteLater);
    emit appUpdateCheckStarted(false);
    check->start(QThread::InheritPriority);
}

void MainWidget::OnCheckAppUpdate001()
{
    auto *check = new AppUpdateThread;
    connect(check, &AppUpdateThread::myfinished, this, &MainWidget::OnAutoCheckAppVersion001);
    connect(check, &AppUpdateThread::myforce, this, &MainWidget::OnAppUpdateForce);
    connect(check, &QThread::finished, check, &QObject::deleteLater);
    emit appUpdateCheckStarted(true);
    check->start(QThread::InheritPriority);
}

void MainWidget::OnAutoCheckAppVersion(QString version, QString path)
{
    qDebug("OnAutoCheckAppVersion");
    promptForUpdate(version, path, true);
}

void MainWidget::OnAutoCheckAppVersion001(QString version, QString path)
{
    qDebug("OnAutoCheckAppVersion001");
    promptForUpdate(version, path, false);
}

void MainWidget::promptForUpdate(const QString &version, const QString &path, bool skipWhileVisible)
{
    if (version != g_config.showRedDotVersion) {
        if (m_systemTray)
            m_systemTray->setIcon(QIcon(QString::fromLatin1(kNewVersionIcon)));
        emit updateNoticeChanged(true, version);
    }
    if (version == g_config.appUpdateVersion)
        return;
    if (m_session->isBackupMoveRunning() || s_suspended) {
        // Kept for later without raising the flag: the next result or opening asks again.
        m_pendingVersion = version;
        m_pendingPath = path;
        return;
    }
    if (isHidden() || isMinimized()) {
        m_pendingPrompt = true;
        m_pendingVersion = version;
        m_pendingPath = path;
        return;
    }
    if (!m_appUpdateWidget)
        return;
    if (skipWhileVisible && m_appUpdateWidget->isVisible())
        return;
    m_appUpdateWidget->showInstallPrompt(version);
    m_appUpdateWidget->exec();
    const int result = m_appUpdateWidget->result();
    if (result == 0) {
        startUpdateInstaller(path);
    } else if (result == 1) {
        g_config.appUpdateVersion = version;
        g_config.save();
    }
}

void MainWidget::OnAppUpdateForce(QString version, QString path)
{
    if (!m_appUpdateWidget)
        return;
    m_appUpdateWidget->startForcedUpdate(version);
    m_appUpdateWidget->exec();
    const int result = m_appUpdateWidget->result();
    if (result == 0) {
        startUpdateInstaller(path);
    } else if (result == 1) {
        g_config.appUpdateVersion = version;
        g_config.save();
    }
}

void MainWidget::startUpdateInstaller(const QString &path)
{
    // The package is checked once more right before it starts; the client quits only when it
    // really started.
    LaunchUpdateInstaller(path, this);
}

void MainWidget::showPendingUpdatePrompt()
{
    if (!m_pendingPrompt)
        return;
    m_pendingPrompt = false;
    if (m_systemTray)
        m_systemTray->setIcon(QIcon(QString::fromLatin1(kNormalIcon)));
    OnAutoCheckAppVersion(m_pendingVersion, m_pendingPath);
}
