/*
 * Decides from a task record's columns whether a download left a temporary file behind, and
 * removes that file through LocalFolder.
 */
#include "KeptDownloadBytes.h"

#include "LocalFolder.h"
#include "TaskResult.h"
#include "TemporaryName.h"
#include "ToLocalPath.h"
#include "TransfDB.h"

#include <QDebug>

void KeptDownloadBytes::dropFor(const QStringList &row)
{
    if (row.size() != TransfDB::kColumns)
        return;
    const bool fileDownload = row.at(TransfDB::ProgressType) == QString::number(transferKindValue(TransferKind::FileDownload));
    const bool failed = row.at(TransfDB::Status) == QString::number(taskResultValue(TaskResult::Failed));
    // Text that is no number converts to 0, so such a record removes nothing.
    if (!fileDownload || !failed || row.at(TransfDB::FSendSize).toDouble() <= 0)
        return;
    const QString target = ToLocalPath(row.at(TransfDB::TarPath));
    const QString folder = tessaro::transfers::LocalFolder::folderOf(target);
    // A failed removal is only logged; the caller gets no result.
    if (!tessaro::transfers::LocalFolder::removeOwnFileBelow(folder, tessaro::transfers::TemporaryPathOf(target)))
        qInfo() << "could not remove the kept bytes of a deleted download record";
}
