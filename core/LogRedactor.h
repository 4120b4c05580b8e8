#pragma once

#include <QString>

// Masks secrets before a message reaches the log file: values of session, token, refresh token,
// key, code, ticket, password and PIN parameters in URLs and form bodies ("s=" included), the
// string values of such keys in JSON, and bearer credentials.
QString RedactSecrets(const QString &message);
