#pragma once

// What the benches that write large files do between their timed phases, so that each phase
// measures the client rather than the disk: the pages the phase before dirtied are written back
// first (a writer that finds too many dirty pages is throttled by the kernel, and would pay for
// its predecessor), and the figures come from several rounds with the median taken.

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QThread>

#include <linux/magic.h>
#include <malloc.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace phasesettle {

// Kilobytes of the page cache that are dirty or under writeback, from /proc/meminfo.
inline qint64 unwrittenKiB()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return -1;
    qint64 total = 0;
    for (const QByteArray &line : meminfo.readAll().split('\n')) {
        if (line.startsWith("Dirty:") || line.startsWith("Writeback:"))
            total += line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return total;
}

// sync, then wait (at most 30 s) until what is left under writeback is small: other programs on
// a shared machine keep dirtying pages, so "nothing at all" may never come. Returns the wait in ms.
inline qint64 settle()
{
    QElapsedTimer clock;
    clock.start();
    ::sync();
    constexpr qint64 kSmallKiB = 64 * 1024;
    while (unwrittenKiB() > kSmallKiB && clock.elapsed() < 30000) {
        ::sync();
        QThread::msleep(50);
    }
    return clock.elapsed();
}

// The box double runs in the bench's process and takes each multipart chunk (4 MiB) into memory.
// The allocator's default moves its mmap threshold up once the first large blocks are freed:
// from then on those blocks come from a thread's heap, which is trimmed back to the system after
// each request, so every chunk is copied while it grows and faulted in afresh. That made the
// double, not the client, the slowest part of every upload after the first round (the double's
// connection thread busy in memmove and page faults, nothing waiting on the disk). Fixed
// thresholds keep the same behaviour for every phase and round: blocks up to 32 MiB stay on the
// heaps and are reused, not handed back.
inline void steadyAllocator()
{
    ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
}

// CPU time the calling thread has had so far, in ns (time it waited for a core is not in it).
inline qint64 threadCpuNs()
{
    timespec used {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return qint64(used.tv_sec) * 1000000000 + used.tv_nsec;
}

inline bool isTmpfs(const QString &folder)
{
    struct statfs info {};
    return ::statfs(QFile::encodeName(folder).constData(), &info) == 0 && info.f_type == TMPFS_MAGIC;
}

// The system's load as uptime prints it.
inline QString loadText()
{
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    if (!loadavg.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    const QList<QByteArray> parts = loadavg.readAll().split(' ');
    return QStringLiteral("load average: %1, %2, %3")
        .arg(QString::fromLatin1(parts.value(0)), QString::fromLatin1(parts.value(1)),
             QString::fromLatin1(parts.value(2)));
}

template <typename T>
T median(std::vector<T> values)
{
    if (values.empty())
        return T();
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Removes every file under root except keep (files a phase left on the box double).
inline void removeFilesBut(const QString &root, const QString &keep = QString())
{
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path != keep)
            QFile::remove(path);
    }
}

}  // namespace phasesettle
