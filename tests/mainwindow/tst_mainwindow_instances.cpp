// A second start of the client hands over to the running one and ends; the running one brings
// its window up. Two real processes, each with the same private home, cache and runtime folders.
#include "ClientSandbox.h"
#include "StartOrders.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class MainWindowInstancesTest : public QObject
{
    Q_OBJECT

private slots:
    void secondStartRaisesTheRunningWindow()
    {
        ClientSandbox box;
        QProcess first;
        box.start(first, {QStringLiteral("hide")}, QStringLiteral(TESSARO_APP));
        QVERIFY(first.waitForStarted());
        QVERIFY2(box.waitForLog(" Debug: MyFirstLoginShow: return"), box.log().constData());
        QVERIFY(!box.log().contains("LoginWidget: Show"));

        QProcess second;
        box.start(second, {}, QStringLiteral(TESSARO_APP));
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The running client, signed out, brings its login window up.
        QVERIFY2(box.waitForLog(" Debug: messageReceived no login"), box.log().constData());
        QVERIFY(box.waitForLog(" Debug: LoginWidget: Show"));
        QCOMPARE(first.state(), QProcess::Running);

        first.terminate();
        QVERIFY(first.waitForFinished(20000));
    }

    // A start from the desktop (with a runtime folder) and one from a terminal or cron (without
    // one) on the same home: whichever comes first runs, the other hands over and ends, also when
    // both start at the same instant. Never two clients on one set of settings.
    void startsWithAndWithoutRuntimeFolderMeet_data() { addStartOrderRows(); }
    void startsWithAndWithoutRuntimeFolderMeet()
    {
        QFETCH(QString, order);
        ClientSandbox box;
        QVERIFY(QDir().mkpath(box.dir.filePath(QStringLiteral("tmp"))));
        const QProcessEnvironment desktop = box.env;
        QProcessEnvironment terminal = box.env;
        terminal.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        terminal.insert(QStringLiteral("TMPDIR"), box.dir.filePath(QStringLiteral("tmp")));
        const bool terminalFirst = order == QLatin1String("terminal");
        for (int attempt = 0; attempt < 10; ++attempt) {
            const int starts = box.log().count(" Debug: start:");
            const int shown = box.log().count(" Debug: MyFirstLoginShow\r\n");
            const int handed = box.log().count(" Debug: messageReceived brv_tessaro_pc_client");
            QProcess a;
            QProcess b;
            box.env = terminalFirst ? terminal : desktop;
            box.start(a, {QStringLiteral("hide")}, QStringLiteral(TESSARO_APP));
            if (order != QLatin1String("together"))
                QVERIFY2(box.waitForLog(" Debug: MyFirstLoginShow\r\n", shown + 1), box.log().right(2000).constData());
            box.env = terminalFirst ? desktop : terminal;
            box.start(b, {QStringLiteral("hide")}, QStringLiteral(TESSARO_APP));
            QVERIFY(a.waitForStarted());
            QVERIFY(b.waitForStarted());
            // One of the two ends, handing over; the other runs on.
            QDeadlineTimer deadline(30000);
            while (a.state() == QProcess::Running && b.state() == QProcess::Running && !deadline.hasExpired())
                QTest::qWait(20);
            QProcess &ended = a.state() == QProcess::Running ? b : a;
            QProcess &running = a.state() == QProcess::Running ? a : b;
            QVERIFY2(ended.state() != QProcess::Running, qPrintable(QString::number(attempt)));
            ended.waitForFinished(5000);
            QCOMPARE(ended.exitStatus(), QProcess::NormalExit);
            QCOMPARE(ended.exitCode(), 0);
            QVERIFY2(box.waitForLog(" Debug: messageReceived brv_tessaro_pc_client", handed + 1),
                     box.log().right(2000).constData());
            QCOMPARE(running.state(), QProcess::Running);
            QCOMPARE(box.log().count(" Debug: start:"), starts + 1);
            if (order != QLatin1String("together"))
                QCOMPARE(&running, &a);
            running.terminate();
            QVERIFY(running.waitForFinished(20000));
        }
    }

    // The picture codecs (and the hundred libraries OpenCV's codec library brings) are not
    // loaded by a start that only reaches the login window.
    void startLeavesThePictureCodecsUnloaded()
    {
        ClientSandbox box;
        QProcess client;
        box.start(client, {}, QStringLiteral(TESSARO_APP));
        QVERIFY(client.waitForStarted());
        QVERIFY2(box.waitForLog(" Debug: MyFirstLoginShow"), box.log().constData());
        QFile maps(QStringLiteral("/proc/%1/maps").arg(client.processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        QVERIFY(mapped.contains("libQt5Widgets"));
        QVERIFY(!mapped.contains("libopencv_imgcodecs"));
        QVERIFY(!mapped.contains("libtessaro_imagecodecs"));
        client.terminate();
        QVERIFY(client.waitForFinished(20000));
    }
};

QTEST_GUILESS_MAIN(MainWindowInstancesTest)
#include "tst_mainwindow_instances.moc"
