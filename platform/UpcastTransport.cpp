/*
 * Runs blocking HTTPS GETs on a fresh curl handle per request. fetch() sets the handle up and
 * hands curl a Transfer, through which the C callbacks reach the header parser, the caller's
 * accept and sink, and the cancel test. get() builds on fetch() with a sink that caps the size. A
 * callback stops a transfer through its return value, which curl then reports as an error.
 */
#include "UpcastTransport.h"

#include "UpcastReplyHeaders.h"

#include <QDebug>
#include <QFile>

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace {

struct EasyDeleter {
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
struct SlistDeleter {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

Easy makeEasy()
{
    // curl's global setup has to come before the first handle; call_once keeps that true when
    // threads arrive together.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return Easy(curl_easy_init());
}

// Borrows the caller's function objects by pointer, so it must not outlive the fetch() call that
// fills it.
struct Transfer {
    const UpcastTransport::Accept *accept = nullptr;
    const UpcastTransport::Sink *sink = nullptr;
    const std::function<bool()> *cancelled = nullptr;
    CURL *handle = nullptr;
    UpcastReplyHeaders headers;
    bool decided = false;
};

size_t onHeader(char *data, size_t size, size_t count, void *user)
{
    static_cast<Transfer *>(user)->headers.addLine(data, size * count);
    return size * count;
}

size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t length = size * count;
    // The reply is judged once, at its first body chunk, when its status and headers are in.
    // Returning 0 for a non-empty chunk makes curl abort, so a refused body does not reach the
    // sink.
    if (!t->decided) {
        long status = 0;
        curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
        if (!(*t->accept)(int(status), t->headers.rangeStart()))
            return 0;
        t->decided = true;
    }
    return (*t->sink)(data, length) ? length : 0;
}

int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *t = static_cast<Transfer *>(user);
    // A non-zero return makes curl abort the transfer.
    return (*t->cancelled)() ? 1 : 0;
}

void configure(CURL *h, const QByteArray &url, const QByteArray &caBundle)
{
    // curl copies string options, so the temporaries passed in by fetch() may die after this call.
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caBundle.isEmpty())
        curl_easy_setopt(h, CURLOPT_CAINFO, caBundle.constData());
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A status of 400 or above becomes a curl error, so an error page is not taken as content.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 15L);
    // Less than one byte a second for 30 seconds ends the transfer. There is no limit on total
    // time, so a slow but moving download can finish.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);
}

}  // namespace

UpcastTransport::UpcastTransport(QString caBundle) : m_caBundle(std::move(caBundle)) {}

bool UpcastTransport::get(const QString &url, int maxBytes, QByteArray *body,
                          const std::function<bool()> &cancelled)
{
    body->clear();
    bool tooLarge = false;
    const Accept accept = [](int status, qint64) { return status == 200; };
    const Sink sink = [&](const char *data, size_t length) {
        // A chunk that would pass the limit is refused whole, and earlier chunks stay in body even
        // though get() returns false. The sum is done in 64 bits so it cannot wrap.
        if (body->size() + qint64(length) > maxBytes) {
            tooLarge = true;
            return false;
        }
        body->append(data, int(length));
        return true;
    };
    const bool ok = fetch(url, 0, accept, sink, cancelled);
    if (tooLarge)
        qWarning() << "update manifest larger than" << maxBytes << "bytes";
    return ok && !tooLarge;
}

bool UpcastTransport::fetch(const QString &url, qint64 from, const Accept &accept, const Sink &sink,
                            const std::function<bool()> &cancelled)
{
    Easy easy = makeEasy();
    if (!easy)
        return false;
    CURL *h = easy.get();
    configure(h, url.toUtf8(), QFile::encodeName(m_caBundle));
    Transfer t;
    t.accept = &accept;
    t.sink = &sink;
    t.cancelled = &cancelled;
    t.handle = h;
    // An open-ended range: 500 becomes "500-", from byte 500 to the end.
    const QByteArray range = QByteArray::number(from) + "-";
    if (from > 0)
        curl_easy_setopt(h, CURLOPT_RANGE, range.constData());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // curl calls the progress function only with this set to 0; without it a cancel would go
    // unnoticed.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        qDebug() << "update transfer ended:" << curl_easy_strerror(code) << "status" << status;
        return false;
    }
    // A reply without a body (a 200 of an empty document) still has to pass the status check.
    if (!t.decided) {
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        return accept(int(status), t.headers.rangeStart());
    }
    return true;
}
