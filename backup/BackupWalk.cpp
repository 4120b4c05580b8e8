#include "BackupWalk.h"

#include <QDir>

namespace {

// No QDir::System: pipes, sockets and devices are left out; links are not followed.
constexpr QDir::Filters kFilters =
    QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot;

} // namespace

BackupWalk::BackupWalk(const QString &folder, const QString &excluded) : m_Excluded(excluded)
{
    const QFileInfo root(folder);
    if (root.isDir() && !isExcluded(root))
        enter(root);
}

BackupWalk::~BackupWalk() = default;

bool BackupWalk::isExcluded(const QFileInfo &folder) const
{
    if (m_Excluded.isEmpty())
        return false;
    const QString real = folder.canonicalFilePath();
    return real == m_Excluded || real.startsWith(m_Excluded + QLatin1Char('/'));
}

void BackupWalk::enter(const QFileInfo &folder)
{
    Level level;
    level.iterator = std::make_unique<QDirIterator>(folder.filePath(), kFilters);
    level.folder = folder;
    // As QFileInfo::absolutePath gives it for the entries inside: clean, no trailing "/" (the
    // slot folder is given with one).
    level.path = QDir::cleanPath(folder.absoluteFilePath());
    m_Levels.push_back(std::move(level));
}

bool BackupWalk::next(Entry &entry)
{
    while (!m_Levels.empty()) {
        Level &top = m_Levels.back();
        if (!top.iterator->hasNext()) {
            const bool empty = !top.anything;
            const QFileInfo folder = top.folder;
            m_Levels.pop_back();
            if (empty) {
                entry.kind = Kind::EmptyFolder;
                entry.info = folder;
                entry.folderPath = folder.absolutePath();
                return true;
            }
            continue;
        }
        top.iterator->next();
        const QFileInfo info = top.iterator->fileInfo();
        if (info.isSymLink())
            continue;
        if (info.isDir()) {
            if (isExcluded(info))
                continue;
            top.anything = true;
            entry.kind = Kind::Folder;
            entry.info = info;
            entry.folderPath = top.path;
            enter(info);
            return true;
        }
        if (!info.isFile())
            continue;
        top.anything = true;
        entry.kind = Kind::File;
        entry.info = info;
        entry.folderPath = top.path;
        return true;
    }
    return false;
}
