/*
 * Builds the signed address that trades a sign-in ticket for account tokens, and reads the reply
 * into the session. url() uses sign() for the signature; the caller sends the request itself and
 * passes the body to readReply(). Nothing is kept between the calls.
 */
#include "OAuthExchange.h"
#include "StrictJson.h"

#include "ErrorHandle.h"
#include "JsonFields.h"
#include "TessaroSettings.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace OAuthExchange {

QString sign(const QString &nonce, const QString &appId, const QString &signingKey)
{
    // The arg() with three values replaces the markers in one pass, so a "%2" inside a value is
    // left alone.
    const QString text = QStringLiteral("%1#veltrana@%2.%3").arg(nonce, appId, signingKey);
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QByteArray url(const Request &request)
{
    const TessaroSettings &settings = TessaroSettings::get();
    auto enc = [](const QString &value) { return QUrl::toPercentEncoding(value); };
    QByteArray out = settings.cloudBaseUrl().toUtf8() + "v2/oauth/quorix?appid=" + enc(settings.oauthAppId)
                     + "&nonce=" + enc(request.nonce)
                     + "&sign=" + enc(sign(request.nonce, settings.oauthAppId, settings.oauthSigningKey))
                     + "&code=" + enc(request.ticket) + "&client_uuid=" + enc(request.clientUuid)
                     + "&client_model=windows&client_name=" + enc(request.hostName);
    const QByteArray nick = enc(request.nickname);
    if (!nick.isEmpty())
        out += "&plat_nick=" + nick;
    return out;
}

Outcome readReply(const QByteArray &reply, QuorixPC::SessionInfo &session, QString *refusal)
{
    const QJsonDocument doc = StrictJson::parse(reply);
    if (!doc.isObject())
        return Outcome::Unreadable;
    const QJsonObject root = doc.object();
    // A result that is missing or not a JSON boolean, such as 1 or "true", counts as a refusal
    // too.
    if (!root.value(QStringLiteral("result")).toBool(false)) {
        int code = 0;
        g_errorHandle.handle(reply, &code, refusal);
        return Outcome::Refused;
    }
    // A missing or mistyped object reads as an empty one, so it needs no check of its own: the
    // three values below then come out empty.
    const QJsonObject data = root.value(QStringLiteral("data")).toObject();
    const QJsonObject user = data.value(QStringLiteral("user")).toObject();
    const QString refreshToken = JsonFields::token(data.value(QStringLiteral("refresh_token")));
    const QString accessToken = JsonFields::token(data.value(QStringLiteral("access_token")));
    const QString uid = JsonFields::token(user.value(QStringLiteral("uid")));
    // A success without the three values would sign in with a session every later request fails
    // with; the session keeps what it held.
    if (refreshToken.isEmpty() || accessToken.isEmpty() || uid.isEmpty())
        return Outcome::Unreadable;
    session.refreshToken = refreshToken;
    session.token = accessToken;
    session.uid = uid;
    session.invitor = user.value(QStringLiteral("invitor")).toString();
    session.userName = user.value(QStringLiteral("username")).toString();
    if (session.userName.isEmpty())
        session.userName = session.uid;
    session.nickName = user.value(QStringLiteral("nickname")).toString();
    // A time that is missing or not a number becomes 0.
    session.createAt = user.value(QStringLiteral("create_at")).toDouble();
    session.updateAt = user.value(QStringLiteral("update_at")).toDouble();
    session.loginAt = user.value(QStringLiteral("login_at")).toDouble();
    return Outcome::Success;
}

} // namespace OAuthExchange
