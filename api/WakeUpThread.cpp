/*
 * Alternates state queries and wake requests until the box reports itself awake or the attempts
 * run out. perform() is the whole course: QueryWakeState() decides success, SendWakeUp() only
 * nudges the box, and pause() spaces the polls. Failures of single requests are logged and
 * otherwise count as "not awake yet", so just the end of the loop reports an error. A stop request
 * is looked for before each request and during each pause.
 */
#include "WakeUpThread.h"

#include "ApiExchange.h"
#include "ApiLog.h"
#include "CloudRequest.h"
#include "ErrorHandle.h"
#include "GlobalConfig.h"
#include "JsonFields.h"
#include "NetWorkBase.h"
#include "TessaroSettings.h"
#include "RequestTimeouts.h"

#include <QDeadlineTimer>
#include <QJsonObject>
#include <QMutexLocker>

namespace {

// How often a pause looks for a stop request.
constexpr int kStopCheckMs = 100;

// The code and text filled in here are dropped, because perform() reports one fixed failure. The
// call is made for what the handler itself does with a refused reply.
void passToErrorHandle(const QByteArray &reply)
{
    int code = 0;
    QString text;
    g_errorHandle.handle(reply, &code, &text);
}

// A token refreshed on the GUI thread while the box wakes is used from the next request on.
QString currentToken()
{
    // The returned copy is made before the lock is released, so the caller never reads the shared
    // string unguarded.
    QMutexLocker lock(&g_config.mutex);
    return g_config.sessionInfo.token;
}

} // namespace

WakeUpThread::WakeUpThread(const QString &sn) : m_sn(sn) {}

WakeUpThread::~WakeUpThread()
{
    ApiLog::line("WakeUpThread del");
    // Must happen here: perform() uses m_sn, which is gone by the time the base destructor runs.
    stopAndWait();
}

void WakeUpThread::perform()
{
    // With maxWakeRequests 4, round 0 queries and sends at once; rounds 1 to 3 query, poll five
    // times and send again; round 4 queries a last time and leaves. An already awake box is
    // therefore never sent a wake request.
    for (int wakeRequests = 0;; ++wakeRequests) {
        if (QueryWakeState()) {
            emit myfinished();
            return;
        }
        if (wakeRequests >= maxWakeRequests || isInterruptionRequested())
            break;
        if (wakeRequests > 0) {
            bool stopped = false;
            for (int poll = 0; poll < pollsPerSeries; ++poll) {
                if (!pause()) {
                    stopped = true;
                    break;
                }
                if (QueryWakeState()) {
                    emit myfinished();
                    return;
                }
            }
            if (stopped)
                break;
        }
        // A refused request costs an attempt like an accepted one.
        SendWakeUp();
    }
    emit myerror(0, tr("唤醒设备失败。"));
}

bool WakeUpThread::pause()
{
    QDeadlineTimer deadline(TessaroSettings::get().waitMs(pollPauseMs));
    while (!deadline.hasExpired()) {
        if (isInterruptionRequested())
            return false;
        // Sleeps in slices so a stop is noticed quickly: 250 ms left gives 100, 100 and 50. The
        // lower bound of 1 keeps a zero or negative remainder from reaching the unsigned cast.
        msleep(ulong(qMin<qint64>(kStopCheckMs, qMax<qint64>(1, deadline.remainingTime()))));
    }
    return !isInterruptionRequested();
}

bool WakeUpThread::QueryWakeState()
{
    if (isInterruptionRequested())
        return false;
    const ApiExchange exchange =
        ApiExchange::send(CloudRequest::url("v2/device/status", {{"sn", m_sn}}), QByteArray(), kCloudTimeout);
    ApiLog::line(QByteArray("checkwakeup:") + exchange.reply);
    switch (exchange.outcome) {
    case ApiExchange::Outcome::TransferFailed:
        ApiLog::line(QByteArray("error msg for checkwakeup:") + NetWorkBase::describe(exchange.curlCode));
        return false;
    case ApiExchange::Outcome::Empty:
    case ApiExchange::Outcome::Unparsable:
        return false;
    case ApiExchange::Outcome::Refused:
        passToErrorHandle(exchange.reply);
        return false;
    case ApiExchange::Outcome::Succeeded:
        // Only the number 1 means awake; 2, or "1" as a text, does not.
        return JsonFields::integer(exchange.data().toObject().value(QStringLiteral("M2MState"))) == 1;
    }
    return false;
}

// The result doesn't steer perform(); only a later state query can end the wait successfully.
bool WakeUpThread::SendWakeUp()
{
    if (isInterruptionRequested())
        return false;
    const ApiExchange exchange = ApiExchange::send(
        CloudRequest::url("v2/device/wakeup"),
        CloudRequest::form({{"token", currentToken()}, {"sn", m_sn}, {"client", QStringLiteral("win")}}),
        kCloudTimeout);
    ApiLog::line(QByteArray("todowakeup:") + exchange.reply);
    switch (exchange.outcome) {
    case ApiExchange::Outcome::TransferFailed:
        ApiLog::line(QByteArray("error msg for todowakeup:") + NetWorkBase::describe(exchange.curlCode));
        return false;
    case ApiExchange::Outcome::Empty:
    case ApiExchange::Outcome::Unparsable:
        return false;
    case ApiExchange::Outcome::Refused:
        passToErrorHandle(exchange.reply);
        return false;
    case ApiExchange::Outcome::Succeeded:
        return true;
    }
    return false;
}
