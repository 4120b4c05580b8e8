#pragma once

#include <QString>

// True when the file is the package this run's last check found, unchanged (see UpdatePackageFile).
bool VerifyUpdatePackage(const QString &path);
