#pragma once

#include <QString>

namespace tessaro::transfers {

// Whether a file fetched from the box may be handed to the desktop to open with its default
// application: a plain file (no link), without an execute permission, whose extension does not
// name a program or script that a desktop would run instead of showing.
bool IsSafeToOpen(const QString &path);

// Whether a file name's extension names a program or script that a desktop would run instead of
// showing (compared without case).
bool IsRunnableName(const QString &name);

} // namespace tessaro::transfers
