#include "GetUserListFromServer.h"

#include "ApiLog.h"
#include "CloudRequest.h"
#include "GlobalConfig.h"
#include "JsonFields.h"
#include "ListRecords.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

constexpr int kCloudTimeout = 30;

// A JSON bool as it is; any other value counts when it is a non-zero number.
bool flag(const QJsonValue &value)
{
    return value.isBool() ? value.toBool() : value.toDouble() != 0;
}

qint64 wholeNumber(const QJsonValue &value)
{
    return static_cast<qint64>(value.toDouble());
}

} // namespace

GetUserListFromServer::GetUserListFromServer()
    : RequestThread(CloudRequest::url("v1/user/device/members",
                                      {{"token", g_config.sessionInfo.token},
                                       {"sn", g_config.sessionInfo.device.sn}}),
                    QByteArray(), kCloudTimeout)
{
}

GetUserListFromServer::~GetUserListFromServer()
{
    ApiLog::line("GetUserListFromServer thread del");
    stopAndWait();
}

void GetUserListFromServer::deliverResult(const QJsonValue &data)
{
    QuorixPC::ServerUserList list;
    for (const QJsonValue &entry : data.toArray()) {
        const QJsonObject member = entry.toObject();
        const QJsonObject user = member.value(QStringLiteral("user")).toObject();
        QuorixPC::ServerUserInfo info;
        info.uid = JsonFields::textOrNumber(user.value(QStringLiteral("uid")));
        info.userName = JsonFields::text(
            user.value(QStringLiteral("oauth")).toObject().value(QStringLiteral("plat_username")));
        info.phone = JsonFields::text(user.value(QStringLiteral("phone")));
        info.nation = JsonFields::text(user.value(QStringLiteral("nation")));
        info.admin = flag(member.value(QStringLiteral("admin")));
        info.avatar = JsonFields::text(user.value(QStringLiteral("avatar")));
        info.nickname = JsonFields::text(user.value(QStringLiteral("nickname")));
        info.auth = JsonFields::integer(user.value(QStringLiteral("auth")));
        info.invitor = JsonFields::text(user.value(QStringLiteral("invitor")));
        info.registed = JsonFields::integer(user.value(QStringLiteral("registed")));
        info.create_at = wholeNumber(member.value(QStringLiteral("create_at")));
        info.update_at = wholeNumber(user.value(QStringLiteral("update_at")));
        info.login_at = wholeNumber(user.value(QStringLiteral("login_at")));
        info.is_delete = flag(member.value(QStringLiteral("is_delete")));
        list.append(info);
    }
    emit myfinished(QVariant::fromValue(list));
}

void GetUserListFromServer::deliverError(int code, const QString &text)
{
    emit myerror(code, text);
}

QString GetUserListFromServer::emptyReplyText() const
{
    return invalidResponseText();
}

void GetUserListFromServer::logExchange(const QByteArray &reply) const
{
    ApiLog::line(reply);
}
