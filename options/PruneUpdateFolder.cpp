#include "PruneUpdateFolder.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

QFileInfoList PruneUpdateFolder(const QString &folder)
{
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Time);
    for (int i = 2; i < entries.size(); ++i) {
        const QByteArray native = QFile::encodeName(entries[i].absoluteFilePath());
        struct stat st {};
        // Only what is still a regular file now; a link put in its place stays.
        if (::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(native.constData()) != 0)
            qWarning() << "update folder: cannot remove" << entries[i].fileName();
    }
    return entries;
}
