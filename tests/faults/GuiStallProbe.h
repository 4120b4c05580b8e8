#pragma once
// How long the GUI thread keeps its events waiting: a 10 ms timer on the thread, and the longest
// it ran late. A loaded machine makes any thread late by keeping it off the processors; the
// scheduler counts that wait for each thread, and the probe takes it out, so what remains is the
// time the thread ran or blocked on something of its own: the client's stall, on an idle machine
// and a loaded one alike. The test pauses the probe around its own blocking steps (making files,
// stopping a double, mounting a disk), which are no part of the client.
//
// A watcher thread looks at the GUI thread whenever its tick is overdue, and notes what it is
// blocked in (the system call, the top of its kernel stack, and its own call stack, which a
// signal makes it write down) and how many pages it had to read back from disk meanwhile: a wait
// on a lock of ours reads differently from a page the machine's memory pressure took away.
//
// The watcher also notes when it could not run itself: it sleeps 5 ms at a time at the top
// priority the system allows, touching no memory it has not touched before, so a sleep that
// ends far too late without a wait for a processor means the machine did not run this process
// at all then (a host that pauses the virtual machine, say). Those spans are the machine's
// share too, and are taken out of the GUI thread's lateness like its waits for a processor. So is
// the time the event loop's wait for events ran past the timeout it was given: an idle thread the
// machine woke late.

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fcntl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace stall_probe {
// Where the GUI thread writes its call stack when the watcher signals it (one probe at a time).
inline void *g_frames[64];
inline std::atomic<int> g_frameCount{-1};
inline void writeDownStack(int)
{
    g_frameCount.store(::backtrace(g_frames, 64));
}

// The event loop's wait for events, timed: GLib's poll hook of the GUI thread's context, whose
// functions are looked up in the library Qt has loaded already. A wait that ends later than the
// timeout it was given (the next timer's) is the machine waking an idle thread late: the thread
// had nothing to do, so that lateness is the machine's share, not the client's.
struct PollFd {
    int fd;
    unsigned short events;
    unsigned short revents;
};
using PollFunction = int (*)(PollFd *, unsigned int, int);
inline PollFunction g_innerPoll = nullptr;
// How long the waits overran their timeouts since the probe last looked (GUI thread only).
inline qint64 g_oversleptNs = 0;
inline int timedPoll(PollFd *fds, unsigned int count, int timeoutMs)
{
    const auto before = std::chrono::steady_clock::now();
    const int ready = g_innerPoll(fds, count, timeoutMs);
    if (timeoutMs > 0) {
        const qint64 over =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - before).count()
            - qint64(timeoutMs) * 1000000;
        if (over > 0)
            g_oversleptNs += over;
    }
    return ready;
}
struct PollHook {
    using ContextDefault = void *(*)();
    using GetPoll = PollFunction (*)(void *);
    using SetPoll = void (*)(void *, PollFunction);
    void *context = nullptr;
    SetPoll setPoll = nullptr;
    // Puts the timed wait on the thread's default context; false where GLib is not in use.
    bool install()
    {
        const auto contextDefault = reinterpret_cast<ContextDefault>(::dlsym(RTLD_DEFAULT, "g_main_context_default"));
        const auto getPoll = reinterpret_cast<GetPoll>(::dlsym(RTLD_DEFAULT, "g_main_context_get_poll_func"));
        setPoll = reinterpret_cast<SetPoll>(::dlsym(RTLD_DEFAULT, "g_main_context_set_poll_func"));
        if (!contextDefault || !getPoll || !setPoll)
            return false;
        context = contextDefault();
        g_innerPoll = getPoll(context);
        if (!g_innerPoll)
            return false;
        setPoll(context, &timedPoll);
        return true;
    }
    void remove()
    {
        if (context && g_innerPoll)
            setPoll(context, g_innerPoll);
    }
};
} // namespace stall_probe

class GuiStallProbe : public QObject
{
    Q_OBJECT

public:
    static constexpr int kTickMs = 10;
    // A tick this overdue makes the watcher look at the thread.
    static constexpr int kWatchMs = 40;

    // A stall at least this long of the thread's own is listed with what the watcher saw.
    static constexpr int kListMs = 50;

    GuiStallProbe()
        : m_tid(long(::syscall(SYS_gettid))), m_task(QStringLiteral("/proc/self/task/%1/").arg(m_tid))
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTickMs);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        // The first backtrace() loads the unwinder; inside the signal handler it must not.
        void *first[2];
        ::backtrace(first, 2);
        struct sigaction action {};
        action.sa_handler = &stall_probe::writeDownStack;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGURG, &action, nullptr);
        m_pollHooked = m_pollHook.install();
        m_watcher = std::thread([this] { watch(); });
        // Ahead of the machine's load where the system allows it, so that it looks in time.
        sched_param priority {};
        priority.sched_priority = 1;
        ::pthread_setschedparam(m_watcher.native_handle(), SCHED_FIFO, &priority);
    }
    ~GuiStallProbe() override
    {
        m_quit = true;
        m_watcher.join();
        if (m_pollHooked)
            m_pollHook.remove();
    }

    void start()
    {
        m_clock.start();
        m_last = 0;
        m_lastSched = schedstat();
        m_lastFaults = majorFaults();
        m_lastTickNs = nowNs();
        stall_probe::g_oversleptNs = 0;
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
        m_worstMs = m_worstRawMs = m_worstRunMs = m_worstFaults = m_worstFrozenMs = m_worstWokenLateMs = 0;
        m_worstCause.clear();
        m_stalls.clear();
    }
    // Every stall of kListMs or more: its length, how much of it ran, pages read back, and what
    // the watcher saw.
    QStringList stalls() const { return m_stalls; }
    // The longest stall of the thread's own, and the longest lateness with the machine's share.
    qint64 worstMs() const { return m_worstMs; }
    qint64 worstRawMs() const { return m_worstRawMs; }
    // Of the longest stall, the time the thread ran.
    qint64 worstRunMs() const { return m_worstRunMs; }
    // What the watcher saw the thread blocked in during the longest stall (empty when the stall
    // was too short for it to look), and the pages read back from disk meanwhile.
    QString worstCause() const { return m_worstCause; }
    qint64 worstMajorFaults() const { return m_worstFaults; }
    // The most the machine held the whole process still within one tick.
    qint64 worstFrozenMs() const { return m_worstFrozenMs; }
    // The most the event loop's wait ran past its timeout within one tick.
    qint64 worstWokenLateMs() const { return m_worstWokenLateMs; }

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
        const qint64 frozen = frozenMsSince(m_lastTickNs);
        m_worstFrozenMs = qMax(m_worstFrozenMs, frozen);
        // The event loop's wait that overran its timeout is the machine's share too; it may
        // hold some of the processor wait already, so the larger of the two is taken out.
        const qint64 wokenLate = stall_probe::g_oversleptNs / 1000000;
        stall_probe::g_oversleptNs = 0;
        m_worstWokenLateMs = qMax(m_worstWokenLateMs, wokenLate);
        const qint64 own = late - qMax(wokenLate, sched.queuedMs - m_lastSched.queuedMs + frozen);
        // The watcher's signal may have ended the wait it was looking at: its note of this stall
        // comes a moment later.
        const qint64 stalledTick = m_lastTickNs;
        for (int i = 0; i < 200 && m_sampling == stalledTick; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QString cause;
        {
            std::lock_guard<std::mutex> lock(m_sampleMutex);
            if (m_sampleTick == stalledTick)
                cause = m_sample;
            m_sample.clear();
        }
        if (own >= kListMs && m_stalls.size() < 20)
            m_stalls << QStringLiteral("%1 ms (%2 ms running, %3 pages read back, %4 ms late in all, %5 ms woken "
                                       "late from the event loop's wait): %6")
                            .arg(own)
                            .arg(qMin(own, sched.runMs - m_lastSched.runMs))
                            .arg(faults - m_lastFaults)
                            .arg(late)
                            .arg(wokenLate)
                            .arg(cause.isEmpty() ? QStringLiteral("-") : cause);
        if (own > m_worstMs) {
            m_worstMs = own;
            // How much of it the thread spent running, the rest it was blocked.
            m_worstRunMs = qMin(own, sched.runMs - m_lastSched.runMs);
            m_worstFaults = faults - m_lastFaults;
            m_worstCause = cause;
        }
        m_worstRawMs = qMax(m_worstRawMs, late);
        // The next tick is measured from here, not from this one's start: the wait above for the
        // watcher's note (up to 200 ms, asleep) is the probe's own, and counted into the next
        // tick it read as a stall of the client that the watcher never saw.
        m_last = m_clock.elapsed();
        m_lastSched = schedstat();
        m_lastFaults = majorFaults();
        m_lastTickNs = nowNs();
    }

    // How long, since the given moment, the watcher found itself held still by the machine.
    qint64 frozenMsSince(qint64 sinceNs)
    {
        const qint64 until = nowNs();
        qint64 total = 0;
        std::lock_guard<std::mutex> lock(m_frozenMutex);
        for (const Span &span : m_frozen) {
            const qint64 from = qMax(span.fromNs, sinceNs);
            const qint64 to = qMin(span.toNs, until);
            if (to > from)
                total += to - from;
        }
        return total / 1000000;
    }

    // The calling thread's wait for a processor so far, in ns, read without allocating.
    static qint64 queuedNs(const char *path)
    {
        char text[128];
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return 0;
        const ssize_t got = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (got <= 0)
            return 0;
        text[got] = '\0';
        long long run = 0;
        long long queued = 0;
        return std::sscanf(text, "%lld %lld", &run, &queued) == 2 ? queued : 0;
    }

    void watch()
    {
        char schedstatPath[64];
        std::snprintf(schedstatPath, sizeof schedstatPath, "/proc/self/task/%ld/schedstat", long(::syscall(SYS_gettid)));
        constexpr qint64 kSleepNs = 5 * 1000000;
        // A sleep this much too long, without a wait for a processor, is the machine's.
        constexpr qint64 kFrozenNs = 15 * 1000000;
        qint64 sampledTick = -1;
        while (!m_quit) {
            const qint64 before = nowNs();
            const qint64 queuedBefore = queuedNs(schedstatPath);
            std::this_thread::sleep_for(std::chrono::nanoseconds(kSleepNs));
            const qint64 after = nowNs();
            const qint64 over = after - before - kSleepNs - (queuedNs(schedstatPath) - queuedBefore);
            if (over > kFrozenNs) {
                std::lock_guard<std::mutex> lock(m_frozenMutex);
                m_frozen[m_nextFrozen] = Span{after - over, after};
                m_nextFrozen = (m_nextFrozen + 1) % m_frozen.size();
            }
            const qint64 lastTick = m_lastTickNs;
            if (!m_watching || lastTick == sampledTick || nowNs() - lastTick < qint64(kTickMs + kWatchMs) * 1000000)
                continue;
            sampledTick = lastTick;
            m_sampling = lastTick;
            const QString seen = blockedIn() + QStringLiteral(" at ") + callStack();
            {
                std::lock_guard<std::mutex> lock(m_sampleMutex);
                m_sample = seen;
                m_sampleTick = lastTick;
            }
            m_sampling = -1;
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

    // The GUI thread's own call stack, written down by it in the signal's handler.
    QString callStack() const
    {
        stall_probe::g_frameCount.store(-1);
        if (::syscall(SYS_tgkill, ::getpid(), m_tid, SIGURG) != 0)
            return QStringLiteral("?");
        for (int i = 0; i < 100 && stall_probe::g_frameCount.load() < 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int count = stall_probe::g_frameCount.load();
        QStringList names;
        // The first two frames are the handler and the signal's return.
        for (int i = 2; i < count && names.size() < 14; ++i) {
            Dl_info info {};
            if (!::dladdr(stall_probe::g_frames[i], &info) || !info.dli_sname) {
                names << QStringLiteral("?");
                continue;
            }
            int status = 0;
            char *plain = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
            QString name = QString::fromLatin1(status == 0 && plain ? plain : info.dli_sname);
            std::free(plain);
            names << name.left(name.indexOf(QLatin1Char('(')) > 0 ? name.indexOf(QLatin1Char('(')) : name.size());
        }
        return names.join(QStringLiteral(" < "));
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

    const long m_tid;
    const QString m_task;
    QStringList m_stalls;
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
    qint64 m_worstFrozenMs = 0;
    qint64 m_worstWokenLateMs = 0;
    // The latest spans in which the machine held the process still (ns on the steady clock).
    struct Span {
        qint64 fromNs = 0;
        qint64 toNs = 0;
    };
    std::mutex m_frozenMutex;
    std::array<Span, 64> m_frozen {};
    size_t m_nextFrozen = 0;
    // The tick whose overdue wait the watcher is noting now (-1: none), and the one it noted last.
    std::atomic<qint64> m_sampling{-1};
    std::mutex m_sampleMutex;
    QString m_sample;
    qint64 m_sampleTick = -1;
    stall_probe::PollHook m_pollHook;
    bool m_pollHooked = false;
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
