#pragma once

#include <QString>
#include <QStringList>

// The folder the client was installed into. The install step leaves a marker ".tessaro-install"
// at its top: JSON with the prefix as installed ("prefix") and every installed file relative to
// it ("files"). Only such a folder is ever removed, and only the files its marker lists.
class InstallFolder
{
public:
    static QString markerName();

    // The install folder of a program that lives in <folder>/bin: the canonical parent of
    // programFolder; empty when that cannot be resolved.
    static QString fromProgramFolder(const QString &programFolder);

    // Why a folder may never be removed: "/", the home folder or a folder above it, the system
    // folders and anything in them. Empty when none applies. path must be canonical.
    static QString forbiddenReason(const QString &path);

    // Checks installDir and its marker; on success fills *files with the listed files.
    // Refused: a folder that is not canonical (reached through a link), not ours, forbidden, or
    // whose marker is missing, not a regular file of ours, malformed, or names another prefix.
    static bool verify(const QString &installDir, QStringList *files, QString *reason);

    struct Removal {
        bool refused = false;
        QString reason;          // why refused
        int removedFiles = 0;
        bool listedRemoved = false;  // every listed file is gone (the marker went too)
        QStringList kept;        // what stays, relative to the install folder
        bool folderRemoved = false;
    };
    // Verifies, then removes the listed files, the folders they leave empty, the marker, and the
    // install folder itself when nothing else is left in it.
    static Removal remove(const QString &installDir);
};
