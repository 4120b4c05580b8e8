#pragma once

class AppUpdateWidget;

// What the update dialogs and the installer start ask of the main window. The main window
// implements it, so these classes do not depend on the main window's class.
class UpdateHost
{
public:
    virtual ~UpdateHost() = default;

    // The main window's online flag; it picks the update dialog's error texts.
    virtual bool isOnline() const = 0;
    // Quits the client (after the installer has started).
    virtual void quitApp() = 0;
    // The one update dialog the main window owns.
    virtual AppUpdateWidget *getAppUpdateWidget() = 0;
};
