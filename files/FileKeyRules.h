#pragma once

#include <QString>

// When the rename key (F2) and the Delete key of the file views act, by area and depth of the
// shown folder: nothing in the share area, only below a client's own folder elsewhere.
class FileKeyRules
{
public:
    // workStation: 0 mobile backup, 1 share, 2 safebox, 3 PC backup; fileType: the main window's
    // view type (0 mobile backup); ownBackup: the shown folder belongs to this computer.
    static bool renameKeyAllowed(int workStation, const QString &currentPath, int fileType, bool ownBackup);
    // Delete needs ownBackup on top of this.
    static bool deleteKeyAllowed(int workStation, const QString &currentPath, int fileType);

private:
    static int depth(const QString &currentPath);
};
