/*
 * Reads the salt of a box's PIN from the cloud, or checks a typed PIN against it, depending on
 * whether a PIN was given. It overrides perform() and so judges each exchange itself instead of
 * using result handlers. Results are left in m_salt and m_verified, which the worker writes
 * without a lock; the creator may read them only after myfinished().
 */
#include "PinInfoThread.h"

#include "ApiExchange.h"
#include "ApiLog.h"
#include "CloudRequest.h"
#include "DerivePinKey.h"
#include "ErrorHandle.h"
#include "GlobalConfig.h"
#include "JsonFields.h"
#include "NetWorkBase.h"
#include "RequestTimeouts.h"

#include <QJsonObject>

namespace {


} // namespace

PinInfoThread::PinInfoThread(const QString &sn, const QString &pin, const QString &salt)
    : m_pin(pin), m_sn(sn), m_salt(salt), m_token(g_config.sessionInfo.token)
{
}

PinInfoThread::~PinInfoThread()
{
    ApiLog::line("PinInfoThread thread del");
    // The worker uses the members of this class, so it must have ended before they are destroyed.
    stopAndWait();
}

void PinInfoThread::perform()
{
    if (m_pin.isEmpty())
        query();
    else
        verify();
    // Sent after failures too, so it marks the end of the run and not its success.
    emit myfinished();
}

void PinInfoThread::query()
{
    const ApiExchange exchange = ApiExchange::send(
        CloudRequest::url("v2/device/pin", {{"token", m_token}, {"sn", m_sn}}), QByteArray(), kCloudTimeout);
    switch (exchange.outcome) {
    case ApiExchange::Outcome::TransferFailed:
        ApiLog::line(QByteArray("error msg for QueryPin:") + NetWorkBase::describe(exchange.curlCode));
        emit myerrormsg(tr("查询PIN码连接失败"));
        return;
    case ApiExchange::Outcome::Empty:
        emit myerrormsg(tr("获取PIN码信息失败"));
        return;
    case ApiExchange::Outcome::Unparsable:
        ApiLog::line(QByteArray("QueryPin:") + exchange.reply);
        emit myerrormsg(tr("获取PIN码信息失败"));
        return;
    case ApiExchange::Outcome::Refused: {
        ApiLog::line(QByteArray("QueryPin:") + exchange.reply);
        // Only for its side effects: an expired session starts the token refresh.
        int code = 0;
        QString text;
        g_errorHandle.handle(exchange.root, &code, &text);
        emit myerrormsg(tr("获取PIN码信息失败"));
        return;
    }
    case ApiExchange::Outcome::Succeeded:
        ApiLog::line(QByteArray("QueryPin:") + exchange.reply);
        // A failed query never gets here and leaves the salt that was passed to the constructor,
        // so salt() alone does not show that the query worked.
        m_salt = JsonFields::text(exchange.data().toObject().value(QStringLiteral("salt")));
        return;
    }
}

void PinInfoThread::verify()
{
    // The salt is the constructor's; verify() does not fetch it. A caller without one first runs a
    // query with an empty PIN and hands its salt() to a second thread object.
    const QString key = DerivePinKey(m_pin, m_salt);
    const ApiExchange exchange =
        ApiExchange::send(CloudRequest::url("v2/device/pin/verify"),
                          CloudRequest::form({{"token", m_token}, {"sn", m_sn}, {"key", key}}), kCloudTimeout);
    switch (exchange.outcome) {
    case ApiExchange::Outcome::TransferFailed:
        ApiLog::line(QByteArray("error msg for SetPin:") + NetWorkBase::describe(exchange.curlCode));
        emit myerrormsg(tr("验证PIN码连接失败"));
        return;
    case ApiExchange::Outcome::Empty:
        emit myerrormsg(tr("验证PIN码信息失败"));
        return;
    case ApiExchange::Outcome::Unparsable:
        ApiLog::line(QByteArray("CheckPin:") + exchange.reply);
        emit myerrormsg(tr("设置PIN码信息失败"));
        return;
    case ApiExchange::Outcome::Refused: {
        ApiLog::line(QByteArray("CheckPin:") + exchange.reply);
        int code = 0;
        QString text;
        g_errorHandle.handle(exchange.root, &code, &text);
        ApiLog::line(QStringLiteral("验证PIN码失败：") + text);
        // handle() has filled in code by now. Only kWrongPin tells the user that the PIN was
        // wrong; other refusals get the general text.
        emit myerrormsg(code == kWrongPin ? tr("PIN码错误") : tr("验证PIN码信息失败"));
        return;
    }
    case ApiExchange::Outcome::Succeeded:
        ApiLog::line(QByteArray("CheckPin:") + exchange.reply);
        // The only place that sets it, so verified() stays false after every kind of failure and
        // after a query.
        m_verified = true;
        return;
    }
}
