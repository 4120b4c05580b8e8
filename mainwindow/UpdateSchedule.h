#pragma once

#include "UpdateScheduleHost.h"

#include <QObject>
#include <QString>

#include <functional>

class QTimer;

// When the client looks for a new version and what it does with the answer, apart from the
// window that prompts: the first check after the login window opened, the periodic check (at most
// once per configured number of hours, never while the system sleeps or the network is off), the
// badge of a version not seen yet, a prompt held back while the window is away or a backup-folder
// move runs, the version the user declined, and the forced update.
class UpdateSchedule : public QObject
{
    Q_OBJECT
public:
    // The periodic check's tick, and the wait after a wake-up or a network return before a check.
    static constexpr int kIntervalMs = 60000;
    static constexpr int kSettlingMs = 180000;

    explicit UpdateSchedule(UpdateScheduleHost &host, QObject *parent = nullptr);

    // Ticks once the checks have started; each tick is a checkIfDue.
    QTimer *timer() const { return m_timer; }

    // The wall clock in milliseconds since the epoch; tests put their own in.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
    // Seconds since the epoch of the last periodic check (the start-up time before the first).
    qint64 lastCheck() const { return m_lastCheck; }
    bool hasPendingPrompt() const { return m_pendingPrompt; }
    QString pendingVersion() const { return m_pendingVersion; }

    // The start of the checks: the timer runs and the first check goes out.
    void startChecks();
    // The first check: downloads a new version and prompts for it.
    void startFirstCheck();
    // The system woke up or the network came back: delayedCheckDue once things have settled
    // (the wait is shortened for tests).
    void checkAfterSettling();
    // The timer's tick: a periodic check when one is due.
    void checkIfDue();
    // A check found a version: the periodic check's prompt does not stack on a dialog that shows.
    void offer(const QString &version, const QString &path, bool unlessShown);
    void force(const QString &version, const QString &path);
    // The window shows again: the prompt that waited for it.
    void showPendingPrompt();

signals:
    // A check was started: the first one after start-up (true) or a periodic one (false).
    void checkStarted(bool first);
    // A new version the user has not seen yet: the title bar shows its badge.
    void noticeChanged(bool pending, QString version);
    void delayedCheckDue();

private:
    qint64 nowSeconds() const;
    void answer(UpdateScheduleHost::Answer answer, const QString &version, const QString &path);

    UpdateScheduleHost &m_host;
    QTimer *m_timer = nullptr;
    std::function<qint64()> m_clock;
    qint64 m_lastCheck = 0;
    bool m_pendingPrompt = false;
    QString m_pendingVersion;
    QString m_pendingPath;
};
