#pragma once

#include <QString>
#include <QStringList>

// Start-with-the-session entries: desktop files in $XDG_CONFIG_HOME/autostart.
class XdgAutostart
{
public:
    // The client's own entry, and the name older versions used; the uninstaller removes both.
    static QString clientEntryName();
    static QString oldClientEntryName();

    static QString folder();
    static QString entryPath(const QString &fileName);
    static bool exists(const QString &fileName);
    // Writes the entry atomically; the program and its arguments are quoted as the desktop entry
    // format requires, so no path or argument is ever interpreted by a shell.
    static bool write(const QString &fileName, const QString &name, const QString &program,
                      const QStringList &arguments, const QString &workingFolder, const QString &comment);
    static bool remove(const QString &fileName);
    // One Exec= argument, quoted when needed.
    static QString quoteExecArgument(const QString &argument);
};
