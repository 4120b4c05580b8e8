/*
 * Performs one blocking transfer in perform(), where an empty body means GET and a body means
 * POST, and leaves the outcome in the shared reply and the two atomics.
 */
#include "HttpThread.h"

#include "NetWorkBase.h"

// m_https looks at m_url, since url has been moved from by then; m_url must therefore stay
// declared before m_https.
HttpThread::HttpThread(QByteArray url, QByteArray body, QSharedPointer<QByteArray> reply,
                       int timeout, bool json)
    : m_url(std::move(url)),
      m_body(std::move(body)),
      m_reply(std::move(reply)),
      m_timeout(timeout),
      m_json(json),
      m_https(m_url.startsWith("https"))
{
}

HttpThread::~HttpThread()
{
    stopAndWait();
}

void HttpThread::perform()
{
    int code = 0;
    int status = -1;
    QByteArray reply;
    if (m_body.isEmpty()) {
        reply = m_https ? NetWorkBase::httpsGet(m_url, &code, &status, m_timeout)
                        : NetWorkBase::get(m_url, &code, &status, m_timeout);
    } else if (m_https) {
        // There is no HTTPS JSON helper: a JSON body to the cloud goes out as a form.
        reply = NetWorkBase::httpsPostForm(m_url, m_body, &code, &status, m_timeout);
    } else if (m_json) {
        reply = NetWorkBase::postJson(m_url, m_body, &code, &status, m_timeout);
    } else {
        reply = NetWorkBase::postForm(m_url, m_body, &code, &status, m_timeout);
    }
    // An empty reply leaves the target untouched. Reply and codes are stored before hfinished(),
    // so its receiver can read them at once.
    if (m_reply && !reply.isEmpty())
        *m_reply = reply;
    curlCode = code;
    httpStatus = status;
    emit hfinished();
}
