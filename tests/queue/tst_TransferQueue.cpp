// The transfer controller with real task threads against the box double: queue limits, states,
// pause, resume and cancel, the end of runs, restore from the stores.
#include "QueueFixture.h"
#include "../transfers/FolderTrees.h"
#include "SmallDisk.h"

#include "TaskId.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

using namespace queue_test;
using namespace transfers_test;

class TransferQueueTest : public QObject, protected ControllerFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void queuesRefuseASixthTaskAndDuplicates();
    void stateFollowsTheRunningTasks_data();
    void stateFollowsTheRunningTasks();
    void pausedTaskResumesFromItsRow();
    void startWhileThePausedRunEnds_data();
    void startWhileThePausedRunEnds();
    void heldTasksStayStoppedOnAutomaticStart();
    void cancelAllRemovesIdleAndCancelsRunning();
    void doneAndFailedRunsLeaveTheQueue();
    void eachRunEndKeepsItsStoredStatus_data();
    void eachRunEndKeepsItsStoredStatus();
    void kindAndAreaKeepTheirStoredValues_data();
    void kindAndAreaKeepTheirStoredValues();
    void folderSizeIsMeasuredOutsideTheLock();
    void foldersTravelBothWays();
    void failedFilesOfAFolderUploadAreSentAgain();
    void recordNamesTheFilesStillNotSent();
    void resumedFolderUploadCountsTheFailuresBeforeItsPause();
    void resumedReuploadCountsWhatWasSentBefore();
    void restoreListsUnfinishedRowsAndFailedFiles();
    void quitPausesRunningTasksForTheNextSession();
    void failedFilesMakeOneReuploadRecord();
    void cancelledPausedDownloadLeavesNothingForTheNext();
    void cancelledPausedFolderDownloadLeavesNothingForTheNext();
    void foreignTemporaryFileIsNotContinued_data();
    void foreignTemporaryFileIsNotContinued();
    void retryAfterAFullDiskContinuesWhatItKept();
    void retryAfterALostConnectionContinuesWhatItKept();
    void quitListsWhatTheDownloadHolds_data();
    void quitListsWhatTheDownloadHolds();

private:
    // Pauses a download once its temporary file holds bytes, cancels it while it is stopped and
    // checks that the temporary file went with it.
    void pauseThenCancel(const QString &id, const QString &temp);
    QString local(const QString &name) const { return m_dir.filePath(name); }
    QString makeFile(const QString &name, qint64 size, quint32 seed);
    void stall(const std::string &route) { m_box.sim.setFault(route, boxsim::Fault{.stall = true}); }
};

void TransferQueueTest::initTestCase()
{
    startBox();
}

void TransferQueueTest::init()
{
    openController();
}

void TransferQueueTest::cleanup()
{
    closeController();
}

QString TransferQueueTest::makeFile(const QString &name, qint64 size, quint32 seed)
{
    const QString path = local(name);
    QDir().mkpath(QFileInfo(path).path());
    writeFile(path, randomBytes(size, seed));
    return path;
}

void TransferQueueTest::queuesRefuseASixthTaskAndDuplicates()
{
    for (int i = 0; i < 5; ++i)
        QVERIFY(m_controller->addUploadTask(task(0, local(QString("f%1").arg(i)), "share/q/"), false));
    const int emitted = m_log->lines.size();
    QVERIFY(!m_controller->addUploadTask(task(0, local("f5"), "share/q/"), false));
    QCOMPARE(m_log->lines.size(), emitted);
    QCOMPARE(m_controller->taskCount(TransferListKind::NormalUploads), 5);

    // The same source and target twice, for downloads too; another queue is not affected.
    QVERIFY(m_controller->addDownloadTask(task(2, "share/a.txt", local("a.txt")), false));
    QVERIFY(!m_controller->addDownloadTask(task(2, "share/a.txt", local("a.txt")), false));
    QVERIFY(m_controller->addDownloadTask(task(2, "share/a.txt", local("b.txt")), false));
    QVERIFY(m_controller->addSafeboxUploadTask(task(0, local("f0"), "share/q/", 2), false));
    QCOMPARE(m_controller->taskCount(TransferListKind::NormalDownloads), 2);
    QCOMPARE(m_controller->taskCount(TransferListKind::SafeboxUploads), 1);
    QCOMPARE(m_controller->taskCount(TransferListKind::SafeboxDownloads), 0);
    QCOMPARE(m_controller->taskCount(TransferListKind(9)), 0);
    // Nothing is stored before a task runs.
    QVERIFY(!TransfDB::instance()->contains(transferTaskId(local("f0"), "share/q/")));
}

void TransferQueueTest::stateFollowsTheRunningTasks_data()
{
    QTest::addColumn<int>("queued");
    QTest::addColumn<int>("running");
    QTest::addColumn<int>("state");
    QTest::newRow("empty") << 0 << 0 << 2;
    QTest::newRow("three queued, none running") << 3 << 0 << 1;
    QTest::newRow("three queued, two running") << 3 << 2 << 3;
    QTest::newRow("three queued, three running") << 3 << 3 << 0;
}

void TransferQueueTest::stateFollowsTheRunningTasks()
{
    QFETCH(int, queued);
    QFETCH(int, running);
    QFETCH(int, state);
    stall(kUploadRoute);
    for (int i = 0; i < queued; ++i) {
        const QString file = makeFile(QString("s%1.bin").arg(i), 1000, i);
        QVERIFY(m_controller->addUploadTask(task(0, file, "share/s/s.bin"), i < running));
    }
    int started = 0;
    QTRY_COMPARE((started = 0, [&] { for (const QString &l : m_log->starting("running ")) started += l.endsWith(" 1"); }(), started), running);
    QCOMPARE(int(m_controller->transferState(TransferListKind::NormalUploads)), state);
    QCOMPARE(int(m_controller->transferState(TransferListKind(7))), 2);

    // A second pause of the same task does not count twice.
    if (running > 0) {
        const QString id = transferTaskId(local("s0.bin"), "share/s/s.bin");
        m_controller->pauseTask(id);
        m_controller->pauseTask(id);
        QTRY_VERIFY(m_log->has("running " + id + " 0"));
        QTRY_COMPARE(int(m_controller->transferState(TransferListKind::NormalUploads)), running == 1 ? 1 : 3);
    }
}

void TransferQueueTest::pausedTaskResumesFromItsRow()
{
    const qint64 size = 5 * kChunk + 1234;
    const QString file = makeFile("resume.bin", size, 7);
    const QString remote = "share/r/resume.bin";
    const QString id = transferTaskId(file, remote);
    m_box.sim.setFault(kUploadRoute, boxsim::Fault{.delayMs = 150});
    QVERIFY(m_controller->addUploadTask(task(0, file, remote, 0, size), true));

    // Pause once the box has confirmed two chunks.
    QTRY_VERIFY_WITH_TIMEOUT(storedRow(id).value(TransfDB::FSendSize).toLongLong() >= 2 * kChunk, 20000);
    m_controller->pauseTask(id);
    QTRY_VERIFY(m_log->has("running " + id + " 0"));
    QVERIFY(m_controller->joinRunning(10000));
    QStringList row = storedRow(id);
    QCOMPARE(row.at(TransfDB::Status), "2");
    QCOMPARE(row.at(TransfDB::History), "0");
    const qint64 confirmed = row.at(TransfDB::FSendSize).toLongLong();
    QVERIFY(confirmed >= 2 * kChunk && confirmed % kChunk == 0);
    const QString pid = row.at(TransfDB::Pid);
    QVERIFY(!pid.isEmpty() && pid != "0");
    QCOMPARE(m_controller->taskCount(TransferListKind::NormalUploads), 1);
    QCOMPARE(int(m_controller->transferState(TransferListKind::NormalUploads)), 1);

    const size_t before = m_box.requestsTo(kUploadRoute).size();
    m_box.sim.clearFaults();
    m_controller->resumeTask(id);
    QTRY_VERIFY_WITH_TIMEOUT(m_log->has("uploaddone " + remote), 20000);
    QTRY_VERIFY(m_log->has("itemfinished " + id + " 0"));
    QVERIFY(m_box.boxFile(remote) == readFile(file));
    row = storedRow(id);
    QCOMPARE(row.at(TransfDB::Status), "1");
    QCOMPARE(row.at(TransfDB::History), "1");
    QCOMPARE(m_controller->taskCount(TransferListKind::NormalUploads), 0);
    QCOMPARE(int(m_controller->transferState(TransferListKind::NormalUploads)), 2);

    // The resumed run asked the box to continue from the stored point with the stored upload id.
    // The chunk cut by the pause may be logged after the count above, and without its form
    // fields when the cut came mid-body: only complete requests count, and the resumed run's
    // first one has the lowest offset of them.
    // A cut chunk whose body had reached the box whole is still handled by it, and on a busy
    // machine after chunks of the resumed run: the box then holds fewer bytes than the run has
    // sent, refuses its next chunk, and the run starts over under a new upload id, as it must.
    // What comes after that refusal is a new upload.
    const auto requests = m_box.requestsTo(kUploadRoute);
    QVERIFY(requests.size() > before);
    qint64 lowestOffset = -1;
    for (size_t i = before; i < requests.size(); ++i) {
        if (boxLostTheUpload(requests[i].errorCode))
            break;
        const auto offset = requests[i].params.find("offset");
        const auto requestPid = requests[i].params.find("pid");
        if (offset == requests[i].params.end() || requestPid == requests[i].params.end())
            continue;
        QCOMPARE(QString::fromStdString(requestPid->second), pid);
        const qint64 value = QString::fromStdString(offset->second).toLongLong();
        if (lowestOffset < 0 || value < lowestOffset)
            lowestOffset = value;
    }
    QCOMPARE(lowestOffset, confirmed);
}

void TransferQueueTest::startWhileThePausedRunEnds_data()
{
    // How the start is asked for, whether it comes before or after the pause report reached this
    // thread, and whether a second pause follows it.
    QTest::addColumn<bool>("startAll");
    QTest::addColumn<bool>("afterReport");
    QTest::addColumn<bool>("pauseAgain");
    QTest::newRow("resume right after the pause") << false << false << false;
    QTest::newRow("resume right after the pause report") << false << true << false;
    QTest::newRow("start all right after pause all") << true << false << false;
    QTest::newRow("start all right after the pause report") << true << true << false;
    QTest::newRow("a second pause wins") << false << false << true;
}

void TransferQueueTest::startWhileThePausedRunEnds()
{
    QFETCH(bool, startAll);
    QFETCH(bool, afterReport);
    QFETCH(bool, pauseAgain);
    const qint64 size = 4 * kChunk + 99;
    const QString name = QStringLiteral("quick-%1.bin").arg(QTest::currentDataTag()).replace(' ', '-');
    const QString file = makeFile(name, size, 11);
    const QString remote = "share/q/" + name;
    const QString id = transferTaskId(file, remote);
    m_box.sim.setFault(kUploadRoute, boxsim::Fault{.delayMs = 150});
    QVERIFY(m_controller->addUploadTask(task(0, file, remote, 0, size), true));
    QTRY_VERIFY_WITH_TIMEOUT(m_log->has("running " + id + " 1"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(storedRow(id).value(TransfDB::FSendSize).toLongLong() >= kChunk, 20000);

    if (startAll)
        m_controller->pauseAllUploads(true);
    else
        m_controller->pauseTask(id);
    if (afterReport)
        QTRY_VERIFY(m_log->has("running " + id + " 0"));
    // The run is still ending (the box holds every chunk for a while): the start must not be lost.
    if (startAll)
        m_controller->startAllUploads(true);
    else
        m_controller->resumeTask(id);
    if (pauseAgain)
        m_controller->pauseTask(id);
    m_box.sim.clearFaults();

    if (pauseAgain) {
        QTRY_VERIFY(m_log->has("running " + id + " 0"));
        QVERIFY(m_controller->joinRunning(10000));
        // Give a wrongly kept start the chance to run.
        QTest::qWait(300);
        QVERIFY(m_controller->joinRunning(10000));
        QCOMPARE(m_controller->taskCount(TransferListKind::NormalUploads), 1);
        QCOMPARE(int(m_controller->transferState(TransferListKind::NormalUploads)), 1);
        QVERIFY(!m_log->has("uploaddone " + remote));
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_log->has("uploaddone " + remote), 20000);
    QVERIFY(m_box.boxFile(remote) == readFile(file));
    QCOMPARE(m_controller->taskCount(TransferListKind::NormalUploads), 0);
}

void TransferQueueTest::heldTasksStayStoppedOnAutomaticStart()
{
    stall(kUploadRoute);
    const QString a = makeFile("held-a.bin", 100, 1);
    const QString b = makeFile("held-b.bin", 100, 2);
    const QString c = makeFile("held-c.bin", 100, 3);
    QVERIFY(m_controller->addUploadTask(task(0, a, "share/h/a"), true));
    QVERIFY(m_controller->addUploadTask(task(0, b, "share/h/b"), true));
    QVERIFY(m_controller->addUploadTask(task(0, c, "share/h/c"), false));  // restored, never run
    const QString idA = transferTaskId(a, "share/h/a");
    const QString idB = transferTaskId(b, "share/h/b");
    const QString idC = transferTaskId(c, "share/h/c");
    QTRY_COMPARE(int(m_controller->transferState(TransferListKind::NormalUploads)), 3);

    m_controller->pauseTask(idA);                 // the user's pause
    QTRY_VERIFY(m_log->has("running " + idA + " 0"));
    QTRY_VERIFY(m_log->count("running " + idA + " 0") == 2);  // the engine's report and the end
    m_controller->pauseAllUploads(false);         // the box starts moving its backup folder
    QVERIFY(m_controller->joinRunning(10000));
    QTRY_COMPARE(int(m_controller->transferState(TransferListKind::NormalUploads)), 1);

    const int runningBefore = m_log->count("running " + idB + " 1");
    m_controller->startAllUploads(false);         // the move has ended
    QTRY_COMPARE(m_log->count("running " + idB + " 1"), runningBefore + 1);
    QCOMPARE(m_log->count("running " + idA + " 1"), 1);
    QCOMPARE(m_log->count("running " + idC + " 1"), 0);

    m_controller->startAllUploads(true);          // the window's start-all
    QTRY_COMPARE(m_log->count("running " + idA + " 1"), 2);
    QTRY_COMPARE(m_log->count("running " + idC + " 1"), 1);
    QTRY_COMPARE(int(m_controller->transferState(TransferListKind::NormalUploads)), 0);
}

void TransferQueueTest::cancelAllRemovesIdleAndCancelsRunning()
{
    stall(kUploadRoute);
    QStringList running;
    QStringList idle;
    for (int i = 0; i < 5; ++i) {
        const QString file = makeFile(QString("c%1.bin").arg(i), 100, i);
        const bool start = i < 2;
        QVERIFY(m_controller->addUploadTask(task(0, file, "share/c/x"), start));
        (start ? running : idle) << transferTaskId(file, "share/c/x");
    }
    QTRY_COMPARE(int(m_controller->transferState(TransferListKind::NormalUploads)), 3);
    for (const QString &id : running)
        QTRY_VERIFY(storedRow(id).size() == TransfDB::kColumns);

    m_controller->cancelAllUploads();
    // The idle ones leave at once, on this thread.
    for (const QString &id : idle)
        QCOMPARE(m_log->count("itemfinished " + id + " 0"), 1);
    QVERIFY(m_controller->joinRunning(10000));
    for (const QString &id : running) {
        QTRY_COMPARE(m_log->count("itemfinished " + id + " 0"), 1);
        const QStringList row = storedRow(id);
        QCOMPARE(row.at(TransfDB::Status), "3");
        QCOMPARE(row.at(TransfDB::History), "1");
    }
    QCOMPARE(m_controller->taskCount(TransferListKind::NormalUploads), 0);
    QCOMPARE(int(m_controller->transferState(TransferListKind::NormalUploads)), 2);
    QVERIFY(m_log->starting("uploaddone").isEmpty());
}

void TransferQueueTest::doneAndFailedRunsLeaveTheQueue()
{
    const QByteArray bytes = randomBytes(300000, 9);
    m_box.putFile("share/d/photo.bin", bytes);
    const QString target = local("down/photo.bin");
    QDir().mkpath(local("down"));
    QVERIFY(m_controller->addDownloadTask(task(2, "share/d/photo.bin", target, 0, bytes.size()), true));
    const QString downId = transferTaskId("share/d/photo.bin", target);
    QTRY_VERIFY(m_log->has("downdone photo.bin"));
    QTRY_VERIFY(m_log->has("itemfinished " + downId + " 2"));
    QCOMPARE(readFile(target), bytes);
    QVERIFY(!QFileInfo::exists(target + ".tempdata"));
    QCOMPARE(storedRow(downId).at(TransfDB::Status), "1");
    // The done-signal comes before the end and the new state.
    const int done = m_log->lines.indexOf("downdone photo.bin");
    QVERIFY(done < m_log->lines.indexOf("itemfinished " + downId + " 2"));
    QVERIFY(done < m_log->lines.lastIndexOf("state 1 2"));

    const QString missing = local("no-such-file.bin");
    QVERIFY(m_controller->addSafeboxUploadTask(task(0, missing, "share/d/x.bin", 2), true));
    const QString failedId = transferTaskId(missing, "share/d/x.bin");
    QTRY_VERIFY(m_log->has("itemfinished " + failedId + " 0"));
    const QStringList row = storedRow(failedId);
    QCOMPARE(row.at(TransfDB::Status), "4");
    QCOMPARE(row.at(TransfDB::History), "1");
    QCOMPARE(row.at(TransfDB::StatusText), QStringLiteral("文件不存在"));
    QCOMPARE(row.at(TransfDB::Area), "2");
    QVERIFY(m_log->starting("uploaddone").isEmpty());
}

void TransferQueueTest::eachRunEndKeepsItsStoredStatus_data()
{
    // How the run ends, the status and history flag its row keeps (earlier sessions' stores and
    // the history lists read these numbers), and whether the task stays queued.
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("history");
    QTest::addColumn<bool>("staysQueued");
    QTest::newRow("done") << "done" << "1" << "1" << false;
    QTest::newRow("paused") << "pause" << "2" << "0" << true;
    QTest::newRow("cancelled") << "cancel" << "3" << "1" << false;
    QTest::newRow("failed") << "fail" << "4" << "1" << false;
}

void TransferQueueTest::eachRunEndKeepsItsStoredStatus()
{
    QFETCH(QString, end);
    QFETCH(QString, status);
    QFETCH(QString, history);
    QFETCH(bool, staysQueued);
    const QString name = QStringLiteral("end-%1.bin").arg(end);
    const QString file = end == QLatin1String("fail") ? local("missing/" + name) : makeFile(name, 5000, 4);
    const QString remote = "share/e/" + name;
    const QString id = transferTaskId(file, remote);
    const bool stopped = end == QLatin1String("pause") || end == QLatin1String("cancel");
    if (stopped)
        stall(kUploadRoute);
    QVERIFY(m_controller->addUploadTask(task(0, file, remote, 0, 5000), true));
    if (stopped) {
        QTRY_VERIFY_WITH_TIMEOUT(m_log->has("running " + id + " 1"), 20000);
        QTRY_VERIFY(storedRow(id).size() == TransfDB::kColumns);
        if (end == QLatin1String("pause"))
            m_controller->pauseTask(id);
        else
            m_controller->cancelAllUploads();
    }
    QVERIFY(m_controller->joinRunning(20000));
    if (!staysQueued)
        QTRY_COMPARE_WITH_TIMEOUT(m_log->count("itemfinished " + id + " 0"), 1, 20000);
    const QStringList row = storedRow(id);
    QCOMPARE(row.value(TransfDB::Status), status);
    QCOMPARE(row.value(TransfDB::History), history);
    QCOMPARE(m_controller->taskCount(TransferListKind::NormalUploads), staysQueued ? 1 : 0);
    QCOMPARE(m_log->has("uploaddone " + remote), end == QLatin1String("done"));
    if (staysQueued) {
        QCOMPARE(m_log->count("itemfinished " + id + " 0"), 0);
        QTRY_COMPARE(int(m_controller->transferState(TransferListKind::NormalUploads)), 1);
    }
}

void TransferQueueTest::kindAndAreaKeepTheirStoredValues_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("area");
    QTest::addColumn<QString>("list");
    for (int area : {0, 2}) {
        const bool safebox = area == 2;
        QTest::addRow("file up, area %d", area) << 0 << area << (safebox ? "2" : "0");
        QTest::addRow("folder up, area %d", area) << 1 << area << (safebox ? "2" : "0");
        QTest::addRow("file down, area %d", area) << 2 << area << (safebox ? "3" : "1");
        QTest::addRow("folder down, area %d", area) << 3 << area << (safebox ? "3" : "1");
    }
}

// Earlier sessions' stores and the windows read these numbers: a task of each kind, run to its end
// (its source is missing, so the end comes at once), leaves them in its row and in what the
// controller reports.
void TransferQueueTest::kindAndAreaKeepTheirStoredValues()
{
    QFETCH(int, kind);
    QFETCH(int, area);
    QFETCH(QString, list);
    const bool upload = kind < 2;
    const QString src = upload ? local("missing/k%1").arg(kind) : QStringLiteral("share/missing/k%1").arg(kind);
    const QString tar = upload ? QStringLiteral("share/k/") : local("down/k%1").arg(kind);
    const TransfFileInfo t = task(kind, src, tar, area, 10);
    const bool safebox = area == 2;
    const bool added = upload ? (safebox ? m_controller->addSafeboxUploadTask(t, true) : m_controller->addUploadTask(t, true))
                              : (safebox ? m_controller->addSafeboxDownloadTask(t, true) : m_controller->addDownloadTask(t, true));
    QVERIFY(added);
    const QString id = transferTaskId(src, tar);
    QTRY_VERIFY_WITH_TIMEOUT(m_log->has(QStringLiteral("itemfinished %1 %2").arg(id).arg(kind)), 20000);
    QVERIFY(m_log->has("state " + list + " 2"));
    const QStringList row = storedRow(id);
    QCOMPARE(row.at(TransfDB::ProgressType), QString::number(kind));
    QCOMPARE(row.at(TransfDB::Area), QString::number(area));
    QCOMPARE(row.at(TransfDB::IsDir), kind == 1 || kind == 3 ? "1" : "0");
}

void TransferQueueTest::folderSizeIsMeasuredOutsideTheLock()
{
    makeFile("tree/a.bin", 1000, 1);
    makeFile("tree/sub/b.bin", 2345, 2);
    m_box.putFile("share/boxtree/x.bin", QByteArray(4000, 'x'));
    m_box.putFile("share/boxtree/y/z.bin", QByteArray(500, 'z'));
    // The box answers slowly; the queue stays usable meanwhile. The delay stays well inside the
    // size request's own time limit (60 s, a hundredth of it here), or a busy machine times it out.
    m_box.sim.setFault("/nexum/v1/file:manage", boxsim::Fault{.delayMs = 200});

    QVERIFY(m_controller->addUploadTask(task(1, local("tree"), "share/up/"), false));
    QVERIFY(m_controller->addDownloadTask(task(3, "share/boxtree", local("boxtree")), false));
    QCOMPARE(m_controller->taskCount(TransferListKind::NormalDownloads), 1);
    QCOMPARE(int(m_controller->transferState(TransferListKind::NormalDownloads)), 1);
    const QString upId = transferTaskId(local("tree"), "share/up/");
    const QString downId = transferTaskId("share/boxtree", local("boxtree"));
    QTRY_VERIFY(m_log->has(QString("size %1 3345").arg(upId)));
    QTRY_VERIFY_WITH_TIMEOUT(m_log->has(QString("size %1 4500").arg(downId)), 10000);
}

void TransferQueueTest::foldersTravelBothWays()
{
    const QByteArray a = randomBytes(kChunk + 10, 21);
    const QByteArray b = randomBytes(777, 22);
    makeFile("both/a.bin", 0, 0);
    writeFile(local("both/a.bin"), a);
    makeFile("both/sub/b.bin", 0, 0);
    writeFile(local("both/sub/b.bin"), b);
    QVERIFY(m_controller->addUploadTask(task(1, local("both"), "share/both"), true));
    const QString upId = transferTaskId(local("both"), "share/both");
    QTRY_VERIFY_WITH_TIMEOUT(m_log->has("itemfinished " + upId + " 1"), 20000);
    QVERIFY(m_log->has("uploaddone share/both"));
    QCOMPARE(storedRow(upId).at(TransfDB::Status), "1");
    QVERIFY(m_box.boxFile("share/both/a.bin") == a);
    QVERIFY(m_box.boxFile("share/both/sub/b.bin") == b);
    QVERIFY(m_log->starting("askredo").isEmpty());

    QVERIFY(m_controller->addDownloadTask(task(3, "share/both", local("back")), true));
    const QString downId = transferTaskId("share/both", local("back"));
    QTRY_VERIFY_WITH_TIMEOUT(m_log->has("itemfinished " + downId + " 3"), 20000);
    QCOMPARE(storedRow(downId).at(TransfDB::Status), "1");
    QCOMPARE(readFile(local("back/a.bin")), a);
    QCOMPARE(readFile(local("back/sub/b.bin")), b);
}

void TransferQueueTest::failedFilesOfAFolderUploadAreSentAgain()
{
    const QStringList names{"a.txt", "b.txt", "c.txt", "d.txt"};
    for (int i = 0; i < names.size(); ++i)
        makeFile("failing/" + names.at(i), 100 * (i + 1), i);
    // The box refuses the first two files.
    m_box.sim.setFault(kUploadRoute, boxsim::Fault{.errorCode = -42100, .times = 2});
    QVERIFY(m_controller->addUploadTask(task(1, local("failing"), "share/failing"), true));
    const QString id = transferTaskId(local("failing"), "share/failing");
    QTRY_VERIFY_WITH_TIMEOUT(m_log->has("askredo " + id + " 2"), 20000);
    QCOMPARE(storedRow(id).at(TransfDB::Status), "1");
    QCOMPARE(storedRow(id).at(TransfDB::StatusText), "2个文件失败：a.txt（文件正在使用）；b.txt（文件正在使用）");
    QList<QStringList> failed;
    UpDirErrorDB::instance()->selectById(id, failed);
    QCOMPARE(failed.size(), 2);
    QCOMPARE(failed.at(0).at(3), "a.txt");
    QCOMPARE(failed.at(1).at(3), "b.txt");
    QVERIFY(!boxHas(m_box, "share/failing/a.txt"));
    QVERIFY(boxHas(m_box, "share/failing/c.txt"));

    TransfFileInfo redo;
    redo.id = id;
    QVERIFY(m_controller->redoErrorFiles(redo, true));
    QTRY_VERIFY_WITH_TIMEOUT(m_log->count("itemfinished " + id + " 0") == 1, 20000);
    QCOMPARE(m_box.boxFile("share/failing/a.txt"), readFile(local("failing/a.txt")));
    QCOMPARE(m_box.boxFile("share/failing/b.txt"), readFile(local("failing/b.txt")));
    UpDirErrorDB::instance()->selectById(id, failed);
    QVERIFY(failed.isEmpty());
    // Every file is on the box now: the record no longer names any.
    QCOMPARE(storedRow(id).at(TransfDB::Status), "1");
    QCOMPARE(storedRow(id).at(TransfDB::StatusText), "");
}

// Files a folder upload went without before it was paused are asked about and named when the
// resumed run ends, with those of the resumed run: the re-upload takes them all.
void TransferQueueTest::resumedFolderUploadCountsTheFailuresBeforeItsPause()
{
    OddNamesTree tree;
    QVERIFY(makeOddNamesTree(local("paused-odd"), tree));
    // The two odd names of the top folder come before its first sendable file, which the box
    // holds until the task is paused; the odd folder comes after the pause.
    stall(kUploadRoute);
    QVERIFY(m_controller->addUploadTask(task(1, local("paused-odd"), "share/paused-odd"), true));
    const QString id = transferTaskId(local("paused-odd"), "share/paused-odd");
    QList<QStringList> failed;
    QTRY_VERIFY_WITH_TIMEOUT((UpDirErrorDB::instance()->selectById(id, failed), failed.size() == 2), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_box.sim.stalledRequests() >= 1, 20000);
    m_controller->pauseTask(id);
    QTRY_VERIFY(m_log->has("running " + id + " 0"));
    m_box.sim.clearFaults();
    QVERIFY(m_controller->joinRunning(10000));
    QCOMPARE(storedRow(id).at(TransfDB::Status), "2");

    m_controller->resumeTask(id);
    QTRY_VERIFY_WITH_TIMEOUT(m_log->has("itemfinished " + id + " 1"), 20000);
    QTRY_VERIFY(m_log->has(QStringLiteral("askredo %1 %2").arg(id).arg(tree.unsendable())));
    const QString text = storedRow(id).at(TransfDB::StatusText);
    QVERIFY2(text.startsWith(QStringLiteral("%1个文件失败：").arg(tree.unsendable())), qPrintable(text));
    for (const OddNamesTree::File &file : qAsConst(tree.files))
        QVERIFY2(file.sendable || text.contains(file.text + QStringLiteral("（文件名不是有效的UTF-8编码）")),
                 qPrintable(file.text + " in " + text));
    UpDirErrorDB::instance()->selectById(id, failed);
    QCOMPARE(failed.size(), tree.unsendable());
}

// A folder upload that goes on without files whose names are not UTF-8 and without one the box
// refused ends done, and its record names each with its cause; the re-upload sends the refused
// one, and the record then names only the files still not on the box.
void TransferQueueTest::recordNamesTheFilesStillNotSent()
{
    OddNamesTree tree;
    QVERIFY(makeOddNamesTree(local("odd"), tree));
    const QString notUtf8 = QStringLiteral("（文件名不是有效的UTF-8编码）");
    // The second file sent (after the look-alike of caf\xe9.txt) is plain.txt.
    m_box.sim.setFault(kUploadRoute, boxsim::Fault{.errorCode = -42100, .after = 1, .times = 1});
    QVERIFY(m_controller->addUploadTask(task(1, local("odd"), "share/odd"), true));
    const QString id = transferTaskId(local("odd"), "share/odd");
    const int leftOut = tree.unsendable() + 1;
    QTRY_VERIFY_WITH_TIMEOUT(m_log->has(QStringLiteral("askredo %1 %2").arg(id).arg(leftOut)), 20000);
    QStringList row = storedRow(id);
    QCOMPARE(row.at(TransfDB::Status), "1");
    const QString first = row.at(TransfDB::StatusText);
    QVERIFY2(first.startsWith(QStringLiteral("%1个文件失败：").arg(leftOut)), qPrintable(first));
    QVERIFY2(first.contains(QStringLiteral("plain.txt（文件正在使用）")), qPrintable(first));
    for (const OddNamesTree::File &file : qAsConst(tree.files))
        QVERIFY2(file.sendable || first.contains(file.text + notUtf8), qPrintable(file.text + " in " + first));

    TransfFileInfo redo;
    redo.id = id;
    QVERIFY(m_controller->redoErrorFiles(redo, true));
    QTRY_VERIFY_WITH_TIMEOUT(m_log->count("itemfinished " + id + " 0") == 1, 20000);
    QCOMPARE(m_box.boxFile(QStringLiteral("share/odd/plain.txt")), QByteArray(606, 'f'));
    row = storedRow(id);
    QCOMPARE(row.at(TransfDB::Status), "1");
    const QString after = row.at(TransfDB::StatusText);
    QVERIFY2(after.startsWith(QStringLiteral("%1个文件失败：").arg(tree.unsendable())), qPrintable(after));
    QVERIFY2(!after.contains(QStringLiteral("文件正在使用")), qPrintable(after));
    for (const OddNamesTree::File &file : qAsConst(tree.files))
        QVERIFY2(file.sendable || after.contains(file.text + notUtf8), qPrintable(file.text + " in " + after));
    QList<QStringList> failed;
    UpDirErrorDB::instance()->selectById(id, failed);
    QVERIFY(failed.isEmpty());
}

void TransferQueueTest::resumedReuploadCountsWhatWasSentBefore()
{
    UpDirErrorDB *store = UpDirErrorDB::instance();
    QStringList paths;
    for (int i = 0; i < 4; ++i) {
        paths << makeFile(QString("redo/f%1.bin").arg(i), 1000 * (i + 1), 30 + i);
        QVERIFY(store->insertFile({"", "redo4", "0", QString("f%1.bin").arg(i), paths.last(),
                                   QString("share/redo/f%1.bin").arg(i), QString::number(1000 * (i + 1))}));
    }
    TransfFileInfo redo;
    redo.id = "redo4";
    QVERIFY(m_controller->redoErrorFiles(redo, false));
    // The first two went up in an earlier run.
    for (int i = 0; i < 2; ++i)
        QVERIFY(store->deleteFile({"redo4", "", "", "", paths.at(i), QString("share/redo/f%1.bin").arg(i)}));
    m_controller->resumeTask("redo4");
    QTRY_VERIFY_WITH_TIMEOUT(m_log->has("itemfinished redo4 0"), 20000);
    const QList<qint64> done = m_log->progress.value("redo4");
    QVERIFY(!done.isEmpty());
    for (qint64 value : done)
        QVERIFY2(value >= 3000, qPrintable(QString::number(value)));
    QCOMPARE(done.last(), Q_INT64_C(10000));
    QVERIFY(!boxHas(m_box, "share/redo/f0.bin"));
    QCOMPARE(m_box.boxFile("share/redo/f3.bin"), readFile(paths.at(3)));
}

void TransferQueueTest::restoreListsUnfinishedRowsAndFailedFiles()
{
    TransfDB *store = TransfDB::instance();
    auto row = [](const QString &id, const QString &pt, const QString &area, const QString &history,
                  const QString &src, const QString &tar) {
        return QStringList{id, pt, "name", src, tar, "0", "10", pt == "1" || pt == "3" ? "1" : "0",
                           "0", "", "0", history, "0", "2", "", "", "4194304", "0", "0", "100",
                           "0", area};
    };
    const QString upId = transferTaskId(local("u.bin"), "share/u.bin");
    const QString downId = transferTaskId("share/d.bin", local("d.bin"));
    QVERIFY(store->insertRow(row(upId, "0", "0", "0", local("u.bin"), "share/u.bin")));
    QVERIFY(store->insertRow(row(downId, "2", "1", "0", "share/d.bin", local("d.bin"))));
    QVERIFY(store->insertRow(row("finished", "0", "0", "1", local("f.bin"), "share/f.bin")));
    QVERIFY(UpDirErrorDB::instance()->insertFile({"", "safeboxtask", "2", "x.txt", local("x.txt"), "share/x.txt", "5"}));

    m_controller->loadTasks();
    QCOMPARE(m_log->lines,
             QStringList({"addtask " + upId, "running " + upId + " 0", "addtask " + downId,
                          "running " + downId + " 0", "addtask safeboxtask",
                          "running safeboxtask 0", "state 2 1", "state 0 1"}));
    QCOMPARE(m_controller->taskCount(TransferListKind::NormalUploads), 1);
    QCOMPARE(m_controller->taskCount(TransferListKind::NormalDownloads), 1);  // area "1" is the normal area
    QCOMPARE(m_controller->taskCount(TransferListKind::SafeboxUploads), 1);
    QCOMPARE(m_controller->taskCount(TransferListKind::SafeboxDownloads), 0);

    // A second restore replaces the queues rather than adding to them.
    m_log->lines.clear();
    m_controller->loadTasks();
    QCOMPARE(m_controller->taskCount(TransferListKind::NormalUploads), 1);
    QCOMPARE(m_log->starting("addtask").size(), 3);
}

void TransferQueueTest::quitPausesRunningTasksForTheNextSession()
{
    stall(kUploadRoute);
    const QString file = makeFile("quit.bin", 3000, 5);
    QVERIFY(m_controller->addUploadTask(task(0, file, "share/quit/quit.bin"), true));
    const QString id = transferTaskId(file, "share/quit/quit.bin");
    QTRY_VERIFY(storedRow(id).size() == TransfDB::kColumns);
    QTRY_COMPARE(int(m_controller->transferState(TransferListKind::NormalUploads)), 0);

    // What the exit does before the stores close: the run ends paused, its row stays listed.
    QVERIFY(m_controller->pauseAndJoin(10000));
    QStringList row = storedRow(id);
    QCOMPARE(row.at(TransfDB::Status), "2");
    QCOMPARE(row.at(TransfDB::History), "0");
    dropController();

    // The next session lists it again, stopped, and it runs to its end when started.
    m_box.sim.clearFaults();
    newController();
    m_controller->loadTasks();
    QCOMPARE(m_controller->taskCount(TransferListKind::NormalUploads), 1);
    QVERIFY(m_log->has("running " + id + " 0"));
    m_controller->startAllUploads(true);
    QTRY_VERIFY_WITH_TIMEOUT(m_log->has("uploaddone share/quit/quit.bin"), 20000);
    QCOMPARE(m_box.boxFile("share/quit/quit.bin"), readFile(file));
    QCOMPARE(storedRow(id).at(TransfDB::History), "1");
}

void TransferQueueTest::failedFilesMakeOneReuploadRecord()
{
    UpDirErrorDB *store = UpDirErrorDB::instance();
    const QStringList names{"a-long-name.txt", "b.txt", "chapter.doc", "d.txt"};
    const QStringList sizes{"3000000000", "2", "3", "4"};
    for (int i = 0; i < names.size(); ++i)
        QVERIFY(store->insertFile({"", "folder4", "0", names.at(i), "/l/" + names.at(i),
                                   "share/" + names.at(i), sizes.at(i)}));
    QVERIFY(store->insertFile({"", "folder1", "0", "only.txt", "/l/only.txt", "share/only.txt", "7"}));

    TransfFileInfo record;
    record.id = "folder4";
    QList<QStringList> files;
    TransfControlThread::loadErrorFiles(files, record);
    QCOMPARE(record.filename, QStringLiteral("a-long...b.txt...chapt...等4个文件"));
    QCOMPARE(record.allsize, Q_INT64_C(3000000009));
    QCOMPARE(files.size(), 4);
    QCOMPARE(files.at(2), (QStringList{"/l/chapter.doc", "share/chapter.doc"}));
    QCOMPARE(record.srcpath, "/l/a-long-name.txt");

    TransfFileInfo single;
    single.id = "folder1";
    files.clear();
    TransfControlThread::loadErrorFiles(files, single);
    QCOMPARE(single.filename, "only.txt");

    TransfFileInfo queued;
    queued.id = "folder4";
    QVERIFY(m_controller->redoErrorFiles(queued, false));
    QVERIFY(!m_controller->redoErrorFiles(queued, false));
    QCOMPARE(m_controller->taskCount(TransferListKind::NormalUploads), 1);
    // Cancelling the idle re-upload forgets its failed files.
    m_controller->cancelTask("folder4");
    QList<QStringList> left;
    store->selectById("folder4", left);
    QVERIFY(left.isEmpty());
}

void TransferQueueTest::pauseThenCancel(const QString &id, const QString &temp)
{
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(temp).size() > 0, 20000);
    m_controller->pauseTask(id);
    QTRY_VERIFY(m_log->has("running " + id + " 0"));
    QVERIFY(m_controller->joinRunning(10000));
    QVERIFY(QFileInfo(temp).size() > 0);

    m_controller->cancelTask(id);
    QTRY_VERIFY(m_log->starting("itemfinished " + id).size() == 1);
    QVERIFY(!QFileInfo::exists(temp));
}

// Pause a download, cancel it while it is stopped, then fetch another box file to the same name:
// the stopped task's bytes go with it, so the second file is not spliced onto them.
void TransferQueueTest::cancelledPausedDownloadLeavesNothingForTheNext()
{
    const QByteArray first = randomBytes(3 * 1024 * 1024, 21);
    const QByteArray second = randomBytes(2 * 1024 * 1024 + 77, 22);
    m_box.putFile("share/t/first.bin", first);
    m_box.putFile("share/t/second.bin", second);
    const QString target = local("same-name.bin");
    const QString temp = target + ".tempdata";
    m_box.sim.setFault(kDownloadRoute, boxsim::Fault{.bytesPerSecond = 256 * 1024});
    const QString firstId = transferTaskId("share/t/first.bin", target);
    QVERIFY(m_controller->addDownloadTask(task(2, "share/t/first.bin", target, 0, first.size()), true));
    pauseThenCancel(firstId, temp);
    if (QTest::currentTestFailed())
        return;

    m_box.sim.clearFaults();
    m_box.sim.clearRequests();
    const QString secondId = transferTaskId("share/t/second.bin", target);
    QVERIFY(m_controller->addDownloadTask(task(2, "share/t/second.bin", target, 0, second.size()), true));
    QTRY_VERIFY_WITH_TIMEOUT(m_log->starting("itemfinished " + secondId).size() == 1, 20000);
    QCOMPARE(storedRow(secondId).at(TransfDB::Status), "1");
    QVERIFY(readFile(target) == second);
    const auto requests = m_box.requestsTo(kDownloadRoute);
    QCOMPARE(requests.size(), size_t(1));
    QCOMPARE(requests.front().range, std::string());
}

// The same for a folder download: the file it was in when it stopped goes with it, so another
// folder's file of that name starts from its first byte instead of being refused.
void TransferQueueTest::cancelledPausedFolderDownloadLeavesNothingForTheNext()
{
    const QByteArray first = randomBytes(3 * 1024 * 1024, 23);
    const QByteArray second = randomBytes(2 * 1024 * 1024 + 77, 24);
    m_box.putFile("share/f1/big.bin", first);
    m_box.putFile("share/f2/big.bin", second);
    const QString folder = local("fold");
    const QString temp = folder + "/big.bin.tempdata";
    m_box.sim.setFault(kDownloadRoute, boxsim::Fault{.bytesPerSecond = 256 * 1024});
    const QString firstId = transferTaskId("share/f1", folder);
    QVERIFY(m_controller->addDownloadTask(task(3, "share/f1", folder), true));
    pauseThenCancel(firstId, temp);
    if (QTest::currentTestFailed())
        return;

    m_box.sim.clearFaults();
    const QString secondId = transferTaskId("share/f2", folder);
    QVERIFY(m_controller->addDownloadTask(task(3, "share/f2", folder), true));
    QTRY_VERIFY_WITH_TIMEOUT(m_log->starting("itemfinished " + secondId).size() == 1, 20000);
    QCOMPARE(storedRow(secondId).at(TransfDB::Status), "1");
    QVERIFY(readFile(folder + "/big.bin") == second);
}

void TransferQueueTest::foreignTemporaryFileIsNotContinued_data()
{
    QTest::addColumn<bool>("approved");
    QTest::newRow("no question asked: the file stays, the download fails") << false;
    QTest::newRow("the user chose to replace: it is replaced, not continued") << true;
}

// A file of the user's that happens to carry the temporary name of a new download's target.
void TransferQueueTest::foreignTemporaryFileIsNotContinued()
{
    QFETCH(bool, approved);
    const QByteArray boxBytes = randomBytes(300000, 23);
    m_box.putFile("share/t/report.pdf", boxBytes);
    const QString target = local(approved ? "approved/report.pdf" : "kept/report.pdf");
    const QString temp = target + ".tempdata";
    const QByteArray users = randomBytes(1000, 24);
    QVERIFY(QDir().mkpath(QFileInfo(target).path()));
    QVERIFY(writeFile(temp, users));

    TransfFileInfo record = task(2, "share/t/report.pdf", target, 0, boxBytes.size());
    record.replaceApproved = approved;
    const QString id = transferTaskId(record.srcpath, record.tarpath);
    m_box.sim.clearRequests();
    QVERIFY(m_controller->addDownloadTask(record, true));
    QTRY_VERIFY_WITH_TIMEOUT(m_log->starting("itemfinished " + id).size() == 1, 20000);
    const QStringList row = storedRow(id);
    if (approved) {
        QCOMPARE(row.at(TransfDB::Status), "1");
        QVERIFY(readFile(target) == boxBytes);
        QVERIFY(!QFileInfo::exists(temp));
        QCOMPARE(m_box.requestsTo(kDownloadRoute).front().range, std::string());
    } else {
        QCOMPARE(row.at(TransfDB::Status), "4");
        QVERIFY(!row.at(TransfDB::StatusText).isEmpty());
        QVERIFY(readFile(temp) == users);
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY(m_box.requestsTo(kDownloadRoute).empty());
    }
}

// A download that filled the local disk fails with the disk's text and keeps what arrived; the
// history list's retry, once there is room, continues from those bytes.
void TransferQueueTest::retryAfterAFullDiskContinuesWhatItKept()
{
    constexpr qint64 kMiB = 1024 * 1024;
    SmallDisk disk(local("smalldisk"), 16 * kMiB);
    if (!disk.available())
        QSKIP("a tmpfs of the test's own needs root");
    const QByteArray bytes = randomBytes(12 * kMiB, 31);
    m_box.putFile("share/full/video.bin", bytes);
    const QString target = disk.path(QStringLiteral("video.bin"));
    const QString temp = target + ".tempdata";
    const TransfFileInfo record = task(2, "share/full/video.bin", target, 0, bytes.size());
    const QString id = transferTaskId(record.srcpath, record.tarpath);

    m_box.sim.setFault(kDownloadRoute, boxsim::Fault{.bytesPerSecond = 2 * 1024 * 1024});
    QVERIFY(m_controller->addDownloadTask(record, true));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(temp).size() >= kMiB, 20000);
    QVERIFY(disk.fill(0));
    QTRY_VERIFY_WITH_TIMEOUT(m_log->starting("itemfinished " + id).size() == 1, 30000);
    QStringList row = storedRow(id);
    QCOMPARE(row.at(TransfDB::Status), "4");
    QCOMPARE(row.at(TransfDB::StatusText), QStringLiteral("本地磁盘空间不足"));
    QVERIFY(!QFileInfo::exists(target));
    const QByteArray kept = readFile(temp);
    QVERIFY(kept.size() >= kMiB && kept.size() < bytes.size());
    QVERIFY(kept == bytes.left(kept.size()));

    m_box.sim.clearFaults();
    m_box.sim.clearRequests();
    disk.clear();
    QVERIFY(m_controller->addDownloadTask(record, true));
    QTRY_VERIFY_WITH_TIMEOUT(m_log->starting("itemfinished " + id).size() == 2, 30000);
    row = storedRow(id);
    QCOMPARE(row.at(TransfDB::Status), "1");
    QVERIFY(readFile(target) == bytes);
    QVERIFY(!QFileInfo::exists(temp));
    QCOMPARE(m_box.requestsTo(kDownloadRoute).front().range,
             QStringLiteral("bytes=%1-").arg(kept.size()).toStdString());
}

// The connection fails while the client is offline: the task fails keeping what arrived, its
// record says how much, and the list's retry asks the box for the rest from there.
void TransferQueueTest::retryAfterALostConnectionContinuesWhatItKept()
{
    constexpr qint64 kMiB = 1024 * 1024;
    const QByteArray bytes = randomBytes(6 * kMiB + 7, 37);
    m_box.putFile("share/cut/movie.bin", bytes);
    const QString target = local(QStringLiteral("cut/movie.bin"));
    QDir().mkpath(local(QStringLiteral("cut")));
    const QString temp = target + ".tempdata";
    const TransfFileInfo record = task(2, "share/cut/movie.bin", target, 0, bytes.size());
    const QString id = transferTaskId(record.srcpath, record.tarpath);

    m_box.sim.setFault(kDownloadRoute, boxsim::Fault{.stallAfterBytes = 3 * kMiB, .times = 1});
    QVERIFY(m_controller->addDownloadTask(record, true));
    QTRY_VERIFY_WITH_TIMEOUT(m_box.sim.stalledRequests() == 1, 20000);
    transfers_test::setOnline(false);
    QTRY_VERIFY_WITH_TIMEOUT(m_log->starting("itemfinished " + id).size() == 1, 60000);
    transfers_test::setOnline(true);
    m_box.sim.clearFaults();
    QStringList row = storedRow(id);
    QCOMPARE(row.at(TransfDB::Status), "4");
    QCOMPARE(row.at(TransfDB::FSendSize), QString::number(3 * kMiB));
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(readFile(temp), bytes.left(int(3 * kMiB)));

    // The list's retry: the record as the history list holds it.
    m_box.sim.clearRequests();
    QVERIFY(m_controller->addDownloadTask(record, true));
    QTRY_VERIFY_WITH_TIMEOUT(m_log->starting("itemfinished " + id).size() == 2, 30000);
    QCOMPARE(storedRow(id).at(TransfDB::Status), "1");
    QVERIFY(readFile(target) == bytes);
    QVERIFY(!QFileInfo::exists(temp));
    QCOMPARE(m_box.requestsTo(kDownloadRoute).front().range,
             QStringLiteral("bytes=%1-").arg(3 * kMiB).toStdString());
}

void TransferQueueTest::quitListsWhatTheDownloadHolds_data()
{
    QTest::addColumn<bool>("folder");
    QTest::newRow("file") << false;
    QTest::newRow("folder") << true;
}

// A download stopped by the program's end: the next session lists the bytes it holds, the
// figure its next run continues from, and that run ends with the box's bytes.
void TransferQueueTest::quitListsWhatTheDownloadHolds()
{
    QFETCH(bool, folder);
    constexpr qint64 kMiB = 1024 * 1024;
    const QString box = QStringLiteral("share/held%1").arg(folder);
    const QByteArray first = randomBytes(kMiB + 5, 43);
    const QByteArray big = randomBytes(8 * kMiB, 47);
    if (folder)
        m_box.putFile(box + "/a.bin", first);
    m_box.putFile(box + "/big.bin", big);
    const QString localFolder = local(QStringLiteral("held%1").arg(folder));
    QDir().mkpath(localFolder);
    const TransfFileInfo record = folder ? task(3, box, localFolder + "/held", 0, first.size() + big.size())
                                         : task(2, box + "/big.bin", localFolder + "/big.bin", 0, big.size());
    const QString id = transferTaskId(record.srcpath, record.tarpath);
    const QString temp = (folder ? localFolder + "/held/big.bin" : record.tarpath) + ".tempdata";

    m_box.sim.setFault(kDownloadRoute, boxsim::Fault{.bytesPerSecond = 2 * kMiB});
    QVERIFY(m_controller->addDownloadTask(record, true));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(temp).size() >= 3 * kMiB, 30000);
    // What the program's end does before the stores close.
    QVERIFY(m_controller->abortAndJoin(10000));
    const qint64 held = QFileInfo(temp).size();
    QVERIFY(held > 0 && held < big.size());
    // A folder's finished file counts with it (the box may list it before or after big.bin).
    const qint64 shownHeld = held + (QFileInfo::exists(localFolder + "/held/a.bin") ? first.size() : 0);
    dropController();

    m_box.sim.clearFaults();
    m_box.sim.clearRequests();
    newController();
    QList<TransfFileInfo> listed;
    connect(m_controller.get(), &TransfControlThread::addtask, this,
            [&listed](QVariant v) { listed << v.value<TransfFileInfo>(); });
    m_controller->loadTasks();
    QCOMPARE(listed.size(), 1);
    // What the transfer window shows for a restored task: its bytes done of its size.
    QCOMPARE(listed.first().sendsize + listed.first().fsendsize, shownHeld);

    m_controller->startAllDownloads(true);
    QTRY_VERIFY_WITH_TIMEOUT(m_log->starting("itemfinished " + id).size() == 1, 30000);
    QCOMPARE(storedRow(id).at(TransfDB::Status), "1");
    QVERIFY(readFile(folder ? localFolder + "/held/big.bin" : record.tarpath) == big);
    if (folder)
        QVERIFY(readFile(localFolder + "/held/a.bin") == first);
    bool continued = false;
    for (const auto &request : m_box.requestsTo(kDownloadRoute))
        continued = continued || request.range == QStringLiteral("bytes=%1-").arg(held).toStdString();
    QVERIFY2(continued, "the next run did not ask for the rest from the bytes held");
}

QTEST_GUILESS_MAIN(TransferQueueTest)
#include "tst_TransferQueue.moc"
