#include "RequestThread.h"

#include "ApiLog.h"
#include "ErrorHandle.h"
#include "NetWorkBase.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

RequestThread::RequestThread(QByteArray url, QByteArray body, int timeoutSeconds)
    : m_url(std::move(url)), m_body(std::move(body)), m_timeoutSeconds(timeoutSeconds)
{
}

RequestThread::~RequestThread()
{
    stopAndWait();
}

void RequestThread::stopAndWait()
{
    requestInterruption();
    quit();
    wait();
}

QString RequestThread::networkFailureText()
{
    return tr("网络连接失败");
}

QString RequestThread::invalidResponseText()
{
    return QStringLiteral("invalid response");
}

QByteArray RequestThread::send(int *curlCode, int *httpStatus) const
{
    const bool https = m_url.startsWith("https");
    if (m_body.isEmpty()) {
        return https ? NetWorkBase::httpsGet(m_url, curlCode, httpStatus, m_timeoutSeconds)
                     : NetWorkBase::get(m_url, curlCode, httpStatus, m_timeoutSeconds);
    }
    return https
        ? NetWorkBase::httpsPostForm(m_url, m_body, curlCode, httpStatus, m_timeoutSeconds)
        : NetWorkBase::postJson(m_url, m_body, curlCode, httpStatus, m_timeoutSeconds);
}

void RequestThread::run()
{
    int code = 0;
    QString message;
    int curlCode = 0;
    int httpStatus = -1;
    const QByteArray reply = send(&curlCode, &httpStatus);
    logExchange(reply);

    if (curlCode != 0) {
        const QByteArray label = transferErrorLabel();
        if (!label.isEmpty())
            ApiLog::line(label + NetWorkBase::describe(curlCode));
        deliverError(curlCode, networkFailureText());
        return;
    }
    if (reply.isEmpty()) {
        if (logsFailures())
            ApiLog::line("invalid response:" + reply);
        deliverError(0, emptyReplyText());
        return;
    }

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(reply, &parseError);
    const QJsonObject root = document.object();
    if (parseError.error == QJsonParseError::NoError
        && root.value(QStringLiteral("result")).toBool(false)) {
        deliverResult(root.value(QStringLiteral("data")));
        return;
    }

    g_errorHandle.handle(reply, &code, &message);
    message = refusalText(code, message);
    if (logsFailures())
        ApiLog::line("error msg:" + message);
    deliverError(code, message);
}
