#pragma once

#include <QObject>

#include <functional>

// A job that any number of requests may ask for while only the latest state matters (a picture
// reloaded because the box said it changed): at most one runs, and every request that arrives
// while it runs is folded into a single run after it. A flood of requests thus costs two jobs,
// however long it is, and never more than one at a time.
//
// The starter starts one job and calls `ended` once that job is over, however it ended, on this
// object's thread (a request thread's finished(), for instance). request() and `ended`: the
// thread this object lives on only.
class CoalescedJob : public QObject
{
    Q_OBJECT
public:
    using Ended = std::function<void()>;
    using Starter = std::function<void(Ended ended)>;

    explicit CoalescedJob(Starter start, QObject *parent = nullptr);

    // Starts the job, or, while one runs, has one more run once it has ended.
    void request();

    bool isRunning() const { return m_running; }
    bool isQueued() const { return m_queued; }

private:
    void startOne();
    void jobEnded(quint64 job);

    const Starter m_start;
    bool m_running = false;
    bool m_queued = false;
    // Names the job that runs, so that a stale or repeated `ended` cannot end a later one.
    quint64 m_job = 0;
};
