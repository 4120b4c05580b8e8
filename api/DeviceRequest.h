#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The box's JSON request envelope: the URL on the box's address from the session, and the body
// {"method", "session", "params"}. Both are built on the creating (GUI) thread, where the session
// values may be read safely.
namespace DeviceRequest {

// "http://<session ip>:<session port>/" followed by route (for example "nexum/v1/file").
QByteArray url(const char *route);

// The body, indented with members in sorted key order, UTF-8.
QByteArray body(const QString &method, const QJsonObject &params);

// A box path in the box's own form: every "/" becomes "\".
QString boxPath(const QString &clientPath);

} // namespace DeviceRequest
