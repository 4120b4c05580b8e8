#pragma once

#include "BackupRules.h"

#include <QByteArray>
#include <QString>

// A file a pass found whose name gives no text of its own (NativeName): its text opens, and
// names on the box, another file or none. It is never sent; its failed record, under an id made
// from its own bytes, says why, and it stays a failure in every pass until it is renamed.
class UnsendableFile
{
public:
    // Its record id: of its path in the bytes it was listed by, and its box path.
    static QString recordId(const QByteArray &nativePath, const QString &targetPath);

    // Writes its failed record for the store's generation unless the user's rules leave the file
    // out anyway; whether the record was written. name and folderPath are its look-alike text.
    static bool record(quint64 generation, const QString &id, const QString &folderPath,
                       const QString &name, const QString &targetFolder, const QString &slotId,
                       const BackupRules::FileStat &stat, qint64 now);
};
