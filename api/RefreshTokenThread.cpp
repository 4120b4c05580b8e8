#include "RefreshTokenThread.h"

#include "ApiExchange.h"
#include "ApiLog.h"
#include "CloudRequest.h"
#include "DeviceRequest.h"
#include "GlobalConfig.h"
#include "JsonFields.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr int kTokenRefreshTimeout = 30;

QByteArray accessBody(const QString &accessToken, const QString &uuid)
{
    QJsonObject params;
    params.insert(QStringLiteral("token"), accessToken);
    params.insert(QStringLiteral("uuid"), uuid);
    QJsonObject request;
    request.insert(QStringLiteral("method"), QStringLiteral("access"));
    request.insert(QStringLiteral("params"), params);
    return QJsonDocument(request).toJson(QJsonDocument::Indented);
}

// The box said no to the new session: a refusal in its envelope, or a refusal at the HTTP level
// (its error page need not be JSON). A box that cannot be reached, or answers 2xx with a page we
// cannot read, has not refused: the cloud has already spent the old refresh token, so dropping
// the new tokens then would sign the user out, while keeping them lets the next refresh (or the
// next sign-in to the box) hand the box the new session.
bool boxRefused(const ApiExchange &exchange)
{
    if (exchange.outcome == ApiExchange::Outcome::TransferFailed)
        return false;
    if (exchange.isObject && exchange.outcome == ApiExchange::Outcome::Refused)
        return true;
    return exchange.httpStatus >= 400 && exchange.outcome != ApiExchange::Outcome::Succeeded;
}

} // namespace

RefreshTokenThread::RefreshTokenThread()
    : m_refreshToken(g_config.sessionInfo.refreshToken),
      m_boxUrl(DeviceRequest::url("nexum/v1/user")),
      m_uuid(g_config.sessionInfo.uuid)
{
}

RefreshTokenThread::~RefreshTokenThread()
{
    stopAndWait();
}

void RefreshTokenThread::perform()
{
    const QByteArray cloudUrl = CloudRequest::url("v1/user/refresh/token");
    const ApiExchange cloud =
        ApiExchange::send(cloudUrl, CloudRequest::form({{"token", m_refreshToken}}), kTokenRefreshTimeout);
    ApiLog::line(QStringLiteral("刷新session ") + QString::fromUtf8(cloudUrl));
    if (cloud.outcome == ApiExchange::Outcome::TransferFailed || cloud.outcome == ApiExchange::Outcome::Empty
        || cloud.outcome == ApiExchange::Outcome::Unparsable) {
        emit refreshtokenerror();
        return;
    }
    if (cloud.isObject && cloud.outcome != ApiExchange::Outcome::Succeeded) {
        emit refreshtokenerror();
        return;
    }
    // Valid JSON that is no object leaves both tokens empty; the box step still runs, and the
    // report below turns the empty tokens into the failure.
    const QJsonObject data = cloud.data().toObject();
    // A token that is not a text of printable ASCII without spaces reads as empty, which fails
    // the report below: such a value is never handed on to be stored, saved or sent in a header.
    const QString newRefreshToken = JsonFields::token(data.value(QStringLiteral("refresh_token")));
    const QString newAccessToken = JsonFields::token(data.value(QStringLiteral("access_token")));
    const int expiresIn = JsonFields::integerOrText(data.value(QStringLiteral("at_expires_in")));

    const ApiExchange box = ApiExchange::send(m_boxUrl, accessBody(newAccessToken, m_uuid), kTokenRefreshTimeout);
    ApiLog::line(QStringLiteral("刷新session到设备 ") + QString::fromUtf8(m_boxUrl));
    if (boxRefused(box)) {
        ApiLog::line(QByteArray("刷新session到设备:") + box.reply);
        emit refreshtokenerror();
        return;
    }

    if (newRefreshToken.isEmpty() || newAccessToken.isEmpty()) {
        emit refreshtokenerror();
        return;
    }
    emit refreshtokenfinish(newRefreshToken, newAccessToken, expiresIn);
}
