#include "RequestThread.h"

#include "ApiExchange.h"
#include "ApiLog.h"
#include "ErrorHandle.h"
#include "NetWorkBase.h"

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
    const std::lock_guard<std::mutex> ended(m_running);
}

QString RequestThread::networkFailureText()
{
    return tr("网络连接失败");
}

QString RequestThread::invalidResponseText()
{
    return QStringLiteral("invalid response");
}

void RequestThread::run()
{
    const std::lock_guard<std::mutex> running(m_running);
    handleExchange(ApiExchange::send(m_url, m_body, m_timeoutSeconds));
}

void RequestThread::handleExchange(const ApiExchange &exchange)
{
    logExchange(exchange.reply);

    switch (exchange.outcome) {
    case ApiExchange::Outcome::TransferFailed: {
        const QByteArray label = transferErrorLabel();
        if (!label.isEmpty())
            ApiLog::line(label + NetWorkBase::describe(exchange.curlCode));
        deliverError(exchange.curlCode, transferFailureText(exchange.curlCode));
        return;
    }
    case ApiExchange::Outcome::Empty:
        deliverUnreadable();
        return;
    case ApiExchange::Outcome::Succeeded:
        deliverResult(exchange.data());
        return;
    case ApiExchange::Outcome::Unparsable:
        if (!unparsableReplyText().isEmpty()) {
            deliverError(-1, unparsableReplyText());
            return;
        }
        deliverUnreadable();
        return;
    case ApiExchange::Outcome::Refused:
        break;
    }
    int code = 0;
    QString message;
    g_errorHandle.handle(exchange.root, &code, &message);
    // No reason given (a reply that is no JSON object, or without a usable result or code): the
    // class's text for a reply it cannot use, as for an empty one, never the table's "no error".
    message = refusalText(code, code == 0 ? emptyReplyText() : message);
    if (logsFailures())
        ApiLog::line(QStringLiteral("error msg:") + message);
    deliverError(code, message);
}

void RequestThread::deliverUnreadable()
{
    if (logsFailures())
        ApiLog::line(QByteArray("invalid response:"));
    deliverError(0, emptyReplyText());
}
