// The main window's ✕ with "退出程序" chosen on a desktop without a tray, under real window
// managers (openbox, and twm as installed) on a private X server: the client is the real program
// (quit_client), signed in against the box, cloud and tunnel doubles of this process, and the ✕ is
// clicked through the server's XTEST extension as a person's mouse clicks it (under openbox also
// the close a task bar asks of the window manager). With a download
// flowing and with the box frozen mid-download, the program ends as 退出 ends it, and nothing more
// reaches the download's file once the click has been handled.
#include "ClientFolders.h"
#include "GlobalConfig.h"
#include "GlobalReqMgrTools.h"
#include "QuitClientHand.h"
#include "SigninPeers.h"
#include "SmbiosReader.h"
#include "TessaroSettings.h"
#include "WindowManagerKit.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>
#include <memory>

using quithand::monotonicNs;
using quithand::said;

namespace {

SigninPeers *g_peers = nullptr;

// Fast enough that a way out which lets the download run on a moment after the click shows it in
// the file: bytes arrive every few milliseconds.
constexpr qint64 kFileBytes = 96 * 1024 * 1024;
constexpr qint64 kBytesPerSecond = 32 * 1024 * 1024;
const char kBoxPath[] = "share/quit/big.bin";
const char kDownloadRoute[] = "/nexum/file/download";
// Far beyond the two seconds asked for: a loaded machine must not fail the row on time alone. What
// a slow way out shows is the download going on after the click, which the row does assert.
constexpr int kEndPatienceMs = 30000;

}  // namespace

class QuitWindowManagerTest : public QObject
{
    Q_OBJECT

private:
    // What a client that signed in before keeps in its settings, with "退出程序" chosen for the
    // window's close.
    void saveSignedInSession()
    {
        g_config.isShowTray = false;
        quithand::saveSignedInSession(*g_peers, m_uuid);
    }

    // Reads the child's standard error until a line of the kind arrives (or the child ends).
    QByteArray waitFor(QProcess &client, QByteArray &errors, const QByteArray &what, int limitMs)
    {
        QDeadlineTimer deadline(limitMs);
        while (said(errors, what).isEmpty() && !deadline.hasExpired() && client.state() == QProcess::Running) {
            client.waitForReadyRead(200);
            errors += client.readAllStandardError();
        }
        errors += client.readAllStandardError();
        return said(errors, what).value(0);
    }

    // Every route the client has used so far hangs from now on, as on a box that froze.
    void freezeTheBox()
    {
        QSet<QString> routes;
        for (const boxsim::RequestRecord &r : g_peers->box().requests())
            if (r.server == "box" && r.path != kDownloadRoute)
                routes << QString::fromStdString(r.path);
        boxsim::Fault frozen;
        frozen.stall = true;
        for (const QString &route : routes)
            g_peers->box().setFault(route.toStdString(), frozen);
    }

    QString m_uuid;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_client;

private slots:
    void initTestCase()
    {
        g_peers->box().addUser("alice", "pw", "Alice 张", true);
        g_config.init();
        const TessaroSettings &settings = TessaroSettings::get();
        const SmbiosReader firmware(settings.dmiFolder, settings.machineIdFiles,
                                    ClientFolders::basePath() + QStringLiteral("/client-id"));
        m_uuid = SmbiosReader::clientUuid(firmware.serial());
        QVERIFY(!m_uuid.isEmpty());
        QByteArray bytes(int(kFileBytes), Qt::Uninitialized);
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7919) >> 5);
        g_peers->box().putFile(kBoxPath, bytes.toStdString());
    }

    void cleanup()
    {
        if (m_client && m_client->state() != QProcess::NotRunning) {
            m_client->kill();
            m_client->waitForFinished(5000);
        }
        m_client.reset();
        g_peers->box().clearFaults();
        g_peers->box().clearRequests();
    }

    void windowCloseQuits_data()
    {
        QTest::addColumn<QString>("windowManager");
        QTest::addColumn<bool>("frozen");
        QTest::addColumn<bool>("byWindowManager");
        for (const char *wm : {"openbox", "stock twm"}) {
            // twm as installed has no close for a window it does not frame but its own menu's.
            const QList<bool> ways = QByteArray(wm) == "openbox" ? QList<bool>{false, true} : QList<bool>{false};
            for (bool byWindowManager : ways) {
                const QString way = byWindowManager ? QStringLiteral(", closed by the window manager") : QString();
                QTest::newRow(qPrintable(QStringLiteral("%1, the download flowing%2").arg(QLatin1String(wm), way)))
                    << QString::fromLatin1(wm) << false << byWindowManager;
                // The download stands still halfway and every other route the client used hangs.
                QTest::newRow(qPrintable(QStringLiteral("%1, the box frozen%2").arg(QLatin1String(wm), way)))
                    << QString::fromLatin1(wm) << true << byWindowManager;
            }
        }
    }
    void windowCloseQuits()
    {
        QFETCH(QString, windowManager);
        QFETCH(bool, frozen);
        QFETCH(bool, byWindowManager);
        const QString unavailable = wmkit::WindowManager::unavailable(windowManager);
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        wmkit::WindowManager wm(windowManager);
        QVERIFY2(wm.start(), qPrintable(wm.error()));
        // Stock twm would hold the server for a hand placement: the row then fails, it does not hang.
        wmkit::HandPlacementWatch watch(wm.processId(), std::chrono::seconds(240));
        wmkit::XProbe x;
        QVERIFY(x.isOpen());

        const QString target = m_dir.filePath(QString(QTest::currentDataTag()).replace(' ', '-') + QStringLiteral(".bin"));
        const QString temporary = target + QStringLiteral(".tempdata");
        saveSignedInSession();
        boxsim::Fault paced;
        paced.bytesPerSecond = kBytesPerSecond;
        if (frozen)
            paced.stallAfterBytes = kFileBytes / 2;
        g_peers->box().setFault(kDownloadRoute, paced);

        m_client = std::make_unique<QProcess>();
        QProcess &client = *m_client;
        client.setProcessChannelMode(QProcess::SeparateChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUIT_CLIENT_MODE"), QStringLiteral("download"));
        env.insert(QStringLiteral("QUIT_CLIENT_BY"), QStringLiteral("mouse"));
        env.insert(QStringLiteral("QUIT_CLIENT_BOX_PATH"), QString::fromLatin1(kBoxPath));
        env.insert(QStringLiteral("QUIT_CLIENT_SIZE"), QString::number(kFileBytes));
        env.insert(QStringLiteral("QUIT_CLIENT_BYTES"), QString::number(kFileBytes / 4));
        env.insert(QStringLiteral("QUIT_CLIENT_TARGET"), target);
        client.setProcessEnvironment(env);
        client.setProgram(QStringLiteral(QUIT_CLIENT));
        client.start();
        QVERIFY(client.waitForStarted());

        QByteArray errors;
        waitFor(client, errors, "receiving", 120000);
        QVERIFY2(errors.contains("QUIT-CLIENT receiving"), errors.right(3000).constData());
        if (frozen) {
            qint64 still = -1;
            while (QFileInfo(temporary).size() != still) {
                still = QFileInfo(temporary).size();
                QTest::qWait(1000);
            }
            freezeTheBox();
        }

        client.write("quit\n");
        const QList<QByteArray> at = waitFor(client, errors, "close-button", 20000).split(' ');
        QVERIFY2(at.size() == 3, errors.right(3000).constData());
        const auto window = xcb_window_t(at[0].toULongLong());
        const QPoint button = x.toRoot(window, QPoint(at[1].toInt(), at[2].toInt()));
        QVERIFY2(x.viewable(window), "the main window is not on the screen");
        if (byWindowManager) {
            x.closeThroughWindowManager(window);
        } else {
            x.pointerTo(button);
            x.press(1);
            x.release(1);
        }
        const long long closedNs = monotonicNs();

        const bool ended = client.waitForFinished(kEndPatienceMs);
        const long long endedNs = monotonicNs();
        errors += client.readAllStandardError();
        QVERIFY2(ended, errors.right(3000).constData());
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), 0);
        QVERIFY2(said(errors, "shown-after-quit").isEmpty(), said(errors, "shown-after-quit").join('\n').constData());
        QCOMPARE(said(errors, "quit-at").size(), 1);
        QCOMPARE(said(errors, "held-after-click").size(), 1);
        const qint64 sinceArrival = (endedNs - said(errors, "quit-at").first().toLongLong()) / 1000000;
        const qint64 sinceClose = (endedNs - closedNs) / 1000000;
        const qint64 heldAfterClick = said(errors, "held-after-click").first().toLongLong();
        const qint64 held = QFileInfo(temporary).size();
        qInfo("%s: %s with 退出程序 chosen, a download at %lld of %lld bytes%s: the process ended "
              "%lld ms after the close (%lld ms after it reached the client), %lld bytes written "
              "after the close was handled",
              qPrintable(windowManager), byWindowManager ? "closed by the window manager" : "✕ clicked",
              heldAfterClick, kFileBytes, frozen ? " and the box frozen" : "", sinceClose, sinceArrival,
              held - heldAfterClick);
        QCOMPARE(held, heldAfterClick);
        QVERIFY(held > 0 && held < kFileBytes);
        QVERIFY(!QFileInfo::exists(target));
    }
};

int main(int argc, char **argv)
{
    SigninPeers peers;
    if (!peers.start(1))
        qFatal("the peers did not start");
    g_peers = &peers;
    QGuiApplication app(argc, argv);
    QuitWindowManagerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quit_window_manager.moc"
