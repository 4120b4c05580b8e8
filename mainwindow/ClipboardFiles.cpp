/*
 * Turns a list of box files into the clipboard's mime data. mimeData() gathers the formats and
 * calls the other two functions: serialize() for the private list and fileLink() for the text of a
 * single file. Nothing is kept between calls, so host, port and token come from the caller each
 * time.
 */
#include "ClipboardFiles.h"

#include "CommonUtils.h"

#include <QDataStream>
#include <QMimeData>
#include <QUrl>
#include <QtEndian>

namespace ClipboardFiles {

QString fileLink(const QString &boxPath, const QString &host, const QString &port,
                 const QString &token)
{
    // "#" would start a fragment and "?" the query, so both are replaced in the path, after
    // UrlEscape has run.
    QString path = UrlEscape(boxPath.toUtf8());
    path.replace(QLatin1Char('#'), QLatin1String("%23"));
    path.replace(QLatin1Char('?'), QLatin1String("%3F"));
    // One arg() call fills all four places in a single pass; chained calls would take a "%23" in
    // the path for a place marker.
    return QStringLiteral("http://%1:%4/%2?s=%3").arg(host, path, token, port);
}

QByteArray serialize(const QuorixPC::FileInfoList &files)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << quint32(files.size());
    for (const QuorixPC::FileInfo &f : files)
        out << f.path.toUtf8() << f.size << f.displayTime << f.dir;
    return bytes;
}

QMimeData *mimeData(const QuorixPC::FileInfoList &files, bool cut, const QString &host,
                    const QString &port, const QString &token)
{
    if (files.isEmpty())
        return nullptr;
    auto *data = new QMimeData;
    QList<QUrl> urls;
    for (const QuorixPC::FileInfo &f : files)
        urls << QUrl::fromLocalFile(f.path);
    data->setUrls(urls);
    QByteArray effect(4, '\0');
    // Four bytes, low byte first: a cut gives 02 00 00 00, a copy 01 00 00 00.
    qToLittleEndian<quint32>(cut ? 2 : 1, effect.data());
    data->setData(QStringLiteral("Preferred DropEffect"), effect);
    data->setData(QStringLiteral("Quillon FileInfos"), serialize(files));
    if (files.size() == 1) {
        data->setText(fileLink(files.first().path, host, port, token));
        // The link carries the session token: clipboard managers are asked not to keep it.
        data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    }
    return data;
}

} // namespace ClipboardFiles
