#include "BackupRecordRequest.h"

#include "ApiLog.h"
#include "DeviceRequest.h"
#include "JsonFields.h"
#include "MetaTypes.h"

#include <QJsonObject>

namespace {

constexpr int kRecordTimeout = 10;

} // namespace

BackupRecordRequest::BackupRecordRequest(const QString &method, const QJsonObject &params)
    : RequestThread(DeviceRequest::url("nexum/v1/backup"), DeviceRequest::body(method, params),
                    kRecordTimeout)
{
    QuorixPC::registerMetaTypes();
}

BackupRecordRequest::~BackupRecordRequest()
{
    stopAndWait();
}

void BackupRecordRequest::logExchange(const QByteArray &reply) const
{
    // The session in the body is masked by the log itself.
    ApiLog::line(m_url);
    ApiLog::line(m_body);
    ApiLog::line(reply);
}

QuorixPC::BackupMsgInfo BackupRecordRequest::recordFromJson(const QJsonValue &value)
{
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
