#pragma once

#include <QString>

namespace tessaro::transfers {

// The local name for a file or folder name that came from the box: always exactly one path
// component, so that a download never writes outside the folder the user chose. Separators
// ("/", "\\") and NUL become "_", an empty name or "." or ".." gets underscores instead, and a
// name too long for the local file system is shortened (keeping a short extension) so that it and
// its temporary ".tempdata" form both fit, also after ToLocalPath has widened its characters.
QString LocalNameOf(const QString &boxName);

} // namespace tessaro::transfers
