#pragma once

#include <QJsonValue>
#include <QString>

// How the box's and the cloud's reply members are read. Replies are loosely typed: the same
// member arrives as a number from one firmware and as a text from another, so each reader says
// which forms it accepts; anything else gives the zero value.
namespace JsonFields {

// A JSON number that holds an integer; a text or a fraction gives 0.
int integer(const QJsonValue &value);
// A JSON number, or a text holding a decimal integer.
int integerOrText(const QJsonValue &value);
// A JSON number, or a text holding a number.
double numberOrText(const QJsonValue &value);
// numberOrText cut to an integer towards zero (0 when out of range).
int truncatedNumberOrText(const QJsonValue &value);
// A JSON number cut to a 64-bit integer towards zero; anything else (or out of range) gives 0.
qint64 truncatedNumber(const QJsonValue &value);
// A JSON bool as it is; a JSON number is true when it is not zero; anything else is false.
bool flag(const QJsonValue &value);
// A JSON text; anything else gives an empty text.
QString text(const QJsonValue &value);
// A JSON text as is, a JSON number as its decimal text (the form user ids are compared in).
QString textOrNumber(const QJsonValue &value);
// A JSON text that can stand as a token or a user id: printable ASCII without spaces. Anything else
// gives an empty text, so a value that could add a line or a field to a request, the settings file
// or a playlist is never taken.
QString token(const QJsonValue &value);

} // namespace JsonFields
