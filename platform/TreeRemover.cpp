/*
 * Deletes a tree depth first, addressing entries by their name relative to the parent's open
 * descriptor rather than by a full path. removeOwnFolder() opens and checks the top folder,
 * removeContent() empties it and calls itself for subfolders, and the emptied top folder goes
 * last, by path. The count and the error text are shared by the whole recursion. An entry that
 * cannot be removed does not stop its siblings, but makes the folders above it report failure.
 */
#include "TreeRemover.h"

#include "UniqueFd.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct DirCloser {
    void operator()(DIR *dir) const { ::closedir(dir); }
};

QString removalErrnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Empties the folder open as dirFd. Entries are removed while the folder is read; a pass that
// still leaves something (a reader may skip entries of a changing folder) is followed by another.
bool removeContent(int dirFd, quint64 &count, QString &error)
{
    for (int pass = 0; pass < 3; ++pass) {
        // Opening "." anew gives each pass its own read position, starting at the beginning, and
        // leaves dirFd open for the calls relative to it.
        const int readFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (readFd < 0) {
            error = removalErrnoText(errno);
            return false;
        }
        std::unique_ptr<DIR, DirCloser> dir(::fdopendir(readFd));
        // fdopendir() takes over readFd only when it succeeds; from then on closedir() closes it,
        // so it is closed by hand just here.
        if (!dir) {
            error = removalErrnoText(errno);
            ::close(readFd);
            return false;
        }
        bool sawEntry = false;
        bool failed = false;
        while (const dirent *entry = ::readdir(dir.get())) {
            const char *name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            sawEntry = true;
            bool isDir = entry->d_type == DT_DIR;
            // Some file systems do not report a type, so it is looked up, without following a
            // link.
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                    isDir = S_ISDIR(st.st_mode);
            }
            if (!isDir) {
                // An entry that is already gone counts as removed.
                if (::unlinkat(dirFd, name, 0) == 0 || errno == ENOENT) {
                    ++count;
                    continue;
                }
                // EISDIR means the name is a folder after all, so control falls through to the
                // folder branch.
                if (errno != EISDIR) {
                    error = QStringLiteral("%1: %2").arg(QFile::decodeName(name), removalErrnoText(errno));
                    failed = true;
                    continue;
                }
            }
            UniqueFd sub(::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub.valid()) {
                if (errno == ENOTDIR || errno == ELOOP) {
                    // Swapped for a file or a link since it was listed: remove that instead.
                    if (::unlinkat(dirFd, name, 0) == 0) {
                        ++count;
                        continue;
                    }
                }
                error = QStringLiteral("%1: %2").arg(QFile::decodeName(name), removalErrnoText(errno));
                failed = true;
                continue;
            }
            if (!removeContent(sub.get(), count, error)) {
                failed = true;
                continue;
            }
            sub.reset();
            if (::unlinkat(dirFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) {
                ++count;
            } else {
                error = QStringLiteral("%1: %2").arg(QFile::decodeName(name), removalErrnoText(errno));
                failed = true;
            }
        }
        if (failed)
            return false;
        // Only a pass that finds the folder empty ends the loop early, so a folder with content
        // normally takes two: one to remove, one to confirm. If the third still sees entries, the
        // outcome is left to the caller's removal of the folder, which fails when it is not empty.
        if (!sawEntry)
            return true;
    }
    return true;
}

}  // namespace

TreeRemover::Outcome TreeRemover::removeOwnFolder(const QString &path)
{
    Outcome out;
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty()) {
        out.error = QStringLiteral("no folder given");
        return out;
    }
    UniqueFd root(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid()) {
        out.error = errno == ELOOP ? QStringLiteral("is a symbolic link") : removalErrnoText(errno);
        return out;
    }
    struct stat st {};
    // Ownership is read from the open descriptor, so it describes the very folder that gets
    // emptied.
    if (::fstat(root.get(), &st) != 0) {
        out.error = removalErrnoText(errno);
        return out;
    }
    if (st.st_uid != ::geteuid()) {
        out.error = QStringLiteral("owned by uid %1").arg(st.st_uid);
        return out;
    }
    if (!removeContent(root.get(), out.entries, out.error))
        return out;
    root.reset();
    if (::rmdir(native.constData()) != 0) {
        out.error = removalErrnoText(errno);
        return out;
    }
    out.removed = true;
    return out;
}
