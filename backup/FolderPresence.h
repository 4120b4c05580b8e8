#pragma once

#include <QString>

// Whether a backup folder is there to be backed up: a folder that can be listed, and, when it was
// seen as the top of a mounted file system (a USB stick), mounted again. A stick's mount point is
// left behind as an empty folder of the disk below when the stick is unmounted, and walking or
// watching that would take an empty folder for the stick.
//
// What was seen is kept for the life of the process and shared by the threads that ask.
class FolderPresence
{
public:
    // Remembers whether folder is the top of a mounted file system now; a folder once seen so
    // is expected to be one from then on.
    static void note(const QString &folder);
    // The folder was the top of a file system that is gone now (the monitor heard it unmounted):
    // it is back only once something is mounted there again.
    static void expectMountPoint(const QString &folder);
    static bool isAvailable(const QString &folder);
    // The folder is the top of a file system other than its parent folder's.
    static bool isMountPoint(const QString &folder);
};
