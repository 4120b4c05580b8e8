/*
 * Turns requests that answer by signal into calls that return a verdict. An operation typically
 * takes a ReentryGuard on its own m_busy flag, starts a thread, and runs a NestedWait until a
 * lambda has stored the outcome in local variables and called done(). The operations also share
 * g_config: attemptLogin() reads the token there and stores the uid, and getUserList() matches the
 * members against that uid to set the role. checkSpace(), getSpace() and deviceSpace() build on
 * one another, and the last one holds the guard.
 */
#include "GlobalReqMgrTools.h"
#include "StrictJson.h"

#include "ApiLog.h"
#include "DeviceListReply.h"
#include "ErrorHandle.h"
#include "GetSpaceThread.h"
#include "GetUserListFromServer.h"
#include "GlobalConfig.h"
#include "HttpThread.h"
#include "NestedWait.h"
#include "PinInfoThread.h"
#include "ReqDeviceUserSafebox.h"
#include "SafeBoxPinInfoThread.h"
#include "StartRequest.h"
#include "TessaroSettings.h"
#include "TunnelControl.h"
#include "WakeUpThread.h"
#include "getBackupMsgThread.h"
#include "newBackupMsgThread.h"

#include <QHostInfo>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSharedPointer>
#include <QUrl>

namespace {

constexpr int kRequestSeconds = 10;
constexpr int kRequestWaitMs = 10000;
constexpr int kTunnelWaitMs = 30000;
constexpr int kLoginRepeats = 3;
constexpr int kLoginPauseMs = 1000;
constexpr int kSessionExpired = -40001;

int scaled(int ms)
{
    return TessaroSettings::get().waitMs(ms);
}

// Starts an HttpThread and waits for it. The reply lands in storage shared with the thread, so a
// thread that outlives the wait writes into a buffer nobody reads any more.
QByteArray fetch(const QByteArray &url, const QByteArray &body, int limitMs)
{
    auto reply = QSharedPointer<QByteArray>::create();
    NestedWait wait(limitMs);
    startRequest(new HttpThread(url, body, reply, kRequestSeconds, true), wait.context(), &HttpThread::hfinished,
                 [&wait] { wait.done(); });
    // Callers cannot tell an expired wait from an empty reply: both give an empty array, which
    // holds no JSON object and so takes their failure path.
    if (!wait.run())
        return QByteArray();
    return *reply;
}

void pause(int ms)
{
    // Nothing calls done() on this wait, so it runs to its limit while events are still handled; a
    // plain sleep would freeze the GUI thread instead.
    NestedWait wait(ms);
    wait.run();
}

} // namespace

GlobalReqMgrTools *GlobalReqMgrTools::instance()
{
    static GlobalReqMgrTools tools;
    return &tools;
}

QString GlobalReqMgrTools::busyText()
{
    return tr("正在处理上一个请求，请稍后再试。");
}

bool GlobalReqMgrTools::getDeviceList(QList<QuorixPC::DevInfo> &list, QString &message)
{
    // A named local, so it lives until the function returns: fetch() lets other events run, and a
    // second call arriving then has to find the flag taken.
    ReentryGuard guard(m_busy.deviceList);
    if (!guard.entered()) {
        message = busyText();
        return false;
    }

    const QString token = g_config.sessionInfo.token;
    // The token is percent-encoded because a character such as & would otherwise end the
    // parameter: a&b is sent as a%26b.
    const QByteArray url = TessaroSettings::get().cloudBaseUrl().toUtf8() + "v1/user/devices?token="
                           + QUrl::toPercentEncoding(token);
    const QByteArray reply = fetch(url, QByteArray(), scaled(kRequestWaitMs));
    ApiLog::line(QStringLiteral("获取设备列表 ") + QString::fromUtf8(url));
    ApiLog::line(QStringLiteral("获取设备列表 ") + QString::fromUtf8(reply));

    // A reply that cannot be read, is no JSON object, or refuses without a code is a failed
    // request: never an empty list of devices, never "no error".
    const QJsonDocument doc = StrictJson::parse(reply);
    if (!doc.isObject()) {
        message = tr("获取设备列表失败。");
        return false;
    }
    const QJsonObject root = doc.object();
    // Only a JSON true counts as success; a missing result, or one given as the number 1, falls
    // back to false and is treated as a refusal.
    if (!root.value(QStringLiteral("result")).toBool(false)) {
        int code = 0;
        g_errorHandle.handle(reply, &code, &message);
        if (code == -45002)
            message = tr("设备已绑定。");
        else if (code == 0)
            message = tr("获取设备列表失败。");
        return false;
    }
    DeviceListReply::appendSupported(root.value(QStringLiteral("data")), list);
    return true;
}

bool GlobalReqMgrTools::wakeUp(const QString &sn)
{
    ReentryGuard guard(m_busy.wakeUp);
    if (!guard.entered())
        return false;
    bool awake = false;
    // Separates an answer from no answer: after myerror() awake is false but settled is true, so
    // the thread is not interrupted below; when the loop ended without either signal both are
    // false and it is.
    bool settled = false;
    auto *thread = new WakeUpThread(sn);
    // A QPointer, so it becomes null if the thread object is deleted during the wait, and neither
    // stopWakeUp() nor the check below uses a dangling pointer.
    m_wakeUpThread = thread;
    NestedWait wait;
    startRequest(
        thread, wait.context(), &WakeUpThread::myfinished,
        [&] {
            awake = true;
            settled = true;
            wait.done();
        },
        &WakeUpThread::myerror,
        [&] {
            settled = true;
            wait.done();
        });
    wait.run();
    // The loop can also end because the application quits; the thread must not go on alone.
    if (!settled && m_wakeUpThread)
        m_wakeUpThread->requestInterruption();
    m_wakeUpThread.clear();
    return awake;
}

void GlobalReqMgrTools::stopWakeUp()
{
    // Takes no guard because it has to work from an event that runs inside wakeUp()'s wait.
    // requestInterruption() merely sets a flag that the thread has to poll, so wakeUp() returns
    // later, not during this call.
    if (m_wakeUpThread)
        m_wakeUpThread->requestInterruption();
}

bool GlobalReqMgrTools::m2mConnect(const QString &sid, const QString &domain)
{
    ReentryGuard guard(m_busy.tunnel);
    if (!guard.entered())
        return false;
    TunnelControl *tunnel = TunnelControl::current();
    if (!tunnel) {
        ApiLog::line("m2mConnect without a tunnel thread");
        return false;
    }

    if (tunnel->isEnding()) {
        // Leaving a box stops the thread, and closing takes a moment: a sign-in right after it
        // must not hand its re-open to a run that reads no more orders.
        NestedWait ending(scaled(kTunnelWaitMs));
        // Connected before isRunning() is checked, so a thread that ends in between is seen as
        // stopped, and one that ends later reports to this wait.
        connect(tunnel, &QThread::finished, ending.context(), [&ending] { ending.done(); });
        if (tunnel->isRunning() && !ending.run())
            return false;
        // finished() is emitted shortly before the thread is really over; joining it here makes
        // the start below act on a stopped thread.
        tunnel->wait();
    }

    // Any value but 0 means failure, so a wait that ends without a report returns false.
    int state = 1;
    tunnel->setServer(sid, domain);
    NestedWait wait(scaled(kTunnelWaitMs));
    const QMetaObject::Connection report =
        connect(tunnel, &TunnelControl::connectstate, wait.context(), [&state, &wait](int value) {
            state = value;
            wait.done();
        });
    // A live thread is told to reconnect; a stopped one is started by run(tunnel). The server and
    // the signal connection are set before both, so the thread has the new target and its report
    // finds the wait.
    if (tunnel->isRunning()) {
        tunnel->ReConnect();
        wait.run();
    } else {
        wait.run(tunnel);
    }
    // The tunnel thread outlives this call and may report again, while the lambda writes to locals
    // that are about to disappear.
    disconnect(report);
    return state == 0;
}

// Makes one login attempt. code must point to a variable set to 0: it is left as it is when no
// readable reply comes, so loginDevice() then sees 0 and does not repeat.
bool GlobalReqMgrTools::attemptLogin(QString &message, int *code)
{
    const QuorixPC::SessionInfo &session = g_config.sessionInfo;
    const QByteArray url = QStringLiteral("http://%1:%2/nexum/user").arg(session.ip, session.port).toUtf8();
    QJsonObject params;
    params.insert(QStringLiteral("token"), session.token);
    params.insert(QStringLiteral("uuid"), session.uuid);
    QJsonObject request;
    request.insert(QStringLiteral("method"), QStringLiteral("access"));
    request.insert(QStringLiteral("params"), params);
    const QByteArray body = QJsonDocument(request).toJson(QJsonDocument::Indented);

    const QByteArray reply = fetch(url, body, scaled(kRequestWaitMs));
    const QJsonDocument doc = StrictJson::parse(reply);
    if (!doc.isObject()) {
        // No answer within the wait, a cut connection or an unreadable page: the caller must not
        // be left with an empty text.
        message = tr("登录设备失败。");
        return false;
    }
    const QJsonObject root = doc.object();
    if (root.value(QStringLiteral("result")).toBool(false)) {
        const QString uid = root.value(QStringLiteral("data"))
                                .toObject()
                                .value(QStringLiteral("user"))
                                .toObject()
                                .value(QStringLiteral("uid"))
                                .toString();
        g_config.sessionInfo.uid = uid;
        g_config.currentUser.uid = uid;
        return true;
    }
    QString text;
    g_errorHandle.handle(reply, code, &text);
    ApiLog::line(tr("登录设备失败:%1！").arg(text));
    message = tr("登录设备失败。");
    if (*code == -40003)
        message = tr("用户权限不足，请使用管理员账号登录。");
    else if (*code == -41010)
        message = tr("非管理员账号不能登录此设备,请使用管理员账号登录。");
    return false;
}

bool GlobalReqMgrTools::loginDevice(QString &message)
{
    ReentryGuard guard(m_busy.login);
    if (!guard.entered()) {
        message = busyText();
        return false;
    }
    // At most four attempts with three pauses: with -40001 every time, repeats runs through 0, 1,
    // 2 and 3, and the last one returns. Any other failure ends the loop at once.
    for (int repeats = 0;; ++repeats) {
        // Reset for each attempt; otherwise a -40001 from the previous round would still be there
        // after an attempt without a reply and cause another repeat.
        int code = 0;
        if (attemptLogin(message, &code))
            return true;
        if (code != kSessionExpired || repeats >= kLoginRepeats)
            return false;
        // The refusal has started a token refresh elsewhere; the next attempt reads the session
        // again and carries the new token when the refresh ended within the pause.
        ApiLog::line(tr("尝试重新刷新token后登录"));
        pause(scaled(kLoginPauseMs));
    }
}

bool GlobalReqMgrTools::checkBackupClient(QString &message, QString *whatToDo)
{
    ReentryGuard guard(m_busy.backupClient);
    if (!guard.entered()) {
        message = busyText();
        return false;
    }
    const QString uuid = g_config.sessionInfo.uuid;
    bool found = false;
    // The lookup ends in one of three ways: found, missing (-40004), or neither. Only missing
    // leads to the creation below, so a lookup that failed for another reason creates nothing.
    bool missing = false;
    {
        auto *thread = new getBackupMsgThread(uuid);
        NestedWait wait;
        startRequest(
            thread, wait.context(), &getBackupMsgThread::mybackupmsg,
            [&](const QVariant &record) {
                const QuorixPC::BackupMsgInfo info = record.value<QuorixPC::BackupMsgInfo>();
                // The check for empty matters when this client's own uuid is empty: a record
                // without one would otherwise compare equal and count as found.
                found = !info.uuid.isEmpty() && info.uuid == uuid;
                wait.done();
            },
            &getBackupMsgThread::myerror,
            [&](int code, const QString &text) {
                if (code == -40120)
                    found = true; // the box is moving its backup folder; the record exists
                else if (code == -40004)
                    missing = true;
                else if (code == -40003) {
                    // Another account of the box registered this computer: no retry changes that.
                    message = tr("本机已被此设备的其他账号注册");
                    if (whatToDo)
                        *whatToDo = tr("请使用该账号登录");
                }
                else
                    message = text;
                wait.done();
            });
        wait.run();
    }
    if (found)
        return true;
    if (!missing)
        return false;

    auto *thread = new newBackupMsgThread(uuid, QStringLiteral("windows"), QHostInfo::localHostName());
    NestedWait wait;
    // The lambdas hold references to locals, which stay valid because the function does not leave
    // before run() returns; wait is declared after found and so is destroyed first, taking its
    // context with it.
    startRequest(
        thread, wait.context(), &newBackupMsgThread::myfinished,
        [&] {
            found = true;
            wait.done();
        },
        &newBackupMsgThread::myerror,
        [&](int, const QString &text) {
            message = text;
            wait.done();
        });
    wait.run();
    return found;
}

bool GlobalReqMgrTools::getUserList()
{
    ReentryGuard guard(m_busy.userList);
    if (!guard.entered())
        return false;
    // False until the list arrives: a wait that the application's exit ended read nothing.
    bool ok = false;
    QuorixPC::ServerUserList members;
    auto *thread = new GetUserListFromServer;
    {
        NestedWait wait;
        startRequest(
            thread, wait.context(), &GetUserListFromServer::myfinished,
            [&](const QVariant &list) {
                members = list.value<QuorixPC::ServerUserList>();
                ok = true;
                wait.done();
            },
            &GetUserListFromServer::myerror,
            [&] {
                ok = false;
                wait.done();
            });
        wait.run();
    }
    // After a failure members is empty, so the loop does nothing and isAdmin keeps its earlier
    // value. The search stops at the first matching uid.
    for (const QuorixPC::ServerUserInfo &member : qAsConst(members)) {
        if (member.uid == g_config.currentUser.uid) {
            g_config.sessionInfo.isAdmin = member.admin;
            break;
        }
    }
    return ok;
}

bool GlobalReqMgrTools::deviceSpace(QString &message, qint64 &total, qint64 &available)
{
    // Set before the guard so that a refused call also returns zeros: getSpace() tests total
    // before it divides by it.
    total = 0;
    available = 0;
    message.clear();
    ReentryGuard guard(m_busy.space);
    if (!guard.entered()) {
        message = busyText();
        return false;
    }
    bool ok = false;
    {
        // Deleted here: the destructor waits for run(), which has ended or is about to.
        GetSpaceThread thread;
        // Declared after the thread and therefore destroyed before it: the lambdas are
        // disconnected with the context before the thread's destructor waits.
        NestedWait wait;
        connect(&thread, &GetSpaceThread::myfinished, wait.context(),
                [&](qlonglong t, qlonglong, qlonglong a) {
                    total = t;
                    available = a;
                    ok = true;
                    wait.done();
                });
        connect(&thread, &GetSpaceThread::myerror, wait.context(), [&](int, const QString &text) {
            message = text;
            ok = false;
            wait.done();
        });
        wait.run(&thread);
    }
    return ok;
}

bool GlobalReqMgrTools::getSpace(QString &message, qint64 &total, qint64 &available, int &percent)
{
    percent = 0;
    bool ok = deviceSpace(message, total, available);
    // Multiplied before dividing because integers drop the fraction: 199 of 1000 gives 19, where
    // 199 / 1000 * 100 would give 0. With 19 the check below fails, with 200 of 1000 it passes.
    if (total != 0)
        percent = int(available * 100 / total);
    // A failed request keeps its own text; the warning replaces the message only when the box did
    // answer and too little is free.
    if (ok && !(available > 0 && total > 0 && percent >= 20)) {
        ok = false;
        message = QStringLiteral("警告");
    }
    return ok;
}

bool GlobalReqMgrTools::checkSpace()
{
    QString message;
    qint64 total = 0;
    qint64 available = 0;
    int percent = 0;
    return getSpace(message, total, available, percent);
}

bool GlobalReqMgrTools::getPinInfo(QString &saltOrMessage, const QString &sn)
{
    ReentryGuard guard(m_busy.pinInfo);
    if (!guard.entered()) {
        saltOrMessage = busyText();
        return false;
    }
    bool ok = true;
    auto *thread = new PinInfoThread(sn, QString(), QString());
    // myfinished() reaches this thread before finished() does, so the thread still exists when
    // its salt is read.
    NestedWait wait;
    // A failure is followed by myfinished(); the first of the two settles the outcome. Both may be
    // delivered in one pass of the loop, before it has ended, so the second must change nothing.
    bool settled = false;
    startRequest(
        thread, wait.context(), &PinInfoThread::myerrormsg,
        [&](const QString &text) {
            if (settled)
                return;
            settled = true;
            ok = false;
            saltOrMessage = text;
            wait.done();
        },
        &PinInfoThread::myfinished,
        [&] {
            // On a failure myerrormsg() has already stored its text; without this return, the
            // myfinished() that follows would overwrite it with the salt.
            if (settled)
                return;
            settled = true;
            saltOrMessage = thread->salt();
            wait.done();
        });
    wait.run();
    return ok;
}

bool GlobalReqMgrTools::getSafeBoxPinInfo(QString &saltOrMessage, QString &uid, QString &platUsername)
{
    ReentryGuard guard(m_busy.safeBoxPin);
    if (!guard.entered()) {
        saltOrMessage = busyText();
        return false;
    }
    bool ok = false;
    // The first argument selects the action, and with it the signal to wait for: "get" answers
    // with mygetfinished(), "new" in newSafeBox() with myfinished().
    auto *thread = new SafeBoxPinInfoThread(QStringLiteral("get"), QString(), QString(), QString(), QString(),
                                            QString());
    NestedWait wait;
    startRequest(
        thread, wait.context(), &SafeBoxPinInfoThread::mygetfinished,
        [&](const QString &salt, const QString &ownerUid, const QString &ownerName) {
            ok = true;
            saltOrMessage = salt;
            uid = ownerUid;
            platUsername = ownerName;
            // A stored salt means the PIN exists: moving files into the safebox needs that.
            if (!salt.isEmpty())
                g_config.hasSafeboxPin = true;
            wait.done();
        },
        &SafeBoxPinInfoThread::myerror,
        [&](int, const QString &text) {
            ok = false;
            saltOrMessage = text;
            wait.done();
        });
    wait.run();
    return ok;
}

bool GlobalReqMgrTools::newSafeBox(QString &message)
{
    ReentryGuard guard(m_busy.newSafeBox);
    if (!guard.entered()) {
        message = busyText();
        return false;
    }
    bool ok = false;
    auto *thread = new SafeBoxPinInfoThread(QStringLiteral("new"), QString(), QString(), QString(), QString(),
                                            QString());
    NestedWait wait;
    startRequest(
        thread, wait.context(), &SafeBoxPinInfoThread::myfinished,
        [&] {
            ok = true;
            wait.done();
        },
        &SafeBoxPinInfoThread::myerror,
        [&](int, const QString &text) {
            ok = false;
            message = text;
            wait.done();
        });
    wait.run();
    return ok;
}

bool GlobalReqMgrTools::getUserSafeboxes(QString &message, QuorixPC::ClientSafeboxList &list)
{
    ReentryGuard guard(m_busy.userSafeboxes);
    if (!guard.entered()) {
        message = busyText();
        return false;
    }
    bool ok = false;
    auto *thread = new ReqDeviceUserSafebox;
    NestedWait wait;
    startRequest(
        thread, wait.context(), &ReqDeviceUserSafebox::myfinished,
        [&](const QVariant &result) {
            ok = true;
            // Replaces the caller's list, unlike getDeviceList(), which appends; a failure leaves
            // it as it was.
            list = result.value<QuorixPC::ClientSafeboxList>();
            wait.done();
        },
        &ReqDeviceUserSafebox::myerror,
        [&](const QString &text) {
            ok = false;
            message = text;
            wait.done();
        });
    wait.run();
    return ok;
}
