#pragma once

#include "BackupWalk.h"
#include "BakRecordStates.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Runs a BackupWalk on a thread of its own, at most `limit` entries ahead of the one who takes
// them. A pass that finds nothing to send spends its time on two things of about the same cost:
// listing and looking at the files, and checking and logging each one; here they overlap.
// The entries come in the walk's own order, each with the key keyOf made of it. keyOf runs on a
// second thread between the walk and the taker: the walk is the longest of the three, and a key
// (a digest of the file's paths) costs a good part of what looking at the file costs.
// What the walk's thread allocates for an entry (its name) is also freed there: the taker hands
// the entries it has gone through back with its next batch. Freed on the taker's thread, every
// entry took the lock of the walk's heap arena, which the walk needs for its next allocation,
// and the two threads spent much of their time waking each other over it. A key is a value of
// its own for the same reason.
// The destructor stops both threads and waits for them.
class WalkAhead
{
public:
    using Key = BakRecordStates::Digest;
    struct Found {
        BackupWalk::Entry entry;
        Key key{};
    };
    // The key of an entry; called for every entry, on the key thread, in the walk's order.
    using KeyOf = std::function<Key(const BackupWalk::Entry &)>;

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
    void walk();
    void makeKeys();

    BackupWalk m_walk;
    const std::size_t m_limit;
    const std::size_t m_wakeKeys;  // entries handed over before the key thread is woken
    const KeyOf m_keyOf;
    std::mutex m_mutex;
    std::condition_variable m_roomMade;   // the walk waits for the taker
    std::condition_variable m_walked;     // the key thread waits for the walk
    std::condition_variable m_keyed;      // the taker waits for the key thread
    // Handed over under the lock, a batch at a time: from the walk to the key thread, from there
    // to the taker. next() moves an entry out of m_taken and leaves the one it replaces in its
    // place, so a finished batch goes back through m_spent to be freed by the walk.
    std::vector<Found> m_unkeyed;
    std::vector<Found> m_ready;
    std::vector<Found> m_taken;
    std::size_t m_keying = 0;  // entries with the key thread
    std::size_t m_next = 0;    // the first entry of m_taken not handed out
    std::vector<Found> m_spent;
    bool m_walkEnded = false;
    bool m_ended = false;
    bool m_stop = false;
    bool m_walkWaits = false;
    bool m_keysWait = false;
    bool m_takerWaits = false;
    std::thread m_walkThread;
    std::thread m_keyThread;
};
