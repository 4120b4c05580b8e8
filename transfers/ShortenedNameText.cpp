/*
 * Builds the user's notice about downloads that were saved under shortened names.
 */
#include "ShortenedNameText.h"

namespace tessaro::transfers {

QString shortenedNameText(int count, const QString &boxName, const QString &savedName)
{
    if (count <= 0)
        return QString();
    if (count == 1)
        return QStringLiteral("文件名“%1”超出本地文件系统的长度限制，已保存为“%2”").arg(boxName, savedName);
    // Filling both names in one call keeps a "%3" inside boxName literal.
    return QStringLiteral("%1个文件名超出本地文件系统的长度限制，已缩短保存，如“%2”已保存为“%3”")
        .arg(count)
        .arg(boxName, savedName);
}

} // namespace tessaro::transfers
