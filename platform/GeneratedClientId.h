#pragma once

#include <QString>

// A random 128-bit client id kept in a file of the client's private folder, for machines that
// offer no serial and no machine id (containers, minimal systems). It is made once and read back
// on every later start, so the client keeps one identity.
//
// The file holds 32 lower-case hex digits. A file that is a symbolic link, is not a regular file,
// belongs to another user or holds anything else is not trusted: a new id replaces it (logged).
// When the file cannot be written the id made for this process is kept in memory, so the client
// still has one identity for as long as it runs.
class GeneratedClientId
{
public:
    // The id stored at path, made and stored first when needed. Never empty.
    static QString readOrCreate(const QString &path);

    // 32 lower-case hex digits and nothing else.
    static bool isWellFormed(const QString &id);
};
