#pragma once

#include <QString>

// The client's private base folder ($XDG_CACHE_HOME/TessaroApp) and the fixed layout under it.
// The base is created with mode 0700; a base that is a symlink, is not a folder, belongs to
// another user or cannot be written is refused, because settings, logs and tokens go there.
class ClientFolders
{
public:
    static QString basePath();
    static QString configPath();   // configure.ini
    static QString debugPath();    // debugs/
    static QString crashDumpPath();  // debugs/log.dmp
    static QString dbPath();       // db/

    // Creates or checks the base folder. On refusal returns false and a Chinese message for the
    // user in *error (the reason is also logged).
    static bool ensureBase(QString *error = nullptr);
    // The same checks for any folder; used by ensureBase and by tests.
    static bool ensurePrivateFolder(const QString &path, QString *error);
};
