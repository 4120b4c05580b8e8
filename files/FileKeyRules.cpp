/*
 * Judges both keys by the number of folder names in the shown path, against a minimum for each
 * area.
 */
#include "FileKeyRules.h"

#include <QStringList>

// Empty parts do not count: "safebox/a/" has depth 2, an empty path 0.
int FileKeyRules::depth(const QString &currentPath)
{
    return currentPath.split(QLatin1Char('/'), Qt::SkipEmptyParts).size();
}

bool FileKeyRules::renameKeyAllowed(int workStation, const QString &currentPath, int fileType, bool ownBackup)
{
    const int n = depth(currentPath);
    switch (workStation) {
    case 2:
        return n >= 2;
    case 3:
        return n > 2 && ownBackup;
    case 0:
        return fileType == 0 && n > 2 && ownBackup;
    default:
        return false;
    }
}

bool FileKeyRules::deleteKeyAllowed(int workStation, const QString &currentPath, int fileType)
{
    const int n = depth(currentPath);
    switch (workStation) {
    case 2:
        return n >= 2;
    case 3:
        return n > 2;
    case 0:
        return fileType == 0 && n > 2;
    default:
        return false;
    }
}
