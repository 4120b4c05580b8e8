#pragma once

#include <QString>

// What the session asks of the window that shows it: the overlay while a session ends, the
// messages to the user, and the window's own parts of a session's start, switch and end. The main
// window implements it; tests implement it with a few fields, so the session runs without a window.
class SessionHost
{
public:
    virtual ~SessionHost() = default;

    // The application is on its way out: waits end early, no message is shown and the client
    // does not go back to the login window.
    virtual bool isQuitting() const = 0;

    // A session opens: before its stores open, and once they are open.
    virtual void sessionOpening() = 0;
    virtual void sessionStoresOpened() = 0;

    // The overlay that covers the window while a session ends, with its text; hidden again.
    virtual void showLeavingNotice(const QString &text) = 0;
    virtual void hideLeavingNotice() = 0;
    // A modal message ("警告", "提示") over the window.
    virtual void showSessionMessage(const QString &title, const QString &text) = 0;
    // The session's teardown is done: the overlay goes, the window hides and its navigation goes
    // back to its defaults.
    virtual void closeSessionWindow() = 0;
    // Where the client returns after a session ended: the login window, or the device list with
    // the tokens kept.
    virtual void returnToLogin() = 0;
    virtual void returnToDeviceList() = 0;

    // The window's part of switching to another box: answers on their way from the old box are
    // dropped and the navigation shows the new one.
    virtual void switchDeviceView() = 0;
    // The shown page is listed again (after the token changed).
    virtual void relistShownPage() = 0;
    // The next token refresh, in milliseconds from now.
    virtual void scheduleTokenRefresh(int ms) = 0;

    // The box moves the backup folder: the progress overlay (0 shows it) and its end, which also
    // ends any other overlay the event channel's outcome closes.
    virtual void showBackupMoveProgress(int percent) = 0;
    virtual void endOverlay() = 0;
};
