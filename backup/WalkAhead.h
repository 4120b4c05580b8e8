#pragma once

#include "BackupWalk.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Runs a BackupWalk on a thread of its own, at most `limit` entries ahead of the one who takes
// them. A pass that finds nothing to send spends its time on two things of about the same cost:
// listing and looking at the files, and checking and logging each one; here they overlap.
// The entries come in the walk's own order, each with what keyOf (called on the walk's thread)
// made of it: work per file that needs nothing but the entry moves off the taker's thread too.
// What the walk's thread allocates for an entry (its name, its key) is also freed there: the
// taker hands the entries it has gone through back with its next batch. Freed on the taker's
// thread, every entry took the lock of the walk's heap arena, which the walk needs for its next
// allocation, and the two threads spent much of their time waking each other over it.
// The destructor stops the walk and waits for it.
class WalkAhead
{
public:
    struct Found {
        BackupWalk::Entry entry;
        QByteArray key;
    };
    using KeyOf = std::function<QByteArray(const BackupWalk::Entry &)>;

    WalkAhead(const QString &folder, const QString &excluded, std::size_t limit, KeyOf keyOf);
    ~WalkAhead();
    WalkAhead(const WalkAhead &) = delete;
    WalkAhead &operator=(const WalkAhead &) = delete;

    // The next entry, waiting for the walk when it has none ready; false at the walk's end.
    bool next(Found &found);
    // An entry handed over already that next() gives `later` calls from now (0: the next one), or
    // null when the walk has not got that far or has handed it over only since the last wait:
    // the taker may look ahead without waiting.
    const Found *waiting(std::size_t later) const;

private:
    void run();

    BackupWalk m_walk;
    const std::size_t m_limit;
    const KeyOf m_keyOf;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Handed over under the lock; the taker keeps its own batch so that it locks once per batch.
    // next() moves an entry out of m_taken and leaves the one it replaces in its place, so a
    // finished batch goes back through m_spent to be freed by the walk.
    std::vector<Found> m_ready;
    std::vector<Found> m_taken;
    std::size_t m_next = 0;  // the first entry of m_taken not handed out
    std::vector<Found> m_spent;
    bool m_ended = false;
    bool m_stop = false;
    bool m_takerWaits = false;
    bool m_walkerWaits = false;
    std::thread m_thread;
};
