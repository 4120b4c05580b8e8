#pragma once

#include "BackupRules.h"

#include <QFileInfo>
#include <QString>

#include <memory>
#include <vector>

#include <dirent.h>

// A walk through one backup folder, folders before their contents, entries of a folder in the
// order the file system lists them: only folders and regular files (no links, pipes, sockets or
// devices), never into the client's own base folder, and a folder with nothing to walk in it is
// reported once more as empty after its own entry.
// Each file is looked at once, relative to its open folder (as find does), and what that showed
// comes with the entry: a pass over a large tree that finds nothing to send costs little more
// than listing it.
class BackupWalk
{
public:
    enum class Kind { Folder, File, EmptyFolder };
    struct Entry {
        Kind kind = Kind::File;
        QString name;
        // The absolute path of the folder that holds the entry, clean, no trailing "/".
        QString folderPath;
        // A file's size and times as the walk found them.
        BackupRules::FileStat stat;
        // The name and every folder name between it and the walk's folder give back their own
        // bytes (NativeName): only then does folderPath + "/" + name open this very entry.
        bool faithful = true;
        // The entry's path as listed, in its own bytes; kept only for an entry that is not
        // faithful (the text of any other is its bytes).
        QByteArray nativePath;
    };

    // excluded: a folder the walk never enters (canonical form or empty).
    BackupWalk(const QString &folder, const QString &excluded);
    // The same from the folder's absolute path in its own bytes, for a folder whose text may
    // open another (its entries then are not faithful either).
    BackupWalk(const QByteArray &nativeFolder, const QString &excluded);
    ~BackupWalk();
    BackupWalk(const BackupWalk &) = delete;
    BackupWalk &operator=(const BackupWalk &) = delete;

    bool next(Entry &entry);

private:
    struct DirCloser {
        void operator()(DIR *dir) const { closedir(dir); }
    };
    struct Level {
        std::unique_ptr<DIR, DirCloser> dir;  // null when the folder could not be opened
        QString path;                          // absolute, clean
        QString realPath;                      // canonical, for the exclusion test
        QFileInfo folder;                      // for its report as an empty folder
        QByteArray nativePath;                 // as listed
        bool faithful = true;                  // as Entry::faithful
        bool anything = false;
    };
    // Opens the folder name of the top level (or the walk's root when there is none yet).
    void enter(int parentFd, const QByteArray &nativeName, Level level);
    bool isExcluded(const QString &realPath) const;

    const QString m_Excluded;
    std::vector<Level> m_Levels;
};
