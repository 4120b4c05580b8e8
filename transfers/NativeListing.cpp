#include "NativeListing.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace tessaro::transfers {

NativeListing::NativeListing(const QByteArray &nativeFolder)
{
    int fd;
    do {
        fd = ::open(nativeFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return;
    m_dir.reset(::fdopendir(fd));
    if (!m_dir)
        ::close(fd);
}

bool NativeListing::next(QByteArray &name)
{
    if (!m_dir)
        return false;
    while (const struct dirent *found = ::readdir(m_dir.get())) {
        const char *entry = found->d_name;
        if (entry[0] == '.' && (entry[1] == '\0' || (entry[1] == '.' && entry[2] == '\0')))
            continue;
        name = QByteArray(entry);
        return true;
    }
    return false;
}

int NativeListing::descriptor() const
{
    return m_dir ? ::dirfd(m_dir.get()) : -1;
}

QByteArray NativeListing::childPath(const QByteArray &folder, const QByteArray &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

} // namespace tessaro::transfers
