#pragma once
// The kernel's limit of inotify watches per user (fs.inotify.max_user_watches), lowered for as
// long as a WatchLimit lives and put back when it goes, a failed check included. The limit holds
// for every process of the user, other tests among them, so a test keeps it lowered only around
// the one call that takes the watches: watches once taken stay when the limit is raised again.

#include <QDir>
#include <QFile>
#include <QString>

namespace backup_test {

class WatchLimit
{
public:
    static QString file() { return QStringLiteral("/proc/sys/fs/inotify/max_user_watches"); }

    static long read()
    {
        QFile limit(file());
        return limit.open(QIODevice::ReadOnly) ? limit.readAll().trimmed().toLong() : -1;
    }

    static bool write(long value)
    {
        QFile limit(file());
        return value > 0 && limit.open(QIODevice::WriteOnly)
               && limit.write(QByteArray::number(qlonglong(value)) + '\n') > 0 && limit.flush();
    }

    // Watches the user's processes hold now, as their inotify descriptors list them.
    static long inUse()
    {
        long watches = 0;
        const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &pid : processes) {
            if (pid.toLong() <= 0)
                continue;
            const QString fdinfo = QStringLiteral("/proc/") + pid + QStringLiteral("/fdinfo");
            const QStringList fds = QDir(fdinfo).entryList(QDir::Files);
            for (const QString &fd : fds) {
                QFile info(fdinfo + '/' + fd);
                if (!info.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray text = info.readAll();
                int at = 0;
                while ((at = text.indexOf("inotify wd:", at)) >= 0) {
                    ++watches;
                    at += 11;
                }
            }
        }
        return watches;
    }

    // Leaves room for about `room` more watches of this user.
    explicit WatchLimit(long room) : m_Saved(read())
    {
        if (m_Saved > 0)
            m_Lowered = write(qMin(m_Saved, inUse() + room));
    }
    ~WatchLimit() { restore(); }
    WatchLimit(const WatchLimit &) = delete;
    WatchLimit &operator=(const WatchLimit &) = delete;

    bool lowered() const { return m_Lowered; }
    long saved() const { return m_Saved; }
    void restore()
    {
        if (m_Lowered)
            m_Lowered = !write(m_Saved);
    }

private:
    long m_Saved = -1;
    bool m_Lowered = false;
};

} // namespace backup_test
