#include "LogRedactor.h"

#include <QRegularExpression>

namespace {

// Parameter names whose values never reach the log: anything ending in "token", "session",
// "key" or "code", "s" (the short session parameter of box URLs), tickets, passwords and PINs.
const QString kNames = QStringLiteral(
    "(?:[A-Za-z_]*token|[A-Za-z_]*session|[A-Za-z_]*key|[A-Za-z_]*code|s|st|ticket|password|passwd|pwd|pin|sign)");

}  // namespace

QString RedactSecrets(const QString &message)
{
    if (!message.contains(QLatin1Char('=')) && !message.contains(QLatin1Char('"'))
        && !message.contains(QLatin1String("earer"), Qt::CaseInsensitive))
        return message;

    static const QRegularExpression query(
        QStringLiteral("(^|[?&;,\\s])(") + kNames + QStringLiteral(")=([^&\\s\"'<>]*)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression json(
        QStringLiteral("(\\\\?\"") + kNames + QStringLiteral("\\\\?\"\\s*:\\s*)(\\\\?\")((?:[^\"\\\\]|\\\\[^\"])*)(\\\\?\")"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bearer(QStringLiteral("(bearer\\s+)[^\\s\"']+"),
                                           QRegularExpression::CaseInsensitiveOption);

    QString out = message;
    out.replace(query, QStringLiteral("\\1\\2=***"));
    out.replace(json, QStringLiteral("\\1\\2***\\4"));
    out.replace(bearer, QStringLiteral("\\1***"));
    return out;
}
