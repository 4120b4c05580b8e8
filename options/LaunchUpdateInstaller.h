#pragma once

#include <QString>

class UpdateHost;

// Checks the package once more, starts it (no shell) with "/sleep" and "/LOG=<installer log>"
// and quits the client through the host when it started; up to 3 tries. When it does not start
// the client keeps running.
void LaunchUpdateInstaller(const QString &path, UpdateHost *host);
