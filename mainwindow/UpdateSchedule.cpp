#include "UpdateSchedule.h"

#include "AppUpdateThread.h"
#include "AppUpdateThread2.h"
#include "GlobalConfig.h"

#include <QDateTime>

UpdateSchedule::UpdateSchedule(UpdateScheduleHost &host, QObject *parent)
    : QObject(parent), m_host(host), m_lastCheck(QDateTime::currentSecsSinceEpoch())
{
}

qint64 UpdateSchedule::nowSeconds() const
{
    return (m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch()) / 1000;
}

void UpdateSchedule::startFirstCheck()
{
    auto *check = new AppUpdateThread;
    connect(check, &AppUpdateThread::myfinished, this,
            [this](const QString &version, const QString &path) { offer(version, path, false); });
    connect(check, &AppUpdateThread::myforce, this, &UpdateSchedule::force);
    connect(check, &QThread::finished, check, &QObject::deleteLater);
    emit checkStarted(true);
    check->start(QThread::InheritPriority);
}

void UpdateSchedule::checkIfDue()
{
    if (m_host.isSuspended() || !m_host.isOnline())
        return;
    const qint64 now = nowSeconds();
    if (now - m_lastCheck < qint64(g_config.appUpdateHour) * 3600 - 60)
        return;
    m_lastCheck = now;
    auto *check = new AppUpdateThread2;
    connect(check, &AppUpdateThread2::myfinished, this,
            [this](const QString &version, const QString &path) { offer(version, path, true); });
    connect(check, &AppUpdateThread2::myforce, this, &UpdateSchedule::force);
    connect(check, &QThread::finished, check, &QObject::deleteLater);
    emit checkStarted(false);
    check->start(QThread::InheritPriority);
}

void UpdateSchedule::offer(const QString &version, const QString &path, bool unlessShown)
{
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
    m_pendingPrompt = false;
    m_host.showNewVersionIcon(false);
    offer(m_pendingVersion, m_pendingPath, true);
}
