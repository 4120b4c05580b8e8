/*
 * Rebuilds logged requests and sends them again through libcurl. fromRecord() turns a log record
 * into a Request, and send() performs it on a new easy handle, so no connection is reused from an
 * earlier send. Handles and header lists pile up in two members until closeConnections() drops
 * them, which keeps the teardown out of the time a caller measures around send().
 */
#include "CurlReplay.h"

#include <curl/curl.h>

#include <cctype>

namespace {

std::size_t keepReply(char *data, std::size_t size, std::size_t count, void *reply)
{
    static_cast<std::string *>(reply)->append(data, size * count);
    // libcurl takes any count other than the one it passed in as a write error and aborts the
    // transfer.
    return size * count;
}

bool sameName(const std::string &a, const char *b)
{
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        // The casts matter because tolower is undefined for negative char values.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    // Both must end together, so a prefix is no match: "User-Agen" stops at i = 9, where b still
    // holds 't'.
    return i == a.size() && !b[i];
}

} // namespace

CurlReplay::CurlReplay(std::string cloudOrigin, std::string boxOrigin, std::string caBundle)
    : m_cloudOrigin(std::move(cloudOrigin)), m_boxOrigin(std::move(boxOrigin)), m_caBundle(std::move(caBundle))
{
}

void CurlReplay::closeConnections()
{
    // Handles go before the lists, since libcurl keeps only a pointer to a header list.
    m_open.clear();
    m_headerLists.clear();
}

bool CurlReplay::fromRecord(const boxsim::RequestRecord &record, Request &request) const
{
    if (record.target.empty())
        return false;
    if (record.server == "cloud")
        request.url = m_cloudOrigin + record.target;
    else if (record.server == "box")
        request.url = m_boxOrigin + record.target;
    else
        return false;
    request.method = record.httpMethod;
    request.body = record.body;
    request.status = record.status;
    // Lets a caller reuse one Request for several records without collecting old lines.
    request.headerLines.clear();
    // Only the lines the client chose; libcurl adds Host, Accept and Content-Length as it does for
    // the client. The client's User-Agent line has no blank after its colon, and neither has this.
    for (const auto &header : record.headers) {
        if (sameName(header.first, "User-Agent"))
            request.headerLines.push_back(header.first + ":" + header.second);
        else if (sameName(header.first, "Content-Type"))
            request.headerLines.push_back(header.first + ": " + header.second);
    }
    return true;
}

bool CurlReplay::send(const Request &request)
{
    m_open.emplace_back(curl_easy_init());
    CURL *h = m_open.back().get();
    if (!h)
        return false;
    m_headerLists.emplace_back();
    tessaro::transfers::CurlSlist &headers = m_headerLists.back();
    for (const std::string &line : request.headerLines) {
        curl_slist *grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown)
            return false;
        // The append returns the head of the same list, so ownership is released first; reset()
        // alone would free the list just extended.
        headers.release();
        headers.reset(grown);
    }
    std::string reply;
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    if (request.url.compare(0, 6, "https:") == 0) {
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NO_REVOKE | CURLSSLOPT_NATIVE_CA));
        if (!m_caBundle.empty())
            curl_easy_setopt(h, CURLOPT_CAINFO, m_caBundle.c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        // The explicit size keeps libcurl from measuring the body with strlen, which would stop at
        // a zero byte.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, long(request.body.size()));
    } else if (request.method != "GET") {
        return false;
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &keepReply);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 10000L);
    if (curl_easy_perform(h) != CURLE_OK)
        return false;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // HTTP errors still count as completed transfers, so a logged 401 is matched by a 401. A reply
    // without a body fails even when the status agrees.
    return status == request.status && !reply.empty();
}
