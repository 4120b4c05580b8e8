#pragma once

#include "UniqueFd.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <sys/stat.h>

namespace tessaro::transfers {

// One local folder held open, so that what a download makes below it is made, found, renamed and
// removed relative to the folder itself rather than by its path. Another user who may write a
// folder on that path (a shared folder without the sticky bit) can rename a level and put a
// symbolic link in its place; a held folder stays the folder that was made, and a level is
// entered without following a link, so nothing is ever written outside the folder first chosen.
class LocalFolder
{
public:
    LocalFolder() = default;

    // The folder at path as the user chose it: links on the way are the user's own and followed.
    static LocalFolder open(const QString &path, int *error = nullptr);

    bool isValid() const { return m_fd.valid(); }
    int descriptor() const { return m_fd.get(); }

    // One level below: made when missing (mode 0755), then entered without following a link.
    // Invalid when anything but a folder is at that name, or when name is not one plain
    // component; an invalid folder has no children.
    LocalFolder makeChild(const QString &name, int *error = nullptr) const;

    // An existing level below, entered without following a link; invalid when it is not a folder.
    LocalFolder child(const QString &name) const;
    // The entry opened with flags (close-on-exec added); invalid when it could not be.
    UniqueFd openEntry(const QString &name, int flags) const;

    // The entry itself, a link not followed.
    bool exists(const QString &name) const;
    // Whether the entry is a plain file of this process's user, a link not followed: the only kind
    // of entry a download removes from a folder that others may write.
    bool isOwnFile(const QString &name) const;
    // An own file with no second name: the only kind of temporary file a download continues.
    bool holdsOwnFile(const QString &name) const;
    // Whether the entry is the file with this inode (a file this engine opened and still holds).
    bool holds(const QString &name, quint64 inode) const;
    // The bytes an unprivileged writer may still put into the folder's file system; -1 when the
    // file system does not tell (FAT through FUSE reports no size at all).
    qint64 freeBytes() const;
    // The entry's status, a link not followed; false when there is none.
    bool status(const QString &name, struct stat *status) const;

    // Removes the entry (not a folder); false when it could not.
    bool remove(const QString &name) const;
    // Removes the entry only when it is this very file: one that another user put at the name
    // since stays.
    bool removeIfHolds(const QString &name, quint64 inode) const;
    // Renames within this folder; without replace an existing target is never replaced. errno is
    // left as the failing call set it. Where the file system has neither a no-replace rename nor
    // hard links (FAT and exFAT through FUSE), the target name is first claimed by an exclusive
    // create and the file renamed over that claim; on a file system that ignores case, a name
    // that differs from an existing one only in case is refused there as taken (EEXIST).
    bool rename(const QString &from, const QString &to, bool replace) const;
    // The names the folder lists now, as the file system's bytes: on a file system that ignores
    // case or the Unicode form, status() also finds "photo.jpg" under "Photo.JPG", and only this
    // list tells whether that entry carries the very name asked for.
    QSet<QByteArray> entryNames() const;

    // Removes the file at path, a path below the folder root, when it is a plain file of this
    // process's user; every level between is entered without following a link. Another user's
    // entry at that place stays. False only when such a file is there and could not be removed.
    static bool removeOwnFileBelow(const QString &root, const QString &path);

    // The last component of a local path: the name its folder holds it under.
    static QString nameOf(const QString &path);
    // Everything before the last component ("." for a bare name).
    static QString folderOf(const QString &path);

private:
    explicit LocalFolder(int fd) : m_fd(fd) {}
    bool renameOverClaim(const QByteArray &source, const QByteArray &target) const;

    UniqueFd m_fd;
};

} // namespace tessaro::transfers
