#pragma once

#include <QString>

class QSystemTrayIcon;
class QWidget;

// What the sign-in windows, and the dialogs that reach the login window, ask of the main window.
// The main window implements it, so these windows do not depend on the main window's class.
class LoginHost
{
public:
    virtual ~LoginHost() = default;

    // The main window's online flag.
    virtual bool isOnline() const = 0;
    // The application is on its way out; dialogs then close without their usual questions.
    virtual bool isQuitting() const = 0;
    // Opens an address of the login window's links in the web browser.
    virtual void showCode2Widget(const QString &url) = 0;
    // The first update check, 10 s after the login window was built.
    virtual void OnStartAppUpdateCheck() = 0;
    // The login window was dragged; the main window re-checks the screen it follows.
    virtual void MouseReleaseSlot() = 0;
    // The sign-in is done: the main window opens the session and shows itself.
    virtual void showWidgetFromLogin() = 0;
    // The location a session starts at, set before the main window shows.
    virtual void enterStartLocation() {}

    // The login window the main window keeps (the owner of the account SDK's answers), for the
    // dialogs that re-check the account; none where the host keeps no login window.
    virtual QWidget *getLoginWidget() const { return nullptr; }
    // The tray icon, shown when a client started hidden signs in; null when there is none.
    virtual QSystemTrayIcon *systemTray() const { return nullptr; }
};
