/*
 * Derives display values from a listing record: its local time, lower-case suffix, parent folder
 * and duration text.
 */
#include "FileRecords.h"

namespace QuorixPC {

QDateTime FileInfo::toDateTime() const
{
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(displayTime), Qt::LocalTime);
}

QString FileInfo::suffix() const
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return QString();
    return name.mid(dot + 1).toLower();
}

QString FileInfo::parentPath() const
{
    QString p = path;
    // Stopping at one character keeps the root: "/" yields "/", while "/a/b//" shrinks to "/a/b"
    // and yields "/a/".
    while (p.size() >= 2 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const int slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    return p.left(slash + 1);
}

QString FileInfo::durationText()
{
    if (duration == -1)
        duration = 0;
    const int d = duration / 86400;
    const int h = (duration - d * 86400) / 3600;
    const int m = (duration - d * 86400 - h * 3600) / 60;
    const int s = duration - d * 86400 - h * 3600 - m * 60;
    QString text;
    if (d != 0)
        text += QString::number(d) + QLatin1Char(':');
    // Once days are shown, zero hours must appear too: 86400 gives "1:00:00:00", 3661 gives
    // "01:01:01" and 59 gives "00:59".
    if (d != 0 || h != 0)
        text += QStringLiteral("%1:").arg(h, 2, 10, QLatin1Char('0'));
    text += QStringLiteral("%1:%2").arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return text;
}

}  // namespace QuorixPC
