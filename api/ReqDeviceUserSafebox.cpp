/*
 * Fetches the list of safeboxes for the signed-in user's current device from the cloud and turns
 * the JSON array into records. The constructor builds the request from the global session,
 * deliverResult converts the reply, and the receiver gets either the complete list or one fixed
 * error message.
 */
#include "ReqDeviceUserSafebox.h"

#include "ApiLog.h"
#include "CloudRequest.h"
#include "GlobalConfig.h"
#include "JsonFields.h"
#include "ListRecords.h"
#include "RequestTimeouts.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

QuorixPC::ClientSafeboxInfo safeboxFromJson(const QJsonObject &e)
{
    QuorixPC::ClientSafeboxInfo info;
    info.sn = JsonFields::text(e.value(QStringLiteral("sn")));
    info.uid = JsonFields::text(e.value(QStringLiteral("uid")));
    info.uuid = JsonFields::text(e.value(QStringLiteral("uuid")));
    info.client = JsonFields::text(e.value(QStringLiteral("client")));
    info.model = JsonFields::text(e.value(QStringLiteral("model")));
    info.name = JsonFields::text(e.value(QStringLiteral("name")));
    info.display_name = JsonFields::text(e.value(QStringLiteral("display_name")));
    info.ouid = JsonFields::text(e.value(QStringLiteral("ouid")));
    info.opid = JsonFields::text(e.value(QStringLiteral("opid")));
    info.ouname = JsonFields::text(e.value(QStringLiteral("ouname")));
    info.create_at = JsonFields::truncatedNumber(e.value(QStringLiteral("create_at")));
    info.update_at = JsonFields::truncatedNumber(e.value(QStringLiteral("update_at")));
    return info;
}

RequestReporting reqDeviceUserSafeboxReporting()
{
    RequestReporting r;
    r.emptyReplyText = ReqDeviceUserSafebox::tr("获取保险箱列表失败");
    r.unparsableReplyText = r.emptyReplyText;
    r.transferErrorLabel = "error msg for ReqDeviceUserSafebox:";
    r.exchangeLog = RequestReporting::ExchangeLog::Reply;
    r.replyLabel = "ReqDeviceUserSafebox:";
    return r;
}

} // namespace

// Token and serial number are read here, on the creating thread, so a later change of session or
// device does not affect this request. Both travel in the address; the body stays empty.
ReqDeviceUserSafebox::ReqDeviceUserSafebox()
    : RequestThread(CloudRequest::url("v2/device/user/safebox",
                                      {{"token", g_config.sessionInfo.token}, {"sn", g_config.currentUser.device.sn}}),
                    QByteArray(), kCloudTimeout, reqDeviceUserSafeboxReporting())
{
}

ReqDeviceUserSafebox::~ReqDeviceUserSafebox()
{
    ApiLog::line("delete ReqDeviceUserSafebox");
    // Ends the worker before this part of the object, with its overrides, is gone.
    stopAndWait();
}

void ReqDeviceUserSafebox::deliverResult(const QJsonValue &data)
{
    QuorixPC::ClientSafeboxList list;
    // Data that is no array counts as an empty array and so yields an empty list through
    // myfinished, not an error. An element that is no object still adds a record, built from an
    // empty object, so the list is as long as the array.
    for (const QJsonValue &element : data.toArray())
        list.append(safeboxFromJson(element.toObject()));
    // The receiver has to unpack the QVariant as the same list type.
    emit myfinished(QVariant::fromValue(list));
}

void ReqDeviceUserSafebox::deliverError(int code, const QString &text)
{
    Q_UNUSED(code);
    Q_UNUSED(text);
    // Whatever the cause, the receiver sees this one message; code and text go no further.
    emit myerror(tr("获取保险箱列表失败"));
}

