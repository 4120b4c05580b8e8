#pragma once

#include "NavigationTypes.h"

#include <QString>

class QObject;
class QWidget;

// What the navigation pane, the path bar and the crumbs read from and ask of the window that
// hosts them: the current location, the view type, and the filter that holds back clicks on
// entries while a listing runs.
class NavigationHost
{
public:
    virtual ~NavigationHost() = default;

    virtual QString getCurrentPath() const = 0;
    // The current display path.
    virtual QString getCurrentRoot() const = 0;
    virtual WorkStation getWorkStation() const = 0;
    // 0 mobile backup, 1 documents, 2 pictures, 3 music, 4 videos, 5 share, 6 safebox, 7 PC backup.
    virtual int getFileType() const = 0;
    // The window itself: the event filter of every entry and crumb, the parent of the sort menu.
    virtual QWidget *navigationWindow() = 0;
    // Lists the shown page again (a new client or document type was chosen).
    virtual void onRefresh() = 0;
    // The title bar's back and forward buttons are shown only where a history step can lead.
    virtual void showUndoRedo(bool visible) = 0;
};
