#include "ServerGetUserInfo.h"

#include "ApiLog.h"
#include "CloudRequest.h"
#include "GlobalConfig.h"
#include "JsonFields.h"

#include <QJsonObject>

namespace {

constexpr int kCloudTimeout = 30;

QByteArray userInfoUrl(const QString &uid)
{
    if (uid.isEmpty())
        return CloudRequest::url("v1/user/info", {{"token", g_config.sessionInfo.token}});
    return CloudRequest::url("v1/user/info", {{"token", g_config.sessionInfo.token}, {"uid", uid}});
}

RequestReporting reporting()
{
    RequestReporting r;
    r.emptyReplyText = RequestThread::invalidResponseText();
    r.transferErrorLabel = "error msg for server get userlist:";
    r.logsFailures = true;
    r.exchangeLog = RequestReporting::ExchangeLog::Reply;
    r.replyLabel = "ServerGetUserInfo:";
    return r;
}

} // namespace

ServerGetUserInfo::ServerGetUserInfo(const QString &uid)
    : RequestThread(userInfoUrl(uid), QByteArray(), kCloudTimeout, reporting())
{
}

ServerGetUserInfo::~ServerGetUserInfo()
{
    ApiLog::line("ServerGetUserInfo thread del");
    stopAndWait();
}

void ServerGetUserInfo::deliverResult(const QJsonValue &data)
{
    emit myfinished(JsonFields::text(
        data.toObject().value(QStringLiteral("oauth")).toObject().value(QStringLiteral("plat_username"))));
}

void ServerGetUserInfo::deliverError(int code, const QString &text)
{
    emit myerror(code, text);
}

