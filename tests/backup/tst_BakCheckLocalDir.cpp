// The full backup pass over real folder trees against the box double: verdicts, the user's rules,
// where files go, pause, cancel and stop, folder requests, what is never sent, signal order.
#include "BackupRules.h"
#include "ClientFolders.h"
#include "PassFixture.h"
#include "StickImage.h"
#include "TouchedTree.h"

#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace backup_test;

class BakCheckLocalDirTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void emptyQueueDoesNothing();
    void verdictsFollowWhatHappened();
    void failedUploadsAreNoCompleteBackup();
    void networkFailureEndsThePass();
    void diskFullLeavesLaterSlotsAlone();
    void userRulesLeaveFilesOut();
    void filesGoBelowTheSlotFoldersName();
    void missingSlotIsSkippedAndSlotsLoadOnce();
    void walkOnlyTakesTheNamedSlots();
    void pauseThenResumeSendsTheFileAgain();
    void resumeBeforeThePassWaitsIsKept();
    void pauseBetweenFilesHoldsThePass();
    void cancelEndsOneFileOnly();
    void stopWhileUploadingGivesNoVerdict();
    void stopWhilePausedGivesNoVerdict();
    void changeDuringUploadIsSentAgain_data();
    void changeDuringUploadIsSentAgain();
    void foldersAreAskedForOncePerPass();
    void onlyRegularFilesOfTheSlotAreSent();
    void signalsComeInOrder();
    void recordsHoldQFileInfosValues_data();
    void recordsHoldQFileInfosValues();
    void walkListsWhatTheFolderHolds();
    void filesOfAnyDateAreSentOnce_data();
    void filesOfAnyDateAreSentOnce();
    void editsAreSentWhateverTheirDate_data();
    void editsAreSentWhateverTheirDate();
    void recordsWithoutStampsAreJudgedOnceTheOldWay();
    void touchedFilesAreNotSentAgain_data();
    void touchedFilesAreNotSentAgain();
    void recordsWithoutDigestsTakeOneWhenTouched();
    void timesOfACoarserGrainAreSettledByContent_data();
    void timesOfACoarserGrainAreSettledByContent();
    void aStickMountedAgainSendsNothing_data();
    void aStickMountedAgainSendsNothing();
    void namesThatAreNotUtf8AreFailedRecords();

private:
    // Sets a file's access and modification times.
    static bool setModified(const QString &path, qint64 seconds, long nanoseconds)
    {
        const struct timespec times[2] = {{time_t(seconds), nanoseconds},
                                          {time_t(seconds), nanoseconds}};
        return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
    }
    // Upload requests that opened an upload at the box since the last start of the recorder.
    int uploadsAtTheBox() const { return m_recorder->run.uploaded.size(); }
    QStringList boxFiles(const QString &slot) const
    {
        return QDir(boxDisk(remoteRoot() + slot)).entryList(QDir::Files, QDir::Name);
    }
    QString slotFolder(const QString &name) const { return m_dir.filePath(name) + '/'; }
    QString remoteRoot() const { return QString::fromStdString("backup/" + m_box.uuid + "/备份/"); }
    QString boxDisk(const QString &boxPath) const
    {
        return QString::fromStdString(m_box.sim.boxRoot()) + '/' + boxPath;
    }
    QString idOf(const QString &slot, const QString &relative) const
    {
        const QString local = slotFolder(slot) + relative;
        QString folder = slot;
        const int slash = relative.lastIndexOf('/');
        const QString target = remoteRoot() + slot + '/' + (slash >= 0 ? relative.left(slash + 1) : QString())
                               + relative.mid(slash + 1);
        return BackupRules::recordId(local, target);
    }
    void slowUploads()
    {
        boxsim::Fault slow;
        slow.delayMs = 900;
        slow.after = 1;
        m_box.sim.setFault(kUploadRoute, slow);
    }
    // Waits until an upload is inside its third chunk.
    void waitForThirdChunk(PassRecorder &recorder)
    {
        QTRY_VERIFY_WITH_TIMEOUT(recorder.laterChunksAnswered() >= 1, 30000);
        QTest::qWait(200);
    }
    // Holds the pass on its own thread when it reaches its n-th file (getfiles, before the
    // upload); m_reached tells the test, m_goOn lets the pass go on.
    void holdAtFile(int n)
    {
        m_reached = std::make_shared<QSemaphore>();
        m_goOn = std::make_shared<QSemaphore>();
        auto seen = std::make_shared<int>(0);
        connect(m_pass.get(), &BakCheckLocalDirThread::getfiles, m_pass.get(),
                [seen, n, reached = m_reached, goOn = m_goOn](const QVariant &) {
                    if (++*seen != n)
                        return;
                    reached->release();
                    goOn->tryAcquire(1, 60000);
                },
                Qt::DirectConnection);
    }

    QTemporaryDir m_dir;
    TransferBox m_box;
    std::unique_ptr<BakCheckLocalDirThread> m_pass;
    std::unique_ptr<PassRecorder> m_recorder;
    std::shared_ptr<QSemaphore> m_reached;
    std::shared_ptr<QSemaphore> m_goOn;
};

void BakCheckLocalDirTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_box.start());
    QVERIFY(BakDB::instance()->openForSession("u1", "SN1"));
}

void BakCheckLocalDirTest::init()
{
    m_box.sim.clearFaults();
    setSession(QString::number(m_box.sim.port()), QString::fromStdString(m_box.session.accessToken));
    QVERIFY(BakDB::instance()->deleteAll());
    setRules({}, 0);
    m_pass = std::make_unique<BakCheckLocalDirThread>("", "", "");
    m_recorder = std::make_unique<PassRecorder>(m_pass.get(), &m_box);
}

void BakCheckLocalDirTest::cleanup()
{
    if (m_goOn)
        m_goOn->release();
    m_goOn.reset();
    m_reached.reset();
    if (m_pass)
        m_pass->stopBackup(true);
    m_recorder.reset();
    m_pass.reset();
}

void BakCheckLocalDirTest::emptyQueueDoesNothing()
{
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QVERIFY(m_recorder->run.events.isEmpty());
    QCOMPARE(BakDB::instance()->historyCount(), 0);
    QVERIFY(rowOf("000").isEmpty());
}

void BakCheckLocalDirTest::verdictsFollowWhatHappened()
{
    QVERIFY(makeFile(slotFolder("V") + "a.txt", 1000, 1));
    QVERIFY(makeFile(slotFolder("V") + "sub/b.txt", 2000, 2));
    m_pass->addFolder("001", slotFolder("V"), remoteRoot());
    QCOMPARE(m_pass->queueSize(), 1);

    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(m_recorder->run.verdict, 1);
    QCOMPARE(m_recorder->run.text, "备份完成");
    QCOMPARE(QSet<QString>(m_recorder->run.uploaded.begin(), m_recorder->run.uploaded.end()),
             (QSet<QString>{"a.txt", "b.txt"}));
    QCOMPARE(treeOf(boxDisk(remoteRoot() + "V")), treeOf(slotFolder("V")));
    QCOMPARE(rowOf("000").at(BakDB::Status), "1");
    QCOMPARE(rowOf("000").at(BakDB::StatusText), "备份完成");
    QCOMPARE(rowOf("001").at(BakDB::Status), "1");
    QCOMPARE(rowOf(idOf("V", "sub/b.txt")).at(BakDB::Success), "1");

    // Nothing changed: nothing is sent; the queue is walked again.
    QCOMPARE(m_pass->queueSize(), 1);
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(m_recorder->run.verdict, 3);
    QCOMPARE(m_recorder->run.text, "未检测到文件变动");
    QVERIFY(m_recorder->run.uploaded.isEmpty());
    QCOMPARE(rowOf("000").at(BakDB::Status), "1");

    // One file changed: only it is sent.
    QVERIFY(writeFile(slotFolder("V") + "a.txt", "changed"));
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(m_recorder->run.verdict, 1);
    QCOMPARE(m_recorder->run.uploaded, QStringList{"a.txt"});
    QCOMPARE(m_box.boxFile(remoteRoot() + "V/a.txt"), QByteArray("changed"));
}

void BakCheckLocalDirTest::failedUploadsAreNoCompleteBackup()
{
    QVERIFY(makeFile(slotFolder("F") + "one.txt", 10, 3));
    QVERIFY(makeFile(slotFolder("F") + "two.txt", 10, 4));
    boxsim::Fault refused;
    refused.errorCode = -40003;
    refused.times = 1;
    m_box.sim.setFault(kUploadRoute, refused);
    m_pass->addFolder("001", slotFolder("F"), remoteRoot());
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(m_recorder->run.verdict, 5);
    QCOMPARE(m_recorder->run.text, "备份完成，1个文件失败");
    QCOMPARE(rowOf("000").at(BakDB::Status), "0");
    QCOMPARE(rowOf("000").at(BakDB::StatusText), "备份完成，1个文件失败");
    QCOMPARE(rowOf("001").at(BakDB::Status), "1");
}

void BakCheckLocalDirTest::networkFailureEndsThePass()
{
    QVERIFY(makeFile(slotFolder("N") + "one.txt", 10, 5));
    QVERIFY(makeFile(slotFolder("N2") + "two.txt", 10, 6));
    m_pass->addFolder("001", slotFolder("N"), remoteRoot());
    m_pass->addFolder("002", slotFolder("N2"), remoteRoot());
    setSession("1", "t");
    setOnline(false);
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(m_recorder->run.verdict, 4);
    QCOMPARE(m_recorder->run.text, "备份未完成，网络异常");
    QCOMPARE(m_recorder->run.files.size(), 1);
    QCOMPARE(m_pass->queueSize(), 0);
    QCOMPARE(rowOf("000").at(BakDB::Status), "0");
    QCOMPARE(rowOf("001").at(BakDB::Status), "1");
    QCOMPARE(rowOf("002").at(BakDB::Status), "0");
}

void BakCheckLocalDirTest::diskFullLeavesLaterSlotsAlone()
{
    QVERIFY(makeFile(slotFolder("D1") + "one.txt", 10, 7));
    QVERIFY(makeFile(slotFolder("D1") + "two.txt", 10, 8));
    QVERIFY(makeFile(slotFolder("D2") + "three.txt", 10, 9));
    boxsim::Fault full;
    full.errorCode = -42025;
    m_box.sim.setFault(kUploadRoute, full);
    m_pass->addFolder("001", slotFolder("D1"), remoteRoot());
    m_pass->addFolder("002", slotFolder("D2"), remoteRoot());
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(m_recorder->run.verdict, 2);
    QCOMPARE(m_recorder->run.text, "备份未完成，设备空间不足");
    QCOMPARE(m_recorder->run.uploaded.size(), 1);
    QVERIFY(!m_recorder->run.uploaded.contains("three.txt"));
    QCOMPARE(m_pass->queueSize(), 0);
    QCOMPARE(rowOf("000").at(BakDB::Status), "0");
    QCOMPARE(rowOf("000").at(BakDB::StatusText), "备份未完成，设备空间不足");
    QCOMPARE(rowOf("001").at(BakDB::Status), "1");
}

void BakCheckLocalDirTest::userRulesLeaveFilesOut()
{
    const QString folder = slotFolder("R");
    for (const char *name : {"SETUP.EXE", "a.Dll", "a.dll.bak", "Makefile", "x.TEMP", ".hidden"})
        QVERIFY(makeFile(folder + name, 10));
    QVERIFY(makeFile(folder + "exact.bin", 1048576));
    QVERIFY(makeFile(folder + "over.bin", 1048577));
    setRules({"temp", "exe", "dll"}, 1);
    m_pass->addFolder("001", folder, remoteRoot());
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(m_recorder->run.verdict, 1);
    QStringList sent = m_recorder->run.uploaded;
    sent.sort();
    QCOMPARE(sent, (QStringList{".hidden", "Makefile", "a.dll.bak", "exact.bin"}));

    // Without a size limit the large one goes too.
    setRules({"temp", "exe", "dll"}, 0);
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(m_recorder->run.uploaded, QStringList{"over.bin"});
}

void BakCheckLocalDirTest::filesGoBelowTheSlotFoldersName()
{
    const QString folder = m_dir.filePath("x/Photos/");
    QVERIFY(makeFile(folder + "2020/a.jpg", 300, 11));
    m_pass->addFolder("003", folder, remoteRoot());
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(m_recorder->run.files.size(), 1);
    const QuorixPC::BakFileInfo file = m_recorder->run.files.first();
    QCOMPARE(file.fileName, "a.jpg");
    QCOMPARE(file.localPath, folder + "2020/a.jpg");
    QCOMPARE(file.targetPath, remoteRoot() + "Photos/2020/a.jpg");
    QCOMPARE(file.backupRoot, "003");
    QCOMPARE(file.size, 300);
    QCOMPARE(m_box.boxFile(remoteRoot() + "Photos/2020/a.jpg"), readFile(folder + "2020/a.jpg"));
    const QStringList row = rowOf(BackupRules::recordId(file.localPath, file.targetPath));
    QCOMPARE(row.at(BakDB::ProgressType), "003");
    QCOMPARE(row.at(BakDB::AllSize), "300");
}

void BakCheckLocalDirTest::missingSlotIsSkippedAndSlotsLoadOnce()
{
    QVERIFY(makeFile(slotFolder("gone") + "g.txt", 10, 11));
    QVERIFY(makeFile(slotFolder("M2") + "m.txt", 10, 12));
    QVERIFY(BakDB::instance()->saveFolder("001", slotFolder("gone"), remoteRoot()));
    QVERIFY(BakDB::instance()->saveFolder("002", slotFolder("M2"), remoteRoot()));
    m_pass->loadFolders();
    m_pass->loadFolders();
    QCOMPARE(m_pass->queueSize(), 2);
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(m_recorder->run.verdict, 1);
    const QStringList backedUp = rowOf(idOf("gone", "g.txt"));
    QCOMPARE(backedUp.at(BakDB::Success), "1");

    // The folder goes away: it is reported, not walked as an empty one, and what it held keeps
    // its record and its copy on the box.
    QVERIFY(QDir(slotFolder("gone")).removeRecursively());
    QVERIFY(makeFile(slotFolder("M2") + "m2.txt", 10, 13));
    QSignalSpy missing(m_pass.get(), &BakCheckLocalDirThread::slotmissing);
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(m_recorder->run.verdict, 6);
    QCOMPARE(m_recorder->run.text, QStringLiteral("备份未完成，备份文件夹不可用"));
    QCOMPARE(missing.count(), 1);
    QCOMPARE(missing.at(0).at(0).toString(), slotFolder("gone"));
    QCOMPARE(m_recorder->run.uploaded, QStringList{"m2.txt"});
    QCOMPARE(rowOf(idOf("gone", "g.txt")), backedUp);
    QCOMPARE(boxFiles("gone"), QStringList{"g.txt"});
    QCOMPARE(rowOf("001").at(BakDB::Status), "0");
    QCOMPARE(rowOf("002").at(BakDB::Status), "1");
    QCOMPARE(rowOf("000").at(BakDB::SrcPath), slotFolder("M2"));
    QCOMPARE(rowOf("000").at(BakDB::Status), "0");
}

void BakCheckLocalDirTest::walkOnlyTakesTheNamedSlots()
{
    QVERIFY(makeFile(slotFolder("W1") + "a.txt", 10, 21));
    QVERIFY(makeFile(slotFolder("W2") + "b.txt", 10, 22));
    m_pass->addFolder("001", slotFolder("W1"), remoteRoot());
    m_pass->addFolder("002", slotFolder("W2"), remoteRoot());
    const QStringList untouched = rowOf("001");
    m_pass->walkOnly({"002"});
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(m_recorder->run.verdict, 1);
    QCOMPARE(m_recorder->run.uploaded, QStringList{"b.txt"});
    QCOMPARE(rowOf("001"), untouched);
    QCOMPARE(m_pass->queueSize(), 2);
    // Only the next pass: the one after walks every slot again.
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(m_recorder->run.uploaded, QStringList{"a.txt"});
}

void BakCheckLocalDirTest::pauseThenResumeSendsTheFileAgain()
{
    const QString folder = slotFolder("P");
    QVERIFY(makeFile(folder + "big.bin", 3 * kChunk + 5, 13));
    slowUploads();
    m_pass->addFolder("001", folder, remoteRoot());
    m_recorder->start();
    waitForThirdChunk(*m_recorder);
    QCOMPARE(m_pass->backupState(), PassState::Running);
    m_pass->pauseBackup();
    QCOMPARE(m_pass->backupState(), PassState::Paused);
    // The upload stops at once and the pass waits.
    QTRY_VERIFY_WITH_TIMEOUT(m_recorder->run.events.contains("paused"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(rowOf(idOf("P", "big.bin")).value(BakDB::Status), QString("2"), 20000);
    m_box.sim.clearFaults();
    m_pass->resumeBackup();
    QVERIFY(m_recorder->finish());
    QCOMPARE(m_recorder->run.verdict, 1);
    // Sent again from its start: a second first chunk, and the box holds the whole file.
    QCOMPARE(m_recorder->run.uploaded, (QStringList{"big.bin", "big.bin"}));
    QCOMPARE(m_recorder->run.events.count("getfiles"), 2);
    QCOMPARE(m_box.boxFile(remoteRoot() + "P/big.bin"), readFile(folder + "big.bin"));
    QCOMPARE(rowOf(idOf("P", "big.bin")).at(BakDB::Success), "1");
}

// A short box move pauses and resumes the pass while it is between two files: both asks come
// before the pass reaches its pause. The resume must not be lost.
void BakCheckLocalDirTest::resumeBeforeThePassWaitsIsKept()
{
    const QString folder = slotFolder("RW");
    QVERIFY(makeFile(folder + "one.txt", 1000, 21));
    QVERIFY(makeFile(folder + "two.txt", 2000, 22));
    QVERIFY(makeFile(folder + "three.txt", 3000, 23));
    holdAtFile(2);
    m_pass->addFolder("001", folder, remoteRoot());
    m_recorder->start();
    QVERIFY(m_reached->tryAcquire(1, 30000));
    m_pass->pauseBackup();
    QCOMPARE(m_pass->backupState(), PassState::Paused);
    m_pass->resumeBackup();
    QCOMPARE(m_pass->backupState(), PassState::Running);
    m_goOn->release();
    QVERIFY(m_recorder->finish(30000));
    QCOMPARE(m_recorder->run.verdict, 1);
    QStringList uploaded = m_recorder->run.uploaded;
    uploaded.sort();
    QCOMPARE(uploaded, (QStringList{"one.txt", "three.txt", "two.txt"}));
    QCOMPARE(treeOf(boxDisk(remoteRoot() + "RW")), treeOf(slotFolder("RW")));
}

// A pause asked for between two files holds the pass after the file it was about to send, and is
// reported; one resume lets the pass finish.
void BakCheckLocalDirTest::pauseBetweenFilesHoldsThePass()
{
    const QString folder = slotFolder("PH");
    QVERIFY(makeFile(folder + "one.txt", 1000, 24));
    QVERIFY(makeFile(folder + "two.txt", 2000, 25));
    QVERIFY(makeFile(folder + "three.txt", 3000, 26));
    holdAtFile(2);
    m_pass->addFolder("001", folder, remoteRoot());
    m_recorder->start();
    QVERIFY(m_reached->tryAcquire(1, 30000));
    m_pass->pauseBackup();
    m_goOn->release();
    QTRY_VERIFY_WITH_TIMEOUT(m_recorder->run.events.contains("paused"), 20000);
    QTest::qWait(300);
    QCOMPARE(m_pass->backupState(), PassState::Paused);
    QCOMPARE(m_recorder->run.events.count("getfiles"), 2);
    QVERIFY(!m_pass->isFinished());
    m_pass->resumeBackup();
    QVERIFY(m_recorder->finish(30000));
    QCOMPARE(m_recorder->run.verdict, 1);
    QCOMPARE(m_recorder->run.uploaded.size(), 3);
    QCOMPARE(treeOf(boxDisk(remoteRoot() + "PH")), treeOf(slotFolder("PH")));
}

void BakCheckLocalDirTest::cancelEndsOneFileOnly()
{
    const QString folder = slotFolder("C");
    QVERIFY(makeFile(folder + "big.bin", 3 * kChunk + 5, 14));
    QVERIFY(makeFile(folder + "small.txt", 100, 15));
    slowUploads();
    m_pass->addFolder("001", folder, remoteRoot());
    m_recorder->start();
    waitForThirdChunk(*m_recorder);
    m_pass->cancelBackup();
    QVERIFY(m_recorder->finish());
    QCOMPARE(m_recorder->run.verdict, 1);
    QVERIFY(m_recorder->run.uploaded.contains("small.txt"));
    const QStringList big = rowOf(idOf("C", "big.bin"));
    QCOMPARE(big.at(BakDB::Status), "3");
    QCOMPARE(big.at(BakDB::StatusText), "取消");
    QCOMPARE(big.at(BakDB::History), "1");
    QCOMPARE(rowOf(idOf("C", "small.txt")).at(BakDB::Success), "1");
}

void BakCheckLocalDirTest::stopWhileUploadingGivesNoVerdict()
{
    const QString folder = slotFolder("S");
    QVERIFY(makeFile(folder + "big.bin", 3 * kChunk + 5, 16));
    slowUploads();
    m_pass->addFolder("001", folder, remoteRoot());
    m_recorder->start();
    waitForThirdChunk(*m_recorder);
    m_pass->stopBackup(false);
    QVERIFY(m_recorder->finish());
    QCOMPARE(m_recorder->run.verdict, -1);
    QCOMPARE(m_pass->queueSize(), 1);
    QCOMPARE(m_pass->backupState(), PassState::Idle);
    QCOMPARE(rowOf("001").at(BakDB::Status), "0");
    QCOMPARE(rowOf("000").at(BakDB::ETime), "0");
    QCOMPARE(rowOf(idOf("S", "big.bin")).at(BakDB::Status), "3");
}

void BakCheckLocalDirTest::stopWhilePausedGivesNoVerdict()
{
    const QString folder = slotFolder("SP");
    QVERIFY(makeFile(folder + "big.bin", 3 * kChunk + 5, 17));
    slowUploads();
    m_pass->addFolder("001", folder, remoteRoot());
    m_recorder->start();
    waitForThirdChunk(*m_recorder);
    m_pass->pauseBackup();
    QTRY_COMPARE_WITH_TIMEOUT(rowOf(idOf("SP", "big.bin")).value(BakDB::Status), QString("2"), 20000);
    m_pass->stopBackup(true);
    // The stop of a paused pass returns once the pass has ended.
    QVERIFY(m_pass->isFinished());
    QVERIFY(m_recorder->finish());
    QCOMPARE(m_recorder->run.verdict, -1);
    QCOMPARE(m_pass->queueSize(), 0);
    QCOMPARE(rowOf("001").at(BakDB::Status), "0");
    const QStringList big = rowOf(idOf("SP", "big.bin"));
    QCOMPARE(big.at(BakDB::Status), "3");
    QCOMPARE(big.at(BakDB::StatusText), "取消");
}

void BakCheckLocalDirTest::changeDuringUploadIsSentAgain_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("time set") << QStringLiteral("time");
    QTest::newRow("rewritten") << QStringLiteral("rewrite");
    QTest::newRow("appended to") << QStringLiteral("append");
    QTest::newRow("cut to half") << QStringLiteral("cut");
}

// The file changes while its third chunk is at the box: its upload ends with the change named
// and the box keeps nothing of it; the next pass sends the file as it is then.
void BakCheckLocalDirTest::changeDuringUploadIsSentAgain()
{
    QFETCH(QString, change);
    static int run = 0;
    const QString slot = QStringLiteral("CH%1").arg(++run);
    const QString folder = slotFolder(slot);
    const qint64 size = 3 * kChunk + 5;
    QVERIFY(makeFile(folder + "big.bin", size, 18));
    qint64 highest = -1;
    QObject scope;  // the recording ends with this test
    connect(m_pass.get(), &BakCheckLocalDirThread::valuechanged, &scope,
            [&](qlonglong, qlonglong progress) { highest = qMax<qint64>(highest, progress); });
    slowUploads();
    m_pass->addFolder("001", folder, remoteRoot());
    m_recorder->start();
    waitForThirdChunk(*m_recorder);
    {
        QFile file(folder + "big.bin");
        if (change == "time") {
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
        } else if (change == "rewrite") {
            QVERIFY(file.open(QIODevice::ReadWrite));
            QCOMPARE(file.write(randomBytes(kChunk, 19)), kChunk);
        } else if (change == "append") {
            QVERIFY(file.open(QIODevice::Append));
            QCOMPARE(file.write(randomBytes(1000, 20)), qint64(1000));
        } else {
            QVERIFY(file.resize(size / 2));
        }
    }
    QVERIFY(m_recorder->finish());
    QCOMPARE(m_recorder->run.verdict, 5);
    QCOMPARE(m_recorder->run.text, "备份完成，1个文件失败");
    const QStringList record = rowOf(idOf(slot, "big.bin"));
    QCOMPARE(record.at(BakDB::Success), "0");
    QCOMPARE(record.at(BakDB::StatusText), "文件在上传过程中被修改");
    QVERIFY(!QFileInfo::exists(boxDisk(remoteRoot() + slot + "/big.bin")));
    QVERIFY2(highest <= size, qPrintable(QString::number(highest)));

    m_box.sim.clearFaults();
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(m_recorder->run.uploaded, QStringList{"big.bin"});
    QCOMPARE(m_box.boxFile(remoteRoot() + slot + "/big.bin"), readFile(folder + "big.bin"));
    QCOMPARE(rowOf(idOf(slot, "big.bin")).at(BakDB::Success), "1");
}

void BakCheckLocalDirTest::foldersAreAskedForOncePerPass()
{
    const QString folder = slotFolder("T");
    QVERIFY(makeFile(folder + "top.txt", 10));
    QVERIFY(makeFile(folder + "a/one.txt", 10));
    QVERIFY(makeFile(folder + "a/two.txt", 10));
    QVERIFY(makeFile(folder + "a/b/three.txt", 10));
    QVERIFY(QDir().mkpath(folder + "c"));
    QVERIFY(QDir().mkpath(folder + "e/f"));
    QVERIFY(makeFile(folder + "d/skipped.exe", 10));
    setRules({"exe"}, 0);
    m_pass->addFolder("001", folder, remoteRoot());
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(m_recorder->run.verdict, 1);
    QStringList folders = m_recorder->run.folders;
    folders.sort();
    const QString root = remoteRoot() + "T";
    QCOMPARE(folders, (QStringList{root, root + "/a", root + "/a/b", root + "/c", root + "/e/f"}));
    QCOMPARE(m_pass->folderRequests(), 5);
    QVERIFY(QFileInfo(boxDisk(root + "/c")).isDir());
    QVERIFY(QFileInfo(boxDisk(root + "/e/f")).isDir());

    // Nothing to send: only the empty folders are asked for.
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(m_recorder->run.verdict, 3);
    folders = m_recorder->run.folders;
    folders.sort();
    QCOMPARE(folders, (QStringList{root + "/c", root + "/e/f"}));
}

void BakCheckLocalDirTest::onlyRegularFilesOfTheSlotAreSent()
{
    // The client's own folder (settings, this store) lies inside the chosen folder.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + '/';
    QVERIFY(QFileInfo(ClientFolders::basePath() + "/db/bakbase.db").exists());
    QVERIFY(makeFile(cache + "plain.txt", 10, 19));
    QVERIFY(makeFile(m_dir.filePath("outside/secret.txt"), 10, 20));
    QVERIFY(QFile::link(m_dir.filePath("outside/secret.txt"), cache + "link.txt"));
    QVERIFY(QFile::link(m_dir.filePath("outside"), cache + "linkdir"));
    QCOMPARE(::mkfifo(QFile::encodeName(cache + "pipe").constData(), 0600), 0);
    m_pass->addFolder("001", cache, remoteRoot());
    m_recorder->start();
    QVERIFY(m_recorder->finish(60000));
    QCOMPARE(m_recorder->run.verdict, 1);
    QCOMPARE(m_recorder->run.uploaded, QStringList{"plain.txt"});
}

void BakCheckLocalDirTest::signalsComeInOrder()
{
    QVERIFY(makeFile(slotFolder("O") + "only.txt", 10, 21));
    m_pass->addFolder("001", slotFolder("O"), remoteRoot());
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(m_recorder->run.events,
             (QStringList{"running", "getfiles", "filenamechanged", "filebakstart", "running",
                          "filebakend", "getfilesover"}));
}


void BakCheckLocalDirTest::recordsHoldQFileInfosValues_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<long>("nanoseconds");
    QTest::addColumn<int>("size");
    QTest::newRow("now") << qint64(-2) << 0L << 17;
    QTest::newRow("2001, late in its second") << qint64(1000000000) << 999999999L << 0;
    QTest::newRow("half a second before 1970") << qint64(-1) << 500000000L << 3;
    QTest::newRow("1960") << qint64(-315619200) << 250000000L << 1;
    QTest::newRow("2040") << qint64(2208988800) << 1000000L << 4096;
}

// The record's size and times are read with one stat instead of QFileInfo; they must be what
// QFileInfo gives, to the second, wherever the time lies.
void BakCheckLocalDirTest::recordsHoldQFileInfosValues()
{
    QFETCH(qint64, seconds);
    QFETCH(long, nanoseconds);
    QFETCH(int, size);
    const QString folder = m_dir.filePath(QStringLiteral("times/%1").arg(QTest::currentDataTag()));
    const QString path = folder + "/f.txt";
    QVERIFY(makeFile(path, size, 3));
    if (seconds != -2) {
        const struct timespec times[2] = {{time_t(seconds), nanoseconds},
                                          {time_t(seconds), nanoseconds}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }
    const QFileInfo info(path);
    const QDateTime born = info.birthTime();
    const qint64 created = (born.isValid() ? born : info.metadataChangeTime()).toSecsSinceEpoch();
    const qint64 modified = info.lastModified().toSecsSinceEpoch();

    const QuorixPC::BakFileInfo now =
        BackupRules::fileRecord(QDir::cleanPath(folder), "f.txt", "backup/U/备份/x/", "001");
    QCOMPARE(now.localPath, info.absoluteFilePath());
    QCOMPARE(now.targetPath, QString("backup/U/备份/x/f.txt"));
    QCOMPARE(now.size, qint64(size));
    QCOMPARE(now.modifiedTime, modified);
    QCOMPARE(now.createdTime, created);

    BackupWalk walk(folder + '/', QString());
    BackupWalk::Entry entry;
    QVERIFY(walk.next(entry));
    QCOMPARE(int(entry.kind), int(BackupWalk::Kind::File));
    QCOMPARE(entry.folderPath, info.absolutePath());
    QCOMPARE(entry.name, QString("f.txt"));
    QVERIFY(entry.stat.found && entry.stat.regular);
    QCOMPARE(entry.stat.size, qint64(size));
    QCOMPARE(entry.stat.modifiedTime, modified);
    QCOMPARE(entry.stat.createdTime, created);
    QVERIFY(!walk.next(entry));
}

// Folders before what they hold, every entry once; links, pipes and the excluded folder left out;
// an empty folder and one that cannot be read reported again as empty.
void BakCheckLocalDirTest::walkListsWhatTheFolderHolds()
{
    const QString root = m_dir.filePath("walk");
    QVERIFY(makeFile(root + "/a/one.txt", 1, 1));
    QVERIFY(makeFile(root + "/a/b/two.txt", 2, 2));
    QVERIFY(makeFile(root + "/.hidden", 3, 3));
    QVERIFY(makeFile(root + "/skip/inside.txt", 4, 4));
    QVERIFY(makeFile(m_dir.filePath("walk-outside/far.txt"), 5, 5));
    QVERIFY(QDir().mkpath(root + "/empty"));
    QVERIFY(QDir().mkpath(root + "/closed"));
    QVERIFY(makeFile(root + "/closed/unseen.txt", 6, 6));
    QVERIFY(QFile::link(m_dir.filePath("walk-outside"), root + "/linkdir"));
    QVERIFY(QFile::link(m_dir.filePath("walk-outside/far.txt"), root + "/link.txt"));
    QCOMPARE(::mkfifo(QFile::encodeName(root + "/pipe").constData(), 0600), 0);
    QCOMPARE(::chmod(QFile::encodeName(root + "/closed").constData(), 0), 0);
    // Root reads any folder: the unreadable one is only unreadable for others.
    const bool closedReadable = QDir(root + "/closed").entryList(QDir::Files).size() == 1;

    const QString real = QFileInfo(root).canonicalFilePath();
    BackupWalk walk(root + '/', real + "/skip");
    BackupWalk::Entry entry;
    QStringList seen;
    while (walk.next(entry)) {
        const char *kind = entry.kind == BackupWalk::Kind::File     ? "file"
                           : entry.kind == BackupWalk::Kind::Folder ? "folder"
                                                                     : "empty";
        QString place = entry.folderPath.mid(QDir::cleanPath(root).size());
        seen << QStringLiteral("%1 %2/%3").arg(kind, place, entry.name);
    }
    QCOMPARE(::chmod(QFile::encodeName(root + "/closed").constData(), 0755), 0);

    QStringList expected{"folder /a", "file /a/one.txt", "folder /a/b", "file /a/b/two.txt",
                         "file /.hidden", "folder /empty", "empty /empty", "folder /closed"};
    expected << (closedReadable ? QStringLiteral("file /closed/unseen.txt")
                                : QStringLiteral("empty /closed"));
    // The order within a folder is the file system's; compare what was seen, then the order
    // that matters: each folder before its contents.
    QStringList sortedSeen = seen, sortedExpected = expected;
    sortedSeen.sort();
    sortedExpected.sort();
    QCOMPARE(sortedSeen, sortedExpected);
    QVERIFY(seen.indexOf("folder /a") < seen.indexOf("file /a/one.txt"));
    QVERIFY(seen.indexOf("folder /a/b") < seen.indexOf("file /a/b/two.txt"));
    QCOMPARE(seen.indexOf("empty /empty"), seen.indexOf("folder /empty") + 1);
}

void BakCheckLocalDirTest::filesOfAnyDateAreSentOnce_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::newRow("1970") << qint64(13046400);
    QTest::newRow("1960") << qint64(-315619200);
    QTest::newRow("1980") << qint64(315532800);
    QTest::newRow("2100") << qint64(4102444800);
    QTest::newRow("2446") << qint64(15021158400);
}

// A file is backed up once whatever its date, one from a camera with a wrong clock included: a
// second and a third pass send nothing, and no copy piles up beside it on the box.
void BakCheckLocalDirTest::filesOfAnyDateAreSentOnce()
{
    QFETCH(qint64, seconds);
    // The new user's default: a second upload would be kept beside the first as "t(1).bin".
    setRules({}, 0, false);
    const QString slot = QStringLiteral("D") + QTest::currentDataTag();
    const QString path = slotFolder(slot) + "t.bin";
    QVERIFY(makeFile(path, 100, 5));
    QVERIFY(setModified(path, seconds, 250000000));
    QCOMPARE(BackupRules::statPath(path).modifiedSeconds, seconds);
    m_pass->addFolder("001", slotFolder(slot), remoteRoot());
    for (int pass = 1; pass <= 3; ++pass) {
        m_recorder->start();
        QVERIFY(m_recorder->finish());
        QCOMPARE(m_recorder->run.verdict, pass == 1 ? 1 : 3);
        QCOMPARE(uploadsAtTheBox(), pass == 1 ? 1 : 0);
    }
    QCOMPARE(boxFiles(slot), QStringList{"t.bin"});
    QCOMPARE(m_box.boxFile(remoteRoot() + slot + "/t.bin"), readFile(path));
}

void BakCheckLocalDirTest::editsAreSentWhateverTheirDate_data()
{
    QTest::addColumn<int>("newSize");
    QTest::addColumn<qint64>("dateShift");
    QTest::newRow("same size, dated back a day") << 1000 << qint64(-86400);
    QTest::newRow("new size, same date") << 1200 << qint64(0);
    QTest::newRow("same size, date restored") << 1000 << qint64(0);
    QTest::newRow("same size, dated a day later") << 1000 << qint64(86400);
}

// A file rewritten in place after its backup is sent at the next pass whatever date it is left
// with, once.
void BakCheckLocalDirTest::editsAreSentWhateverTheirDate()
{
    QFETCH(int, newSize);
    QFETCH(qint64, dateShift);
    const QString slot = QStringLiteral("E%1").arg(QTest::currentDataTag()).remove(' ').remove(',');
    const QString path = slotFolder(slot) + "f.bin";
    QVERIFY(makeFile(path, 1000, 11));
    m_pass->addFolder("001", slotFolder(slot), remoteRoot());
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(uploadsAtTheBox(), 1);

    const BackupRules::FileStat before = BackupRules::statPath(path);
    {
        // In place: the same file (inode), new bytes.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        const QByteArray bytes = randomBytes(newSize, 12);
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
    }
    QVERIFY(setModified(path, before.modifiedSeconds + dateShift, before.modifiedNanoseconds));
    QCOMPARE(BackupRules::statPath(path).inode, before.inode);

    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(m_recorder->run.verdict, 1);
    QCOMPARE(m_recorder->run.uploaded, QStringList{"f.bin"});
    QCOMPARE(m_box.boxFile(remoteRoot() + slot + "/f.bin"), readFile(path));
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(uploadsAtTheBox(), 0);
}

// A store from before stamps were kept: each file is judged once by its record's start time and
// size, and from then on by the stamp that check left, which finds an edit the old way misses.
void BakCheckLocalDirTest::recordsWithoutStampsAreJudgedOnceTheOldWay()
{
    const QString folder = slotFolder("OLD");
    QVERIFY(makeFile(folder + "future.bin", 100, 21));
    QVERIFY(setModified(folder + "future.bin", 4102444800, 0));
    QVERIFY(makeFile(folder + "kept.bin", 100, 22));
    m_pass->addFolder("001", folder, remoteRoot());
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(uploadsAtTheBox(), 2);

    // What an older client left: the same records, no stamps.
    BakDB *store = BakDB::instance();
    QVERIFY(store->executeSql("drop table \"" + store->tableName() + "_stamp\""));
    QVERIFY(store->openForSession("u1", "SN1"));
    QVERIFY(!store->fileStatesOf({idOf("OLD", "kept.bin")}).value(idOf("OLD", "kept.bin")).stamped);

    // The old way sends the file dated after its upload once more, and finds the other backed up.
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(m_recorder->run.uploaded, QStringList{"future.bin"});
    QVERIFY(store->fileStatesOf({idOf("OLD", "kept.bin")}).value(idOf("OLD", "kept.bin")).stamped);

    // The same size, dated back a day: by the old way never sent; by the stamp the check left,
    // sent now.
    const BackupRules::FileStat before = BackupRules::statPath(folder + "kept.bin");
    QVERIFY(writeFile(folder + "kept.bin", randomBytes(100, 23)));
    QVERIFY(setModified(folder + "kept.bin", before.modifiedSeconds - 86400, 0));
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(m_recorder->run.uploaded, QStringList{"kept.bin"});
    QCOMPARE(m_box.boxFile(remoteRoot() + "OLD/kept.bin"), readFile(folder + "kept.bin"));

    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(uploadsAtTheBox(), 0);
}

void BakCheckLocalDirTest::touchedFilesAreNotSentAgain_data()
{
    addTouchRows();
}

// Files whose inode or change time moved while their bytes stayed are not sent again: with the
// new user's default (no overwriting) each would have left a "(1)" copy on the box. Their content
// is read once, then their records say what they are now and the next pass reads nothing. An edit
// that kept the file's exact time is sent.
void BakCheckLocalDirTest::touchedFilesAreNotSentAgain()
{
    QFETCH(int, how);
    QFETCH(int, sent);
    constexpr int kFiles = 30;
    // The edit is sent in the place of the file, so that the box holds the tree as it is here.
    setRules({}, 0, sent > 0);
    const QString slot = QStringLiteral("T%1").arg(how);
    const QString folder = m_dir.filePath(slot);
    QVERIFY(makeTree(folder, kFiles));
    m_pass->addFolder("001", slotFolder(slot), remoteRoot());
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(uploadsAtTheBox(), kFiles);

    QString why;
    bool unsupported = false;
    if (!touchTree(Touch(how), folder, &why, &unsupported)) {
        if (unsupported)
            QSKIP(qPrintable(why));
        QFAIL(qPrintable(why));
    }
    ContentChecks checks;
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(m_recorder->run.uploaded.size(), sent);
    QCOMPARE(m_recorder->run.verdict, sent > 0 ? 1 : 3);
    // Only the files whose stamps moved are read: every one, or the edited one.
    QCOMPARE(checks.count(), Touch(how) == Touch::EditKeepingDate ? 1 : kFiles);
    const QString boxFolder = boxDisk(remoteRoot() + slot);
    QCOMPARE(treeFiles(boxFolder), treeFiles(folder));
    for (const QString &file : treeFiles(folder))
        QVERIFY2(m_box.boxFile(remoteRoot() + slot + '/' + file) == readFile(folder + '/' + file),
                 qPrintable(file));
    const BakRecordStates records = BakDB::instance()->fileStates("001");
    QCOMPARE(records.size(), kFiles);
    for (const QString &file : treeFiles(folder)) {
        const BakFileState *record = records.find(idOf(slot, file));
        QVERIFY2(record && record->success, qPrintable(file));
        QVERIFY2(BakDB::instance()->keptDigest(idOf(slot, file), record->stamp).size() == 16, qPrintable(file));
    }

    checks.reset();
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(uploadsAtTheBox(), 0);
    QCOMPARE(checks.count(), 0);
}

// Records kept before digests were (stamps alone): a touched file is judged by its size and
// time, and takes its digest then, which tells the next edit that keeps the time.
void BakCheckLocalDirTest::recordsWithoutDigestsTakeOneWhenTouched()
{
    const QString folder = m_dir.filePath("NODIGEST");
    QVERIFY(makeTree(folder, 10, 300));
    m_pass->addFolder("001", slotFolder("NODIGEST"), remoteRoot());
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(uploadsAtTheBox(), 10);

    BakDB *store = BakDB::instance();
    QVERIFY(store->executeSql("drop table \"" + store->tableName() + "_digest\""));
    QVERIFY(store->openForSession("u1", "SN1"));
    const QString first = idOf("NODIGEST", treeFiles(folder).first());
    const auto keptDigest = [&] { return store->keptDigest(first, store->fileStatesOf({first}).value(first).stamp); };
    QVERIFY(keptDigest().isEmpty());

    QString why;
    QVERIFY2(touchTree(Touch::Chmod, folder, &why), qPrintable(why));
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(uploadsAtTheBox(), 0);
    QCOMPARE(keptDigest(), QCryptographicHash::hash(readFile(folder + '/' + treeFiles(folder).first()),
                                                    QCryptographicHash::Md5));

    QVERIFY2(touchTree(Touch::EditKeepingDate, folder, &why), qPrintable(why));
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(m_recorder->run.uploaded, QStringList{treeFiles(folder).first().section('/', -1)});
    QCOMPARE(m_box.boxFile(remoteRoot() + "NODIGEST/" + treeFiles(folder).first()),
             readFile(folder + '/' + treeFiles(folder).first()));
}

void BakCheckLocalDirTest::timesOfACoarserGrainAreSettledByContent_data()
{
    // The file is sent with a time 1.7 s past an even second; then its time becomes another.
    QTest::addColumn<qint64>("seconds");  // the new time, from that even second
    QTest::addColumn<int>("nanoseconds");
    QTest::addColumn<bool>("edited");
    QTest::addColumn<int>("sent");
    QTest::newRow("same bytes, the whole second kept (1 s grain)") << qint64(1) << 0 << false << 0;
    QTest::newRow("same bytes, the even second kept (FAT)") << qint64(0) << 0 << false << 0;
    QTest::newRow("other bytes, the even second kept") << qint64(0) << 0 << true << 1;
    QTest::newRow("same bytes, a whole second 2.7 s away") << qint64(-1) << 0 << false << 1;
    QTest::newRow("same bytes, another fraction") << qint64(1) << 200000000 << false << 1;
}

// A file stamped at a finer grain than its file system keeps now (the tree moved to a stick, the
// stick's driver rounding), its time within the two seconds of FAT: its content decides. Any
// other move of the time sends the file, as before.
void BakCheckLocalDirTest::timesOfACoarserGrainAreSettledByContent()
{
    QFETCH(qint64, seconds);
    QFETCH(int, nanoseconds);
    QFETCH(bool, edited);
    QFETCH(int, sent);
    static int row = 0;
    const QString slot = QStringLiteral("G%1").arg(++row);
    const QString path = slotFolder(slot) + "p.jpg";
    QVERIFY(makeFile(path, 3000, 41));
    constexpr qint64 kEven = 1600000000;
    QVERIFY(setModified(path, kEven + 1, 700000000));
    m_pass->addFolder("001", slotFolder(slot), remoteRoot());
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(uploadsAtTheBox(), 1);

    if (edited)
        QVERIFY(writeFile(path, randomBytes(3000, 42)));
    QVERIFY(setModified(path, kEven + seconds, nanoseconds));
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(m_recorder->run.uploaded.size(), sent);
    QCOMPARE(m_box.boxFile(remoteRoot() + slot + "/p.jpg"), readFile(path));
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(uploadsAtTheBox(), 0);
}

void BakCheckLocalDirTest::aStickMountedAgainSendsNothing_data()
{
    QTest::addColumn<int>("format");
    QTest::newRow("ext4") << int(StickFormat::Ext4);
    QTest::newRow("FAT (fusefat)") << int(StickFormat::Fat);
    QTest::newRow("exFAT (exfat-fuse)") << int(StickFormat::ExFat);
}

// A stick of 300 photos backed up, unmounted and mounted again, twice: the FUSE drivers number
// its files anew at each mount, which is no change of their content, and keep their sizes and
// times. Nothing is sent, no file is read to settle it, no "(1)" copy appears on the box (no
// overwriting), and every record still says success. A file edited while the stick was away is
// sent.
void BakCheckLocalDirTest::aStickMountedAgainSendsNothing()
{
    QFETCH(int, format);
    const auto kind = StickFormat(format);
    if (::geteuid() != 0)
        QSKIP("mounting a stick's image needs root");
    if (!StickImage::missingTool(kind).isEmpty())
        QSKIP(qPrintable("missing " + StickImage::missingTool(kind)));
    constexpr int kFiles = 300;
    setRules({}, 0, false);
    const QString base = m_dir.filePath(QStringLiteral("stick%1").arg(format));
    const QString slot = QStringLiteral("STICK%1").arg(format);
    StickImage stick(kind, base, base + '/' + slot, 128);
    QVERIFY(stick.made());
    QVERIFY(stick.mount());
    const QString folder = stick.mountPoint();
    QVERIFY(makeTree(folder, kFiles, 700));
    m_pass->addFolder("001", folder + '/', remoteRoot());
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QCOMPARE(uploadsAtTheBox(), kFiles);

    for (int mount = 1; mount <= 2; ++mount) {
        QHash<QString, quint64> inodes;
        for (const QString &file : treeFiles(folder))
            inodes.insert(file, BackupRules::statPath(folder + '/' + file).inode);
        QVERIFY(stick.unmount());
        QVERIFY(stick.mount());
        // A file manager shows the stick first, in another order each time (newest name first,
        // then oldest): the FUSE drivers number files in the order they are first looked at.
        QStringList shown = treeFiles(folder);
        if (mount == 1)
            std::reverse(shown.begin(), shown.end());
        int renumbered = 0;
        for (const QString &file : shown)
            renumbered += BackupRules::statPath(folder + '/' + file).inode != inodes.value(file);
        if (kind != StickFormat::Ext4)
            QVERIFY(renumbered > kFiles / 2);
        ContentChecks checks;
        m_recorder->start();
        QVERIFY(m_recorder->finish());
        const QStringList onBox = treeFiles(boxDisk(remoteRoot() + slot));
        const int copies = int(std::count_if(onBox.begin(), onBox.end(),
                                             [](const QString &f) { return f.contains(QLatin1String("(1)")); }));
        qInfo("%s, mount %d: %d of %d files numbered anew; %d uploads, %d copies on the box, %d files "
              "read to settle them",
              stickFormatName(kind), mount + 1, renumbered, kFiles, int(m_recorder->run.uploaded.size()),
              copies, checks.count());
        QCOMPARE(m_recorder->run.uploaded, QStringList());
        QCOMPARE(m_recorder->run.verdict, 3);
        QCOMPARE(checks.count(), 0);
        QCOMPARE(onBox, treeFiles(folder));
        const BakRecordStates records = BakDB::instance()->fileStates("001");
        QCOMPARE(records.size(), kFiles);
        for (const QString &file : treeFiles(folder)) {
            const BakFileState *record =
                records.find(BackupRules::recordId(folder + '/' + file, remoteRoot() + slot + '/' + file));
            QVERIFY2(record && record->success, qPrintable(file));
        }
    }
    for (const QString &file : treeFiles(folder))
        QVERIFY2(m_box.boxFile(remoteRoot() + slot + '/' + file) == readFile(folder + '/' + file), qPrintable(file));

    // Edited elsewhere: one file grows, one keeps its size and gets a new time.
    const QString grown = QStringLiteral("d3/IMG_0031.JPG");
    const QString retimed = QStringLiteral("d7/IMG_0072.JPG");
    QVERIFY(stick.unmount());
    QVERIFY(stick.mount());
    {
        QFile file(folder + '/' + grown);
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write("more"), qint64(4));
    }
    {
        // Both times, as touch sets them: these FUSE drivers drop a modification time set alone.
        struct timespec times[2];
        times[0].tv_sec = time_t(QDateTime::currentSecsSinceEpoch() - 3 * 86400);
        times[0].tv_nsec = 0;
        times[1] = times[0];
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(folder + '/' + retimed).constData(), times, 0), 0);
    }
    QVERIFY(stick.unmount());
    QVERIFY(stick.mount());
    ContentChecks checks;
    m_recorder->start();
    QVERIFY(m_recorder->finish());
    QStringList sent = m_recorder->run.uploaded;
    sent.sort();
    QCOMPARE(sent, (QStringList{QFileInfo(grown).fileName(), QFileInfo(retimed).fileName()}));
    QCOMPARE(checks.count(), 0);
}

QTEST_GUILESS_MAIN(BakCheckLocalDirTest)
#include "tst_BakCheckLocalDir.moc"

void BakCheckLocalDirTest::namesThatAreNotUtf8AreFailedRecords()
{
    OddNamesTree tree;
    QVERIFY(makeOddNamesTree(slotFolder("Odd"), tree));
    m_pass->addFolder("001", slotFolder("Odd"), remoteRoot());
    const QString target = remoteRoot() + "Odd/";
    const QString failure = "文件名不是有效的UTF-8编码";

    for (int pass = 1; pass <= 2; ++pass) {
        m_recorder->start();
        QVERIFY(m_recorder->finish());
        QCOMPARE(m_recorder->run.verdict, 5);
        QCOMPARE(m_recorder->run.text, QString("备份完成，%1个文件失败").arg(tree.unsendable()));
        // The first pass sends every sendable file once; the next sends nothing again.
        QCOMPARE(m_recorder->run.uploaded.size(), pass == 1 ? tree.files.size() - tree.unsendable() : 0);

        // One record per file, each under an id of its own: the successes each hold the bytes
        // of the file they name, the failures say why.
        QList<QStringList> rows;
        BakDB::instance()->getHistoryPage(rows, 0, 100);
        QCOMPARE(rows.size(), tree.files.size());
        QSet<QString> ids;
        QMap<QString, int> failures;
        QMap<QString, QByteArray> sent;
        for (const QStringList &row : qAsConst(rows)) {
            ids.insert(row.at(BakDB::Id));
            const QString relative = row.at(BakDB::TarPath).mid(target.size());
            QCOMPARE(row.at(BakDB::SrcPath), slotFolder("Odd") + relative);
            if (row.at(BakDB::Success) == "1") {
                QCOMPARE(row.at(BakDB::StatusText), QString());
                sent.insert(relative, m_box.boxFile(row.at(BakDB::TarPath)));
            } else {
                QCOMPARE(row.at(BakDB::StatusText), failure);
                ++failures[relative];
            }
        }
        QCOMPARE(ids.size(), tree.files.size());
        QCOMPARE(sent, tree.sendable());
        QMap<QString, int> expected;
        for (const OddNamesTree::File &file : qAsConst(tree.files))
            if (!file.sendable)
                ++expected[file.text];
        QCOMPARE(failures, expected);
    }
    // Nothing else reached the box: no folder of a look-alike name was made empty, no file
    // holds the bytes of the file its name reads like.
    const QMap<QString, QString> onBox = tree.sendableTree();
    QCOMPARE(treeOf(boxDisk(target)), onBox);
}
