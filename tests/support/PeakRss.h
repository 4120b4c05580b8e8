#pragma once
// The process's peak resident size, for tests that check how much memory a walk or a decode
// takes: read before and after, with the peak reset first.

#include <QByteArray>
#include <QFile>
#include <QtGlobal>

// The peak resident size since the last reset, in kB; -1 where the system does not tell.
inline qint64 peakRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Sets the peak back to the present size and returns it.
inline qint64 resetPeakRssKb()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5");
        clear.close();
    }
    return peakRssKb();
}

// A bound on the growth, in kB. ThreadSanitizer keeps shadow memory beside every byte the program
// touches, several times its size, so in its tree the same walk shows that much more.
inline qint64 rssBoundKb(qint64 kb)
{
#if defined(__SANITIZE_THREAD__)
    return kb * 5;
#else
    return kb;
#endif
}
