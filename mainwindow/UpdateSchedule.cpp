/*
 * Runs the requests that look for a new version and turns each result into a badge, a prompt, an
 * install or a remembered refusal. startChecks starts the timer and sends the first request; each
 * tick goes through checkIfDue, and both kinds of request report to offer or, when forced, to
 * force. These pass the user's reply to answer, while offer may instead park version and path
 * until showPendingPrompt.
 */
#include "UpdateSchedule.h"

#include "AppUpdateThread.h"
#include "AppUpdateThread2.h"
#include "GlobalConfig.h"
#include "StartRequest.h"
#include "TessaroSettings.h"

#include <QDateTime>
#include <QTimer>

UpdateSchedule::UpdateSchedule(UpdateScheduleHost &host, QObject *parent)
    : QObject(parent), m_host(host), m_timer(new QTimer(this)), m_lastCheck(QDateTime::currentSecsSinceEpoch())
{
    m_timer->setInterval(kIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &UpdateSchedule::checkIfDue);
}

void UpdateSchedule::startChecks()
{
    m_timer->start();
    startFirstCheck();
}

void UpdateSchedule::checkAfterSettling()
{
    QTimer::singleShot(TessaroSettings::get().waitMs(kSettlingMs), this, &UpdateSchedule::delayedCheckDue);
}

qint64 UpdateSchedule::nowSeconds() const
{
    return (m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch()) / 1000;
}

void UpdateSchedule::startFirstCheck()
{
    emit checkStarted(true);
    startRequest(
        new AppUpdateThread, this, &AppUpdateThread::myfinished,
        [this](const QString &version, const QString &path) { offer(version, path, false); },
        &AppUpdateThread::myforce, &UpdateSchedule::force);
}

void UpdateSchedule::checkIfDue()
{
    if (m_host.isSuspended() || !m_host.isOnline())
        return;
    const qint64 now = nowSeconds();
    // The minute of slack lets a tick that comes slightly early still count: with 24 hours a check
    // is due from 86340 s after the last one, not 86400 s.
    if (now - m_lastCheck < qint64(g_config.appUpdateHour) * 3600 - 60)
        return;
    // Stamped before the request goes out, so a failed one also waits the full interval.
    m_lastCheck = now;
    emit checkStarted(false);
    startRequest(
        new AppUpdateThread2, this, &AppUpdateThread2::myfinished,
        [this](const QString &version, const QString &path) { offer(version, path, true); },
        &AppUpdateThread2::myforce, &UpdateSchedule::force);
}

void UpdateSchedule::offer(const QString &version, const QString &path, bool unlessShown)
{
    // Badge and prompt go by different settings, so a version the user skipped still gets its
    // badge until it is recorded as seen.
    if (version != g_config.showRedDotVersion) {
        m_host.showNewVersionIcon(true);
        emit noticeChanged(true, version);
    }
    if (version == g_config.appUpdateVersion)
        return;
    if (m_host.isBackupMoveRunning() || m_host.isSuspended()) {
        // Kept for later without raising the flag: the next result or opening asks again.
        m_pendingVersion = version;
        m_pendingPath = path;
        return;
    }
    if (m_host.isWindowAway()) {
        m_pendingPrompt = true;
        m_pendingVersion = version;
        m_pendingPath = path;
        return;
    }
    answer(m_host.askAboutUpdate(version, false, unlessShown), version, path);
}

void UpdateSchedule::force(const QString &version, const QString &path)
{
    answer(m_host.askAboutUpdate(version, true, false), version, path);
}

void UpdateSchedule::answer(UpdateScheduleHost::Answer answer, const QString &version, const QString &path)
{
    // Later and NotAsked store nothing, so the next result asks again.
    if (answer == UpdateScheduleHost::Answer::Install) {
        m_host.startUpdateInstaller(path);
    } else if (answer == UpdateScheduleHost::Answer::SkipVersion) {
        g_config.appUpdateVersion = version;
        g_config.save();
    }
}

void UpdateSchedule::showPendingPrompt()
{
    if (!m_pendingPrompt)
        return;
    // Cleared before offer, which sets it again if the window is still away.
    m_pendingPrompt = false;
    m_host.showNewVersionIcon(false);
    offer(m_pendingVersion, m_pendingPath, true);
}
