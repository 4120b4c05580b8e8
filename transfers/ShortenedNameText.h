#pragma once

#include <QString>

namespace tessaro::transfers {

// What a finished download says when names from the box were too long for the local file system
// and were saved shortened: count of them, the first one's box name and the name it was saved
// under. Empty when count is 0.
QString shortenedNameText(int count, const QString &boxName, const QString &savedName);

} // namespace tessaro::transfers
