/*
 * Asks the box's backup module for its list and emits the clients as one QVariant, or the error
 * code and text on failure. The reply is turned into entries in reply order, behind a fixed first
 * entry that stands for all devices.
 */
#include "BakUserListThread.h"

#include "DeviceRequest.h"
#include "JsonFields.h"
#include "MetaTypes.h"
#include "SessionRecords.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

constexpr int kBackupListTimeout = 30;

RequestReporting bakUserListReporting()
{
    RequestReporting r;
    r.emptyReplyText = BakUserListThread::tr("操作备份文件夹失败");
    r.transferErrorLabel = "error msg for BakUserListThread:";
    r.exchangeLog = RequestReporting::ExchangeLog::Reply;
    return r;
}

} // namespace

BakUserListThread::BakUserListThread()
    : RequestThread(DeviceRequest::url("nexum/v1/backup"),
                    DeviceRequest::body(QStringLiteral("list"), QJsonObject()), kBackupListTimeout,
                    bakUserListReporting())
{
    QuorixPC::registerMetaTypes();
}

BakUserListThread::~BakUserListThread()
{
    // Must happen here: once this destructor has finished, virtual calls no longer reach this
    // class.
    stopAndWait();
}

void BakUserListThread::deliverResult(const QJsonValue &data)
{
    QuorixPC::UuidnameInfoList clients;
    // Added before the reply is read, so receivers get at least this entry even when data is no
    // array.
    clients.append(QuorixPC::UuidnameInfo(QStringLiteral("all"), QStringLiteral("所有设备"), false));
    for (const QJsonValue &element : data.toArray()) {
        const QJsonObject fields = element.toObject();
        QuorixPC::UuidnameInfo info;
        info.uuid = JsonFields::text(fields.value(QStringLiteral("uuid")));
        info.client = JsonFields::text(fields.value(QStringLiteral("client")));
        info.displayName = JsonFields::text(fields.value(QStringLiteral("display_name")));
        // Tested before the suffix below is added; otherwise a deregistered client without a name
        // would pass with the suffix alone as its name.
        if (info.uuid.isEmpty() || info.displayName.isEmpty())
            continue;
        // With udelete 1, "PC" is shown as "PC 已注销"; the client stays in the list.
        if (JsonFields::integer(fields.value(QStringLiteral("udelete"))) == 1)
            info.displayName += tr(" 已注销");
        clients.append(info);
    }
    emit myfinished(QVariant::fromValue(clients));
}

void BakUserListThread::deliverError(int code, const QString &text)
{
    emit myerror(code, text);
}

