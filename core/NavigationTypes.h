#pragma once

#include <QMetaType>

// The area of the box's file space that a location belongs to. Mobile and PC backups share the
// top folder "backup/"; the area is what tells them apart.
enum WorkStation : int {
    MobileStation = 0,   // "backup/", the phones' backups
    ShareStation = 1,    // "share/", the box's shared folder
    SafeboxStation = 2,  // "safebox/"
    PcStation = 3,       // "backup/", the PCs' backups
};

// Why the browser's location changed. The numbers travel in signals between the main window,
// the path bar, the file views and the transfer windows; 1 and 2 are not used.
enum PathChangedReason : int {
    ReasonOpenFolder = 0,     // a folder was opened in a file view
    ReasonJump = 3,           // a pane entry, a crumb, or a transfer window's open-folder
    ReasonHistory = 4,        // back or forward
    ReasonAreaSwitch = 5,     // the navigation pane switched the area
    ReasonSessionStart = 6,   // entering a box: "backup/" in the PC backups
    ReasonSearch = 7,         // a search; the path carries the search text
};

Q_DECLARE_METATYPE(WorkStation)
Q_DECLARE_METATYPE(PathChangedReason)
