// A finished upload through the real transfer controller refreshes the shown folder, and only
// that folder: the model follows the controller's upload-done report.
#include "../queue/QueueFixture.h"
#include "BrowserTestHost.h"
#include "ClientFolders.h"
#include "FileModel.h"
#include "GlobalConfig.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <curl/curl.h>

using namespace queue_test;
using transfers_test::TransferBox;

// Runs real uploads against a local box and checks when a FileModel reloads its listing. Each data
// row opens its own stores, lists share/up once, then uploads a new file through a
// TransfControlThread that the model reaches via its host. An upload into the listed folder must
// produce a second listing with one more row, while one into share/up/sub/ must leave the model
// untouched. The box and its files persist across rows, so row counts are compared with a fresh
// baseline.
class FileModelUploadsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { curl_global_cleanup(); }
    void uploadRefreshesTheShownFolderOnly_data();
    void uploadRefreshesTheShownFolderOnly();

private:
    QTemporaryDir m_dir;
    TransferBox m_box;
    // Incremented once per data row, giving u1SN and new1.txt, then u2SN and new2.txt, so rows
    // share neither stores nor upload names.
    int m_round = 0;
};

void FileModelUploadsTest::initTestCase()
{
    // Runs before any transfer starts, since libcurl's global setup should precede its use by
    // other threads.
    curl_global_init(CURL_GLOBAL_ALL);
    QuorixPC::registerMetaTypes();
    transfers_test::shortenWaits();
    QVERIFY(ClientFolders::ensureBase());
    QVERIFY(m_dir.isValid());
    QVERIFY(m_box.start());
    m_box.putFile("share/up/old.txt", "old");
    m_box.putFile("share/up/sub/deep.txt", "deep");
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
        if (type != QtDebugMsg)
            fprintf(stderr, "%s\n", qPrintable(msg));
    });
}

void FileModelUploadsTest::uploadRefreshesTheShownFolderOnly_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("refreshes");
    QTest::newRow("into the shown folder") << "share/up/" << true;
    QTest::newRow("into a sub-folder") << "share/up/sub/" << false;
}

void FileModelUploadsTest::uploadRefreshesTheShownFolderOnly()
{
    QFETCH(QString, target);
    QFETCH(bool, refreshes);
    QVERIFY(openStores(m_dir.path(), QStringLiteral("u%1SN").arg(++m_round)));
    TransfControlThread controller;
    BrowserTestHost host;
    host.controller = &controller;
    host.path = "share/up";
    host.root = "share/";
    host.fileType = 5;
    host.workStation = 1;
    FileModel model(&host);
    QSignalSpy over(&model, &FileModel::getfilesover);
    model.refresh();
    QVERIFY(over.wait(20000));
    const int before = model.rowCount();

    const QString name = QStringLiteral("new%1.txt").arg(m_round);
    const QString local = m_dir.filePath(name);
    QFile file(local);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("fresh bytes");
    // Closing flushes the buffered bytes to disk before the upload reads the file.
    file.close();
    QSignalSpy done(&controller, &TransfControlThread::OnUploadDoneSignal);
    // Created after the first listing, so its count covers only changes caused by the upload.
    QSignalSpy changed(&model, &FileModel::modelchanged);
    QVERIFY(controller.addUploadTask(task(0, local, target), true));
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 30000);
    if (refreshes) {
        // The first getfilesover came from the explicit refresh, so the reload brings the count to
        // 2.
        QTRY_COMPARE_WITH_TIMEOUT(over.count(), 2, 20000);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(model.rowCount(), before + 1);
    } else {
        // A missing signal cannot be waited for, so the event loop runs 300 ms to let an unwanted
        // refresh show up.
        QTest::qWait(300);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(model.rowCount(), before);
    }
    QVERIFY(controller.joinRunning(10000));
}

QTEST_MAIN(FileModelUploadsTest)
#include "tst_FileModelUploads.moc"
