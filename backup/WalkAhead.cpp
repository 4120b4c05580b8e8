#include "WalkAhead.h"

namespace {

// Entries found before the lock is taken to hand them over: one handover per folder or so.
constexpr std::size_t kBatch = 64;

} // namespace

WalkAhead::WalkAhead(const QString &folder, const QString &excluded, std::size_t limit,
                     KeyOf keyOf)
    : m_walk(folder, excluded),
      m_limit(limit < kBatch ? kBatch : limit),
      m_keyOf(std::move(keyOf)),
      m_thread([this] { run(); })
{
}

WalkAhead::~WalkAhead()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void WalkAhead::run()
{
    std::vector<Found> found;
    found.reserve(kBatch);
    std::vector<Found> spent;
    bool more = true;
    while (more) {
        Found next;
        more = m_walk.next(next.entry);
        if (more) {
            if (m_keyOf)
                next.key = m_keyOf(next.entry);
            found.push_back(std::move(next));
        }
        if (found.size() < kBatch && more)
            continue;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_walkerWaits = true;
        m_changed.wait(lock, [this] { return m_stop || m_ready.size() < m_limit; });
        m_walkerWaits = false;
        if (m_stop)
            return;
        for (Found &e : found)
            m_ready.push_back(std::move(e));
        found.clear();
        m_ended = !more;
        spent.swap(m_spent);
        if (m_takerWaits)
            m_changed.notify_all();
        lock.unlock();
        spent.clear();
    }
}

bool WalkAhead::next(Found &found)
{
    if (m_next == m_taken.size()) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_takerWaits = true;
        m_changed.wait(lock, [this] { return !m_ready.empty() || m_ended; });
        m_takerWaits = false;
        // The walk has not yet come for the last batch handed back: this one joins it.
        if (m_spent.empty()) {
            m_spent.swap(m_taken);
        } else {
            for (Found &e : m_taken)
                m_spent.push_back(std::move(e));
        }
        m_taken.clear();
        m_taken.swap(m_ready);
        m_next = 0;
        if (m_walkerWaits)
            m_changed.notify_all();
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
