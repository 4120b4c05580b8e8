// 退出 ends the client within two seconds whatever it is doing, with the box and the cloud gone
// the way a dead Wi-Fi takes them: their packets are dropped (in a network namespace of the
// test's own), so every connection waits rather than fails. The client is the real program
// (quit_client: the client's own start-up with a hand that chooses 退出 from the tray); the
// doubles run in this process on loopback. Each row measures from the click to the end of the
// process, and no window may appear after the click. A download cut this way goes on at the next
// start from what had arrived, and the file arrives whole.
#include "ClientFolders.h"
#include "CommonUtils.h"
#include "GlobalConfig.h"
#include "GlobalReqMgrTools.h"
#include "QuitClientHand.h"
#include "SigninPeers.h"
#include "SmbiosReader.h"
#include "TessaroSettings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>
#include <sched.h>
#include <unistd.h>

using quithand::monotonicNs;
using quithand::said;

namespace {

bool g_ownNetwork = false;

constexpr qint64 kQuitLimitMs = 2000;
constexpr qint64 kFileBytes = 24 * 1024 * 1024;
const char kBoxPath[] = "share/quit/big.bin";

bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

class QuitAnywhereTest : public QObject
{
    Q_OBJECT

private:
    // Drops every packet on loopback but the client's own tunnel port, which is local to it: the
    // box, the cloud, the account server and the tunnel's servers all fall silent.
    void cutNetwork()
    {
        const QString port = QString::number(m_peers.localPort());
        QVERIFY(run(QStringLiteral("iptables"), {"-w", "-A", "INPUT", "-i", "lo", "-p", "tcp", "--dport", port, "-j", "ACCEPT"}));
        QVERIFY(run(QStringLiteral("iptables"), {"-w", "-A", "INPUT", "-i", "lo", "-p", "tcp", "--sport", port, "-j", "ACCEPT"}));
        QVERIFY(run(QStringLiteral("iptables"), {"-w", "-A", "INPUT", "-i", "lo", "-j", "DROP"}));
    }
    void restoreNetwork() { QVERIFY(run(QStringLiteral("iptables"), {"-w", "-F", "INPUT"})); }

    // What a client that signed in before keeps in its settings: the session and the box.
    void saveSignedInSession()
    {
        quithand::saveSignedInSession(m_peers, m_uuid);
    }
    void saveSignedOut()
    {
        g_config.currentUser = QuorixPC::UserConfig();
        g_config.lastUser.clear();
        g_config.lastSN.clear();
        QVERIFY(g_config.save());
    }

    void startClient(QProcess &client, const QMap<QString, QString> &hand)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (auto it = hand.constBegin(); it != hand.constEnd(); ++it)
            env.insert(it.key(), it.value());
        client.setProcessEnvironment(env);
        client.setProgram(QStringLiteral(QUIT_CLIENT));
        client.start();
        QVERIFY(client.waitForStarted());
    }

    // Waits for the client's end (at most limitMs) and returns the time from its 退出 to its end,
    // in ms; fails on a window shown after the click or an unclean end.
    qint64 timeToEnd(QProcess &client, int limitMs, QByteArray *open = nullptr)
    {
        const bool ended = client.waitForFinished(limitMs);
        const long long endedNs = monotonicNs();
        if (!ended) {
            client.kill();
            client.waitForFinished(5000);
        }
        const QByteArray errors = client.readAllStandardError();
        [&] {
            QVERIFY2(ended, errors.right(3000).constData());
            QCOMPARE(client.exitStatus(), QProcess::NormalExit);
            QCOMPARE(client.exitCode(), 0);
            QVERIFY2(said(errors, "shown-after-quit").isEmpty(), said(errors, "shown-after-quit").join('\n').constData());
            QCOMPARE(said(errors, "quit-at").size(), 1);
        }();
        if (open)
            *open = said(errors, "open-at-quit").value(0);
        const QList<QByteArray> at = said(errors, "quit-at");
        return at.isEmpty() ? -1 : (endedNs - at.first().toLongLong()) / 1000000;
    }

    // Waits (two minutes at most) until the client says the download's bytes are coming; what it
    // says meanwhile is added to errors.
    static void waitUntilReceiving(QProcess &client, QByteArray &errors)
    {
        QDeadlineTimer deadline(120000);
        while (!errors.contains("QUIT-CLIENT receiving") && !deadline.hasExpired()
               && client.state() == QProcess::Running) {
            client.waitForReadyRead(500);
            errors += client.readAllStandardError();
        }
    }

    // The file's size once nothing has been added to it for a second.
    static qint64 sizeOnceStill(const QString &path)
    {
        qint64 size = -1;
        while (QFileInfo(path).size() != size) {
            size = QFileInfo(path).size();
            QTest::qWait(1000);
        }
        return size;
    }

    // The client's hand quits it in the middle of its download; ms receives the time from the
    // click to the end of the process, errors what the client said. Fails on an unclean end or a
    // window shown after the click.
    void quitDuringDownload(QProcess &client, QByteArray &errors, qint64 &ms)
    {
        client.write("quit\n");
        const bool ended = client.waitForFinished(30000);
        const long long endedNs = monotonicNs();
        errors += client.readAllStandardError();
        QVERIFY2(ended, errors.right(3000).constData());
        QCOMPARE(client.exitCode(), 0);
        QVERIFY2(said(errors, "shown-after-quit").isEmpty(), said(errors, "shown-after-quit").join('\n').constData());
        QCOMPARE(said(errors, "quit-at").size(), 1);
        ms = (endedNs - said(errors, "quit-at").first().toLongLong()) / 1000000;
    }

    // The next start, with the network back: the download to target goes on and the file arrives
    // whole. errors receives what that start said.
    void resumeAtNextStart(const QString &target, QByteArray &errors)
    {
        m_peers.box().clearFaults();
        m_peers.box().clearRequests();
        QProcess next;
        startClient(next, {{"QUIT_CLIENT_MODE", "resume"},
                           {"QUIT_CLIENT_SIZE", QString::number(kFileBytes)},
                           {"QUIT_CLIENT_TARGET", target}});
        const bool nextEnded = next.waitForFinished(120000);
        errors = next.readAllStandardError();
        QVERIFY2(nextEnded, errors.right(2000).constData());
        QVERIFY2(errors.contains("QUIT-CLIENT complete"), errors.right(3000).constData());
        QFile arrived(target);
        QVERIFY(arrived.open(QIODevice::ReadOnly));
        QVERIFY(arrived.readAll() == QByteArray::fromStdString(m_peers.box().readFile(kBoxPath)));
    }

    SigninPeers m_peers;
    QString m_uuid;
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        if (!g_ownNetwork)
            QSKIP("a network of the test's own needs root (network namespaces, iptables)");
        QVERIFY(m_peers.start(1));
        m_peers.box().addUser("alice", "pw", "Alice 张", true);
        g_config.init();
        const TessaroSettings &settings = TessaroSettings::get();
        const SmbiosReader firmware(settings.dmiFolder, settings.machineIdFiles,
                                    ClientFolders::basePath() + QStringLiteral("/client-id"));
        m_uuid = SmbiosReader::clientUuid(firmware.serial());
        QVERIFY(!m_uuid.isEmpty());
        QByteArray bytes(int(kFileBytes), Qt::Uninitialized);
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7919) >> 5);
        m_peers.box().putFile(kBoxPath, bytes.toStdString());
    }

    void cleanup()
    {
        if (g_ownNetwork)
            restoreNetwork();
        m_peers.box().clearFaults();
    }

    // 退出 at these moments of an automatic sign-in that never hears back: waiting for the
    // device list, for the tunnel, and with its message box (连接设备失败) open.
    void quitDuringTheAutomaticSignIn_data()
    {
        QTest::addColumn<int>("afterMs");
        QTest::addColumn<QByteArray>("openAtQuit");
        QTest::newRow("1 s") << 1000 << QByteArray("LoginWidget");
        QTest::newRow("5 s") << 5000 << QByteArray("LoginWidget");
        QTest::newRow("15 s") << 15000 << QByteArray("LoginWidget");
        QTest::newRow("60 s") << 60000 << QByteArray("SMessageBox");
    }
    void quitDuringTheAutomaticSignIn()
    {
        QFETCH(int, afterMs);
        QFETCH(QByteArray, openAtQuit);
        saveSignedInSession();
        cutNetwork();
        QProcess client;
        startClient(client, {{"QUIT_CLIENT_MODE", "after"}, {"QUIT_CLIENT_AFTER_MS", QString::number(afterMs)}});
        QByteArray open;
        const qint64 ms = timeToEnd(client, afterMs + 30000, &open);
        qInfo("退出 %d ms into the automatic sign-in (windows open: %s): the process ended %lld ms later",
              afterMs, open.constData(), ms);
        QVERIFY2(open.contains(openAtQuit), open.constData());
        QVERIFY2(ms >= 0 && ms < kQuitLimitMs, qPrintable(QString::number(ms)));
    }

    // The account window (the SDK's sign-in window) waits for the account server's answer.
    void quitWithTheAccountWindowOpen()
    {
        saveSignedOut();
        cutNetwork();
        QProcess client;
        startClient(client, {{"QUIT_CLIENT_MODE", "account"}, {"QUIT_CLIENT_ACCOUNT", "alice:pw"}});
        QByteArray open;
        const qint64 ms = timeToEnd(client, 60000, &open);
        qInfo("退出 with the account window open (windows open: %s): the process ended %lld ms later",
              open.constData(), ms);
        QVERIFY2(open.contains("IdraLoginDialog"), open.constData());
        QVERIFY2(ms >= 0 && ms < kQuitLimitMs, qPrintable(QString::number(ms)));
    }

    // A download stalled on the dead connection; then the next start goes on from what arrived.
    void quitWithADownloadStalled()
    {
        const QString target = m_dir.filePath(QStringLiteral("big.bin"));
        const QString temporary = target + QStringLiteral(".tempdata");
        saveSignedInSession();
        // Slow enough that the download is under way when the network goes.
        boxsim::Fault slow;
        slow.bytesPerSecond = 2 * 1024 * 1024;
        m_peers.box().setFault("/nexum/file/download", slow);
        QProcess client;
        client.setProcessChannelMode(QProcess::SeparateChannels);
        startClient(client, {{"QUIT_CLIENT_MODE", "download"},
                             {"QUIT_CLIENT_BOX_PATH", QString::fromLatin1(kBoxPath)},
                             {"QUIT_CLIENT_SIZE", QString::number(kFileBytes)},
                             {"QUIT_CLIENT_BYTES", QString::number(2 * 1024 * 1024)},
                             {"QUIT_CLIENT_TARGET", target}});
        QByteArray errors;
        waitUntilReceiving(client, errors);
        QVERIFY2(errors.contains("QUIT-CLIENT receiving"), errors.right(3000).constData());
        cutNetwork();
        // Stalled: nothing more arrives for a second.
        const qint64 held = sizeOnceStill(temporary);
        QVERIFY(held > 0 && held < kFileBytes);
        qint64 ms = -1;
        quitDuringDownload(client, errors, ms);
        if (QTest::currentTestFailed())
            return;
        qInfo("退出 with a download stalled at %lld of %lld bytes: the process ended %lld ms later", held,
              kFileBytes, ms);
        QVERIFY2(ms < kQuitLimitMs, qPrintable(QString::number(ms)));
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY(QFileInfo(temporary).size() >= held);

        // The next start: the download goes on from what had arrived.
        restoreNetwork();
        QByteArray nextErrors;
        resumeAtNextStart(target, nextErrors);
        if (QTest::currentTestFailed())
            return;
        bool resumed = false;
        for (const boxsim::RequestRecord &r : m_peers.box().requests())
            if (r.path == "/nexum/file/download")
                resumed = resumed || r.range.find("bytes=" + std::to_string(held)) == 0
                          || (!r.range.empty() && r.range != "bytes=0-");
        QVERIFY2(resumed, "the next start asked for the whole file again");
    }

    // The main window's ✕ with "退出程序" chosen in 选项 (a desktop without a tray), a download
    // flowing at about half: the program ends as 退出 ends it, and nothing more is written once
    // the click is handled. The next start lists the bytes held and goes on from them.
    void closeWithADownloadRunning_data()
    {
        QTest::addColumn<bool>("frozen");
        QTest::newRow("the download flowing") << false;
        // The box's packets dropped once the download is under way: it stands still.
        QTest::newRow("the box frozen") << true;
    }
    void closeWithADownloadRunning()
    {
        QFETCH(bool, frozen);
        const QString target = m_dir.filePath(QStringLiteral("closed%1.bin").arg(frozen));
        const QString temporary = target + QStringLiteral(".tempdata");
        g_config.isShowTray = false;
        saveSignedInSession();
        g_config.isShowTray = true;
        boxsim::Fault slow;
        slow.bytesPerSecond = 4 * 1024 * 1024;
        m_peers.box().setFault("/nexum/file/download", slow);
        QProcess client;
        client.setProcessChannelMode(QProcess::SeparateChannels);
        startClient(client, {{"QUIT_CLIENT_MODE", "download"},
                             {"QUIT_CLIENT_BY", "close"},
                             {"QUIT_CLIENT_BOX_PATH", QString::fromLatin1(kBoxPath)},
                             {"QUIT_CLIENT_SIZE", QString::number(kFileBytes)},
                             {"QUIT_CLIENT_BYTES", QString::number(kFileBytes / 2)},
                             {"QUIT_CLIENT_TARGET", target}});
        QByteArray errors;
        waitUntilReceiving(client, errors);
        QVERIFY2(errors.contains("QUIT-CLIENT receiving"), errors.right(3000).constData());
        if (frozen) {
            cutNetwork();
            sizeOnceStill(temporary);
        }
        qint64 ms = -1;
        quitDuringDownload(client, errors, ms);
        if (frozen)
            restoreNetwork();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(said(errors, "held-after-click").size(), 1);
        const qint64 heldAfterClick = said(errors, "held-after-click").first().toLongLong();
        const qint64 held = QFileInfo(temporary).size();
        qInfo("✕ with 退出程序 chosen, a download at %lld of %lld bytes%s: the process ended %lld ms later, "
              "%lld bytes written after the click was handled",
              heldAfterClick, kFileBytes, frozen ? " and the box frozen" : "", ms, held - heldAfterClick);
        QVERIFY2(ms < kQuitLimitMs, qPrintable(QString::number(ms)));
        QCOMPARE(held, heldAfterClick);
        QVERIFY(held > 0 && held < kFileBytes);
        QVERIFY(!QFileInfo::exists(target));

        // The next start: the row shows the bytes held (text and bar) before the download goes on
        // from them, and the file arrives whole.
        QByteArray nextErrors;
        resumeAtNextStart(target, nextErrors);
        if (QTest::currentTestFailed())
            return;
        const QList<QByteArray> rows = said(nextErrors, "row");
        QCOMPARE(rows.size(), 1);
        const QByteArray expected = (FormatSize(quint64(held), 2) + QLatin1Char('/') + FormatSize(quint64(kFileBytes), 2)).toUtf8()
                                    + " bar " + QByteArray::number(held * 100 / kFileBytes);
        qInfo("after the restart the row reads \"%s\" (%lld bytes held)", rows.first().constData(), held);
        QCOMPARE(rows.first(), expected);
        QList<std::string> ranges;
        for (const boxsim::RequestRecord &r : m_peers.box().requests())
            if (r.path == "/nexum/file/download")
                ranges << r.range;
        QCOMPARE(ranges, QList<std::string>{"bytes=" + std::to_string(held) + "-"});
    }
};

int main(int argc, char **argv)
{
    // A network of this test's own, made before any thread: every thread and child inherits it.
    const bool unshared = ::geteuid() == 0 && ::unshare(CLONE_NEWNET) == 0;
    QCoreApplication app(argc, argv);
    // Loopback for the doubles, and a link with a default route through it (to a router that is
    // not there): to the client the computer is online.
    g_ownNetwork = unshared && run(QStringLiteral("ip"), {"link", "set", "lo", "up"})
                   && run(QStringLiteral("ip"), {"link", "add", "silent0", "type", "veth", "peer", "name", "silent1"})
                   && run(QStringLiteral("ip"), {"addr", "add", "10.99.0.1/24", "dev", "silent0"})
                   && run(QStringLiteral("ip"), {"link", "set", "silent0", "up"})
                   && run(QStringLiteral("ip"), {"link", "set", "silent1", "up"})
                   && run(QStringLiteral("ip"), {"route", "add", "default", "via", "10.99.0.2", "dev", "silent0"});
    QuitAnywhereTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quit_anywhere.moc"
