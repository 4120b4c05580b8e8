#include "SessionLifecycle.h"

#include "ApiLog.h"
#include "BakCheckLocalDirThread.h"
#include "BakDB.h"
#include "BakFileListThread.h"
#include "CloudRequest.h"
#include "CoalescedJob.h"
#include "DelUserThread.h"
#include "ErrorHandle.h"
#include "GlobalConfig.h"
#include "GlobalReqMgrTools.h"
#include "HostInfoThread.h"
#include "HttpThread.h"
#include "LeaveWait.h"
#include "M2mThread.h"
#include "MediaPlayer.h"
#include "NestedWait.h"
#include "RefreshTokenThread.h"
#include "ServerGetUserInfo.h"
#include "SessionHost.h"
#include "StartRequest.h"
#include "StrictJson.h"
#include "TessaroSettings.h"
#include "TransfDB.h"
#include "TunnelControl.h"
#include "TunnelWatch.h"
#include "UpDirErrorDB.h"
#include "WebSocketClient.h"
#include "WorkerThreadHolder.h"
#include "downloadUserAvatat.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSharedPointer>
#include <QTimer>

namespace {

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

SessionLifecycle::SessionLifecycle(SessionHost &host, QObject *parent)
    : QObject(parent),
      m_host(host),
      m_webSocket(new WebSocketClient(this)),
      m_tunnelWatch(new TunnelWatch(this)),
      m_avatarReload(new CoalescedJob([this](CoalescedJob::Ended ended) { startAvatarDownload(std::move(ended)); },
                                      this))
{
    connect(m_tunnelWatch, &TunnelWatch::tunnelReopening, m_webSocket, &WebSocketClient::dropForReopenedTunnel);
    connect(m_tunnelWatch, &TunnelWatch::boxReachedChanged, this, [this](bool reached) {
        if (reached)
            m_webSocket->reconnectNow();
        emit boxReachedChanged(reached);
    });
}

int SessionLifecycle::tokenIntervalFor(int expiresIn)
{
    return expiresIn > 0 && expiresIn < 3600 ? expiresIn * 1000 : kLongTokenIntervalMs;
}

QString SessionLifecycle::eventChannelUrl()
{
    const QuorixPC::SessionInfo &session = g_config.sessionInfo;
    return QStringLiteral("ws://%1:%2/nexum/v1/event/ws/sub?client=win&session=%3")
        .arg(session.ip, session.port, session.token);
}

// ---- Start ----

void SessionLifecycle::start()
{
    g_config.isLoggedIn = true;
    m_selfUnbind = false;
    m_change = NoChange;
    ++m_generation;
    m_host.sessionOpening();
    openStores();
    m_host.sessionStoresOpened();
    m_tunnelWatch->watch(TunnelControl::current());
    m_webSocket->open(eventChannelUrl());
    querySafeboxPin();
}

void SessionLifecycle::openStores()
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

bool SessionLifecycle::beginLeaving(const char *what)
{
    if (m_change != NoChange) {
        qDebug("%s ignored: another session change is under way", what);
        return false;
    }
    if (!g_config.isLoggedIn) {
        qDebug("%s ignored: no session", what);
        return false;
    }
    m_change = Leaving;
    // From here on a token refresh of this session no longer counts.
    ++m_generation;
    return true;
}

void SessionLifecycle::leaveDevice(const QString &noticeText, int waitMs, bool clearStores,
                                   const QString &warningText)
{
    emit ending();
    m_host.showLeavingNotice(noticeText);

    // The stores may change and the next session start only once what worked for this one has
    // ended: the backup passes, the tunnel and the event channel. The transfers' runs are joined
    // while they are stopped.
    WorkerThreadHolder *workers = WorkerThreadHolder::instance();
    LeaveWait wait(TessaroSettings::get().waitMs(waitMs));
    wait.addThread(workers->bakCheckLocalDirThread(), QStringLiteral("the full backup pass"));
    wait.addThread(workers->bakFileListThread(), QStringLiteral("the incremental backup pass"));
    wait.addThread(g_m2mThread, QStringLiteral("the tunnel"));
    wait.addSocket(m_webSocket->socket(), QStringLiteral("the event channel"));
    const QStringList waitedFor = wait.pending();
    QElapsedTimer clock;
    clock.start();
    workers->stopAllWork();
    // The tunnel closes for good: nothing is checked or opened again.
    m_tunnelWatch->watch(nullptr);
    if (g_m2mThread)
        g_m2mThread->myexist();
    m_webSocket->close();
    {
        // Quitting ends the wait early (the application's quit ends every running loop).
        m_leaveWait = &wait;
        if (m_host.isQuitting())
            wait.cut();
        const QStringList left = wait.run();
        m_leaveWait = nullptr;
        if (waitedFor.isEmpty())
            qDebug("leaving: nothing of the session was still running");
        else if (left.isEmpty())
            qDebug("leaving: waited %lld ms for %s", clock.elapsed(), qUtf8Printable(waitedFor.join(QStringLiteral(", "))));
        else
            qWarning("leaving: gave up after %lld ms waiting for %s", clock.elapsed(),
                     qUtf8Printable(left.join(QStringLiteral(", "))));
    }

    if (clearStores) {
        BakDB::instance()->deleteAll();
        TransfDB::instance()->deleteAll();
        BakDB::instance()->closeDb();
        TransfDB::instance()->closeDb();
    }
    if (!warningText.isEmpty() && !m_host.isQuitting())
        m_host.showSessionMessage(tr("警告"), warningText);
    m_host.closeSessionWindow();
}

void SessionLifecycle::returnToLogin()
{
    g_config.isLoggedIn = false;
    m_host.returnToLogin();
}

void SessionLifecycle::signOutTail()
{
    g_config.currentUser.refreshToken.clear();
    g_config.currentUser.session.clear();
    g_config.save();
    m_change = NoChange;
    if (m_host.isQuitting()) {
        g_config.isLoggedIn = false;
        return;
    }
    returnToLogin();
}

void SessionLifecycle::logOut()
{
    if (!beginLeaving("log-out"))
        return;
    leaveDevice(tr("登出中，请稍候。。。"), kLeaveWaitMs, false, QString());
    signOutTail();
}

void SessionLifecycle::removed()
{
    if (!beginLeaving("removal"))
        return;
    leaveDevice(tr("正在解除绑定，请稍候。。。"), kRemovedWaitMs, true, tr("您已被解除绑定"));
    signOutTail();
}

void SessionLifecycle::deletedByAdmin()
{
    if (!beginLeaving("deletion by the administrator"))
        return;
    leaveDevice(tr("您已被删除数据。。。"), kRemovedWaitMs, true, tr("您已被删除数据"));
    signOutTail();
}

void SessionLifecycle::channelClosed(bool unexpected)
{
    if (unexpected) {
        // The channel reconnects by itself; only a backup-folder move in progress is given up.
        if (!m_backupMoveRunning)
            return;
        m_backupMoveRunning = false;
        m_host.endOverlay();
        emit messageForUser(tr("与服务器连接中断"));
        return;
    }
    if (!beginLeaving("channel given up"))
        return;
    leaveDevice(tr("服务器离线，正在退出到设备列表。。。"), kLeaveWaitMs, false, QString());
    g_config.isLoggedIn = false;
    m_change = NoChange;
    if (m_host.isQuitting())
        return;
    // The tokens stay: the device list comes back without a new sign-in.
    m_host.returnToDeviceList();
}

void SessionLifecycle::askToLeaveBox(int clean)
{
    m_selfUnbind = true;
    m_unbindClean = clean;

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
        m_host.showSessionMessage(tr("警告"), tr("注销失败：") + errorText);
    // On success the box reports the outcome on the event channel, which ends the session.
}

void SessionLifecycle::unbind()
{
    if (!m_selfUnbind) {
        if (!beginLeaving("unbind"))
            return;
        leaveDevice(tr("解绑中……"), kLeaveWaitMs, false, QString());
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
    bool answered = false;
    {
        NestedWait wait(TessaroSettings::get().waitMs(kUnbindRequestMs));
        startRequest(request, wait.context(), &HttpThread::hfinished, [&] {
            answered = true;
            wait.done();
        });
        wait.run();
    }
    // A reply after the wait is not read: it lands in the shared buffer only.
    const QByteArray text = answered ? *reply : QByteArray();
    ApiLog::line(QString::fromUtf8(url));
    ApiLog::line(text);
    m_host.hideLeavingNotice();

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
        m_change = NoChange;
        ++m_generation;
        m_host.showSessionMessage(tr("提示"), failure);
        return;
    }
    leaveDevice(tr("解绑中……"), kLeaveWaitMs, false, QString());
    signOutTail();
}

// ---- Device switch ----

bool SessionLifecycle::beginDeviceSwitch()
{
    if (m_change != NoChange || !g_config.isLoggedIn) {
        qDebug("device switch ignored: another session change is under way");
        return false;
    }
    m_change = Switching;
    return true;
}

void SessionLifecycle::switchDevice()
{
    if (m_change == Leaving || !g_config.isLoggedIn) {
        qDebug("device switch ignored: the session is ending");
        return;
    }
    m_change = Switching;
    MediaPlayer::removePlaylists();
    m_host.switchDeviceView();
    BakDB::instance()->closeDb();
    TransfDB::instance()->closeDb();
    openStores();
    m_host.sessionStoresOpened();
    querySafeboxPin();

    startRequest(new HostInfoThread(QString()), this, &HostInfoThread::myQueryFinished,
                 &SessionLifecycle::hostNameChanged);
    startRequest(new ServerGetUserInfo(QString()), this, &ServerGetUserInfo::myfinished,
                 &SessionLifecycle::userNameLoaded);
    m_avatarReload->request();
    m_change = NoChange;
}

// ---- Token refresh ----

void SessionLifecycle::refreshToken()
{
    if (m_tokenRefreshRunning)
        return;
    m_tokenRefreshRunning = true;
    const quint64 generation = m_generation;
    startRequest(
        new RefreshTokenThread, this, &RefreshTokenThread::refreshtokenfinish,
        [this, generation](const QString &refreshToken, const QString &accessToken, int expiresIn) {
            if (generation != m_generation) {
                // The session it was for has ended: its tokens must not come back.
                qDebug("token refresh of an ended session dropped");
                m_tokenRefreshRunning = false;
                return;
            }
            tokenRefreshed(refreshToken, accessToken, expiresIn);
        },
        &RefreshTokenThread::refreshtokenerror, &SessionLifecycle::tokenRefreshFailed);
}

void SessionLifecycle::tokenRefreshed(const QString &refreshToken, const QString &accessToken, int expiresIn)
{
    g_config.sessionInfo.refreshToken = refreshToken;
    g_config.sessionInfo.token = accessToken;
    g_config.currentUser.refreshToken = refreshToken;
    g_config.currentUser.session = accessToken;
    g_config.sessionInfo.expiresIn = expiresIn;
    g_config.save();
    m_host.scheduleTokenRefresh(tokenIntervalFor(expiresIn));
    m_tokenRefreshRunning = false;
    // Without a session there is no page of a box to list and no channel to reopen.
    if (!g_config.isLoggedIn)
        return;
    // The shown page is listed again with the new token: a listing refused with the old one
    // (which started this refresh) would otherwise stay empty.
    m_host.relistShownPage();
    m_webSocket->close();
    m_webSocket->open(eventChannelUrl());
}

void SessionLifecycle::tokenRefreshFailed()
{
    qDebug("刷新token失败");
    m_tokenRefreshRunning = false;
}

void SessionLifecycle::cutLeaveWaitShort()
{
    if (m_leaveWait)
        m_leaveWait->cut();
}

// ---- The box's events ----

void SessionLifecycle::reloadAvatar()
{
    // The box may send avatar events by the thousand: they share one download at a time.
    m_avatarReload->request();
}

void SessionLifecycle::startAvatarDownload(std::function<void()> ended)
{
    // The user is read when the download starts, so a reload queued across a switch fetches the
    // picture of the user signed in by then.
    startRequest(new downloadUserAvatat(g_config.currentUser.uid), this, &downloadUserAvatat::loadover,
                 &SessionLifecycle::avatarLoaded, &QThread::finished, std::move(ended));
}

void SessionLifecycle::unbindResult(int status)
{
    if (status == 3) {
        emit unbindConfirmed();
    } else if (status == -2) {
        m_host.endOverlay();
        emit messageForUser(tr("登出失败"));
    }
}

void SessionLifecycle::backMoveProgress(int percent)
{
    if (!m_transfersPausedForMove) {
        m_transfersPausedForMove = true;
        WorkerThreadHolder::instance()->pauseAllTransfers();
        emit ending();
        emit backupMoveStarted();
    }
    m_backupMoveRunning = true;
    m_host.showBackupMoveProgress(percent);
}

void SessionLifecycle::backMoveResult(bool ok, const QString &text)
{
    if (m_transfersPausedForMove) {
        m_transfersPausedForMove = false;
        WorkerThreadHolder::instance()->startAllTransfers();
    }
    emit backupMoveDone();
    m_host.endOverlay();
    emit messageForUser(ok ? tr("备份目录迁移成功") : text);
    m_backupMoveRunning = false;
    emit updateCheckDue();
}
