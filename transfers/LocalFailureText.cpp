#include "LocalFailureText.h"

#include <cerrno>

namespace tessaro::transfers {

QString localFailureText(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("本地磁盘空间不足");
    case EEXIST:
        return QStringLiteral("本地已有同名文件");
    case EROFS:
        return QStringLiteral("本地磁盘为只读");
    case EINVAL:
    case EILSEQ:
    case ENAMETOOLONG:
        return QStringLiteral("本地文件系统不支持此文件名");
    case EACCES:
    case EPERM:
        // FAT file systems through FUSE also answer EPERM for a name they cannot store.
        return QStringLiteral("本地文件系统拒绝创建此文件");
    default:
        return QStringLiteral("本地文件写入失败");
    }
}

} // namespace tessaro::transfers
