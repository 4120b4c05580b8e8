#pragma once

#include <QByteArray>

#include <memory>

#include <dirent.h>

namespace tessaro::transfers {

// The entries of one folder in the file system's own bytes, as readdir gives them ("." and ".."
// left out): no decode on the way drops a name or rewrites it into another's. The folder is opened
// by the bytes of its path, exactly as given, and closed when the listing goes.
class NativeListing
{
public:
    explicit NativeListing(const QByteArray &nativeFolder);

    bool isOpen() const { return m_dir != nullptr; }
    // The next entry's name; false once every one was given, or when the folder is not open.
    bool next(QByteArray &name);
    // The open folder's descriptor, to look at an entry relative to it; -1 when not open.
    int descriptor() const;

    // The path of an entry of folder: one separator between them, never two.
    static QByteArray childPath(const QByteArray &folder, const QByteArray &name);

private:
    struct Closer {
        void operator()(DIR *dir) const { ::closedir(dir); }
    };
    std::unique_ptr<DIR, Closer> m_dir;
};

} // namespace tessaro::transfers
