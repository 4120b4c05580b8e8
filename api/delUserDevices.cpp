/*
 * Sends the box a "delete" request naming a user, a list of client uuids and the command, and
 * turns the outcome into a signal. The body is complete before the thread starts, so later changes
 * to the caller's list have no effect.
 */
#include "delUserDevices.h"

#include "ApiLog.h"
#include "DeviceRequest.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

constexpr int kDeviceRemovalTimeout = 30;

// cmd goes out unchanged and unchecked, so the caller chooses how much is deleted. An empty uuid
// list is still sent, as an empty array.
QByteArray deleteDevicesBody(const QString &delUid, const QStringList &uuids, const QString &cmd)
{
    QJsonObject params;
    params.insert(QStringLiteral("cmd"), cmd);
    params.insert(QStringLiteral("del_uuid"), QJsonArray::fromStringList(uuids));
    params.insert(QStringLiteral("del_uid"), delUid);
    return DeviceRequest::body(QStringLiteral("delete"), params);
}

RequestReporting delUserDevicesReporting()
{
    RequestReporting r;
    r.emptyReplyText = RequestThread::invalidResponseText();
    r.transferErrorLabel = "error msg for delUserDevices:";
    r.logsFailures = true;
    r.exchangeLog = RequestReporting::ExchangeLog::Reply;
    r.replyLabel = "delUserDevices:";
    return r;
}

} // namespace

delUserDevices::delUserDevices(const QString &delUid, const QStringList &uuids, const QString &cmd)
    : RequestThread(DeviceRequest::url("nexum/v1/user"), deleteDevicesBody(delUid, uuids, cmd), kDeviceRemovalTimeout,
                    delUserDevicesReporting())
{
}

delUserDevices::~delUserDevices()
{
    ApiLog::line("delete delUserDevices");
    stopAndWait();
}

void delUserDevices::deliverResult(const QJsonValue &data)
{
    Q_UNUSED(data);
    emit myfinished();
}

void delUserDevices::deliverError(int code, const QString &text)
{
    // Code and text both reach the receiver unchanged.
    emit myerror(code, text);
}

