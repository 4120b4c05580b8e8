#pragma once

#include <QEventLoop>
#include <QObject>

class QThread;

// Waits on the GUI thread for the outcome of one worker, with other events flowing meanwhile.
//
// Handlers that store the outcome are connected with context() as their context object. The
// context dies with the wait, so a signal that arrives after the wait ended (its time limit
// passed) is neither delivered nor left queued: it cannot write into the finished operation.
class NestedWait
{
public:
    // limitMs <= 0: no limit of our own; the worker's own time-out ends the wait.
    explicit NestedWait(int limitMs = 0);

    QObject *context() { return &m_loop; }
    // Ends the wait; called by the handlers.
    void done() { m_loop.quit(); }

    // Starts the worker (when given) and returns once a handler called done() or the limit passed,
    // or at once when the program is ending (QuitRequest). Returns false when the limit or the
    // program's end ended the wait.
    bool run(QThread *worker = nullptr);

private:
    QEventLoop m_loop;
    const int m_limitMs;
    bool m_timedOut = false;
};

// Refuses a second entry into an operation whose nested wait is still running: a timer or a
// signal handled during the wait may call the same operation again, and two waits on one
// operation's signals would each take the other's outcome.
class ReentryGuard
{
public:
    explicit ReentryGuard(bool &busy) : m_busy(busy), m_entered(!busy) { m_busy = true; }
    ~ReentryGuard()
    {
        if (m_entered)
            m_busy = false;
    }
    ReentryGuard(const ReentryGuard &) = delete;
    ReentryGuard &operator=(const ReentryGuard &) = delete;

    // False when the operation was already waiting.
    bool entered() const { return m_entered; }

private:
    bool &m_busy;
    const bool m_entered;
};
