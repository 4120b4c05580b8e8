// The session of the main window: its start after the login window, every way it ends, the
// device switch, the token refresh, quitting, and the reactions to the box's events.

#include "MainWidget.h"

#include "ApiLog.h"
#include "AppUpdateWidget.h"
#include "BakDB.h"
#include "CodeWidget.h"
#include "DelUserThread.h"
#include "ErrorHandle.h"
#include "FileModel.h"
#include "GlobalConfig.h"
#include "GlobalReqMgrTools.h"
#include "HostInfoThread.h"
#include "HttpThread.h"
#include "LeftWidget.h"
#include "CloudRequest.h"
#include "LoginWidget.h"
#include "LogoutDialog.h"
#include "M2mThread.h"
#include "MaskWidget.h"
#include "MediaPlayer.h"
#include "NestedWait.h"
#include "RefreshTokenThread.h"
#include "SMessageBox.h"
#include "ServerGetUserInfo.h"
#include "StrictJson.h"
#include "SystemTray.h"
#include "TitleWidget.h"
#include "TessaroSettings.h"
#include "TitleWidget.h"
#include "TransfControlThread.h"
#include "TransfDB.h"
#include "UnBindWidget.h"
#include "UpDirErrorDB.h"
#include "WebSocketClient.h"
#include "WorkerThreadHolder.h"
#include "downloadUserAvatat.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSharedPointer>
#include <QStackedWidget>
#include <QTimer>

namespace {

const char kTipIcon[] = ":/common/Common/tip.png";
// A refresh that reports an expiry of an hour or more, or none, is repeated after 100 minutes.
const int kLongTokenIntervalMs = 6000000;
const int kUnbindRequestSeconds = 10;

// The safebox PIN state of this client; a salt means a PIN is set.
void querySafeboxPin()
{
    g_config.hasSafeboxPin = false;
    QString salt;
    QString uid;
    QString name;
    if (GlobalReqMgrTools::instance()->getSafeBoxPinInfo(salt, uid, name))
        g_config.hasSafeboxPin = !salt.isEmpty();
}

}  // namespace

// ---- Start ----

void MainWidget::initWebSocket()
{
    m_webSocket = new WebSocketClient(this);
    connect(m_webSocket, &WebSocketClient::OnDisconnectedSignal, this, &MainWidget::OnWebSocketDisconnectedSlot);
    connect(m_webSocket, &WebSocketClient::OnAvatarChangedSignal, this, &MainWidget::avatarchanged);
    connect(m_webSocket, &WebSocketClient::OnRemovedSignal, this, &MainWidget::OnRemovedSignal);
    connect(m_webSocket, &WebSocketClient::OnDeleteByAdminSignal, this, &MainWidget::OnDeleteByAdminSlot,
            Qt::QueuedConnection);
    connect(m_webSocket, &WebSocketClient::OnHostNameChangedSignal, this, &MainWidget::onHostNameChanged);
    connect(m_webSocket, &WebSocketClient::OnBackMoveProgressSignal, this, &MainWidget::onBackMoveProgress);
    connect(m_webSocket, &WebSocketClient::OnBackMoveResultSignal, this, &MainWidget::onBackMoveResult);
    connect(m_webSocket, &WebSocketClient::OnUnbindResultSignal, this, &MainWidget::onUnbindResult);

    // The window's own signals that the session's handlers take. The removal and the message box
    // are queued, so the handler that raised them has finished first.
    connect(this, &MainWidget::serverunbind, this, &MainWidget::onServerUnBind);
    connect(this, &MainWidget::OnRemovedSignal, this, &MainWidget::OnRemovedSlot, Qt::QueuedConnection);
    connect(this, &MainWidget::showmsgbox, this, &MainWidget::onShowMsgBox, Qt::QueuedConnection);
    connect(this, &MainWidget::avatarchanged, this, &MainWidget::onUpdateUserAvatar);
}

QString MainWidget::eventChannelUrl()
{
    const QuorixPC::SessionInfo &session = g_config.sessionInfo;
    return QStringLiteral("ws://%1:%2/nexum/v1/event/ws/sub?client=win&session=%3")
        .arg(session.ip, session.port, session.token);
}

void MainWidget::showWidgetFromLogin()
{
    qDebug("showWidgetFromLogin: %d", int(g_config.startHidden));
    g_config.isLoggedIn = true;
    m_selfUnbind = false;
    m_sessionChange = NoChange;
    ++m_sessionGeneration;
    m_leftWidget->startDiskSizeTimer();
    openSessionDatabases();
    // The title bar brings back the transfers and the backup folders of the stores just opened.
    m_titleWidget->startSession();
    m_webSocket->open(eventChannelUrl());
    querySafeboxPin();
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

void MainWidget::openSessionDatabases()
{
    // A store that does not open is logged by the store; the session goes on without it.
    const QString uid = g_config.sessionInfo.uid;
    const QString serial = g_config.sessionInfo.device.sn;
    if (!TransfDB::instance()->openForSession(uid, serial))
        qWarning("the transfer store did not open");
    if (!BakDB::instance()->openForSession(uid, serial))
        qWarning("the backup store did not open");
    if (!UpDirErrorDB::instance()->openForSession(uid, serial))
        qWarning("the failed-uploads store did not open");
}

// ---- Endings ----

bool MainWidget::beginLeaving(const char *what)
{
    if (m_sessionChange != NoChange) {
        qDebug("%s ignored: another session change is under way", what);
        return false;
    }
    if (!g_config.isLoggedIn) {
        qDebug("%s ignored: no session", what);
        return false;
    }
    m_sessionChange = Leaving;
    // From here on a token refresh of this session no longer counts.
    ++m_sessionGeneration;
    return true;
}

void MainWidget::leaveDevice(const QString &maskText, int waitMs, bool clearStores, bool showWarning,
                             const QString &warningText)
{
    emit OnLogoutSignal();
    setResizeMargins(0, 0, 0, 0);
    m_maskWidget->setGeometry(rect());
    m_maskWidget->myUnBindShow(maskText);
    WorkerThreadHolder::instance()->stopAllWork();
    if (g_m2mThread)
        g_m2mThread->myexist();
    m_webSocket->close();

    {
        // Quitting ends the wait early (the application's quit ends every running loop).
        QEventLoop wait;
        QTimer::singleShot(TessaroSettings::get().waitMs(waitMs), &wait, &QEventLoop::quit);
        m_leaveWait = &wait;
        if (!m_quitting)
            wait.exec();
        m_leaveWait = nullptr;
    }

    if (clearStores) {
        BakDB::instance()->deleteAll();
        TransfDB::instance()->deleteAll();
        BakDB::instance()->closeDb();
        TransfDB::instance()->closeDb();
    }
    if (showWarning && !m_quitting)
        SMessageBox::showMessage(this, tr("警告"), warningText, 0, QString::fromLatin1(kTipIcon));
    m_maskWidget->myHide();
    setResizeMargins(1, 1, 1, 1);
    hide();
    // The path bar's filters, the history and the location, the browser page and the media and
    // sort modes of the session go back to their defaults.
    resetNavigation();
}

void MainWidget::backToLogin()
{
    m_leftWidget->stopDiskSizeTimer();
    g_config.isLoggedIn = false;
    m_systemTray->show();
    m_loginWidget->showAfterLogout();
}

void MainWidget::signOutTail()
{
    g_config.currentUser.refreshToken.clear();
    g_config.currentUser.session.clear();
    g_config.save();
    m_sessionChange = NoChange;
    if (m_quitting) {
        g_config.isLoggedIn = false;
        return;
    }
    backToLogin();
}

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
    if (!beginLeaving("log-out"))
        return;
    leaveDevice(tr("登出中，请稍候。。。"), kLeaveWaitMs, false, false, QString());
    signOutTail();
}

void MainWidget::OnRemovedSlot()
{
    if (!beginLeaving("removal"))
        return;
    leaveDevice(tr("正在解除绑定，请稍候。。。"), kRemovedWaitMs, true, true, tr("您已被解除绑定"));
    signOutTail();
}

void MainWidget::OnDeleteByAdminSlot()
{
    if (!beginLeaving("deletion by the administrator"))
        return;
    leaveDevice(tr("您已被删除数据。。。"), kRemovedWaitMs, true, true, tr("您已被删除数据"));
    signOutTail();
}

void MainWidget::OnWebSocketDisconnectedSlot(bool unexpected)
{
    if (unexpected) {
        // The channel reconnects by itself; only a backup-folder move in progress is given up.
        if (!m_backupMoveRunning)
            return;
        m_backupMoveRunning = false;
        emit m_maskWidget->myhide();
        emit showmsgbox(tr("与服务器连接中断"));
        return;
    }
    if (!beginLeaving("channel given up"))
        return;
    leaveDevice(tr("服务器离线，正在退出到设备列表。。。"), kLeaveWaitMs, false, false, QString());
    g_config.isLoggedIn = false;
    m_sessionChange = NoChange;
    if (m_quitting)
        return;
    m_systemTray->show();
    // The tokens stay: the device list comes back without a new sign-in.
    m_loginWidget->backToDeviceList();
}

void MainWidget::OnDeleteOwnSlot(QString boxName)
{
    {
        LogoutDialog dialog(this, boxName);
        if (dialog.exec() != QDialog::Accepted)
            return;
        m_selfUnbind = true;
        m_unbindClean = dialog.isDeleteData();
    }

    bool ok = false;
    QString errorText;
    auto *thread = new DelUserThread(g_config.sessionInfo.uid, m_unbindClean, g_config.sessionInfo.uuid);
    {
        NestedWait wait;
        connect(thread, &DelUserThread::myfinished, wait.context(), [&] {
            ok = true;
            wait.done();
        });
        connect(thread, &DelUserThread::myerror, wait.context(), [&](int, const QString &text) {
            errorText = text;
            wait.done();
        });
        wait.run(thread);
    }
    thread->wait();
    delete thread;
    if (!ok)
        SMessageBox::showMessage(this, tr("警告"), tr("注销失败：") + errorText, 0, QString::fromLatin1(kTipIcon));
    // On success the box reports the outcome on the event channel, which ends the session.
}

void MainWidget::onServerUnBind()
{
    if (!m_selfUnbind) {
        if (!beginLeaving("unbind"))
            return;
        leaveDevice(tr("解绑中……"), kLeaveWaitMs, false, false, QString());
        signOutTail();
        return;
    }
    // This client asked to leave the box: the cloud completes the unbind first. Nothing else may
    // end the session while it is asked.
    if (!beginLeaving("unbind"))
        return;
    const QByteArray url = CloudRequest::url("v1/user/unbind");
    const QByteArray body = CloudRequest::form({{"token", g_config.sessionInfo.token},
                                                {"sn", g_config.currentUser.device.sn},
                                                {"clean", QString::number(m_unbindClean)}});
    auto reply = QSharedPointer<QByteArray>::create();
    auto *request = new HttpThread(url, body, reply, kUnbindRequestSeconds, false);
    connect(request, &QThread::finished, request, &QObject::deleteLater);
    bool answered = false;
    {
        NestedWait wait(TessaroSettings::get().waitMs(kUnbindRequestMs));
        connect(request, &HttpThread::hfinished, wait.context(), [&] {
            answered = true;
            wait.done();
        });
        wait.run(request);
    }
    // A reply after the wait is not read: it lands in the shared buffer only.
    const QByteArray text = answered ? *reply : QByteArray();
    ApiLog::line(QString::fromUtf8(url));
    ApiLog::line(text);
    m_maskWidget->myHide();

    const QJsonDocument doc = StrictJson::parse(text);
    QString failure;
    if (doc.isNull()) {
        failure = tr("解绑设备请求失败。");
    } else if (!doc.isObject()) {
        failure = tr("解绑设备失败。");
    } else if (!doc.object().value(QStringLiteral("result")).toBool()) {
        int code = 0;
        QString message;
        g_errorHandle.handle(text, &code, &message);
        qDebug("%s", qUtf8Printable(message));
        failure = tr("解绑设备请求失败。");
    }
    if (!failure.isEmpty()) {
        // The session goes on and the flag stays, so a later unbind event asks the cloud again.
        qDebug("%s", qUtf8Printable(failure));
        m_sessionChange = NoChange;
        ++m_sessionGeneration;
        SMessageBox::showMessage(this, tr("提示"), failure, 0, QString::fromLatin1(kTipIcon));
        return;
    }
    leaveDevice(tr("解绑中……"), kLeaveWaitMs, false, false, QString());
    signOutTail();
}

// ---- Device switch ----

bool MainWidget::beginDeviceSwitch()
{
    if (m_sessionChange != NoChange || !g_config.isLoggedIn) {
        qDebug("device switch ignored: another session change is under way");
        return false;
    }
    m_sessionChange = Switching;
    return true;
}

void MainWidget::showDevice()
{
    if (m_sessionChange == Leaving || !g_config.isLoggedIn) {
        qDebug("device switch ignored: the session is ending");
        return;
    }
    m_sessionChange = Switching;
    MediaPlayer::removePlaylists();
    // Listings still on their way are the old box's.
    if (m_fileModel)
        m_fileModel->dropPendingListings();
    showDeviceNavigation();
    BakDB::instance()->closeDb();
    TransfDB::instance()->closeDb();
    openSessionDatabases();
    // The title bar brings back the transfers and the backup folders of the stores just opened.
    m_titleWidget->startSession();
    querySafeboxPin();

    auto *host = new HostInfoThread(QString());
    connect(host, &QThread::finished, host, &QObject::deleteLater);
    connect(host, &HostInfoThread::myQueryFinished, this, &MainWidget::hostNameChanged);
    host->start();
    auto *user = new ServerGetUserInfo(QString());
    connect(user, &QThread::finished, user, &QObject::deleteLater);
    connect(user, &ServerGetUserInfo::myfinished, this, &MainWidget::userNameLoaded);
    user->start();
    auto *avatar = new downloadUserAvatat(g_config.currentUser.uid);
    connect(avatar, &QThread::finished, avatar, &QObject::deleteLater);
    connect(avatar, &downloadUserAvatat::loadover, this, &MainWidget::avatarLoaded);
    avatar->start();
    m_sessionChange = NoChange;
}

// ---- Token refresh ----

int MainWidget::tokenIntervalFor(int expiresIn)
{
    return expiresIn > 0 && expiresIn < 3600 ? expiresIn * 1000 : kLongTokenIntervalMs;
}

void MainWidget::OnTokenTimeOut()
{
    if (m_tokenRefreshRunning)
        return;
    m_tokenRefreshRunning = true;
    const quint64 generation = m_sessionGeneration;
    auto *thread = new RefreshTokenThread;
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &RefreshTokenThread::refreshtokenfinish, this,
            [this, generation](const QString &refreshToken, const QString &accessToken, int expiresIn) {
                if (generation != m_sessionGeneration) {
                    // The session it was for has ended: its tokens must not come back.
                    qDebug("token refresh of an ended session dropped");
                    m_tokenRefreshRunning = false;
                    return;
                }
                OnRefreshToeknFinished(refreshToken, accessToken, expiresIn);
            });
    connect(thread, &RefreshTokenThread::refreshtokenerror, this, &MainWidget::OnRefreshTokenError);
    thread->start();
}

void MainWidget::OnRefreshToeknFinished(QString refreshToken, QString accessToken, int expiresIn)
{
    g_config.sessionInfo.refreshToken = refreshToken;
    g_config.sessionInfo.token = accessToken;
    g_config.currentUser.refreshToken = refreshToken;
    g_config.currentUser.session = accessToken;
    g_config.sessionInfo.expiresIn = expiresIn;
    g_config.save();
    m_tokenTimer->start(tokenIntervalFor(expiresIn));
    m_tokenRefreshRunning = false;
    // Without a session there is no page of a box to list and no channel to reopen.
    if (!g_config.isLoggedIn)
        return;
    // The shown page is listed again with the new token: a listing refused with the old one
    // (which started this refresh) would otherwise stay empty.
    onRefresh();
    m_webSocket->close();
    m_webSocket->open(eventChannelUrl());
}

void MainWidget::OnRefreshTokenError()
{
    qDebug("刷新token失败");
    m_tokenRefreshRunning = false;
}

// ---- Quitting ----

void MainWidget::quitApp()
{
    m_quitting = true;
    emit OnLogoutSignal();
    QGuiApplication::setQuitOnLastWindowClosed(true);
    if (m_leaveWait)
        m_leaveWait->quit();
    if (g_config.isLoggedIn) {
        if (m_appUpdateWidget)
            m_appUpdateWidget->reject();
        if (m_codeWidget)
            m_codeWidget->reject();
        close();
    } else {
        m_loginWidget->reject();
    }
}

// ---- The box's events ----

void MainWidget::onShowMsgBox(QString text)
{
    SMessageBox::showMessage(this, tr("提示"), text, 0, QString::fromLatin1(kTipIcon));
}

void MainWidget::onUpdateUserAvatar()
{
    auto *thread = new downloadUserAvatat(g_config.currentUser.uid);
    connect(thread, &downloadUserAvatat::loadover, this, &MainWidget::avatarLoaded);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
}

void MainWidget::onHostNameChanged(QString name)
{
    emit hostNameChanged(name);
}

void MainWidget::onUnbindResult(int status)
{
    if (status == 3) {
        emit serverunbind();
    } else if (status == -2) {
        emit m_maskWidget->myhide();
        emit showmsgbox(tr("登出失败"));
    }
}

void MainWidget::onBackMoveProgress(int percent)
{
    if (!m_transfersPausedForMove) {
        m_transfersPausedForMove = true;
        WorkerThreadHolder::instance()->pauseAllTransfers();
        emit OnLogoutSignal();
        emit OnBackMoveStartSignal();
    }
    m_backupMoveRunning = true;
    if (percent == 0)
        emit m_maskWidget->mybackmoveshow();
    else
        emit m_maskWidget->mybackmovevaluchanged(percent);
}

void MainWidget::onBackMoveResult(bool ok, QString text)
{
    if (m_transfersPausedForMove) {
        m_transfersPausedForMove = false;
        WorkerThreadHolder::instance()->startAllTransfers();
    }
    emit OnBackMoveDoneSignal();
    emit m_maskWidget->myhide();
    emit showmsgbox(ok ? tr("备份目录迁移成功") : text);
    m_backupMoveRunning = false;
    emit delayappupdate();
}
