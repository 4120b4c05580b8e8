#pragma once

#include <QByteArray>
#include <QString>

// Debug lines of the request layer. URLs, bodies and replies carry the session token (and the
// cloud's tokens and codes), so every line is masked here, before it can reach any log or the
// console.
namespace ApiLog {

// Whether a debug line would be kept anywhere at all. A line is often a whole reply: callers
// ask first and skip putting it together when it would be dropped.
bool keepsLines();

// A fixed text of our own, written as it is.
void line(const char *fixedText);
void line(const QString &text);
void line(const QByteArray &utf8);

} // namespace ApiLog
