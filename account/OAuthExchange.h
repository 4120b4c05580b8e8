#pragma once

#include "SessionRecords.h"

#include <QByteArray>
#include <QString>

// The cloud's exchange of an account-service ticket for the account's tokens and user record.
namespace OAuthExchange {

struct Request {
    QString ticket;
    QString clientUuid;
    QString hostName;
    QString nickname;
    QString nonce;  // six decimal digits, new for every attempt
};

// 64 lower-case hex characters of SHA-256 over "<nonce>#veltrana@<appid>.<signing key>".
QString sign(const QString &nonce, const QString &appId, const QString &signingKey);

// The exchange address on the cloud base. Every value is percent-encoded; plat_nick is left out
// when there is no nickname.
QByteArray url(const Request &request);

enum class Outcome { Success, Unreadable, Refused };

// Fills the session from a successful reply. A reply that is JSON but not an object is as
// unreadable as one that is not JSON: it carries no tokens to sign in with. So is a success whose
// access token, refresh token or uid is missing, empty, not a text, or holds anything but
// printable ASCII without spaces; the session is then left as it was.
Outcome readReply(const QByteArray &reply, QuorixPC::SessionInfo &session, QString *refusal);

} // namespace OAuthExchange
