// The main window's side of the client's updates: its slots hand the checks and their answers to
// the update schedule, and it shows what the schedule asks (the tray's picture, the prompt) and
// starts the installer.
#include "MainWidget.h"

#include "AppUpdateWidget.h"
#include "LaunchUpdateInstaller.h"
#include "SessionLifecycle.h"
#include "SystemTray.h"
#include "UpdateSchedule.h"

#include <QIcon>
#include <QTimer>

namespace {
const char kNewVersionIcon[] = ":/appIcon2.ico";
const char kNormalIcon[] = ":/appIcon.ico";
}

// The window is passed twice, as the host whose questions-and-answers methods the schedule calls
// and as its parent. Every slot and getter below uses m_updateSchedule unchecked, so this has to
// run before any of them.
void MainWidget::setupUpdateSchedule()
{
    m_updateSchedule = new UpdateSchedule(*this, this);
    connect(m_updateSchedule, &UpdateSchedule::checkStarted, this, &MainWidget::appUpdateCheckStarted);
    connect(m_updateSchedule, &UpdateSchedule::noticeChanged, this, &MainWidget::updateNoticeChanged);
    // The same window signal is also raised by the session's updateCheckDue, so its receivers
    // cannot tell which of the two asked for the check.
    connect(m_updateSchedule, &UpdateSchedule::delayedCheckDue, this, &MainWidget::delayappupdate);
}

QTimer *MainWidget::getUpdateTimer() const
{
    return m_updateSchedule->timer();
}

// Replaces the schedule's source of the current time, given as a function returning a qint64.
void MainWidget::setUpdateClock(std::function<qint64()> clock)
{
    m_updateSchedule->setClock(std::move(clock));
}

qint64 MainWidget::lastUpdateCheck() const
{
    return m_updateSchedule->lastCheck();
}

bool MainWidget::hasPendingUpdatePrompt() const
{
    return m_updateSchedule->hasPendingPrompt();
}

QString MainWidget::pendingUpdateVersion() const
{
    return m_updateSchedule->pendingVersion();
}

void MainWidget::OnStartAppUpdateCheck()
{
    qDebug("OnStartAppUpdateCheck");
    m_updateSchedule->startChecks();
}

void MainWidget::OnCheckAppUpdate()
{
    m_updateSchedule->checkIfDue();
}

void MainWidget::OnCheckAppUpdate001()
{
    m_updateSchedule->startFirstCheck();
}

void MainWidget::OnAutoCheckAppVersion(QString version, QString path)
{
    qDebug("OnAutoCheckAppVersion");
    m_updateSchedule->offer(version, path, true);
}

// Differs from OnAutoCheckAppVersion only in the last argument to offer, false instead of true;
// the slot a signal is connected to therefore decides how the answer is treated.
void MainWidget::OnAutoCheckAppVersion001(QString version, QString path)
{
    qDebug("OnAutoCheckAppVersion001");
    m_updateSchedule->offer(version, path, false);
}

void MainWidget::OnAppUpdateForce(QString version, QString path)
{
    m_updateSchedule->force(version, path);
}

void MainWidget::showPendingUpdatePrompt()
{
    m_updateSchedule->showPendingPrompt();
}

// ---- What the update schedule asks of the window ----

bool MainWidget::isSuspended() const
{
    return s_suspended;
}

// The answer comes from the session object, which initWebSocket creates, so that must have
// happened before the schedule asks.
bool MainWidget::isBackupMoveRunning() const
{
    return m_session->isBackupMoveRunning();
}

// Both tests are needed, since Qt does not count a minimised window as hidden.
bool MainWidget::isWindowAway() const
{
    return isHidden() || isMinimized();
}

void MainWidget::showNewVersionIcon(bool on)
{
    // Without a tray the request is dropped and not remembered; it takes another call to set the
    // picture later.
    if (m_systemTray)
        m_systemTray->setIcon(QIcon(QString::fromLatin1(on ? kNewVersionIcon : kNormalIcon)));
}

// Blocks until the user has answered. NotAsked means that no prompt was opened, either because
// there is no dialog or because it is already up and the caller set unlessShown.
UpdateScheduleHost::Answer MainWidget::askAboutUpdate(const QString &version, bool forced, bool unlessShown)
{
    if (!m_appUpdateWidget)
        return Answer::NotAsked;
    if (unlessShown && m_appUpdateWidget->isVisible())
        return Answer::NotAsked;
    // The dialog is given its content before exec(), which returns only after it has closed.
    if (forced)
        m_appUpdateWidget->startForcedUpdate(version);
    else
        m_appUpdateWidget->showInstallPrompt(version);
    // exec() runs its own event loop, so timers, events of the box and even quitApp can be handled
    // before the next line is reached.
    m_appUpdateWidget->exec();
    // The dialog's result code is mapped here: 0 installs, 1 skips this version, and anything
    // else, such as 2, counts as later.
    switch (m_appUpdateWidget->result()) {
    case 0:
        return Answer::Install;
    case 1:
        return Answer::SkipVersion;
    default:
        return Answer::Later;
    }
}

void MainWidget::startUpdateInstaller(const QString &path)
{
    // The package is checked once more right before it starts; the client quits only when it
    // really started.
    LaunchUpdateInstaller(path, this);
}
