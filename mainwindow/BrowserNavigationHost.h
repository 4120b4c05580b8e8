#pragma once

#include "NavigationTypes.h"

#include <QString>

// What the browser's navigation asks of the window that shows it: its page of the view stack,
// the navigation pane, the path bar and the shown listing. The main window implements it; tests
// implement it with a few fields, so the navigation runs without a window.
class BrowserNavigationHost
{
public:
    virtual ~BrowserNavigationHost() = default;

    // The page of the view stack: 0 icons, 1 details, 2 time line.
    virtual int browserPage() const = 0;
    virtual void setBrowserPage(int page) = 0;
    // The icon view is still listing: an area switch waits for it.
    virtual bool isCurrentViewListing() const = 0;
    // The time line stops showing (it empties itself).
    virtual void leaveTimeLine() = 0;
    // The navigation pane marks the entry of a location.
    virtual void syncPaneSelection(const QString &displayPath, WorkStation area) = 0;
    virtual void refreshCrumbs() = 0;
    // The shown page is listed again (a sort order changed).
    virtual void relistShownPage() = 0;
    // Answers still on their way to the pane and the path bar are dropped and the path bar's
    // filters go back to their defaults.
    virtual void dropNavigationReplies() = 0;
    // The navigation pane lists the box's PC-backup clients again.
    virtual void reloadPcClients() = 0;
};
