/*
 * Runs the package checks on a short-lived object and logs why a package was refused.
 */
#include "VerifyUpdatePackage.h"

#include "UpdatePackageFile.h"

#include <QDebug>

bool VerifyUpdatePackage(const QString &path)
{
    UpdatePackageFile file;
    QString why;
    if (file.open(path, &why))
        return true;
    qWarning() << "update package refused:" << why;
    return false;
}
