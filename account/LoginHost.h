#pragma once

#include <QString>

class QSystemTrayIcon;

// What the sign-in windows ask of the main window. The main window implements it, so the account
// windows do not depend on the main window's class.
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
    // The tray icon, shown when a client started hidden signs in; null when there is none.
    virtual QSystemTrayIcon *systemTray() const { return nullptr; }
};
