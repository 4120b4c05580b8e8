// The session table (SessionEndingRows.h) on the session object alone, without a window or a
// display: a host of a few fields notes what the session asks the window to show, while the box,
// the cloud, the tunnel, the event channel and the stores are real. The teardown's wait is ended
// the way quitting ends it, once the row's ending has had its turn; the window's table keeps the
// wait.
#include "BakDB.h"
#include "BoxSessionSteps.h"
#include "GlobalConfig.h"
#include "M2mThread.h"
#include "MetaTypes.h"
#include "SessionEndingRows.h"
#include "SessionHost.h"
#include "SessionLifecycle.h"
#include "SessionStoreRows.h"
#include "SigninPeers.h"
#include "TransfDB.h"
#include "WebSocketClient.h"

#include <QCoreApplication>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

SigninPeers *g_peers = nullptr;
const char kClient[] = "table-client";
const char kRefresh[] = "/corehub/api/v1/user/refresh/token";
const char kBoxAccess[] = "/nexum/v1/user:access";

// Notes what the session shows. Where it returns: "login", "device list", or "main window" while
// the window was never closed.
class TableHost : public SessionHost
{
public:
    bool isQuitting() const override { return false; }
    void sessionOpening() override {}
    void sessionStoresOpened() override {}
    void showLeavingNotice(const QString &text) override
    {
        notices << text;
        if (onNotice)
            onNotice();
    }
    void hideLeavingNotice() override {}
    void showSessionMessage(const QString &title, const QString &text) override
    {
        messages << text + QStringLiteral(" | ") + title;
    }
    void closeSessionWindow() override { closed = true; }
    void returnToLogin() override { returnedTo = QStringLiteral("login"); }
    void returnToDeviceList() override { returnedTo = QStringLiteral("device list"); }
    void switchDeviceView() override {}
    void relistShownPage() override {}
    void scheduleTokenRefresh(int) override {}
    void showBackupMoveProgress(int) override {}
    void endOverlay() override {}

    std::function<void()> onNotice;  // runs at each notice, before the teardown waits
    QStringList notices;
    QStringList messages;
    bool closed = false;
    QString returnedTo = QStringLiteral("main window");
};

} // namespace

class SessionTableTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void endings_data();
    void endings();
    void refreshRepliesWithoutUsableTokens_data();
    void refreshRepliesWithoutUsableTokens();

private:
    void startSession();
    void putRows();
    void trigger(const QString &ending);

    std::unique_ptr<M2mThread> m_tunnel;
    std::unique_ptr<TableHost> m_host;
    std::unique_ptr<SessionLifecycle> m_session;
    QString m_uid;
};

void SessionTableTest::initTestCase()
{
    g_config.init();
    // The process's tunnel thread, which the login window makes in the client.
    m_tunnel = std::make_unique<M2mThread>();
    g_peers->box().addUser("alice", "pw", "Alice", true);
}

void SessionTableTest::cleanupTestCase()
{
    QVERIFY(m_tunnel->stopAndWait(5000));
    m_tunnel.reset();
}

void SessionTableTest::init()
{
    g_config.isLoggedIn = false;
    g_config.isOnline = true;
    g_peers->box().clearFaults();
    g_peers->box().refuseEventSubscriptions(0);
    m_host = std::make_unique<TableHost>();
    m_session = std::make_unique<SessionLifecycle>(*m_host);
    QTRY_COMPARE_WITH_TIMEOUT(g_peers->box().eventSubscribers(), 0, 10000);
}

void SessionTableTest::cleanup()
{
    g_peers->box().clearFaults();
    m_session.reset();
    m_host.reset();
    // Leaving the box orders the tunnel thread to stop, and the table cuts the leave's wait short:
    // the next row's sign-in would otherwise find the thread still closing its connection and send
    // its re-open to a thread that no longer reads orders. A thread kept running (the row stayed
    // on the box) is not waited for.
    if (!g_config.isLoggedIn)
        m_tunnel->wait(QDeadlineTimer(5000));
}

void SessionTableTest::startSession()
{
    boxsim::SimSession session;
    const QString failed = takeBoxSession(*g_peers, "alice", kClient, &session);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    m_uid = QString::fromStdString(session.uid);
    m_session->start();
    QVERIFY(g_config.isLoggedIn);
    QTRY_COMPARE_WITH_TIMEOUT(m_session->webSocket()->state(), int(WebSocketClient::Connected), 15000);
}

void SessionTableTest::putRows()
{
    QVERIFY(TransfDB::instance()->execute(QStringLiteral("INSERT OR REPLACE INTO \"%1\" (id, success) VALUES ('t1', '1')")
                                              .arg(TransfDB::instance()->tableName())));
    QVERIFY(BakDB::instance()->execute(
        QStringLiteral("INSERT OR REPLACE INTO \"%1\" (id) VALUES ('b1')").arg(BakDB::instance()->tableName())));
    TransfDB::instance()->flush();
    BakDB::instance()->flush();
}

// Each ending as the window hands it over: the log-out once the user has confirmed it, the others
// as the event channel and the reply check raise them.
void SessionTableTest::trigger(const QString &ending)
{
    if (ending == QLatin1String("log-out")) {
        m_session->logOut();
    } else if (ending == QLatin1String("removed")) {
        m_session->removed();
    } else if (ending == QLatin1String("client deleted")) {
        m_session->deletedByAdmin();
    } else if (ending == QLatin1String("unbind")) {
        m_session->unbind();
    } else if (ending == QLatin1String("event channel lost")) {
        m_session->channelClosed(false);
    } else {
        boxsim::Fault refused;
        refused.errorCode = -40001;
        g_peers->box().setFault(kRefresh, refused);
        m_session->refreshToken();
        QTRY_VERIFY_WITH_TIMEOUT(!m_session->isTokenRefreshRunning(), 30000);
    }
}

void SessionTableTest::endings_data()
{
    addSessionEndingRows();
}

void SessionTableTest::endings()
{
    QFETCH(QString, ending);
    QFETCH(QString, state);
    QFETCH(bool, storesCleared);
    QFETCH(QString, warning);
    QFETCH(QString, notice);
    QFETCH(QString, returnsTo);

    startSession();
    putRows();
    const QString key = m_uid + g_config.sessionInfo.device.sn;

    // Events queued here run inside the teardown's wait, in order: the row's ending (while
    // leaving), then the end of the wait.
    bool triggered = false;
    m_host->onNotice = [&] {
        if (state == QLatin1String("leaving") && !triggered) {
            QTimer::singleShot(0, this, [&] {
                triggered = true;
                trigger(ending);
            });
        }
        QTimer::singleShot(0, m_session.get(), &SessionLifecycle::cutLeaveWaitShort);
    };

    if (state == QLatin1String("idle")) {
        trigger(ending);
    } else if (state == QLatin1String("leaving")) {
        m_session->unbind();
        QVERIFY(triggered);
    } else {
        QVERIFY(m_session->beginDeviceSwitch());
        trigger(ending);
        QVERIFY(m_session->isChanging());
        // The pop-up ends its switch on the same box.
        m_session->switchDevice();
    }

    QCOMPARE(m_host->returnedTo, returnsTo);
    QCOMPARE(g_config.isLoggedIn, returnsTo == QLatin1String("main window"));
    QCOMPARE(m_host->closed, returnsTo != QLatin1String("main window"));
    QCOMPARE(m_host->messages, warning.isEmpty() ? QStringList() : QStringList{warning + QStringLiteral(" | 警告")});
    QCOMPARE(m_host->notices, notice.isEmpty() ? QStringList() : QStringList{notice});
    QCOMPARE(rowsOf("base.db", "transfer" + key), storesCleared ? 0 : 1);
    QCOMPARE(rowsOf("bakbase.db", "baktransfer" + key), storesCleared ? 0 : 1);
    QCOMPARE(TransfDB::instance()->isOpen(), !storesCleared);
    QCOMPARE(BakDB::instance()->isOpen(), !storesCleared);
    QVERIFY(!m_session->isChanging());
}

// A refresh whose reply carries no usable token fails as a refused refresh does: the session and
// the saved user keep their tokens, in memory and in configure.ini. An honest refresh renews both.
void SessionTableTest::refreshRepliesWithoutUsableTokens_data()
{
    QTest::addColumn<QString>("reply");  // empty: the double's own answer
    const QString tokens = R"({"result":true,"data":{"refresh_token":%1,"access_token":%2,"at_expires_in":7200}})";
    QTest::newRow("honest") << QString();
    QTest::newRow("data {}") << R"({"result":true,"data":{}})";
    QTest::newRow("no data") << R"({"result":true})";
    QTest::newRow("tokens numbers") << tokens.arg("1", "2");
    QTest::newRow("tokens objects") << tokens.arg("{}", "{}");
    QTest::newRow("access token with CR LF") << tokens.arg(R"("r2")", R"("abc\r\nX-Evil: 1")");
    QTest::newRow("refresh token with LF") << tokens.arg(R"("r2\n#EXTINF")", R"("a2")");
    QTest::newRow("access token with NUL") << tokens.arg(R"("r2")", R"("a\u00002")");
    QTest::newRow("refresh token with a space") << tokens.arg(R"("r 2")", R"("a2")");
    QTest::newRow("access token non-ASCII") << tokens.arg(R"("r2")", R"("a\u00e92")");
}

void SessionTableTest::refreshRepliesWithoutUsableTokens()
{
    QFETCH(QString, reply);
    startSession();
    g_config.userList = {g_config.currentUser};
    QVERIFY(g_config.save());
    const QString oldSession = g_config.sessionInfo.token;
    const QString oldRefresh = g_config.sessionInfo.refreshToken;
    QVERIFY(!oldSession.isEmpty() && !oldRefresh.isEmpty());

    if (!reply.isEmpty()) {
        boxsim::Fault fault;
        fault.replyBody = reply.toStdString();
        g_peers->box().setFault(kRefresh, fault);
        // A box that takes whatever it is handed: the client alone must refuse the reply.
        boxsim::Fault accepting;
        accepting.replyBody = R"({"result":true})";
        g_peers->box().setFault(kBoxAccess, accepting);
    }
    m_session->refreshToken();
    QTRY_VERIFY_WITH_TIMEOUT(!m_session->isTokenRefreshRunning(), 30000);

    GlobalConfig saved;
    saved.configPath = g_config.configPath;
    saved.load();
    QCOMPARE(saved.userList.size(), 1);
    const QuorixPC::UserConfig user = saved.userList.first();
    if (reply.isEmpty()) {
        QVERIFY(g_config.sessionInfo.token != oldSession);
        QVERIFY(g_config.sessionInfo.refreshToken != oldRefresh);
        QCOMPARE(user.session, g_config.sessionInfo.token);
        QCOMPARE(user.refreshToken, g_config.sessionInfo.refreshToken);
    } else {
        QCOMPARE(g_config.sessionInfo.token, oldSession);
        QCOMPARE(g_config.sessionInfo.refreshToken, oldRefresh);
        QCOMPARE(g_config.currentUser.session, oldSession);
        QCOMPARE(g_config.currentUser.refreshToken, oldRefresh);
        QCOMPARE(user.session, oldSession);
        QCOMPARE(user.refreshToken, oldRefresh);
    }
    // The session stays on the box either way.
    QVERIFY(g_config.isLoggedIn);
}

int main(int argc, char **argv)
{
    SigninPeers peers;
    if (!peers.start(10))
        qFatal("the peers did not start");
    g_peers = &peers;
    QCoreApplication app(argc, argv);
    QuorixPC::registerMetaTypes();
    SessionTableTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_session_table.moc"
