#include "OpenableFile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>

namespace tessaro::transfers {

namespace {

// Programs and scripts of Windows and of Linux desktops; compared without case.
const QStringList &runnableSuffixes()
{
    static const QStringList suffixes{
        QStringLiteral("exe"),  QStringLiteral("msi"),      QStringLiteral("bat"),
        QStringLiteral("cmd"),  QStringLiteral("com"),      QStringLiteral("scr"),
        QStringLiteral("pif"),  QStringLiteral("vbs"),      QStringLiteral("js"),
        QStringLiteral("jse"),  QStringLiteral("wsf"),      QStringLiteral("ps1"),
        QStringLiteral("lnk"),  QStringLiteral("desktop"),  QStringLiteral("sh"),
        QStringLiteral("bash"), QStringLiteral("run"),      QStringLiteral("bin"),
        QStringLiteral("appimage"), QStringLiteral("jar"),  QStringLiteral("py"),
        QStringLiteral("pl"),   QStringLiteral("rb"),       QStringLiteral("deb"),
        QStringLiteral("rpm"),  QStringLiteral("flatpakref")};
    return suffixes;
}

} // namespace

bool IsSafeToOpen(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))
        return false;
    return !IsRunnableName(path);
}

bool IsRunnableName(const QString &name)
{
    const QString suffix = QFileInfo(name).suffix();
    for (const QString &runnable : runnableSuffixes())
        if (suffix.compare(runnable, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace tessaro::transfers
