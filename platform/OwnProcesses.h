#pragma once

#include <QList>
#include <QString>

#include <vector>

#include "UniqueFd.h"

// The running processes of the user we run as whose program file is exactly a given path. Each
// one is held by a pid file descriptor from the moment it matched, so a signal can never reach a
// process that took over a recycled pid.
class OwnProcesses
{
public:
    OwnProcesses() = default;
    OwnProcesses(OwnProcesses &&) = default;
    OwnProcesses &operator=(OwnProcesses &&) = default;

    // programPath must be absolute; it is compared with each process's /proc/<pid>/exe as is.
    static OwnProcesses runningFrom(const QString &programPath);

    bool isEmpty() const { return m_entries.empty(); }
    int count() const { return int(m_entries.size()); }
    QList<qint64> pids() const;

    // Sends signal to every held process that still runs.
    void signalAll(int signal);
    // Forgets the processes that have ended; returns how many still run.
    int dropEnded();

private:
    struct Entry {
        qint64 pid = 0;
        UniqueFd handle;
    };
    std::vector<Entry> m_entries;
};
