#pragma once

#include "SDragableShadowWidget.h"
#include "SessionRecords.h"
#include "SignInView.h"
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
class SignInFlow;
class SPushButton;

// The window in which a user signs in before the main window opens, and the owner of what the
// client needs before a session exists: the client's identity and the tunnel thread. Page 0 is
// the login page, page 1 the page shown when the account has no box. The sign-in itself is the
// SignInFlow it owns; this window is that flow's view.
//
// Every operation runs on the GUI thread; the sign-in procedures wait in nested event loops, so
// the window keeps painting, and the loading overlay keeps the user from starting a second one.
class LoginWidget : public SDragableShadowWidget, private SignInView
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
    void showNoNetworkBox() override;
    void updateDpi(double scale);
    // Re-verification of the account (the safebox PIN reset): a fresh service ticket and the
    // account's user id, or an error text (empty when the user closed the SDK's window).
    bool getSdkTicket(QString &error, QString &userId, QString &ticket);

    // Checks the saved session and connects to the saved box without the SDK.
    bool tryAutoLogin();
    void enterMainWindow(bool startTracking);

    void showLoading(bool show, bool animated = true) override;
    void setAgreementVisible(bool visible) override;
    bool refreshDeviceList();
    bool chooseDevice();
    void hideNoNetworkBox() override;

    // For the windows and tests that look at the state.
    int currentPage() const;
    const QList<QuorixPC::DevInfo> &deviceList() const;
    bool isLoadingShown() const override;
    bool isRetryOnShow() const;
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
    // Every road that shows the window: centred on its screen when it appears, normal and active.
    void present();
    void applyStyleSheet();
    QString loginDescriptionHtml() const;

    // SignInView
    void showWindow() override;
    bool isWindowHidden() const override;
    void showLoginPage() override;
    void showNoDevicePage() override;
    void showWarning(const QString &title, const QString &text) override;
    Answer askDevice(const QList<QuorixPC::DevInfo> &devices, const QuorixPC::M2mInfo *tunnel,
                     QString &connected) override;
    Answer askAccessPassword(const QString &sn, const QString &salt) override;
    Answer askInvitationCode() override;
    void closeForMainWindow() override;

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
    SignInFlow *flow = nullptr;
    QString m_sBios;
    QString m_sBoard;
    double scale = 1.0;
    QString description;
};

