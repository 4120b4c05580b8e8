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
struct CurlSlistDeleter {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMime = std::unique_ptr<curl_mime, CurlMimeDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// Creates an easy handle after making sure libcurl's process-wide state exists; null when
// libcurl cannot make one.
CurlEasy makeCurlEasy();

} // namespace tessaro::transfers
