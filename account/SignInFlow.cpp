/*
 * Takes the user from the login window to the main window. A saved session is tried first through
 * doAutoLogin(), which goes straight to the saved box; otherwise doLogin() gets a ticket from the
 * account SDK, trades it for tokens in the cloud and lets the user choose a box. Success on either
 * way ends in enterMainWindow(). The steps share g_config and m_devices. Many of them wait while
 * events go on being handled, so the flow may be deleted or a quit requested meanwhile; that is
 * why QuitRequest::pending() and the QPointer guards are tested after such calls.
 */
#include "SignInFlow.h"

#include "ApiLog.h"
#include "Analytics.h"
#include "CommonUtils.h"
#include "GlobalConfig.h"
#include "GlobalReqMgrTools.h"
#include "HttpThread.h"
#include "LoginHost.h"
#include "NestedWait.h"
#include "OAuthExchange.h"
#include "QuitRequest.h"
#include "SdkAnswers.h"
#include "SdkListeners.h"
#include "StartRequest.h"
#include "TessaroSettings.h"
#include "TunnelControl.h"

#include <QDebug>
#include <QEventLoop>
#include <QHostInfo>
#include <QPointer>
#include <QSharedPointer>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {

constexpr int kExchangeLimitMs = 10000;
constexpr int kExchangeSeconds = 10;
constexpr int kSdkSignOutLimitMs = 2000;

const IdraSdk::LoginOptions kLoginOptions = {"", "", "1", "", "1", "1", "1", "", "", ""};

std::string realm()
{
    return TessaroSettings::get().sdkRealm.toStdString();
}

// All three values are needed. clearSavedSession() empties exactly these, so after it this is
// false until a new sign-in fills them.
bool hasSavedSession(const QuorixPC::UserConfig &saved)
{
    return !saved.device.sn.isEmpty() && !saved.refreshToken.isEmpty() && !saved.session.isEmpty();
}

} // namespace

// The slots belong to this object, so answers emitted on the SDK's own thread are queued to the
// flow's thread. The host may be null; its uses are guarded, and isOnline() then falls back to
// g_config.
SignInFlow::SignInFlow(SignInView *view, LoginHost *host, QObject *parent)
    : QObject(parent), m_view(view), m_host(host)
{
    connect(SdkAnswers::instance(), &SdkAnswers::loginover, this, &SignInFlow::onSdkLoginOver);
    connect(SdkAnswers::instance(), &SdkAnswers::loginerror, this, &SignInFlow::onSdkLoginError);
}

bool SignInFlow::isOnline() const
{
    return m_host ? m_host->isOnline() : g_config.isOnline;
}

// ---------------------------------------------------------------------------------------------
// Showing

void SignInFlow::firstShow()
{
    qDebug("MyFirstLoginShow");
    QPointer<SignInFlow> self(this);
    m_view->showLoading(true, true);
    bool offlineNotice = false;
    // Online, the automatic sign-in is tried and the agreement appears only if it fails. Offline,
    // a user with a saved session gets the no-network notice instead of the agreement.
    if (isOnline()) {
        // A visible start shows the window before the sign-in, so the user sees the loading state;
        // a hidden start stays out of sight throughout.
        if (!g_config.startHidden)
            m_view->showWindow();
        // Lets windowOpened() know that a sign-in is already running, so that it restores the
        // loading state and does not start another.
        m_autoLoginRunning = true;
        const bool entered = tryAutoLogin();
        // A quit during the sign-in wins: nothing more is shown.
        if (!self || QuitRequest::pending())
            return;
        m_autoLoginRunning = false;
        m_view->showLoading(false, true);
        if (entered) {
            qDebug("MyFirstLoginShow: AutoLogin  return");
            return;
        }
        m_view->setAgreementVisible(true);
    } else {
        qDebug("MyFirstLoginShow:No NetWork");
        if (hasSavedSession(g_config.currentUser))
            offlineNotice = true;
        else
            m_view->setAgreementVisible(true);
    }
    m_view->showLoading(false, true);
    if (g_config.startHidden) {
        qDebug("MyFirstLoginShow: return");
        return;
    }
    m_view->showWindow();
    g_config.startHidden = false;
    // Shown only now, when the window is up. A hidden start has returned above without it.
    if (offlineNotice)
        m_view->showNoNetworkBox();
}

void SignInFlow::windowOpened()
{
    if (m_autoLoginRunning) {
        if (!m_view->isLoadingShown())
            m_view->showLoading(true, true);
    } else if (m_retryOnShow) {
        // Cleared before firstShow(), which can set it again when the new attempt fails; clearing
        // it afterwards would lose that request.
        m_retryOnShow = false;
        m_view->setAgreementVisible(false);
        firstShow();
    }
}

void SignInFlow::onNetworkRestored()
{
    QPointer<SignInFlow> self(this);
    // The order matters: the guard is read after the sign-in, during which the flow may have been
    // deleted. The notice goes away only if the main window was entered.
    if (tryAutoLogin() && self)
        m_view->hideNoNetworkBox();
}

void SignInFlow::backToDeviceList()
{
    m_view->setAgreementVisible(false);
    // With the flag still set, enterMainWindow() would treat this as a hidden start and put the
    // client in the tray.
    g_config.startHidden = false;
    m_view->showWindow();
    if (!refreshDeviceList() || QuitRequest::pending())
        return;
    if (m_devices.isEmpty()) {
        m_view->showNoDevicePage();
        return;
    }
    chooseDeviceAndEnter();
}

void SignInFlow::onLoginClicked()
{
    if (!isOnline()) {
        m_view->showNoNetworkBox();
        return;
    }
    QPointer<SignInFlow> self(this);
    m_view->showLoading(true, false);
    QuorixPC::UserConfig &saved = g_config.currentUser;
    bool signedIn = false;
    // The sid and domain are required beyond hasSavedSession(), because doAutoLogin() opens the
    // tunnel with them.
    if (hasSavedSession(saved) && !saved.device.sid.isEmpty() && !saved.device.domain.isEmpty()) {
        g_config.sessionInfo.refreshToken = saved.refreshToken;
        g_config.sessionInfo.token = saved.session;
        bool found = false;
        if (refreshDeviceList()) {
            // The saved box must still be in the account's list. Unlike in tryAutoLogin(), a list
            // that cannot be fetched also leads to the full sign-in below.
            for (const QuorixPC::DevInfo &device : qAsConst(m_devices))
                found = found || device.sn == saved.device.sn;
        }
        signedIn = found && doAutoLogin();
        if (!self || QuitRequest::pending())
            return;
    }
    if (!signedIn) {
        // The old session goes first, so a full sign-in that fails does not leave it behind to be
        // tried again.
        clearSavedSession();
        signedIn = doLogin();
        if (!self || QuitRequest::pending())
            return;
    }
    g_config.sessionInfo.isLogin = signedIn;
    if (signedIn)
        enterMainWindow(true);
    else
        m_view->showLoading(false, true);
}

void SignInFlow::join()
{
    m_view->showLoading(true, false);
    const SignInView::Answer answer = m_view->askInvitationCode();
    // Gone means that there is no view left to work with, so it must not be touched, not even to
    // end the loading state.
    if (answer == SignInView::Answer::Gone)
        return;
    if (answer != SignInView::Answer::Accepted) {
        m_view->showLoading(false, true);
        return;
    }
    refreshDeviceList();
    if (QuitRequest::pending())
        return;
    m_view->setAgreementVisible(false);
    m_view->showLoginPage();
    chooseDeviceAndEnter();
}

void SignInFlow::chooseDeviceAndEnter()
{
    QPointer<SignInFlow> self(this);
    g_config.sessionInfo.isLogin = chooseDevice();
    if (!self || QuitRequest::pending())
        return;
    // False is passed because this path does not switch on usage tracking.
    if (g_config.sessionInfo.isLogin)
        enterMainWindow(false);
    else
        m_view->showLoading(false, true);
}

// ---------------------------------------------------------------------------------------------
// Devices

void SignInFlow::clearSavedSession()
{
    // Only the in-memory record changes, and only in these three values: the user name, sid and
    // domain stay.
    g_config.currentUser.device.sn.clear();
    g_config.currentUser.refreshToken.clear();
    g_config.currentUser.session.clear();
}

bool SignInFlow::refreshDeviceList()
{
    // Emptied first, so boxes from an earlier list do not survive a failed request.
    m_devices.clear();
    // The error text is dropped here; callers learn only that the request failed.
    QString unshown;
    return GlobalReqMgrTools::instance()->getDeviceList(m_devices, unshown);
}

bool SignInFlow::chooseDevice()
{
    QString connected;
    if (QuitRequest::pending())
        return false;
    // An accepted answer alone is not enough: without the name of a connected box nothing was
    // chosen. The null pointer says that there is no saved box to offer, unlike the call in
    // doAutoLogin().
    if (m_view->askDevice(m_devices, nullptr, connected) != SignInView::Answer::Accepted || connected.isEmpty()
        || QuitRequest::pending())
        return false;
    QString unshown;
    return GlobalReqMgrTools::instance()->checkBackupClient(unshown);
}

// ---------------------------------------------------------------------------------------------
// The account SDK

void SignInFlow::onSdkLoginOver(const QString &)
{
    // Stored before the signal, since runSdkLogin() reads it as soon as it wakes. The ticket in
    // the signal is not used; doLogin() and getSdkTicket() fetch theirs with GetST().
    m_sdkLoginOk = true;
    emit sdkLoginAnswered();
}

void SignInFlow::onSdkLoginError(const QString &error)
{
    m_sdkLoginOk = false;
    m_sdkLoginError = error;
    emit sdkLoginAnswered();
}

// Returns true once the SDK is signed in. On false, an empty error means that there is nothing to
// tell the user: the SDK window was closed or the program is ending.
bool SignInFlow::runSdkLogin(QString &error)
{
    const int init = g_idraSdk->Init(realm(), nullptr, nullptr, nullptr);
    if (init != 0) {
        qDebug() << QStringLiteral("quorix sdk 初始化失败 code: %1").arg(init);
        error = QStringLiteral("quorix sdk 初始化失败");
        return false;
    }
    // Already signed in: no window is opened and no answer is awaited.
    if (g_idraSdk->GetLoginStatus(realm()) == 1) {
        m_sdkLoginOk = true;
    } else {
        // Connected before Login(): a scripted or fast SDK may answer before we start waiting.
        QEventLoop loop;
        connect(this, &SignInFlow::sdkLoginAnswered, &loop, &QEventLoop::quit);
        // quit() has no effect on a loop that is not running yet. An answer that comes inside
        // Login() is therefore remembered here; without the flag, exec() would wait for a second
        // one that never comes.
        bool answered = false;
        const QMetaObject::Connection seen =
            connect(this, &SignInFlow::sdkLoginAnswered, this, [&answered] { answered = true; });
        const int login = g_idraSdk->Login(realm(), g_loginListener, kLoginOptions);
        if (login != 0) {
            disconnect(seen);
            qDebug() << QStringLiteral("quorix sdk 登录失败 %1").arg(login);
            error = QStringLiteral("quorix sdk 登录失败");
            return false;
        }
        // The SDK answers exactly once, also when its window is closed; there is no time limit:
        // the window is the user's to finish.
        if (!answered && QuitRequest::endsWait(loop))
            loop.exec();
        // This connection belongs to the flow, which outlives the call, and its handler writes to
        // a local variable. It must be cut before that variable goes, on the failure path above as
        // well.
        disconnect(seen);
    }
    // The program is ending: whatever the SDK says, there is nothing to report.
    if (QuitRequest::pending()) {
        error.clear();
        return false;
    }
    if (!m_sdkLoginOk) {
        if (m_sdkLoginError.endsWith(QString::fromLatin1(IdraSdk::closedSuffix()))) {
            error.clear();
            return false;
        }
        qDebug() << "quorix login " << m_sdkLoginError;
        error = QStringLiteral("quorix sdk 登录失败");
        return false;
    }
    return true;
}

void SignInFlow::signOutSdk()
{
    // Nothing to sign out, so callers may use this on every path, also after a failed sign-in.
    if (g_idraSdk->GetLoginStatus(realm()) != 1)
        return;
    // Both ends of the wait are armed before Logout(): an SDK may answer at once. The wait lasts
    // 2 s at most, also when the SDK never answers.
    QEventLoop loop;
    bool answered = false;
    // Tied to the loop, like the timer below: when the loop is destroyed both go with it, and a
    // late answer cannot reach the locals.
    connect(SdkAnswers::instance(), &SdkAnswers::logoutover, &loop, [&loop, &answered] {
        answered = true;
        loop.quit();
    });
    QTimer::singleShot(kSdkSignOutLimitMs, &loop, &QEventLoop::quit);
    g_idraSdk->Logout(realm(), g_logoutListener);
    if (!answered && QuitRequest::endsWait(loop))
        loop.exec();
}

void SignInFlow::logoutSdk(const QString &error)
{
    // Signing out comes before the warning, so the SDK session is not left open while the user
    // reads it.
    signOutSdk();
    if (error.isEmpty() || QuitRequest::pending())
        return;
    qDebug() << "login error " << error;
    m_view->showWarning(QStringLiteral("登录异常"), error);
}

bool SignInFlow::doLogin()
{
    // Has to be declared before exitAction: locals are destroyed in reverse order, and the
    // destructor still reads this text. Paths that leave it empty end without a warning.
    QString pending;
    // Whatever happens below, the SDK is signed out again and the pending error shown.
    struct ExitAction {
        SignInFlow *flow;
        QString &pending;
        ~ExitAction() { flow->logoutSdk(pending); }
    } exitAction{this, pending};

    if (!runSdkLogin(pending))
        return false;
    const std::string ticket = g_idraSdk->GetST(realm(), false);
    if (ticket.empty()) {
        pending = QStringLiteral("quorix sdk get st error");
        return false;
    }

    OAuthExchange::Request request;
    request.ticket = QString::fromStdString(ticket);
    request.nickname = QString::fromLocal8Bit(g_idraSdk->GetNickName(realm(), ticket).c_str());
    request.clientUuid = g_config.sessionInfo.uuid;
    request.hostName = QHostInfo::localHostName();
    request.nonce = RandomDigits(6);
    if (TessaroSettings::get().oauthSigningKey.isEmpty())
        qWarning("TESSARO_OAUTH_SIGNING_KEY is not set: the cloud will refuse the sign-in");
    const QByteArray address = OAuthExchange::url(request);

    auto reply = QSharedPointer<QByteArray>::create();
    // -1 while the request has not ended; an abandoned request writes only into the shared buffer.
    int resultCode = -1;
    // Set together with resultCode in the handler below, so both stay -1 when the wait runs out
    // first.
    int httpStatus = -1;
    {
        NestedWait wait(TessaroSettings::get().waitMs(kExchangeLimitMs));
        auto *exchange = new HttpThread(address, QByteArray(), reply, kExchangeSeconds, true);
        startRequest(exchange, wait.context(), &HttpThread::hfinished, [&, exchange] {
            resultCode = exchange->curlCode;
            httpStatus = exchange->httpStatus;
            wait.done();
        });
        wait.run();
    }
    if (QuitRequest::pending())
        return false;
    ApiLog::line(QStringLiteral("登录服务器 ") + QString::fromUtf8(address));
    ApiLog::line(QStringLiteral("登录服务器 ") + QString::fromUtf8(*reply));
    const QByteArray body = *reply;

    // The log tells three cases apart: -1 is no answer in time, 0 is a completed transfer without
    // a body, and another value is a transfer error. A 502 without a body gives code 0 and logs
    // "http:502". The user sees one message for all three.
    if (body.isEmpty()) {
        if (resultCode == -1)
            qDebug() << QStringLiteral("连接服务器超时(1)");
        else if (resultCode == 0)
            qDebug() << QStringLiteral("连接服务器失败(1)：http:%1").arg(httpStatus);
        else
            qDebug() << QStringLiteral("连接服务器失败(1)：%1").arg(resultCode);
        pending = QStringLiteral("网络连接失败，请稍后重试");
        return false;
    }
    QString refusal;
    // The session is written only on Success. The cloud's refusal text goes to the log, while the
    // user gets the general message.
    switch (OAuthExchange::readReply(body, g_config.sessionInfo, &refusal)) {
    case OAuthExchange::Outcome::Unreadable:
        qDebug() << QStringLiteral("连接服务器失败(1)，无法解析:%1").arg(httpStatus);
        pending = QStringLiteral("网络连接失败，请稍后重试");
        return false;
    case OAuthExchange::Outcome::Refused:
        qDebug() << refusal;
        pending = QStringLiteral("网络连接失败，请稍后重试");
        return false;
    case OAuthExchange::Outcome::Success:
        break;
    }

    // Copied into the user record that enterMainWindow() saves, where the next start looks for the
    // refresh token and session.
    QuorixPC::UserConfig &user = g_config.currentUser;
    user.userName = g_config.sessionInfo.userName;
    user.uid = g_config.sessionInfo.uid;
    user.refreshToken = g_config.sessionInfo.refreshToken;
    user.session = g_config.sessionInfo.token;

    if (!refreshDeviceList() || QuitRequest::pending())
        return false;
    if (m_devices.isEmpty()) {
        m_view->showNoDevicePage();
        return false;
    }
    return chooseDevice();
}

// Only fetches a ticket and user id for the caller: no cloud exchange and no warning, the error is
// handed back. The SDK is signed out on every way out, so both values are read before the return.
bool SignInFlow::getSdkTicket(QString &error, QString &userId, QString &ticket)
{
    struct SignOut {
        SignInFlow *flow;
        ~SignOut() { flow->signOutSdk(); }
    } signOut{this};

    if (!runSdkLogin(error))
        return false;
    ticket = QString::fromStdString(g_idraSdk->GetST(realm(), false));
    if (ticket.isEmpty()) {
        error = QStringLiteral("quorix sdk get st error");
        return false;
    }
    userId = QString::fromLocal8Bit(g_idraSdk->GetUserId(realm()).c_str()).remove(QLatin1Char('\n'));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Automatic sign-in

bool SignInFlow::tryAutoLogin()
{
    const QuorixPC::UserConfig &saved = g_config.currentUser;
    // True is returned only when the main window was entered; without a saved session nothing is
    // attempted.
    if (!hasSavedSession(saved))
        return false;
    g_config.sessionInfo.refreshToken = saved.refreshToken;
    g_config.sessionInfo.token = saved.session;
    const bool listed = refreshDeviceList();
    if (QuitRequest::pending())
        return false;
    // A fetched list without the saved box ends the attempt. A list that could not be fetched
    // proves nothing about the box, so the attempt goes on.
    if (listed) {
        bool found = false;
        for (const QuorixPC::DevInfo &device : qAsConst(m_devices))
            found = found || device.sn == saved.device.sn;
        if (!found)
            return false;
    }
    QPointer<SignInFlow> self(this);
    g_config.sessionInfo.isLogin = doAutoLogin();
    if (!self || QuitRequest::pending())
        return false;
    if (g_config.sessionInfo.isLogin) {
        enterMainWindow(true);
        return true;
    }
    // A hidden start keeps the saved session, because windowOpened() tries again with it.
    // Otherwise it is dropped, and the next click on login runs the full sign-in.
    if (!g_config.startHidden)
        clearSavedSession();
    return false;
}

// With nobody watching a hidden start, the failure is not shown but remembered, and windowOpened()
// repeats the attempt once the window opens.
void SignInFlow::autoLoginFailed(const QString &message)
{
    if (QuitRequest::pending())
        return;
    if (g_config.startHidden) {
        m_retryOnShow = true;
        return;
    }
    m_view->showWarning(QStringLiteral("警告"), message);
}

// Each step needs the one before: tunnel, local address, sign-in to the box, client check, then
// the access password if there is one. The first failure ends the attempt.
bool SignInFlow::doAutoLogin()
{
    GlobalReqMgrTools *tools = GlobalReqMgrTools::instance();
    // A copy, so the values stay the same for all steps and for the device window, even if the
    // saved record changes during a wait.
    const QuorixPC::M2mInfo saved = g_config.currentUser.device;
    if (!tools->m2mConnect(saved.sid, saved.domain) || QuitRequest::pending()) {
        autoLoginFailed(QStringLiteral("连接设备失败"));
        return false;
    }
    // The box is reached through the near end of the tunnel on this computer, so address and port
    // are set after the tunnel is up and before the requests to the box.
    g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
    // The port the tunnel thread holds: the preferred one unless another program had it.
    g_config.sessionInfo.port = QString::number(TunnelControl::current()->localPort());

    QString message;
    if (!tools->loginDevice(message) || QuitRequest::pending())
        return false;
    if (!tools->checkBackupClient(message)) {
        autoLoginFailed(message);
        return false;
    }

    QString salt;
    if (QuitRequest::pending())
        return false;
    if (!tools->getPinInfo(salt, saved.sn)) {
        autoLoginFailed(QStringLiteral("获取设备pin码信息失败"));
        return false;
    }
    if (QuitRequest::pending())
        return false;
    // An empty salt skips the password question altogether.
    if (!salt.isEmpty()) {
        // The password cannot be asked without a window, so the attempt is put off until the user
        // opens it.
        if (g_config.startHidden) {
            m_retryOnShow = true;
            return false;
        }
        m_view->showWindow();
        m_view->showLoading(true, false);
        const SignInView::Answer password = m_view->askAccessPassword(saved.sn, salt);
        if (password == SignInView::Answer::Gone || QuitRequest::pending())
            return false;
        // Without the right password the user may still pick a box from a fresh list. Accepting
        // there goes on below as if the password had been given.
        if (password != SignInView::Answer::Accepted) {
            if (!refreshDeviceList() || QuitRequest::pending()) {
                m_view->showLoading(false, true);
                return false;
            }
            QString connected;
            const SignInView::Answer chosen = m_view->askDevice(m_devices, &saved, connected);
            if (chosen == SignInView::Answer::Gone || QuitRequest::pending())
                return false;
            if (chosen != SignInView::Answer::Accepted) {
                m_view->showLoading(false, true);
                return false;
            }
        }
    }
    // Checked a second time, because another box may have been chosen since the first check.
    if (!tools->checkBackupClient(message)) {
        autoLoginFailed(message);
        return false;
    }
    return !QuitRequest::pending();
}

// The common end of every successful sign-in. The user record and settings are saved before the
// windows change, and the main window comes last, after the login window has closed. Without a
// host only the saving, the user list and the view's part are done.
void SignInFlow::enterMainWindow(bool startTracking)
{
    if (QuitRequest::pending())
        return;
    if (startTracking && g_config.currentUser.joinPlan)
        EnableAnalyticsTracking();
    g_config.saveCurrentUser();
    g_config.lastUser = g_config.currentUser.userName;
    g_config.lastSN = g_config.currentUser.device.sn;
    g_config.sessionInfo.device.sn = g_config.currentUser.device.sn;
    g_config.save();
    GlobalReqMgrTools::instance()->getUserList();
    m_view->showLoading(false, true);
    if (m_host)
        m_host->startAccountInfo();
    // A client started hidden stays in the tray, and closing it later keeps it there.
    if (g_config.startHidden && m_host) {
        // There may be no tray icon; the flag below is set all the same.
        if (QSystemTrayIcon *tray = m_host->systemTray()) {
            tray->show();
            tray->setVisible(true);
        }
        g_config.isShowTray = true;
    }
    if (m_host)
        m_host->enterStartLocation();
    m_view->closeForMainWindow();
    if (m_host)
        m_host->showWidgetFromLogin();
}
