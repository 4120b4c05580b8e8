#pragma once

#include <curl/curl.h>

#include <memory>

// Owners for the libcurl objects the engine creates per request, so that every way out of a
// request (early return, abort by a flag, failure) releases them.
namespace tessaro::transfers {

struct CurlEasyDeleter {
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
struct CurlMimeDeleter {
    void operator()(curl_mime *mime) const { curl_mime_free(mime); }
};
struct CurlShareDeleter {
    void operator()(CURLSH *share) const { curl_share_cleanup(share); }
};
struct CurlSlistDeleter {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMime = std::unique_ptr<curl_mime, CurlMimeDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlShare = std::unique_ptr<CURLSH, CurlShareDeleter>;

// Creates an easy handle after making sure libcurl's process-wide state exists; null when
// libcurl cannot make one.
CurlEasy makeCurlEasy();

// A connection cache for the requests of one engine, which runs them one after the other on one
// thread (so the cache needs no locks): each request still gets a handle of its own, but a folder
// of small files does not open a new connection per file. Null when libcurl cannot make one.
CurlShare makeConnectionCache();

} // namespace tessaro::transfers
