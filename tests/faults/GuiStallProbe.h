#pragma once
// How long the GUI thread keeps its events waiting: a 10 ms timer on the thread, and the longest
// it ran late. A loaded machine makes any thread late by keeping it off the processors; the
// scheduler counts that wait for each thread, and the probe takes it out, so what remains is the
// time the thread ran or blocked on something of its own: the client's stall, on an idle machine
// and a loaded one alike. The test pauses the probe around its own blocking steps (making files,
// stopping a double, mounting a disk), which are no part of the client.
//
// A watcher thread looks at the GUI thread whenever its tick is overdue, and notes what it is
// blocked in (the system call, the top of its kernel stack) and how many pages it had to read
// back from disk meanwhile: a wait on a lock of ours reads differently from a page the machine's
// memory pressure took away.

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

class GuiStallProbe : public QObject
{
    Q_OBJECT

public:
    static constexpr int kTickMs = 10;
    // A tick this overdue makes the watcher look at the thread.
    static constexpr int kWatchMs = 40;

    GuiStallProbe()
        : m_task(QStringLiteral("/proc/self/task/%1/").arg(long(::syscall(SYS_gettid))))
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTickMs);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        m_watcher = std::thread([this] { watch(); });
    }
    ~GuiStallProbe() override
    {
        m_quit = true;
        m_watcher.join();
    }

    void start()
    {
        m_clock.start();
        m_last = 0;
        m_lastSched = schedstat();
        m_lastFaults = majorFaults();
        m_lastTickNs = nowNs();
        m_watching = true;
        m_timer.start();
    }
    void stop()
    {
        m_watching = false;
        m_timer.stop();
    }
    void reset()
    {
        m_worstMs = m_worstRawMs = m_worstRunMs = m_worstFaults = 0;
        m_worstCause.clear();
    }
    // The longest stall of the thread's own, and the longest lateness with the machine's share.
    qint64 worstMs() const { return m_worstMs; }
    qint64 worstRawMs() const { return m_worstRawMs; }
    // Of the longest stall, the time the thread ran.
    qint64 worstRunMs() const { return m_worstRunMs; }
    // What the watcher saw the thread blocked in during the longest stall (empty when the stall
    // was too short for it to look), and the pages read back from disk meanwhile.
    QString worstCause() const { return m_worstCause; }
    qint64 worstMajorFaults() const { return m_worstFaults; }

private:
    // Time the thread has run, and spent ready to run but waiting for a processor, in ms.
    struct Sched {
        qint64 runMs = 0;
        qint64 queuedMs = 0;
    };

    static qint64 nowNs()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void tick()
    {
        const qint64 now = m_clock.elapsed();
        const Sched sched = schedstat();
        const qint64 faults = majorFaults();
        const qint64 late = now - m_last - kTickMs;
        const qint64 own = late - (sched.queuedMs - m_lastSched.queuedMs);
        QString cause;
        {
            std::lock_guard<std::mutex> lock(m_sampleMutex);
            cause = m_sample;
            m_sample.clear();
        }
        if (own > m_worstMs) {
            m_worstMs = own;
            // How much of it the thread spent running, the rest it was blocked.
            m_worstRunMs = qMin(own, sched.runMs - m_lastSched.runMs);
            m_worstFaults = faults - m_lastFaults;
            m_worstCause = cause;
        }
        m_worstRawMs = qMax(m_worstRawMs, late);
        m_last = now;
        m_lastSched = sched;
        m_lastFaults = faults;
        m_lastTickNs = nowNs();
    }

    void watch()
    {
        qint64 sampledTick = -1;
        while (!m_quit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const qint64 lastTick = m_lastTickNs;
            if (!m_watching || lastTick == sampledTick || nowNs() - lastTick < qint64(kTickMs + kWatchMs) * 1000000)
                continue;
            sampledTick = lastTick;
            const QString seen = blockedIn();
            std::lock_guard<std::mutex> lock(m_sampleMutex);
            m_sample = seen;
        }
    }

    // The system call the thread waits in and the top of its kernel stack (root only).
    QString blockedIn() const
    {
        QFile syscallFile(m_task + QStringLiteral("syscall"));
        QString call = QStringLiteral("?");
        if (syscallFile.open(QIODevice::ReadOnly)) {
            const QByteArray first = syscallFile.readAll().trimmed().split(' ').value(0);
            call = first == "running" ? QStringLiteral("running") : syscallName(first.toInt());
        }
        QStringList frames;
        QFile stack(m_task + QStringLiteral("stack"));
        if (stack.open(QIODevice::ReadOnly))
            for (const QByteArray &line : stack.readAll().split('\n')) {
                // "[<0>] futex_wait_queue+0x60/0x90"
                const QByteArray frame = line.mid(line.indexOf(']') + 1).trimmed().split('+').value(0);
                if (!frame.isEmpty() && frames.size() < 6)
                    frames << QString::fromLatin1(frame);
            }
        return call + QStringLiteral(" [") + frames.join(QStringLiteral(" < ")) + QLatin1Char(']');
    }

    static QString syscallName(int number)
    {
        struct Known {
            long number;
            const char *name;
        };
        static const Known known[] = {
            {SYS_futex, "futex"},       {SYS_read, "read"},         {SYS_write, "write"},
            {SYS_pread64, "pread64"},   {SYS_pwrite64, "pwrite64"}, {SYS_fsync, "fsync"},
            {SYS_fdatasync, "fdatasync"}, {SYS_openat, "openat"},   {SYS_close, "close"},
            {SYS_unlink, "unlink"},     {SYS_rename, "rename"},     {SYS_poll, "poll"},
            {SYS_ppoll, "ppoll"},       {SYS_wait4, "wait4"},       {SYS_mmap, "mmap"},
            {SYS_munmap, "munmap"},     {SYS_mprotect, "mprotect"}, {SYS_clone, "clone"},
            {SYS_newfstatat, "newfstatat"}, {SYS_getdents64, "getdents64"}, {SYS_madvise, "madvise"},
            {SYS_brk, "brk"},           {SYS_ftruncate, "ftruncate"}, {SYS_fcntl, "fcntl"},
        };
        if (number < 0)
            return QStringLiteral("no system call");
        for (const Known &k : known)
            if (k.number == number)
                return QString::fromLatin1(k.name);
        return QStringLiteral("system call %1").arg(number);
    }

    Sched schedstat() const
    {
        QFile file(m_task + QStringLiteral("schedstat"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QList<QByteArray> fields = file.readAll().split(' ');
        return {fields.value(0).toLongLong() / 1000000, fields.value(1).toLongLong() / 1000000};
    }

    // Page faults of the thread that had to read from disk.
    qint64 majorFaults() const
    {
        QFile file(m_task + QStringLiteral("stat"));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray line = file.readAll();
        // Fields after the command's closing parenthesis: state is the 3rd, majflt the 12th.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        return fields.value(9).toLongLong();
    }

    const QString m_task;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    Sched m_lastSched;
    qint64 m_lastFaults = 0;
    qint64 m_worstMs = 0;
    qint64 m_worstRawMs = 0;
    qint64 m_worstRunMs = 0;
    qint64 m_worstFaults = 0;
    QString m_worstCause;
    std::atomic<qint64> m_lastTickNs{0};
    std::atomic<bool> m_watching{false};
    std::atomic<bool> m_quit{false};
    std::mutex m_sampleMutex;
    QString m_sample;
    std::thread m_watcher;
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
