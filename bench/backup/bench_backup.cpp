// The first full backup pass over 2,000 files of 64 KiB in 200 folders plus 8 files of 64 MiB,
// against the box double on loopback, beside a bare loop of engine uploads of the same files in
// the same run: times, their ratio, store statements per file and folder requests.
#include "BenchBoxSession.h"
#include "BakCheckLocalDirThread.h"
#include "BakDB.h"
#include "GlobalConfig.h"
#include "MyHttp.h"
#include "boxsim/BoxSim.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// TESSARO_BENCH_SCALE (a divisor) shortens the run while tuning; the figures to compare use 1.
const int kScale = qMax(1, qEnvironmentVariableIntValue("TESSARO_BENCH_SCALE"));
const int kFolders = 200 / kScale;
constexpr int kFilesPerFolder = 10;
constexpr int kSmall = 64 * 1024;
// Integer division: a scale above 8 leaves no large files, and the count of folders holding files
// printed at the end then drops the large folder.
const int kLarge = 8 / kScale;
constexpr qint64 kLargeSize = 64ll * 1024 * 1024;

bool writeRandom(const QString &path, qint64 size, QRandomGenerator &generator)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        const int n = int(qMin<qint64>(left, block.size()));
        // Fills whole 32-bit words only, so n has to be a multiple of 4 or the tail of the block
        // would keep uninitialized bytes. Both sizes fit: a small file takes one turn of 65536
        // bytes (16384 words), a large one 64 turns of 1 MiB.
        generator.fillRange(reinterpret_cast<quint32 *>(block.data()), n / 4);
        if (file.write(block.constData(), n) != n)
            return false;
        left -= n;
    }
    return true;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    // Keeps the first three fields, the averages: "0.52 0.58 0.59 1/467 1234" gives "0.52 0.58
    // 0.59".
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(' ', 0, 2)
                                          : QStringLiteral("?");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString loadBefore = loadAverage();
    QTemporaryDir dir;
    boxsim::BoxSimOptions options;
    // The box receives the tree twice, about 637 MiB each time at full scale.
    options.unlimitedSpace = true;
    boxsim::BoxSim sim(options);
    if (!dir.isValid() || !sim.start())
        return 1;
    const std::string uuid = "BENCH000-0000-0000-0000-000000000002";
    signInBenchUser(sim, uuid);
    {
        QMutexLocker lock(&g_config.mutex);
        g_config.currentUser.overwriting = true;
    }
    if (!BakDB::instance()->openForSession(QStringLiteral("bench"), QStringLiteral("SN")))
        return 1;

    const QString root = dir.filePath(QStringLiteral("tree")) + QLatin1Char('/');
    // The fixed seed gives the same bytes in every run at a given scale; one generator serves all
    // files in turn, so their contents differ.
    QRandomGenerator generator(7);
    QStringList files;
    for (int f = 0; f < kFolders; ++f) {
        // Twenty leaf folders under each parent: f = 45 gives d2/e5/.
        const QString folder = root + QStringLiteral("d%1/e%2/").arg(f / 20).arg(f % 20);
        QDir().mkpath(folder);
        for (int i = 0; i < kFilesPerFolder; ++i) {
            files << folder + QStringLiteral("f%1.dat").arg(i);
            if (!writeRandom(files.last(), kSmall, generator))
                return 1;
        }
    }
    QDir().mkpath(root + QStringLiteral("large"));
    for (int i = 0; i < kLarge; ++i) {
        files << root + QStringLiteral("large/l%1.bin").arg(i);
        if (!writeRandom(files.last(), kLargeSize, generator))
            return 1;
    }

    // The baseline: one engine upload per file, nothing else.
    const QString boxRoot = QString::fromStdString("backup/" + uuid + "/");
    QElapsedTimer clock;
    clock.start();
    int bareFailures = 0;
    for (const QString &path : files) {
        MyHttp engine;
        // The root ends in a slash, so mid() yields a relative path such as d2/e5/f0.dat. The
        // bare/ folder keeps these uploads apart from the pass's own target.
        engine.uploadFile(path, boxRoot + QStringLiteral("bare/") + path.mid(root.size()), true);
        bareFailures += engine.m_Result != TransferResult::Success;
    }
    const qint64 bareMs = clock.elapsed();

    // Taken after the store is opened, so that opening it does not count towards the pass.
    const quint64 statementsBefore = BakDB::instance()->statementsRun();
    // Drops the bare loop's requests; the folder count below then covers the pass alone.
    sim.clearRequests();
    BakCheckLocalDirThread pass{QString(), QString(), QString()};
    int verdict = -1;
    // The connection must be direct: main blocks in wait() and runs no event loop, so a queued
    // call to this thread would not arrive. The verdict stays -1 if the signal never comes, and is
    // read only after wait().
    QObject::connect(&pass, &BakCheckLocalDirThread::getfilesover, &pass,
                     [&verdict](char code, const QString &) { verdict = code; },
                     Qt::DirectConnection);
    pass.addFolder(QStringLiteral("001"), root, boxRoot + QStringLiteral("备份/"));
    // Restarted after addFolder, whose time is left out although any statements it runs are
    // counted.
    clock.restart();
    pass.start();
    pass.wait();
    const qint64 passMs = clock.elapsed();
    const quint64 statements = BakDB::instance()->statementsRun() - statementsBefore;
    int folderRequests = 0;
    for (const auto &request : sim.requests())
        folderRequests += request.route == "/nexum/v1/file:manage";

    std::printf("load average before/after: %s / %s (shared machine)\n",
                qPrintable(loadBefore), qPrintable(loadAverage()));
    std::printf("%d files of 64 KiB in %d folders + %d files of 64 MiB over loopback to the box double\n",
                kFolders * kFilesPerFolder, kFolders, kLarge);
    std::printf("bare MyHttp::uploadFile loop  %8lld ms  (%d failed)\n", bareMs, bareFailures);
    std::printf("full backup pass              %8lld ms  verdict %d  ratio %.2f (goal <= 1.10)\n",
                passMs, verdict, bareMs > 0 ? double(passMs) / double(bareMs) : 0.0);
    std::printf("store statements per file     %8.2f\n", double(statements) / files.size());
    // At full scale 201 folders hold files: 200 leaves and the large one. The ten d folders hold
    // only other folders and are left out.
    std::printf("folder requests               %8d  (pass's own count %d; %d folders hold files)\n",
                folderRequests, pass.folderRequests(), kFolders + (kLarge > 0 ? 1 : 0));
    // The exit code reflects completion only; a ratio above the goal is printed but does not fail
    // the run.
    return verdict == 1 && bareFailures == 0 ? 0 : 1;
}
