#pragma once

#include "SessionRecords.h"

#include <QHash>
#include <QString>

// How a path on the box is shown to the user (the move page's rows, the properties' location):
// the file's name, and its folder as the navigation pane and the path bar name it. The box writes
// paths with "/" (older boxes with "\\"); a backup folder's first level is the backing-up
// client's id, which the user knows by the client's name instead, and an id no name is known for
// is left out rather than shown. The backup area is named after the client's kind as the pane
// files it: a computer's folder under "电脑端备份", a phone's under "移动端备份", whatever view
// the path was reached from.
class BoxPathText
{
public:
    struct Client {
        enum class Kind { Unknown, Computer, Phone };
        // The name the box (and so the navigation pane) shows for the client.
        QString name;
        Kind kind = Kind::Unknown;
    };
    // Client id -> the client as the box lists it.
    using ClientNames = QHash<QString, Client>;

    // The clients of the box's list of backup clients ("win" a computer, "android" and "ios"
    // phones); entries without an id or a name are left out.
    static ClientNames fromBackupClients(const QuorixPC::UuidnameInfoList &clients);

    struct Shown {
        QString name;
        QString folder;
        // The folder and the name together: the whole path as the user knows it.
        QString full() const;
    };

    // backupArea: the name of the backup area for a client whose kind is not known (empty for
    // the computers' "电脑端备份").
    static Shown describe(const QString &boxPath, const ClientNames &clients,
                          const QString &backupArea = QString());
    // True for a backup or safebox path whose client level the names do not know.
    static bool needsClientName(const QString &boxPath, const ClientNames &clients);
};
