// The whole sign-in road without a window, through a real tunnel over the relay: device list,
// wake-up, tunnel, box login, backup-client record, role, access-PIN state, then a file listing
// through the mapped local port; the tunnel's failures, and its re-opening after the box's end
// went away and after it came back.
#include "FileInfoListThread.h"
#include "FileRecords.h"
#include "GlobalConfig.h"
#include "GlobalReqMgrTools.h"
#include "M2mThread.h"
#include "SigninPeers.h"

#include <p2p/Log.h>

#include <QElapsedTimer>
#include <QHostInfo>
#include <QSignalSpy>
#include <QtTest>

#include <chrono>
#include <future>

namespace {

SigninPeers *g_peers = nullptr;

int countRequests(const std::string &route)
{
    int n = 0;
    for (const boxsim::RequestRecord &r : g_peers->box().requests())
        n += r.route == route ? 1 : 0;
    return n;
}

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
    if (!done.wait(10000) || done.isEmpty()) {
        if (!failed.isEmpty())
            *error = failed.first().at(1).toString();
        return names;
    }
    const auto list = done.first().at(0).value<QuorixPC::FileInfoList>();
    for (const QuorixPC::FileInfo &info : list)
        names << info.name;
    return names;
}

} // namespace

class SigninRoadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void wholeRoad();
    void tunnelLossIsRepaired();
    void boxPeerGoneAndBack();
    void signInWhileTheTunnelCloses();
    void stopWhileTheBoxIsAway();
    void unknownBoxFailsAtOnce();
    void silentDirectoryFailsAfterTheWait();

private:
    QuorixPC::DevInfo m_box;
    M2mThread *m_thread = nullptr;
};

void SigninRoadTest::initTestCase()
{
    m_thread = new M2mThread;
    boxsim::BoxSim &box = g_peers->box();
    box.addUser("alice", "pw", "Alice");
    box.addBox("NVXMINI01", "小盒子", "NVX-MINI");
    box.putFile("share/hello.txt", "hello");
    box.putFile("share/相册/a.jpg", "jpg");
    const boxsim::SimSession session = box.signIn("alice", "road-client");
    // A fresh client: the box does not know it yet.
    g_config.sessionInfo.token = QString::fromStdString(session.accessToken);
    g_config.sessionInfo.uuid = QStringLiteral("road-client-2");
}

void SigninRoadTest::cleanupTestCase()
{
    QVERIFY(m_thread->stopAndWait(5000));
    delete m_thread;
}

void SigninRoadTest::wholeRoad()
{
    GlobalReqMgrTools *tools = GlobalReqMgrTools::instance();
    QList<QuorixPC::DevInfo> devices;
    QString message;
    QVERIFY(tools->getDeviceList(devices, message));
    QCOMPARE(devices.size(), 1);
    m_box = devices.first();
    QCOMPARE(m_box.model, QStringLiteral("NVX-PRO"));
    // The chosen box becomes the session's, as the device list does when the user picks it.
    g_config.sessionInfo.device = m_box;
    g_config.currentUser.device.sn = m_box.sn;

    // The box sleeps until it has had one wake request.
    g_peers->box().setAsleep(g_peers->box().serial(), 1);
    QVERIFY(tools->wakeUp(m_box.sn));
    QCOMPARE(countRequests("/corehub/api/v2/device/wakeup"), 1);

    QSignalSpy reports(m_thread, &M2mThread::connectstate);
    QVERIFY(tools->m2mConnect(m_box.m2m.sid, m_box.m2m.domain));
    QCOMPARE(reports.count(), 1);
    QCOMPARE(g_m2mPortInfo.localPort, g_peers->localPort());
    QVERIFY(!g_m2mPortInfo.key.empty());

    g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
    g_config.sessionInfo.port = QString::number(g_peers->localPort());
    QVERIFY2(tools->loginDevice(message), qPrintable(message));
    QVERIFY(!g_config.sessionInfo.uid.isEmpty());

    QVERIFY2(tools->checkBackupClient(message), qPrintable(message));
    bool created = false;
    for (const boxsim::RequestRecord &r : g_peers->box().requests()) {
        if (r.route != "/nexum/v1/backup:new")
            continue;
        created = true;
        QVERIFY(r.body.find("\"windows\"") != std::string::npos);
        QVERIFY(r.body.find(QHostInfo::localHostName().toStdString()) != std::string::npos);
    }
    QVERIFY(created);

    // Known now: a second check creates nothing.
    g_peers->box().clearRequests();
    QVERIFY(tools->checkBackupClient(message));
    QCOMPARE(countRequests("/nexum/v1/backup:new"), 0);

    // The role, then whether the box asks for its access PIN.
    g_config.sessionInfo.isAdmin = false;
    QVERIFY(tools->getUserList());
    QVERIFY(g_config.sessionInfo.isAdmin);
    QString salt = QStringLiteral("not read");
    QVERIFY2(tools->getPinInfo(salt, m_box.sn), qPrintable(salt));
    QVERIFY(salt.isEmpty());

    QString error;
    const QStringList names = listShare(&error);
    QVERIFY2(names.contains(QStringLiteral("hello.txt")), qPrintable(error));
    QVERIFY(names.contains(QStringLiteral("相册")));
}

void SigninRoadTest::boxPeerGoneAndBack()
{
    QSignalSpy reports(m_thread, &M2mThread::connectstate);
    g_peers->stopBoxPeer();
    // The library tells the thread the tunnel is gone; it tries to open it again, and cannot
    // while the box is away (it keeps trying every 10 s, 1 s here).
    QTRY_VERIFY_WITH_TIMEOUT(!reports.isEmpty() && reports.last().at(0).toInt() == -1, 30000);
    QVERIFY(m_thread->isRunning());
    QString error;
    QVERIFY(!listShare(&error).contains(QStringLiteral("hello.txt")));

    g_peers->restartBoxPeer();
    QTRY_VERIFY_WITH_TIMEOUT(reports.last().at(0).toInt() == 0, 30000);
    const QStringList names = listShare(&error);
    QVERIFY2(names.contains(QStringLiteral("hello.txt")), qPrintable(error));
}

void SigninRoadTest::signInWhileTheTunnelCloses()
{
    // Leaving the box orders the thread to stop. The library's line at the start of the close
    // holds the thread there until the sign-in below has made its decision: the thread has read
    // its stop and reads no further orders.
    std::promise<void> closing;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    bool held = false;
    const int threshold = p2p::LogThreshold();
    p2p::SetLogThreshold(std::max(threshold, int(p2p::kLogInfo2)));
    p2p::SetLogSink([&](const std::string &line) {
        if (held || line.find("StopConnClient") == std::string::npos)
            return;
        held = true;
        closing.set_value();
        released.wait();
    });
    m_thread->myexist();
    const bool reached = closing.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    bool opened = false;
    if (reached) {
        // The close goes on once the sign-in waits for the tunnel.
        QTimer::singleShot(0, this, [&release] { release.set_value(); });
        opened = GlobalReqMgrTools::instance()->m2mConnect(m_box.m2m.sid, m_box.m2m.domain);
    } else {
        release.set_value();
    }
    p2p::SetLogSink({});
    p2p::SetLogThreshold(threshold);
    QVERIFY(reached);
    QVERIFY(opened);
    QVERIFY(m_thread->isRunning());
    QString error;
    QVERIFY2(listShare(&error).contains(QStringLiteral("hello.txt")), qPrintable(error));
}

void SigninRoadTest::tunnelLossIsRepaired()
{
    QSignalSpy reports(m_thread, &M2mThread::connectstate);
    g_peers->boxPeer()->dropTunnels();
    // The library reports the loss, the thread re-opens at once.
    QVERIFY(reports.wait(30000));
    QCOMPARE(reports.last().at(0).toInt(), 0);
    QString error;
    QVERIFY2(listShare(&error).contains(QStringLiteral("hello.txt")), qPrintable(error));
}

void SigninRoadTest::stopWhileTheBoxIsAway()
{
    QSignalSpy reports(m_thread, &M2mThread::connectstate);
    g_peers->stopBoxPeer();
    QTRY_VERIFY_WITH_TIMEOUT(!reports.isEmpty() && reports.last().at(0).toInt() == -1, 30000);
    // Quitting while the thread keeps trying: it ends within the bound.
    QVERIFY(m_thread->stopAndWait(5000));

    g_peers->restartBoxPeer();
    QVERIFY(GlobalReqMgrTools::instance()->m2mConnect(m_box.m2m.sid, m_box.m2m.domain));
    QString error;
    QVERIFY2(listShare(&error).contains(QStringLiteral("hello.txt")), qPrintable(error));
}

void SigninRoadTest::unknownBoxFailsAtOnce()
{
    // A first attempt that the tunnel's servers refuse ends the run at once.
    QVERIFY(m_thread->stopAndWait(5000));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!GlobalReqMgrTools::instance()->m2mConnect(QStringLiteral("sid-nobody"), m_box.m2m.domain));
    QVERIFY(clock.elapsed() < 3000);  // the thread answered; the wait (30 s, 3 s here) did not end it
    QVERIFY(m_thread->wait(5000));

    // The next connect starts a new run, which opens the tunnel again.
    QVERIFY(GlobalReqMgrTools::instance()->m2mConnect(m_box.m2m.sid, m_box.m2m.domain));

    // A switch to a box that cannot be reached fails at once too, but the running thread keeps
    // trying (every 10 s, 1 s here) until it is sent back to the box in use.
    QSignalSpy reports(m_thread, &M2mThread::connectstate);
    clock.restart();
    QVERIFY(!GlobalReqMgrTools::instance()->m2mConnect(QStringLiteral("sid-nobody"), m_box.m2m.domain));
    QVERIFY(clock.elapsed() < 3000);
    QVERIFY(reports.wait(5000));
    QCOMPARE(reports.last().at(0).toInt(), -1);
    QVERIFY(m_thread->isRunning());
    QVERIFY(GlobalReqMgrTools::instance()->m2mConnect(m_box.m2m.sid, m_box.m2m.domain));
    QString error;
    QVERIFY2(listShare(&error).contains(QStringLiteral("hello.txt")), qPrintable(error));
}

void SigninRoadTest::silentDirectoryFailsAfterTheWait()
{
    QVERIFY(m_thread->stopAndWait(5000));
    p2psim::DirectoryFaults slow;
    slow.delayMs = 6000;
    g_peers->tunnel().directory().setFaults(slow);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!GlobalReqMgrTools::instance()->m2mConnect(m_box.m2m.sid, m_box.m2m.domain));
    QVERIFY(clock.elapsed() >= 2500);  // 30 s shortened to 3 s; timers may fire a little early
    g_peers->tunnel().directory().setFaults(p2psim::DirectoryFaults());
}

int main(int argc, char **argv)
{
    SigninPeers peers;
    if (!peers.start(10))
        qFatal("the peers did not start");
    g_peers = &peers;
    QCoreApplication app(argc, argv);
    SigninRoadTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_signin_road.moc"
