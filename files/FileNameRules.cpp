#include "FileNameRules.h"

#include "LocalName.h"

int FileNameRules::pathRoom(const QString &currentPath)
{
    return kPathLimit - currentPath.size();
}

QRegularExpression FileNameRules::folderNamePattern()
{
    return QRegularExpression(QStringLiteral("[^\\\\/:*?\"<>|]*"));
}

QString FileNameRules::dropLeadingSpaces(const QString &name)
{
    int first = 0;
    while (first < name.size() && name.at(first) == QLatin1Char(' '))
        ++first;
    return name.mid(first);
}

QString FileNameRules::newFolderPath(const QString &currentPath, const QString &name)
{
    QString folder = currentPath;
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + name;
}

bool FileNameRules::isRefusedName(const QString &name)
{
    static const QString refused = QStringLiteral("\\/:*?\"<>|");
    for (const QChar c : name)
        if (refused.contains(c))
            return true;
    return name == QLatin1String(".") || name == QLatin1String("..");
}

bool FileNameRules::asksSuffixQuestion(const QString &oldName, const QString &newName, bool isDir)
{
    if (isDir)
        return false;
    const int oldDot = oldName.lastIndexOf(QLatin1Char('.'));
    if (oldDot <= 0)
        return false;
    const QString oldSuffix = oldName.mid(oldDot + 1).toLower();
    if (oldSuffix.isEmpty())
        return false;
    const int newDot = newName.lastIndexOf(QLatin1Char('.'));
    const QString newSuffix = (newDot < 0 ? newName : newName.mid(newDot + 1)).toLower();
    return oldSuffix != newSuffix;
}

bool FileNameRules::isSafeboxClientFolder(const QString &path)
{
    return path.startsWith(QLatin1String("safebox"))
           && path.split(QLatin1Char('/'), Qt::SkipEmptyParts).size() == 2;
}

QString FileNameRules::downloadTarget(const QString &folder, const QString &boxName)
{
    QString target = folder;
    if (!target.endsWith(QLatin1Char('/')))
        target += QLatin1Char('/');
    return target + tessaro::transfers::LocalNameOf(boxName);
}
