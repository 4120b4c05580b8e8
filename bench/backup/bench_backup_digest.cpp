// What settling a touched file by its content costs: the digest a pass computes of a file whose
// inode or change time moved (BackupIdentity::digestOf), per GiB, beside md5sum over the same
// file and a plain read of it (cat), in the same run, the file in the page cache (a stick reads
// slower: its own read speed then bounds both). Three rounds, medians.
#include "BackupIdentity.h"
#include "BackupRules.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// TESSARO_BENCH_SCALE (a divisor) shortens the run while tuning; the figures to compare use 1.
const int kScale = qMax(1, qEnvironmentVariableIntValue("TESSARO_BENCH_SCALE"));
const qint64 kBytes = (qint64(1) << 30) / kScale;
constexpr int kRounds = 3;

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

bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitCode() == 0;
}

double secondsPerGiB(qint64 ms)
{
    return double(ms) / 1000.0 * double(qint64(1) << 30) / double(kBytes);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString loadBefore = loadAverage();
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString path = dir.filePath(QStringLiteral("video.bin"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1 << 20, '\0');
        for (int i = 0; i < block.size(); ++i)
            block[i] = char((i * 2654435761u) >> 24);
        for (qint64 written = 0; written < kBytes; written += block.size()) {
            block[0] = char(written >> 20);
            if (file.write(block) != block.size())
                return 1;
        }
    }
    const BackupRules::FileStat stat = BackupRules::statPath(path);
    // Once each to have the file in the page cache.
    if (BackupIdentity::digestOf(path, stat).size() != 16 || !runTool("cat", {path}))
        return 1;
    QElapsedTimer clock;
    std::vector<qint64> ours, md5sum, cat;
    bool ok = true;
    for (int round = 0; round < kRounds; ++round) {
        clock.restart();
        ok = BackupIdentity::digestOf(path, stat).size() == 16 && ok;
        ours.push_back(clock.elapsed());
        clock.restart();
        ok = runTool("md5sum", {path}) && ok;
        md5sum.push_back(clock.elapsed());
        clock.restart();
        ok = runTool("cat", {path}) && ok;
        cat.push_back(clock.elapsed());
    }
    std::printf("load average before/after: %s / %s (shared machine)\n", qPrintable(loadBefore),
                qPrintable(loadAverage()));
    std::printf("file of %lld MiB in the page cache; medians of %d rounds\n", kBytes >> 20, kRounds);
    std::printf("digest of a touched file (ours)   %6lld ms  %.2f s per GiB\n", median(ours),
                secondsPerGiB(median(ours)));
    std::printf("md5sum, same file                 %6lld ms  %.2f s per GiB (ratio %.2f)\n",
                median(md5sum), secondsPerGiB(median(md5sum)),
                median(md5sum) > 0 ? double(median(ours)) / double(median(md5sum)) : 0.0);
    std::printf("cat to /dev/null, same file       %6lld ms  %.2f s per GiB\n", median(cat),
                secondsPerGiB(median(cat)));
    return ok ? 0 : 1;
}
