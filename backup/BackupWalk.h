#pragma once

#include <QDirIterator>
#include <QFileInfo>
#include <QString>

#include <memory>
#include <vector>

// A walk through one backup folder, folders before their contents: only folders and regular files
// (no links, pipes, sockets or devices), never into the client's own base folder, and a folder
// with nothing to walk in it is reported once more as empty after its own entry.
class BackupWalk
{
public:
    enum class Kind { Folder, File, EmptyFolder };
    struct Entry {
        Kind kind = Kind::File;
        QFileInfo info;
        // The absolute path of the folder that holds the entry (info.absolutePath()), worked out
        // once per folder instead of once per file.
        QString folderPath;
    };

    // excluded: a folder the walk never enters (canonical form or empty).
    BackupWalk(const QString &folder, const QString &excluded);
    ~BackupWalk();

    bool next(Entry &entry);

private:
    struct Level {
        std::unique_ptr<QDirIterator> iterator;
        QFileInfo folder;
        QString path;  // the folder's absolute path
        bool anything = false;
    };
    void enter(const QFileInfo &folder);
    bool isExcluded(const QFileInfo &folder) const;

    const QString m_Excluded;
    std::vector<Level> m_Levels;
};
