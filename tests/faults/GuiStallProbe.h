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
            const Sched sched = schedstat();
            const qint64 late = now - m_last - kTickMs;
            const qint64 own = late - (sched.queuedMs - m_lastSched.queuedMs);
            if (own > m_worstMs) {
                m_worstMs = own;
                // How much of it the thread spent running, the rest it was blocked.
                m_worstRunMs = qMin(own, sched.runMs - m_lastSched.runMs);
            }
            m_worstRawMs = qMax(m_worstRawMs, late);
            m_last = now;
            m_lastSched = sched;
        });
    }

    void start()
    {
        m_clock.start();
        m_last = 0;
        m_lastSched = schedstat();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    void reset() { m_worstMs = m_worstRawMs = m_worstRunMs = 0; }
    // The longest stall of the thread's own, and the longest lateness with the machine's share.
    qint64 worstMs() const { return m_worstMs; }
    qint64 worstRawMs() const { return m_worstRawMs; }
    // Of the longest stall, the time the thread ran.
    qint64 worstRunMs() const { return m_worstRunMs; }

private:
    // Time the thread has run, and spent ready to run but waiting for a processor, in ms.
    struct Sched {
        qint64 runMs = 0;
        qint64 queuedMs = 0;
    };
    Sched schedstat() const
    {
        QFile file(m_schedstat);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QList<QByteArray> fields = file.readAll().split(' ');
        return {fields.value(0).toLongLong() / 1000000, fields.value(1).toLongLong() / 1000000};
    }

    const QString m_schedstat;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    Sched m_lastSched;
    qint64 m_worstMs = 0;
    qint64 m_worstRawMs = 0;
    qint64 m_worstRunMs = 0;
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
