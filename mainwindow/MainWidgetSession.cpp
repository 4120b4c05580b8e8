// The main window's side of a session: the event channel's signals wired to the window's slots,
// the questions asked before a session ends, and what the window shows while it starts, switches
// and ends. The session's own rules live in SessionLifecycle.

#include "MainWidget.h"

#include "AppUpdateWidget.h"
#include "CoalescedJob.h"
#include "CodeWidget.h"
#include "FileModel.h"
#include "GlobalConfig.h"
#include "LeftWidget.h"
#include "LoginWidget.h"
#include "LogoutDialog.h"
#include "MaskWidget.h"
#include "QuitRequest.h"
#include "NoticeAnchor.h"
#include "SMessageBox.h"
#include "SessionLifecycle.h"
#include "SystemTray.h"
#include "TitleWidget.h"
#include "UnBindWidget.h"
#include "WebSocketClient.h"
#include "WorkerThreadHolder.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>

#include <utility>

namespace {

const char kSessionTipIcon[] = ":/common/Common/tip.png";

}  // namespace

// ---- Start ----

void MainWidget::initWebSocket()
{
    m_session = new SessionLifecycle(*this, this);
    m_messageBoxes =
        new CoalescedJob([this](CoalescedJob::Ended ended) { showWaitingMessage(std::move(ended)); }, this);
    WebSocketClient *channel = m_session->webSocket();
    connect(channel, &WebSocketClient::OnDisconnectedSignal, this, &MainWidget::OnWebSocketDisconnectedSlot);
    connect(channel, &WebSocketClient::OnAvatarChangedSignal, this, &MainWidget::avatarchanged);
    connect(channel, &WebSocketClient::OnRemovedSignal, this, &MainWidget::OnRemovedSignal);
    connect(channel, &WebSocketClient::OnDeleteByAdminSignal, this, &MainWidget::OnDeleteByAdminSlot,
            Qt::QueuedConnection);
    connect(channel, &WebSocketClient::OnHostNameChangedSignal, this, &MainWidget::onHostNameChanged);
    connect(channel, &WebSocketClient::OnBackMoveProgressSignal, this, &MainWidget::onBackMoveProgress);
    connect(channel, &WebSocketClient::OnBackMoveResultSignal, this, &MainWidget::onBackMoveResult);
    connect(channel, &WebSocketClient::OnUnbindResultSignal, this, &MainWidget::onUnbindResult);

    // What the session reports becomes the window's own signals.
    connect(m_session, &SessionLifecycle::ending, this, &MainWidget::OnLogoutSignal);
    connect(m_session, &SessionLifecycle::unbindConfirmed, this, &MainWidget::serverunbind);
    connect(m_session, &SessionLifecycle::messageForUser, this, &MainWidget::showmsgbox);
    connect(m_session, &SessionLifecycle::backupMoveStarted, this, &MainWidget::OnBackMoveStartSignal);
    connect(m_session, &SessionLifecycle::backupMoveDone, this, &MainWidget::OnBackMoveDoneSignal);
    connect(m_session, &SessionLifecycle::updateCheckDue, this, &MainWidget::delayappupdate);
    connect(m_session, &SessionLifecycle::hostNameChanged, this, &MainWidget::hostNameChanged);
    connect(m_session, &SessionLifecycle::userNameLoaded, this, &MainWidget::userNameLoaded);
    connect(m_session, &SessionLifecycle::avatarLoaded, this, &MainWidget::avatarLoaded);

    // The window's own signals that the session's handlers take. The removal and the message box
    // are queued, so the handler that raised them has finished first.
    connect(this, &MainWidget::serverunbind, this, &MainWidget::onServerUnBind);
    connect(this, &MainWidget::OnRemovedSignal, this, &MainWidget::OnRemovedSlot, Qt::QueuedConnection);
    connect(this, &MainWidget::showmsgbox, this, &MainWidget::onShowMsgBox, Qt::QueuedConnection);
    connect(this, &MainWidget::avatarchanged, this, &MainWidget::onUpdateUserAvatar);
}

WebSocketClient *MainWidget::getWebSocketClient() const
{
    return m_session->webSocket();
}

void MainWidget::showWidgetFromLogin()
{
    qDebug("showWidgetFromLogin: %d", int(g_config.startHidden));
    m_session->start();
    if (g_config.startHidden) {
        qDebug("hide show");
        g_config.isShowTray = true;
        m_systemTray->show();
        return;
    }
    showWidget();
    if (g_config.isFirstUse)
        showMaskWidget();
}

// ---- Endings ----

void MainWidget::onUnBind()
{
    OnLogoutSlot();
}

void MainWidget::OnLogoutSlot()
{
    UnBindWidget question(this);
    if (question.exec() != QDialog::Accepted)
        return;
    qDebug("OnLogout ");
    m_session->logOut();
}

void MainWidget::OnRemovedSlot()
{
    m_session->removed();
}

void MainWidget::OnDeleteByAdminSlot()
{
    m_session->deletedByAdmin();
}

void MainWidget::OnWebSocketDisconnectedSlot(bool unexpected)
{
    m_session->channelClosed(unexpected);
}

void MainWidget::OnDeleteOwnSlot(QString boxName)
{
    int clean = 0;
    {
        LogoutDialog dialog(this, boxName);
        if (dialog.exec() != QDialog::Accepted)
            return;
        clean = dialog.isDeleteData();
    }
    m_session->askToLeaveBox(clean);
}

void MainWidget::onServerUnBind()
{
    m_session->unbind();
}

// ---- Device switch ----

void MainWidget::showDevice()
{
    m_session->switchDevice();
}

// ---- Token refresh ----

void MainWidget::OnTokenTimeOut()
{
    m_session->refreshToken();
}

void MainWidget::OnRefreshToeknFinished(QString refreshToken, QString accessToken, int expiresIn)
{
    m_session->tokenRefreshed(refreshToken, accessToken, expiresIn);
}

void MainWidget::OnRefreshTokenError()
{
    m_session->tokenRefreshFailed();
}

// ---- Quitting ----

void MainWidget::quitApp()
{
    if (m_quitting && QuitRequest::pending())
        return;
    m_quitting = true;
    // Transfers stop before anything else: nothing more is received or sent once 退出 is
    // handled, and what arrived is written for the next start while the stores are open.
    WorkerThreadHolder::instance()->abortTransfers();
    emit OnLogoutSignal();
    QGuiApplication::setQuitOnLastWindowClosed(true);
    m_session->cutLeaveWaitShort();
    if (g_config.isLoggedIn) {
        if (m_appUpdateWidget)
            m_appUpdateWidget->reject();
        if (m_codeWidget)
            m_codeWidget->reject();
        close();
    } else {
        m_loginWidget->reject();
    }
    // The program's end wins over whatever waits meanwhile (a sign-in, a question, the account
    // SDK's window): the waits end, nothing opens any more, and every window still up closes.
    if (!QuitRequest::current())
        return;
    QuitRequest::raise();
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->isVisible())
            window->close();
}

// ---- The box's events ----

void MainWidget::onShowMsgBox(QString text)
{
    // The box's events can ask for messages by the thousand, and each modal box would open inside
    // the one before it: one is shown at a time, and of the texts that come meanwhile the last
    // one follows it.
    m_waitingMessage = std::move(text);
    m_messageBoxes->request();
}

void MainWidget::showWaitingMessage(std::function<void()> ended)
{
    const QString text = std::exchange(m_waitingMessage, QString());
    SMessageBox::showMessage(NoticeAnchor::over(this), tr("提示"), text, 0, QString::fromLatin1(kSessionTipIcon));
    // Told once this box's frames have unwound, so that the next one does not open on top of them.
    QTimer::singleShot(0, this, std::move(ended));
}

void MainWidget::onUpdateUserAvatar()
{
    m_session->reloadAvatar();
}

void MainWidget::onHostNameChanged(QString name)
{
    emit hostNameChanged(name);
}

void MainWidget::onUnbindResult(int status)
{
    m_session->unbindResult(status);
}

void MainWidget::onBackMoveProgress(int percent)
{
    m_session->backMoveProgress(percent);
}

void MainWidget::onBackMoveResult(bool ok, QString text)
{
    m_session->backMoveResult(ok, text);
}

// ---- What the session shows of itself ----

void MainWidget::sessionOpening()
{
    m_leftWidget->startDiskSizeTimer();
}

void MainWidget::sessionStoresOpened()
{
    // The title bar brings back the transfers and the backup folders of the stores just opened.
    m_titleWidget->startSession();
}

void MainWidget::showLeavingNotice(const QString &text)
{
    setResizeMargins(0, 0, 0, 0);
    m_maskWidget->setGeometry(rect());
    m_maskWidget->myUnBindShow(text);
}

void MainWidget::hideLeavingNotice()
{
    m_maskWidget->myHide();
}

void MainWidget::showSessionMessage(const QString &title, const QString &text)
{
    SMessageBox::showMessage(NoticeAnchor::over(this), title, text, 0, QString::fromLatin1(kSessionTipIcon));
}

void MainWidget::closeSessionWindow()
{
    m_maskWidget->myHide();
    setResizeMargins(1, 1, 1, 1);
    hide();
    // The path bar's filters, the history and the location, the browser page and the media and
    // sort modes of the session go back to their defaults.
    resetNavigation();
}

void MainWidget::returnToLogin()
{
    m_leftWidget->stopDiskSizeTimer();
    m_systemTray->show();
    m_loginWidget->showAfterLogout();
}

void MainWidget::returnToDeviceList()
{
    m_systemTray->show();
    m_loginWidget->backToDeviceList();
}

void MainWidget::switchDeviceView()
{
    // Listings still on their way are the old box's.
    if (m_fileModel)
        m_fileModel->dropPendingListings();
    showDeviceNavigation();
}

void MainWidget::relistShownPage()
{
    onRefresh();
}

void MainWidget::scheduleTokenRefresh(int ms)
{
    m_tokenTimer->start(ms);
}

void MainWidget::showBackupMoveProgress(int percent)
{
    if (percent == 0)
        emit m_maskWidget->mybackmoveshow();
    else
        emit m_maskWidget->mybackmovevaluchanged(percent);
}

void MainWidget::endOverlay()
{
    emit m_maskWidget->myhide();
}
