// Setting up the folder monitor over 10,000 folders: the time StartMonitor takes and the memory
// it adds, beside a bare loop in the same run that walks the same tree and adds one inotify watch
// per folder itself.
#include "DirSentinel.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

// An unset or unreadable variable reads as 0, so qMax turns it into 1 and the full 10,000 folders
// are used. A value of 10 gives 1,000 folders for a quick run.
const int kScale = qMax(1, qEnvironmentVariableIntValue("TESSARO_BENCH_SCALE"));

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(' ', 0, 2)
                                          : QStringLiteral("?");
}

// Resident memory of this process, in KiB.
long rssKiB()
{
    // The line looks like "VmRSS:   12345 kB". Skipping the 6 characters of the label, trimming
    // and taking the first field leaves 12345.
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

long maxUserWatches()
{
    QFile file(QStringLiteral("/proc/sys/fs/inotify/max_user_watches"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLong() : -1;
}

// Does nothing, so that no receiver's work is added to the monitor's figures.
void ignoreEvents(int, const char16_t *) {}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString loadBefore = loadAverage();
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const int folders = 10000 / kScale;
    const QString root = dir.filePath(QStringLiteral("tree"));
    // Spreads the folders 100 to a parent: i = 1234 becomes d12/e34. The parents count as folders
    // too, so a full run has 10,000 + 100 of them, and the root on top.
    for (int i = 0; i < folders; ++i)
        QDir().mkpath(root + QStringLiteral("/d%1/e%2").arg(i / 100).arg(i % 100));
    int counted = 0;
    for (QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++counted;

    // The bare loop: one fd, one watch per folder, the same events asked for.
    const uint32_t mask = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF
                          | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
    const long bareRssBefore = rssKiB();
    QElapsedTimer clock;
    clock.start();
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The iterator below does not return the root itself, so its watch is added here. Each
    // comparison adds 1 only for a watch that was granted. A full run without refusals therefore
    // prints 10,101, and a lower number means that some calls failed, for example at the per-user
    // watch limit.
    int bareWatches = inotify_add_watch(fd, QFile::encodeName(root).constData(), mask) >= 0;
    for (QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDirIterator::Subdirectories);
         it.hasNext();) {
        bareWatches += inotify_add_watch(fd, QFile::encodeName(it.next()).constData(), mask) >= 0;
    }
    const double bareMs = clock.nsecsElapsed() / 1e6;
    const long bareRss = rssKiB() - bareRssBefore;
    ::close(fd);

    // The logs lie beside the watched tree, not in it, so writing them raises no events there. The
    // bare descriptor is closed by now, which has released its watches, and the monitor does not
    // compete with them for the per-user limit.
    const QString logs = dir.filePath(QStringLiteral("logs"));
    QDir().mkpath(logs);
    SetLogPath(QFile::encodeName(logs).constData());
    InitCom(&ignoreEvents);
    // Memory is read before the clock restarts, and again only after the time is taken, so parsing
    // /proc stays out of the StartMonitor time.
    const long rssBefore = rssKiB();
    clock.restart();
    const int handle = StartMonitor(QFile::encodeName(root).constData(), 1);
    const double monitorMs = clock.nsecsElapsed() / 1e6;
    const long monitorRss = rssKiB() - rssBefore;
    clock.restart();
    StopMonitor(handle);
    const double stopMs = clock.nsecsElapsed() / 1e6;
    UnInitCom();

    std::printf("load average before/after: %s / %s (shared machine, 8 engineers building)\n",
                qPrintable(loadBefore), qPrintable(loadAverage()));
    std::printf("%d folders (+ root), inotify max_user_watches %ld\n", counted, maxUserWatches());
    std::printf("bare walk + inotify_add_watch  %8.1f ms  %6ld KiB  (%d watches)\n", bareMs, bareRss, bareWatches);
    std::printf("StartMonitor                   %8.1f ms  %6ld KiB  ratio %.2f  (handle %d)\n", monitorMs,
                monitorRss, bareMs > 0 ? monitorMs / bareMs : 0.0, handle);
    std::printf("StopMonitor                    %8.1f ms\n", stopMs);
    return handle >= 0 ? 0 : 1;
}
