// The incremental backup pass against the box double: reported paths, their order and merging,
// what is dropped, disk full, a network failure, stops, and a change during a file's own upload.
#include "BakFileListThread.h"
#include "BakRecordStates.h"
#include "ClientFolders.h"
#include "FileNotify.h"
#include "BackupRules.h"
#include "PassFixture.h"
#include "TouchedTree.h"
#include "QueuedSignalSpy.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <memory>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace backup_test;

class BakFileListThreadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void reportsAreMergedAndTakenInOrder();
    void whatIsDroppedGetsNoSignal();
    void diskFullEndsTheBatchAndWaits();
    void networkFailurePausesUntilResumed();
    void stopWhileWaitingEndsQuietly();
    void stopBeforeThePassRunsIsKept();
    void aStoppedPassStartsAgain();
    void stopWhileUploadingEndsTheBatch();
    void changeDuringTheUploadIsSentAgain();
    void theSummaryStaysWithTheUserWhoseBatchItIs();
    void changesReachTheBoxThroughTheMonitor();
    void baseFolderIsLeftOut();
    void linkedFoldersAreJudgedByWhereTheyLead_data();
    void linkedFoldersAreJudgedByWhereTheyLead();
    void aBurstSendsOnlyWhatItsRecordsDoNotHold();
    void aFileSentEarlierInTheBatchIsCheckedAgainstItsNewRecord();
    void eachBoxFolderIsAskedForOncePerBatch();
    void filesReportedDuringABatchAreSentOnceEach_data();
    void filesReportedDuringABatchAreSentOnceEach();
    void aFileIsSentOnceWhateverItsDateAndAgainWhenEdited();
    void namesThatAreNotUtf8AreFailedRecordsAsTheyChange();
    void touchedFilesAreNotSentAgain_data();
    void touchedFilesAreNotSentAgain();
    void aCopyInPlaceSeenByTheMonitorIsNotSentAgain();

private:
    QString slotFolder() const { return m_dir.filePath("inc") + '/'; }
    QString remoteRoot() const { return QString::fromStdString("backup/" + m_box.uuid + "/备份/"); }
    void start()
    {
        m_pass->startPass();
        QTRY_COMPARE_WITH_TIMEOUT(m_pass->backupState() != PassState::Idle, true, 10000);
    }
    // Every first chunk the box received since the test began, by name.
    QStringList uploaded() const
    {
        QStringList names;
        for (const auto &r : m_box.sim.requests())
            if (r.path == kUploadRoute && r.params.count("name"))
                names << QString::fromStdString(r.params.at("name"));
        return names;
    }
    // The box folders the box was asked to make since the test began, in order.
    QStringList foldersMade() const
    {
        QStringList folders;
        for (const auto &r : m_box.sim.requests()) {
            if (r.route != kManageRoute)
                continue;
            const QJsonObject params =
                QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object().value("params").toObject();
            if (params.value("cmd").toString() == "mkdir")
                folders << params.value("path").toString();
        }
        return folders;
    }
    void slowUploads()
    {
        boxsim::Fault slow;
        slow.delayMs = 900;
        slow.after = 1;
        m_box.sim.setFault(kUploadRoute, slow);
    }

    QTemporaryDir m_dir;
    TransferBox m_box;
    std::unique_ptr<BakFileListThread> m_pass;
    std::unique_ptr<QueuedSignalSpy> m_over;
    std::unique_ptr<QueuedSignalSpy> m_files;
};

void BakFileListThreadTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_box.start());
    QVERIFY(BakDB::instance()->openForSession("u1", "SN1"));
}

void BakFileListThreadTest::init()
{
    m_box.sim.clearFaults();
    m_box.sim.clearRequests();
    setSession(QString::number(m_box.sim.port()), QString::fromStdString(m_box.session.accessToken));
    QVERIFY(BakDB::instance()->deleteAll());
    QVERIFY(BakDB::instance()->saveFolder("002", slotFolder(), remoteRoot()));
    // The summary row exists once a full pass has run.
    QVERIFY(BakDB::instance()->saveFolder("000", QString(), QString()));
    setRules({"EXE"}, 0);
    m_pass = std::make_unique<BakFileListThread>();
    m_over = std::make_unique<QueuedSignalSpy>(m_pass.get(), &BakFileListThread::getfilesover);
    m_files = std::make_unique<QueuedSignalSpy>(m_pass.get(), &BakFileListThread::getfiles);
}

void BakFileListThreadTest::cleanup()
{
    m_pass->stopBackup();
    QVERIFY(m_pass->wait(30000));
    m_over.reset();
    m_files.reset();
    m_pass.reset();
}

void BakFileListThreadTest::reportsAreMergedAndTakenInOrder()
{
    QVERIFY(makeFile(slotFolder() + "a/3.txt", 30, 1));
    QVERIFY(makeFile(slotFolder() + "a/2.txt", 20, 2));
    for (int i = 0; i < 3; ++i)
        m_pass->onAddFileList(slotFolder() + "a/3.txt");
    m_pass->onAddFileList(slotFolder() + "a/2.txt");
    QCOMPARE(m_pass->pendingCount(), 2);
    start();
    QTRY_COMPARE_WITH_TIMEOUT(m_over->size(), 1, 30000);
    QCOMPARE(m_over->at(0).at(0).toBool(), false);
    QCOMPARE(uploaded(), (QStringList{"2.txt", "3.txt"}));
    QCOMPARE(m_box.boxFile(remoteRoot() + "inc/a/3.txt"), readFile(slotFolder() + "a/3.txt"));
    QCOMPARE(rowOf("000").value(BakDB::Status), "1");
    QCOMPARE(rowOf("000").value(BakDB::StatusText), "");
    QCOMPARE(rowOf("002").value(BakDB::Status), "0");
    // Then it waits for more.
    QTRY_COMPARE(m_pass->backupState(), PassState::Waiting);
    QVERIFY(makeFile(slotFolder() + "late.txt", 5, 3));
    m_pass->onAddFileList(slotFolder() + "late.txt");
    QTRY_COMPARE_WITH_TIMEOUT(m_over->size(), 2, 30000);
    QCOMPARE(uploaded().last(), "late.txt");
}

void BakFileListThreadTest::whatIsDroppedGetsNoSignal()
{
    const QString folder = slotFolder();
    QVERIFY(makeFile(m_dir.filePath("elsewhere/x.txt"), 10, 4));
    QVERIFY(makeFile(folder + "SETUP.EXE", 10, 5));
    QVERIFY(makeFile(folder + "kept.txt", 10, 6));
    QVERIFY(QFile::link(m_dir.filePath("elsewhere/x.txt"), folder + "link.txt"));
    QCOMPARE(::mkfifo(QFile::encodeName(folder + "pipe").constData(), 0600), 0);
    QVERIFY(QDir().mkpath(folder + "newdir"));
    for (const QString &p : {m_dir.filePath("elsewhere/x.txt"), folder + "deleted.txt", folder + "SETUP.EXE",
                             folder + "link.txt", folder + "pipe", folder + "newdir", folder + "kept.txt"})
        m_pass->onAddFileList(p);
    start();
    QTRY_COMPARE_WITH_TIMEOUT(m_over->size(), 1, 30000);
    QCOMPARE(uploaded(), QStringList{"kept.txt"});
    QCOMPARE(m_files->size(), 1);
    QVERIFY(QFileInfo(QString::fromStdString(m_box.sim.boxRoot()) + '/' + remoteRoot() + "inc/newdir").isDir());
}

// A path is sent only when it really lies in the slot folder, whatever links or ".." it passes
// through on the way.
void BakFileListThreadTest::linkedFoldersAreJudgedByWhereTheyLead_data()
{
    QTest::addColumn<QString>("file");     // made, below the test's folder
    QTest::addColumn<QString>("linkName"); // a link made in the slot folder, if any
    QTest::addColumn<QString>("linkTo");   // what it points at, below the test's folder
    QTest::addColumn<QString>("reported"); // the path the monitor reports, below the slot folder
    QTest::addColumn<bool>("sent");
    QTest::newRow("plain path") << "inc/plain/p.txt" << "" << "" << "plain/p.txt" << true;
    QTest::newRow("folder link out of the slot")
        << "outside/o.txt" << "outlink" << "outside" << "outlink/o.txt" << false;
    QTest::newRow("folder link within the slot")
        << "inc/real/i.txt" << "inlink" << "inc/real" << "inlink/i.txt" << true;
    QTest::newRow("link to the slot's parent")
        << "up.txt" << "uplink" << "." << "uplink/up.txt" << false;
    QTest::newRow("dot-dot out of the slot")
        << "outside2/d.txt" << "" << "" << "plain/../../outside2/d.txt" << false;
    QTest::newRow("dot-dot after a link out of the slot")
        << "outside3/f.txt" << "far" << "outside3/sub" << "far/../f.txt" << false;
}

void BakFileListThreadTest::linkedFoldersAreJudgedByWhereTheyLead()
{
    QFETCH(QString, file);
    QFETCH(QString, linkName);
    QFETCH(QString, linkTo);
    QFETCH(QString, reported);
    QFETCH(bool, sent);
    QVERIFY(makeFile(m_dir.filePath(file), 10, 31));
    QVERIFY(QDir().mkpath(slotFolder() + "plain"));
    if (!linkName.isEmpty()) {
        QVERIFY(QDir().mkpath(m_dir.filePath(linkTo)));
        QVERIFY(QFile::link(QDir::cleanPath(m_dir.filePath(linkTo)), slotFolder() + linkName));
    }
    m_pass->onAddFileList(slotFolder() + reported);
    start();
    QTRY_COMPARE_WITH_TIMEOUT(m_over->size(), 1, 30000);
    QCOMPARE(uploaded(), sent ? QStringList{QFileInfo(file).fileName()} : QStringList());
}

void BakFileListThreadTest::baseFolderIsLeftOut()
{
    // A slot folder that holds the client's base folder: the client's own files are never sent.
    QVERIFY(ClientFolders::ensureBase());
    const QString base = QFileInfo(ClientFolders::basePath()).canonicalFilePath();
    const QString parent = QFileInfo(base).absolutePath() + '/';
    QVERIFY(BakDB::instance()->saveFolder("004", parent, remoteRoot()));
    QVERIFY(makeFile(base + "/configure.ini.copy", 10, 21));
    QVERIFY(makeFile(base + "/debugs/old.log", 10, 22));
    QVERIFY(makeFile(parent + "mine.txt", 10, 23));
    for (const QString &p : {base + "/configure.ini.copy", base + "/debugs/old.log", parent + "mine.txt"})
        m_pass->onAddFileList(p);
    start();
    QTRY_COMPARE_WITH_TIMEOUT(m_over->size(), 1, 30000);
    QCOMPARE(uploaded(), QStringList{"mine.txt"});
}

void BakFileListThreadTest::diskFullEndsTheBatchAndWaits()
{
    QVERIFY(makeFile(slotFolder() + "one.txt", 10, 7));
    QVERIFY(makeFile(slotFolder() + "two.txt", 10, 8));
    boxsim::Fault full;
    full.errorCode = -42025;
    m_box.sim.setFault(kUploadRoute, full);
    m_pass->onAddFileList(slotFolder() + "one.txt");
    m_pass->onAddFileList(slotFolder() + "two.txt");
    start();
    QTRY_COMPARE_WITH_TIMEOUT(m_over->size(), 1, 30000);
    QCOMPARE(m_over->at(0).at(0).toBool(), true);
    QCOMPARE(uploaded(), QStringList{"one.txt"});
    QCOMPARE(rowOf("000").value(BakDB::StatusText), "增量备份未完成，设备空间不足");
    QCOMPARE(rowOf("000").value(BakDB::Status), "0");
    QTRY_COMPARE(m_pass->backupState(), PassState::Waiting);
    QCOMPARE(m_pass->pendingCount(), 0);
}

void BakFileListThreadTest::networkFailurePausesUntilResumed()
{
    QVERIFY(makeFile(slotFolder() + "net.txt", 10, 9));
    setSession("1", "t");
    setOnline(false);
    m_pass->onAddFileList(slotFolder() + "net.txt");
    start();
    QTRY_COMPARE_WITH_TIMEOUT(m_pass->backupState(), PassState::Paused, 30000);
    m_over->catchUp();
    QCOMPARE(m_over->size(), 0);
    setSession(QString::number(m_box.sim.port()), QString::fromStdString(m_box.session.accessToken));
    m_pass->resumeBackup();
    QTRY_COMPARE_WITH_TIMEOUT(m_over->size(), 1, 30000);
    QCOMPARE(m_files->size(), 2);
    QCOMPARE(uploaded(), QStringList{"net.txt"});
    QCOMPARE(m_box.boxFile(remoteRoot() + "inc/net.txt"), readFile(slotFolder() + "net.txt"));
}

void BakFileListThreadTest::stopWhileWaitingEndsQuietly()
{
    start();
    QTRY_COMPARE(m_pass->backupState(), PassState::Waiting);
    m_pass->stopBackup();
    QVERIFY(m_pass->wait(10000));
    m_over->catchUp();
    QCOMPARE(m_over->size(), 0);
    QCOMPARE(m_pass->backupState(), PassState::Idle);
}

// The stop comes before the new thread has begun to run (a cancel right after a pass was started):
// the pass must still end instead of waiting for paths for ever.
void BakFileListThreadTest::stopBeforeThePassRunsIsKept()
{
    for (int i = 0; i < 20; ++i) {
        m_pass->startPass();
        m_pass->stopBackup();
        QVERIFY2(m_pass->wait(30000), qPrintable(QStringLiteral("round %1").arg(i)));
    }
}

// A stop ends one run only: the next start finds the pass waiting for paths again.
void BakFileListThreadTest::aStoppedPassStartsAgain()
{
    start();
    m_pass->stopBackup();
    QVERIFY(m_pass->wait(10000));
    start();
    QTRY_COMPARE(m_pass->backupState(), PassState::Waiting);
}

void BakFileListThreadTest::stopWhileUploadingEndsTheBatch()
{
    QVERIFY(makeFile(slotFolder() + "big.bin", 3 * kChunk + 1, 10));
    QVERIFY(makeFile(slotFolder() + "small.txt", 10, 11));
    slowUploads();
    m_pass->onAddFileList(slotFolder() + "big.bin");
    m_pass->onAddFileList(slotFolder() + "small.txt");
    start();
    QTRY_VERIFY_WITH_TIMEOUT(!m_files->isEmpty(), 30000);
    QTest::qWait(300);
    m_pass->stopBackup();
    QVERIFY(m_pass->wait(30000));
    m_over->catchUp();
    QCOMPARE(m_over->size(), 1);
    QCOMPARE(m_over->at(0).at(0).toBool(), false);
    QCOMPARE(rowOf("000").value(BakDB::StatusText), "备份未完成，退出时取消");
    QCOMPARE(rowOf("000").value(BakDB::Status), "0");
    QVERIFY(!uploaded().contains("small.txt"));
}

// Another user signed in while a batch still uploads (the store opened for them): the batch's
// end is not written into their records, whose summary row stays as it was.
void BakFileListThreadTest::theSummaryStaysWithTheUserWhoseBatchItIs()
{
    QVERIFY(makeFile(slotFolder() + "big.bin", 3 * kChunk + 1, 13));
    slowUploads();
    m_pass->onAddFileList(slotFolder() + "big.bin");
    start();
    QTRY_VERIFY_WITH_TIMEOUT(!m_files->isEmpty(), 30000);
    BakDB *store = BakDB::instance();
    QVERIFY(store->openForSession("u2", "SN1"));
    QVERIFY(store->deleteAll());
    QVERIFY(store->saveFolder("000", QString(), QString()));
    const QStringList before = rowOf("000");
    QTRY_COMPARE_WITH_TIMEOUT(m_over->size(), 1, 60000);
    store->flush();
    const QStringList after = rowOf("000");
    QVERIFY(store->openForSession("u1", "SN1"));
    QCOMPARE(after.value(BakDB::SrcPath), before.value(BakDB::SrcPath));
    QCOMPARE(after.value(BakDB::Status), before.value(BakDB::Status));
    QCOMPARE(after.value(BakDB::ETime), before.value(BakDB::ETime));
    QVERIFY(!after.value(BakDB::SrcPath).contains(slotFolder().chopped(1)));
}

void BakFileListThreadTest::changeDuringTheUploadIsSentAgain()
{
    const QString big = slotFolder() + "grow.bin";
    QVERIFY(makeFile(big, 3 * kChunk + 1, 12));
    slowUploads();
    m_pass->onAddFileList(big);
    start();
    QTRY_VERIFY_WITH_TIMEOUT(!m_files->isEmpty(), 30000);
    QTest::qWait(300);
    {
        QFile file(big);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    }
    m_pass->onAddFileList(big);
    // The file is handled a second time, once its first upload has ended.
    QTRY_COMPARE_WITH_TIMEOUT(m_files->size(), 2, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(m_over->size() >= 1, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(m_pass->backupState(), PassState::Waiting, 60000);
    m_files->catchUp();
    QCOMPARE(m_files->size(), 2);
    const QString id = BackupRules::recordId(big, remoteRoot() + "inc/grow.bin");
    QCOMPARE(rowOf(id).value(BakDB::Success), "1");
    QVERIFY(rowOf(id).value(BakDB::CTime).toLongLong() >= QDateTime::currentSecsSinceEpoch() - 60);
    QCOMPARE(m_box.boxFile(remoteRoot() + "inc/grow.bin"), readFile(big));
}

void BakFileListThreadTest::changesReachTheBoxThroughTheMonitor()
{
    QVERIFY(QDir().mkpath(slotFolder() + "live"));
    FileNotify notify;  // the real library, from the program's folder
    QVERIFY(notify.isLoaded());
    connect(&notify, &FileNotify::addfile, m_pass.get(), &BakFileListThread::onAddFileList);
    QueuedSignalSpy renamed(&notify, &FileNotify::renamedir);
    notify.restartMonitors();
    QVERIFY(notify.handles().at(1) >= 0);
    start();

    const QByteArray bytes = randomBytes(kChunk + 17, 13);
    QVERIFY(writeFile(slotFolder() + "live/written.bin", bytes));
    const QString onBox = QString::fromStdString(m_box.sim.boxRoot()) + '/' + remoteRoot() + "inc/live/written.bin";
    QTRY_COMPARE_WITH_TIMEOUT(readFile(onBox), bytes, 30000);

    QVERIFY(QDir().rename(slotFolder() + "live", slotFolder() + "moved"));
    QTRY_COMPARE_WITH_TIMEOUT(renamed.size(), 1, 10000);
    QCOMPARE(renamed.at(0).at(0).toString(), slotFolder() + "live");
    QCOMPARE(renamed.at(0).at(1).toString(), slotFolder() + "moved");
    notify.stopMonitors();
}

void BakFileListThreadTest::aBurstSendsOnlyWhatItsRecordsDoNotHold()
{
    // More files than the pass looks up in one go, so its records are read in several steps.
    const int count = 150;
    auto name = [](int i) { return QString("b/f%1.txt").arg(i, 3, 10, QLatin1Char('0')); };
    for (int i = 0; i < count; ++i)
        QVERIFY(makeFile(slotFolder() + name(i), 10, quint32(i)));
    auto reportAll = [&] {
        for (int i = count - 1; i >= 0; --i)
            m_pass->onAddFileList(slotFolder() + name(i));
    };
    // The reports may be taken in one batch or several: done once nothing waits and the pass does.
    auto settled = [&] { return m_pass->pendingCount() == 0 && m_pass->backupState() == PassState::Waiting; };
    reportAll();
    start();
    QTRY_COMPARE_WITH_TIMEOUT(m_over->size(), 1, 60000);
    QCOMPARE(uploaded().size(), count);

    // Every third file changes its size; its time stays in the past.
    QStringList changed;
    for (int i = 0; i < count; i += 3) {
        QVERIFY(makeFile(slotFolder() + name(i), 20, quint32(500 + i)));
        changed << QFileInfo(name(i)).fileName();
    }
    QTRY_VERIFY(settled());
    m_box.sim.clearRequests();
    reportAll();
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 60000);
    // The waiting pass takes reports while they still come in (here from the last name down), so
    // the order of these uploads is not this test's concern.
    QStringList sent = uploaded();
    sent.sort();
    QCOMPARE(sent, changed);
    QCOMPARE(m_box.boxFile(remoteRoot() + "inc/" + name(3)), readFile(slotFolder() + name(3)));

    // Reported again unchanged, nothing goes: the records the last batch wrote say so.
    m_box.sim.clearRequests();
    reportAll();
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 60000);
    QCOMPARE(uploaded(), QStringList());
    m_files->catchUp();
    QCOMPARE(m_files->size(), count + changed.size());
}

void BakFileListThreadTest::aFileSentEarlierInTheBatchIsCheckedAgainstItsNewRecord()
{
    // z.txt goes first, alone; while its upload is held by the box, more files come, then z.txt
    // again, unchanged. The records read ahead for the files after the current one must hold
    // what z.txt's upload wrote: it is not sent a second time.
    const int count = 100;
    auto name = [](int i) { return QString("c/a%1.txt").arg(i, 3, 10, QLatin1Char('0')); };
    for (int i = 0; i < count; ++i)
        QVERIFY(makeFile(slotFolder() + name(i), 10, quint32(700 + i)));
    const QString z = slotFolder() + "c/z.txt";
    QVERIFY(makeFile(z, 10, 9));
    boxsim::Fault slow;
    slow.delayMs = 1500;
    slow.times = 1;
    m_box.sim.setFault(kUploadRoute, slow);
    QueuedSignalSpy started(m_pass.get(), &BakFileListThread::filebakstart);
    m_pass->onAddFileList(z);
    start();
    // Out of the pending files now, and its upload waits for the box.
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 30000);
    for (int i = 0; i < count; ++i)
        m_pass->onAddFileList(slotFolder() + name(i));
    m_pass->onAddFileList(z);
    QTRY_VERIFY_WITH_TIMEOUT(m_pass->pendingCount() == 0 && m_pass->backupState() == PassState::Waiting, 60000);
    const QStringList sent = uploaded();
    QCOMPARE(sent.count("z.txt"), 1);
    QCOMPARE(sent.size(), count + 1);
}

void BakFileListThreadTest::eachBoxFolderIsAskedForOncePerBatch()
{
    // In path order: a folder, one below it, the first again, then another.
    const QStringList names{"a/1.txt", "a/s/1.txt", "a/t.txt", "b/1.txt", "b/2.txt"};
    for (int i = 0; i < names.size(); ++i)
        QVERIFY(makeFile(slotFolder() + names.at(i), 10, quint32(900 + i)));
    const QStringList expected{remoteRoot() + "inc/a", remoteRoot() + "inc/a/s", remoteRoot() + "inc/b"};
    for (const QString &name : names)
        m_pass->onAddFileList(slotFolder() + name);
    start();
    QTRY_COMPARE_WITH_TIMEOUT(m_over->size(), 1, 30000);
    QCOMPARE(uploaded().size(), names.size());
    QCOMPARE(foldersMade(), expected);

    // A new pass asks again, for the folder the last one asked for last too.
    m_pass->stopBackup();
    QVERIFY(m_pass->wait(30000));
    const QStringList again{"b/1.txt", "b/2.txt"};
    for (int i = 0; i < again.size(); ++i)
        QVERIFY(makeFile(slotFolder() + again.at(i), 20, quint32(950 + i)));
    m_box.sim.clearRequests();
    for (const QString &name : again)
        m_pass->onAddFileList(slotFolder() + name);
    start();
    QTRY_COMPARE_WITH_TIMEOUT(m_over->size(), 2, 30000);
    QCOMPARE(uploaded().size(), again.size());
    QCOMPARE(foldersMade(), QStringList{remoteRoot() + "inc/b"});
}

void BakFileListThreadTest::filesReportedDuringABatchAreSentOnceEach_data()
{
    QTest::addColumn<QString>("order");
    QTest::addColumn<int>("count");
    // Names numbered without padding sort apart from the order they come in ("d/10.txt" before
    // "d/2.txt"): the records read for the first reports belong to files far ahead in path
    // order, and those reported later are checked between them.
    QTest::newRow("numbered, reported in number order") << "numbers" << 300;
    QTest::newRow("reported in path order") << "ascending" << 300;
    QTest::newRow("reported against path order") << "descending" << 300;
    // Fewer than one read's worth: the last files waiting are read together.
    QTest::newRow("a few") << "numbers" << 12;
}

void BakFileListThreadTest::filesReportedDuringABatchAreSentOnceEach()
{
    QFETCH(QString, order);
    QFETCH(int, count);
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << (order == "numbers" ? QString("d/%1.txt").arg(i)
                                     : QString("d/f%1.txt").arg(i, 3, 10, QLatin1Char('0')));
    if (order == "descending")
        std::reverse(names.begin(), names.end());
    for (int i = 0; i < count; ++i)
        QVERIFY(makeFile(slotFolder() + names.at(i), 10, quint32(1200 + i)));
    auto settled = [&] { return m_pass->pendingCount() == 0 && m_pass->backupState() == PassState::Waiting; };
    // The first file is held by the box while the next few come; the rest come while the batch
    // runs, one by one.
    boxsim::Fault slow;
    slow.delayMs = 300;
    slow.times = 1;
    m_box.sim.setFault(kUploadRoute, slow);
    QueuedSignalSpy started(m_pass.get(), &BakFileListThread::filebakstart);
    m_pass->onAddFileList(slotFolder() + names.at(0));
    start();
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 30000);
    for (int i = 1; i < count; ++i) {
        m_pass->onAddFileList(slotFolder() + names.at(i));
        if (i % 8 == 0)
            QThread::msleep(1);
    }
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 60000);
    QStringList sent = uploaded();
    sent.sort();
    QStringList expected;
    for (const QString &name : qAsConst(names))
        expected << QFileInfo(name).fileName();
    expected.sort();
    QCOMPARE(sent, expected);
    QCOMPARE(m_box.boxFile(remoteRoot() + "inc/" + names.last()), readFile(slotFolder() + names.last()));

    // Reported again, unchanged: every record says the file is on the box.
    m_box.sim.clearRequests();
    for (const QString &name : qAsConst(names))
        m_pass->onAddFileList(slotFolder() + name);
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 60000);
    QCOMPARE(uploaded(), QStringList());
}

// A file dated in 2100 is sent once, not at every report; an edit of the same size dated back a
// day is sent at its next report.
void BakFileListThreadTest::aFileIsSentOnceWhateverItsDateAndAgainWhenEdited()
{
    const QString future = slotFolder() + "d/future.bin";
    const QString edited = slotFolder() + "d/edited.bin";
    QVERIFY(makeFile(future, 50, 31));
    const struct timespec in2100[2] = {{time_t(4102444800), 0}, {time_t(4102444800), 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(future).constData(), in2100, 0), 0);
    QVERIFY(makeFile(edited, 50, 32));
    auto settled = [&] { return m_pass->pendingCount() == 0 && m_pass->backupState() == PassState::Waiting; };
    auto reportBoth = [&] {
        m_pass->onAddFileList(future);
        m_pass->onAddFileList(edited);
    };
    reportBoth();
    start();
    QTRY_COMPARE_WITH_TIMEOUT(m_over->size(), 1, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 60000);
    QCOMPARE(uploaded().size(), 2);

    m_box.sim.clearRequests();
    reportBoth();
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 60000);
    QCOMPARE(uploaded(), QStringList());

    const BackupRules::FileStat before = BackupRules::statPath(edited);
    QVERIFY(writeFile(edited, randomBytes(50, 33)));
    const struct timespec dayEarlier[2] = {{time_t(before.modifiedSeconds - 86400), 0},
                                           {time_t(before.modifiedSeconds - 86400), 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(edited).constData(), dayEarlier, 0), 0);
    reportBoth();
    QTRY_VERIFY_WITH_TIMEOUT(settled() && uploaded().size() == 1, 60000);
    QCOMPARE(uploaded(), QStringList{"edited.bin"});
    QCOMPARE(m_box.boxFile(remoteRoot() + "inc/d/edited.bin"), readFile(edited));
}

// Files whose names are not UTF-8 made, changed and moved into a watched folder: the monitor
// reports each only by its look-alike text, the text of another file beside it. Every file with a
// name of its own arrives with its own bytes, each of the others is a failed record saying why,
// under an id made from its own bytes (as the full pass gives it), and no success holds another
// file's bytes.
void BakFileListThreadTest::namesThatAreNotUtf8AreFailedRecordsAsTheyChange()
{
    const QString failure = "文件名不是有效的UTF-8编码";
    // A slot folder of its own, so that a full pass afterwards meets only this test's files.
    const QString slot = m_dir.filePath("oddslot") + '/';
    QVERIFY(BakDB::instance()->saveFolder("002", slot, remoteRoot()));
    const QString target = remoteRoot() + "oddslot/odd/";
    const QByteArray root = QFile::encodeName(slot + "odd");
    const QString lookAlike = QString(QChar::ReplacementCharacter);
    // Files made below the tree beside it, removed by their bytes: Qt cannot list them.
    QList<QByteArray> extraFiles;
    QList<QByteArray> extraFolders;
    auto removeExtras = [&] {
        for (const QByteArray &file : qAsConst(extraFiles))
            ::unlink(file.constData());
        for (auto it = extraFolders.crbegin(); it != extraFolders.crend(); ++it)
            ::rmdir(it->constData());
    };
    struct Extra {
        QByteArray native;  // below the tree
        QString text;
        QByteArray content;
    };
    QList<Extra> extras;

    QVERIFY(QDir().mkpath(slot));
    FileNotify notify;  // the real library, from the program's folder
    QVERIFY(notify.isLoaded());
    connect(&notify, &FileNotify::addfile, m_pass.get(), &BakFileListThread::onAddFileList);
    QueuedSignalSpy renamed(&notify, &FileNotify::renamedir);
    notify.restartMonitors();
    QVERIFY(notify.handles().at(1) >= 0);
    start();

    OddNamesTree tree;
    QVERIFY(makeOddNamesTree(slot + "odd", tree));

    // What the records and the box must show: every sendable file on the box with its own bytes
    // and one success record, each other file one failed record with the text, each record under
    // the id of its own path bytes.
    auto expectedIds = [&] {
        QSet<QString> ids;
        for (const OddNamesTree::File &file : qAsConst(tree.files))
            ids << BakRecordStates::idOf(BakRecordStates::digestOf(
                BackupRules::recordDigest(tree.base + file.native, target + file.text)));
        for (const Extra &extra : qAsConst(extras))
            ids << BakRecordStates::idOf(BakRecordStates::digestOf(
                BackupRules::recordDigest(tree.base + extra.native, target + extra.text)));
        return ids;
    };
    auto failedRecords = [&] {
        QList<QStringList> rows;
        BakDB::instance()->getHistoryPage(rows, 0, 100);
        QMap<QString, int> failed;
        for (const QStringList &row : qAsConst(rows))
            if (row.at(BakDB::Success) != "1" && row.at(BakDB::StatusText) == failure)
                ++failed[row.at(BakDB::Id)];
        return failed.size();
    };
    auto settled = [&](int failures) {
        if (failedRecords() != failures)
            return false;
        for (const OddNamesTree::File &file : qAsConst(tree.files))
            if (file.sendable && m_box.boxFile(target + file.text) != file.content)
                return false;
        return m_pass->pendingCount() == 0 && m_pass->backupState() == PassState::Waiting;
    };
    auto checkRecords = [&] {
        QList<QStringList> rows;
        BakDB::instance()->getHistoryPage(rows, 0, 100);
        QSet<QString> ids;
        QMap<QString, QByteArray> sent;
        QMap<QString, int> failures;
        QMap<QString, qint64> failedSizes;
        for (const QStringList &row : qAsConst(rows)) {
            ids.insert(row.at(BakDB::Id));
            const QString relative = row.at(BakDB::TarPath).mid(target.size());
            QCOMPARE(row.at(BakDB::SrcPath), slot + "odd/" + relative);
            if (row.at(BakDB::Success) == "1") {
                QCOMPARE(row.at(BakDB::StatusText), QString());
                QVERIFY2(!sent.contains(relative), qPrintable(relative));
                sent.insert(relative, m_box.boxFile(row.at(BakDB::TarPath)));
            } else {
                QCOMPARE(row.at(BakDB::StatusText), failure);
                ++failures[relative];
                failedSizes[row.at(BakDB::Id)] = row.at(BakDB::AllSize).toLongLong();
            }
        }
        QCOMPARE(ids.size(), rows.size());
        QCOMPARE(ids, expectedIds());
        QCOMPARE(sent, tree.sendable());
        QMap<QString, int> expected;
        QMap<QString, qint64> expectedSizes;
        for (const OddNamesTree::File &file : qAsConst(tree.files)) {
            if (file.sendable)
                continue;
            ++expected[file.text];
            expectedSizes[BakRecordStates::idOf(BakRecordStates::digestOf(BackupRules::recordDigest(
                tree.base + file.native, target + file.text)))] = file.content.size();
        }
        for (const Extra &extra : qAsConst(extras)) {
            ++expected[extra.text];
            expectedSizes[BakRecordStates::idOf(BakRecordStates::digestOf(BackupRules::recordDigest(
                tree.base + extra.native, target + extra.text)))] = extra.content.size();
        }
        QCOMPARE(failures, expected);
        // Each failure holds its own file's size, not its look-alike's.
        QCOMPARE(failedSizes, expectedSizes);
        // Nothing else reached the box: no folder or file of a name that is not its own.
        const QMap<QString, QString> onBox = tree.sendableTree();
        QCOMPARE(treeOf(QString::fromStdString(m_box.sim.boxRoot()) + '/' + target), onBox);
    };

    // Made in the watched folder.
    QTRY_COMPARE_WITH_TIMEOUT(failedRecords(), tree.unsendable(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(settled(tree.unsendable()), 30000);
    checkRecords();
    if (QTest::currentTestFailed())
        return removeExtras();

    // Changed: the file that is not UTF-8 first, then its look-alike, both to new sizes.
    const time_t anHourAgo = ::time(nullptr) - 3600;
    for (OddNamesTree::File &file : tree.files) {
        if (file.native == QByteArray("caf\xe9.txt") || file.native == QByteArray("caf\xef\xbf\xbd.txt")) {
            file.content = QByteArray(file.content.size() + 50, char(file.content.at(0) + 1));
            QVERIFY(writeNativeFile(tree.base + file.native, file.content, anHourAgo));
        }
    }
    auto failedSizeSeen = [&](const QByteArray &native, const QString &text, qint64 size) {
        const QStringList row = rowOf(BakRecordStates::idOf(BakRecordStates::digestOf(
            BackupRules::recordDigest(tree.base + native, target + text))));
        return row.size() == BakDB::kColumns && row.at(BakDB::AllSize).toLongLong() == size;
    };
    QTRY_VERIFY_WITH_TIMEOUT(failedSizeSeen("caf\xe9.txt", "caf" + lookAlike + ".txt", 151), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(settled(tree.unsendable()), 30000);
    checkRecords();
    if (QTest::currentTestFailed())
        return removeExtras();

    // A folder whose name is not UTF-8 moved in from outside, then renamed to another such name:
    // its files are failures of their own, and no box folder is renamed after a look-alike text.
    const QByteArray outside = QFile::encodeName(m_dir.filePath("outside"));
    QVERIFY(QDir().mkpath(m_dir.filePath("outside")));
    const QByteArray movedName("mv\x81" "dir");
    QCOMPARE(::mkdir((outside + '/' + movedName).constData(), 0755), 0);
    QCOMPARE(::mkdir((outside + '/' + movedName + "/sub").constData(), 0755), 0);
    extras = {{movedName + "/a.txt", "mv" + lookAlike + "dir/a.txt", QByteArray(808, 'h')},
              {movedName + "/sub/b.txt", "mv" + lookAlike + "dir/sub/b.txt", QByteArray(909, 'i')}};
    for (const Extra &extra : qAsConst(extras))
        QVERIFY(writeNativeFile(outside + '/' + extra.native, extra.content, anHourAgo));
    extraFolders = {root + '/' + movedName, root + '/' + movedName + "/sub"};
    extraFiles = {tree.base + extras.at(0).native, tree.base + extras.at(1).native};
    QCOMPARE(::rename((outside + '/' + movedName).constData(), (root + '/' + movedName).constData()), 0);
    QTRY_COMPARE_WITH_TIMEOUT(failedRecords(), tree.unsendable() + 2, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(settled(tree.unsendable() + 2), 30000);
    checkRecords();
    if (QTest::currentTestFailed())
        return removeExtras();

    // The new name reads as the folder beside it whose name is its own bytes.
    const QByteArray renamedName("ok\x81" "dir");
    QCOMPARE(::rename((root + '/' + movedName).constData(), (root + '/' + renamedName).constData()), 0);
    const QList<Extra> before = extras;
    for (const Extra &extra : before)
        extras << Extra{renamedName + extra.native.mid(movedName.size()),
                        "ok" + lookAlike + "dir" + extra.text.mid(6), extra.content};
    extraFolders = {root + '/' + renamedName, root + '/' + renamedName + "/sub"};
    extraFiles = {tree.base + extras.at(2).native, tree.base + extras.at(3).native};
    // The old name's records stay, as a rename leaves the box alone.
    QTRY_COMPARE_WITH_TIMEOUT(failedRecords(), tree.unsendable() + 4, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(settled(tree.unsendable() + 4), 30000);
    checkRecords();
    renamed.catchUp();
    QCOMPARE(renamed.size(), 0);
    notify.stopMonitors();

    // A full pass afterwards finds each file's record where the incremental pass put it: nothing is
    // sent again and no file gets a second record.
    BakCheckLocalDirThread full("", "", "");
    PassRecorder recorder(&full, &m_box);
    full.addFolder("002", slot, remoteRoot());
    recorder.start();
    QVERIFY(recorder.finish());
    QCOMPARE(recorder.run.text, QString("备份完成，%1个文件失败").arg(tree.unsendable() + 2));
    QCOMPARE(recorder.run.uploaded, QStringList());
    // The old name's files are gone: their records stay, as every record of a file that went.
    checkRecords();
    removeExtras();
}

QTEST_GUILESS_MAIN(BakFileListThreadTest)


void BakFileListThreadTest::touchedFilesAreNotSentAgain_data()
{
    addTouchRows();
}

// The incremental pass decides as the full pass does: every file of a touched tree reported to it
// again, only the edit that kept its exact time is sent, and no "(1)" copy appears on the box
// (no overwriting, the new user's default).
void BakFileListThreadTest::touchedFilesAreNotSentAgain()
{
    QFETCH(int, how);
    QFETCH(int, sent);
    constexpr int kFiles = 30;
    setRules({}, 0, sent > 0);
    const QString folder = slotFolder() + QStringLiteral("t%1").arg(how);
    QVERIFY(makeTree(folder, kFiles));
    const auto reportAll = [&] {
        for (const QString &file : treeFiles(folder))
            m_pass->onAddFileList(folder + '/' + file);
    };
    auto settled = [&] { return m_pass->pendingCount() == 0 && m_pass->backupState() == PassState::Waiting; };
    reportAll();
    start();
    QTRY_VERIFY_WITH_TIMEOUT(settled() && uploaded().size() == kFiles, 60000);

    QString why;
    bool unsupported = false;
    if (!touchTree(Touch(how), folder, &why, &unsupported)) {
        if (unsupported)
            QSKIP(qPrintable(why));
        QFAIL(qPrintable(why));
    }
    m_box.sim.clearRequests();
    ContentChecks checks;
    reportAll();
    // Every file looked at: those whose stamps moved are read (all, or the edited one).
    const int read = Touch(how) == Touch::EditKeepingDate ? 1 : kFiles;
    QTRY_VERIFY_WITH_TIMEOUT(settled() && checks.count() == read && uploaded().size() == sent, 60000);
    const QString boxFolder =
        QString::fromStdString(m_box.sim.boxRoot()) + '/' + remoteRoot() + "inc/" + folder.section('/', -1);
    QCOMPARE(treeFiles(boxFolder), treeFiles(folder));
    for (const QString &file : treeFiles(folder))
        QVERIFY2(m_box.boxFile(remoteRoot() + "inc/" + folder.section('/', -1) + '/' + file)
                     == readFile(folder + '/' + file),
                 qPrintable(file));

    // Restamped: reported once more, nothing is read or sent.
    m_box.sim.clearRequests();
    checks.reset();
    reportAll();
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 60000);
    QCOMPARE(uploaded(), QStringList());
    QCOMPARE(checks.count(), 0);
}

// The tree copied aside with its dates and put back while the real monitor watches: the monitor
// reports every new file, and none is sent.
void BakFileListThreadTest::aCopyInPlaceSeenByTheMonitorIsNotSentAgain()
{
    setRules({}, 0, false);
    constexpr int kFiles = 20;
    const QString folder = slotFolder() + "copied";
    QVERIFY(QDir().mkpath(folder));
    FileNotify notify;  // the real library, from the program's folder
    QVERIFY(notify.isLoaded());
    connect(&notify, &FileNotify::addfile, m_pass.get(), &BakFileListThread::onAddFileList);
    notify.restartMonitors();
    QVERIFY(notify.handles().at(1) >= 0);
    start();
    QVERIFY(makeTree(folder, kFiles, 500));
    QTRY_VERIFY_WITH_TIMEOUT(uploaded().size() == kFiles, 60000);
    auto settled = [&] { return m_pass->pendingCount() == 0 && m_pass->backupState() == PassState::Waiting; };
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 60000);

    m_box.sim.clearRequests();
    ContentChecks checks;
    QString why;
    QVERIFY2(touchTree(Touch::CopyKeepingDates, folder, &why), qPrintable(why));
    // Each new file is read once when its report comes.
    QTRY_VERIFY_WITH_TIMEOUT(checks.count() >= kFiles && settled(), 60000);
    QCOMPARE(uploaded(), QStringList());
    QCOMPARE(treeFiles(QString::fromStdString(m_box.sim.boxRoot()) + '/' + remoteRoot() + "inc/copied"),
             treeFiles(folder));
    notify.stopMonitors();
}

#include "tst_BakFileListThread.moc"
