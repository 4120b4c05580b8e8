#pragma once

#include "FileRecords.h"

#include <QString>

class QMimeData;

// What a copy or cut of box files puts on the system clipboard: the files' box paths as file
// URLs, the drop effect (1 copy, 2 move), the file list in the client's own format and, for one
// file, a link that fetches it from the box.
namespace ClipboardFiles {

// The link of one box file at host:port, carrying the session token the box asks for. The path
// is escaped so that "#" and "?" in a name stay part of the path.
QString fileLink(const QString &boxPath, const QString &host, const QString &port,
                 const QString &token);
// The private list: count, then per file its path (UTF-8), size, time and folder flag.
QByteArray serialize(const QuorixPC::FileInfoList &files);
// A new mime data for the files (null for an empty list); the caller hands it to the clipboard.
QMimeData *mimeData(const QuorixPC::FileInfoList &files, bool cut, const QString &host,
                    const QString &port, const QString &token);

} // namespace ClipboardFiles
