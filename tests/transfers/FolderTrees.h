#pragma once
// Folder trees on disk as maps of relative path to content hash ("/" for folders), so a local
// tree and the box's copy of it compare in one QCOMPARE.

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QString>

namespace transfers_test {

inline QString fileHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unreadable");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

// Every plain file and folder below root (hidden ones too; links and special files are not
// followed and show as "link"/"special").
inline QMap<QString, QString> treeOf(const QString &root)
{
    QMap<QString, QString> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = base.relativeFilePath(info.filePath());
        if (info.isSymLink())
            tree.insert(relative, QStringLiteral("link"));
        else if (info.isDir())
            tree.insert(relative, QStringLiteral("/"));
        else if (info.isFile())
            tree.insert(relative, fileHash(info.filePath()));
        else
            tree.insert(relative, QStringLiteral("special"));
    }
    return tree;
}

} // namespace transfers_test
