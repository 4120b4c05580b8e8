// The update path: a 256 MiB package fetched over HTTPS and verified through the update layer
// (manifest check, download with digests, the package check before start), beside the curl
// program fetching the same URL followed by sha256sum and md5sum, in one run. Figures only.
#include "ClientFolders.h"
#include "UpdateSetup.h"
#include "VerifyUpdatePackage.h"
#include "libUpcast.h"

#include <boxsim/BoxSim.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <random>

namespace {

constexpr qint64 kPackageBytes = qint64(256) << 20;

// A fixed seed makes the package the same bytes on every run. The loop writes whole 8-byte words,
// which covers the buffer exactly because kPackageBytes is a multiple of 8.
std::string packageBytes()
{
    std::string bytes(size_t(kPackageBytes), '\0');
    std::mt19937_64 generator(42);
    auto *words = reinterpret_cast<uint64_t *>(&bytes[0]);
    for (size_t i = 0; i < bytes.size() / 8; ++i)
        words[i] = generator();
    return bytes;
}

// Runs one program to its end, dropping its output and passing its error text through. True needs
// all three: finished within 600000 ms (ten minutes), no crash, and exit code 0.
bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : QStringLiteral("?");
}

// Decimal megabytes: 268435456 bytes in 2000 ms give 134.2 MB/s. Zero milliseconds give 0 instead
// of a division by zero.
double mbPerSecond(qint64 ms)
{
    return ms > 0 ? double(kPackageBytes) / 1e6 / (double(ms) / 1000.0) : 0;
}

}  // namespace

int main(int argc, char **argv)
{
    boxsim::BoxSim sim;
    if (!sim.start())
        return 1;
    // Both values come from the started simulator, and they are in the environment before the
    // first update call below.
    qputenv("TESSARO_UPDATE_MANIFEST_URL", QByteArray::fromStdString(sim.updateManifestUrl()));
    qputenv("TESSARO_CA_BUNDLE", QByteArray::fromStdString(sim.caCertFile()));
    QCoreApplication app(argc, argv);
    if (!ClientFolders::ensureBase())
        return 1;
    sim.setUpdate("9.9.9.9", packageBytes(), false, "bench");

    QTemporaryDir scratch;
    const QString curlOut = scratch.filePath(QStringLiteral("package.run"));
    std::printf("update bench: %lld MiB package over HTTPS on loopback; load before: %s\n",
                kPackageBytes >> 20, qPrintable(loadAverage()));

    const int rounds = 2;
    qint64 best[2] = {0, 0};
    for (int round = 0; round < rounds; ++round) {
        // Baseline: curl to a file, then the two sums.
        QFile::remove(curlOut);
        QElapsedTimer clock;
        clock.start();
        // The && chain runs the programs one after another, so the sums read a finished file and a
        // failed download skips them. The time includes starting three processes.
        const bool curlOk =
            run(QStringLiteral("curl"), {QStringLiteral("-sSf"), QStringLiteral("--cacert"),
                                         QString::fromStdString(sim.caCertFile()), QStringLiteral("-o"), curlOut,
                                         QString::fromStdString(sim.updatePackageUrl())})
            && run(QStringLiteral("sha256sum"), {curlOut}) && run(QStringLiteral("md5sum"), {curlOut});
        const qint64 curlMs = clock.elapsed();

        // The update layer: check, download with digests, the check before start.
        QDir(UpdateSetup::downloadFolder()).removeRecursively();
        // Restarted only after the download folder is emptied, so the removal is not timed and no
        // package from an earlier round is left there.
        clock.restart();
        bool ours = UpdateSetup::prepareLibrary();
        QString result;
        // Each step runs only if the ones before it succeeded. The check must both return 0 and
        // fill in a result, and the package path is asked for only after the download call
        // returned 0.
        ours = ours && lib_upcast_checkupdate(0, &result) == 0 && !result.isEmpty();
        ours = ours && lib_upcast_beginupdate() == 0;
        ours = ours && VerifyUpdatePackage(upcast_checkedpackage().path);
        const qint64 oursMs = clock.elapsed();

        if (!curlOk || !ours) {
            std::printf("round %d failed (curl %d, update layer %d)\n", round, curlOk, ours);
            return 1;
        }
        // The ratio is curl's time over the update layer's, so above 1 means the update layer was
        // faster: 900 ms against 1000 ms gives 0.90.
        std::printf("round %d: curl + sha256sum + md5sum %.1f MB/s (%lld ms); update layer %.1f MB/s (%lld ms); "
                    "ratio %.2f; load %s\n",
                    round, mbPerSecond(curlMs), curlMs, mbPerSecond(oursMs), oursMs,
                    double(curlMs) / double(oursMs), qPrintable(loadAverage()));
        // Zero means no round has been recorded yet; after that the shorter time stays.
        best[0] = best[0] ? qMin(best[0], curlMs) : curlMs;
        best[1] = best[1] ? qMin(best[1], oursMs) : oursMs;
    }
    std::printf("best: curl + sums %.1f MB/s, update layer %.1f MB/s, ratio %.2f (goal >= 0.9); "
                "the machine is shared, so load is high and figures vary\n",
                mbPerSecond(best[0]), mbPerSecond(best[1]), double(best[0]) / double(best[1]));
    return 0;
}
