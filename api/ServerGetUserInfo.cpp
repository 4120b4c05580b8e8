/*
 * Asks the cloud for a user's record and reports the account name found in it. The URL is built
 * while the object is constructed, with the session token of that moment, so a later token change
 * does not reach this request.
 */
#include "ServerGetUserInfo.h"

#include "ApiLog.h"
#include "CloudRequest.h"
#include "GlobalConfig.h"
#include "JsonFields.h"
#include "RequestTimeouts.h"

#include <QJsonObject>

namespace {

QByteArray userInfoUrl(const QString &uid)
{
    // Without a uid the parameter is left out rather than sent empty.
    if (uid.isEmpty())
        return CloudRequest::url("v1/user/info", {{"token", g_config.sessionInfo.token}});
    return CloudRequest::url("v1/user/info", {{"token", g_config.sessionInfo.token}, {"uid", uid}});
}

RequestReporting serverGetUserInfoReporting()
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
    : RequestThread(userInfoUrl(uid), QByteArray(), kCloudTimeout, serverGetUserInfoReporting())
{
}

ServerGetUserInfo::~ServerGetUserInfo()
{
    ApiLog::line("ServerGetUserInfo thread del");
    stopAndWait();
}

void ServerGetUserInfo::deliverResult(const QJsonValue &data)
{
    // A missing "oauth" object reads as an empty one, so the name lookup then yields an undefined
    // value.
    emit myfinished(JsonFields::text(
        data.toObject().value(QStringLiteral("oauth")).toObject().value(QStringLiteral("plat_username"))));
}

void ServerGetUserInfo::deliverError(int code, const QString &text)
{
    emit myerror(code, text);
}

