#pragma once

#include <QString>

// The id of a transfer task: lower-case hexadecimal MD5 of source + "$$$" + target. The bytes are
// always UTF-8, so distinct paths never share an id whatever the locale.
QString transferTaskId(const QString &srcPath, const QString &tarPath);
