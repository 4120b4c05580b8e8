/*
 * Runs one request synchronously and sorts what came back into a single outcome. The sending half
 * picks a transfer helper and passes its codes and bytes to the reading half, which also works
 * alone on a reply already in hand. Checks go from transport to content, and the first that
 * applies settles the outcome. The HTTP status is recorded but takes no part in that decision.
 */
#include "ApiExchange.h"
#include "StrictJson.h"

#include "NetWorkBase.h"

#include <QJsonDocument>
#include <QJsonParseError>

ApiExchange ApiExchange::send(const QByteArray &url, const QByteArray &body, int timeoutSeconds,
                              const OwnReader &ownReader)
{
    int curlCode = 0;
    int httpStatus = -1;
    QByteArray reply;
    const bool https = url.startsWith("https");
    if (body.isEmpty()) {
        reply = https ? NetWorkBase::httpsGet(url, &curlCode, &httpStatus, timeoutSeconds)
                      : NetWorkBase::get(url, &curlCode, &httpStatus, timeoutSeconds);
    } else {
        reply = https ? NetWorkBase::httpsPostForm(url, body, &curlCode, &httpStatus, timeoutSeconds)
                      : NetWorkBase::postJson(url, body, &curlCode, &httpStatus, timeoutSeconds);
    }
    return read(curlCode, httpStatus, std::move(reply), ownReader);
}

ApiExchange ApiExchange::read(int curlCode, int httpStatus, QByteArray reply, const OwnReader &ownReader)
{
    ApiExchange e;
    e.curlCode = curlCode;
    e.httpStatus = httpStatus;
    e.reply = std::move(reply);
    if (curlCode != 0) {
        e.outcome = Outcome::TransferFailed;
        return e;
    }
    if (e.reply.isEmpty()) {
        e.outcome = Outcome::Empty;
        return e;
    }
    // Tried before the JSON parse, so a reply it accepts is never parsed here; on false the bytes
    // are unchanged for the general reader.
    if (ownReader && ownReader(e.reply)) {
        e.isObject = true;
        e.readByOwnReader = true;
        e.outcome = Outcome::Succeeded;
        return e;
    }
    const QJsonDocument document = StrictJson::parse(e.reply);
    if (document.isNull()) {
        e.outcome = Outcome::Unparsable;
        return e;
    }
    e.isObject = document.isObject();
    // A top-level array gives an empty root, so it ends as Refused, not Unparsable. So does a
    // "result" of 1 or "true", because toBool() converts neither.
    e.root = document.object();
    e.outcome = e.root.value(QStringLiteral("result")).toBool(false) ? Outcome::Succeeded
                                                                      : Outcome::Refused;
    return e;
}
