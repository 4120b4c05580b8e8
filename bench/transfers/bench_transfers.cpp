// Upload and download of a 1 GiB file through the engine against the box double on loopback,
// beside plain libcurl doing the same requests (4 MiB multipart POSTs, without and with the
// file's MD5 in the first form, the latter being the engine's form; one GET), in one run.
// Engine and curl take turns over several rounds (TESSARO_BENCH_ROUNDS, at least 3; the downloads
// at least 7), each phase after sync and the writeback of the phase before; the medians are the
// figures. The whole run is
// made twice: on the disk (the temporary folder) and on tmpfs (/dev/shm), with the box double's
// files in the same place, so that what the disk adds can be told from what the client costs.
#include "GlobalConfig.h"
#include "MyHttp.h"
#include "CurlUploadBaseline.h"
#include "PhaseSettle.h"
#include "boxsim/BoxSim.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QDir>
#include <QFileInfo>

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// TESSARO_BENCH_MIB shortens the run while tuning; the figures to compare use 1 GiB.
const qint64 kSize = qgetenv("TESSARO_BENCH_MIB").isEmpty()
                        ? (qint64(1) << 30)
                        : qgetenv("TESSARO_BENCH_MIB").toLongLong() * 1048576;
using curlbaseline::kChunk;
using curlbaseline::mbPerSecond;

bool curlChunkedUpload(const std::string &url, const std::string &token, const QString &path,
                       const std::string &todir, bool withMd5 = false, qint64 *hashMs = nullptr)
{
    return curlbaseline::chunkedUpload(url, token, path, todir, "baseline.bin", kSize, withMd5, hashMs);
}

bool curlDownload(const std::string &url, const QString &path)
{
    return curlbaseline::download(url, path);
}

const int kRounds = std::max(3, qEnvironmentVariableIntValue("TESSARO_BENCH_ROUNDS"));
// A 1 GiB download over loopback lasts under a second, and the thread receiving it, engine or curl,
// is busy for nearly all of it: its figure is that thread's cost per byte. On this kind of machine
// (a virtual one, shared) that cost moves between rounds of the same code by up to 2x, every part
// of it together (the copies out of the socket and into the page cache, the page allocation), with
// the same CPU placement and nothing else of the guest's running; a median of three such rounds
// moves by tens of percent. Seven rounds of each cost about ten seconds a place.
const int kDownloadRounds = std::max(7, kRounds);
// TESSARO_BENCH_DIRECTIONS=down leaves the upload rounds out while the downloads are looked into.
const bool kUploads = qEnvironmentVariable("TESSARO_BENCH_DIRECTIONS", QStringLiteral("up,down"))
                          .contains(QLatin1String("up"));

struct Series {
    std::vector<qint64> ms;
    bool ok = true;
    double medianRate() const { return mbPerSecond(kSize, phasesettle::median(ms)); }
    QString runs() const
    {
        QString text;
        for (qint64 m : ms)
            text += QStringLiteral(" %1").arg(mbPerSecond(kSize, m), 0, 'f', 1);
        return text;
    }
};

// Engine / baseline round by round (the two ran next to each other), and their median.
QString pairedRatios(const Series &engine, const Series &baseline, double *medianRatio)
{
    std::vector<double> ratios;
    QString text;
    for (size_t i = 0; i < engine.ms.size() && i < baseline.ms.size(); ++i) {
        const double ratio = engine.ms[i] > 0 ? double(baseline.ms[i]) / double(engine.ms[i]) : 0;
        ratios.push_back(ratio);
        text += QStringLiteral(" %1").arg(ratio, 0, 'f', 2);
    }
    *medianRatio = phasesettle::median(ratios);
    return text;
}

// One place (a folder on the disk or on tmpfs): the source file, the box double's files and the
// downloads all live there. False when the place could not be set up.
bool runPlace(const QString &label, const QString &base)
{
    QTemporaryDir dir(base + QStringLiteral("/tessaro-bench-XXXXXX"));
    if (!dir.isValid())
        return false;
    boxsim::BoxSimOptions options;
    options.dataDir = dir.filePath(QStringLiteral("box")).toStdString();
    options.withCloud = false;
    boxsim::BoxSim sim(options);
    if (!sim.start())
        return false;
    sim.addUser("bench", "pw");
    const boxsim::SimSession session = sim.signIn("bench", "BENCH000-0000-0000-0000-000000000000");
    {
        QMutexLocker lock(&g_config.mutex);
        g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
        g_config.sessionInfo.port = QString::number(sim.port());
        g_config.sessionInfo.token = QString::fromStdString(session.accessToken);
        g_config.isOnline = true;
    }
    const QString boxFiles = QString::fromStdString(sim.boxRoot());
    const QString source = dir.filePath(QStringLiteral("big.bin"));
    {
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        QByteArray block(int(kChunk), Qt::Uninitialized);
        QRandomGenerator generator(7);
        for (qint64 done = 0; done < kSize; done += kChunk) {
            generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            file.write(block);
        }
    }
    const QString loadBefore = phasesettle::loadText();
    const std::string uploadUrl = sim.boxUrl() + "/nexum/v1/file/upload";

    // Warm the page cache and the double once, so neither side pays for the first read.
    curlChunkedUpload(uploadUrl, session.accessToken, source, "share/warm/");
    phasesettle::removeFilesBut(boxFiles);

    QElapsedTimer clock;
    Series engineUp, curlUp, curlMd5Up;
    std::vector<qint64> md5Runs;
    int uploadResult = 0;
    auto engineUpload = [&] {
        MyHttp uploader;
        qint64 md5Start = -1, firstProgress = -1;
        QObject::connect(&uploader, &MyHttp::statusChange, &uploader,
                         [&](const QString &) { md5Start = clock.elapsed(); }, Qt::DirectConnection);
        QObject::connect(&uploader, &MyHttp::valueChange, &uploader,
                         [&](qint64, qint64, qint64 sent, qint64, int, const QString &) {
                             if (firstProgress < 0 && md5Start >= 0 && sent > 0)
                                 firstProgress = clock.elapsed();
                         },
                         Qt::DirectConnection);
        clock.restart();
        uploader.uploadFile(source, QStringLiteral("share/engine/big.bin"), true);
        engineUp.ms.push_back(clock.elapsed());
        uploadResult |= transferResultValue(uploader.m_Result);
        md5Runs.push_back(firstProgress > md5Start ? firstProgress - md5Start : -1);
    };
    auto curlUpload = [&] {
        clock.restart();
        curlUp.ok = curlChunkedUpload(uploadUrl, session.accessToken, source, "share/base/") && curlUp.ok;
        curlUp.ms.push_back(clock.elapsed());
    };
    auto curlMd5Upload = [&] {
        clock.restart();
        curlMd5Up.ok = curlChunkedUpload(uploadUrl, session.accessToken, source, "share/base-md5/", true)
                       && curlMd5Up.ok;
        curlMd5Up.ms.push_back(clock.elapsed());
    };
    std::vector<qint64> settleMs;
    auto phase = [&](const std::function<void()> &run, const QString &keep) {
        settleMs.push_back(phasesettle::settle());
        run();
        phasesettle::removeFilesBut(boxFiles, keep);
    };
    for (int round = 0; kUploads && round < kRounds; ++round) {
        // Who goes first alternates, so neither side always follows the other's writeback.
        if (round % 2 == 0) {
            phase(engineUpload, QString());
            phase(curlMd5Upload, QString());
            phase(curlUpload, QString());
        } else {
            phase(curlUpload, QString());
            phase(curlMd5Upload, QString());
            phase(engineUpload, QString());
        }
    }

    // The download source: the local file itself, moved into the box double's folder where an
    // upload to "share/dl/" puts it, so that the place holds two copies at most. Sending it through
    // an upload only to have it there took five to ten seconds a place, time the download rounds
    // need more.
    const QString kept = boxFiles + QStringLiteral("/share/dl/baseline.bin");
    const bool placed = QDir().mkpath(QFileInfo(kept).path()) && QFile::rename(source, kept);
    const std::string downloadUrl =
        sim.boxUrl() + "/nexum/file/download?session=" + session.accessToken + "&path=share%2Fdl%2Fbaseline.bin";
    const QString target = dir.filePath(QStringLiteral("down.bin"));
    Series engineDown, curlDown;
    int downloadResult = placed ? 0 : -1;
    auto engineDownload = [&] {
        MyHttp downloader;
        clock.restart();
        downloader.downloadFile(QStringLiteral("share/dl/baseline.bin"), target, kSize);
        engineDown.ms.push_back(clock.elapsed());
        downloadResult |= transferResultValue(downloader.m_Result);
        engineDown.ok = QFileInfo(target).size() == kSize && engineDown.ok;
        QFile::remove(target);
    };
    auto curlDownloadRun = [&] {
        clock.restart();
        curlDown.ok = curlDownload(downloadUrl, target) && curlDown.ok;
        curlDown.ms.push_back(clock.elapsed());
        QFile::remove(target);
    };
    // One download first, untimed, as for the uploads: the first GET of the place is nobody's round.
    phasesettle::settle();
    curlDownload(downloadUrl, target);
    QFile::remove(target);
    for (int round = 0; round < kDownloadRounds; ++round) {
        if (round % 2 == 0) {
            phase(engineDownload, kept);
            phase(curlDownloadRun, kept);
        } else {
            phase(curlDownloadRun, kept);
            phase(engineDownload, kept);
        }
    }
    const QString loadAfter = phasesettle::loadText();

    double upRatio = 0, upPlainRatio = 0, downRatio = 0;
    const QString upRatios = pairedRatios(engineUp, curlMd5Up, &upRatio);
    const QString upPlainRatios = pairedRatios(engineUp, curlUp, &upPlainRatio);
    const QString downRatios = pairedRatios(engineDown, curlDown, &downRatio);
    std::printf("\n%s: %s (%s), %lld MiB, %d upload and %d download rounds, engine and curl alternating, each phase after sync, allocator on fixed thresholds\n",
                qPrintable(label), qPrintable(dir.path()),
                phasesettle::isTmpfs(dir.path()) ? "tmpfs" : "not tmpfs", kSize / 1048576,
                kUploads ? kRounds : 0, kDownloadRounds);
    std::printf("  %s before, %s after; writeback waits (ms) median %lld, longest %lld\n", qPrintable(loadBefore),
                qPrintable(loadAfter), phasesettle::median(settleMs),
                settleMs.empty() ? 0 : *std::max_element(settleMs.begin(), settleMs.end()));
    std::printf("  MB/s, median of the rounds [each round]\n");
    if (kUploads) {
        std::printf("  upload   curl (4 MiB multipart POSTs)        %8.1f [%s] %s\n", curlUp.medianRate(),
                    qPrintable(curlUp.runs()), curlUp.ok ? "" : "(failed)");
        std::printf("  upload   curl, the engine's form (MD5 first) %8.1f [%s] %s\n", curlMd5Up.medianRate(),
                    qPrintable(curlMd5Up.runs()), curlMd5Up.ok ? "" : "(failed)");
        std::printf("  upload   engine                              %8.1f [%s] result %d\n", engineUp.medianRate(),
                    qPrintable(engineUp.runs()), uploadResult);
        std::printf("           engine / curl in the same form: median %.2f [%s] (goal >= 0.95)\n", upRatio,
                    qPrintable(upRatios));
        std::printf("           engine / curl without the MD5 field: median %.2f [%s]\n", upPlainRatio,
                    qPrintable(upPlainRatios));
        const qint64 md5Ms = phasesettle::median(md5Runs);
        if (md5Ms >= 0)
            std::printf("           engine's MD5 pass (to the first chunk on the wire): median %lld ms\n", md5Ms);
    }
    std::printf("  download curl (one GET)                      %8.1f [%s] %s\n", curlDown.medianRate(),
                qPrintable(curlDown.runs()), curlDown.ok ? "" : "(failed)");
    std::printf("  download engine                              %8.1f [%s] result %d\n", engineDown.medianRate(),
                qPrintable(engineDown.runs()), downloadResult);
    std::printf("           engine / curl: median %.2f [%s] (goal >= 0.95)\n", downRatio, qPrintable(downRatios));
    return uploadResult == 0 && downloadResult == 0 && curlUp.ok && curlMd5Up.ok && curlDown.ok && engineDown.ok;
}

} // namespace

int main(int argc, char **argv)
{
    phasesettle::steadyAllocator();
    QCoreApplication app(argc, argv);
    // TESSARO_BENCH_PLACES: "disk", "tmpfs" or both (the default).
    const QString places = qEnvironmentVariableIsEmpty("TESSARO_BENCH_PLACES")
                               ? QStringLiteral("disk,tmpfs")
                               : qEnvironmentVariable("TESSARO_BENCH_PLACES");
    bool ok = true;
    if (places.contains(QLatin1String("disk")))
        ok = runPlace(QStringLiteral("disk"), QDir::tempPath()) && ok;
    if (places.contains(QLatin1String("tmpfs"))) {
        if (phasesettle::isTmpfs(QStringLiteral("/dev/shm")))
            ok = runPlace(QStringLiteral("tmpfs"), QStringLiteral("/dev/shm")) && ok;
        else
            std::printf("\ntmpfs: /dev/shm is not a tmpfs here; left out\n");
    }
    return ok ? 0 : 1;
}

