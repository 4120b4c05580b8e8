// A second start of the client hands over to the running one and ends; the running one brings
// its window up. Two real processes, each with the same private home, cache and runtime folders.
#include "ClientSandbox.h"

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
