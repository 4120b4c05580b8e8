// The box's event channel against the box double, reached through the tunnel the way the client
// reaches a real box: heartbeats, drops and the reconnect series, the offline pause, the closing
// flag, refused sessions, the box's end of the tunnel going away, and the event table.
#include "GlobalConfig.h"
#include "GlobalReqMgrTools.h"
#include "M2mThread.h"
#include "MetaTypes.h"
#include "SigninPeers.h"
#include "TessaroSettings.h"
#include "WebSocketClient.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Drives real WebSocketClient objects through a running tunnel and checks what they do when the
// box, the tunnel or the network state changes. One sign-in and one tunnel serve the whole run,
// while each test makes its own clients under an owner object that cleanup destroys. A test
// provokes the box double through g_peers and judges the outcome from the client's state, the
// signals it sent and the box's count of subscribers. Pushed events are followed by a marker
// event, so "nothing happened" can be told from "not arrived yet". The global g_config is shared
// and changed by tests, so init puts it back before each one.
SigninPeers *g_peers = nullptr;
// Handed to the peers' start in main. The waits here go through waitMs so that they follow the
// same pace as the client's own timers; a plain number of milliseconds is used for time limits of
// the QTRY macros only.
const int kDivisor = 10;

int waitMs(int ms)
{
    return TessaroSettings::get().waitMs(ms);
}

// Qt's coarse timers may fire up to 5 % early.
int atLeast(int ms)
{
    // Integer arithmetic, rounded down. If waitMs(5000) gives 500, the bound is 500 * 95 / 100 =
    // 475 ms, so a timer that fires 5 % early still passes.
    return waitMs(ms) * 95 / 100;
}

// Every signal of one channel, in order, with the time it came.
struct ChannelLog {
    // Construct the log before the client is opened or provoked: a spy records only what is
    // emitted after it is attached. The client must outlive the test's use of the log, which holds
    // since the clients belong to m_owner.
    explicit ChannelLog(WebSocketClient &c)
        : disconnected(&c, &WebSocketClient::OnDisconnectedSignal),
          hostName(&c, &WebSocketClient::OnHostNameChangedSignal),
          avatar(&c, &WebSocketClient::OnAvatarChangedSignal),
          removed(&c, &WebSocketClient::OnRemovedSignal),
          deleted(&c, &WebSocketClient::OnDeleteByAdminSignal),
          unbind(&c, &WebSocketClient::OnUnbindResultSignal),
          progress(&c, &WebSocketClient::OnBackMoveProgressSignal),
          result(&c, &WebSocketClient::OnBackMoveResultSignal)
    {
    }
    // Counts what pushed messages caused. Drops are left out on purpose, so tests check them
    // separately and a reconnect does not disturb the count.
    int events() const
    {
        return hostName.count() + avatar.count() + removed.count() + deleted.count() + unbind.count()
            + progress.count() + result.count();
    }
    // The disconnected spy holds one bool for each signal: true when a drop starts the reconnect
    // series, false when the client has given up.
    QSignalSpy disconnected, hostName, avatar, removed, deleted, unbind, progress, result;
};

} // namespace

// Qt Test runs the private slots in the order they are declared, with init and cleanup around each
// test and each data row. The tests share the tunnel, so one that breaks it has to leave it
// working for those after it.
class WebSocketClientTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void heartbeatsReachTheBox();
    void dropReconnects();
    void dropThenGiveUp();
    void tunnelOpenedAgainDropsAndReconnectsOnceTheBoxIsBack();
    void refusedSessionCountsAsADrop();
    void offlineSpellResetsTheAttempts();
    void closeNeverReconnects();
    void failedHeartbeatsSwitchToReconnecting();
    void boxEndOfTheTunnelGoesAway();
    void events_data();
    void events();
    void removalComesOneSecondLater_data();
    void removalComesOneSecondLater();
    void hostileMessagesChangeNothing_data();
    void hostileMessagesChangeNothing();
    void oversizeMessageIsRefused();

private:
    QString url() const;
    // Leaves the client connected and counted by the box as its only subscriber, which is the
    // starting point of nearly every test here.
    void openAndWait(WebSocketClient &client);
    // Pushes a box-name event and waits for it: everything pushed before has been handled.
    void sync(WebSocketClient &client, ChannelLog &log);

    // Signed in once in initTestCase. Its uid is put into g_config before each test and its access
    // token goes into the URL.
    boxsim::SimSession m_session;
    // Kept, with the domain, because boxEndOfTheTunnelGoesAway has to connect the tunnel a second
    // time.
    QString m_sid;
    QString m_domain;
    std::unique_ptr<M2mThread> m_tunnel;
    // Parent of every client a test makes. Replacing or resetting it deletes them, also when a
    // failed check left the test early.
    std::unique_ptr<QObject> m_owner;
};

// A failed check here keeps every test from running, since Qt Test stops when initTestCase fails.
// That is wanted: without the tunnel none of them could reach the box.
void WebSocketClientTest::initTestCase()
{
    boxsim::BoxSim &box = g_peers->box();
    box.addUser("alice", "pw", "Alice", true);
    m_session = box.signIn("alice", "ws-client");
    g_config.sessionInfo.token = QString::fromStdString(m_session.accessToken);
    g_config.sessionInfo.uuid = QStringLiteral("ws-client");

    m_tunnel = std::make_unique<M2mThread>();
    GlobalReqMgrTools *tools = GlobalReqMgrTools::instance();
    QList<QuorixPC::DevInfo> devices;
    QString message;
    QVERIFY2(tools->getDeviceList(devices, message), qPrintable(message));
    // The box of the signed-in user must be the only device listed, because the first entry is
    // taken without looking further.
    QCOMPARE(devices.size(), 1);
    m_sid = devices.first().m2m.sid;
    m_domain = devices.first().m2m.domain;
    QVERIFY(tools->m2mConnect(m_sid, m_domain));
    g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
    // The session's address is the tunnel's local end, not the box itself. url() builds on the
    // same port.
    g_config.sessionInfo.port = QString::number(g_peers->localPort());
}

void WebSocketClientTest::cleanupTestCase()
{
    QVERIFY(m_tunnel->stopAndWait(5000));
    m_tunnel.reset();
}

void WebSocketClientTest::init()
{
    // Tests go offline and swap the uid and uuid, and a check that fails half-way skips whatever
    // would have put them back. Setting everything here makes each row independent of how the last
    // one ended.
    g_config.isOnline = true;
    g_config.currentUser.uid = QString::fromStdString(m_session.uid);
    g_config.sessionInfo.uuid = QStringLiteral("ws-client");
    g_config.backupDir.clear();
    // The event table compares this value exactly, so it must start from 0: rows that expect 0
    // show that the message left it alone.
    g_config.backupDirMoveState = 0;
    m_owner = std::make_unique<QObject>();
    // No subscriber of an earlier test is left over.
    QTRY_COMPARE_WITH_TIMEOUT(g_peers->box().eventSubscribers(), 0, 10000);
}

void WebSocketClientTest::cleanup()
{
    // A test may end with the box still refusing subscriptions. Zero lifts that, otherwise the
    // next test's openAndWait would not get its subscriber.
    g_peers->box().refuseEventSubscriptions(0);
    // Deleting the clients ends their channels, but the box notices a little later. That is why
    // init waits for its count to reach 0.
    m_owner.reset();
}

QString WebSocketClientTest::url() const
{
    // The port is read at each call and the session is the real token, so the box accepts this URL
    // unless it was told to refuse. The test of a wrong session builds its own URL.
    return QStringLiteral("ws://127.0.0.1:%1/nexum/v1/event/ws/sub?client=win&session=%2")
        .arg(g_peers->localPort())
        .arg(QString::fromStdString(m_session.accessToken));
}

void WebSocketClientTest::openAndWait(WebSocketClient &client)
{
    client.open(url());
    // Both ends are awaited because they change at different moments. The client's state alone
    // would not do either: it stays Connected after close(), so on a client that is opened again
    // this wait passes at once and the box's count does the work.
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), int(WebSocketClient::Connected), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(g_peers->box().eventSubscribers(), 1, 10000);
}

void WebSocketClientTest::sync(WebSocketClient &, ChannelLog &log)
{
    // Addressed to ALL, so it gets through whatever uid the test has put into g_config, even an
    // empty one.
    g_peers->box().pushEvent(R"({"channel":"sys","uid":"ALL","action":"chdevname","content":{"devicename":"__sync__"}})");
    // Looks at the last name, not at the number of signals, because the event under test may be a
    // name change too. It covers only what the client does at once: a delayed removal needs a
    // further wait.
    QTRY_VERIFY_WITH_TIMEOUT(!log.hostName.isEmpty() && log.hostName.last().at(0).toString() == "__sync__", 10000);
}

void WebSocketClientTest::heartbeatsReachTheBox()
{
    auto *client = new WebSocketClient(m_owner.get());
    QCOMPARE(client->state(), int(WebSocketClient::NotConnected));
    // Read before the client opens, so a heartbeat sent right after connecting is counted as well.
    // Two more than this show that the timer repeats and did not just fire once.
    const int before = g_peers->box().heartbeats();
    openAndWait(*client);
    QVERIFY(client->isHeartbeatRunning());
    QTRY_VERIFY_WITH_TIMEOUT(g_peers->box().heartbeats() >= before + 2, 15000);
    QCOMPARE(client->failedHeartbeats(), 0);
    // The box accepted the session of the URL.
    QCOMPARE(g_peers->box().eventSessions(), std::vector<std::string>{m_session.accessToken});
}

void WebSocketClientTest::dropReconnects()
{
    auto *client = new WebSocketClient(m_owner.get());
    ChannelLog log(*client);
    openAndWait(*client);
    g_peers->box().dropEventSubscribers();
    QTRY_COMPARE_WITH_TIMEOUT(log.disconnected.count(), 1, 10000);
    QCOMPARE(log.disconnected.at(0).at(0).toBool(), true);
    // This has to be checked straight after the signal, before the first reconnect attempt has had
    // its interval and turns the state back to Connected.
    QCOMPARE(client->state(), int(WebSocketClient::Reconnecting));
    QVERIFY(!client->isHeartbeatRunning());
    // The first attempt connects again; the series starts over.
    QTRY_COMPARE_WITH_TIMEOUT(client->state(), int(WebSocketClient::Connected), 10000);
    QCOMPARE(client->reconnectAttempts(), 0);
    QVERIFY(!client->isReconnectRunning());
    QTRY_COMPARE_WITH_TIMEOUT(g_peers->box().eventSubscribers(), 1, 10000);
    // Still one: coming back is not announced by this signal, and a second one would mean the
    // client had given up.
    QCOMPARE(log.disconnected.count(), 1);
}

void WebSocketClientTest::tunnelOpenedAgainDropsAndReconnectsOnceTheBoxIsBack()
{
    auto *client = new WebSocketClient(m_owner.get());
    ChannelLog log(*client);
    openAndWait(*client);
    // The tunnel is being opened again: the channel through the old one is given up at once.
    client->dropForReopenedTunnel();
    QTRY_COMPARE_WITH_TIMEOUT(log.disconnected.count(), 1, 10000);
    QCOMPARE(log.disconnected.at(0).at(0).toBool(), true);
    QCOMPARE(client->state(), int(WebSocketClient::Reconnecting));
    // Giving up the old channel starts no attempt by itself. The count of 1 further down can
    // therefore come only from reconnectNow.
    QCOMPARE(client->reconnectAttempts(), 0);
    // Back: the first attempt goes at once, not after the series' interval.
    client->reconnectNow();
    // Checked without returning to the event loop, which shows that the attempt was made inside
    // the call. Once the channel is connected the count would be 0 again.
    QCOMPARE(client->reconnectAttempts(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(client->state(), int(WebSocketClient::Connected), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(g_peers->box().eventSubscribers(), 1, 10000);
    QCOMPARE(log.disconnected.count(), 1);
}

void WebSocketClientTest::dropThenGiveUp()
{
    auto *client = new WebSocketClient(m_owner.get());
    ChannelLog log(*client);
    openAndWait(*client);
    // Set before the drop, so that the very first attempt already meets the refusal.
    g_peers->box().refuseEventSubscriptions(600000);
    QElapsedTimer clock;
    clock.start();
    QList<qint64> at;
    connect(client, &WebSocketClient::OnDisconnectedSignal, this, [&] { at << clock.elapsed(); });
    // Each attempt is seen by the box, which refuses it.
    QList<qint64> attempts;
    // The socket connects before the box turns the subscription down, so a refused attempt still
    // gives this signal. The lambda is attached after openAndWait, which keeps the first,
    // successful connection out of the list and makes the expected size exactly three.
    connect(client->socket(), &QWebSocket::connected, this, [&] { attempts << clock.elapsed(); });
    g_peers->box().dropEventSubscribers();
    // Three attempts 5, 10 and 15 s after the drop, given up at 20 s.
    QTRY_COMPARE_WITH_TIMEOUT(log.disconnected.count(), 2, 30000);
    QCOMPARE(attempts.size(), 3);
    // The times are measured from the drop, not from the start of the clock. Only lower bounds are
    // checked, because a loaded machine may run late but must not run early. With waitMs(5000) at
    // 500 the four bounds are 475, 950, 1425 and 1900 ms.
    QVERIFY(attempts.at(0) - at.at(0) >= atLeast(5000));
    QVERIFY(attempts.at(1) - at.at(0) >= atLeast(10000));
    QVERIFY(attempts.at(2) - at.at(0) >= atLeast(15000));
    QVERIFY(at.at(1) - at.at(0) >= atLeast(20000));
    QCOMPARE(log.disconnected.at(1).at(0).toBool(), false);
    QCOMPARE(client->state(), int(WebSocketClient::GivenUp));
    QVERIFY(!client->isReconnectRunning());
    // Three more reconnect intervals pass, enough for a timer that was left running to show itself
    // by a further signal or subscriber.
    QTest::qWait(waitMs(15000));
    QCOMPARE(log.disconnected.count(), 2);
    QCOMPARE(g_peers->box().eventSubscribers(), 0);
}

void WebSocketClientTest::refusedSessionCountsAsADrop()
{
    auto *client = new WebSocketClient(m_owner.get());
    ChannelLog log(*client);
    g_peers->box().refuseEventSubscriptions(600000);
    // openAndWait cannot be used here, since the box will not count this client. The refusal of a
    // first opening goes through the same two signals as the loss of a working channel: true, then
    // false.
    client->open(url());
    QTRY_COMPARE_WITH_TIMEOUT(log.disconnected.count(), 1, 10000);
    QCOMPARE(log.disconnected.at(0).at(0).toBool(), true);
    QTRY_COMPARE_WITH_TIMEOUT(log.disconnected.count(), 2, 30000);
    QCOMPARE(log.disconnected.at(1).at(0).toBool(), false);
    QCOMPARE(client->state(), int(WebSocketClient::GivenUp));

    // A wrong session is refused the same way.
    g_peers->box().refuseEventSubscriptions(0);
    // The first client has given up by now, so lifting the refusal does not bring it back and it
    // cannot interfere with this one.
    auto *stranger = new WebSocketClient(m_owner.get());
    ChannelLog strangerLog(*stranger);
    stranger->open(QStringLiteral("ws://127.0.0.1:%1/nexum/v1/event/ws/sub?client=win&session=nope")
                       .arg(g_peers->localPort()));
    QTRY_COMPARE_WITH_TIMEOUT(strangerLog.disconnected.count(), 2, 30000);
    QCOMPARE(strangerLog.disconnected.at(1).at(0).toBool(), false);
}

void WebSocketClientTest::offlineSpellResetsTheAttempts()
{
    auto *client = new WebSocketClient(m_owner.get());
    ChannelLog log(*client);
    openAndWait(*client);
    g_peers->box().refuseEventSubscriptions(600000);
    g_peers->box().dropEventSubscribers();
    // Goes offline after the second attempt of three, when part of the series is used up but the
    // client has not given up yet.
    QTRY_COMPARE_WITH_TIMEOUT(client->reconnectAttempts(), 2, 15000);
    g_config.isOnline = false;
    // No attempts and no heartbeats while offline, however long it lasts.
    QTRY_COMPARE_WITH_TIMEOUT(client->reconnectAttempts(), 0, 10000);
    // Longer than the 20 s a whole series takes, so a client that went on counting offline would
    // have given up in this time.
    QTest::qWait(waitMs(25000));
    QCOMPARE(client->reconnectAttempts(), 0);
    QCOMPARE(client->state(), int(WebSocketClient::Reconnecting));
    QCOMPARE(log.disconnected.count(), 1);
    // Back online: a full set of three attempts before giving up.
    g_config.isOnline = true;
    QElapsedTimer clock;
    clock.start();
    QTRY_COMPARE_WITH_TIMEOUT(log.disconnected.count(), 2, 30000);
    // A full series lasts four intervals of 5 s, but the moment of coming back online may fall
    // anywhere inside a running interval, so up to 5 s are allowed for: 20 - 5 = 15 s. If the two
    // earlier attempts still counted, it would be over after 10 s at most.
    QVERIFY(clock.elapsed() >= atLeast(15000));
    QCOMPARE(log.disconnected.at(1).at(0).toBool(), false);
}

void WebSocketClientTest::closeNeverReconnects()
{
    auto *client = new WebSocketClient(m_owner.get());
    ChannelLog log(*client);
    openAndWait(*client);
    client->close();
    QVERIFY(client->isClosing());
    QTRY_COMPARE_WITH_TIMEOUT(g_peers->box().eventSubscribers(), 0, 10000);
    QTest::qWait(waitMs(25000));
    QCOMPARE(log.disconnected.count(), 0);
    // A close that was asked for is not a drop, so the state keeps its last value. Use isClosing()
    // to tell a closed channel from a live one.
    QCOMPARE(client->state(), int(WebSocketClient::Connected));
    QVERIFY(!client->isReconnectRunning());
    QVERIFY(!client->isHeartbeatRunning());

    // Closed and opened at once, as a token refresh does: no drop is reported.
    openAndWait(*client);
    client->close();
    client->open(url());
    QTRY_COMPARE_WITH_TIMEOUT(g_peers->box().eventSubscribers(), 1, 10000);
    // Gives the end of the old connection time to arrive after the new one was opened. It must not
    // be taken for a drop of the new one.
    QTest::qWait(waitMs(10000));
    QCOMPARE(log.disconnected.count(), 0);
    QCOMPARE(client->state(), int(WebSocketClient::Connected));
    // open() has to take back the flag that close() set, otherwise later real drops would be
    // ignored.
    QVERIFY(!client->isClosing());
}

void WebSocketClientTest::failedHeartbeatsSwitchToReconnecting()
{
    // A socket that never connected sends nothing: each heartbeat fails.
    auto *client = new WebSocketClient(m_owner.get());
    ChannelLog log(*client);
    // The slot is called directly in place of the timer, so the number of failures is exact. Two
    // leave the state alone and the third switches it.
    client->OnSendHeartbeatTextSlot();
    client->OnSendHeartbeatTextSlot();
    QCOMPARE(client->failedHeartbeats(), 2);
    QCOMPARE(client->state(), int(WebSocketClient::NotConnected));
    client->OnSendHeartbeatTextSlot();
    QCOMPARE(client->state(), int(WebSocketClient::Reconnecting));
    QVERIFY(client->isReconnectRunning());
    // This road into reconnecting is silent: no channel was lost, so no drop is reported.
    QCOMPARE(log.disconnected.count(), 0);
    // Offline, heartbeats are not even tried.
    auto *offline = new WebSocketClient(m_owner.get());
    g_config.isOnline = false;
    for (int i = 0; i < 4; ++i)
        offline->OnSendHeartbeatTextSlot();
    QCOMPARE(offline->failedHeartbeats(), 0);
    // The reconnect it switched to connects.
    g_config.isOnline = true;
    // This client was never opened, so it gets its URL only here. Connecting also clears the three
    // failures.
    client->open(url());
    QTRY_COMPARE_WITH_TIMEOUT(client->state(), int(WebSocketClient::Connected), 10000);
    QCOMPARE(client->failedHeartbeats(), 0);
}

void WebSocketClientTest::boxEndOfTheTunnelGoesAway()
{
    auto *client = new WebSocketClient(m_owner.get());
    ChannelLog log(*client);
    openAndWait(*client);
    g_peers->stopBoxPeer();
    QTRY_COMPARE_WITH_TIMEOUT(log.disconnected.count(), 1, 30000);
    QCOMPARE(log.disconnected.at(0).at(0).toBool(), true);
    // With the far end gone no attempt can succeed, so the series runs out as it does against a
    // box that refuses.
    QTRY_COMPARE_WITH_TIMEOUT(log.disconnected.count(), 2, 30000);
    QCOMPARE(log.disconnected.at(1).at(0).toBool(), false);
    // The box comes back; the tunnel and the next session's channel work again. On a loaded
    // machine the first tunnel attempt after the box's return can outlast the tests' shortened
    // tunnel wait, so the client asks again as a user would.
    g_peers->restartBoxPeer();
    // The macro evaluates its expression again at each poll, so m2mConnect is called repeatedly
    // until it returns true.
    QTRY_VERIFY_WITH_TIMEOUT(GlobalReqMgrTools::instance()->m2mConnect(m_sid, m_domain), 30000);
    // The channel from before the stop must be gone at the box first. The client had given up, and
    // open() alone starts it again.
    QTRY_COMPARE_WITH_TIMEOUT(g_peers->box().eventSubscribers(), 0, 10000);
    client->open(url());
    QTRY_COMPARE_WITH_TIMEOUT(client->state(), int(WebSocketClient::Connected), 30000);
}

void WebSocketClientTest::events_data()
{
    QTest::addColumn<QString>("myUid");
    QTest::addColumn<QString>("myUuid");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<int>("moveState");
    QTest::addColumn<QString>("backupDir");

    const QString me = QStringLiteral("u-me");
    const QString client = QStringLiteral("ws-client");
    const QVariantList none;
    QTest::newRow("avatar") << me << client << R"({"channel":"user","uid":"u-me","action":"avatar","content":{}})"
                            << "avatar" << none << 0 << "";
    // Being named by uid and being named by uuid are different cases. Here only the uuid matches,
    // which gives "deleted"; a match of the uid gives the delayed removal, tested further down.
    QTest::newRow("delete: another uid, my uuid listed") << me << client
        << R"({"channel":"user","uid":"u-2","action":"delete","content":{"uid":"u-2","uuid":["x","ws-client"]}})"
        << "deleted" << none << 0 << "";
    QTest::newRow("delete: another uid, other uuids") << me << client
        << R"({"channel":"user","uid":"u-2","action":"delete","content":{"uid":"u-2","uuid":["x"]}})"
        << "" << none << 0 << "";
    // Two empty ids are equal as strings but must not count as a match. The rows with an empty uid
    // or uuid on both sides guard this for each kind of event.
    QTest::newRow("delete: empty uid on both sides") << "" << client
        << R"({"channel":"user","uid":"","action":"delete","content":{"uid":"","uuid":[]}})"
        << "" << none << 0 << "";
    QTest::newRow("delete: empty uuid on both sides") << me << ""
        << R"({"channel":"user","uid":"u-2","action":"delete","content":{"uid":"u-2","uuid":[""]}})"
        << "" << none << 0 << "";
    QTest::newRow("del_uuid: mine") << me << client
        << R"({"channel":"user","uid":"u-me","action":"del_uuid","content":{"uid":"u-me","uuid":["ws-client"]}})"
        << "deleted" << none << 0 << "";
    QTest::newRow("del_uuid: another") << me << client
        << R"({"channel":"user","uid":"u-me","action":"del_uuid","content":{"uid":"u-me","uuid":["other"]}})"
        << "" << none << 0 << "";
    QTest::newRow("unbind 3 for me") << me << client
        << R"({"channel":"user","uid":"u-me","action":"unbind","content":{"status":3}})"
        << "unbind" << QVariantList{3} << 0 << "";
    QTest::newRow("unbind 3 for ALL") << me << client
        << R"({"channel":"user","uid":"ALL","action":"unbind","content":{"status":3}})"
        << "unbind" << QVariantList{3} << 0 << "";
    QTest::newRow("unbind 3 for another uid") << me << client
        << R"({"channel":"user","uid":"u-2","action":"unbind","content":{"status":3}})"
        << "" << none << 0 << "";
    QTest::newRow("unbind with empty uid on both sides") << "" << client
        << R"({"channel":"user","uid":"","action":"unbind","content":{"status":3}})"
        << "" << none << 0 << "";
    QTest::newRow("unbind -2") << me << client
        << R"({"channel":"user","uid":"ALL","action":"unbind","content":{"status":-2,"error":{"code":-40003,"msg":"no"}}})"
        << "unbind" << QVariantList{-2} << 0 << "";
    // Of the statuses listed here, 3 and -2 are passed on as they came and 1 is ignored.
    QTest::newRow("unbind 1") << me << client
        << R"({"channel":"user","uid":"ALL","action":"unbind","content":{"status":1}})"
        << "" << none << 0 << "";
    QTest::newRow("chdevname with wakeup") << me << client
        << R"({"channel":"sys","uid":"ALL","action":"chdevname","content":{"devicename":"客厅","state":"wakeup"}})"
        << "hostName" << QVariantList{QStringLiteral("客厅")} << 0 << "";
    QTest::newRow("sys other action") << me << client
        << R"({"channel":"sys","uid":"ALL","action":"state","content":{"state":"normal"}})"
        << "" << none << 0 << "";
    QTest::newRow("chdir 1, 40") << me << client
        << R"({"channel":"sys_backup","uid":"u-me","action":"chdir","content":{"progress":40,"status":1}})"
        << "progress" << QVariantList{40} << 1 << "";
    QTest::newRow("chdir 0, 0") << me << client
        << R"({"channel":"sys_backup","uid":"ALL","action":"chdir","content":{"progress":0,"status":0}})"
        << "progress" << QVariantList{0} << 1 << "";
    // No progress is reported for a value above 100, yet the move state becomes 1: the status is
    // taken over independently of the progress.
    QTest::newRow("chdir 1, 150") << me << client
        << R"({"channel":"sys_backup","uid":"ALL","action":"chdir","content":{"progress":150,"status":1}})"
        << "" << none << 1 << "";
    QTest::newRow("chdir 1, -5") << me << client
        << R"({"channel":"sys_backup","uid":"ALL","action":"chdir","content":{"progress":-5,"status":1}})"
        << "progress" << QVariantList{-5} << 1 << "";
    QTest::newRow("chdir for another uid") << me << client
        << R"({"channel":"sys_backup","uid":"u-2","action":"chdir","content":{"progress":40,"status":1}})"
        << "" << none << 0 << "";
    QTest::newRow("chdir with empty uid on both sides") << "" << client
        << R"({"channel":"sys_backup","uid":"","action":"chdir","content":{"progress":40,"status":1}})"
        << "" << none << 0 << "";
    QTest::newRow("chdir -1") << me << client
        << R"({"channel":"sys_backup","uid":"ALL","action":"chdir","content":{"status":-1}})"
        << "result" << QVariantList{false, QStringLiteral("迁移中断")} << -1 << "";
    // This code has a text of its own. The two rows after it, with -40000 and 12, share the
    // general text, so an unknown code still ends in a readable message.
    QTest::newRow("chdir -2, -42100") << me << client
        << R"({"channel":"sys_backup","uid":"ALL","action":"chdir","content":{"status":-2,"error":{"code":-42100,"msg":"busy"},"content":{"opt_path":"/a"}}})"
        << "result" << QVariantList{false, QStringLiteral("备份目录迁移失败，文件正在使用!")} << -2 << "";
    QTest::newRow("chdir -2, -40000") << me << client
        << R"({"channel":"sys_backup","uid":"ALL","action":"chdir","content":{"status":-2,"error":{"code":-40000,"msg":"x"}}})"
        << "result" << QVariantList{false, QStringLiteral("备份目录迁移失败，操作文件失败。")} << -2 << "";
    QTest::newRow("chdir -2, 12") << me << client
        << R"({"channel":"sys_backup","uid":"ALL","action":"chdir","content":{"status":-2,"error":{"code":12,"msg":"x"}}})"
        << "result" << QVariantList{false, QStringLiteral("备份目录迁移失败，操作文件失败。")} << -2 << "";
    // The new folder comes from the inner "content" object, one level below the one that holds the
    // status, and it is stored in g_config as well as the state.
    QTest::newRow("chdir 3") << me << client
        << R"({"channel":"sys_backup","uid":"ALL","action":"chdir","content":{"status":3,"progress":100,"content":{"dest_path":"/data/新备份"}}})"
        << "result" << QVariantList{true, QStringLiteral("备份目录迁移成功")} << 3 << "/data/新备份";
    // On the "user" channel this message would be a removal, so the row shows that the channel is
    // looked at before the action.
    QTest::newRow("other channel") << me << client
        << R"({"channel":"admin","uid":"u-me","action":"delete","content":{"uid":"u-me"}})"
        << "" << none << 0 << "";
}

void WebSocketClientTest::events()
{
    QFETCH(QString, myUid);
    QFETCH(QString, myUuid);
    QFETCH(QString, event);
    QFETCH(QString, signal);
    QFETCH(QVariantList, arguments);
    QFETCH(int, moveState);
    QFETCH(QString, backupDir);

    auto *client = new WebSocketClient(m_owner.get());
    ChannelLog log(*client);
    openAndWait(*client);
    // Set after the channel is open and before the push: the client compares an event with the
    // values g_config holds when it arrives.
    g_config.currentUser.uid = myUid;
    g_config.sessionInfo.uuid = myUuid;
    g_peers->box().pushEvent(event.toStdString());
    sync(*client, log);
    // The marker shows that the message was handled, but a removal is announced a second later.
    // Waiting twice that delay catches one that the row does not expect.
    QTest::qWait(waitMs(1000) * 2);

    const QMap<QString, QSignalSpy *> spies{{"hostName", &log.hostName}, {"avatar", &log.avatar},
                                            {"removed", &log.removed},   {"deleted", &log.deleted},
                                            {"unbind", &log.unbind},     {"progress", &log.progress},
                                            {"result", &log.result}};
    const int sentinel = 1;
    // The marker adds one. The "avatar" row gives 1 + 1 = 2, a row without a signal 0 + 1 = 1.
    // Since all signals are summed, a wrong signal beside the right one is noticed.
    QCOMPARE(log.events(), (signal.isEmpty() ? 0 : 1) + sentinel);
    if (!signal.isEmpty()) {
        QSignalSpy *spy = spies.value(signal);
        // The marker is itself a name change, so a name row finds two entries. The marker was
        // pushed last, which makes the first entry the row's own.
        QCOMPARE(spy->count(), signal == QLatin1String("hostName") ? 2 : 1);
        QCOMPARE(spy->first(), arguments);
    }
    QCOMPARE(g_config.backupDirMoveState, moveState);
    QCOMPARE(g_config.backupDir, backupDir);
    QCOMPARE(log.disconnected.count(), 0);
}

void WebSocketClientTest::removalComesOneSecondLater_data()
{
    QTest::addColumn<int>("events");
    QTest::newRow("one removal") << 1;
    // A burst is one removal: not a timer for each event.
    QTest::newRow("a burst of removals") << 1000;
}

void WebSocketClientTest::removalComesOneSecondLater()
{
    QFETCH(int, events);
    auto *client = new WebSocketClient(m_owner.get());
    ChannelLog log(*client);
    openAndWait(*client);
    g_config.currentUser.uid = QStringLiteral("u-me");
    QElapsedTimer clock;
    // Started before the first push, so the time measured cannot be shorter than the delay after
    // the event arrived.
    clock.start();
    // My uid, and my uuid listed too: only the removal, and only after the delay.
    for (int i = 0; i < events; ++i)
        g_peers->box().pushEvent(
            R"({"channel":"user","uid":"u-me","action":"delete","content":{"uid":"u-me","uuid":["ws-client"]}})");
    QTRY_VERIFY_WITH_TIMEOUT(log.removed.count() >= 1, 10000);
    QVERIFY(clock.elapsed() >= atLeast(1000));
    sync(*client, log);
    // Taken once the marker is through, when the whole burst has been handled. It is thus an upper
    // bound for how long the burst lasted.
    const qint64 arrivedMs = clock.elapsed();
    QTest::qWait(waitMs(1000) * 2);
    QCOMPARE(log.deleted.count(), 0);
    // The delay is the first event's: a burst that lasts longer than it is reported once for each
    // delay it lasted, never once for each event.
    const int most = events == 1 ? 1 : 1 + int(arrivedMs / waitMs(1000));
    // With waitMs(1000) at 100 and the burst over after 250 ms, 1 + 250 / 100 = 3 removals are
    // allowed at most, against 1000 events. A single event allows exactly one.
    QVERIFY2(log.removed.count() <= most,
             qPrintable(QStringLiteral("%1 removals, burst over after %2 ms").arg(log.removed.count()).arg(arrivedMs)));
}

void WebSocketClientTest::hostileMessagesChangeNothing_data()
{
    // Most rows are an event that would have an effect, spoilt in one place. That way a row fails
    // if the client reads past the fault and acts on the rest.
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("garbage") << QByteArray("Heartbeat \x01\x02 {not json");
    QTest::newRow("array") << QByteArray(R"([{"channel":"user","uid":"u-me","action":"delete","content":{"uid":"u-me"}}])");
    QTest::newRow("repeated key") << QByteArray(R"({"channel":"user","channel":"user","uid":"u-me","action":"avatar"})");
    QTest::newRow("uid not a string") << QByteArray(R"({"channel":"user","uid":7,"action":"unbind","content":{"status":3}})");
    QTest::newRow("content not an object") << QByteArray(R"({"channel":"user","uid":"u-me","action":"avatar","content":[1]})");
    QTest::newRow("uuid not a list") << QByteArray(R"({"channel":"user","uid":"u-2","action":"del_uuid","content":{"uuid":"ws-client"}})");
    QTest::newRow("status a string") << QByteArray(R"({"channel":"user","uid":"ALL","action":"unbind","content":{"status":"3"}})");
    QTest::newRow("dest_path not a string") << QByteArray(R"({"channel":"sys_backup","uid":"ALL","action":"chdir","content":{"status":3,"content":{"dest_path":5}}})");
    // The status -2 is valid by itself and sets the move state in the event table. Here the state
    // must stay 0, so the message has to be refused whole before anything is stored.
    QTest::newRow("error not an object") << QByteArray(R"({"channel":"sys_backup","uid":"ALL","action":"chdir","content":{"status":-2,"error":"x"}})");
}

void WebSocketClientTest::hostileMessagesChangeNothing()
{
    QFETCH(QByteArray, text);
    auto *client = new WebSocketClient(m_owner.get());
    ChannelLog log(*client);
    openAndWait(*client);
    g_config.currentUser.uid = QStringLiteral("u-me");
    g_peers->box().pushEvent(text.toStdString());
    sync(*client, log);
    QTest::qWait(waitMs(1000) * 2);
    // The one event is the marker's. It also proves that the channel still works after the bad
    // message.
    QCOMPARE(log.events(), 1);
    QCOMPARE(log.hostName.count(), 1);
    QCOMPARE(g_config.backupDirMoveState, 0);
    QVERIFY(g_config.backupDir.isEmpty());
    // Unlike an oversize message, a malformed one is dropped without costing the connection.
    QCOMPARE(log.disconnected.count(), 0);
}

void WebSocketClientTest::oversizeMessageIsRefused()
{
    auto *client = new WebSocketClient(m_owner.get());
    ChannelLog log(*client);
    openAndWait(*client);
    g_config.currentUser.uid = QStringLiteral("u-me");
    // 10 MB that would be a well-formed removal if it were read.
    const std::string pad(10 * 1024 * 1024, 'x');
    // The padding sits inside a string value, so size is the only thing wrong with the message.
    g_peers->box().pushEvent(R"({"channel":"user","uid":"u-me","action":"delete","content":{"uid":"u-me","pad":")"
                             + pad + R"("}})");
    // The channel refuses it (1009) and comes back like after any drop.
    QTRY_COMPARE_WITH_TIMEOUT(log.disconnected.count(), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(client->state(), int(WebSocketClient::Connected), 20000);
    // The marker is pushed just once, so the box must have the new subscriber before sync is
    // called.
    QTRY_COMPARE_WITH_TIMEOUT(g_peers->box().eventSubscribers(), 1, 10000);
    sync(*client, log);
    QTest::qWait(waitMs(1000) * 2);
    // The wait before this is twice the removal's delay, so a removal that had been read and only
    // postponed would be seen.
    QCOMPARE(log.removed.count(), 0);
    QCOMPARE(log.events(), 1);
}

int main(int argc, char **argv)
{
    // Declared before the application and the test object, and so destroyed after both: the
    // doubles are still there while those are taken down.
    SigninPeers peers;
    if (!peers.start(kDivisor))
        qFatal("the peers did not start");
    // Set before the tests run, since every one of them reaches the box through this pointer.
    g_peers = &peers;
    QCoreApplication app(argc, argv);
    QuorixPC::registerMetaTypes();
    WebSocketClientTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_websocketclient.moc"
