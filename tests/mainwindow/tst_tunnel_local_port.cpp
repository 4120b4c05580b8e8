// The tunnel's local port against another user of the computer, through the client's own steps:
// the device list's sign-in while a process of another user holds the preferred port, three
// re-opens of the tunnel that the box's end asks for while such a process tries to bind the port
// all along, and a connection of another user while the tunnel is up. That user receives nothing
// of the client's, and the box nothing of that user's; the client's requests, its event channel
// and the player's stream address keep working on the port the tunnel thread holds. The other
// user is "nobody", which only root can become: without root the test skips.
#include "DevItem.h"
#include "FileInfoListThread.h"
#include "FileRecords.h"
#include "GlobalConfig.h"
#include "GlobalReqMgrTools.h"
#include "LoginDevWidget.h"
#include "M2mThread.h"
#include "MediaPlayer.h"
#include "MetaTypes.h"
#include "NobodyProcess.h"
#include "SessionLifecycle.h"
#include "SigninPeers.h"
#include "WebSocketClient.h"

#include <QApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <cstdio>
#include <memory>

namespace {

SigninPeers *g_peers = nullptr;

const char kSong[] = "la la la, the song of the box";

// A listing of the share area through the session's address, as the file views make it.
QStringList listShare(QString *error)
{
    auto *thread = new FileInfoListThread(1, QStringLiteral("share/"), QString(), QStringLiteral("all"),
                                          QStringLiteral("name_asc"), 0, 200);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    QSignalSpy done(thread, &FileInfoListThread::myfinished);
    QSignalSpy failed(thread, &FileInfoListThread::myerror);
    thread->start();
    QStringList names;
    if (!done.wait(20000) || done.isEmpty()) {
        if (!failed.isEmpty())
            *error = failed.first().at(1).toString();
        return names;
    }
    for (const QuorixPC::FileInfo &info : done.first().at(0).value<QuorixPC::FileInfoList>())
        names << info.name;
    return names;
}

// What the player would fetch: the stream address written into its playlist, fetched.
QByteArray playSong()
{
    QuorixPC::FileInfo song;
    song.path = QStringLiteral("share/song.mp3");
    song.name = QStringLiteral("song.mp3");
    const QString playlist = MediaPlayer::writePlaylist(MediaPlayer::streamAddress(song, g_config.sessionInfo, 65536));
    QFile file(playlist);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("no playlist");
    const QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    MediaPlayer::removePlaylists();
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(QString::fromUtf8(lines.value(1))))));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!finished.wait(20000))
        return QByteArray("no answer");
    return reply->readAll();
}

// The event channel carries the box's events: a name pushed until one arrives (a push that meets
// a channel still reconnecting is lost, as on a real box).
bool channelCarries(WebSocketClient &client, const QString &name)
{
    QSignalSpy names(&client, &WebSocketClient::OnHostNameChangedSignal);
    const QString event = QStringLiteral(R"({"channel":"sys","uid":"ALL","action":"chdevname","content":{"devicename":"%1"}})")
                              .arg(name);
    for (int attempt = 0; attempt < 60; ++attempt) {
        if (client.state() == int(WebSocketClient::Connected) && g_peers->box().eventSubscribers() > 0)
            g_peers->box().pushEvent(event.toStdString());
        if (names.wait(500) || !names.isEmpty())
            return names.last().at(0).toString() == name;
    }
    return false;
}

} // namespace

class TunnelLocalPortTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void preferredPortTakenBeforeSignIn();
    void portKeptThroughThreeReopens();
    void connectionOfAnotherUserIsRefused();

private:
    boxsim::SimSession m_session;
    QList<QuorixPC::DevInfo> m_devices;
    std::unique_ptr<M2mThread> m_tunnel;
};

void TunnelLocalPortTest::initTestCase()
{
    if (!NobodyProcess::canSwitch())
        QSKIP(NobodyProcess::skipReason());
    boxsim::BoxSim &box = g_peers->box();
    box.addUser("alice", "pw", "Alice", true);
    box.putFile("share/hello.txt", "hello");
    box.putFile("share/song.mp3", kSong);
    m_session = box.signIn("alice", "port-client");
    g_config.sessionInfo.token = QString::fromStdString(m_session.accessToken);
    g_config.sessionInfo.refreshToken = QString::fromStdString(m_session.refreshToken);
    g_config.sessionInfo.uuid = QStringLiteral("port-client");
    g_config.currentUser.uid = QString::fromStdString(m_session.uid);
    g_config.isOnline = true;

    m_tunnel = std::make_unique<M2mThread>();
    QString message;
    QVERIFY2(GlobalReqMgrTools::instance()->getDeviceList(m_devices, message), qPrintable(message));
    QCOMPARE(m_devices.size(), 1);
}

void TunnelLocalPortTest::cleanupTestCase()
{
    if (m_tunnel)
        QVERIFY(m_tunnel->stopAndWait(5000));
    m_tunnel.reset();
}

// Before sign-in another user listens on the preferred port. The device list's sequence opens
// the tunnel on a port the system chooses, and the session, its event channel and the player's
// address use that port; the other user's process is never reached.
void TunnelLocalPortTest::preferredPortTakenBeforeSignIn()
{
    const quint16 preferred = g_peers->localPort();
    NobodyProcess holder(NobodyProcess::holdPort(preferred));
    QVERIFY(holder.ready());

    LoginDevWidget devices(nullptr, m_devices, LoginDevWidget::LoginUse, nullptr);
    devices.show();
    QVERIFY(QTest::qWaitForWindowExposed(&devices));
    QCOMPARE(devices.rows().size(), 1);
    QTest::mouseClick(devices.rows().first()->useButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(devices.result(), int(QDialog::Accepted), 30000);

    const quint16 held = m_tunnel->localPort();
    QVERIFY(held != 0);
    QVERIFY(held != preferred);
    QCOMPARE(g_config.sessionInfo.ip, QStringLiteral("127.0.0.1"));
    QCOMPARE(g_config.sessionInfo.port, QString::number(held));
    std::printf("preferred port %u held by another user: the client listens on %u\n", unsigned(preferred),
                unsigned(held));

    QString error;
    QVERIFY2(listShare(&error).contains(QStringLiteral("hello.txt")), qPrintable(error));
    WebSocketClient channel(nullptr);
    channel.open(SessionLifecycle::eventChannelUrl());
    QVERIFY(channelCarries(channel, QStringLiteral("after sign-in")));
    QCOMPARE(playSong(), QByteArray(kSong));
    channel.close();

    auto seen = holder.finish();
    QCOMPARE(seen["accepted"], 0L);
    QCOMPARE(seen["bytes"], 0L);
}

// The box's end drops the tunnel three times; each time the tunnel thread opens it again on the
// port it holds. Another user's process tries to bind that port all along and never gets it; the
// requests and the event channel work after every re-open.
void TunnelLocalPortTest::portKeptThroughThreeReopens()
{
    const quint16 held = m_tunnel->localPort();
    QVERIFY(held != 0);
    NobodyProcess binder(NobodyProcess::bindInLoop(held));
    QVERIFY(binder.ready());
    WebSocketClient channel(nullptr);
    channel.open(SessionLifecycle::eventChannelUrl());
    QVERIFY(channelCarries(channel, QStringLiteral("before the re-opens")));

    for (int round = 1; round <= 3; ++round) {
        QSignalSpy reports(m_tunnel.get(), &M2mThread::connectstate);
        g_peers->boxPeer()->dropTunnels();
        QVERIFY2(reports.wait(30000), qPrintable(QStringLiteral("round %1").arg(round)));
        QCOMPARE(reports.last().at(0).toInt(), 0);
        QCOMPARE(m_tunnel->localPort(), held);
        QString error;
        QVERIFY2(listShare(&error).contains(QStringLiteral("hello.txt")), qPrintable(error));
        QVERIFY2(channelCarries(channel, QStringLiteral("re-open %1").arg(round)),
                 qPrintable(QStringLiteral("round %1").arg(round)));
    }
    QCOMPARE(playSong(), QByteArray(kSong));
    channel.close();

    auto seen = binder.finish();
    QVERIFY(seen["attempts"] > 0);
    QCOMPARE(seen["bound"], 0L);
    QCOMPARE(seen["bytes"], 0L);
    std::printf("another user's binds during 3 re-opens: %ld tries, %ld succeeded\n", seen["attempts"],
                seen["bound"]);
}

// While the tunnel is up another user connects and sends a request with a session in it: the
// connection ends without an answer and the box never sees the request.
void TunnelLocalPortTest::connectionOfAnotherUserIsRefused()
{
    const quint16 held = m_tunnel->localPort();
    QVERIFY(held != 0);
    g_peers->box().clearRequests();
    const std::string request = "GET /nexum/v1/sys?session=" + m_session.accessToken
                                + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    NobodyProcess intruder(NobodyProcess::connectAndSend(held, request));
    QVERIFY(intruder.ready());
    auto seen = intruder.finish();
    QCOMPARE(seen["connected"], 1L);
    QCOMPARE(seen["ended"], 1L);
    QCOMPARE(seen["bytes"], 0L);

    // This user's own request after it is served, and the box saw only that one.
    QString error;
    QVERIFY2(listShare(&error).contains(QStringLiteral("hello.txt")), qPrintable(error));
    for (const boxsim::RequestRecord &r : g_peers->box().requests())
        QVERIFY2(r.path != "/nexum/v1/sys", r.target.c_str());
}

int main(int argc, char **argv)
{
    SigninPeers peers;
    if (!peers.start(10))
        qFatal("the peers did not start");
    g_peers = &peers;
    QApplication app(argc, argv);
    QuorixPC::registerMetaTypes();
    TunnelLocalPortTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tunnel_local_port.moc"
