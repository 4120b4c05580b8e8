#pragma once

#include <QString>

namespace tessaro::transfers {

// Where a download into target (a local path, its name already mapped by ToLocalPath) keeps its
// bytes until they are whole: target + ".tempdata" when that name fits the file system of the
// folder; otherwise the name is cut and carries a digest of the whole target path, so that the
// file keeps a full-length name of its own, the same task finds its temporary file again on every
// run, and two downloads into one folder never share one.
QString TemporaryPathOf(const QString &target);

} // namespace tessaro::transfers
