#include "UploadWalk.h"

#include "NativeListing.h"
#include "NativeName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>

namespace tessaro::transfers {

namespace {

bool isShortcutName(const QByteArray &native)
{
    return native.size() > 4 && native.right(4).toLower() == ".lnk";
}

QString walkChildOf(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Walks depth first; position counts down the files still to pass.
UploadWalk::Entry findFile(const QByteArray &nativeDir, const QString &dirText, bool faithful,
                           int &position)
{
    const UploadWalk::Entries list = UploadWalk::entries(nativeDir, dirText, faithful);
    for (const UploadWalk::Entry &entry : list) {
        if (entry.folder) {
            UploadWalk::Entry found = findFile(entry.nativePath, entry.path, entry.faithful, position);
            if (!found.isNull())
                return found;
            continue;
        }
        if (position == 0)
            return entry;
        --position;
    }
    return UploadWalk::Entry();
}

} // namespace

UploadWalk::Entries UploadWalk::entries(const QByteArray &nativeDir, const QString &dirText,
                                        bool faithful)
{
    Entries list;
    NativeListing dir(nativeDir);
    QByteArray native;
    while (dir.next(native)) {
        // Hidden entries are left out, as the file manager hides them.
        if (native.startsWith('.'))
            continue;
        // Looked at without following: links to files and folders are left out alike.
        struct stat st {};
        if (::fstatat(dir.descriptor(), native.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const bool folder = S_ISDIR(st.st_mode);
        if (!folder && (!S_ISREG(st.st_mode) || isShortcutName(native)))
            continue;
        Entry entry;
        entry.name = NativeName::textOf(native);
        entry.faithful = faithful && NativeName::isFaithful(native, entry.name);
        entry.nativePath = NativeListing::childPath(nativeDir, native);
        entry.path = walkChildOf(dirText, entry.name);
        entry.folder = folder;
        entry.size = folder ? 0 : qint64(st.st_size);
        list.append(entry);
    }
    // A folder's own size differs between file systems and must not decide the order of the
    // folders. Two names that read the same keep an order of their own bytes.
    std::sort(list.begin(), list.end(), [](const Entry &a, const Entry &b) {
        if (a.folder != b.folder)
            return !a.folder;
        if (!a.folder && a.size != b.size)
            return a.size < b.size;
        const int byText = a.name.compare(b.name);
        if (byText != 0)
            return byText > 0;
        return a.nativePath > b.nativePath;
    });
    return list;
}

namespace {

QString absoluteWalkFolder(const QString &localDir)
{
    return QDir::cleanPath(QDir(localDir).absolutePath());
}

} // namespace

UploadWalk::Entries UploadWalk::entries(const QString &localDir)
{
    const QString folder = absoluteWalkFolder(localDir);
    return entries(QFile::encodeName(folder), folder, true);
}

QFileInfoList UploadWalk::sendableEntries(const QString &localDir)
{
    QFileInfoList infos;
    for (const Entry &entry : entries(localDir))
        if (entry.faithful)
            infos.append(QFileInfo(entry.path));
    return infos;
}

UploadWalk::Entry UploadWalk::fileAt(const QString &localDir, int position)
{
    if (position < 0)
        return Entry();
    int left = position;
    const QString folder = absoluteWalkFolder(localDir);
    return findFile(QFile::encodeName(folder), folder, true, left);
}

} // namespace tessaro::transfers
