// A full backup pass that finds nothing to send: 100,000 files in 5,000 folders, every one
// recorded as backed up, beside `find <tree> -type f -printf '%s %T@\n'` over the same tree in the
// same run, warm cache: times, their ratio, store statements per file, folder requests and the
// bytes the pass adds to the debug log. find, the pass and the pass without messages take turns
// over five rounds, each round in another order, each run after sync and the writeback of what
// ran before it (the pass writes 18 MB of log, the set-up 100,000 files and records); the
// medians are the figures.
#include "BenchBoxSession.h"
#include "../transfers/PhaseSettle.h"
#include "BakCheckLocalDirThread.h"
#include "BakDB.h"
#include "BackupRules.h"
#include "ClientFolders.h"
#include "DebugLog.h"
#include "GlobalConfig.h"
#include "boxsim/BoxSim.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/resource.h>

namespace {

// TESSARO_BENCH_SCALE (a divisor) shortens the run while tuning; the figures to compare use 1.
const int kScale = qMax(1, qEnvironmentVariableIntValue("TESSARO_BENCH_SCALE"));
const int kFolders = 5000 / kScale;
constexpr int kFilesPerFolder = 20;
constexpr int kRounds = 5;

qint64 median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(' ', 0, 2)
                                          : QStringLiteral("?");
}

// User and system CPU time in ms of this process (every thread) or of its waited-for children.
qint64 cpuMs(int who)
{
    rusage usage {};
    if (::getrusage(who, &usage) != 0)
        return 0;
    const auto ms = [](const timeval &t) { return qint64(t.tv_sec) * 1000 + t.tv_usec / 1000; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

qint64 logBytes()
{
    qint64 total = 0;
    for (const QFileInfo &info : QDir(DebugLog::folder()).entryInfoList(QDir::Files))
        total += info.size();
    return total;
}

} // namespace

int main(int argc, char **argv)
{
    // The client's folder (settings, record store, logs) is the run's own: the other backup
    // benches open the same store table in the shared one and empty it, and a run that met that
    // found no record and sent all 100,000 files.
    QTemporaryDir cache;
    if (!cache.isValid())
        return 1;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    QCoreApplication app(argc, argv);
    const QString loadBefore = loadAverage();
    QTemporaryDir dir;
    boxsim::BoxSim sim;
    if (!dir.isValid() || !sim.start() || !ClientFolders::ensureBase())
        return 1;
    const std::string uuid = "BENCH000-0000-0000-0000-000000000003";
    signInBenchUser(sim, uuid);
    BakDB *store = BakDB::instance();
    // Emptied all the same, so that the pass reads only this run's records wherever the client's
    // folder is.
    if (!store->openForSession(QStringLiteral("bench"), QStringLiteral("SN")) || !store->deleteAll())
        return 1;

    // The tree, and a record of a complete upload for every file in it.
    const QString root = dir.filePath(QStringLiteral("tree")) + QLatin1Char('/');
    const QString remoteRoot = QString::fromStdString("backup/" + uuid + "/备份/");
    const QString started = QString::number(QDateTime::currentSecsSinceEpoch() + 60);
    const quint64 generation = store->generation();
    for (int f = 0; f < kFolders; ++f) {
        const QString relative = QStringLiteral("d%1/e%2/").arg(f / 50).arg(f % 50);
        QDir().mkpath(root + relative);
        for (int i = 0; i < kFilesPerFolder; ++i) {
            const QString name = QStringLiteral("f%1.txt").arg(i);
            QFile file(root + relative + name);
            if (!file.open(QIODevice::WriteOnly) || file.write("bench\n") != 6)
                return 1;
            const QString target = remoteRoot + QStringLiteral("tree/") + relative + name;
            store->writeUploadStart(generation, {BackupRules::recordId(root + relative + name, target),
                                                 QStringLiteral("001"), name, root + relative + name,
                                                 target, QStringLiteral("0"), QStringLiteral("6"),
                                                 QStringLiteral("0"), QStringLiteral("1"),
                                                 QStringLiteral("1"), QStringLiteral("1"), QString(),
                                                 started, started, QStringLiteral("0")});
        }
    }
    store->flush();
    const int files = kFolders * kFilesPerFolder;

    // find, once to warm the cache and once measured.
    auto runFind = [&] {
        QProcess find;
        find.setStandardOutputFile(QProcess::nullDevice());
        find.start(QStringLiteral("find"), {root, QStringLiteral("-type"), QStringLiteral("f"),
                                            QStringLiteral("-printf"), QStringLiteral("%s %T@\\n")});
        find.waitForFinished(-1);
        return find.exitCode() == 0;
    };
    runFind();
    QElapsedTimer clock;

    // What the pass spends reading the slot's records when it enters the slot, once, apart.
    phasesettle::settle();
    clock.restart();
    const int recordsRead = store->fileStates(QStringLiteral("001")).size();
    const qint64 recordsMs = clock.elapsed();

    auto runPass = [&](int &verdict) {
        BakCheckLocalDirThread pass{QString(), QString(), QString()};
        QObject::connect(&pass, &BakCheckLocalDirThread::getfilesover, &pass,
                         [&verdict](char code, const QString &) { verdict = code; },
                         Qt::DirectConnection);
        pass.addFolder(QStringLiteral("001"), root, remoteRoot);
        clock.restart();
        pass.start();
        pass.wait();
        return clock.elapsed();
    };
    // A log folder of the run's own: the client's holds rotated logs of earlier runs, and the
    // rollover's pruning of those would be subtracted from what the pass wrote.
    DebugLog::setFolder(dir.filePath(QStringLiteral("debug")));
    bool findOk = true;
    int verdict = -1;
    qint64 logged = -1;
    quint64 statements = 0;
    std::vector<qint64> findRuns, passRuns, quietRuns, settleRuns;
    // CPU time beside the wall clock: on a loaded machine the pass's three threads wait for a
    // core more often than find's one process does, and the CPU each spends says what is ours.
    std::vector<qint64> findCpu, passCpu, quietCpu;
    // The machine's load moves between runs, and a run pays for the writeback of what ran just
    // before it: the three take turns in an order that turns round by round, each after sync,
    // and the medians of runs taken side by side say more than one triple.
    enum Run { Find, Pass, Quiet };
    for (int round = 0; round < kRounds; ++round) {
        for (int turn = 0; turn < 3; ++turn) {
            const Run run = Run((round + turn) % 3);
            settleRuns.push_back(phasesettle::settle());
            if (run == Find) {
                const qint64 cpuBefore = cpuMs(RUSAGE_CHILDREN);
                clock.restart();
                findOk = runFind() && findOk;
                findRuns.push_back(clock.elapsed());
                findCpu.push_back(cpuMs(RUSAGE_CHILDREN) - cpuBefore);
            } else if (run == Pass) {
                DebugLog::install(true);
                const qint64 logBefore = logBytes();
                const quint64 statementsBefore = store->statementsRun();
                sim.clearRequests();
                int roundVerdict = -1;
                const qint64 cpuBefore = cpuMs(RUSAGE_SELF);
                passRuns.push_back(runPass(roundVerdict));
                passCpu.push_back(cpuMs(RUSAGE_SELF) - cpuBefore);
                if (logged < 0 || roundVerdict != 3)
                    verdict = roundVerdict;
                if (logged < 0) {
                    logged = logBytes() - logBefore;
                    statements = store->statementsRun() - statementsBefore;
                }
                DebugLog::install(false);
            } else {
                // The same pass with every message dropped, to see what the per-file debug
                // line costs.
                qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
                int quietVerdict = -1;
                const qint64 cpuBefore = cpuMs(RUSAGE_SELF);
                quietRuns.push_back(runPass(quietVerdict));
                quietCpu.push_back(cpuMs(RUSAGE_SELF) - cpuBefore);
                qInstallMessageHandler(nullptr);
            }
        }
    }
    const qint64 findMs = median(findRuns);
    const qint64 passMs = median(passRuns);
    const qint64 quietMs = median(quietRuns);

    std::printf("load average before/after: %s / %s (shared machine)\n", qPrintable(loadBefore),
                qPrintable(loadAverage()));
    std::printf("%d files in %d folders, all backed up already\n", files, kFolders);
    auto runs = [](const std::vector<qint64> &values) {
        QString text;
        for (qint64 v : values)
            text += QStringLiteral(" %1").arg(v);
        return text;
    };
    std::printf("runs (ms): find%s; pass%s; pass without messages%s\n", qPrintable(runs(findRuns)),
                qPrintable(runs(passRuns)), qPrintable(runs(quietRuns)));
    std::printf("writeback waits before the runs (ms): median %lld, longest %lld\n",
                median(settleRuns), *std::max_element(settleRuns.begin(), settleRuns.end()));
    std::printf("medians of %d runs:\n", kRounds);
    std::printf("find -type f -printf            %8lld ms %s\n", findMs, findOk ? "" : "(failed)");
    std::printf("full backup pass, nothing sent  %8lld ms  verdict %d  ratio %.2f (goal <= 1.3)\n",
                passMs, verdict, findMs > 0 ? double(passMs) / double(findMs) : 0.0);
    std::printf("same pass, messages dropped     %8lld ms  ratio %.2f; the debug log's share %.0f %%\n", quietMs,
                findMs > 0 ? double(quietMs) / double(findMs) : 0.0,
                passMs > 0 ? 100.0 * double(passMs - quietMs) / double(passMs) : 0.0);
    std::printf("CPU, user + system (medians)    find %lld ms, pass %lld ms (%.2f), without messages %lld ms (%.2f)\n",
                median(findCpu), median(passCpu),
                median(findCpu) > 0 ? double(median(passCpu)) / double(median(findCpu)) : 0.0,
                median(quietCpu),
                median(findCpu) > 0 ? double(median(quietCpu)) / double(median(findCpu)) : 0.0);
    std::printf("of which reading %d records     %8lld ms (once per slot, before the walk)\n",
                recordsRead, recordsMs);
    std::printf("store statements per file       %8.4f\n", double(statements) / files);
    std::printf("folder requests                 %8d\n", int(sim.requests().size()));
    std::printf("debug log bytes                 %8lld (%.1f per file)\n", logged, double(logged) / files);
    return verdict == 3 && findOk ? 0 : 1;
}
