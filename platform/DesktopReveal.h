#pragma once

#include <QString>

namespace tessaro::platform {

// Shows a local file selected in the desktop's file manager (org.freedesktop.FileManager1 over
// the session bus); when no file manager answers, the folder holding it is opened instead.
// Returns at once: the answer is awaited on the event loop, and nothing is started through a
// shell.
void RevealInFolder(const QString &path);

} // namespace tessaro::platform
