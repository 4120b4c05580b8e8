#pragma once

#include <QByteArray>
#include <QFileInfoList>
#include <QString>
#include <QVector>

namespace tessaro::transfers {

// The entries of one local folder that a folder upload sends, in the order it sends them: the
// files first, smallest first (equal sizes by name, descending), then the sub-folders by name,
// descending. Hidden entries, symbolic links, Windows shortcut files and anything that is neither
// a plain file nor a folder (pipes, sockets, devices: a pipe would hang the reader) are left out.
// The folder is listed by its own bytes (readdir): a name that no text gives back is listed too,
// marked as not faithful, and so is everything below a folder whose name is not.
class UploadWalk
{
public:
    struct Entry {
        QByteArray nativePath;  // the bytes the entry was listed by: what opens it
        QString path;           // its text, absolute; opens the entry only when faithful
        QString name;
        bool folder = false;
        qint64 size = 0;
        // The name and the names of the folders above it, from the folder the walk began in,
        // each give back their own bytes (NativeName).
        bool faithful = true;

        bool isNull() const { return nativePath.isEmpty(); }
    };
    using Entries = QVector<Entry>;

    // nativeDir: the folder's bytes; dirText: its text; faithful: whether the entries may be
    // opened and sent by their text at all.
    static Entries entries(const QByteArray &nativeDir, const QString &dirText, bool faithful);
    static Entries entries(const QString &localDir);
    // The entries of a folder that the upload sends (those not faithful left out), as the
    // folder's size is measured: the bytes a folder upload counts as done are these.
    static QFileInfoList sendableEntries(const QString &localDir);

    // The file at a position of the whole tree's file order (folders not counted, depth first);
    // a null entry when the tree holds fewer files.
    static Entry fileAt(const QString &localDir, int position);
};

} // namespace tessaro::transfers
