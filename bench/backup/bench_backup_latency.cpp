// How soon a changed file reaches the box through the client's own road: the folder monitor
// library (through FileNotify), the incremental backup pass and the upload engine. Measured from
// the moment the writer closes the file to the moment the box double has read the header of the
// first upload request for it, for one file at a time and for bursts of 1,000 files, beside a
// baseline in the same run that reads inotify itself and calls MyHttp::uploadFile at once; the
// two roads take turns, and the bursts' last files are compared by their medians. The box double
// runs on CPUs of its own, as a box on the network would. Then bursts reported straight to the
// pass fill the box up to 40,000 files, and the double's share of the CPU is compared between
// the first and the last tenth: a double whose cost grows with its files would slow the drain.
#include "BenchBoxSession.h"
#include "BakDB.h"
#include "BakFileListThread.h"
#include "ClientFolders.h"
#include "DebugLog.h"
#include "FileNotify.h"
#include "GlobalConfig.h"
#include "MyHttp.h"
#include "boxsim/BoxSim.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const int kScale = qMax(1, qEnvironmentVariableIntValue("TESSARO_BENCH_SCALE"));
const int kSingles = 20;
const int kBurst = 1000 / kScale;
// Bursts per road, the two roads taking turns: the machine's load moves between runs, and a
// ratio of medians over rounds taken side by side says more than one pair. With three a road, one
// slow burst moved the figure by more than the goal's margin (1.02 to 1.40 over six idle runs of
// the same tree); eleven take a run from about 8 to about 16 seconds. TESSARO_BENCH_ROUNDS sets another
// number (more rounds for a noisy machine).
const int kRounds = qEnvironmentVariableIntValue("TESSARO_BENCH_ROUNDS") > 0
                        ? qEnvironmentVariableIntValue("TESSARO_BENCH_ROUNDS")
                        : 11;
const QString kUploadPath = QStringLiteral("/nexum/v1/file/upload");
// The files on the box at the end of the growth phase (TESSARO_BENCH_TREE; 0 leaves it out).
const int kTreeFiles = qEnvironmentVariableIsSet("TESSARO_BENCH_TREE")
                           ? qEnvironmentVariableIntValue("TESSARO_BENCH_TREE")
                           : 40000;

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(' ', 0, 2)
                                          : QStringLiteral("?");
}

// The CPU time a thread of this process has run, from the scheduler's own account (0 when it
// cannot be read). Beside the wall-clock figures: on a loaded machine the time each road's
// working thread spends per file tells where the difference lies when the clock cannot.
qint64 threadCpuNs(int tid)
{
    if (tid <= 0)
        return 0;
    QFile file(QStringLiteral("/proc/self/task/%1/schedstat").arg(tid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().split(' ').value(0).toLongLong();
}

// What the scheduler counts for a thread of this process (zeros when it cannot be read).
struct SchedCounts {
    qint64 woken = 0;       // times it went to sleep, so times something woke it
    qint64 preempted = 0;   // times it was taken off its CPU while it could run
    qint64 migrations = 0;  // times it moved to another CPU
    // Times it left its CPU, waiting or preempted. A thread that waits on a lock, another thread
    // or the store leaves its CPU more often than one that only waits for the box.
    qint64 switches() const { return woken + preempted; }
};

SchedCounts schedCounts(int tid)
{
    SchedCounts counts;
    if (tid <= 0)
        return counts;
    QFile sched(QStringLiteral("/proc/self/task/%1/sched").arg(tid));
    if (!sched.open(QIODevice::ReadOnly))
        return counts;
    for (const QByteArray &line : sched.readAll().split('\n')) {
        const qint64 value = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        if (line.startsWith("nr_voluntary_switches"))
            counts.woken = value;
        else if (line.startsWith("nr_involuntary_switches"))
            counts.preempted = value;
        else if (line.startsWith("se.nr_migrations"))
            counts.migrations = value;
    }
    return counts;
}

// The thread of this process with the given name, as the kernel shows it (15 characters).
int threadNamed(const QByteArray &name)
{
    DIR *tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return 0;
    int found = 0;
    while (const dirent *entry = ::readdir(tasks)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(QLatin1String(entry->d_name)));
        if (entry->d_name[0] != '.' && comm.open(QIODevice::ReadOnly)
            && comm.readAll().trimmed() == name.left(15)) {
            found = std::atoi(entry->d_name);
            break;
        }
    }
    ::closedir(tasks);
    return found;
}

// Writes a small file and returns the time right after its close.
qint64 writeAndClose(const QString &path, int index)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    const QByteArray bytes = QByteArray::number(index).repeated(16);
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    ::close(fd);
    return written ? nowNs() : -1;
}

// The arrival of the first upload request of each file name the box has seen, read from the
// box's log as it grows (only what is new is copied each time).
class UploadArrivals
{
public:
    explicit UploadArrivals(const boxsim::BoxSim &sim) : m_sim(sim) {}

    void update()
    {
        const std::vector<boxsim::RequestRecord> fresh = m_sim.requestsFrom(m_seen);
        m_seen += fresh.size();
        for (const boxsim::RequestRecord &request : fresh) {
            if (request.path != kUploadPath.toStdString())
                continue;
            const auto name = request.params.find("name");
            if (name == request.params.end())
                continue;
            auto known = m_first.find(name->second);
            if (known == m_first.end() || request.arrivedNs < known->second)
                m_first[name->second] = request.arrivedNs;
        }
    }
    const std::map<std::string, qint64> &first() const { return m_first; }
    // How much of the box's log has been read.
    size_t seen() const { return m_seen; }

private:
    const boxsim::BoxSim &m_sim;
    size_t m_seen = 0;
    std::map<std::string, qint64> m_first;
};

// Waits until the box has seen an upload of every name; false after timeoutMs. Runs on the
// writer's thread: the GUI thread stays free for the monitor's reports, which reach the pass
// through its event loop as they do in the client (where files are written by other programs).
// The box's log is looked at only now and then; the times are the box's own.
bool waitForUploads(UploadArrivals &arrivals, const std::vector<std::string> &names, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(names.size() > 1 ? 250 : 20));
        arrivals.update();
        bool all = true;
        for (const std::string &name : names)
            all = all && arrivals.first().count(name) > 0;
        if (all)
            return true;
        if (clock.elapsed() > timeoutMs)
            return false;
    }
}

struct Figures {
    std::vector<double> singleMs;
    std::vector<double> burstMs;      // every file of every burst
    std::vector<double> burstLastMs;  // per burst: its last file
    std::vector<double> burstSpanMs;  // per burst: first close to the last file's first request
    std::vector<double> burstFirstMs;  // per burst: first close to the first upload request
    std::vector<double> burstStepMs;  // per burst: median time between two arrivals
    std::vector<double> burstStalledMs;  // per burst: time in steps between arrivals over 1 ms
    bool complete = true;
    std::map<std::string, int> requests;  // the road's box requests by path
    qint64 threadCpuNs = 0;  // CPU time of the road's working thread over its steps
    qint64 threadSwitches = 0;  // times that thread left its CPU over its steps
    qint64 storeCpuNs = 0;  // CPU time of the record store's thread over the road's steps
    // The working thread's moves between CPUs and the times it was taken off a CPU while it
    // could run, over its steps: a thread that keeps its CPU keeps its caches warm.
    qint64 threadMigrations = 0;
    qint64 threadPreempted = 0;
    // Wake-ups of the client's other threads over the road's steps, by thread: each costs the
    // waker a signal to another CPU and the wakee a return from idle, the more so in a virtual
    // machine, and the baseline has none of them.
    std::map<std::string, qint64> sideWakeUps;
    size_t files() const { return singleMs.size() + burstMs.size(); }
};

void addRequests(Figures &figures, const std::map<std::string, int> &counts)
{
    for (const auto &counted : counts)
        figures.requests[counted.first] += counted.second;
}

// The box requests by path since the log was at size from.
std::map<std::string, int> requestsSince(const boxsim::BoxSim &sim, size_t from)
{
    std::map<std::string, int> counts;
    for (const boxsim::RequestRecord &request : sim.requestsFrom(from))
        ++counts[request.path];
    return counts;
}

double percentile(std::vector<double> values, int p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, values.size() * size_t(p) / 100);
    return values[at];
}

// One file at a time into folder; the names carry prefix so that both roads can share the box.
void measureSingles(UploadArrivals &arrivals, const QString &folder, const QString &prefix,
                    Figures &figures)
{
    for (int i = 0; i < kSingles; ++i) {
        const QString name = prefix + QStringLiteral("-one-%1.txt").arg(i);
        const qint64 closed = writeAndClose(folder + QLatin1Char('/') + name, i);
        if (closed < 0 || !waitForUploads(arrivals, {name.toStdString()}, 30000)) {
            figures.complete = false;
            return;
        }
        figures.singleMs.push_back(double(arrivals.first().at(name.toStdString()) - closed) / 1e6);
        QThread::msleep(50);
    }
}

// A burst of kBurst files into folder, as round number round.
void measureBurst(UploadArrivals &arrivals, const QString &folder, const QString &prefix,
                  int round, Figures &figures)
{
    std::vector<std::string> names;
    std::vector<qint64> closes;
    for (int i = 0; i < kBurst; ++i) {
        const QString name = prefix + QStringLiteral("-burst%1-%2.txt").arg(round).arg(i);
        closes.push_back(writeAndClose(folder + QLatin1Char('/') + name, i));
        names.push_back(name.toStdString());
    }
    if (!waitForUploads(arrivals, names, 300000)) {
        figures.complete = false;
        return;
    }
    qint64 last = 0;
    qint64 first = std::numeric_limits<qint64>::max();
    double lastMs = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        const qint64 arrived = arrivals.first().at(names[i]);
        const double ms = double(arrived - closes[i]) / 1e6;
        figures.burstMs.push_back(ms);
        lastMs = std::max(lastMs, ms);
        last = std::max(last, arrived);
        first = std::min(first, arrived);
    }
    // The burst's arrivals one after the other: the usual step between two files, and the time
    // the road spent in steps of over a millisecond (a wait for the store, a lock, a new batch,
    // the thread not running), which the step alone does not show.
    std::vector<qint64> arrived;
    for (const std::string &name : names)
        arrived.push_back(arrivals.first().at(name));
    std::sort(arrived.begin(), arrived.end());
    std::vector<double> steps;
    double stalled = 0;
    for (size_t i = 1; i < arrived.size(); ++i) {
        steps.push_back(double(arrived[i] - arrived[i - 1]) / 1e6);
        if (steps.back() > 1.0)
            stalled += steps.back();
    }
    figures.burstStepMs.push_back(percentile(steps, 50));
    figures.burstStalledMs.push_back(stalled);
    figures.burstFirstMs.push_back(double(first - closes.front()) / 1e6);
    figures.burstLastMs.push_back(lastMs);
    figures.burstSpanMs.push_back(double(last - closes.front()) / 1e6);
}

// The baseline: inotify read directly, each closed file handed to the engine at once.
class DirectUploader
{
public:
    DirectUploader(const QString &folder, const QString &remoteFolder)
        : m_folder(folder), m_remote(remoteFolder)
    {
        m_fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (m_fd >= 0 && inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_CLOSE_WRITE) >= 0)
            m_thread = std::thread([this] { run(); });
    }
    ~DirectUploader()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool running() const { return m_thread.joinable(); }
    // The kernel's id of the uploading thread, once it runs.
    int threadId() const { return m_tid.load(); }

private:
    void run()
    {
        m_tid.store(int(::syscall(SYS_gettid)));
        // Named, so that a profile or a scheduler trace of the run tells it from the box
        // double's threads.
        ::pthread_setname_np(::pthread_self(), "DirectUploader");
        MyHttp engine;
        alignas(struct inotify_event) char buffer[65536];
        while (!m_stop.load()) {
            pollfd wait{m_fd, POLLIN, 0};
            if (::poll(&wait, 1, 100) <= 0)
                continue;
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
                at += ssize_t(sizeof(struct inotify_event) + event->len);
                if (event->len == 0)
                    continue;
                const QString name = QFile::decodeName(event->name);
                engine.uploadFile(m_folder + QLatin1Char('/') + name, m_remote + name, true);
            }
        }
    }

    const QString m_folder;
    const QString m_remote;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_tid{0};
    std::thread m_thread;
};

// work on a thread of its own while the GUI thread runs its event loop.
void runBesideTheLoop(const std::function<void()> &work)
{
    QEventLoop loop;
    std::thread writer([&] {
        work();
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    writer.join();
}

double median(std::vector<double> values)
{
    return percentile(std::move(values), 50);
}

void printRoad(const char *road, const Figures &figures)
{
    std::printf("%s: box requests", road);
    for (const auto &counted : figures.requests)
        std::printf("  %s %d", counted.first.c_str(), counted.second);
    std::printf("\n");
    std::printf("%-34s one file p50 %7.1f ms  p95 %7.1f ms | bursts of %d: p50 %8.1f ms  p95 %8.1f ms%s\n",
                road, percentile(figures.singleMs, 50), percentile(figures.singleMs, 95), kBurst,
                percentile(figures.burstMs, 50), percentile(figures.burstMs, 95),
                figures.complete ? "" : "  (incomplete)");
    std::printf("%-34s last file per burst:", "");
    for (size_t i = 0; i < figures.burstLastMs.size(); ++i)
        std::printf(" %8.1f ms (all sent in %.1f)", figures.burstLastMs[i], figures.burstSpanMs[i]);
    std::printf("  median %.1f ms\n", median(figures.burstLastMs));
    // What a burst waits for before its first file goes: the road's start, once per burst.
    std::printf("%-34s first upload per burst after its first close: median %.1f ms\n", "",
                median(figures.burstFirstMs));
    std::printf("%-34s step between two arrivals: median %.3f ms; time in steps over 1 ms per burst: median %.1f ms\n",
                "", median(figures.burstStepMs), median(figures.burstStalledMs));
}

// The box double stands for a box on the network: on this machine its threads would otherwise
// share cores with the client's, and the pass brings more threads of its own (the record store,
// the read-ahead, the monitor) than the bare uploader does, so the box answered the pass more
// slowly for work a real box never shares with the client. The box double gets the last quarter
// of the CPUs this process may use, the client and the bench the rest; both roads alike.
class CpuSplit
{
public:
    CpuSplit()
    {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
            return;
        std::vector<int> cpus;
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (CPU_ISSET(c, &allowed))
                cpus.push_back(c);
        }
        // With fewer than four CPUs a quarter is less than a core: no split.
        if (cpus.size() < 4)
            return;
        const size_t boxCount = cpus.size() / 4;
        CPU_ZERO(&m_Box);
        CPU_ZERO(&m_Client);
        for (size_t i = 0; i < cpus.size(); ++i)
            CPU_SET(cpus[i], i < cpus.size() - boxCount ? &m_Client : &m_Box);
        m_Text = QStringLiteral("the box double on %1 of %2 CPUs, the client and the bench on the rest")
                     .arg(boxCount)
                     .arg(cpus.size());
        m_Split = true;
    }
    // Threads started after this call inherit the set: the box double's are started between
    // forBox() and forClient().
    void forBox() const
    {
        if (m_Split)
            sched_setaffinity(0, sizeof(m_Box), &m_Box);
    }
    void forClient() const
    {
        if (m_Split)
            sched_setaffinity(0, sizeof(m_Client), &m_Client);
    }
    QString text() const { return m_Split ? m_Text : QStringLiteral("no CPUs set apart for the box double"); }

private:
    cpu_set_t m_Box;
    cpu_set_t m_Client;
    bool m_Split = false;
    QString m_Text;
};

} // namespace

// One stretch of the growth phase: its files, the time from their report to the last one's
// arrival at the box, and the CPU of the box double's threads and of the rest of the process (the
// client), with the machine's load when it ended.
struct GrowthStretch {
    int files = 0;
    int treeBefore = -1;  // the files the box held when the stretch began
    qint64 drainNs = 0;
    double doubleSeconds = 0;
    double clientSeconds = 0;
    QString load;

    void print(const char *which) const
    {
        const double total = doubleSeconds + clientSeconds;
        std::printf("  %-5s %5d files (box held %6d to %6d): drained at %6.0f files/s  client CPU %5.0f us/file"
                    "  box double CPU %5.0f us/file  double's share %4.1f %%  load %s\n",
                    which, files, treeBefore, treeBefore + files,
                    drainNs > 0 ? files * 1e9 / double(drainNs) : 0.0,
                    files ? clientSeconds * 1e6 / files : 0.0, files ? doubleSeconds * 1e6 / files : 0.0,
                    total > 0 ? 100.0 * doubleSeconds / total : 0.0, qPrintable(load));
    }
};

qint64 processCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Bursts of new files reported straight to the incremental pass, each drained before the next,
// until the box holds kTreeFiles of them (the files of the rounds above besides); the first and
// the last tenth are compared. False when a burst did not reach the box.
bool measureTreeGrowth(const boxsim::BoxSim &sim, BakFileListThread &pass, const QString &folder)
{
    const int burst = 1000;
    const int tenth = qMax(burst, kTreeFiles / 10);
    GrowthStretch first, last;
    const QString loadBefore = loadAverage();
    UploadArrivals arrivals(sim);
    arrivals.update();
    for (int sent = 0, round = 0; sent < kTreeFiles; sent += burst, ++round) {
        const QString sub = folder + QStringLiteral("/t%1").arg(round);
        QDir().mkpath(sub);
        QStringList paths;
        std::vector<std::string> names;
        for (int i = 0; i < burst; ++i) {
            const QString name = QStringLiteral("t%1-%2.txt").arg(round).arg(i);
            paths << sub + QLatin1Char('/') + name;
            names.push_back(name.toStdString());
            if (writeAndClose(paths.last(), i) < 0)
                return false;
        }
        const double doubleBefore = sim.cpuSeconds();
        const qint64 processBefore = processCpuNs();
        const qint64 start = nowNs();
        for (const QString &path : qAsConst(paths))
            pass.onAddFileList(path);
        QElapsedTimer clock;
        clock.start();
        qint64 lastArrival = 0;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            arrivals.update();
            bool all = true;
            for (const std::string &name : names) {
                const auto found = arrivals.first().find(name);
                all = all && found != arrivals.first().end();
                if (found != arrivals.first().end())
                    lastArrival = std::max(lastArrival, found->second);
            }
            if (all && pass.pendingCount() == 0 && pass.backupState() == PassState::Waiting)
                break;
            if (clock.elapsed() > 300000) {
                std::printf("growth burst %d did not reach the box\n", round);
                return false;
            }
        }
        const double doubleSeconds = sim.cpuSeconds() - doubleBefore;
        const double processSeconds = double(processCpuNs() - processBefore) / 1e9;
        GrowthStretch *stretch = sent < tenth ? &first : sent >= kTreeFiles - tenth ? &last : nullptr;
        if (stretch) {
            if (stretch->treeBefore < 0)
                stretch->treeBefore = sent;
            stretch->files += burst;
            stretch->drainNs += lastArrival - start;
            stretch->doubleSeconds += doubleSeconds;
            stretch->clientSeconds += processSeconds - doubleSeconds;
            stretch->load = loadAverage();
        }
    }
    std::printf("the box double's share as its tree grows to %d files, bursts of %d reported to the"
                " incremental pass (load average %s before):\n",
                kTreeFiles, burst, qPrintable(loadBefore));
    first.print("first");
    last.print("last");
    const double firstPerFile = first.files ? first.doubleSeconds / first.files : 0;
    std::printf("  box double CPU per file, last / first tenth: %.2f (flat: about 1)\n",
                firstPerFile > 0 ? (last.files ? last.doubleSeconds / last.files : 0) / firstPerFile : 0.0);
    return true;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString loadBefore = loadAverage();
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    // The client's folder (its record store above all) is this run's own. In the user's cache
    // folder the store was shared with every other program of the machine that opens it: the
    // other backup benches empty the same table when they start, which took the slot rows from
    // under the pass in the middle of a run (its next batch then found no slot for its files and
    // left them all out), and their writes held the store's lock against the pass's, which the
    // baseline never waits for.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("cache"))));
    // The double checks its free space on every upload, as the box does, from a running total.
    boxsim::BoxSimOptions options;
    const CpuSplit cpus;
    cpus.forBox();
    boxsim::BoxSim sim(options);
    const bool boxStarted = sim.start();
    cpus.forClient();
    if (!boxStarted || !ClientFolders::ensureBase())
        return 1;
    const std::string uuid = "BENCH000-0000-0000-0000-000000000004";
    signInBenchUser(sim, uuid);
    {
        QMutexLocker lock(&g_config.mutex);
        g_config.currentUser.fileExtList.clear();
        g_config.currentUser.bakMaxSize = 0;
        g_config.currentUser.overwriting = true;
    }
    // The store is new; the slot starts empty all the same.
    BakDB *store = BakDB::instance();
    if (!store->openForSession(QStringLiteral("bench"), QStringLiteral("SN")) || !store->deleteAll())
        return 1;
    DebugLog::setFolder(dir.filePath(QStringLiteral("debug")));
    DebugLog::install(true);

    const QString watched = dir.filePath(QStringLiteral("watched"));
    const QString direct = dir.filePath(QStringLiteral("direct"));
    QDir().mkpath(watched);
    QDir().mkpath(direct);
    const QString remoteRoot = QString::fromStdString("backup/" + uuid + "/备份/");
    store->saveFolder(QStringLiteral("001"), watched, remoteRoot);
    store->saveFolder(QStringLiteral("000"), QString(), QString());

    Figures client, baseline;
    bool grown = true;
    {
        // The client's road, as the settings dialog wires it: the monitor's reports reach the
        // pass through the GUI thread's event loop.
        FileNotify notify;
        if (!notify.isLoaded()) {
            std::printf("the folder monitor library could not be loaded\n");
            return 1;
        }
        BakFileListThread pass;
        QObject::connect(&notify, &FileNotify::addfile, &pass, &BakFileListThread::onAddFileList);
        notify.restartMonitors();
        pass.startPass();
        // Into a folder beside the watched folder's own on the box: the box double resolves and
        // makes the folders of every upload, so a shallower one (it was "share/bench-direct/")
        // cost it fewer instructions per request than the pass's, and the baseline was faster
        // by the box's work rather than by the client's.
        DirectUploader uploader(direct, remoteRoot + QStringLiteral("direct/"));
        if (!uploader.running())
            return 1;
        // Each step's requests are counted for its road: a step ends only once the box has seen
        // every file of it.
        UploadArrivals arrivals(sim);
        int passThread = 0;
        for (int tries = 0; tries < 1000 && (passThread == 0 || uploader.threadId() == 0); ++tries) {
            passThread = threadNamed("BakFileListThread");
            QThread::msleep(1);
        }
        // The record store's thread takes the pass's writes beside its uploads.
        const int storeThread = threadNamed("Database");
        // The client's threads beside the working one: the GUI thread, which takes the
        // monitor's reports to the pass; the monitor's own; the store's; the pass's read ahead
        // (started by its first read).
        const auto sideThreads = [&] {
            return std::vector<std::pair<std::string, int>>{
                {"GUI", int(::getpid())},
                {"monitor", threadNamed("DirSentinel")},
                {"store", storeThread},
                {"read-ahead", threadNamed("BakReadAhead")}};
        };
        auto step = [&](Figures &figures, const std::function<void()> &work) {
            arrivals.update();
            const size_t before = arrivals.seen();
            const int tid = &figures == &client ? passThread : uploader.threadId();
            const qint64 cpuBefore = threadCpuNs(tid);
            const qint64 storeBefore = threadCpuNs(storeThread);
            const SchedCounts schedBefore = schedCounts(tid);
            const auto sides = sideThreads();
            std::vector<qint64> sideBefore;
            for (const auto &side : sides)
                sideBefore.push_back(schedCounts(side.second).woken);
            work();
            figures.threadCpuNs += threadCpuNs(tid) - cpuBefore;
            figures.storeCpuNs += threadCpuNs(storeThread) - storeBefore;
            const SchedCounts schedAfter = schedCounts(tid);
            figures.threadSwitches += schedAfter.switches() - schedBefore.switches();
            figures.threadMigrations += schedAfter.migrations - schedBefore.migrations;
            figures.threadPreempted += schedAfter.preempted - schedBefore.preempted;
            for (size_t i = 0; i < sides.size(); ++i) {
                // A thread that started during the step counts from nothing.
                const qint64 before = sides[i].second > 0 ? sideBefore[i] : 0;
                figures.sideWakeUps[sides[i].first] += schedCounts(sides[i].second).woken - before;
            }
            addRequests(figures, requestsSince(sim, before));
        };
        runBesideTheLoop([&] {
            step(client, [&] { measureSingles(arrivals, watched, QStringLiteral("c"), client); });
            step(baseline, [&] { measureSingles(arrivals, direct, QStringLiteral("d"), baseline); });
            // The road that goes first in a round changes every round: the one that follows a
            // burst meets the box double's and the disk's leftovers of the other (its written
            // files, its closed connection), and neither road should always be the one to.
            for (int round = 0; round < kRounds && client.complete && baseline.complete; ++round) {
                const auto clientBurst = [&] {
                    step(client, [&] { measureBurst(arrivals, watched, QStringLiteral("c"), round, client); });
                };
                const auto baselineBurst = [&] {
                    step(baseline, [&] { measureBurst(arrivals, direct, QStringLiteral("d"), round, baseline); });
                };
                if (round % 2 == 0) {
                    clientBurst();
                    baselineBurst();
                } else {
                    baselineBurst();
                    clientBurst();
                }
            }
        });
        notify.stopMonitors();
        if (kTreeFiles > 0 && client.complete && baseline.complete)
            grown = measureTreeGrowth(sim, pass, watched + QStringLiteral("/growth"));
        pass.stopBackup();
        pass.wait();
    }
    DebugLog::install(false);

    const double lastClient = median(client.burstLastMs);
    const double lastBase = median(baseline.burstLastMs);
    std::printf("load average before/after: %s / %s (shared machine, 8 engineers building)\n",
                qPrintable(loadBefore), qPrintable(loadAverage()));
    std::printf("%s\n", qPrintable(cpus.text()));
    printRoad("monitor + incremental pass", client);
    printRoad("baseline: inotify + uploadFile", baseline);
    const double passPerFile = client.files() ? double(client.threadCpuNs) / 1e3 / double(client.files()) : 0;
    const double basePerFile = baseline.files() ? double(baseline.threadCpuNs) / 1e3 / double(baseline.files()) : 0;
    std::printf("CPU per file of the working thread: incremental pass %.1f us, baseline uploader %.1f us (%.2f x)\n",
                passPerFile, basePerFile, basePerFile > 0 ? passPerFile / basePerFile : 0.0);
    const auto perFile = [](qint64 total, const Figures &figures) {
        return figures.files() ? double(total) / double(figures.files()) : 0.0;
    };
    std::printf("times the working thread left its CPU, per file: incremental pass %.2f, baseline uploader %.2f\n",
                perFile(client.threadSwitches, client), perFile(baseline.threadSwitches, baseline));
    std::printf("CPU per file of the record store's thread: while the pass runs %.1f us, while the baseline runs %.1f us\n",
                perFile(client.storeCpuNs, client) / 1e3, perFile(baseline.storeCpuNs, baseline) / 1e3);
    std::printf("the working thread per file: moves to another CPU: incremental pass %.3f, baseline uploader %.3f;"
                " taken off its CPU while it could run: %.3f, %.3f\n",
                perFile(client.threadMigrations, client), perFile(baseline.threadMigrations, baseline),
                perFile(client.threadPreempted, client), perFile(baseline.threadPreempted, baseline));
    std::printf("wake-ups per file of the client's other threads, while the pass runs / while the baseline runs:");
    for (const auto &side : client.sideWakeUps) {
        const auto other = baseline.sideWakeUps.find(side.first);
        std::printf("  %s %.3f / %.3f", side.first.c_str(), perFile(side.second, client),
                    perFile(other == baseline.sideWakeUps.end() ? 0 : other->second, baseline));
    }
    std::printf("\n");
    // Each round's own ratio too: the two bursts of a round were taken seconds apart, under
    // much the same load, so their spread tells how far the median can be trusted.
    std::vector<double> roundRatios;
    for (size_t i = 0; i < client.burstLastMs.size() && i < baseline.burstLastMs.size(); ++i)
        if (baseline.burstLastMs[i] > 0)
            roundRatios.push_back(client.burstLastMs[i] / baseline.burstLastMs[i]);
    std::printf("burst's last file, client / baseline per round:");
    for (double ratio : roundRatios)
        std::printf(" %.2f", ratio);
    std::printf("  median %.2f, quartiles %.2f to %.2f\n", median(roundRatios),
                percentile(roundRatios, 25), percentile(roundRatios, 75));
    std::printf("one file p95 %.1f ms (goal <= 1000 ms); burst's last file (median of %d bursts) %.2f x the baseline (goal <= 1.15)\n",
                percentile(client.singleMs, 95), int(client.burstLastMs.size()),
                lastBase > 0 ? lastClient / lastBase : 0.0);
    return client.complete && baseline.complete && grown ? 0 : 1;
}
