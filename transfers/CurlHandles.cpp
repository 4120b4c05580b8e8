#include "CurlHandles.h"

namespace tessaro::transfers {

CurlEasy makeCurlEasy()
{
    // curl_global_init is thread-safe in the libcurl we build against; a static keeps it to one
    // call even when several task threads start their first request together.
    static const CURLcode globalInit = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (globalInit != CURLE_OK)
        return CurlEasy();
    return CurlEasy(curl_easy_init());
}

CurlShare makeConnectionCache()
{
    if (!makeCurlEasy())
        return CurlShare();
    CurlShare share(curl_share_init());
    if (share && curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK)
        share.reset();
    return share;
}

} // namespace tessaro::transfers
