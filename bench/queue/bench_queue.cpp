// Twenty transfers at once through the transfer controller (five in each queue: uploads and
// downloads of the normal area and of the safebox) against the box double on loopback, beside
// plain libcurl running the same twenty transfers on twenty threads (its uploads without and with
// the file's MD5 in the first form), in one run. Also: how many
// statements the task store runs per second, and how late a 10 ms timer of the GUI thread fires
// while the transfers run. Each phase writes 320 MiB: it starts after sync and the writeback of the
// phase before, so that no phase is throttled for the dirty pages of another; the controller and
// libcurl with the engine's form take turns over several rounds (TESSARO_BENCH_ROUNDS, at least 3,
// 5 by default) and the median of their paired quotients is the figure.
#include "FileRecords.h"
#include "GlobalConfig.h"
#include "MetaTypes.h"
#include "TransfControlThread.h"
#include "TransfDB.h"
#include "UpDirErrorDB.h"
#include "CurlUploadBaseline.h"
#include "PhaseSettle.h"
#include "boxsim/BoxSim.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// TESSARO_BENCH_MIB sets the size of each transfer (16 MiB by default).
const qint64 kSize = (qgetenv("TESSARO_BENCH_MIB").isEmpty() ? 16 : qgetenv("TESSARO_BENCH_MIB").toLongLong()) * 1048576;
using curlbaseline::kChunk;
using curlbaseline::mbPerSecond;
constexpr int kPerQueue = 5;
// A phase lasts a second or two, and single phases of the same code swing by 2x and more on a shared
// virtual machine: one or two of them say little.
const int kRounds = qEnvironmentVariableIsSet("TESSARO_BENCH_ROUNDS")
                        ? std::max(3, qEnvironmentVariableIntValue("TESSARO_BENCH_ROUNDS"))
                        : 5;

bool curlUpload(const std::string &url, const std::string &token, const QString &path,
                const std::string &todir, const std::string &name, bool withMd5)
{
    return curlbaseline::chunkedUpload(url, token, path, todir, name, kSize, withMd5);
}

bool curlDownload(const std::string &url, const QString &path)
{
    return curlbaseline::download(url, path);
}

bool writeRandomFile(const QString &path, quint32 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(int(kChunk), Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qint64 done = 0; done < kSize; done += kChunk) {
        generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        file.write(block.constData(), int(qMin(kChunk, kSize - done)));
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QuorixPC::registerMetaTypes();
    qSetMessagePattern(QStringLiteral("%{if-warning}%{message}%{endif}%{if-critical}%{message}%{endif}"));
    QTemporaryDir dir;
    boxsim::BoxSim sim;
    if (!dir.isValid() || !sim.start())
        return 1;
    sim.addUser("bench", "pw");
    const boxsim::SimSession session = sim.signIn("bench", "BENCH000-0000-0000-0000-000000000000");
    {
        QMutexLocker lock(&g_config.mutex);
        g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
        g_config.sessionInfo.port = QString::number(sim.port());
        g_config.sessionInfo.token = QString::fromStdString(session.accessToken);
        g_config.isOnline = true;
    }

    // Ten local files to send, ten box files to fetch.
    const int uploads = 2 * kPerQueue;
    const int downloads = 2 * kPerQueue;
    QStringList sources;
    for (int i = 0; i < uploads; ++i) {
        sources << dir.filePath(QStringLiteral("up%1.bin").arg(i));
        if (!writeRandomFile(sources.last(), quint32(100 + i)))
            return 1;
    }
    for (int i = 0; i < downloads; ++i) {
        QFile file(sources.at(i));
        file.open(QIODevice::ReadOnly);
        sim.putFile("share/bench/down" + std::to_string(i) + ".bin", file.readAll().toStdString());
    }
    QDir().mkpath(dir.filePath(QStringLiteral("curl")));
    QDir().mkpath(dir.filePath(QStringLiteral("queue")));
    const std::string uploadUrl = sim.boxUrl() + "/nexum/v1/file/upload";
    auto downloadUrl = [&](int i) {
        return sim.boxUrl() + "/nexum/file/download?session=" + session.accessToken
               + "&path=share%2Fbench%2Fdown" + std::to_string(i) + ".bin";
    };
    const qint64 totalBytes = qint64(uploads + downloads) * kSize;

    // The GUI thread's 10 ms timer: how late each tick comes, while done() is false.
    std::vector<qint64> lateness;
    auto probeWhile = [&](const std::function<bool()> &running) {
        lateness.clear();
        QElapsedTimer tick;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(10);
        QObject::connect(&probe, &QTimer::timeout, &app, [&] {
            const qint64 ns = tick.nsecsElapsed();
            tick.restart();
            lateness.push_back(qMax<qint64>(0, ns - 10000000));
            if (!running())
                app.quit();
        });
        tick.start();
        probe.start();
        app.exec();
    };
    auto percentile = [&](double p) {
        std::vector<qint64> sorted = lateness;
        std::sort(sorted.begin(), sorted.end());
        if (sorted.empty())
            return 0.0;
        const size_t at = std::min(sorted.size() - 1, size_t(p * double(sorted.size())));
        return double(sorted[at]) / 1e6;
    };

    // Baseline: one libcurl transfer per thread, the GUI thread doing nothing but its timer; once
    // with uploads whose first form lacks the MD5, once with the engine's form.
    QElapsedTimer clock;
    std::atomic<int> curlFailures{0};
    std::vector<qint64> settleMs;
    auto runCurl = [&](bool withMd5) {
        std::atomic<int> curlRunning{uploads + downloads};
        settleMs.push_back(phasesettle::settle());
        clock.start();
        std::vector<std::thread> threads;
        const std::string tag = withMd5 ? "m" : "c";
        for (int i = 0; i < uploads; ++i)
            threads.emplace_back([&, i] {
                if (!curlUpload(uploadUrl, session.accessToken, sources.at(i), "share/curl/",
                                tag + std::to_string(i) + ".bin", withMd5))
                    ++curlFailures;
                --curlRunning;
            });
        for (int i = 0; i < downloads; ++i)
            threads.emplace_back([&, i] {
                const QString target = dir.filePath(QStringLiteral("curl/d%1.bin").arg(i));
                if (!curlDownload(downloadUrl(i), target))
                    ++curlFailures;
                --curlRunning;
            });
        probeWhile([&] { return curlRunning.load() > 0; });
        for (std::thread &t : threads)
            t.join();
        return clock.elapsed();
    };
    const qint64 curlMs = runCurl(false);
    const double curlP50 = percentile(0.5), curlP99 = percentile(0.99);

    // The same through the controller, each task on its own thread.
    const QString key = QStringLiteral("benchSN");
    TransfDB::instance()->initTable(key, "708394", dir.filePath("base.db"), "transfer" + key);
    UpDirErrorDB::instance()->initTable(key, "708394", dir.filePath("upbase.db"), "uptransfer" + key);
    TransfControlThread controller;
    qint64 progressReports = 0;
    QObject::connect(&controller, &TransfControlThread::valuechanged, &app,
                     [&](const QString &, qint64, qint64, int) { ++progressReports; });
    int failed = 0;
    QObject::connect(&controller, &TransfControlThread::itemfinished, &app,
                     [&](const QString &, int) {});
    // One round of the controller: every queue filled at once, until all of them are empty.
    auto runController = [&](int round) {
        settleMs.push_back(phasesettle::settle());
        clock.restart();
        for (int q = 0; q < 4; ++q) {
            for (int i = 0; i < kPerQueue; ++i) {
                QuorixPC::TransfFileInfo task;
                task.area = q >= 2 ? TransferArea::Safebox : TransferArea::Normal;
                task.allsize = kSize;
                const int n = (q / 2) * kPerQueue + i;
                if (q == 0 || q == 2) {
                    task.progresstype = TransferKind::FileUpload;
                    task.srcpath = sources.at(n);
                    task.tarpath = QStringLiteral("share/queue%1/q%2.bin").arg(round).arg(n);
                    (q == 0 ? controller.addUploadTask(task, true) : controller.addSafeboxUploadTask(task, true)) || ++failed;
                } else {
                    task.progresstype = TransferKind::FileDownload;
                    task.srcpath = QStringLiteral("share/bench/down%1.bin").arg(n);
                    task.tarpath = dir.filePath(QStringLiteral("queue/r%1-d%2.bin").arg(round).arg(n));
                    task.filename = QStringLiteral("r%1-d%2.bin").arg(round).arg(n);
                    (q == 1 ? controller.addDownloadTask(task, true) : controller.addSafeboxDownloadTask(task, true)) || ++failed;
                }
            }
        }
        probeWhile([&] {
            int queued = 0;
            for (char kind = 0; kind < 4; ++kind)
                queued += controller.taskCount(TransferListKind(kind));
            return queued > 0;
        });
        return clock.elapsed();
    };
    // The task store and the GUI thread's timer are read over the first round of the controller.
    const quint64 statementsBefore = TransfDB::instance()->statementsRun();
    quint64 statements = 0;
    qint64 firstQueueMs = 0, firstReports = 0;
    double queueP50 = 0, queueP99 = 0;
    size_t queueTicks = 0;
    std::vector<qint64> queueRounds, curlMd5Rounds;
    auto controllerRound = [&](int round) {
        queueRounds.push_back(runController(round));
        if (round > 0)
            return;
        firstQueueMs = queueRounds.back();
        TransfDB::instance()->flush();
        statements = TransfDB::instance()->statementsRun() - statementsBefore;
        firstReports = progressReports;
        queueP50 = percentile(0.5);
        queueP99 = percentile(0.99);
        queueTicks = lateness.size();
    };
    // Who goes first alternates, so that neither side always follows the other.
    for (int round = 0; round < kRounds; ++round) {
        if (round % 2 == 0) {
            controllerRound(round);
            curlMd5Rounds.push_back(runCurl(true));
        } else {
            curlMd5Rounds.push_back(runCurl(true));
            controllerRound(round);
        }
    }
    std::vector<double> quotients;
    QString roundQuotients;
    for (int round = 0; round < kRounds; ++round) {
        const qint64 ms = queueRounds.at(size_t(round));
        quotients.push_back(ms > 0 ? double(curlMd5Rounds.at(size_t(round))) / double(ms) : 0.0);
        roundQuotients += QStringLiteral(" %1").arg(quotients.back(), 0, 'f', 2);
    }
    const qint64 queueMs = phasesettle::median(queueRounds);
    const qint64 curlMd5Ms = phasesettle::median(curlMd5Rounds);

    QList<QStringList> rows;
    TransfDB::instance()->selectHistory(0, rows);
    int done = 0;
    for (int kind = 0; kind < 4; ++kind) {
        TransfDB::instance()->selectHistory(kind, rows);
        for (const QStringList &row : rows)
            done += row.at(TransfDB::Status) == QLatin1String("1");
    }

    std::printf("20 concurrent transfers of %lld MiB each (10 uploads, 10 downloads), %lld MiB in all\n",
                kSize / 1048576, totalBytes / 1048576);
    std::printf("  one libcurl per transfer : %8.1f MB/s  (%lld ms, %d failed)\n",
                mbPerSecond(totalBytes, curlMs), curlMs, curlFailures.load());
    std::printf("  one libcurl per transfer, uploads with the engine's form (MD5 first) : %8.1f MB/s  (%lld ms, median of %d rounds)\n",
                mbPerSecond(totalBytes, curlMd5Ms), curlMd5Ms, kRounds);
    std::printf("  transfer controller      : %8.1f MB/s  (%lld ms, median of %d rounds, %d of %d done)  ratio %.2f (to libcurl without the MD5 field), %.2f (to libcurl with it: median of the rounds [%s])\n",
                mbPerSecond(totalBytes, queueMs), queueMs, kRounds, done, 4 * kPerQueue * kRounds,
                queueMs > 0 ? double(curlMs) / double(queueMs) : 0.0, phasesettle::median(quotients),
                qPrintable(roundQuotients.trimmed()));
    std::printf("  each phase after sync and writeback: waits (ms) median %lld, longest %lld\n",
                phasesettle::median(settleMs), *std::max_element(settleMs.begin(), settleMs.end()));
    std::printf("  task store               : %8.1f statements/s (%llu in all, %lld progress reports on the GUI thread)\n",
                firstQueueMs > 0 ? double(statements) * 1000.0 / double(firstQueueMs) : 0.0,
                static_cast<unsigned long long>(statements), firstReports);
    std::printf("  GUI 10 ms timer lateness : p50 %.2f ms, p99 %.2f ms over %zu ticks (goal: p99 < 16 ms)\n",
                queueP50, queueP99, queueTicks);
    std::printf("    the same beside libcurl: p50 %.2f ms, p99 %.2f ms (what the machine's load alone gives)\n",
                curlP50, curlP99);
    return done == 4 * kPerQueue * kRounds && curlFailures == 0 && failed == 0 ? 0 : 1;
}
