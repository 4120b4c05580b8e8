#pragma once

#include <QFileInfoList>
#include <QString>

namespace tessaro::transfers {

// The entries of one local folder that a folder upload sends, in the order it sends them: the
// files first, smallest first (equal sizes by name, descending), then the sub-folders by name,
// descending. Hidden entries, symbolic links, Windows shortcut files and anything that is neither
// a plain file nor a folder (pipes, sockets, devices: a pipe would hang the reader) are left out.
class UploadWalk
{
public:
    static QFileInfoList entries(const QString &localDir);

    // The file at a position of the whole tree's file order (folders not counted, depth first);
    // a null QFileInfo when the tree holds fewer files.
    static QFileInfo fileAt(const QString &localDir, int position);
};

} // namespace tessaro::transfers
