/*
 * Creates libcurl handles and a lockable connection cache, with the process-wide setup always done
 * first; failures come back as null owners.
 */
#include "CurlHandles.h"

namespace tessaro::transfers {

CurlEasy makeCurlEasy()
{
    // curl_global_init is thread-safe in the libcurl we build against; a static keeps it to one
    // call even when several task threads start their first request together.
    static const CURLcode globalInit = curl_global_init(CURL_GLOBAL_DEFAULT);
    // The static keeps the first result, so a failed setup is not tried again and every later call
    // returns null too.
    if (globalInit != CURLE_OK)
        return CurlEasy();
    return CurlEasy(curl_easy_init());
}

ConnectionCache::ConnectionCache()
{
    m_share = curl_share_init();
    if (!m_share)
        return;
    // The callbacks find the mutexes through this pointer, so the object must stay at its address
    // while the share exists.
    if (curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &ConnectionCache::lock) != CURLSHE_OK
        || curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &ConnectionCache::unlock) != CURLSHE_OK
        || curl_share_setopt(m_share, CURLSHOPT_USERDATA, this) != CURLSHE_OK
        || curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK) {
        curl_share_cleanup(m_share);
        m_share = nullptr;
    }
}

ConnectionCache::~ConnectionCache()
{
    // Handles using the share must be gone by now: libcurl does not free one still in use.
    if (m_share)
        curl_share_cleanup(m_share);
}

void ConnectionCache::lock(CURL *, curl_lock_data data, curl_lock_access, void *self)
{
    if (data >= 0 && data < CURL_LOCK_DATA_LAST)
        static_cast<ConnectionCache *>(self)->m_locks[data].lock();
}

void ConnectionCache::unlock(CURL *, curl_lock_data data, void *self)
{
    if (data >= 0 && data < CURL_LOCK_DATA_LAST)
        static_cast<ConnectionCache *>(self)->m_locks[data].unlock();
}

CurlShare makeConnectionCache()
{
    // This handle is dropped at once; it only forces the global setup before curl_share_init.
    if (!makeCurlEasy())
        return CurlShare();
    auto cache = std::make_shared<ConnectionCache>();
    return cache->share() ? cache : CurlShare();
}

} // namespace tessaro::transfers
