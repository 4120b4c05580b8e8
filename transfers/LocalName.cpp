#include "LocalName.h"

#include "ToLocalPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

namespace tessaro::transfers {

namespace {

constexpr int kMaxKeptSuffix = 16;

int localBytes(const QString &name)
{
    return ToLocalPath(name).toUtf8().size();
}

// Drops one whole character (never half of a surrogate pair) from the end.
void dropLastCharacter(QString &text)
{
    int cut = text.size() - 1;
    if (cut > 0 && text.at(cut).isLowSurrogate() && text.at(cut - 1).isHighSurrogate())
        --cut;
    text.truncate(cut);
}

QString shortened(const QString &name, int maxBytes)
{
    QString stem = name;
    QString suffix;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0 && name.size() - dot <= kMaxKeptSuffix) {
        stem = name.left(dot);
        suffix = name.mid(dot);
    }
    while (!stem.isEmpty() && localBytes(stem + suffix) > maxBytes)
        dropLastCharacter(stem);
    QString result = stem + suffix;
    if (stem.isEmpty() || localBytes(result) > maxBytes) {
        // Only a long suffix was left: shorten the whole name instead.
        result = name;
        while (!result.isEmpty() && localBytes(result) > maxBytes)
            dropLastCharacter(result);
    }
    return result;
}

QString componentOf(const QString &boxName)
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
    return name;
}

} // namespace

int NameMaxOf(const QString &folder)
{
    // The folder of a new download may not exist yet; its parent's file system will hold it.
    QString probe = folder.isEmpty() ? QStringLiteral(".") : folder;
    while (!QFileInfo::exists(probe)) {
        const QString parent = QFileInfo(probe).absolutePath();
        if (parent == probe || parent.isEmpty())
            return kLongestLocalName;
        probe = parent;
    }
    errno = 0;
    const long limit = ::pathconf(QFile::encodeName(probe).constData(), _PC_NAME_MAX);
    if (limit <= 0)
        return kLongestLocalName;
    return int(qMin<long>(limit, kLongestLocalName));
}

QString LocalNameOf(const QString &boxName, int maxBytes)
{
    const QString name = componentOf(boxName);
    if (localBytes(name) > maxBytes)
        return shortened(name, maxBytes);
    return name;
}

bool IsShortenedLocalName(const QString &boxName, const QString &localName)
{
    // Only a shorter name was cut: a task saved under a name of the user's own is not.
    const QString whole = componentOf(boxName);
    return whole != localName && localBytes(localName) < localBytes(whole);
}

} // namespace tessaro::transfers
