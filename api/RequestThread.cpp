/*
 * Runs one request from sending to a single delivered outcome. run() holds m_running around
 * perform(), whose default form sends the constructor's request and passes the judged exchange
 * through handleExchange() to report(). There the exchange is logged and then ends in one call of
 * deliverResult(), deliverOwnReading() or deliverError(), worded by m_reporting. stopAndWait()
 * takes the same mutex, so a destructor gets past it only after a run under way has left
 * perform().
 */
#include "RequestThread.h"

#include "ApiExchange.h"
#include "ApiLog.h"
#include "ErrorHandle.h"
#include "NetWorkBase.h"
#include "RequestConnections.h"

RequestThread::RequestThread(QByteArray url, QByteArray body, int timeoutSeconds,
                             RequestReporting reporting)
    : m_url(std::move(url)),
      m_body(std::move(body)),
      m_timeoutSeconds(timeoutSeconds),
      m_reporting(std::move(reporting))
{
}

// Leaves the URL and body empty and the reporting at its defaults, so a class built this way must
// override perform(); the default one would send to an empty URL.
RequestThread::RequestThread() : m_timeoutSeconds(0) {}

RequestThread::~RequestThread()
{
    stopAndWait();
}

// The interruption request comes before the waits, which could otherwise last as long as the
// transfer is allowed to. Must not be called from perform(): its thread already holds m_running,
// which is not recursive.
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
    perform();
}

void RequestThread::perform()
{
    // The outcome is delivered before the request's connection closes.
    const RequestConnections::CloseLater closeAfterDelivery;
    handleExchange(ApiExchange::send(m_url, m_body, m_timeoutSeconds,
                                     [this](const QByteArray &reply) { return readOwnReply(reply); }));
}

void RequestThread::deliverResult(const QJsonValue &) {}

bool RequestThread::readOwnReply(const QByteArray &)
{
    return false;
}

void RequestThread::deliverOwnReading() {}

void RequestThread::deliverError(int, const QString &) {}

void RequestThread::handleExchange(const ApiExchange &exchange)
{
    report(exchange, m_url, m_body);
}

void RequestThread::sendAndReport(const QByteArray &url, const QByteArray &body, int timeoutSeconds)
{
    // Passes on the address and body just sent rather than m_url and m_body, so that a logged
    // request shows what really left.
    report(ApiExchange::send(url, body, timeoutSeconds), url, body);
}

void RequestThread::report(const ApiExchange &exchange, const QByteArray &url, const QByteArray &body)
{
    logExchange(url, body, exchange.reply);

    switch (exchange.outcome) {
    case ApiExchange::Outcome::TransferFailed: {
        const QByteArray described = NetWorkBase::describe(exchange.curlCode);
        // An empty label still writes the line; only an unset one suppresses it.
        if (m_reporting.transferErrorLabel)
            ApiLog::line(*m_reporting.transferErrorLabel + described);
        deliverError(exchange.curlCode, m_reporting.describesTransferFailure
                                            ? QString::fromUtf8(described)
                                            : networkFailureText());
        return;
    }
    case ApiExchange::Outcome::Empty:
        deliverUnreadable();
        return;
    case ApiExchange::Outcome::Succeeded:
        if (exchange.readByOwnReader)
            deliverOwnReading();
        else
            deliverResult(exchange.data());
        return;
    case ApiExchange::Outcome::Unparsable:
        if (!m_reporting.unparsableReplyText.isEmpty()) {
            deliverError(-1, m_reporting.unparsableReplyText);
            return;
        }
        deliverUnreadable();
        return;
    case ApiExchange::Outcome::Refused:
        // The one outcome that goes on below the switch; the others have returned.
        break;
    }
    int code = 0;
    QString message;
    g_errorHandle.handle(exchange.root, &code, &message);
    // No reason given (a reply that is no JSON object, or without a usable result or code): the
    // class's text for a reply it cannot use, as for an empty one, never the table's "no error".
    message = refusalText(code, code == 0 ? m_reporting.emptyReplyText : message);
    if (m_reporting.logsFailures)
        ApiLog::line(QStringLiteral("error msg:") + message);
    deliverError(code, message);
}

void RequestThread::deliverUnreadable()
{
    if (m_reporting.logsFailures)
        ApiLog::line(QByteArray("invalid response:"));
    deliverError(0, m_reporting.emptyReplyText);
}

void RequestThread::logExchange(const QByteArray &url, const QByteArray &body, const QByteArray &reply) const
{
    // A reply line is the whole reply: not even put together when no log keeps it.
    if (!ApiLog::keepsLines())
        return;
    switch (m_reporting.exchangeLog) {
    case RequestReporting::ExchangeLog::None:
        return;
    case RequestReporting::ExchangeLog::Reply:
        ApiLog::line(m_reporting.replyLabel + reply);
        return;
    case RequestReporting::ExchangeLog::Request:
        ApiLog::line(url);
        ApiLog::line(body);
        ApiLog::line(reply);
        return;
    }
}

QString RequestThread::refusalText(int code, const QString &tableText) const
{
    // The single text beats the per-code texts, and those beat the table. With refusalTexts
    // holding only code 5, a refusal with 5 shows that entry and one with 6 shows tableText.
    if (!m_reporting.refusalText.isEmpty())
        return m_reporting.refusalText;
    return m_reporting.refusalTexts.value(code, tableText);
}
