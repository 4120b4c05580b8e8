// The session of the main window against the box, cloud and tunnel doubles, through the real
// windows: every ending triggered from the box or the cloud (overlay text, wait, stores, warning,
// saved tokens, where it returns), one session change at a time, the cloud unbind and its
// failures, the client's own log-out from the box, the token refresh, the backup-folder move,
// and the lost channel's way back through the device list. Screenshots of the overlay and the
// warning at scale 1 and 2.
#include "BakDB.h"
#include "ClientFolders.h"
#include "CoalescedJob.h"
#include "SessionLifecycle.h"
#include "DevItem.h"
#include "GlobalConfig.h"
#include "GlobalReqMgrTools.h"
#include "HostInfoThread.h"
#include "LoginDevWidget.h"
#include "LoginWidget.h"
#include "LogoutDialog.h"
#include "M2mThread.h"
#include "MainWidget.h"
#include "MaskWidget.h"
#include "MetaTypes.h"
#include "ModalDialogDriver.h"
#include "SMessageBox.h"
#include "SessionPerson.h"
#include "ShellTestKit.h"
#include "BoxSessionSteps.h"
#include "SigninPeersMain.h"
#include "StartRequest.h"
#include "SystemTray.h"
#include "TessaroSettings.h"
#include "TransfDB.h"
#include "UnBindWidget.h"
#include "UpDirErrorDB.h"
#include "WebSocketClient.h"

#include <QCheckBox>
#include <QDir>
#include <QLoggingCategory>
#include <functional>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QtTest>

#include <memory>

namespace {

SigninPeers *g_peers = nullptr;
const char kClient[] = "session-client";

int waitMs(int ms)
{
    return TessaroSettings::get().waitMs(ms);
}

// The session token of the saved entry of alice, as the next start would read it.
QString savedSessionOfAlice()
{
    GlobalConfig reread;
    reread.initWithPath(g_config.configPath);
    for (const QuorixPC::UserConfig &user : reread.userList)
        if (user.userName == QLatin1String("alice"))
            return user.session;
    return QStringLiteral("(no entry)");
}

} // namespace

class MainWindowSessionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sessionStart();
    void endings_data();
    void endings();
    void secondEndingDuringATeardownIsIgnored();
    void logoutRejectedChangesNothing();
    void ownLogoutReachesTheCloudUnbind_data();
    void ownLogoutReachesTheCloudUnbind();
    void cloudUnbindFailuresKeepTheSession_data();
    void cloudUnbindFailuresKeepTheSession();
    void ownLogoutFailureShowsTheBoxText();
    void tokenIntervals_data();
    void tokenIntervals();
    void tokenRefresh();
    void tokenRefreshFailureKeepsTheTokens();
    void tokenRefreshOfAnEndedSessionIsDropped();
    void backupFolderMove();
    void dropDuringAMoveEndsIt();
    void lostChannelComesBackThroughTheDeviceList();
    void avatarEventFloodCostsTwoDownloads();
    void messageFloodShowsOneBoxAtATime();

private:
    void startSession();
    WebSocketClient *channel() const { return m_window->getWebSocketClient(); }
    void putRows();

    std::unique_ptr<MainWidget> m_window;
    boxsim::SimSession m_session;
    QString m_uid;
};

void MainWindowSessionTest::initTestCase()
{
    g_peers->box().addUser("alice", "pw", "Alice", true);
    g_peers->box().addUser("bob", "pw", "Bob");
}

void MainWindowSessionTest::init()
{
    g_config.isFirstUse = false;
    g_config.isShowTray = true;
    g_config.isFirstUseMini = false;
    g_config.isLoggedIn = false;
    g_config.startHidden = false;
    g_peers->box().clearFaults();
    g_peers->box().refuseEventSubscriptions(0);
    m_window = std::make_unique<MainWidget>();
    g_config.isFirstUse = false;
    g_config.isFirstUseMini = false;
    m_window->OnNetWorkStatusChanged(true);
    g_config.isOnline = true;
    QTRY_COMPARE_WITH_TIMEOUT(g_peers->box().eventSubscribers(), 0, 10000);
}

void MainWindowSessionTest::cleanup()
{
    g_peers->box().clearFaults();
    m_window.reset();
}

// What the login window does once the user picked the box: tokens, tunnel, box login, backup
// record, then the hand-over to the main window.
void MainWindowSessionTest::startSession()
{
    const QString failed = takeBoxSession(*g_peers, "alice", kClient, &m_session);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    m_uid = QString::fromStdString(m_session.uid);

    m_window->showWidgetFromLogin();
    QVERIFY(g_config.isLoggedIn);
    QTRY_COMPARE_WITH_TIMEOUT(channel()->state(), int(WebSocketClient::Connected), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(g_peers->box().eventSubscribers(), 1, 15000);
}

void MainWindowSessionTest::putRows()
{
    QVERIFY(TransfDB::instance()->execute(
        QStringLiteral("INSERT OR REPLACE INTO \"%1\" (id, success) VALUES ('t1', '1')").arg(TransfDB::instance()->tableName())));
    QVERIFY(BakDB::instance()->execute(
        QStringLiteral("INSERT OR REPLACE INTO \"%1\" (id) VALUES ('b1')").arg(BakDB::instance()->tableName())));
    TransfDB::instance()->flush();
    BakDB::instance()->flush();
}

void MainWindowSessionTest::sessionStart()
{
    startSession();
    QVERIFY(m_window->isVisible());
    const QString key = m_uid + g_config.sessionInfo.device.sn;
    QCOMPARE(TransfDB::instance()->tableName(), QStringLiteral("transfer") + key);
    QCOMPARE(BakDB::instance()->tableName(), QStringLiteral("baktransfer") + key);
    QCOMPARE(UpDirErrorDB::instance()->tableName(), QStringLiteral("uptransfer") + key);
    QVERIFY(TransfDB::instance()->isOpen());
    // The box saw the session's own token on the channel, and the PIN query.
    QCOMPARE(g_peers->box().eventSessions(), std::vector<std::string>{m_session.accessToken});
    bool pinAsked = false;
    for (const boxsim::RequestRecord &r : g_peers->box().requests())
        pinAsked |= r.path == "/corehub/api/v2/client/safebox/pin";
    QVERIFY(pinAsked);
    QVERIFY(!g_config.hasSafeboxPin);
    QTRY_VERIFY_WITH_TIMEOUT(g_peers->box().heartbeats() > 0, 10000);
}

void MainWindowSessionTest::endings_data()
{
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<int>("waitMs");  // the longest the teardown may wait
    QTest::addColumn<bool>("storesCleared");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<bool>("tokensKept");
    QTest::addColumn<bool>("toDeviceList");
    QTest::addColumn<double>("scale");

    QTest::newRow("log-out") << "logout" << "登出中，请稍候。。。" << 10000 << false << "" << false << false << 1.0;
    QTest::newRow("unbind, self flag clear") << "unbind" << "解绑中……" << 10000 << false << "" << false << false << 1.0;
    QTest::newRow("removed") << "removed" << "正在解除绑定，请稍候。。。" << 8000 << true << "您已被解除绑定" << false
                             << false << 1.0;
    QTest::newRow("deleted by the administrator") << "deleted" << "您已被删除数据。。。" << 8000 << true
                                                  << "您已被删除数据" << false << false << 1.0;
    QTest::newRow("deleted by the administrator, scale 2") << "deleted" << "您已被删除数据。。。" << 8000 << true
                                                           << "您已被删除数据" << false << false << 2.0;
    QTest::newRow("channel given up") << "lost" << "服务器离线，正在退出到设备列表。。。" << 10000 << false << ""
                                      << true << true << 1.0;
}

void MainWindowSessionTest::endings()
{
    QFETCH(QString, trigger);
    QFETCH(QString, notice);
    QFETCH(int, waitMs);
    QFETCH(bool, storesCleared);
    QFETCH(QString, warning);
    QFETCH(bool, tokensKept);
    QFETCH(bool, toDeviceList);
    QFETCH(double, scale);

    if (scale != 1.0)
        m_window->OnLogicalDotsPerInchChanged(96 * scale);
    startSession();
    putRows();
    const QString key = m_uid + g_config.sessionInfo.device.sn;
    const QString token = g_config.currentUser.session;
    Person person(m_window.get());
    // Cancelling the transfers takes their failed-file records with them; one recorded after
    // that stays through the teardown.
    person.onFirstNotice = [] {
        UpDirErrorDB::instance()->execute(QStringLiteral("INSERT INTO \"%1\" (id) VALUES ('late')")
                                              .arg(UpDirErrorDB::instance()->tableName()));
        UpDirErrorDB::instance()->flush();
    };
    person.shotSuffix = trigger == QLatin1String("deleted") || trigger == QLatin1String("lost")
        ? (scale == 2.0 ? QStringLiteral("-%1@2x").arg(trigger) : QStringLiteral("-%1").arg(trigger))
        : QString();
    QSignalSpy logoutSignal(m_window.get(), &MainWidget::OnLogoutSignal);
    auto *login = static_cast<LoginWidget *>(m_window->getLoginWidget());

    // The teardown's own time: from its start (every dialog told to close) to the session's end.
    QElapsedTimer clock;
    connect(m_window.get(), &MainWidget::OnLogoutSignal, this, [&clock] {
        if (!clock.isValid())
            clock.start();
    });
    boxsim::BoxSim &box = g_peers->box();
    if (trigger == QLatin1String("logout")) {
        m_window->onUnBind();
    } else if (trigger == QLatin1String("unbind")) {
        box.pushEvent(R"({"channel":"user","uid":"ALL","action":"unbind","content":{"status":3}})");
    } else if (trigger == QLatin1String("removed")) {
        box.pushEvent(QStringLiteral(R"({"channel":"user","uid":"%1","action":"delete","content":{"uid":"%1","uuid":["%2"]}})")
                          .arg(m_uid, QString::fromLatin1(kClient))
                          .toStdString());
    } else if (trigger == QLatin1String("deleted")) {
        QCOMPARE(box.removeClient(), std::vector<std::string>{kClient});
    } else {
        box.refuseEventSubscriptions(600000);
        box.dropEventSubscribers();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!g_config.isLoggedIn, 60000);
    QVERIFY(clock.isValid());
    const qint64 took = clock.elapsed();
    disconnect(m_window.get(), &MainWidget::OnLogoutSignal, this, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(person.boxes.size() == (warning.isEmpty() ? 0 : 1), 10000);
    if (toDeviceList)
        QTRY_COMPARE_WITH_TIMEOUT(person.deviceLists, 1, 30000);

    QCOMPARE(person.notices, QStringList{notice});
    // Nothing else ran: the teardown waits for the tunnel and the channel to end, not for its limit.
    QVERIFY2(took < ::waitMs(waitMs), qPrintable(QStringLiteral("%1 ms").arg(took)));
    QVERIFY(logoutSignal.count() >= 1);
    QVERIFY(m_window->isHidden());
    QVERIFY(!m_window->getMaskWidget()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!g_m2mThread->isRunning(), 10000);
    QCOMPARE(box.eventSubscribers(), 0);
    QCOMPARE(rowsOf("base.db", "transfer" + key), storesCleared ? 0 : 1);
    QCOMPARE(rowsOf("bakbase.db", "baktransfer" + key), storesCleared ? 0 : 1);
    QCOMPARE(rowsOf("upbase.db", "uptransfer" + key, QStringLiteral("id = 'late'")), 1);
    QVERIFY(UpDirErrorDB::instance()->isOpen());
    QCOMPARE(TransfDB::instance()->isOpen(), !storesCleared);
    QCOMPARE(BakDB::instance()->isOpen(), !storesCleared);
    if (!warning.isEmpty())
        QCOMPARE(person.boxes.first(), warning + QStringLiteral(" | 警告"));
    QCOMPARE(g_config.currentUser.session, tokensKept ? token : QString());
    QCOMPARE(savedSessionOfAlice(), tokensKept ? token : QString());
    QVERIFY(m_window->getSystemTray()->isVisible());
    if (!toDeviceList)
        QVERIFY(login->isVisible());
    QVERIFY(!m_window->session()->isChanging());
    if (scale != 1.0)
        m_window->OnLogicalDotsPerInchChanged(96);
}

void MainWindowSessionTest::secondEndingDuringATeardownIsIgnored()
{
    startSession();
    putRows();
    Person person(m_window.get());
    QSignalSpy logoutSignal(m_window.get(), &MainWidget::OnLogoutSignal);
    boxsim::BoxSim &box = g_peers->box();
    box.pushEvent(QStringLiteral(R"({"channel":"user","uid":"%1","action":"delete","content":{"uid":"%1"}})")
                      .arg(m_uid)
                      .toStdString());
    // While the teardown waits: the box deletes this client too, the unbind and the removal come
    // again, and the channel is given up.
    bool fired = false;
    QTimer during;
    connect(&during, &QTimer::timeout, this, [&] {
        if (fired || !m_window->session()->isChanging())
            return;
        fired = true;
        g_peers->box().removeClient(kClient);
        m_window->OnDeleteByAdminSlot();
        m_window->OnRemovedSlot();
        m_window->onServerUnBind();
        m_window->OnWebSocketDisconnectedSlot(false);
    });
    during.start(10);
    QTRY_VERIFY_WITH_TIMEOUT(fired && !g_config.isLoggedIn, 60000);
    QTest::qWait(waitMs(10000) * 2);
    QCOMPARE(person.boxes, QStringList{QStringLiteral("您已被解除绑定 | 警告")});
    QCOMPARE(person.notices, QStringList{QStringLiteral("正在解除绑定，请稍候。。。")});
    QCOMPARE(logoutSignal.count(), 1);
    QCOMPARE(person.deviceLists, 0);
    // Quitting still works at any time.
    m_window->quitApp();
    QVERIFY(m_window->isQuitting());
}

void MainWindowSessionTest::logoutRejectedChangesNothing()
{
    startSession();
    Person person(m_window.get());
    person.confirmLogout = false;
    m_window->onUnBind();
    QCOMPARE(person.logoutQuestions, 1);
    QVERIFY(g_config.isLoggedIn);
    QVERIFY(m_window->isVisible());
    QCOMPARE(channel()->state(), int(WebSocketClient::Connected));
    QVERIFY(person.notices.isEmpty());
}

void MainWindowSessionTest::ownLogoutReachesTheCloudUnbind_data()
{
    QTest::addColumn<int>("deleteData");
    QTest::newRow("clean=1") << 1;
    QTest::newRow("clean=0") << 0;
}

void MainWindowSessionTest::ownLogoutReachesTheCloudUnbind()
{
    QFETCH(int, deleteData);
    startSession();
    Person person(m_window.get());
    person.deleteData = deleteData;
    boxsim::BoxSim &box = g_peers->box();
    // The box and the cloud take this client's leave without answering on the channel yet.
    boxsim::Fault accepted;
    // A given reply keeps the route's own work from running.
    accepted.replyBody = R"({"result":true})";
    box.setFault("/nexum/user:delete", accepted);
    box.setFault("/corehub/api/v1/user/remove", accepted);
    // The cloud's answer, without unbinding the box for the tests that follow.
    box.setFault("/corehub/api/v1/user/unbind", accepted);
    box.clearRequests();
    m_window->OnDeleteOwnSlot(QStringLiteral("NVX-PRO"));
    QVERIFY(m_window->session()->isSelfUnbind());
    QCOMPARE(m_window->session()->unbindClean(), deleteData);
    QVERIFY(g_config.isLoggedIn);
    bool boxAsked = false;
    for (const boxsim::RequestRecord &r : box.requests())
        boxAsked |= r.route == "/nexum/user:delete" && r.body.find(QString::fromLatin1(kClient).toStdString()) != std::string::npos;
    QCOMPARE(boxAsked, deleteData == 1);

    // The box reports the unbind (twice: one teardown); the cloud completes it.
    box.pushEvent(R"({"channel":"user","uid":"ALL","action":"unbind","content":{"status":3}})");
    box.pushEvent(R"({"channel":"user","uid":"ALL","action":"unbind","content":{"status":3}})");
    QTRY_VERIFY_WITH_TIMEOUT(!g_config.isLoggedIn, 60000);
    QTest::qWait(waitMs(10000));
    std::string clean;
    int unbinds = 0;
    for (const boxsim::RequestRecord &r : box.requests()) {
        if (r.path != "/corehub/api/v1/user/unbind")
            continue;
        ++unbinds;
        clean = r.params.count("clean") ? r.params.at("clean") : std::string();
        QCOMPARE(QString::fromStdString(r.params.at("sn")), g_config.sessionInfo.device.sn);
    }
    QCOMPARE(unbinds, 1);
    QCOMPARE(clean, std::to_string(deleteData));
    QCOMPARE(person.notices, QStringList{QStringLiteral("解绑中……")});
    QVERIFY(person.boxes.isEmpty());
    QVERIFY(g_config.currentUser.session.isEmpty());
    QVERIFY(m_window->getLoginWidget()->isVisible());
}

void MainWindowSessionTest::cloudUnbindFailuresKeepTheSession_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("timeout") << "stall" << "解绑设备请求失败。";
    QTest::newRow("not JSON") << "notjson" << "解绑设备请求失败。";
    QTest::newRow("not an object") << "array" << "解绑设备失败。";
    QTest::newRow("refused") << "refused" << "解绑设备请求失败。";
}

void MainWindowSessionTest::cloudUnbindFailuresKeepTheSession()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    startSession();
    Person person(m_window.get());
    boxsim::Fault fault;
    // The cloud's own unbind never runs: the box stays bound for the tests that follow.
    fault.errorCode = -1;
    if (kind == QLatin1String("stall"))
        fault.stall = true;
    else if (kind == QLatin1String("notjson"))
        fault.body = boxsim::Fault::Body::NotJson;
    else if (kind == QLatin1String("array"))
        fault.replyBody = "[1]";
    else
        fault.errorCode = -40003;
    g_peers->box().setFault("/corehub/api/v1/user/unbind", fault);
    boxsim::Fault accepted;
    // A given reply keeps the route's own work from running.
    accepted.replyBody = R"({"result":true})";
    g_peers->box().setFault("/nexum/user:delete", accepted);
    g_peers->box().setFault("/corehub/api/v1/user/remove", accepted);
    m_window->OnDeleteOwnSlot(QStringLiteral("NVX-PRO"));
    QVERIFY(m_window->session()->isSelfUnbind());

    QElapsedTimer clock;
    clock.start();
    g_peers->box().pushEvent(R"({"channel":"user","uid":"ALL","action":"unbind","content":{"status":3}})");
    QTRY_COMPARE_WITH_TIMEOUT(person.boxes.size(), 1, 60000);
    QCOMPARE(person.boxes.first(), text + QStringLiteral(" | 提示"));
    if (kind == QLatin1String("stall"))
        QVERIFY(clock.elapsed() >= waitMs(10000) * 95 / 100);
    QTest::qWait(waitMs(1000));
    QVERIFY(g_config.isLoggedIn);
    QVERIFY(m_window->session()->isSelfUnbind());
    QVERIFY(!m_window->session()->isChanging());
    QVERIFY(!g_config.currentUser.session.isEmpty());
    QCOMPARE(channel()->state(), int(WebSocketClient::Connected));
    QVERIFY(person.notices.isEmpty());
    g_peers->box().clearFaults();
}

void MainWindowSessionTest::ownLogoutFailureShowsTheBoxText()
{
    startSession();
    Person person(m_window.get());
    boxsim::Fault refused;
    refused.errorCode = -40003;
    g_peers->box().setFault("/nexum/user:delete", refused);
    m_window->OnDeleteOwnSlot(QStringLiteral("NVX-PRO"));
    QTRY_COMPARE_WITH_TIMEOUT(person.boxes.size(), 1, 30000);
    // The box's own reason follows the prefix.
    QVERIFY2(person.boxes.first().startsWith(QStringLiteral("注销失败：")), qPrintable(person.boxes.first()));
    QVERIFY(person.boxes.first().endsWith(QStringLiteral(" | 警告")));
    QVERIFY(!person.boxes.first().startsWith(QStringLiteral("注销失败： |")));
    QVERIFY(g_config.isLoggedIn);
    QVERIFY(m_window->isVisible());
}

void MainWindowSessionTest::tokenIntervals_data()
{
    QTest::addColumn<int>("expiresIn");
    QTest::addColumn<int>("interval");
    QTest::newRow("3599") << 3599 << 3599000;
    QTest::newRow("1") << 1 << 1000;
    QTest::newRow("3600") << 3600 << 6000000;
    QTest::newRow("0") << 0 << 6000000;
    QTest::newRow("-1") << -1 << 6000000;
}

void MainWindowSessionTest::tokenIntervals()
{
    QFETCH(int, expiresIn);
    QFETCH(int, interval);
    QCOMPARE(SessionLifecycle::tokenIntervalFor(expiresIn), interval);
    m_window->OnRefreshToeknFinished(QStringLiteral("r"), QStringLiteral("a"), expiresIn);
    QCOMPARE(m_window->getTokenTimer()->interval(), interval);
    QVERIFY(m_window->getTokenTimer()->isActive());
}

void MainWindowSessionTest::tokenRefresh()
{
    startSession();
    boxsim::BoxSim &box = g_peers->box();
    box.clearRequests();
    const QString oldToken = g_config.sessionInfo.token;
    // Two triggers in a row start one refresh.
    m_window->OnTokenTimeOut();
    QVERIFY(m_window->session()->isTokenRefreshRunning());
    m_window->OnTokenTimeOut();
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->session()->isTokenRefreshRunning(), 30000);
    int refreshes = 0;
    for (const boxsim::RequestRecord &r : box.requests())
        refreshes += r.path == "/corehub/api/v1/user/refresh/token" ? 1 : 0;
    QCOMPARE(refreshes, 1);
    const QString newToken = g_config.sessionInfo.token;
    QVERIFY(newToken != oldToken);
    QCOMPARE(g_config.currentUser.session, newToken);
    QCOMPARE(savedSessionOfAlice(), newToken);
    // The shown page is listed again, with the new token.
    const auto listedWithNewToken = [&box, &newToken] {
        for (const boxsim::RequestRecord &r : box.requests())
            if (r.path == "/nexum/v1/file" && r.apiMethod == "list"
                && QString::fromStdString(r.body).contains(newToken))
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(listedWithNewToken(), 15000);
    // The channel is opened again with the new token, and the box takes it.
    QTRY_VERIFY_WITH_TIMEOUT(g_peers->box().eventSessions() == std::vector<std::string>{newToken.toStdString()}, 15000);
    QCOMPARE(channel()->state(), int(WebSocketClient::Connected));
    QTest::qWait(waitMs(10000));
    QVERIFY(g_config.isLoggedIn);
    QCOMPARE(box.eventSubscribers(), 1);
}

void MainWindowSessionTest::tokenRefreshFailureKeepsTheTokens()
{
    startSession();
    boxsim::Fault refused;
    refused.errorCode = -40001;
    g_peers->box().setFault("/corehub/api/v1/user/refresh/token", refused);
    const QString token = g_config.sessionInfo.token;
    const QString refresh = g_config.sessionInfo.refreshToken;
    const int interval = m_window->getTokenTimer()->interval();
    m_window->OnTokenTimeOut();
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->session()->isTokenRefreshRunning(), 30000);
    QCOMPARE(g_config.sessionInfo.token, token);
    QCOMPARE(g_config.sessionInfo.refreshToken, refresh);
    QCOMPARE(g_config.currentUser.session, token);
    QCOMPARE(m_window->getTokenTimer()->interval(), interval);
    QCOMPARE(g_peers->box().eventSessions(), std::vector<std::string>{token.toStdString()});
}

void MainWindowSessionTest::tokenRefreshOfAnEndedSessionIsDropped()
{
    startSession();
    Person person(m_window.get());
    boxsim::Fault slow;
    slow.delayMs = waitMs(8000) / 2;
    g_peers->box().setFault("/corehub/api/v1/user/refresh/token", slow);
    m_window->OnTokenTimeOut();
    // The user is removed while the refresh is under way.
    m_window->OnRemovedSlot();
    QVERIFY(!g_config.isLoggedIn);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->session()->isTokenRefreshRunning(), 30000);
    QVERIFY(g_config.currentUser.session.isEmpty());
    QVERIFY(g_config.currentUser.refreshToken.isEmpty());
    QVERIFY(savedSessionOfAlice().isEmpty());
    QCOMPARE(g_peers->box().eventSubscribers(), 0);
}

void MainWindowSessionTest::backupFolderMove()
{
    startSession();
    Person person(m_window.get());
    QSignalSpy started(m_window.get(), &MainWidget::OnBackMoveStartSignal);
    QSignalSpy done(m_window.get(), &MainWidget::OnBackMoveDoneSignal);
    QSignalSpy closeDialogs(m_window.get(), &MainWidget::OnLogoutSignal);
    QSignalSpy updateCheck(m_window.get(), &MainWidget::delayappupdate);
    boxsim::BoxSim &box = g_peers->box();
    MaskWidget *mask = m_window->getMaskWidget();

    box.pushEvent(R"({"channel":"sys_backup","uid":"ALL","action":"chdir","content":{"progress":0,"status":0}})");
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 10000);
    QTRY_VERIFY(mask->isVisible() && mask->mode() == MaskWidget::MoveMode);
    QVERIFY(m_window->session()->isTransfersPausedForMove());
    QVERIFY(m_window->session()->isBackupMoveRunning());
    box.pushEvent(R"({"channel":"sys_backup","uid":"ALL","action":"chdir","content":{"progress":55,"status":1}})");
    QTRY_COMPARE_WITH_TIMEOUT(mask->progressValue(), 55, 10000);
    QCOMPARE(mask->progressLabel()->text(), QStringLiteral("备份目录迁移进度：55%"));
    QVERIFY(m_window->grab().save(shellScreenshotPath("session-move.png")));
    QCOMPARE(started.count(), 1);
    QCOMPARE(closeDialogs.count(), 1);

    box.pushEvent(R"({"channel":"sys_backup","uid":"ALL","action":"chdir","content":{"status":3,"content":{"dest_path":"/srv/备份"}}})");
    QTRY_COMPARE_WITH_TIMEOUT(person.boxes.size(), 1, 10000);
    QCOMPARE(person.boxes.first(), QStringLiteral("备份目录迁移成功 | 提示"));
    QCOMPARE(done.count(), 1);
    QCOMPARE(updateCheck.count(), 1);
    QVERIFY(!m_window->session()->isTransfersPausedForMove());
    QVERIFY(!m_window->session()->isBackupMoveRunning());
    QTRY_VERIFY(!mask->isVisible());
    QCOMPARE(g_config.backupDir, QStringLiteral("/srv/备份"));

    // A failed move shows the box's reason.
    box.pushEvent(R"({"channel":"sys_backup","uid":"ALL","action":"chdir","content":{"progress":10,"status":1}})");
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 2, 10000);
    box.pushEvent(R"({"channel":"sys_backup","uid":"ALL","action":"chdir","content":{"status":-1}})");
    QTRY_COMPARE_WITH_TIMEOUT(person.boxes.size(), 2, 10000);
    QCOMPARE(person.boxes.last(), QStringLiteral("迁移中断 | 提示"));
    QVERIFY(g_config.isLoggedIn);
}

void MainWindowSessionTest::dropDuringAMoveEndsIt()
{
    startSession();
    Person person(m_window.get());
    QSignalSpy started(m_window.get(), &MainWidget::OnBackMoveStartSignal);
    boxsim::BoxSim &box = g_peers->box();
    box.pushEvent(R"({"channel":"sys_backup","uid":"ALL","action":"chdir","content":{"progress":30,"status":1}})");
    QTRY_VERIFY_WITH_TIMEOUT(m_window->session()->isBackupMoveRunning(), 10000);
    box.dropEventSubscribers();
    QTRY_COMPARE_WITH_TIMEOUT(person.boxes.size(), 1, 10000);
    QCOMPARE(person.boxes.first(), QStringLiteral("与服务器连接中断 | 提示"));
    QVERIFY(!m_window->session()->isBackupMoveRunning());
    QTRY_VERIFY(!m_window->getMaskWidget()->isVisible());
    // The transfers stay paused for the move; its next progress does not pause them again.
    QVERIFY(m_window->session()->isTransfersPausedForMove());
    QTRY_COMPARE_WITH_TIMEOUT(channel()->state(), int(WebSocketClient::Connected), 15000);
    box.pushEvent(R"({"channel":"sys_backup","uid":"ALL","action":"chdir","content":{"progress":60,"status":1}})");
    QTRY_VERIFY_WITH_TIMEOUT(m_window->session()->isBackupMoveRunning(), 10000);
    QCOMPARE(started.count(), 1);
    // A drop without a move changes nothing.
    m_window->onBackMoveResult(true, QString());
    QTRY_COMPARE_WITH_TIMEOUT(person.boxes.size(), 2, 10000);
    box.dropEventSubscribers();
    QTRY_COMPARE_WITH_TIMEOUT(channel()->state(), int(WebSocketClient::Connected), 15000);
    QTest::qWait(waitMs(1000));
    QCOMPARE(person.boxes.size(), 2);
    QVERIFY(g_config.isLoggedIn);
}

void MainWindowSessionTest::lostChannelComesBackThroughTheDeviceList()
{
    startSession();
    Person person(m_window.get());
    person.useDevice = true;
    person.shotSuffix = QStringLiteral("-back");
    g_peers->box().refuseEventSubscriptions(waitMs(30000));
    g_peers->box().dropEventSubscribers();
    // Given up, back to the device list, and its "使用" opens the session again without a new
    // sign-in.
    QTRY_COMPARE_WITH_TIMEOUT(person.deviceLists, 1, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(g_config.isLoggedIn && m_window->isVisible(), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(channel()->state(), int(WebSocketClient::Connected), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(g_peers->box().eventSubscribers(), 1, 15000);
    QCOMPARE(person.notices, QStringList{QStringLiteral("服务器离线，正在退出到设备列表。。。")});
    QVERIFY(!g_config.currentUser.session.isEmpty());
}

namespace {

// The names of the process's threads; a QThread's is its class name, cut to 15 characters.
QStringList threadNames()
{
    QStringList names;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    return names;
}

int avatarRequests(const boxsim::BoxSim &box)
{
    int count = 0;
    for (const boxsim::RequestRecord &r : box.requests())
        count += r.path == "/nexum/v1/user/avatar";
    return count;
}

} // namespace

// 100,000 avatar events, about this user, every user and others, from a box that holds the avatar
// download: one download reaches the box while they arrive, one more after it, and no other; the
// process's threads stay as they were, and a request made during the flood is answered.
void MainWindowSessionTest::avatarEventFloodCostsTwoDownloads()
{
    constexpr int kEvents = 100000;
    startSession();
    boxsim::BoxSim &box = g_peers->box();
    const CoalescedJob *reload = m_window->session()->avatarReload();
    boxsim::Fault held;
    held.stall = true;
    box.setFault("/nexum/v1/user/avatar", held);
    box.clearRequests();
    QSignalSpy loaded(m_window->session(), &SessionLifecycle::avatarLoaded);

    int received = 0;
    const int threadsBefore = threadNames().size();
    int mostThreads = threadsBefore;
    int mostDownloads = 0;
    int mostHeld = 0;
    QString hostName;
    int receivedAtAnswer = -1;
    // Declared after what its connections write to: they go first.
    QObject scope;
    connect(channel(), &WebSocketClient::OnAvatarChangedSignal, &scope, [&received] { ++received; });
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, &scope, [&] {
        const QStringList names = threadNames();
        mostThreads = std::max(mostThreads, int(names.size()));
        mostDownloads = std::max(mostDownloads, int(names.count(QStringLiteral("downloadUserAva"))));
        mostHeld = std::max(mostHeld, int(box.stalledRequests()));
    });
    sampler.start(5);
    // Each event is logged; 100,000 lines say nothing more than one.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    const QString mine = QStringLiteral(R"({"channel":"user","uid":"%1","action":"avatar","content":{}})");
    const QStringList uids{m_uid, QStringLiteral("ALL"), QStringLiteral("someone-else")};
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kEvents; ++i)
        box.pushEvent(mine.arg(uids.at(i % uids.size())).toStdString());

    // A request of the user's while the events pour in.
    QTRY_VERIFY_WITH_TIMEOUT(received >= 1000, 60000);
    const int receivedAtProbe = received;
    startRequest(new HostInfoThread(QString()), &scope, &HostInfoThread::myQueryFinished,
                 [&](const QString &name) {
                     hostName = name;
                     receivedAtAnswer = received;
                 });
    QTRY_VERIFY_WITH_TIMEOUT(!hostName.isEmpty(), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(received, kEvents, 300000);
    const qint64 floodMs = clock.elapsed();
    sampler.stop();
    QLoggingCategory::setFilterRules(QString());
    QWARN(qPrintable(QStringLiteral("%1 avatar events in %2 ms: threads %3 before, at most %4 during, avatar "
                                    "download threads at most %5, downloads held by the box at most %6; a request "
                                    "made at event %7 was answered at event %8")
                         .arg(kEvents)
                         .arg(floodMs)
                         .arg(threadsBefore)
                         .arg(mostThreads)
                         .arg(mostDownloads)
                         .arg(mostHeld)
                         .arg(receivedAtProbe)
                         .arg(receivedAtAnswer)));

    // The box logs a held request once it lets it go.
    QCOMPARE(avatarRequests(box), 0);
    QCOMPARE(int(box.stalledRequests()), 1);
    QCOMPARE(mostHeld, 1);
    QVERIFY(reload->isRunning());
    QVERIFY(reload->isQueued());
    // One avatar download thread at any time, not one per event.
    QCOMPARE(mostDownloads, 1);
    // Besides the download and the request, the box's and the tunnel's ends (in this process too)
    // hold a few threads for each of their connections: a bound that does not grow with the events.
    QVERIFY2(mostThreads <= threadsBefore + 10, qPrintable(QString::number(mostThreads - threadsBefore)));

    // Let go, the held download ends without a picture; the one waiting behind it fetches it.
    box.clearFaults();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!reload->isRunning(), 30000);
    QVERIFY(!reload->isQueued());
    QCOMPARE(avatarRequests(box), 2);
}

// 10,000 events that each ask for a message (failed unbinds, then a move that broke off): one box
// at a time, never one opened inside another, and after it only the last text. The person answers
// only once every event has arrived; until then the boxes would pile up.
void MainWindowSessionTest::messageFloodShowsOneBoxAtATime()
{
    constexpr int kEvents = 10000;
    startSession();
    boxsim::BoxSim &box = g_peers->box();
    int received = 0;
    int mostShown = 0;
    QStringList shown;
    // Declared after what its connections write to: they go first.
    QObject scope;
    connect(channel(), &WebSocketClient::OnUnbindResultSignal, &scope, [&received] { ++received; });
    connect(channel(), &WebSocketClient::OnBackMoveResultSignal, &scope, [&received] { ++received; });
    // A timer's turn comes inside a modal box's own wait too.
    QTimer person;
    connect(&person, &QTimer::timeout, &scope, [&] {
        QList<SMessageBox *> boxes;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *b = qobject_cast<SMessageBox *>(w); b && b->isVisible())
                boxes << b;
        mostShown = std::max(mostShown, int(boxes.size()));
        for (SMessageBox *b : boxes) {
            if (b->property("seen").toBool())
                continue;
            b->setProperty("seen", true);
            QStringList texts;
            for (QLabel *label : b->findChildren<QLabel *>())
                if (label->isVisible() && !label->text().isEmpty())
                    texts << label->text();
            shown << texts.join(QStringLiteral(" | "));
        }
        if (received == kEvents && boxes.size() == 1)
            ModalDialogDriver::clickButton(boxes.first(), QStringLiteral("0"));
    });
    person.start(10);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    for (int i = 0; i < kEvents - 1; ++i)
        box.pushEvent(R"({"channel":"user","uid":"ALL","action":"unbind","content":{"status":-2,"error":{"code":1,"msg":"x"}}})");
    box.pushEvent(R"({"channel":"sys_backup","uid":"ALL","action":"chdir","content":{"status":-1}})");
    QTRY_COMPARE_WITH_TIMEOUT(received, kEvents, 120000);
    QTRY_VERIFY_WITH_TIMEOUT(shown.size() == 2 && mostShown == 1 && !m_window->findChild<SMessageBox *>(), 30000);
    person.stop();
    QLoggingCategory::setFilterRules(QString());
    QCOMPARE(mostShown, 1);
    QCOMPARE(shown, (QStringList{QStringLiteral("登出失败 | 提示"), QStringLiteral("迁移中断 | 提示")}));
    QVERIFY(g_config.isLoggedIn);
}

int main(int argc, char **argv)
{
    return runWithSigninPeers<MainWindowSessionTest>(argc, argv, g_peers);
}

#include "tst_mainwindow_session.moc"
