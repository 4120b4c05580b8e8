/*
 * Wraps an entry's path in a "manage" body with cmd "attributes" and hands it to the request
 * thread together with the caller's reporting, which is the only part that differs between callers
 * here.
 */
#include "AttributesRequest.h"

#include "DeviceRequest.h"
#include "RequestTimeouts.h"

#include <QJsonObject>

namespace {

QByteArray attributesBody(const QString &path)
{
    return DeviceRequest::body(QStringLiteral("manage"),
                               QJsonObject{{QStringLiteral("cmd"), QStringLiteral("attributes")},
                                           {QStringLiteral("path"), path}});
}

} // namespace

AttributesRequest::AttributesRequest(const QString &path, RequestReporting reporting)
    : RequestThread(DeviceRequest::url("nexum/v1/file"), attributesBody(path), kSingleItemTimeout,
                    std::move(reporting))
{
}
