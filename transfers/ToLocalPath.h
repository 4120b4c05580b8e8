#pragma once

#include <QString>

// Replaces the characters Windows forbids in file names by look-alike full-width forms, so box
// names stay portable between the client's platforms (the colon of a leading drive letter is kept). Applied to
// the whole path, folders included; "/" stays the separator.
QString ToLocalPath(const QString &path);

// True when a local path built from box names could leave the folder its caller chose: a "." or
// ".." component, or a NUL character. Downloads refuse such paths.
bool IsEscapingLocalPath(const QString &path);
