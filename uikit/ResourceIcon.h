#pragma once

#include <QIcon>
#include <QString>

// A picture of the program's resources as an icon that is the same icon for the whole run.
// An icon made from a file name reads the file into a new pixmap, and Qt keeps every size it
// draws of an icon in its process-wide pixmap cache under that pixmap's identity: an icon made
// afresh at every paint leaves a copy there per paint that no later paint finds, and those copies
// pile up to the cache's limit. Bounded by the pictures the program asks for. GUI thread only.
class ResourceIcon
{
public:
    static QIcon of(const QString &path);
};
