#pragma once

#include <QString>

// Masks secrets before a message reaches the log file: values of session, token, refresh token,
// key, code, ticket, password and PIN parameters in URLs and form bodies ("s=" included), the
// string values of such keys in JSON, and bearer credentials.
QString RedactSecrets(const QString &message);

// Whether the size UTF-8 bytes at utf8 reach the log as they are: QString::fromUtf8 reads them
// and QString::toUtf8 writes them back unchanged, and RedactSecrets leaves that text alone.
// Answered on the bytes, without decoding them; false also where that cannot be told without
// decoding (the two non-ASCII letters that fold to ASCII name letters).
bool Utf8LoggedAsIs(const char *utf8, int size);
