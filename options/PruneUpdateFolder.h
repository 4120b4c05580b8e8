#pragma once

#include <QFileInfoList>
#include <QString>

// Lists the folder's regular files, newest first, and deletes all but the two newest. The
// listing is returned as it was read.
QFileInfoList PruneUpdateFolder(const QString &folder);
