#pragma once

#include <QMutex>
#include <QStringList>
#include <QThread>
#include <QVariant>
#include <QWaitCondition>

// Watches the box's own file tasks of some types: every 3 seconds while it runs it asks for the
// list and reports it. It starts paused; the transfer dialog resumes it while it shows the moves
// and pauses it when it closes. Destroying it (or stop()) ends it promptly at any time, paused
// or not; at most a request under way is finished first.
class getSpaceTaskThread : public QThread
{
    Q_OBJECT

public:
    getSpaceTaskThread(QStringList types, int area);
    ~getSpaceTaskThread() override;

    void resume();
    void pause();
    // Ends the loop; the thread then finishes on its own.
    void stop();
    bool isPaused() const;

signals:
    // A QuorixPC::SpaceTaskInfoList in the box's order.
    void updatasig(QVariant tasks);
    void myerror(int code, QString msg);

protected:
    void run() override;

private:
    // Waits out one cycle's pause, then for the gate to open; false when the poller must end.
    bool waitForTurn();
    void pollOnce();

    const QStringList m_types;
    const int m_area;
    mutable QMutex m_mutex;
    QWaitCondition m_wake;
    bool m_paused = true;
    bool m_stopping = false;
};
