#include "OwnProcesses.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int openPidFd(qint64 pid)
{
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
}

int sendSignal(int pidFd, int signal)
{
    return int(::syscall(SYS_pidfd_send_signal, pidFd, signal, nullptr, 0));
}

QString programOf(qint64 pid)
{
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    QByteArray target(4096, '\0');
    const ssize_t n = ::readlink(link.constData(), target.data(), size_t(target.size()));
    if (n <= 0 || n >= target.size())
        return QString();
    target.truncate(int(n));
    return QFile::decodeName(target);
}

// Real and effective uid both ours: a process merely started by us that changed its identity,
// or another user's process, is not ours to stop.
bool runsAsUs(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = status.read(16384);
    for (const QByteArray &line : text.split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
        if (ids.size() < 2)
            return false;
        const uint uid = ::getuid();
        return ids.at(0).toUInt() == uid && ids.at(1).toUInt() == uid;
    }
    return false;
}

bool matches(qint64 pid, const QString &programPath)
{
    return programOf(pid) == programPath && runsAsUs(pid);
}

}  // namespace

OwnProcesses OwnProcesses::runningFrom(const QString &programPath)
{
    OwnProcesses found;
    if (!QDir::isAbsolutePath(programPath))
        return found;
    const qint64 self = ::getpid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : entries) {
        bool numeric = false;
        const qint64 pid = name.toLongLong(&numeric);
        if (!numeric || pid <= 0 || pid == self)
            continue;
        if (!matches(pid, programPath))
            continue;
        UniqueFd handle(openPidFd(pid));
        if (!handle.valid())
            continue;
        // The pid may have been recycled between the look and the handle: look again at the
        // process the handle now holds.
        if (!matches(pid, programPath))
            continue;
        found.m_entries.push_back(Entry{pid, std::move(handle)});
    }
    return found;
}

QList<qint64> OwnProcesses::pids() const
{
    QList<qint64> out;
    for (const Entry &entry : m_entries)
        out.append(entry.pid);
    return out;
}

void OwnProcesses::signalAll(int signal)
{
    for (const Entry &entry : m_entries)
        sendSignal(entry.handle.get(), signal);
}

int OwnProcesses::dropEnded()
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        pollfd p{it->handle.get(), POLLIN, 0};
        // A pid descriptor turns readable when its process has ended.
        if (::poll(&p, 1, 0) > 0)
            it = m_entries.erase(it);
        else
            ++it;
    }
    return int(m_entries.size());
}
