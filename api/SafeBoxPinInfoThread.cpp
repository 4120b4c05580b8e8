/*
 * Makes one safebox request, chosen by the mode string: setting, reading or checking the PIN with
 * the cloud, or creating a safebox on the box. The constructor copies the session values;
 * perform() then picks the step on the request's thread. Each step sends one exchange, logs the
 * reply before judging it, and emits one signal for the outcome. The steps judge their exchanges
 * themselves instead of using the frame's reporting, so codes and texts are written out in each.
 */
#include "SafeBoxPinInfoThread.h"

#include "ApiExchange.h"
#include "ApiLog.h"
#include "CloudRequest.h"
#include "CommonUtils.h"
#include "DerivePinKey.h"
#include "DeviceRequest.h"
#include "ErrorHandle.h"
#include "GlobalConfig.h"
#include "JsonFields.h"
#include "NetWorkBase.h"

#include <QJsonObject>

namespace {

constexpr int kSafeboxPinTimeout = 30;
constexpr int kNoPinRecord = -40004;
// A salt of 8 to 15 letters and digits.
constexpr int kSaltLengthRange = 8;
constexpr int kSaltLengthUpper = 16;

// The code and the error table's text of a refused reply.
std::pair<int, QString> refusal(const QByteArray &reply)
{
    int code = 0;
    QString text;
    g_errorHandle.handle(reply, &code, &text);
    return {code, text};
}

} // namespace

// The session's token, sn and uuid are copied here, on the creator's thread, so the PIN steps do
// not read them from g_config while they run. setPin() uses the sn and uuid arguments, whereas
// getPin() and checkPin() use the session's. The box URL and body stay empty unless the mode is
// "new".
SafeBoxPinInfoThread::SafeBoxPinInfoThread(const QString &mode, const QString &pin, const QString &salt,
                                           const QString &code, const QString &uuid, const QString &sn)
    : m_mode(mode),
      m_pin(pin),
      m_salt(salt),
      m_uuid(uuid),
      m_sn(sn),
      m_code(code),
      m_token(g_config.sessionInfo.token),
      m_sessionSn(g_config.sessionInfo.device.sn),
      m_sessionUuid(g_config.sessionInfo.uuid),
      m_boxUrl(mode == QLatin1String("new") ? DeviceRequest::url("nexum/v1/safebox") : QByteArray()),
      m_boxBody(mode == QLatin1String("new") ? DeviceRequest::body(QStringLiteral("new"), QJsonObject())
                                              : QByteArray())
{
}

SafeBoxPinInfoThread::~SafeBoxPinInfoThread()
{
    ApiLog::line("SafeBoxPinInfoThread del");
    // Must run before this class's members go: the steps read them on the request's thread, and
    // the base destructor's own wait would come too late.
    stopAndWait();
}

void SafeBoxPinInfoThread::perform()
{
    // The comparison is exact and case-sensitive; any other mode sends nothing and emits no
    // signal.
    if (m_mode == QLatin1String("set"))
        setPin();
    else if (m_mode == QLatin1String("get"))
        getPin();
    else if (m_mode == QLatin1String("check"))
        checkPin();
    else if (m_mode == QLatin1String("new"))
        newSafeBox();
}

void SafeBoxPinInfoThread::setPin()
{
    // A new salt is drawn for every change and goes to the cloud with the key derived from it; the
    // PIN itself is not among the fields. A later check has to derive its key with this same salt.
    const QString salt = RandomString(RandomInt(kSaltLengthRange, kSaltLengthUpper));
    const QString key = DerivePinKey(m_pin, salt);
    const ApiExchange exchange = ApiExchange::send(
        CloudRequest::url("v2/client/safebox/pin/modify"),
        CloudRequest::form({{"token", m_token},
                            {"sn", m_sn},
                            {"uuid", m_uuid},
                            {"salt", salt},
                            {"key", key},
                            {"code", m_code}}),
        kSafeboxPinTimeout);
    ApiLog::line(QByteArray("SetSafeBoxPin:") + exchange.reply);
    switch (exchange.outcome) {
    case ApiExchange::Outcome::TransferFailed:
        ApiLog::line(QByteArray("error msg for SetSafeBoxPin:") + NetWorkBase::describe(exchange.curlCode));
        emit myerror(exchange.curlCode, tr("网络连接失败"));
        return;
    case ApiExchange::Outcome::Empty:
        emit myerror(0, tr("设置保险箱PIN码信息失败"));
        return;
    case ApiExchange::Outcome::Unparsable:
        emit myerror(-1, tr("设置保险箱PIN码信息失败"));
        return;
    case ApiExchange::Outcome::Refused: {
        const auto [code, text] = refusal(exchange.reply);
        emit myerror(code, text);
        return;
    }
    case ApiExchange::Outcome::Succeeded:
        // Set, check and new all end in this signal without data, so the receiver has to know
        // which mode it started.
        emit myfinished();
        return;
    }
}

void SafeBoxPinInfoThread::getPin()
{
    const ApiExchange exchange = ApiExchange::send(
        CloudRequest::url("v2/client/safebox/pin", {{"token", m_token}, {"sn", m_sessionSn}, {"uuid", m_sessionUuid}}),
        QByteArray(), kSafeboxPinTimeout);
    ApiLog::line(QByteArray("QuerySafeBoxPin:") + exchange.reply);
    switch (exchange.outcome) {
    case ApiExchange::Outcome::TransferFailed:
        ApiLog::line(QByteArray("error msg for QueryPin:") + NetWorkBase::describe(exchange.curlCode));
        emit myerror(exchange.curlCode, tr("网络连接失败"));
        return;
    case ApiExchange::Outcome::Empty:
        // Also code 0, as for the missing PIN record below, but with a text; a caller has to look
        // at both.
        emit myerror(0, tr("获取保险箱PIN码信息失败"));
        return;
    case ApiExchange::Outcome::Unparsable:
        emit myerror(-1, tr("获取保险箱PIN码信息失败"));
        return;
    case ApiExchange::Outcome::Refused: {
        const auto [code, text] = refusal(exchange.reply);
        // A client that never set a PIN: an empty text tells the caller it is no failure.
        if (code == kNoPinRecord)
            emit myerror(0, QString());
        else
            emit myerror(code, text);
        return;
    }
    case ApiExchange::Outcome::Succeeded: {
        // toObject() gives an empty object for a missing or wrongly typed value, so a successful
        // reply without oauth still ends in mygetfinished().
        const QJsonObject data = exchange.data().toObject();
        const QJsonObject oauth = data.value(QStringLiteral("oauth")).toObject();
        emit mygetfinished(JsonFields::text(data.value(QStringLiteral("salt"))),
                           JsonFields::text(oauth.value(QStringLiteral("uid"))),
                           JsonFields::text(oauth.value(QStringLiteral("plat_username"))));
        return;
    }
    }
}

void SafeBoxPinInfoThread::checkPin()
{
    // The salt is the one given to the constructor and is not fetched here, so the caller must
    // already have it, for example from mygetfinished(). The derived key is sent, not the PIN.
    const QString key = DerivePinKey(m_pin, m_salt);
    const ApiExchange exchange = ApiExchange::send(
        CloudRequest::url("v2/client/safebox/pin/verify"),
        CloudRequest::form({{"token", m_token}, {"sn", m_sessionSn}, {"uuid", m_sessionUuid}, {"key", key}}),
        kSafeboxPinTimeout);
    ApiLog::line(QByteArray("CheckSafeBoxPin:") + exchange.reply);
    switch (exchange.outcome) {
    case ApiExchange::Outcome::TransferFailed:
        ApiLog::line(QByteArray("error msg for SetPin:") + NetWorkBase::describe(exchange.curlCode));
        emit myerror(exchange.curlCode, tr("验证保险箱PIN码连接失败"));
        return;
    case ApiExchange::Outcome::Empty:
        emit myerror(0, tr("验证保险箱PIN码信息失败"));
        return;
    case ApiExchange::Outcome::Unparsable:
        emit myerror(0, tr("设置保险箱PIN码信息失败"));
        return;
    case ApiExchange::Outcome::Refused: {
        // The error table's text goes only to the log here. A wrong PIN has its own message, and
        // the other refusals keep their code but share one general text.
        const auto [code, text] = refusal(exchange.reply);
        ApiLog::line(QStringLiteral("验证PIN码失败：") + text);
        if (code == kWrongPin)
            emit myerror(kWrongPin, tr("保险箱PIN码错误"));
        else
            emit myerror(code, tr("验证保险箱PIN码信息失败"));
        return;
    }
    case ApiExchange::Outcome::Succeeded:
        emit myfinished();
        return;
    }
}

void SafeBoxPinInfoThread::newSafeBox()
{
    // Sends what the constructor built, as the session stood then, not at sending time.
    const ApiExchange exchange = ApiExchange::send(m_boxUrl, m_boxBody, kSafeboxPinTimeout);
    ApiLog::line(QByteArray("NewSafeBox:") + exchange.reply);
    switch (exchange.outcome) {
    case ApiExchange::Outcome::TransferFailed:
        ApiLog::line(QByteArray("error msg for NewSafeBox:") + NetWorkBase::describe(exchange.curlCode));
        emit myerror(exchange.curlCode, tr("新建客户端保险箱信息失败"));
        return;
    case ApiExchange::Outcome::Empty:
    case ApiExchange::Outcome::Unparsable:
        emit myerror(0, tr("新建客户端保险箱信息失败"));
        return;
    case ApiExchange::Outcome::Refused: {
        const auto [code, text] = refusal(exchange.reply);
        ApiLog::line(QByteArray("error msg for NewSafeBox:") + exchange.reply);
        emit myerror(code, text);
        return;
    }
    case ApiExchange::Outcome::Succeeded:
        emit myfinished();
        return;
    }
}
