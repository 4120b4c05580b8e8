#include "RequestConnections.h"

#include <curl/curl.h>

#include <array>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// "https://host:port" of a URL, lower case: the handles that last spoke to it hold its connection.
QByteArray originOf(const QByteArray &url)
{
    const int scheme = url.indexOf("://");
    if (scheme < 0)
        return url.toLower();
    int end = url.size();
    for (const char stop : {'/', '?', '#'}) {
        const int at = url.indexOf(stop, scheme + 3);
        if (at >= 0 && at < end)
            end = at;
    }
    return url.left(end).toLower();
}

} // namespace

struct RequestConnections::Pool
{
    // The handle types are the pool's own rather than file-local: a class's field of a file-local
    // type is a warning wherever the file is compiled as part of a batch.
    struct EasyCleanup
    {
        void operator()(CURL *easy) const { curl_easy_cleanup(easy); }
    };
    struct ShareCleanup
    {
        void operator()(CURLSH *share) const { curl_share_cleanup(share); }
    };
    using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
    using ShareHandle = std::unique_ptr<CURLSH, ShareCleanup>;

    // One lock per kind of shared data, as libcurl asks: a TLS session lookup never waits for a
    // DNS one.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    ShareHandle share;

    std::mutex idleMutex;
    struct Idle
    {
        QByteArray origin;
        EasyHandle easy;
    };
    std::deque<Idle> idle; // oldest first
    bool closed = false;

    static void lock(CURL *, curl_lock_data data, curl_lock_access, void *pool)
    {
        if (data >= 0 && data < CURL_LOCK_DATA_LAST)
            static_cast<Pool *>(pool)->locks[std::size_t(data)].lock();
    }
    static void unlock(CURL *, curl_lock_data data, void *pool)
    {
        if (data >= 0 && data < CURL_LOCK_DATA_LAST)
            static_cast<Pool *>(pool)->locks[std::size_t(data)].unlock();
    }

    Pool()
        : share(curl_share_init())
    {
        if (!share)
            return;
        bool ok = curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC, &Pool::lock) == CURLSHE_OK
            && curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, &Pool::unlock) == CURLSHE_OK
            && curl_share_setopt(share.get(), CURLSHOPT_USERDATA, this) == CURLSHE_OK
            && curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK
            && curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
        if (!ok)
            share.reset(); // requests still work, each with its own handshake
    }

    // Idle handles first: a share cannot be cleaned up while a handle still uses it.
    ~Pool() { idle.clear(); }

    EasyHandle take(const QByteArray &origin)
    {
        std::lock_guard<std::mutex> guard(idleMutex);
        for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
            if (it->origin == origin) {
                EasyHandle easy = std::move(it->easy);
                idle.erase(std::next(it).base());
                return easy;
            }
        }
        return nullptr;
    }

    void give(QByteArray origin, EasyHandle easy)
    {
        EasyHandle dropped;
        std::lock_guard<std::mutex> guard(idleMutex);
        if (closed)
            return; // the handle closes on return, once the lock is released
        idle.push_back({std::move(origin), std::move(easy)});
        if (int(idle.size()) > maxIdleHandles) {
            dropped = std::move(idle.front().easy);
            idle.pop_front();
        }
    }

    void close()
    {
        std::deque<Idle> closing;
        {
            std::lock_guard<std::mutex> guard(idleMutex);
            closed = true;
            closing.swap(idle);
        }
    }
};

namespace {

// The plain handles of this thread that wait for its outermost CloseLater to end.
thread_local bool t_closeLater = false;
thread_local std::vector<RequestConnections::Pool::EasyHandle> t_toClose;

std::mutex g_currentMutex;
std::shared_ptr<RequestConnections::Pool> g_current;

std::shared_ptr<RequestConnections::Pool> currentPool()
{
    std::lock_guard<std::mutex> guard(g_currentMutex);
    return g_current;
}

} // namespace

RequestConnections::RequestConnections()
    : m_pool(std::make_shared<Pool>())
{
    std::lock_guard<std::mutex> guard(g_currentMutex);
    g_current = m_pool;
}

RequestConnections::~RequestConnections()
{
    {
        std::lock_guard<std::mutex> guard(g_currentMutex);
        if (g_current == m_pool)
            g_current.reset();
    }
    // Requests still under way hold the pool until they end; their handles then close.
    m_pool->close();
}

RequestConnections::Handle::Handle(CURL *easy, std::shared_ptr<Pool> pool, QByteArray origin)
    : m_easy(easy)
    , m_pool(std::move(pool))
    , m_origin(std::move(origin))
{
}

RequestConnections::Handle::Handle(Handle &&other) noexcept
    : m_easy(std::exchange(other.m_easy, nullptr))
    , m_pool(std::move(other.m_pool))
    , m_origin(std::move(other.m_origin))
    , m_keep(other.m_keep)
{
}

RequestConnections::Handle::~Handle()
{
    if (!m_easy)
        return;
    Pool::EasyHandle easy(m_easy);
    // Only a handle without the pool's share waits: one with it must close while the share lives.
    if (!m_pool && t_closeLater) {
        t_toClose.push_back(std::move(easy));
        return;
    }
    if (!m_pool || !m_keep)
        return;
    // Forgets this request's options (its headers and reply buffer end with it) but keeps the
    // live connection, the TLS session and the share.
    curl_easy_reset(easy.get());
    m_pool->give(std::move(m_origin), std::move(easy));
}

RequestConnections::Handle RequestConnections::borrow(const QByteArray &url, bool reuse)
{
    std::shared_ptr<Pool> pool = reuse ? currentPool() : nullptr;
    if (!pool || !pool->share)
        return Handle(curl_easy_init(), nullptr, QByteArray());
    const QByteArray origin = originOf(url);
    Pool::EasyHandle easy = pool->take(origin);
    if (!easy) {
        easy.reset(curl_easy_init());
        if (easy && curl_easy_setopt(easy.get(), CURLOPT_SHARE, pool->share.get()) != CURLE_OK)
            return Handle(easy.release(), nullptr, QByteArray());
    }
    CURL *raw = easy.release();
    return Handle(raw, raw ? std::move(pool) : nullptr, origin);
}

RequestConnections::CloseLater::CloseLater() : m_outer(!t_closeLater)
{
    t_closeLater = true;
}

RequestConnections::CloseLater::~CloseLater()
{
    if (!m_outer)
        return;
    t_closeLater = false;
    t_toClose.clear();
}

int RequestConnections::idleHandles()
{
    const std::shared_ptr<Pool> pool = currentPool();
    if (!pool)
        return 0;
    std::lock_guard<std::mutex> guard(pool->idleMutex);
    return int(pool->idle.size());
}
