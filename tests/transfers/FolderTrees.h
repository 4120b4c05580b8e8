#pragma once
// Folder trees on disk as maps of relative path to content hash ("/" for folders), so a local
// tree and the box's copy of it compare in one QCOMPARE.

#include <QCryptographicHash>
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QString>
#include <QVector>

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A folder of names as old archives leave them: three that are not UTF-8 (Latin-1, bytes that
// begin no character, and a folder), the UTF-8 look-alikes of two of them (what the first and the
// folder read as once decoded), and two plain files. Every file holds bytes of its own and was
// last changed an hour ago, so a backup pass in the same second sees it older than its upload.
// The tree removes its files itself: Qt's removal cannot list the names that are not UTF-8.
struct OddNamesTree {
    OddNamesTree() = default;
    OddNamesTree(const OddNamesTree &) = delete;
    OddNamesTree &operator=(const OddNamesTree &) = delete;
    ~OddNamesTree()
    {
        for (const File &file : qAsConst(files))
            ::unlink((base + file.native).constData());
        for (const File &file : qAsConst(files)) {
            const int slash = file.native.lastIndexOf('/');
            if (slash > 0)
                ::rmdir((base + file.native.left(slash)).constData());
        }
    }

    struct File {
        QByteArray native;  // relative, in the file system's bytes
        QString text;       // relative, as the client shows it (a look-alike for the odd ones)
        QByteArray content;
        bool sendable = true;
    };
    QVector<File> files;
    QByteArray base;  // the tree's folder and "/"

    int unsendable() const
    {
        int n = 0;
        for (const File &file : files)
            n += file.sendable ? 0 : 1;
        return n;
    }
    // What the box must hold of the tree: every sendable file under its own name.
    QMap<QString, QByteArray> sendable() const
    {
        QMap<QString, QByteArray> kept;
        for (const File &file : files)
            if (file.sendable)
                kept.insert(file.text, file.content);
        return kept;
    }
    // The same as a tree listing shows it: each sendable file's SHA-256 in hexadecimal under its
    // name, and each folder above one under its own with "/".
    QMap<QString, QString> sendableTree() const
    {
        QMap<QString, QString> tree;
        const QMap<QString, QByteArray> kept = sendable();
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            tree.insert(it.key(), QString::fromLatin1(
                                      QCryptographicHash::hash(it.value(), QCryptographicHash::Sha256).toHex()));
            const QString folder = it.key().section('/', 0, -2);
            if (!folder.isEmpty())
                tree.insert(folder, "/");
        }
        return tree;
    }
};

inline bool writeNativeFile(const QByteArray &path, const QByteArray &content, time_t modified)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    const struct timespec times[2] = {{modified, 0}, {modified, 0}};
    const bool dated = ::futimens(fd, times) == 0;
    return ::close(fd) == 0 && written && dated;
}

inline bool makeOddNamesTree(const QString &root, OddNamesTree &tree)
{
    const QString lookAlike = QString(QChar::ReplacementCharacter);
    tree.files = {
        {"caf\xe9.txt", "caf" + lookAlike + ".txt", QByteArray(101, 'a'), false},
        {"\xff\xfe.bin", lookAlike + lookAlike + ".bin", QByteArray(202, 'b'), false},
        {"ok\x80" "dir/inner.txt", "ok" + lookAlike + "dir/inner.txt", QByteArray(303, 'c'), false},
        {"caf\xef\xbf\xbd" ".txt", "caf" + lookAlike + ".txt", QByteArray(404, 'd'), true},
        {"ok\xef\xbf\xbd" "dir/inner.txt", "ok" + lookAlike + "dir/inner.txt", QByteArray(505, 'e'), true},
        {"plain.txt", "plain.txt", QByteArray(606, 'f'), true},
        {"sub/normal.txt", "sub/normal.txt", QByteArray(707, 'g'), true},
    };
    tree.base = QFile::encodeName(root) + '/';
    const QByteArray &base = tree.base;
    const time_t anHourAgo = ::time(nullptr) - 3600;
    if (!QDir().mkpath(root))
        return false;
    for (const OddNamesTree::File &file : qAsConst(tree.files)) {
        const int slash = file.native.lastIndexOf('/');
        if (slash > 0) {
            const QByteArray folder = base + file.native.left(slash);
            if (::mkdir(folder.constData(), 0755) != 0 && errno != EEXIST)
                return false;
        }
        if (!writeNativeFile(base + file.native, file.content, anHourAgo))
            return false;
    }
    return true;
}

} // namespace transfers_test
