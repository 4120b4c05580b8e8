#pragma once

#include "UniqueFd.h"

#include <QString>

// The lock that makes one process the first copy of a program for its user, in a folder only
// that user controls. The lock is a record lock on an open file, so the system drops it with the
// process however it ends. A lock held by a process of another user (one that got hold of the
// file somehow) proves nothing about this user's copies: the file is replaced and locked afresh.
class InstanceLock
{
public:
    enum class State {
        Acquired,       // this process is the first copy
        HeldByOwnCopy,  // another process of this user holds it
        Unavailable,    // no usable folder or file: nothing is known about other copies
    };

    // The folder of the lock and the socket: the per-user runtime folder when it is this user's
    // own, else fallback (made 0700 when missing). Empty when neither passes isOwnFolder().
    static QString folder(const QString &fallback);
    // path itself when it is (or, missing, is made 0700 as) a folder that passes isOwnFolder();
    // else empty.
    static QString privateFolder(const QString &path);
    // A real folder (not a link) owned by this user that no one else may write into.
    static bool isOwnFolder(const QString &path);

    State acquire(const QString &path);
    // Gives the lock up (a process that found another copy holding a second lock).
    void release() { m_fd.reset(); }

private:
    // The process holding a conflicting lock on fd; 0 when it cannot be seen.
    static pid_t holderOf(int fd);
    static bool isOwnProcess(pid_t pid);

    UniqueFd m_fd;
};
