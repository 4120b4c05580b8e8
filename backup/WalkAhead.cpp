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
        if (m_takerWaits)
            m_changed.notify_all();
    }
}

bool WalkAhead::next(Found &found)
{
    if (m_taken.empty()) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_takerWaits = true;
        m_changed.wait(lock, [this] { return !m_ready.empty() || m_ended; });
        m_takerWaits = false;
        m_taken.swap(m_ready);
        if (m_walkerWaits)
            m_changed.notify_all();
        if (m_taken.empty())
            return false;
    }
    found = std::move(m_taken.front());
    m_taken.pop_front();
    return true;
}
