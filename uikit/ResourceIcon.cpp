/*
 * Keeps one QIcon per path in a static hash that is never emptied.
 */
#include "ResourceIcon.h"

#include <QHash>

QIcon ResourceIcon::of(const QString &path)
{
    static QHash<QString, QIcon> icons;
    auto it = icons.constFind(path);
    if (it == icons.constEnd())
        it = icons.insert(path, QIcon(path));
    return *it;
}
