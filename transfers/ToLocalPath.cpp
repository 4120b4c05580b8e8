#include "ToLocalPath.h"

#include <QStringList>

QString ToLocalPath(const QString &path)
{
    // A folder named "pick:me" that the user chose must not become "pick：me": the download would
    // go into another folder of that name, or fail where none exists.
    const int nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    QString mapped = path;
    for (int i = nameStart; i < mapped.size(); ++i) {
        switch (mapped.at(i).unicode()) {
        case ':':
            mapped[i] = QChar(0xFF1A);
            break;
        case '*':
            mapped[i] = QChar(0x00D7);
            break;
        case '?':
            mapped[i] = QChar(0xFF1F);
            break;
        case '"':
            mapped[i] = QChar(0x3001);
            break;
        case '<':
            mapped[i] = QChar(0x300A);
            break;
        case '>':
            mapped[i] = QChar(0x300B);
            break;
        case '|':
            mapped[i] = QChar(0xFF5C);
            break;
        default:
            break;
        }
    }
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
