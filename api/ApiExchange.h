#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>

#include <functional>

// One request to the box or the cloud and how its reply reads: the transfer failed, the reply was
// empty, it was no JSON, the box or cloud refused, or it succeeded ("result" true).
struct ApiExchange
{
    enum class Outcome { TransferFailed, Empty, Unparsable, Refused, Succeeded };

    // A request's own reader of a reply that arrived (see RequestThread::readOwnReply): true when
    // it has read the whole reply as a successful one; false leaves the reply to the general
    // reader.
    using OwnReader = std::function<bool(const QByteArray &reply)>;

    // Chooses the helper by the URL and the body: a JSON POST to the box, a form POST or a GET to
    // the cloud ("https"), a GET when there is no body.
    static ApiExchange send(const QByteArray &url, const QByteArray &body, int timeoutSeconds,
                            const OwnReader &ownReader = nullptr);
    // Reads a reply that has already arrived.
    static ApiExchange read(int curlCode, int httpStatus, QByteArray reply,
                            const OwnReader &ownReader = nullptr);

    Outcome outcome = Outcome::Empty;
    int curlCode = 0;
    int httpStatus = -1;
    QByteArray reply;
    // The top-level object (empty when the reply is no JSON object).
    QJsonObject root;
    // The reply was JSON whose top level is an object.
    bool isObject = false;
    // Succeeded as the request's own reader read it: root stays empty, the request holds the
    // reading.
    bool readByOwnReader = false;

    QJsonValue data() const { return root.value(QStringLiteral("data")); }
};
