#include "WalkAhead.h"

#include <algorithm>

namespace {

// Entries found before the lock is taken to hand them over: one handover per folder or so.
constexpr std::size_t kBatch = 64;
// Entries handed over before the walk wakes the key thread. Waking a thread that sleeps costs
// the waker more than the hand-over (tens of microseconds on a virtual machine): once a batch,
// it was a tenth of the walk's time, and the walk is the longest of the three.
constexpr std::size_t kWakeKeys = 1024;

// Puts a batch at the end of another, by a swap when that one is empty.
void moveInto(std::vector<WalkAhead::Found> &to, std::vector<WalkAhead::Found> &from)
{
    if (to.empty()) {
        to.swap(from);
    } else {
        for (WalkAhead::Found &e : from)
            to.push_back(std::move(e));
    }
    from.clear();
}

} // namespace

WalkAhead::WalkAhead(const QString &folder, const QString &excluded, std::size_t limit,
                     KeyOf keyOf)
    : m_walk(folder, excluded),
      m_limit(limit < kBatch ? kBatch : limit),
      m_wakeKeys(std::min(kWakeKeys, m_limit / 2)),
      m_keyOf(std::move(keyOf)),
      m_walkThread([this] { walk(); }),
      m_keyThread([this] { makeKeys(); })
{
}

WalkAhead::~WalkAhead()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_roomMade.notify_all();
    m_walked.notify_all();
    m_walkThread.join();
    m_keyThread.join();
}

void WalkAhead::walk()
{
    std::vector<Found> found;
    found.reserve(kBatch);
    std::vector<Found> spent;
    bool more = true;
    while (more) {
        Found next;
        more = m_walk.next(next.entry);
        if (more)
            found.push_back(std::move(next));
        if (found.size() < kBatch && more)
            continue;
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_stop && m_unkeyed.size() + m_keying + m_ready.size() >= m_limit) {
            // Waiting for room: what the key thread has not yet been woken for goes on now.
            m_walkWaits = true;
            if (m_keysWait && !m_unkeyed.empty())
                m_walked.notify_one();
            m_roomMade.wait(lock, [this] {
                return m_stop || m_unkeyed.size() + m_keying + m_ready.size() < m_limit;
            });
            m_walkWaits = false;
        }
        if (m_stop)
            return;
        moveInto(m_unkeyed, found);
        m_walkEnded = !more;
        spent.swap(m_spent);
        if (m_keysWait && (m_unkeyed.size() >= m_wakeKeys || m_walkEnded))
            m_walked.notify_one();
        lock.unlock();
        spent.clear();
    }
}

void WalkAhead::makeKeys()
{
    std::vector<Found> batch;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_keysWait = true;
        m_walked.wait(lock, [this] {
            return m_stop || m_unkeyed.size() >= m_wakeKeys || m_walkEnded
                || (m_walkWaits && !m_unkeyed.empty());
        });
        m_keysWait = false;
        if (m_stop)
            return;
        if (m_unkeyed.empty()) {
            m_ended = true;
            if (m_takerWaits)
                m_keyed.notify_one();
            return;
        }
        batch.swap(m_unkeyed);
        m_keying = batch.size();
        lock.unlock();
        if (m_keyOf) {
            for (Found &e : batch)
                e.key = m_keyOf(e.entry);
        }
        lock.lock();
        m_keying = 0;
        moveInto(m_ready, batch);
        if (m_takerWaits)
            m_keyed.notify_one();
    }
}

bool WalkAhead::next(Found &found)
{
    if (m_next == m_taken.size()) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_takerWaits = true;
        m_keyed.wait(lock, [this] { return !m_ready.empty() || m_ended; });
        m_takerWaits = false;
        // The walk has not yet come for the last batch handed back: this one joins it.
        moveInto(m_spent, m_taken);
        m_taken.swap(m_ready);
        m_next = 0;
        if (m_walkWaits)
            m_roomMade.notify_one();
        if (m_taken.empty())
            return false;
    }
    // A swap: what found held stays behind in the batch.
    std::swap(found, m_taken[m_next++]);
    return true;
}

const WalkAhead::Found *WalkAhead::waiting(std::size_t later) const
{
    return later < m_taken.size() - m_next ? &m_taken[m_next + later] : nullptr;
}
