/*
 * Turns a file stamp into colon-separated text and back, with empty text standing for a stamp that
 * has no valid size.
 */
#include "SourceIdentity.h"

#include <QStringList>

namespace tessaro::transfers {

namespace {

constexpr QChar kSeparator = QLatin1Char(':');

} // namespace

QString SourceIdentity::toText(const LocalFile::Stamp &stamp)
{
    // Empty text splits into one part, not four, so fromText reads it back as a default stamp.
    if (stamp.size < 0)
        return QString();
    return QString::number(stamp.size) + kSeparator + QString::number(stamp.mtimeNs) + kSeparator
           + QString::number(stamp.inode) + kSeparator + QString::number(stamp.ctimeNs);
}

LocalFile::Stamp SourceIdentity::fromText(const QString &text)
{
    const QStringList parts = text.split(kSeparator);
    if (parts.size() != 4)
        return LocalFile::Stamp();
    bool sizeOk = false, mtimeOk = false, inodeOk = false, ctimeOk = false;
    LocalFile::Stamp stamp;
    stamp.size = parts.at(0).toLongLong(&sizeOk);
    stamp.mtimeNs = parts.at(1).toLongLong(&mtimeOk);
    stamp.inode = parts.at(2).toULongLong(&inodeOk);
    stamp.ctimeNs = parts.at(3).toLongLong(&ctimeOk);
    // One bad field rejects the whole stamp: "10:5:x:7" has four parts but fails at the inode.
    if (!sizeOk || !mtimeOk || !inodeOk || !ctimeOk || stamp.size < 0)
        return LocalFile::Stamp();
    return stamp;
}

} // namespace tessaro::transfers
