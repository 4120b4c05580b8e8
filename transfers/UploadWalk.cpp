#include "UploadWalk.h"

#include <QDir>

#include <algorithm>

namespace tessaro::transfers {

namespace {

bool isShortcut(const QFileInfo &info)
{
    return info.suffix().compare(QLatin1String("lnk"), Qt::CaseInsensitive) == 0;
}

// Walks depth first; position counts down the files still to pass.
QFileInfo findFile(const QString &localDir, int &position)
{
    const QFileInfoList list = UploadWalk::entries(localDir);
    for (const QFileInfo &entry : list) {
        if (entry.isDir()) {
            const QFileInfo found = findFile(entry.absoluteFilePath(), position);
            if (!found.filePath().isEmpty())
                return found;
            continue;
        }
        if (position == 0)
            return entry;
        --position;
    }
    return QFileInfo();
}

} // namespace

QFileInfoList UploadWalk::entries(const QString &localDir)
{
    // Without QDir::System and QDir::Hidden the listing holds no pipes, sockets, devices or dot
    // files; NoSymLinks drops links to files and folders alike.
    QFileInfoList list = QDir(localDir).entryInfoList(
        QDir::AllEntries | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Unsorted);
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const QFileInfo &info) {
                                  return info.isSymLink() || (!info.isDir() && !info.isFile())
                                         || (info.isFile() && isShortcut(info));
                              }),
               list.end());
    // Sorted here rather than by QDir: a folder's own size differs between file systems and
    // must not decide the order of the folders.
    std::sort(list.begin(), list.end(), [](const QFileInfo &a, const QFileInfo &b) {
        const bool aDir = a.isDir();
        if (aDir != b.isDir())
            return !aDir;
        if (!aDir && a.size() != b.size())
            return a.size() < b.size();
        return a.fileName().compare(b.fileName()) > 0;
    });
    return list;
}

QFileInfo UploadWalk::fileAt(const QString &localDir, int position)
{
    if (position < 0)
        return QFileInfo();
    int left = position;
    return findFile(localDir, left);
}

} // namespace tessaro::transfers
