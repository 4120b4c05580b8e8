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
    mapped.replace(QString(QChar(0xFF1A)) + QLatin1Char('/'), QStringLiteral(":/"));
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
