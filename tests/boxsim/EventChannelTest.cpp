// The box's event WebSocket on the HTTP port: session check, heartbeats and every event kind.

#include "CurlClient.h"
#include "boxsim/BoxSim.h"

#include <QSignalSpy>
#include <QWebSocket>
#include <QtTest>

using namespace boxsim_test;

// Runs a simulated box inside the test process and watches its event WebSocket through real
// QWebSocket clients. A fresh box is built and started before each test, with alice signed in, and
// her access token becomes the session in the channel address. The tests attach their signal spies
// before opening the socket, then wait on counts with a timeout, because the traffic arrives
// through the Qt event loop. Events come either straight from the test or from a cloud request
// that makes the box raise one.
class EventChannelTest : public QObject {
  Q_OBJECT

 private:
  // The port is read at call time, so the box must already be started. The session goes into the
  // query as it stands, without percent-encoding.
  QUrl channel(const std::string &session) const {
    return QUrl(QStringLiteral("ws://127.0.0.1:%1/nexum/v1/event/ws/sub?client=win&session=%2")
                    .arg(sim->port())
                    .arg(QString::fromStdString(session)));
  }

  // Rebuilt for each test, so the exact subscriber and heartbeat counts start from a box no other
  // test has used.
  std::unique_ptr<boxsim::BoxSim> sim;
  boxsim::SimSession alice;

 private slots:
  void init() {
    sim = std::make_unique<boxsim::BoxSim>();
    QVERIFY(sim->start());
    sim->addUser("alice");
    sim->addUser("bob");
    alice = sim->signIn("alice", "ALICE-PC");
  }
  void cleanup() { sim.reset(); }

  void refusesAWrongSession() {
    QWebSocket socket;
    QSignalSpy closed(&socket, &QWebSocket::disconnected);
    socket.open(channel("wrong"));
    // The refusal shows as the client's disconnected signal; the box must not have counted the
    // socket as a subscriber either.
    QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 5000);
    QCOMPARE(sim->eventSubscribers(), 0);
  }

  void countsHeartbeatsAndDeliversPushedEvents() {
    QWebSocket socket;
    QSignalSpy connected(&socket, &QWebSocket::connected);
    QSignalSpy messages(&socket, &QWebSocket::textMessageReceived);
    socket.open(channel(alice.accessToken));
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 5000);
    // The connected signal only tells that the client's side of the handshake is done. Waiting for
    // the box to count the subscriber keeps the pushes below from running ahead of the
    // registration.
    QTRY_COMPARE_WITH_TIMEOUT(sim->eventSubscribers(), 1, 5000);
    for (int i = 0; i < 3; ++i) socket.sendTextMessage(QStringLiteral("Heartbeat"));
    socket.sendTextMessage(QStringLiteral("not a heartbeat"));
    QTRY_COMPARE_WITH_TIMEOUT(sim->heartbeats(), 3, 5000);

    // One event of each kind a client reacts to.
    const QStringList events = {
        R"({"channel":"user","uid":"10001","action":"avatar","content":{}})",
        R"({"channel":"user","uid":"10001","action":"delete","content":{"uid":"10001","uuid":["ALICE-PC"]}})",
        R"({"channel":"user","uid":"ALL","action":"unbind","content":{"status":3}})",
        R"({"channel":"user","uid":"10001","action":"unbind","content":{"status":-2,"error":{"code":-40000,"msg":"x"}}})",
        R"({"channel":"user","uid":"10001","action":"del_uuid","content":{"uuid":["ALICE-PC"],"uid":"10001"}})",
        R"({"channel":"sys","uid":"ALL","action":"chdevname","content":{"devicename":"New name","state":"wakeup"}})",
        R"({"channel":"sys","uid":"ALL","action":"state","content":{"state":"normal"}})",
        R"({"channel":"sys_backup","uid":"ALL","action":"chdir","content":{"progress":40,"status":1,"times":1}})",
        R"({"channel":"sys_backup","uid":"10001","action":"chdir","content":{"progress":100,"status":3,"times":1,"content":{"dest_path":"backup2/"}}})",
        R"({"channel":"sys_backup","uid":"10001","action":"chdir","content":{"progress":10,"status":-2,"times":1,"error":{"code":-42100,"msg":"busy"},"content":{"opt_path":"x"}}})",
        QStringLiteral("plain text the client ignores")};
    // The last entry is not JSON, so the box has to pass text on as given.
    for (const QString &e : events) sim->pushEvent(e.toStdString());
    QTRY_COMPARE_WITH_TIMEOUT(messages.count(), events.size(), 5000);
    // A WebSocket keeps message order, so message i must equal event i character for character.
    for (int i = 0; i < events.size(); ++i) QCOMPARE(messages.at(i).at(0).toString(), events.at(i));
  }

  void boxAndCloudActionsRaiseTheirEvents() {
    QWebSocket socket;
    QSignalSpy messages(&socket, &QWebSocket::textMessageReceived);
    socket.open(channel(alice.accessToken));
    // No spy on connected is needed here: a subscriber count of 1 already implies an open channel.
    QTRY_COMPARE_WITH_TIMEOUT(sim->eventSubscribers(), 1, 5000);

    // The cloud side speaks HTTPS, so the client is given the simulator's own CA file to verify
    // against.
    CurlClient https(sim->caCertFile());
    Response renamed = https.postForm(sim->cloudBaseUrl() + "v1/device/info",
                                      "token=" + alice.accessToken + "&sn=" + sim->serial() + "&name=Den");
    QVERIFY(renamed.ok());
    QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, 5000);
    // The first index picks the signal emission, the second its first argument, which is the
    // message text.
    const QJsonObject event = QJsonDocument::fromJson(messages.at(0).at(0).toString().toUtf8()).object();
    QCOMPARE(event.value("channel").toString(), QStringLiteral("sys"));
    QCOMPARE(event.value("action").toString(), QStringLiteral("chdevname"));
    QCOMPARE(event.value("content").toObject().value("devicename").toString(), QStringLiteral("Den"));
  }
};

QTEST_GUILESS_MAIN(EventChannelTest)
#include "EventChannelTest.moc"
