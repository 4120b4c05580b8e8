/*
 * Builds the upload record for one local path from the folder being browsed and tells whether that
 * folder counts as safebox.
 */
#include "UploadTasks.h"

#include <QFileInfo>

namespace UploadTasks {

bool isSafeboxLocation(int workStation, const QString &currentPath)
{
    return workStation == 2 || currentPath.startsWith(QLatin1String("safebox"));
}

QuorixPC::TransfFileInfo makeTask(const QString &localPath, const QString &currentPath, bool safebox, bool folder)
{
    QuorixPC::TransfFileInfo task;
    task.area = safebox ? TransferArea::Safebox : TransferArea::Normal;
    task.progresstype = folder ? TransferKind::FolderUpload : TransferKind::FileUpload;
    // The name is what follows the last slash, so localPath needs forward slashes and no trailing
    // one.
    task.filename = localPath.section(QLatin1Char('/'), -1);
    task.srcpath = localPath;
    task.allsize = folder ? 0 : QFileInfo(localPath).size();
    task.isdir = folder;
    // Browsing docs\a and uploading C:/x/b.txt gives the target docs/a/b.txt.
    QString target = currentPath;
    target.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!target.endsWith(QLatin1Char('/')))
        target += QLatin1Char('/');
    task.tarpath = target + task.filename;
    return task;
}

}  // namespace UploadTasks
