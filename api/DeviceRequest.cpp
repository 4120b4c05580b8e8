/*
 * Builds the address and JSON body of box requests from the current session.
 */
#include "DeviceRequest.h"

#include "GlobalConfig.h"

#include <QJsonDocument>

namespace DeviceRequest {

QByteArray url(const char *route)
{
    const QuorixPC::SessionInfo &session = g_config.sessionInfo;
    // The three-value arg() fills all markers in one pass, so a "%2" inside a value stays as it
    // is.
    return QStringLiteral("http://%1:%2/%3")
        .arg(session.ip, session.port, QString::fromUtf8(route))
        .toUtf8();
}

QByteArray body(const QString &method, const QJsonObject &params)
{
    QJsonObject envelope;
    envelope.insert(QStringLiteral("method"), method);
    envelope.insert(QStringLiteral("session"), g_config.sessionInfo.token);
    envelope.insert(QStringLiteral("params"), params);
    return QJsonDocument(envelope).toJson(QJsonDocument::Indented);
}

QString boxPath(const QString &clientPath)
{
    // replace() edits in place, hence the copy: "a/b" gives "a\b".
    QString path = clientPath;
    return path.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

} // namespace DeviceRequest
