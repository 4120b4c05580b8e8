#pragma once

#include <QByteArray>
#include <QString>

// Where the update library works and what it is told: the client's version, the private
// download folder, the installer's log file, and the initialisation document.
class UpdateSetup
{
public:
    // The client's own version, as the About box shows it.
    static QString clientVersion();
    // <base>/AppUpdate, without a trailing slash.
    static QString downloadFolder();
    // <base>/debugs/upgrade.txt
    static QString upgradeLogPath();
    // The initialisation document, in Qt's indented form.
    static QByteArray initDocument();
    // Creates the private folders and hands the library its settings (also before the first
    // initialisation, so an early check uses them). False when a folder is refused.
    static bool prepareLibrary();
};
