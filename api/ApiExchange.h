#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>

// One request to the box or the cloud and how its reply reads: the transfer failed, the reply was
// empty, it was no JSON, the box or cloud refused, or it succeeded ("result" true).
struct ApiExchange
{
    enum class Outcome { TransferFailed, Empty, Unparsable, Refused, Succeeded };

    // Chooses the helper by the URL and the body: a JSON POST to the box, a form POST or a GET to
    // the cloud ("https"), a GET when there is no body.
    static ApiExchange send(const QByteArray &url, const QByteArray &body, int timeoutSeconds);
    // Reads a reply that has already arrived.
    static ApiExchange read(int curlCode, int httpStatus, QByteArray reply);

    Outcome outcome = Outcome::Empty;
    int curlCode = 0;
    int httpStatus = -1;
    QByteArray reply;
    // The top-level object (empty when the reply is no JSON object).
    QJsonObject root;
    // The reply was JSON whose top level is an object.
    bool isObject = false;

    QJsonValue data() const { return root.value(QStringLiteral("data")); }
};
