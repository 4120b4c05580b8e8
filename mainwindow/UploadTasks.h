#pragma once

#include "FileRecords.h"

#include <QString>

// How the main window turns local files picked by the user into upload tasks of the transfer
// controller.
namespace UploadTasks {

// At most this many upload tasks in one list (normal or safebox).
constexpr int kListLimit = 5;

// The browsed location is the safebox: its own area, or a path under "safebox".
bool isSafeboxLocation(int workStation, const QString &currentPath);

// The task that uploads one local file or folder into the folder being browsed.
QuorixPC::TransfFileInfo makeTask(const QString &localPath, const QString &currentPath, bool safebox, bool folder);

}  // namespace UploadTasks
