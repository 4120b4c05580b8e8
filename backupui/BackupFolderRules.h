#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Which folders a backup may take, apart from the dialog that asks for them: not the system's
// root or a drive's root, not a folder already chosen, inside one or holding one, not a folder on
// a removable device, not a system folder and not the client's own folders (where a symbolic link
// leads counts too).
class BackupFolderRules
{
public:
    // Whether a folder is on a removable device.
    using RemovableProbe = std::function<bool(const QString &folder)>;

    // The folder in the form the backup keeps: "/" separators, ending in "/".
    static QString keptForm(const QString &folder);
    // The tip that tells the user why a picked folder (in kept form) is refused; empty when it may
    // be backed up. chosenFolders are the other folders of the backup.
    static QString refusal(const QString &folder, const QStringList &chosenFolders, const RemovableProbe &removable);
};
