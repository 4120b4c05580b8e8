/*
 * Derives a task's id from its two paths alone, so equal pairs get equal ids.
 */
#include "TaskId.h"

#include <QCryptographicHash>

QString transferTaskId(const QString &srcPath, const QString &tarPath)
{
    const QByteArray key = (srcPath + QStringLiteral("$$$") + tarPath).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Md5).toHex());
}
