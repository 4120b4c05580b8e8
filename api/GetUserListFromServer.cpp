/*
 * Fetches the members of the box in use from the cloud and turns the reply's array into a
 * ServerUserList carried in a QVariant. The constructor fixes the whole request; deliverResult()
 * later converts the array element by element through memberFromJson(), and failures pass through
 * unchanged.
 */
#include "GetUserListFromServer.h"

#include "ApiLog.h"
#include "CloudRequest.h"
#include "GlobalConfig.h"
#include "JsonFields.h"
#include "ListRecords.h"
#include "RequestTimeouts.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

// Role, removal mark and joining time belong to the membership; the rest to its user.
QuorixPC::ServerUserInfo memberFromJson(const QJsonObject &element)
{
    // A missing or non-object "user" yields an empty object, so the fields read from it get
    // whatever JsonFields returns for an absent value; the record is still built.
    const QJsonObject user = element.value(QStringLiteral("user")).toObject();
    QuorixPC::ServerUserInfo info;
    // Compared with the signed-in user's uid, which some replies give as a number.
    info.uid = JsonFields::textOrNumber(user.value(QStringLiteral("uid")));
    info.userName = JsonFields::text(
        user.value(QStringLiteral("oauth")).toObject().value(QStringLiteral("plat_username")));
    info.phone = JsonFields::text(user.value(QStringLiteral("phone")));
    info.nation = JsonFields::text(user.value(QStringLiteral("nation")));
    // Taken from the membership, not the user: GlobalReqMgrTools::getUserList() copies this flag
    // into the session as the signed-in user's role.
    info.admin = JsonFields::flag(element.value(QStringLiteral("admin")));
    info.avatar = JsonFields::text(user.value(QStringLiteral("avatar")));
    info.nickname = JsonFields::text(user.value(QStringLiteral("nickname")));
    info.auth = JsonFields::integer(user.value(QStringLiteral("auth")));
    info.invitor = JsonFields::text(user.value(QStringLiteral("invitor")));
    info.registed = JsonFields::integer(user.value(QStringLiteral("registed")));
    info.create_at = JsonFields::truncatedNumber(element.value(QStringLiteral("create_at")));
    info.update_at = JsonFields::truncatedNumber(user.value(QStringLiteral("update_at")));
    info.login_at = JsonFields::truncatedNumber(user.value(QStringLiteral("login_at")));
    info.is_delete = JsonFields::flag(element.value(QStringLiteral("is_delete")));
    return info;
}

RequestReporting getUserListFromServerReporting()
{
    RequestReporting r;
    r.emptyReplyText = RequestThread::invalidResponseText();
    r.transferErrorLabel = "error msg for GetUserListFromServer:";
    r.describesTransferFailure = true;
    r.logsFailures = true;
    r.exchangeLog = RequestReporting::ExchangeLog::Reply;
    r.replyLabel = "GetUserListFromServer:";
    return r;
}

} // namespace

// Token and sn are read from g_config when the object is created, so a token renewed afterwards is
// not used by this request.
GetUserListFromServer::GetUserListFromServer()
    : RequestThread(CloudRequest::url("v1/user/device/members",
                                      {{"token", g_config.sessionInfo.token}, {"sn", g_config.sessionInfo.device.sn}}),
                    QByteArray(), kCloudTimeout, getUserListFromServerReporting())
{
}

GetUserListFromServer::~GetUserListFromServer()
{
    ApiLog::line("GetUserListFromServer thread del");
    stopAndWait();
}

void GetUserListFromServer::deliverResult(const QJsonValue &data)
{
    // Data that is no array gives an empty list, which still goes out through myfinished();
    // otherwise the list has one record per element, in the same order.
    QuorixPC::ServerUserList list;
    for (const QJsonValue &element : data.toArray())
        list.append(memberFromJson(element.toObject()));
    emit myfinished(QVariant::fromValue(list));
}

void GetUserListFromServer::deliverError(int code, const QString &text)
{
    emit myerror(code, text);
}

