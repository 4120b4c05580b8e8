#pragma once

#include <QMutex>
#include <QWaitCondition>

#include <atomic>

// The pause of a backup pass. A pause is a state, not a single wake: hold() asks for it and a
// resume lifts it, whenever each comes. The pass reaches its wait only when its upload has wound
// down, and it may still be between two files when both the pause and the resume have been given
// (a short box move does exactly that); a resume that comes before the wait then lets the wait
// return at once instead of being lost, which would leave the pass paused for good while the
// window shows it running.
class BackupWait
{
public:
    enum class Wake { None, Resume, Release, Cancel, Stop };

    explicit BackupWait(const std::atomic<bool> &stop) : m_Stop(stop) {}

    // Asks for a pause; it holds until a Resume wake (or until a wait ends).
    void hold();
    // True while a pause is asked for and not yet lifted.
    bool held() const;
    // Drops a pause that can no longer belong to the pass (a new pass begins).
    void clear();

    // Blocks the calling thread while the pause holds, until a wake or a stop, and tells which;
    // returns Resume at once when the pause was lifted before the wait began. The pause is over
    // when the wait returns, whatever ended it.
    Wake wait();
    // Resume lifts the pause whether or not a wait runs; the others end a running wait only.
    void wake(Wake why);
    // Makes a running wait look at the stop flag again.
    void checkStop();

private:
    const std::atomic<bool> &m_Stop;
    mutable QMutex m_Mutex;
    QWaitCondition m_Condition;
    bool m_Held = false;
    bool m_Waiting = false;
    Wake m_Wake = Wake::None;
};
