#pragma once

#include <QString>

// Replaces the characters Windows forbids in file names by look-alike full-width forms, so box
// names stay portable between the client's platforms. Only the last component of path is mapped:
// it is the name that came from the box, while the folders before it are the ones the user chose
// (or the client's own), which are used exactly as they are. "/" stays the separator.
QString ToLocalPath(const QString &path);

// True when a local path built from box names could leave the folder its caller chose: a "." or
// ".." component, or a NUL character. Downloads refuse such paths.
bool IsEscapingLocalPath(const QString &path);
