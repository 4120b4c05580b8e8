#include "LocalName.h"

#include "ToLocalPath.h"

namespace tessaro::transfers {

namespace {

// NAME_MAX of the usual Linux file systems, less the temporary suffix of a download.
constexpr int kMaxNameBytes = 255 - 9;
constexpr int kMaxKeptSuffix = 16;

int localBytes(const QString &name)
{
    return ToLocalPath(name).toUtf8().size();
}

// Drops whole characters (never half of a surrogate pair) from the end of the stem.
QString shortened(const QString &name)
{
    QString stem = name;
    QString suffix;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0 && name.size() - dot <= kMaxKeptSuffix) {
        stem = name.left(dot);
        suffix = name.mid(dot);
    }
    while (!stem.isEmpty() && localBytes(stem + suffix) > kMaxNameBytes) {
        int cut = stem.size() - 1;
        if (cut > 0 && stem.at(cut).isLowSurrogate() && stem.at(cut - 1).isHighSurrogate())
            --cut;
        stem.truncate(cut);
    }
    QString result = stem + suffix;
    if (stem.isEmpty() || localBytes(result) > kMaxNameBytes) {
        // Only a long suffix was left: shorten the whole name instead.
        result = name;
        while (!result.isEmpty() && localBytes(result) > kMaxNameBytes) {
            int cut = result.size() - 1;
            if (cut > 0 && result.at(cut).isLowSurrogate() && result.at(cut - 1).isHighSurrogate())
                --cut;
            result.truncate(cut);
        }
    }
    return result;
}

} // namespace

QString LocalNameOf(const QString &boxName)
{
    QString name = boxName;
    for (QChar &c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QChar(0))
            c = QLatin1Char('_');
    }
    if (name.isEmpty() || name == QLatin1String("."))
        name = QStringLiteral("_");
    else if (name == QLatin1String(".."))
        name = QStringLiteral("__");
    if (localBytes(name) > kMaxNameBytes)
        name = shortened(name);
    return name;
}

} // namespace tessaro::transfers
