// Every way a session can end, in every state the session can be in, as one table: the client's
// own log-out, the removal of the user, the deletion of this client by the administrator, the
// box's unbind, the event channel given up and a failed token refresh, each while the session is
// idle, while another ending is under way, and while the account pop-up switches boxes. Each row
// says whether the session's stores are cleared, which warning the user sees and where the client
// returns: the login window, the device list, or the main window still signed in.
#include "BakDB.h"
#include "BoxSessionSteps.h"
#include "GlobalConfig.h"
#include "LoginWidget.h"
#include "MetaTypes.h"
#include "SessionPerson.h"
#include "SigninPeers.h"
#include "TransfDB.h"
#include "WebSocketClient.h"

#include <QtTest>

#include <memory>

namespace {

SigninPeers *g_peers = nullptr;
const char kClient[] = "table-client";
const char kRefresh[] = "/corehub/api/v1/user/refresh/token";

} // namespace

class SessionTableTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void endings_data();
    void endings();

private:
    void startSession();
    void putRows();
    void trigger(const QString &ending);

    std::unique_ptr<MainWidget> m_window;
    QString m_uid;
};

void SessionTableTest::initTestCase()
{
    g_peers->box().addUser("alice", "pw", "Alice", true);
}

void SessionTableTest::init()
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

void SessionTableTest::cleanup()
{
    g_peers->box().clearFaults();
    m_window.reset();
}

void SessionTableTest::startSession()
{
    boxsim::SimSession session;
    const QString failed = takeBoxSession(*g_peers, "alice", kClient, &session);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    m_uid = QString::fromStdString(session.uid);
    m_window->showWidgetFromLogin();
    QVERIFY(g_config.isLoggedIn);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->getWebSocketClient()->state(), int(WebSocketClient::Connected), 15000);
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

// What reaches the window for each ending: the log-out as the account pop-up starts it (its
// question answered yes), the others as the event channel and the reply check hand them over.
void SessionTableTest::trigger(const QString &ending)
{
    if (ending == QLatin1String("log-out")) {
        m_window->onUnBind();
    } else if (ending == QLatin1String("removed")) {
        m_window->OnRemovedSlot();
    } else if (ending == QLatin1String("client deleted")) {
        m_window->OnDeleteByAdminSlot();
    } else if (ending == QLatin1String("unbind")) {
        m_window->onServerUnBind();
    } else if (ending == QLatin1String("event channel lost")) {
        m_window->OnWebSocketDisconnectedSlot(false);
    } else {
        boxsim::Fault refused;
        refused.errorCode = -40001;
        g_peers->box().setFault(kRefresh, refused);
        m_window->OnTokenTimeOut();
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->isTokenRefreshRunning(), 30000);
    }
}

void SessionTableTest::endings_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("storesCleared");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("returnsTo");

    struct Idle
    {
        const char *ending;
        bool storesCleared;
        const char *warning;
        const char *notice;
        const char *returnsTo;
    };
    const Idle idle[] = {
        {"log-out", false, "", "登出中，请稍候。。。", "login"},
        {"removed", true, "您已被解除绑定", "正在解除绑定，请稍候。。。", "login"},
        {"client deleted", true, "您已被删除数据", "您已被删除数据。。。", "login"},
        {"unbind", false, "", "解绑中……", "login"},
        {"event channel lost", false, "", "服务器离线，正在退出到设备列表。。。", "device list"},
        {"token refresh failed", false, "", "", "main window"},
    };
    for (const Idle &row : idle) {
        const QString ending = QString::fromUtf8(row.ending);
        QTest::newRow(qPrintable(ending + QStringLiteral(", idle")))
            << ending << "idle" << row.storesCleared << QString::fromUtf8(row.warning)
            << QString::fromUtf8(row.notice) << row.returnsTo;
        // While the box's unbind takes the client out, any other ending is ignored: the unbind's
        // own outcome stands.
        QTest::newRow(qPrintable(ending + QStringLiteral(", leaving")))
            << ending << "leaving" << false << QString() << QStringLiteral("解绑中……") << "login";
        // While the account pop-up switches boxes, every ending is ignored and the session goes on.
        QTest::newRow(qPrintable(ending + QStringLiteral(", switching")))
            << ending << "switching" << false << QString() << QString() << "main window";
    }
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
    Person person(m_window.get());
    auto *login = static_cast<LoginWidget *>(m_window->getLoginWidget());

    if (state == QLatin1String("idle")) {
        trigger(ending);
    } else if (state == QLatin1String("leaving")) {
        // The row's ending arrives while the unbind's overlay waits, from an event of its own.
        bool triggered = false;
        person.onFirstNotice = [&] {
            QTimer::singleShot(0, this, [&] {
                trigger(ending);
                triggered = true;
            });
        };
        m_window->onServerUnBind();
        QTRY_VERIFY_WITH_TIMEOUT(triggered, 30000);
    } else {
        QVERIFY(m_window->beginDeviceSwitch());
        trigger(ending);
        QVERIFY(m_window->isSessionChanging());
        // The pop-up ends its switch on the same box.
        m_window->showDevice();
    }

    if (returnsTo == QLatin1String("main window")) {
        QVERIFY(g_config.isLoggedIn);
        QVERIFY(m_window->isVisible());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!g_config.isLoggedIn, 60000);
        QVERIFY(m_window->isHidden());
        if (returnsTo == QLatin1String("device list")) {
            QTRY_COMPARE_WITH_TIMEOUT(person.deviceLists, 1, 30000);
        } else {
            QVERIFY(login->isVisible());
            QCOMPARE(person.deviceLists, 0);
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(person.boxes.size() == (warning.isEmpty() ? 0 : 1), 10000);
    if (!warning.isEmpty())
        QCOMPARE(person.boxes.first(), warning + QStringLiteral(" | 警告"));
    QCOMPARE(person.notices, notice.isEmpty() ? QStringList() : QStringList{notice});
    QCOMPARE(rowsOf("base.db", "transfer" + key), storesCleared ? 0 : 1);
    QCOMPARE(rowsOf("bakbase.db", "baktransfer" + key), storesCleared ? 0 : 1);
    QCOMPARE(TransfDB::instance()->isOpen(), !storesCleared);
    QCOMPARE(BakDB::instance()->isOpen(), !storesCleared);
    QVERIFY(!m_window->isSessionChanging());
}

int main(int argc, char **argv)
{
    SigninPeers peers;
    if (!peers.start(10))
        qFatal("the peers did not start");
    g_peers = &peers;
    QApplication app(argc, argv);
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
    QuorixPC::registerMetaTypes();
    SessionTableTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_session_table.moc"
