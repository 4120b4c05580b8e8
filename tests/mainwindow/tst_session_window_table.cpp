// The session table (SessionEndingRows.h) through the real window: the log-out's question, the
// overlay, the warnings, the login window and the device list as a person meets them, and the
// teardown's wait as the settings give it, with the event channel's answers arriving during it.
#include "BakDB.h"
#include "BoxSessionSteps.h"
#include "GlobalConfig.h"
#include "LoginWidget.h"
#include "MetaTypes.h"
#include "SessionEndingRows.h"
#include "SessionLifecycle.h"
#include "SessionPerson.h"
#include "SigninPeersMain.h"
#include "TransfDB.h"
#include "WebSocketClient.h"

#include <QtTest>

#include <memory>

namespace {

// Every data row signs in a fresh main window against the shared box double, leaves one record in
// each of two local stores and then lets a session end. startSession and putRows have to come
// before trigger, because the ending is judged by what it does to a live session and to those
// records. The uid kept by startSession names the tables looked into afterwards. The expected
// window, warning, notice and store state come with the row.
SigninPeers *g_peers = nullptr;
const char kClient[] = "table-client";
const char kRefresh[] = "/corehub/api/v1/user/refresh/token";

} // namespace

class SessionWindowTableTest : public QObject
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

    // Rebuilt by init and dropped by cleanup, so no row sees the window of the one before.
    std::unique_ptr<MainWidget> m_window;
    QString m_uid;
};

void SessionWindowTableTest::initTestCase()
{
    g_peers->box().addUser("alice", "pw", "Alice", true);
}

void SessionWindowTableTest::init()
{
    g_config.isFirstUse = false;
    g_config.isShowTray = true;
    g_config.isFirstUseMini = false;
    g_config.isLoggedIn = false;
    g_config.startHidden = false;
    // Users stay on the box between rows, while faults and refusals are taken back here.
    g_peers->box().clearFaults();
    g_peers->box().refuseEventSubscriptions(0);
    m_window = std::make_unique<MainWidget>();
    // Set once more after the constructor, so both flags are false whatever building the window
    // left in them.
    g_config.isFirstUse = false;
    g_config.isFirstUseMini = false;
    m_window->OnNetWorkStatusChanged(true);
    g_config.isOnline = true;
    // The previous row's window may still hold its event subscription for a moment. Waiting for
    // zero keeps that connection out of this row.
    QTRY_COMPARE_WITH_TIMEOUT(g_peers->box().eventSubscribers(), 0, 10000);
}

void SessionWindowTableTest::cleanup()
{
    // Qt Test runs this after a failed row too, so a refused refresh set by trigger does not reach
    // the next one.
    g_peers->box().clearFaults();
    m_window.reset();
}

void SessionWindowTableTest::startSession()
{
    boxsim::SimSession session;
    const QString failed = takeBoxSession(*g_peers, "alice", kClient, &session);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    m_uid = QString::fromStdString(session.uid);
    // Enters the signed-in state without the login window; the flag has to be set by the time the
    // call returns.
    m_window->showWidgetFromLogin();
    QVERIFY(g_config.isLoggedIn);
    // The endings start from a live event channel, so the row waits for the connection first.
    QTRY_COMPARE_WITH_TIMEOUT(m_window->getWebSocketClient()->state(), int(WebSocketClient::Connected), 15000);
}

void SessionWindowTableTest::putRows()
{
    // The fixed ids with INSERT OR REPLACE keep the count at one record per table, which is the
    // number endings compares with.
    QVERIFY(TransfDB::instance()->execute(QStringLiteral("INSERT OR REPLACE INTO \"%1\" (id, success) VALUES ('t1', '1')")
                                              .arg(TransfDB::instance()->tableName())));
    QVERIFY(BakDB::instance()->execute(
        QStringLiteral("INSERT OR REPLACE INTO \"%1\" (id) VALUES ('b1')").arg(BakDB::instance()->tableName())));
    TransfDB::instance()->flush();
    BakDB::instance()->flush();
}

// What reaches the window for each ending: the log-out as the account pop-up starts it (its
// question answered yes), the others as the event channel and the reply check hand them over.
void SessionWindowTableTest::trigger(const QString &ending)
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
        // Any ending name not matched above lands here. The fault has to be on the refresh route
        // before the timeout slot asks for a new token, and the wait lets trigger return only once
        // that refresh is over.
        boxsim::Fault refused;
        refused.errorCode = -40001;
        g_peers->box().setFault(kRefresh, refused);
        m_window->OnTokenTimeOut();
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->session()->isTokenRefreshRunning(), 30000);
    }
}

void SessionWindowTableTest::endings_data()
{
    addSessionEndingRows();
}

void SessionWindowTableTest::endings()
{
    QFETCH(QString, ending);
    QFETCH(QString, state);
    QFETCH(bool, storesCleared);
    QFETCH(QString, warning);
    QFETCH(QString, notice);
    QFETCH(QString, returnsTo);

    startSession();
    putRows();
    // Taken before the ending, while the session's values are still in place. With uid "u1" and
    // serial "S1" the tables looked for are "transferu1S1" and "baktransferu1S1".
    const QString key = m_uid + g_config.sessionInfo.device.sn;
    Person person(m_window.get());
    auto *login = static_cast<LoginWidget *>(m_window->getLoginWidget());

    if (state == QLatin1String("idle")) {
        trigger(ending);
    } else if (state == QLatin1String("leaving")) {
        // The row's ending arrives while the unbind's overlay waits, from an event of its own.
        bool triggered = false;
        // The zero timer lets the notice callback return before the second ending starts. The flag
        // is set after trigger returns, so the wait below covers the whole call.
        person.onFirstNotice = [&] {
            QTimer::singleShot(0, this, [&] {
                trigger(ending);
                triggered = true;
            });
        };
        m_window->onServerUnBind();
        QTRY_VERIFY_WITH_TIMEOUT(triggered, 30000);
    } else {
        // Any other state means a device switch under way. The ending must leave the switch
        // running, and only then does showDevice finish it.
        QVERIFY(m_window->session()->beginDeviceSwitch());
        trigger(ending);
        QVERIFY(m_window->session()->isChanging());
        // The pop-up ends its switch on the same box.
        m_window->showDevice();
    }

    if (returnsTo == QLatin1String("main window")) {
        QVERIFY(g_config.isLoggedIn);
        QVERIFY(m_window->isVisible());
    } else {
        // Leaving may take a while, so the flag is polled, but the main window must already be
        // hidden when it drops.
        QTRY_VERIFY_WITH_TIMEOUT(!g_config.isLoggedIn, 60000);
        QVERIFY(m_window->isHidden());
        if (returnsTo == QLatin1String("device list")) {
            QTRY_COMPARE_WITH_TIMEOUT(person.deviceLists, 1, 30000);
        } else {
            QVERIFY(login->isVisible());
            QCOMPARE(person.deviceLists, 0);
        }
    }
    // Exactly one box for a row with a warning, none for a row without.
    QTRY_VERIFY_WITH_TIMEOUT(person.boxes.size() == (warning.isEmpty() ? 0 : 1), 10000);
    if (!warning.isEmpty())
        QCOMPARE(person.boxes.first(), warning + QStringLiteral(" | 警告"));
    QCOMPARE(person.notices, notice.isEmpty() ? QStringList() : QStringList{notice});
    // A cleared store has lost its record and is closed; a kept one still has its single record
    // and is open.
    QCOMPARE(rowsOf("base.db", "transfer" + key), storesCleared ? 0 : 1);
    QCOMPARE(rowsOf("bakbase.db", "baktransfer" + key), storesCleared ? 0 : 1);
    QCOMPARE(TransfDB::instance()->isOpen(), !storesCleared);
    QCOMPARE(BakDB::instance()->isOpen(), !storesCleared);
    // Whatever the ending and state, no change of session may be left open at the end.
    QVERIFY(!m_window->session()->isChanging());
}

int main(int argc, char **argv)
{
    return runWithSigninPeers<SessionWindowTableTest>(argc, argv, g_peers);
}

#include "tst_session_window_table.moc"
