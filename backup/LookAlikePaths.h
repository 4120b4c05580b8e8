#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// The folder monitor reports paths as text, and in text every name that is not faithful
// (NativeName) reads as a look-alike: "caf\xe9.txt" and "caf\xef\xbf\xbd.txt" both arrive as
// "caf\uFFFD.txt", and the text opens only the second. A reported path that holds the
// replacement character may therefore stand for entries the text never opens; they are found
// again here by listing the folders along the path in their own bytes.
class LookAlikePaths
{
public:
    // Whether the text may stand for entries other than the one it opens.
    static bool mayHideOthers(const QString &path) { return path.contains(QChar::ReplacementCharacter); }

    // The entries that exist now, read as path (absolute) and are not what path opens: each one's
    // path in its own bytes, with at least one name that is not faithful on the way. Empty for a
    // path that hides none.
    static QVector<QByteArray> hiddenBehind(const QString &path);
};
