/*
 * Sets up the requests to the box's backup module that deal with one client record, and turns a
 * JSON record into the struct that their results use. The method and its parameters come from the
 * derived class.
 */
#include "BackupRecordRequest.h"

#include "DeviceRequest.h"
#include "JsonFields.h"
#include "MetaTypes.h"

#include <QJsonObject>

namespace {

constexpr int kRecordTimeout = 10;

RequestReporting backupRecordRequestReporting()
{
    RequestReporting r;
    // Called through the class because a free function has no tr() of its own; the class name is
    // also the translation context.
    r.emptyReplyText = BackupRecordRequest::tr("无效的返回信息");
    r.exchangeLog = RequestReporting::ExchangeLog::Request;
    return r;
}

} // namespace

BackupRecordRequest::BackupRecordRequest(const QString &method, const QJsonObject &params)
    : RequestThread(DeviceRequest::url("nexum/v1/backup"), DeviceRequest::body(method, params),
                    kRecordTimeout, backupRecordRequestReporting())
{
    QuorixPC::registerMetaTypes();
}

BackupRecordRequest::~BackupRecordRequest()
{
    // Stops the thread while this class's part of the object still exists.
    stopAndWait();
}

QuorixPC::BackupMsgInfo BackupRecordRequest::recordFromJson(const QJsonValue &value)
{
    // A value that is no object becomes an empty one, so every field below takes its default.
    const QJsonObject o = value.toObject();
    QuorixPC::BackupMsgInfo info;
    // Boxes send the user id as a number or as a text.
    info.uid = JsonFields::textOrNumber(o.value(QStringLiteral("uid")));
    info.uuid = JsonFields::text(o.value(QStringLiteral("uuid")));
    info.client_name = JsonFields::text(o.value(QStringLiteral("client_name")));
    info.display_name = JsonFields::text(o.value(QStringLiteral("display_name")));
    info.name = JsonFields::text(o.value(QStringLiteral("name")));
    info.create_at = o.value(QStringLiteral("create_at")).toDouble(0);
    info.update_at = o.value(QStringLiteral("update_at")).toDouble(0);
    info.udelete = JsonFields::integer(o.value(QStringLiteral("udelete")));
    return info;
}
