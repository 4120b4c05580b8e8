/*
 * Turns manifest text into checked fields and orders dotted version numbers. parse() works through
 * the fields in turn and stops at the first bad one with a reason; it fills a local copy first, so
 * *out changes only on success.
 */
#include "UpcastManifest.h"
#include "StrictJson.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <cmath>

namespace {

// Accepts lower-case digits only, so callers lower the text first. The fixed length also refuses a
// missing field, which arrives as an empty string.
bool isHex(const QByteArray &text, int length)
{
    if (text.size() != length)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

}  // namespace

bool UpcastManifest::isVersion(const QString &text)
{
    // One to eight parts of at most nine digits each, so that toLongLong() in compareVersions()
    // cannot overflow.
    static const QRegularExpression dotted(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9}){0,7}$"));
    return dotted.match(text).hasMatch();
}

int UpcastManifest::compareVersions(const QString &a, const QString &b, bool *ok)
{
    const bool valid = isVersion(a) && isVersion(b);
    if (ok)
        *ok = valid;
    // A malformed version also yields 0, the same as equal; only *ok tells the two apart.
    if (!valid)
        return 0;
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    for (int i = 0; i < qMax(left.size(), right.size()); ++i) {
        // Parts compare as numbers, not text: "1.10" against "1.9" reaches 10 and 9 and returns 1.
        const qint64 x = i < left.size() ? left[i].toLongLong() : 0;
        const qint64 y = i < right.size() ? right[i].toLongLong() : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool UpcastManifest::parse(const QByteArray &text, UpcastManifest *out, QString *why)
{
    auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    QString error;
    const QJsonDocument document = StrictJson::parse(text, &error);
    if (!document.isObject())
        return refuse(error.isEmpty() ? QStringLiteral("manifest is not a JSON object")
                                      : QStringLiteral("manifest refused: ") + error);
    const QJsonObject o = document.object();

    UpcastManifest m;
    m.version = o.value(QStringLiteral("version")).toString();
    if (!isVersion(m.version))
        return refuse(QStringLiteral("manifest version missing or not dotted decimal"));

    m.url = o.value(QStringLiteral("url")).toString();
    const QUrl url(m.url, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return refuse(QStringLiteral("package address is not an https URL"));

    const QJsonValue size = o.value(QStringLiteral("size"));
    const double bytes = size.toDouble(-1);
    // A value that is not a number becomes -1 and fails, as does 1.5 through floor. The range test
    // precedes the cast, and a double holds whole numbers up to the 4 GiB limit exactly.
    if (!size.isDouble() || bytes <= 0 || bytes > double(kMaxPackageBytes) || std::floor(bytes) != bytes)
        return refuse(QStringLiteral("package size missing or out of range"));
    m.size = qint64(bytes);

    m.sha256 = o.value(QStringLiteral("sha256")).toString().toLower().toLatin1();
    if (!isHex(m.sha256, 64))
        return refuse(QStringLiteral("package sha256 missing or malformed"));
    m.md5 = o.value(QStringLiteral("md5")).toString().toLower().toLatin1();
    if (!isHex(m.md5, 32))
        return refuse(QStringLiteral("package md5 missing or malformed"));

    const QJsonValue force = o.value(QStringLiteral("force"));
    // A missing force means false, but the string "true" or the number 1 refuses the whole
    // manifest.
    if (!force.isUndefined() && !force.isBool())
        return refuse(QStringLiteral("force is not a boolean"));
    m.force = force.toBool(false);
    m.description = o.value(QStringLiteral("description")).toString();
    *out = m;
    return true;
}
