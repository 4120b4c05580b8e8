#pragma once
// How long the GUI thread keeps its events waiting: a 10 ms timer on the thread, and the longest
// it ran late. A loaded machine makes any thread late by keeping it off the processors; the
// scheduler counts that wait for each thread, and the probe takes it out, so what remains is the
// time the thread ran or blocked on something of its own: the client's stall, on an idle machine
// and a loaded one alike. The test pauses the probe around its own blocking steps (making files,
// stopping a double, mounting a disk), which are no part of the client.

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <sys/syscall.h>
#include <unistd.h>

class GuiStallProbe : public QObject
{
    Q_OBJECT

public:
    static constexpr int kTickMs = 10;

    GuiStallProbe()
        : m_schedstat(QStringLiteral("/proc/self/task/%1/schedstat").arg(long(::syscall(SYS_gettid))))
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTickMs);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.elapsed();
            const qint64 queued = queuedMs();
            const qint64 late = now - m_last - kTickMs;
            const qint64 own = late - (queued - m_lastQueued);
            m_worstMs = qMax(m_worstMs, own);
            m_worstRawMs = qMax(m_worstRawMs, late);
            m_last = now;
            m_lastQueued = queued;
        });
    }

    void start()
    {
        m_clock.start();
        m_last = 0;
        m_lastQueued = queuedMs();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    void reset() { m_worstMs = m_worstRawMs = 0; }
    // The longest stall of the thread's own, and the longest lateness with the machine's share.
    qint64 worstMs() const { return m_worstMs; }
    qint64 worstRawMs() const { return m_worstRawMs; }

private:
    // Time the thread has spent ready to run but waiting for a processor, in ms.
    qint64 queuedMs() const
    {
        QFile file(m_schedstat);
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return file.readAll().split(' ').value(1).toLongLong() / 1000000;
    }

    const QString m_schedstat;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_lastQueued = 0;
    qint64 m_worstMs = 0;
    qint64 m_worstRawMs = 0;
};

// Pauses the probe for the life of the object.
class ProbePause
{
public:
    explicit ProbePause(GuiStallProbe &probe) : m_probe(probe) { m_probe.stop(); }
    ~ProbePause() { m_probe.start(); }
    ProbePause(const ProbePause &) = delete;
    ProbePause &operator=(const ProbePause &) = delete;

private:
    GuiStallProbe &m_probe;
};
