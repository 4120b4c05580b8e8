#pragma once

#include "SessionRecords.h"
#include "SignInView.h"

#include <QList>
#include <QObject>
#include <QString>

class LoginHost;

// The sign-in before a session exists: the automatic sign-in with the saved session, the
// account SDK's sign-in and the cloud exchange, the choice of a box, the invitation code and the
// way into the main window. It reads and writes the client's settings (g_config), talks to the
// cloud and the box through GlobalReqMgrTools, and tells the login window what to show through
// SignInView; it owns no widget, so it runs without a window.
//
// Every operation runs on the GUI thread; the SDK's answers and the view's questions are waited
// for in nested event loops.
class SignInFlow : public QObject
{
    Q_OBJECT

public:
    // host may be null (no main window): the online flag then comes from the settings.
    SignInFlow(SignInView *view, LoginHost *host, QObject *parent = nullptr);

    // First showing at start-up: automatic sign-in, else the login page.
    void firstShow();
    // The window was opened again by the user: the overlay of a running automatic sign-in, or
    // the retry of one that failed while the client was hidden.
    void windowOpened();
    void onNetworkRestored();
    // The box was lost or left: choose a box again.
    void backToDeviceList();
    void onLoginClicked();
    // The invitation code to another box, then the box's choice.
    void join();

    // The SDK's sign-in, the cloud exchange and the box's choice.
    bool doLogin();
    // Connects to the saved box without the SDK.
    bool doAutoLogin();
    // Checks the saved session and connects to the saved box without the SDK.
    bool tryAutoLogin();
    void enterMainWindow(bool startTracking);
    bool refreshDeviceList();
    // The device list for a sign-in; true once a box is connected and its backup-client record
    // checked.
    bool chooseDevice();
    // Re-verification of the account (the safebox PIN reset): a fresh service ticket and the
    // account's user id, or an error text (empty when the user closed the SDK's window).
    bool getSdkTicket(QString &error, QString &userId, QString &ticket);

    const QList<QuorixPC::DevInfo> &devices() const { return m_devices; }
    bool isRetryOnShow() const { return m_retryOnShow; }
    bool isAutoLoginRunning() const { return m_autoLoginRunning; }

signals:
    // The SDK answered a sign-in, with a ticket or an error.
    void sdkLoginAnswered();

private:
    // The device list for a box already signed in to the cloud; the main window once one is
    // connected.
    void chooseDeviceAndEnter();
    void onSdkLoginOver(const QString &ticket);
    void onSdkLoginError(const QString &error);
    bool isOnline() const;
    // Runs the SDK's login window unless the SDK is still signed in; false with the error text
    // (empty when the user closed the window).
    bool runSdkLogin(QString &error);
    // The SDK sign-out that ends every use of the SDK (at most 2 s).
    void signOutSdk();
    // The sign-out, then the pending error.
    void logoutSdk(const QString &error);
    // The automatic path's message, or the retry on the next showing when started hidden.
    void autoLoginFailed(const QString &message);
    static void clearSavedSession();

    SignInView *m_view;
    LoginHost *m_host;
    QList<QuorixPC::DevInfo> m_devices;
    bool m_sdkLoginOk = false;
    QString m_sdkLoginError;
    bool m_retryOnShow = false;
    bool m_autoLoginRunning = false;
};
