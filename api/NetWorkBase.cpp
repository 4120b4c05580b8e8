#include "NetWorkBase.h"

#include "TessaroSettings.h"

#include "ApiLog.h"
#include "RequestConnections.h"

#include <curl/curl.h>

#include <QFile>
#include <QThread>

#include <climits>
#include <memory>

namespace {

struct SlistCleanup
{
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistCleanup>;

// The box checks these lines as they are written, including the missing blank after the colon of
// the User-Agent line, so they are sent verbatim.
constexpr const char *kUserAgent = "User-Agent:veltrana3.0";
constexpr const char *kJsonType = "Content-Type: application/json";
constexpr const char *kFormType = "Content-Type: application/x-www-form-urlencoded";

bool appendHeader(HeaderList &list, const char *line)
{
    curl_slist *grown = curl_slist_append(list.get(), line);
    if (!grown)
        return false;
    list.release();
    list.reset(grown);
    return true;
}

// Ends a transfer of a thread that has been asked to stop. libcurl calls this at least once a
// second even while nothing arrives, so a stop request ends a request within about a second
// instead of at its time-out.
int abortWhenInterrupted(void *, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return QThread::currentThread()->isInterruptionRequested() ? 1 : 0;
}

} // namespace

QByteArray NetWorkBase::postJson(const QByteArray &url, const QByteArray &body, int *curlCode,
                                 int *httpStatus, int timeout)
{
    return perform(Kind::PostJson, url, body, curlCode, httpStatus, timeout);
}

QByteArray NetWorkBase::get(const QByteArray &url, int *curlCode, int *httpStatus, int timeout)
{
    return perform(Kind::Get, url, QByteArray(), curlCode, httpStatus, timeout);
}

QByteArray NetWorkBase::postForm(const QByteArray &url, const QByteArray &body, int *curlCode,
                                 int *httpStatus, int timeout)
{
    return perform(Kind::PostForm, url, body, curlCode, httpStatus, timeout);
}

QByteArray NetWorkBase::httpsGet(const QByteArray &url, int *curlCode, int *httpStatus,
                                 int timeout)
{
    return perform(Kind::HttpsGet, url, QByteArray(), curlCode, httpStatus, timeout);
}

QByteArray NetWorkBase::httpsPostForm(const QByteArray &url, const QByteArray &body,
                                      int *curlCode, int *httpStatus, int timeout)
{
    return perform(Kind::HttpsPostForm, url, body, curlCode, httpStatus, timeout);
}

std::size_t NetWorkBase::curl_reader(void *data, std::size_t size, std::size_t count, void *reply)
{
    auto *buffer = static_cast<QByteArray *>(reply);
    const std::size_t bytes = size * count;
    ApiLog::line("NetWorkBase curl_reader");
    if (bytes > maxReplyBytes || std::size_t(buffer->size()) > maxReplyBytes - bytes)
        return 0; // makes libcurl abort the transfer with CURLE_WRITE_ERROR
    buffer->append(static_cast<const char *>(data), int(bytes));
    return bytes;
}

QByteArray NetWorkBase::describe(int curlCode)
{
    return QByteArray(curl_easy_strerror(static_cast<CURLcode>(curlCode)));
}

QByteArray NetWorkBase::perform(Kind kind, const QByteArray &url, const QByteArray &body,
                                int *curlCode, int *httpStatus, int timeout)
{
    if (httpStatus)
        *httpStatus = -1;
    const bool post = kind == Kind::PostJson || kind == Kind::PostForm
        || kind == Kind::HttpsPostForm;
    const bool https = kind == Kind::HttpsGet || kind == Kind::HttpsPostForm;
    if (url.isEmpty() || (post && body.isEmpty()))
        return QByteArray();

    // The cloud's requests keep their connection and TLS session for the next one.
    RequestConnections::Handle handle = RequestConnections::borrow(url, https);
    if (!handle)
        return QByteArray();

    QByteArray reply;
    HeaderList headers;
    bool built = true;
    switch (kind) {
    case Kind::PostJson:
        built = appendHeader(headers, kUserAgent) && appendHeader(headers, kJsonType);
        break;
    case Kind::Get:
        built = appendHeader(headers, kUserAgent);
        break;
    case Kind::PostForm:
        built = appendHeader(headers, kUserAgent) && appendHeader(headers, kFormType);
        break;
    case Kind::HttpsGet:
    case Kind::HttpsPostForm:
        built = appendHeader(headers, kFormType);
        break;
    }
    if (!built)
        return QByteArray();

    CURL *h = handle.get();
    if (https) {
        // Peer and host name are always verified. The CA bundle is the system's unless the
        // settings name one (the test doubles' own CA).
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_OPTIONS,
                         long(CURLSSLOPT_NO_REVOKE | CURLSSLOPT_NATIVE_CA));
        const QByteArray caBundle = QFile::encodeName(TessaroSettings::get().caBundle);
        if (!caBundle.isEmpty())
            curl_easy_setopt(h, CURLOPT_CAINFO, caBundle.constData());
    }
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (post) {
        // Sent as a C string: the body ends at its first zero byte.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.constData());
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &NetWorkBase::curl_reader);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    // Tests shorten the long time-outs through their own setting; the defaults are the callers'.
    const long timeoutMs = timeout <= 0 ? 0L
        : long(TessaroSettings::get().waitMs(timeout > INT_MAX / 1000 ? INT_MAX : timeout * 1000));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
    // Many request threads run at once; libcurl must not use signals for its own time-outs.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &abortWhenInterrupted);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    const CURLcode result = curl_easy_perform(h);
    if (curlCode)
        *curlCode = int(result);
    if (result != CURLE_OK)
        return QByteArray();

    long status = -1;
    const CURLcode info = curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (info != CURLE_OK) {
        if (curlCode)
            *curlCode = int(info);
    } else if (httpStatus) {
        *httpStatus = int(status);
    }
    handle.keep();
    return reply;
}
