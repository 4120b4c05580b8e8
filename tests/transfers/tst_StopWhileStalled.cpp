// A pause or stop ends a download whose box has gone silent at once, instead of after the stall
// limit. These tests keep the default waits on purpose: with shortened ones the stall limit itself
// would end the download as quickly, and a missing stop would go unnoticed.
#include "DownloadTempFileThread.h"
#include "ClientFolders.h"
#include "MyHttp.h"
#include "QueuedSignalSpy.h"
#include "TransferBox.h"

#include <QDesktopServices>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace transfers_test;

namespace {

// The default stall limit is a minute; a working stop ends well inside this.
constexpr int kStopLimitMs = 15000;

class CountingOpener : public QObject
{
    Q_OBJECT

public:
    std::atomic<int> count{0};

public slots:
    void open(const QUrl &) { ++count; }
};

} // namespace

class StopWhileStalledTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void engineStopEndsAStalledDownload_data();
    void engineStopEndsAStalledDownload();
    void stopEndsAStalledDownloadForOpening();

private:
    void stallDownloads();

    QTemporaryDir m_dir;
    TransferBox m_box;
    CountingOpener m_opener;
};

void StopWhileStalledTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(ClientFolders::ensureBase());
    QVERIFY(m_box.start());
    setSession(QString::number(m_box.sim.port()), QString::fromStdString(m_box.session.accessToken));
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_opener, "open");
}

void StopWhileStalledTest::cleanup()
{
    // Releases a request that a failed case left hanging.
    m_box.sim.clearFaults();
}

void StopWhileStalledTest::stallDownloads()
{
    boxsim::Fault stall;
    stall.stall = true;
    m_box.sim.setFault(kDownloadRoute, stall);
}

void StopWhileStalledTest::engineStopEndsAStalledDownload_data()
{
    QTest::addColumn<QString>("stop");
    QTest::addColumn<int>("result");
    QTest::newRow("pause") << "pause" << 2;
    QTest::newRow("cancel") << "cancel" << 1;
    // The program's end: a pause that wakes the request rather than waiting for curl to look.
    QTest::newRow("abort") << "abort" << 2;
}

void StopWhileStalledTest::engineStopEndsAStalledDownload()
{
    QFETCH(QString, stop);
    QFETCH(int, result);
    const QByteArray bytes = randomBytes(20000, 31);
    const QString name = stop + QStringLiteral(".bin");
    m_box.putFile(QStringLiteral("share/stall/") + name, bytes);
    stallDownloads();

    MyHttp engine;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        engine.downloadFile(QStringLiteral("share/stall/") + name, m_dir.filePath(name), bytes.size());
        done = true;
    });
    // Whatever happens below, the worker is released and joined before the engine goes away.
    struct Release
    {
        TransferBox &box;
        std::thread &worker;
        ~Release()
        {
            box.sim.clearFaults();
            worker.join();
        }
    } release{m_box, worker};

    QTest::qWait(500);  // the request is out and the box is silent
    QVERIFY(!done);
    if (stop == QLatin1String("cancel"))
        engine.cancel();
    else if (stop == QLatin1String("abort"))
        engine.abort();
    else
        engine.pause();
    QTRY_VERIFY_WITH_TIMEOUT(done, kStopLimitMs);
    QCOMPARE(transferResultValue(engine.m_Result), result);
    QVERIFY(!QFileInfo::exists(m_dir.filePath(name)));
}

void StopWhileStalledTest::stopEndsAStalledDownloadForOpening()
{
    const QByteArray bytes = randomBytes(20000, 32);
    m_box.putFile(QStringLiteral("share/stall/report.pdf"), bytes);
    stallDownloads();

    QuorixPC::FileInfo file;
    file.path = QStringLiteral("share/stall/report.pdf");
    file.name = QStringLiteral("report.pdf");
    file.size = double(bytes.size());
    DownloadTempFileThread thread(file);
    QueuedSignalSpy finished(&thread, &QThread::finished);
    thread.start();
    QTest::qWait(500);
    QVERIFY(thread.isRunning());
    emit thread.stopdownload();
    const bool endedInTime = finished.wait(kStopLimitMs);
    m_box.sim.clearFaults();
    QVERIFY(endedInTime);
    QCOMPARE(m_opener.count.load(), 0);
    QVERIFY(!QFileInfo::exists(DownloadTempFileThread::localCopyPath(file)));
}

QTEST_MAIN(StopWhileStalledTest)
#include "tst_StopWhileStalled.moc"
