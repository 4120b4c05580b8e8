#pragma once

#include <QString>

#include <functional>

class QObject;

namespace tessaro::platform {

// Shows a local file selected in the desktop's file manager (org.freedesktop.FileManager1 over
// the session bus); when no file manager answers, the folder holding it is opened instead.
// Returns at once: the answer is awaited on the event loop, and nothing is started through a
// shell. When nothing on the desktop could show the folder, failed runs (at once without a session
// bus, else once the bus has answered, and then only while context, when one was given, lives).
void RevealInFolder(const QString &path, QObject *context = nullptr, std::function<void()> failed = {});

} // namespace tessaro::platform
