#pragma once

#include <QString>

// Removes a folder and everything in it, working from open folder handles the way rm -rf does: a
// symbolic link inside the tree is removed as a link and never followed, and a folder that is
// swapped for a link while the removal runs is not entered.
class TreeRemover
{
public:
    struct Outcome {
        bool removed = false;   // the folder is gone
        quint64 entries = 0;    // files, links and folders removed under it
        QString error;          // why not, when not
    };

    // Removes path with its content, but only when path itself is a folder (not a link to one)
    // that belongs to the user we run as; anything else is left untouched and error says why.
    static Outcome removeOwnFolder(const QString &path);
};
