// The worker holder's backup passes against a box that stops answering: the sign-out stop ends a
// pass stuck in an upload, and the exit ends both passes within the bound it waits for each.
#include "BakCheckLocalDirThread.h"
#include "BakFileListThread.h"
#include "PassFixture.h"
#include "QueuedSignalSpy.h"
#include "WorkerThreadHolder.h"

#include <QPointer>
#include <QTemporaryDir>

using namespace backup_test;

class BackupHolderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void stopAllWorkEndsAStalledUpload();
    void stopThreadsEndsBothPassesInTime();

private:
    QString slotFolder() const { return m_dir.filePath("slot") + '/'; }
    QString remoteRoot() const { return QString::fromStdString("backup/" + m_box.uuid + "/备份/"); }
    void stallUploads()
    {
        boxsim::Fault stall;
        stall.stall = true;
        m_box.sim.setFault(kUploadRoute, stall);
    }

    QTemporaryDir m_dir;
    TransferBox m_box;
};

void BackupHolderTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_box.start());
    QVERIFY(BakDB::instance()->openForSession("u1", "SN1"));
    QVERIFY(makeFile(slotFolder() + "big.bin", 2 * 1024 * 1024, 3));
    QVERIFY(BakDB::instance()->saveFolder("001", slotFolder(), remoteRoot()));
    QVERIFY(BakDB::instance()->saveFolder("000", QString(), QString()));
}

void BackupHolderTest::stopAllWorkEndsAStalledUpload()
{
    WorkerThreadHolder *holder = WorkerThreadHolder::instance();
    BakCheckLocalDirThread *full = holder->bakCheckLocalDirThread();
    full->loadFolders();
    stallUploads();
    QueuedSignalSpy uploading(full, &BakCheckLocalDirThread::filebakstart);
    full->start();
    QTRY_COMPARE_WITH_TIMEOUT(uploading.size(), 1, 30000);
    // Into the request the box holds.
    QTest::qWait(500);
    QCOMPARE(full->backupState(), 1);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(holder->stopAllWork(), false);
    QVERIFY(full->wait(30000));
    qInfo("the stalled pass ended %lld ms after the stop", clock.elapsed());
    QCOMPARE(full->backupState(), 0);
    QCOMPARE(full->queueSize(), 0);
    m_box.sim.clearFaults();
}

void BackupHolderTest::stopThreadsEndsBothPassesInTime()
{
    WorkerThreadHolder *holder = WorkerThreadHolder::instance();
    BakCheckLocalDirThread *full = holder->bakCheckLocalDirThread();
    BakFileListThread *incremental = holder->bakFileListThread();
    QVERIFY(BakDB::instance()->deleteAll());
    QVERIFY(BakDB::instance()->saveFolder("001", slotFolder(), remoteRoot()));
    QVERIFY(BakDB::instance()->saveFolder("000", QString(), QString()));
    QVERIFY(makeFile(slotFolder() + "other.bin", 1024 * 1024, 4));
    full->loadFolders();
    stallUploads();
    QueuedSignalSpy fullUploading(full, &BakCheckLocalDirThread::filebakstart);
    QueuedSignalSpy incrementalUploading(incremental, &BakFileListThread::filebakstart);
    full->start();
    incremental->onAddFileList(slotFolder() + "other.bin");
    incremental->startPass();
    QTRY_COMPARE_WITH_TIMEOUT(fullUploading.size(), 1, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(incrementalUploading.size(), 1, 30000);
    QTest::qWait(500);
    // The holder deletes a pass that ended within the bound it waits for each worker and leaves
    // one that did not.
    const QPointer<BakCheckLocalDirThread> fullPass(full);
    const QPointer<BakFileListThread> incrementalPass(incremental);
    QElapsedTimer clock;
    clock.start();
    holder->stopThreads();
    qInfo("both passes were stopped in %lld ms", clock.elapsed());
    QVERIFY(!fullPass);
    QVERIFY(!incrementalPass);
    QVERIFY(!holder->bakCheckLocalDirThread());
    QVERIFY(!holder->bakFileListThread());
    QVERIFY(!holder->transfControlThread());
    m_box.sim.clearFaults();
}

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    // The real bounds: a pass must end well inside them once told to stop.
    QCoreApplication app(argc, argv);
    BackupHolderTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_BackupHolder.moc"
