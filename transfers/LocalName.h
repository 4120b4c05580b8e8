#pragma once

#include <QString>

namespace tessaro::transfers {

// The longest file name Linux allows on any file system, in bytes.
constexpr int kLongestLocalName = 255;

// The longest name, in bytes, the file system holding folder takes (asked of the folder, or of
// its nearest parent that exists), never more than kLongestLocalName.
int NameMaxOf(const QString &folder);

// The local name for a file or folder name that came from the box: always exactly one path
// component, so that a download never writes outside the folder the user chose. Separators
// ("/", "\\") and NUL become "_", an empty name or "." or ".." gets underscores instead, and a
// name longer than maxBytes (after ToLocalPath has widened its characters) is shortened on a
// character boundary, keeping a short extension. A name that fits is kept whole: only the
// download's temporary file gives way to it (TemporaryPathOf).
QString LocalNameOf(const QString &boxName, int maxBytes = kLongestLocalName);

// Whether LocalNameOf had to shorten boxName to give localName (not just replace characters).
bool IsShortenedLocalName(const QString &boxName, const QString &localName);

} // namespace tessaro::transfers
