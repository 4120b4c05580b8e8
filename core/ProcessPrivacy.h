#pragma once

#include <QStringList>

// What the client does first, before it makes any file or starts any thread: other users of the
// computer get no access to anything it creates (logs, stores and their side files, caches,
// temporary and downloaded files), and the programs it starts (media player, desktop opener,
// update installer) do not inherit the settings that carry keys.
class ProcessPrivacy
{
public:
    // Sets the file-creation mask to 077, reads the settings once, then removes the key settings
    // from the process environment. Call before any other thread runs: the environment is not
    // safe to change while another thread reads it.
    static void applyAtStart();
    // The environment variables of the settings that hold keys.
    static QStringList keySettingNames();
};
