#pragma once

#include "BackupWalk.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// Runs a BackupWalk on a thread of its own, at most `limit` entries ahead of the one who takes
// them. A pass that finds nothing to send spends its time on two things of about the same cost:
// listing and looking at the files, and checking and logging each one; here they overlap.
// The entries come in the walk's own order. The destructor stops the walk and waits for it.
class WalkAhead
{
public:
    WalkAhead(const QString &folder, const QString &excluded, std::size_t limit);
    ~WalkAhead();
    WalkAhead(const WalkAhead &) = delete;
    WalkAhead &operator=(const WalkAhead &) = delete;

    // The next entry, waiting for the walk when it has none ready; false at the walk's end.
    bool next(BackupWalk::Entry &entry);

private:
    void run();

    BackupWalk m_walk;
    const std::size_t m_limit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Handed over under the lock; the taker keeps its own batch so that it locks once per batch.
    std::deque<BackupWalk::Entry> m_ready;
    std::deque<BackupWalk::Entry> m_taken;
    bool m_ended = false;
    bool m_stop = false;
    bool m_takerWaits = false;
    bool m_walkerWaits = false;
    std::thread m_thread;
};
