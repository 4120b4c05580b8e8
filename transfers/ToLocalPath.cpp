#include "ToLocalPath.h"

#include <QStringList>

QString ToLocalPath(const QString &path)
{
    QString mapped = path;
    mapped.replace(QLatin1Char(':'), QChar(0xFF1A));
    mapped.replace(QLatin1Char('*'), QChar(0x00D7));
    mapped.replace(QLatin1Char('?'), QChar(0xFF1F));
    mapped.replace(QLatin1Char('"'), QChar(0x3001));
    mapped.replace(QLatin1Char('<'), QChar(0x300A));
    mapped.replace(QLatin1Char('>'), QChar(0x300B));
    mapped.replace(QLatin1Char('|'), QChar(0xFF5C));
    // Only a leading drive letter (D:/) gets its colon back. Anywhere else a folder named "d:"
    // would come back as "d:" while the folder made for it was "d：", and its files would go
    // into a folder nobody made or checked.
    if (mapped.size() >= 3 && mapped.at(0).isLetter() && mapped.at(0).unicode() < 0x80
        && mapped.at(1) == QChar(0xFF1A) && mapped.at(2) == QLatin1Char('/'))
        mapped[1] = QLatin1Char(':');
    return mapped;
}

bool IsEscapingLocalPath(const QString &path)
{
    if (path.contains(QChar(0)))
        return true;
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return true;
    }
    return false;
}
