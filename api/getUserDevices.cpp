/*
 * Asks the cloud for the clients a user has on the box and emits them as one list, in the order of
 * the reply. The request is fixed at construction from the session's token, the current user's box
 * and the given uid. Failures reach the receiver as one fixed text without a code.
 */
#include "getUserDevices.h"

#include "ApiLog.h"
#include "CloudRequest.h"
#include "GlobalConfig.h"
#include "JsonFields.h"
#include "ListRecords.h"
#include "RequestTimeouts.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

// The two times stay doubles and become 0 when missing or not a number.
QuorixPC::UserDeviceInfo deviceFromJson(const QJsonObject &e)
{
    QuorixPC::UserDeviceInfo info;
    info.sn = JsonFields::text(e.value(QStringLiteral("sn")));
    info.uid = JsonFields::text(e.value(QStringLiteral("uid")));
    info.uuid = JsonFields::text(e.value(QStringLiteral("uuid")));
    info.client = JsonFields::text(e.value(QStringLiteral("client")));
    info.model = JsonFields::text(e.value(QStringLiteral("model")));
    info.name = JsonFields::text(e.value(QStringLiteral("name")));
    info.display_name = JsonFields::text(e.value(QStringLiteral("display_name")));
    info.create_at = e.value(QStringLiteral("create_at")).toDouble(0.0);
    info.update_at = e.value(QStringLiteral("update_at")).toDouble(0.0);
    return info;
}

RequestReporting getUserDevicesReporting()
{
    RequestReporting r;
    r.emptyReplyText = getUserDevices::tr("获取用户设备列表失败");
    // A reply that cannot be parsed reads the same as an empty one.
    r.unparsableReplyText = r.emptyReplyText;
    r.transferErrorLabel = "error msg for getUserDevices:";
    r.exchangeLog = RequestReporting::ExchangeLog::Reply;
    r.replyLabel = "getUserDevices:";
    return r;
}

} // namespace

getUserDevices::getUserDevices(const QString &uid)
    : RequestThread(CloudRequest::url("v2/device/user/clients", {{"token", g_config.sessionInfo.token},
                                                                 {"sn", g_config.currentUser.device.sn},
                                                                 {"uid", uid}}),
                    QByteArray(), kCloudTimeout, getUserDevicesReporting())
{
}

getUserDevices::~getUserDevices()
{
    ApiLog::line("delete getUserDevices");
    stopAndWait();
}

void getUserDevices::deliverResult(const QJsonValue &data)
{
    QuorixPC::UserDeviceInfoList list;
    // Each element yields a record, even one that is not an object; data that is no array gives an
    // empty list.
    for (const QJsonValue &element : data.toArray())
        list.append(deviceFromJson(element.toObject()));
    emit myfinished(QVariant::fromValue(list));
}

void getUserDevices::deliverError(int code, const QString &text)
{
    // The signal has no room for the code or the original text, so the log is where they are kept.
    ApiLog::line(QStringLiteral("getUserDevices %1 %2").arg(code).arg(text));
    emit myerror(tr("获取用户设备列表失败"));
}

