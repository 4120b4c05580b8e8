/*
 * Walks a folder tree depth first, with a stack of open directories in place of recursion. A
 * constructor pushes the root level; next() reads on from the top level, pushing a subfolder as it
 * reports it and popping a level at its end, so one call yields one entry and the position lives
 * in m_Levels between calls. Paths are kept both as text, for the reports, and in native bytes,
 * because decoding a name may not be reversible.
 */
#include "BackupWalk.h"

#include "NativeName.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString childPath(const QString &parent, const QString &name)
{
    return parent.endsWith(QLatin1Char('/')) ? parent + name : parent + QLatin1Char('/') + name;
}

QByteArray childPath(const QByteArray &parent, const char *name)
{
    return parent.endsWith('/') ? parent + name : parent + '/' + name;
}

bool isDotOrDotDot(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

} // namespace

BackupWalk::BackupWalk(const QString &folder, const QString &excluded) : m_Excluded(excluded)
{
    const QFileInfo root(folder);
    // Returning before enter() leaves m_Levels empty, so the first next() returns false and
    // nothing is reported, not even an empty folder.
    if (!root.isDir())
        return;
    Level level;
    level.realPath = root.canonicalFilePath();
    if (isExcluded(level.realPath))
        return;
    level.path = QDir::cleanPath(root.absoluteFilePath());
    // Kept as given: for "/x/Photos/" an empty root is reported with the name "" in the folder
    // "/x/Photos", while the cleaned path would give "Photos" in "/x".
    level.folder = root;
    const QByteArray native = QFile::encodeName(level.path);
    level.nativePath = native;
    enter(AT_FDCWD, native, std::move(level));
}

BackupWalk::BackupWalk(const QByteArray &nativeFolder, const QString &excluded)
    : m_Excluded(excluded)
{
    char *real = ::realpath(nativeFolder.constData(), nullptr);
    if (!real)
        return;
    Level level;
    level.realPath = QDir::cleanPath(QFile::decodeName(real));
    ::free(real);
    if (isExcluded(level.realPath))
        return;
    const QString text = tessaro::transfers::NativeName::textOf(nativeFolder);
    level.path = QDir::cleanPath(text);
    // For its names only: its text may open another folder.
    level.folder = QFileInfo(level.path);
    level.nativePath = nativeFolder;
    level.faithful = tessaro::transfers::NativeName::isFaithful(nativeFolder, text);
    enter(AT_FDCWD, nativeFolder, std::move(level));
}

BackupWalk::~BackupWalk() = default;

bool BackupWalk::isExcluded(const QString &realPath) const
{
    if (m_Excluded.isEmpty())
        return false;
    // The added "/" keeps a sibling walkable: with "/u/base" excluded, "/u/base/a" matches but
    // "/u/base2" does not.
    return realPath == m_Excluded || realPath.startsWith(m_Excluded + QLatin1Char('/'));
}

void BackupWalk::enter(int parentFd, const QByteArray &nativeName, Level level)
{
    // The slot folder itself may be reached through a link (the user chose it so); below it the
    // walk follows none.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (parentFd == AT_FDCWD ? 0 : O_NOFOLLOW);
    int fd;
    do {
        fd = ::openat(parentFd, nativeName.constData(), flags);
    } while (fd < 0 && errno == EINTR);
    // A folder that cannot be read has nothing to walk: it is reported as empty.
    if (fd >= 0) {
        // On success the DIR owns fd and closes it with the level; after a failure it is still
        // ours to close.
        level.dir.reset(::fdopendir(fd));
        if (!level.dir)
            ::close(fd);
    }
    m_Levels.push_back(std::move(level));
}

bool BackupWalk::next(Entry &entry)
{
    while (!m_Levels.empty()) {
        Level &top = m_Levels.back();
        const struct dirent *found = top.dir ? ::readdir(top.dir.get()) : nullptr;
        if (!found) {
            // Copied out first, since pop_back() destroys the level that top refers to. Only
            // reported folders and files count as content: a folder holding just links, or just
            // the excluded folder, comes out empty.
            const bool empty = !top.anything;
            const QFileInfo folder = top.folder;
            const bool faithful = top.faithful;
            QByteArray nativePath = faithful ? QByteArray() : std::move(top.nativePath);
            m_Levels.pop_back();
            if (empty) {
                entry.kind = Kind::EmptyFolder;
                entry.name = folder.fileName();
                entry.folderPath = folder.absolutePath();
                entry.stat = BackupRules::FileStat();
                entry.faithful = faithful;
                entry.nativePath = std::move(nativePath);
                return true;
            }
            continue;
        }
        const char *native = found->d_name;
        if (isDotOrDotDot(native))
            continue;
        // The descriptor belongs to the DIR. Names are resolved against it, so renaming a parent
        // folder meanwhile does not lead the walk elsewhere.
        const int folderFd = ::dirfd(top.dir.get());
        unsigned char type = found->d_type;
        BackupRules::FileStat stat;
        // Some file systems give DT_UNKNOWN, so stat settles the type; if that fails, the entry is
        // dropped below. A listed DT_REG whose stat fails is still reported, with stat.found
        // false.
        if (type == DT_REG || type == DT_UNKNOWN) {
            stat = BackupRules::statAt(folderFd, native);
            if (type == DT_UNKNOWN)
                type = stat.folder ? DT_DIR : stat.regular ? DT_REG : DT_UNKNOWN;
            // Something else took the file's place since the folder was listed.
            else if (stat.found && !stat.regular)
                continue;
        }
        if (type == DT_DIR) {
            const QString name = tessaro::transfers::NativeName::textOf(native);
            Level level;
            level.path = childPath(top.path, name);
            // Stays canonical without another realpath call, as no link is followed below the
            // root.
            level.realPath = childPath(top.realPath, name);
            if (isExcluded(level.realPath))
                continue;
            level.folder = QFileInfo(level.path);
            level.nativePath = childPath(top.nativePath, native);
            level.faithful = top.faithful && tessaro::transfers::NativeName::isFaithful(native, name);
            top.anything = true;
            entry.kind = Kind::Folder;
            entry.name = name;
            entry.folderPath = top.path;
            entry.stat = BackupRules::FileStat();
            entry.faithful = level.faithful;
            entry.nativePath = level.faithful ? QByteArray() : level.nativePath;
            // top is not used after this: entering adds a level.
            enter(folderFd, QByteArray(native), std::move(level));
            // The next call lists this subfolder before the rest of its parent.
            return true;
        }
        // Links, pipes, sockets and devices are left out.
        if (type != DT_REG)
            continue;
        top.anything = true;
        entry.kind = Kind::File;
        entry.name = tessaro::transfers::NativeName::textOf(native);
        entry.folderPath = top.path;
        entry.stat = stat;
        entry.faithful = top.faithful && tessaro::transfers::NativeName::isFaithful(native, entry.name);
        entry.nativePath = entry.faithful ? QByteArray() : childPath(top.nativePath, native);
        return true;
    }
    return false;
}
