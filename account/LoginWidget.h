#pragma once

#include "SDragableShadowWidget.h"
#include "SessionRecords.h"
#include "SmbiosReader.h"

#include <QList>
#include <QString>

class ClickedLabel;
class LoginHost;
class NoNetworkMessageBox;
class QCheckBox;
class QLabel;
class QMovie;
class QPushButton;
class QStackedWidget;
class SPushButton;

// The window in which a user signs in before the main window opens, and the owner of what the
// client needs before a session exists: the client's identity, the tunnel thread, the account
// SDK's answers. Page 0 is the login page, page 1 the page shown when the account has no box.
//
// Every operation runs on the GUI thread; the sign-in procedures wait in nested event loops, so
// the window keeps painting, and the loading overlay keeps the user from starting a second one.
class LoginWidget : public SDragableShadowWidget
{
    Q_OBJECT

public:
    // The main window passes no parent and itself; the identity then comes from the sources the
    // settings name. A test may hand in its own reader.
    LoginWidget(QWidget *parent, LoginHost *mainWidget);
    LoginWidget(QWidget *parent, LoginHost *mainWidget, const SmbiosReader &firmware);
    // The reader of the settings' identity sources, with the generated id kept in the base folder.
    static SmbiosReader firmwareFromSettings();
    ~LoginWidget() override;

    // First showing at start-up: automatic sign-in, else the login page.
    void MyFirstLoginShow();
    // The user opens the client (tray, second start).
    void showLoginWidget();
    // Back to the login page after a log-out or a removal.
    void showAfterLogout();
    // The box was lost or left: choose a box again.
    void backToDeviceList();
    void onNetworkRestored();
    void showNoNetworkBox();
    void updateDpi(double scale);
    // Re-verification of the account (the safebox PIN reset): a fresh service ticket and the
    // account's user id, or an error text (empty when the user closed the SDK's window).
    bool getSdkTicket(QString &error, QString &userId, QString &ticket);

    // Checks the saved session and connects to the saved box without the SDK.
    bool tryAutoLogin();
    void enterMainWindow(bool startTracking);

    void showLoading(bool show, bool animated = true);
    void setAgreementVisible(bool visible);
    bool refreshDeviceList();
    bool chooseDevice();
    void hideNoNetworkBox();

    // For the windows and tests that look at the state.
    int currentPage() const;
    const QList<QuorixPC::DevInfo> &deviceList() const { return devices; }
    bool isLoadingShown() const;
    bool isRetryOnShow() const { return retryOnShow; }
    QPushButton *loginButtonWidget() const { return loginButton; }

public slots:
    void onClose();
    void onLoginClicked();
    bool doLogin();
    bool doAutoLogin();
    void OpenUrlSlot();
    void OnM2mConnectSlot(int state);
    void OnJoinBtnClickedSlot();

signals:
    void loginover(QString ticket);
    void loginerror(QString error);
    void quorixloginover();
    void logoutover();
    void logouterror(QString error);
    void OnLinkOpenUrlSignal(QString url);
    void m2mconnected(int state);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setupUi();
    void setupNoDevicePage(QWidget *page);
    void applyStyleSheet();
    void onSdkLoginOver(const QString &ticket);
    void onSdkLoginError(const QString &error);
    // The SDK sign-out that ends every use of the SDK (at most 2 s), then the pending error.
    void logoutSdk(const QString &error);
    void signOutSdk();
    // Runs the SDK's login window unless the SDK is still signed in; false with the error text
    // (empty when the user closed the window).
    bool runSdkLogin(QString &error);
    // The automatic path's message, or the retry on the next showing when started hidden.
    void autoLoginFailed(const QString &message);
    void clearSavedSession();
    QString loginDescriptionHtml() const;

    LoginHost *mainWidget = nullptr;
    QWidget *loadingOverlay = nullptr;
    QLabel *loadingLabel = nullptr;
    QMovie *loadingMovie = nullptr;
    QLabel *logoLabel = nullptr;
    QWidget *titleBar = nullptr;
    SPushButton *closeButton = nullptr;
    SPushButton *minButton = nullptr;
    QStackedWidget *pages = nullptr;
    QLabel *pictureLabel = nullptr;
    QPushButton *loginButton = nullptr;
    QCheckBox *agreeBox = nullptr;
    ClickedLabel *agreeLabel = nullptr;
    ClickedLabel *licenceLink = nullptr;
    QLabel *andLabel = nullptr;
    ClickedLabel *privacyLink = nullptr;
    QLabel *welcomeLabel = nullptr;
    QLabel *descriptionLabel = nullptr;
    QLabel *noDevicePicture = nullptr;
    QLabel *noDeviceTitle = nullptr;
    QLabel *noDeviceLine1 = nullptr;
    QLabel *noDeviceLine2 = nullptr;
    QLabel *noDeviceLine3 = nullptr;
    QLabel *noDeviceLine4 = nullptr;
    QPushButton *m_pLogoutBtn = nullptr;
    QPushButton *joinButton = nullptr;
    NoNetworkMessageBox *noNetworkBox = nullptr;
    QList<QuorixPC::DevInfo> devices;
    bool sdkLoginOk = false;
    QString sdkLoginError;
    QString m_sBios;
    QString m_sBoard;
    double scale = 1.0;
    bool retryOnShow = false;
    QString description;
    bool autoLoginRunning = false;
};

// The one login window, set at the end of its construction.
extern LoginWidget *g_loginWidget;
