// Folder upload of 10,000 small files (1-64 KiB) through the engine against the box double on
// loopback, beside a plain libcurl loop sending the same requests (one mkdir per folder, one
// multipart POST with the file's MD5 per file), in one run: files per second and their ratio.
// First the same engine fills an empty box with 40,000 files folder by folder, and the double's
// share of the CPU is compared between the first and the last tenth: a double whose cost grows
// with its files would be measured instead of the client at that size.
// TMPDIR on a memory file system keeps the disk of a shared machine out of the figures.
#include "DebugLog.h"
#include "GlobalConfig.h"
#include "MyHttp.h"
#include "boxsim/BoxSim.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <curl/curl.h>

#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <string>

namespace {

// TESSARO_BENCH_FILES shortens the run while tuning; the figures to compare use 10,000.
const int kFiles = qgetenv("TESSARO_BENCH_FILES").isEmpty() ? 10000 : qgetenv("TESSARO_BENCH_FILES").toInt();
constexpr int kFilesPerFolder = 100;
// The files the box holds at the end of the first phase (TESSARO_BENCH_TREE; 0 leaves it out).
const int kTreeFiles = qgetenv("TESSARO_BENCH_TREE").isEmpty() ? 40000 : qgetenv("TESSARO_BENCH_TREE").toInt();

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(' ', 0, 2)
                                          : QStringLiteral("?");
}

size_t collect(char *data, size_t size, size_t count, void *user)
{
    static_cast<std::string *>(user)->append(data, size * count);
    return size * count;
}

// The same requests as the engine's folder upload, from a plain loop.
class CurlLoop
{
public:
    CurlLoop(std::string boxUrl, std::string token, bool newConnectionEach)
        : m_boxUrl(std::move(boxUrl)), m_token(std::move(token)), m_fresh(newConnectionEach)
    {
        m_curl = curl_easy_init();
    }
    ~CurlLoop() { curl_easy_cleanup(m_curl); }

    bool folder(const QString &localDir, const std::string &remoteDir)
    {
        if (!mkdir(remoteDir))
            return false;
        const QFileInfoList entries = QDir(localDir).entryInfoList(
            QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Size | QDir::DirsLast | QDir::Reversed);
        for (const QFileInfo &entry : entries) {
            const std::string remote = remoteDir + "/" + entry.fileName().toStdString();
            if (entry.isDir() ? !folder(entry.absoluteFilePath(), remote)
                              : !file(entry.absoluteFilePath(), remoteDir + "/",
                                      entry.fileName().toStdString()))
                return false;
        }
        return true;
    }

private:
    CURL *handle()
    {
        if (m_fresh) {
            curl_easy_cleanup(m_curl);
            m_curl = curl_easy_init();
        } else {
            curl_easy_reset(m_curl);
        }
        return m_curl;
    }

    bool mkdir(const std::string &path)
    {
        const std::string body = "{\"method\":\"manage\",\"session\":\"" + m_token
                                 + "\",\"params\":{\"cmd\":\"mkdir\",\"path\":\"" + path
                                 + "\",\"overwrite\":0}}";
        const std::string url = m_boxUrl + "/nexum/v1/file";
        std::string reply;
        CURL *curl = handle();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
        return curl_easy_perform(curl) == CURLE_OK && reply.find("\"result\":true") != std::string::npos;
    }

    bool file(const QString &path, const std::string &todir, const std::string &name)
    {
        QFile source(path);
        if (!source.open(QIODevice::ReadOnly))
            return false;
        const QByteArray bytes = source.readAll();
        const std::string md5 =
            QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString();
        CURL *curl = handle();
        curl_mime *mime = curl_mime_init(curl);
        auto field = [mime](const char *fieldName, const std::string &value) {
            curl_mimepart *part = curl_mime_addpart(mime);
            curl_mime_name(part, fieldName);
            curl_mime_data(part, value.data(), value.size());
        };
        field("offset", "0");
        field("session", m_token);
        field("name", name);
        field("todir", todir);
        field("size", std::to_string(bytes.size()));
        field("md5", md5);
        field("compress", "file");
        field("overwrite", "1");
        curl_mimepart *part = curl_mime_addpart(mime);
        curl_mime_name(part, "file");
        curl_mime_filename(part, "blob");
        curl_mime_type(part, "multipart/form-data");
        curl_mime_data(part, bytes.constData(), size_t(bytes.size()));
        const std::string url = m_boxUrl + "/nexum/v1/file/upload";
        std::string reply;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
        const bool ok = curl_easy_perform(curl) == CURLE_OK
                        && reply.find("\"result\":true") != std::string::npos;
        curl_mime_free(mime);
        return ok;
    }

    std::string m_boxUrl;
    std::string m_token;
    bool m_fresh;
    CURL *m_curl = nullptr;
};

// CPU time in microseconds: this thread's (the client side of every request) and the whole
// process's (the box double's threads besides), so that a gap in files per second can be put on
// the client or on the double.
qint64 cpuMicros(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return qint64(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// The client thread's page faults and context switches: a request that waits on the double
// sleeps once, and freshly faulted memory shows up here rather than in a profile's symbols.
struct ThreadCounts {
    long faults = 0;
    long waits = 0;
    long preempted = 0;
};

ThreadCounts threadCounts()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return ThreadCounts{usage.ru_minflt + usage.ru_majflt, usage.ru_nvcsw, usage.ru_nivcsw};
}

struct CpuSplit {
    qint64 wallMs = -1;
    qint64 clientUs = 0;
    qint64 processUs = 0;
    ThreadCounts counts;
};

double perSecond(int files, qint64 ms)
{
    return ms > 0 ? files * 1000.0 / double(ms) : 0;
}

// One stretch of the growth phase: its files, its time, and the CPU of the box double's threads
// and of the rest of the process (the client), with the machine's load when it ended.
struct GrowthStretch {
    int files = 0;
    int treeBefore = -1;  // the box's files when the stretch began
    qint64 wallNs = 0;
    double doubleSeconds = 0;
    double clientSeconds = 0;
    QString load;

    void print(const char *which) const
    {
        const double total = doubleSeconds + clientSeconds;
        std::printf("  %-5s %5d files (box held %6d to %6d): %6.0f files/s  client CPU %5.0f us/file"
                    "  box double CPU %5.0f us/file  double's share %4.1f %%  load %s\n",
                    which, files, treeBefore, treeBefore + files,
                    wallNs > 0 ? files * 1e9 / double(wallNs) : 0.0,
                    files ? clientSeconds * 1e6 / files : 0.0, files ? doubleSeconds * 1e6 / files : 0.0,
                    total > 0 ? 100.0 * doubleSeconds / total : 0.0, qPrintable(load));
    }
};

// The engine uploads the local tree's leaf folders one after the other into an empty box (the
// tree again into another box folder once it is through) until the box holds kTreeFiles files;
// the first and the last tenth are compared.
void measureTreeGrowth(const boxsim::BoxSim &sim, const QString &root)
{
    const int leaves = (kFiles + kFilesPerFolder - 1) / kFilesPerFolder;
    const int tenth = qMax(1, kTreeFiles / 10);
    GrowthStretch first, last;
    const QString loadBefore = loadAverage();
    int sent = 0;
    int result = 0;
    for (int i = 0; sent < kTreeFiles; ++i) {
        const int leaf = i % leaves;
        const int files = qMin(kFilesPerFolder, kFiles - leaf * kFilesPerFolder);
        const QString sub = QStringLiteral("g%1/h%2").arg(leaf / 10).arg(leaf % 10);
        const double doubleBefore = sim.cpuSeconds();
        const qint64 processBefore = cpuMicros(CLOCK_PROCESS_CPUTIME_ID);
        QElapsedTimer wall;
        wall.start();
        MyHttp engine;
        engine.uploadDir(root + QLatin1Char('/') + sub,
                         QStringLiteral("share/growth-%1/").arg(i / leaves) + sub, false);
        const qint64 ns = wall.nsecsElapsed();
        const double doubleSeconds = sim.cpuSeconds() - doubleBefore;
        const double processSeconds = double(cpuMicros(CLOCK_PROCESS_CPUTIME_ID) - processBefore) / 1e6;
        result |= transferResultValue(engine.m_Result);
        GrowthStretch *stretch = sent < tenth ? &first : sent >= kTreeFiles - tenth ? &last : nullptr;
        if (stretch) {
            if (stretch->treeBefore < 0)
                stretch->treeBefore = sent;
            stretch->files += files;
            stretch->wallNs += ns;
            stretch->doubleSeconds += doubleSeconds;
            stretch->clientSeconds += processSeconds - doubleSeconds;
            stretch->load = loadAverage();
        }
        sent += files;
    }
    std::printf("the box double's share as its tree grows to %d files, engine uploadDir folder by folder"
                " (result %d; load average %s before):\n", sent, result, qPrintable(loadBefore));
    first.print("first");
    last.print("last");
    const double firstPerFile = first.files ? first.doubleSeconds / first.files : 0;
    std::printf("  box double CPU per file, last / first tenth: %.2f (flat: about 1)\n",
                firstPerFile > 0 ? (last.files ? last.doubleSeconds / last.files : 0) / firstPerFile : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QTemporaryDir dir;
    // The double checks its free space on every upload, as the box does: from a running total,
    // so that its cost does not grow with the files of the tree.
    boxsim::BoxSim sim;
    if (!dir.isValid() || !sim.start())
        return 1;
    sim.addUser("bench", "pw");
    const boxsim::SimSession session = sim.signIn("bench", "BENCH000-0000-0000-0000-000000000001");
    {
        QMutexLocker lock(&g_config.mutex);
        g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
        g_config.sessionInfo.port = QString::number(sim.port());
        g_config.sessionInfo.token = QString::fromStdString(session.accessToken);
        g_config.isOnline = true;
    }

    // Ten folders of ten folders of a hundred files each (for 10,000 files).
    const QString root = dir.filePath(QStringLiteral("tree"));
    QRandomGenerator generator(11);
    qint64 bytes = 0;
    int folders = 1;
    for (int i = 0; i < kFiles; ++i) {
        const int leaf = i / kFilesPerFolder;
        const QString folder = root + QStringLiteral("/g%1/h%2").arg(leaf / 10).arg(leaf % 10);
        if (i % kFilesPerFolder == 0) {
            QDir().mkpath(folder);
            folders += leaf % 10 == 0 ? 2 : 1;
        }
        QByteArray content(int(1024 + generator.bounded(63 * 1024)), Qt::Uninitialized);
        generator.fillRange(reinterpret_cast<quint32 *>(content.data()), content.size() / 4);
        QFile file(folder + QStringLiteral("/file%1.dat").arg(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return 1;
        bytes += content.size();
    }

    // The engine logs as it does in the client: into a debug log file, not onto a terminal.
    DebugLog::setFolder(dir.filePath(QStringLiteral("debug")));
    DebugLog::install(true);

    if (kTreeFiles > 0)
        measureTreeGrowth(sim, root);

    // TESSARO_BENCH_ENGINE_ONLY leaves out the curl loops, for profiling the engine alone;
    // TESSARO_BENCH_CURL_ONLY leaves out the engine, for profiling the loop alone.
    const bool engineOnly = qEnvironmentVariableIsSet("TESSARO_BENCH_ENGINE_ONLY");
    const bool curlOnly = qEnvironmentVariableIsSet("TESSARO_BENCH_CURL_ONLY");
    QElapsedTimer clock;
    // Two rounds of the engine and of the one-connection loop, alternating which goes first, and
    // the better time of each: on a busy machine single runs are noisy.
    qint64 engineMs = -1, reusedMs = -1;
    CpuSplit engineCpu, reusedCpu;
    auto keepBetter = [](CpuSplit &best, qint64 ms, qint64 clientStart, qint64 processStart,
                         const ThreadCounts &start) {
        if (best.wallMs >= 0 && ms >= best.wallMs)
            return;
        best.wallMs = ms;
        best.clientUs = cpuMicros(CLOCK_THREAD_CPUTIME_ID) - clientStart;
        best.processUs = cpuMicros(CLOCK_PROCESS_CPUTIME_ID) - processStart;
        const ThreadCounts now = threadCounts();
        best.counts = ThreadCounts{now.faults - start.faults, now.waits - start.waits,
                                   now.preempted - start.preempted};
    };
    int engineResult = 0;
    bool reusedOk = true;
    int round = 0;
    auto runEngine = [&] {
        if (curlOnly)
            return;
        MyHttp engine;
        const ThreadCounts counts = threadCounts();
        const qint64 client = cpuMicros(CLOCK_THREAD_CPUTIME_ID);
        const qint64 process = cpuMicros(CLOCK_PROCESS_CPUTIME_ID);
        clock.restart();
        engine.uploadDir(root, QStringLiteral("share/bench-engine-%1").arg(round++), false);
        const qint64 ms = clock.elapsed();
        keepBetter(engineCpu, ms, client, process, counts);
        engineResult |= transferResultValue(engine.m_Result);
        if (engineMs < 0 || ms < engineMs)
            engineMs = ms;
    };
    auto runReused = [&] {
        if (engineOnly)
            return;
        const ThreadCounts counts = threadCounts();
        const qint64 client = cpuMicros(CLOCK_THREAD_CPUTIME_ID);
        const qint64 process = cpuMicros(CLOCK_PROCESS_CPUTIME_ID);
        clock.restart();
        CurlLoop reused(sim.boxUrl(), session.accessToken, false);
        reusedOk = reused.folder(root, "share/bench-curl-" + std::to_string(round++)) && reusedOk;
        const qint64 ms = clock.elapsed();
        keepBetter(reusedCpu, ms, client, process, counts);
        if (reusedMs < 0 || ms < reusedMs)
            reusedMs = ms;
    };
    runEngine();
    runReused();
    runReused();
    runEngine();

    clock.restart();
    CurlLoop fresh(sim.boxUrl(), session.accessToken, true);
    const bool freshOk = engineOnly || curlOnly || fresh.folder(root, "share/bench-curl-fresh");
    const qint64 freshMs = clock.elapsed();

    const double reusedRate = perSecond(kFiles, reusedMs);
    const double freshRate = perSecond(kFiles, freshMs);
    const double engineRate = perSecond(kFiles, engineMs);
    std::printf("%d files (%lld KiB) in %d folders over loopback to the box double\n", kFiles,
                bytes / 1024, folders);
    std::printf("curl loop, one connection        %8.0f files/s %s\n", reusedRate, reusedOk ? "" : "(failed)");
    std::printf("curl loop, a connection per file %8.0f files/s %s\n", freshRate, freshOk ? "" : "(failed)");
    std::printf("engine uploadDir                 %8.0f files/s result %d  ratio %.2f (to one connection), %.2f (to a connection per file)\n",
                engineRate, engineResult, reusedRate > 0 ? engineRate / reusedRate : 0,
                freshRate > 0 ? engineRate / freshRate : 0);
    auto split = [](const char *what, const CpuSplit &cpu) {
        if (cpu.wallMs < 0)
            return;
        std::printf("  per file, %-26s wall %6.0f us  client CPU %5.0f us  box double CPU %5.0f us"
                    "  client faults %.2f waits %.2f preempted %.2f\n",
                    what, cpu.wallMs * 1000.0 / kFiles, double(cpu.clientUs) / kFiles,
                    double(cpu.processUs - cpu.clientUs) / kFiles, double(cpu.counts.faults) / kFiles,
                    double(cpu.counts.waits) / kFiles, double(cpu.counts.preempted) / kFiles);
    };
    split("curl loop, one connection", reusedCpu);
    split("engine uploadDir", engineCpu);

    // The same work folder by folder: for each leaf folder of a hundred files the engine and the
    // one-connection loop in turn (which goes first alternates), each into a box folder of its
    // own, the times summed per side. Both see the machine's load of the same fraction of a
    // second, so the ratio holds still on a busy machine where whole rounds do not.
    const bool interleave = !engineOnly && !curlOnly && !qEnvironmentVariableIsSet("TESSARO_BENCH_NO_INTERLEAVE");
    if (interleave) {
        qint64 engineNs = 0, loopNs = 0, engineClientUs = 0, loopClientUs = 0;
        qint64 engineProcessUs = 0, loopProcessUs = 0;
        bool loopOk = true;
        int interleavedEngineResult = 0;
        const int leaves = (kFiles + kFilesPerFolder - 1) / kFilesPerFolder;
        for (int leaf = 0; leaf < leaves; ++leaf) {
            const QString sub = QStringLiteral("g%1/h%2").arg(leaf / 10).arg(leaf % 10);
            const QString local = root + QLatin1Char('/') + sub;
            auto timeEngine = [&] {
                const qint64 client = cpuMicros(CLOCK_THREAD_CPUTIME_ID);
                const qint64 process = cpuMicros(CLOCK_PROCESS_CPUTIME_ID);
                QElapsedTimer wall;
                wall.start();
                MyHttp engine;
                engine.uploadDir(local, QStringLiteral("share/il-engine/") + sub, false);
                interleavedEngineResult |= transferResultValue(engine.m_Result);
                engineNs += wall.nsecsElapsed();
                engineClientUs += cpuMicros(CLOCK_THREAD_CPUTIME_ID) - client;
                engineProcessUs += cpuMicros(CLOCK_PROCESS_CPUTIME_ID) - process;
            };
            auto timeLoop = [&] {
                const qint64 client = cpuMicros(CLOCK_THREAD_CPUTIME_ID);
                const qint64 process = cpuMicros(CLOCK_PROCESS_CPUTIME_ID);
                QElapsedTimer wall;
                wall.start();
                CurlLoop loop(sim.boxUrl(), session.accessToken, false);
                loopOk = loop.folder(local, "share/il-curl/" + sub.toStdString()) && loopOk;
                loopNs += wall.nsecsElapsed();
                loopClientUs += cpuMicros(CLOCK_THREAD_CPUTIME_ID) - client;
                loopProcessUs += cpuMicros(CLOCK_PROCESS_CPUTIME_ID) - process;
            };
            if (leaf % 2 == 0) {
                timeEngine();
                timeLoop();
            } else {
                timeLoop();
                timeEngine();
            }
        }
        const double engineLeafRate = engineNs > 0 ? kFiles * 1e9 / double(engineNs) : 0;
        const double loopLeafRate = loopNs > 0 ? kFiles * 1e9 / double(loopNs) : 0;
        std::printf("folder by folder, in turn: curl loop %8.0f files/s %s, engine %8.0f files/s result %d  ratio %.2f\n",
                    loopLeafRate, loopOk ? "" : "(failed)", engineLeafRate, interleavedEngineResult,
                    loopLeafRate > 0 ? engineLeafRate / loopLeafRate : 0);
        std::printf("  per file, curl loop: client CPU %5.0f us  box double CPU %5.0f us;"
                    " engine: client CPU %5.0f us  box double CPU %5.0f us\n",
                    double(loopClientUs) / kFiles, double(loopProcessUs - loopClientUs) / kFiles,
                    double(engineClientUs) / kFiles, double(engineProcessUs - engineClientUs) / kFiles);
        reusedOk = reusedOk && loopOk;
        engineResult |= interleavedEngineResult;
    }
    return reusedOk && freshOk && engineResult == 0 ? 0 : 1;
}
