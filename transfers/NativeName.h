#pragma once

#include <QByteArray>
#include <QString>

namespace tessaro::transfers {

// A name as a folder listing gives it, in the file system's own bytes, and the text the client
// shows and sends to the box for it. Only a name whose text gives back exactly its bytes, both as
// UTF-8 (what the box is sent) and as the local file name encoding (what a path is opened by), is
// faithful: any other text stands for more than one name (an archive's Latin-1 "caf\xe9.txt" and
// the UTF-8 "caf\xef\xbf\xbd.txt" both read "caf\uFFFD.txt"), so a path built from it may open
// another file and a box name made of it belongs to another file.
class NativeName
{
public:
    // The text of a listed name; for a name that is not faithful, a look-alike only fit to show.
    static QString textOf(const QByteArray &native);
    static bool isFaithful(const QByteArray &native, const QString &text);
    static bool isFaithful(const QByteArray &native) { return isFaithful(native, textOf(native)); }

    // Whether the text of a path may stand for a name that is not faithful: some component holds
    // the replacement character, and the folder it lies in (as far as the path leads) lists a
    // name that is not faithful and reads the same. Such a text opens the look-alike, not the
    // file it was made from.
    static bool mayStandForAnother(const QString &path);

    // Why a file whose name is not faithful is not sent.
    static QString failureText();
};

} // namespace tessaro::transfers
