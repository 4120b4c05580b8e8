#pragma once

#include <QHash>
#include <QString>

// How a path on the box is shown to the user (the move page's rows, the properties' location):
// the file's name, and its folder as the navigation pane and the path bar name it. The box writes
// paths with "/" (older boxes with "\"); a backup folder's first level is the backing-up
// client's id, which the user knows by the client's name instead, and an id no name is known for
// is left out rather than shown.
class BoxPathText
{
public:
    // Client id -> the name the box shows for that client.
    using ClientNames = QHash<QString, QString>;

    struct Shown {
        QString name;
        QString folder;
        // The folder and the name together: the whole path as the user knows it.
        QString full() const;
    };

    // backupArea: the name the navigation pane gives the backup area the path is shown from
    // ("移动端备份" for the phones' backups); empty for the computers' "电脑端备份".
    static Shown describe(const QString &boxPath, const ClientNames &clients,
                          const QString &backupArea = QString());
    // True for a backup or safebox path whose client level the names do not know.
    static bool needsClientName(const QString &boxPath, const ClientNames &clients);
};
