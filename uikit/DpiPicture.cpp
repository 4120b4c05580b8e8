/*
 * Maps a picture's path to its double-size variant for large display scales, and loads the plain
 * picture when that variant's file is missing.
 */
#include "DpiPicture.h"

#include <QFile>

QString DpiPicturePath(const QString& path, double scale)
{
    if (scale <= 1.5 || !path.endsWith(QLatin1String(".png")))
        return path;
    QString doubled = path;
    // The 4 is the length of ".png".
    doubled.insert(path.size() - 4, QLatin1String("_2x"));
    return doubled;
}

QPixmap DpiPicture(const QString& path, double scale)
{
    const QString doubled = DpiPicturePath(path, scale);
    if (doubled != path && QFile::exists(doubled))
        return QPixmap(doubled);
    return QPixmap(path);
}
