#include "DpiPicture.h"

QString DpiPicturePath(const QString& path, double scale)
{
    if (scale <= 1.5 || !path.endsWith(QLatin1String(".png")))
        return path;
    QString doubled = path;
    doubled.insert(path.size() - 4, QLatin1String("_2x"));
    return doubled;
}
