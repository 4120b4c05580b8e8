#pragma once

#include <curl/curl.h>

#include <memory>
#include <mutex>

// Owners for the libcurl objects the engine creates per request, so that every way out of a
// request (early return, abort by a flag, failure) releases them.
namespace tessaro::transfers {

struct CurlEasyDeleter {
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
struct CurlMimeDeleter {
    void operator()(curl_mime *mime) const { curl_mime_free(mime); }
};
struct CurlMultiDeleter {
    void operator()(CURLM *multi) const { curl_multi_cleanup(multi); }
};
struct CurlSlistDeleter {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMime = std::unique_ptr<curl_mime, CurlMimeDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;
// libcurl's connection cache with its locks: the requests of one engine share it, and so may
// engines that run one after the other on different threads (a backup upload makes an engine on
// a new thread run for every file).
class ConnectionCache
{
public:
    ConnectionCache();
    ~ConnectionCache();
    ConnectionCache(const ConnectionCache &) = delete;
    ConnectionCache &operator=(const ConnectionCache &) = delete;

    CURLSH *share() const { return m_share; }

private:
    static void lock(CURL *, curl_lock_data data, curl_lock_access, void *self);
    static void unlock(CURL *, curl_lock_data data, void *self);

    CURLSH *m_share = nullptr;
    std::mutex m_locks[CURL_LOCK_DATA_LAST];
};
using CurlShare = std::shared_ptr<ConnectionCache>;

// Creates an easy handle after making sure libcurl's process-wide state exists; null when
// libcurl cannot make one.
CurlEasy makeCurlEasy();

// A connection cache, so that a folder of small files, or a backup pass's files, do not open a
// new connection per file. Null when libcurl cannot make one.
CurlShare makeConnectionCache();

} // namespace tessaro::transfers
