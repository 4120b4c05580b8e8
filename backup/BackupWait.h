#pragma once

#include <QMutex>
#include <QWaitCondition>

#include <atomic>

// The pause of a backup pass: it waits until resumed, released or cancelled, or until a stop is
// asked for. A wake that comes while no wait runs is forgotten, except a resume: a pause reaches
// the pass only when its upload has wound down, and a resume given in between must not be lost
// (the pass would stay paused while the window shows it running). forgetResume() drops such a
// resume when it can no longer belong to the coming wait.
class BackupWait
{
public:
    enum class Wake { None, Resume, Release, Cancel, Stop };

    explicit BackupWait(const std::atomic<bool> &stop) : m_Stop(stop) {}

    // Blocks the calling thread until a wake (or a stop) and tells which.
    Wake wait();
    // Ends a running wait; no effect when none runs.
    void wake(Wake why);
    // Makes a running wait look at the stop flag again.
    void checkStop();
    // Drops a resume that came while no wait ran.
    void forgetResume();

private:
    const std::atomic<bool> &m_Stop;
    QMutex m_Mutex;
    QWaitCondition m_Condition;
    bool m_Waiting = false;
    Wake m_Wake = Wake::None;
    bool m_EarlyResume = false;
};
