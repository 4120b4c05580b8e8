#pragma once

#include <QString>

class QKeyEvent;

// What the client's name on the box may be, and what its editor lets through.
namespace DeviceNameRules {

// A key press the editor swallows: one of the path and wildcard keys, or one of the punctuation
// texts. The paste shortcut is the editor's own business.
bool swallowsKey(const QKeyEvent *event);
// An input-method commit that is exactly one of the full-width or ASCII signs.
bool swallowsCommit(const QString &commit);
// Simplifies name in place (outer white space dropped, inner runs folded to one space) and
// returns the message that refuses it, or an empty string when it may be sent.
QString check(QString &name);

} // namespace DeviceNameRules
