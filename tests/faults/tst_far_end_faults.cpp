// The far end fails while the client works: the box restarts on its data, answers server
// errors, runs out of disk, or this computer's disk fills. Each row is one kind of work run
// through the transfer controller and its task threads (or the listing requests), with a probe
// on the GUI thread. After the fault clears, the work ends byte-identical by itself, or, where
// the transfer fails, it fails with the history list's text, leaves no partial file and
// completes through the list's retry.
//
// Every fault lands at a point the box counts (a request held after the first ones, a fault that
// starts after that many answers), never at a guessed moment.
#include "FarEndWorld.h"
#include "FileInfoListThread.h"
#include "SmallDisk.h"
#include "TaskId.h"

#include <QtTest>

#include <memory>

using namespace faults_test;

namespace {

enum class Work { FileUpload, FileDownload, FolderUpload, FolderDownload, Listing };
enum class Far { BoxRestart, BoxErrors, BoxDiskFull, LocalDiskFull };

constexpr qint64 kBigFile = 200 * kMiB;
// Where in the work a fault lands: after this many chunks, files or listings were answered.
constexpr int kChunksBefore = 10;
constexpr int kFilesBefore = 300;
constexpr int kListingsBefore = 10;
constexpr int kFolders = 30;
// The engine's retry waits (2, 4, 6, 8 and 10 s) span 30 s: a box that answers server errors for
// 30 s fails the first try and the four retries that fall in that time.
constexpr int kErrorsIn30s = 5;
// Generous bounds for a loaded machine; every wait ends as soon as its condition holds.
constexpr int kWorkMs = 300000;
// The largest wait of the GUI thread's events.
constexpr qint64 kMaxStallMs = 100;

const QString kFailed = QStringLiteral("失败");
const QString kDone = QStringLiteral("已完成");

} // namespace

Q_DECLARE_METATYPE(Work)

class FarEndFaultsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void boxRestarts_data() { works(); }
    void boxRestarts() { runCell(Far::BoxRestart); }
    void boxAnswersServerErrors_data() { works(); }
    void boxAnswersServerErrors() { runCell(Far::BoxErrors); }
    void boxDiskFills_data() { works(); }
    void boxDiskFills() { runCell(Far::BoxDiskFull); }
    void localDiskFills_data() { works(); }
    void localDiskFills() { runCell(Far::LocalDiskFull); }

private:
    void works();
    void runCell(Far fault);
    void fileUpload(Far fault);
    void fileDownload(Far fault);
    void folderUpload(Far fault);
    void folderDownload(Far fault);
    void listing(Far fault);

    // The box as a restart leaves it: stopped, its held requests cut, back at its address.
    void restartBox();
    // Holds the request of route that comes after `after` answered ones, and waits for it.
    void holdAfter(const std::string &route, int after);
    void waitForEnd(const QString &id, int kind);
    // The history list's retry of a failed task.
    void retry(const QString &id);
    // The task stores on a full disk of their own for the cell.
    bool storesOnSmallDisk();
    QString boxDisk(const QString &boxPath) const
    {
        return QString::fromStdString(m_box.sim.boxRoot()) + QLatin1Char('/') + boxPath;
    }
    // Upload ids the box handed out for files of that name (any name when empty).
    qint64 firstForms(const QString &name) const;
    // A small local disk of the cell's own at folder, made while the probe is paused.
    bool makeSmallDisk(const QString &folder, qint64 bytes);
    void growSmallDisk(qint64 bytes);
    // What the history list shows of the task once the disk has room again and the list reads
    // the store (it does every 5 s while shown).
    void clearSmallDisk(const QString &id);

    QTemporaryDir m_dir;
    TransferBox m_box;
    GuiStallProbe m_probe;
    std::unique_ptr<TransfControlThread> m_controller;
    std::unique_ptr<SignalLog> m_log;
    std::unique_ptr<SmallDisk> m_disk;
    QString m_bigSource;
    QByteArray m_bigMd5;
    QString m_tree;
    QMap<QString, QString> m_treeHashes;
    QString m_cell;
    // What the history list shows for the task whose run ended last.
    QString m_shown;
    int m_round = 0;
};

void FarEndFaultsTest::initTestCase()
{
    // The engine's log line per file would keep the GUI thread writing to the terminal.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    QuorixPC::registerMetaTypes();
    // Retry pauses a tenth of their length: a box restart on a loaded machine still falls
    // within them.
    qputenv("TESSARO_TEST_WAIT_DIVISOR", "10");
    QVERIFY(m_dir.isValid());
    QVERIFY(m_box.start());
    m_bigSource = m_dir.filePath(QStringLiteral("source/big.bin"));
    QVERIFY(writeSeeded(m_bigSource, kBigFile, 50));
    m_bigMd5 = md5Of(m_bigSource);
    m_tree = m_dir.filePath(QStringLiteral("source/tree"));
    QVERIFY(writeTree(m_tree, 51));
    m_treeHashes = treeOf(m_tree);
    QCOMPARE(m_treeHashes.size(), 1010);
}

void FarEndFaultsTest::works()
{
    QTest::addColumn<Work>("work");
    QTest::newRow("file upload 200 MB") << Work::FileUpload;
    QTest::newRow("file download 200 MB") << Work::FileDownload;
    QTest::newRow("folder upload 1000 files") << Work::FolderUpload;
    QTest::newRow("folder download 1000 files") << Work::FolderDownload;
    QTest::newRow("listing and navigation") << Work::Listing;
}

void FarEndFaultsTest::init()
{
    m_cell = QStringLiteral("c%1").arg(++m_round);
    QVERIFY(openStores(m_dir.path(), QStringLiteral("u%1SN").arg(m_round)));
    m_controller = std::make_unique<TransfControlThread>();
    m_log = std::make_unique<SignalLog>(m_controller.get());
    m_box.sim.clearRequests();
    m_probe.reset();
    m_probe.start();
}

void FarEndFaultsTest::cleanup()
{
    m_probe.stop();
    m_box.sim.clearFaults();
    m_controller->cancelAllTasks();
    QVERIFY(m_controller->joinRunning(60000));
    QCoreApplication::processEvents();
    m_log.reset();
    m_controller.reset();
    TransfDB::instance()->closeDb();
    UpDirErrorDB::instance()->closeDb();
    m_disk.reset();
    QDir(m_dir.filePath(m_cell)).removeRecursively();
    QDir(boxDisk(QStringLiteral("share/") + m_cell)).removeRecursively();
}

void FarEndFaultsTest::runCell(Far fault)
{
    QFETCH(Work, work);
    switch (work) {
    case Work::FileUpload:
        fileUpload(fault);
        break;
    case Work::FileDownload:
        fileDownload(fault);
        break;
    case Work::FolderUpload:
        folderUpload(fault);
        break;
    case Work::FolderDownload:
        folderDownload(fault);
        break;
    case Work::Listing:
        listing(fault);
        break;
    }
    if (QTest::currentTestFailed())
        return;
    qWarning("GUI thread: longest wait %lld ms", m_probe.worstMs());
    QVERIFY2(m_probe.worstMs() <= kMaxStallMs,
             qPrintable(QStringLiteral("the GUI thread waited %1 ms").arg(m_probe.worstMs())));
}

void FarEndFaultsTest::restartBox()
{
    ProbePause pause(m_probe);
    m_box.sim.stop();
    m_box.sim.clearFaults();
    QVERIFY(m_box.sim.start());
}

void FarEndFaultsTest::holdAfter(const std::string &route, int after)
{
    m_box.sim.setFault(route, boxsim::Fault{.stall = true, .after = after});
}

void FarEndFaultsTest::waitForEnd(const QString &id, int kind)
{
    // The run has ended when the task has left its queue; its row then says how.
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->taskCount(char(kind)) == 0, kWorkMs);
    ProbePause pause(m_probe);
    m_shown = shownStatus(id);
}

void FarEndFaultsTest::retry(const QString &id)
{
    const TransfFileInfo record = TransfModel::recordFromRow(storedRow(id));
    const bool upload = record.progresstype == 0 || record.progresstype == 1;
    QVERIFY(upload ? m_controller->addUploadTask(record, true)
                   : m_controller->addDownloadTask(record, true));
}

bool FarEndFaultsTest::makeSmallDisk(const QString &folder, qint64 bytes)
{
    ProbePause pause(m_probe);
    m_disk = std::make_unique<SmallDisk>(folder, bytes);
    return m_disk->available();
}

void FarEndFaultsTest::growSmallDisk(qint64 bytes)
{
    ProbePause pause(m_probe);
    QVERIFY(m_disk->resize(bytes));
}

void FarEndFaultsTest::clearSmallDisk(const QString &id)
{
    ProbePause pause(m_probe);
    m_disk->clear();
    QList<QStringList> rows;
    TransfDB::instance()->selectHistory(0, rows);
    m_shown = shownStatus(id);
}

bool FarEndFaultsTest::storesOnSmallDisk()
{
    if (!makeSmallDisk(m_dir.filePath(m_cell + QStringLiteral("/disk")), 16 * kMiB))
        return false;
    ProbePause pause(m_probe);
    return openStores(m_disk->path(QString()), QStringLiteral("u%1SN").arg(m_round));
}

qint64 FarEndFaultsTest::firstForms(const QString &name) const
{
    qint64 count = 0;
    for (const auto &request : m_box.requestsTo(kUploadRoute)) {
        const auto pid = request.params.find("pid");
        const auto field = request.params.find("name");
        const bool accepted = request.status == 200 && request.errorCode == 0;
        if (accepted && (pid == request.params.end() || pid->second.empty()) && field != request.params.end()
            && (name.isEmpty() || field->second == name.toStdString()))
            ++count;
    }
    return count;
}

void FarEndFaultsTest::fileUpload(Far fault)
{
    if (fault == Far::LocalDiskFull && !storesOnSmallDisk())
        QSKIP("a small disk of our own needs root");
    const QString folder = QStringLiteral("share/") + m_cell;
    const TransfFileInfo task = uploadTask(m_bigSource, folder, false);
    const QString id = transferTaskId(task.srcpath, task.tarpath);
    const QString boxFile = boxDisk(folder + QStringLiteral("/big.bin"));

    if (fault == Far::BoxErrors)
        m_box.sim.setFault(kUploadRoute, boxsim::Fault{.httpStatus = 503, .body = boxsim::Fault::Body::Empty,
                                                       .after = kChunksBefore, .times = kErrorsIn30s});
    else if (fault == Far::BoxDiskFull)
        m_box.sim.setFault(kUploadRoute, boxsim::Fault{.errorCode = kBoxDiskFull, .after = kChunksBefore});
    else
        holdAfter(kUploadRoute, kChunksBefore);
    QVERIFY(m_controller->addUploadTask(task, true));

    if (fault == Far::BoxRestart || fault == Far::LocalDiskFull) {
        QTRY_VERIFY_WITH_TIMEOUT(m_box.sim.stalledRequests() >= 1, kWorkMs);
        if (fault == Far::BoxRestart) {
            restartBox();
        } else {
            {
                ProbePause pause(m_probe);
                QVERIFY(m_disk->fill(0));
            }
            m_box.sim.clearFaults();
        }
    }
    if (fault == Far::BoxDiskFull) {
        // The box refuses the next chunk: the task fails with the list's text and nothing
        // appears under the file's name; once there is room again the list's retry goes on.
        waitForEnd(id, 0);
        QCOMPARE(m_shown, kFailed);
        QVERIFY(!QFileInfo::exists(boxFile));
        m_box.sim.clearFaults();
        retry(id);
    }
    waitForEnd(id, 0);
    if (m_disk)
        clearSmallDisk(id);
    QCOMPARE(m_shown, kDone);
    {
        ProbePause pause(m_probe);
        QCOMPARE(md5Of(boxFile), m_bigMd5);
    }
    // Nothing finished was sent again: the box handed out one upload id for the file, and one
    // more where the list's retry started a failed task from nothing.
    QCOMPARE(firstForms(QStringLiteral("big.bin")), fault == Far::BoxDiskFull ? 2 : 1);
}

void FarEndFaultsTest::fileDownload(Far fault)
{
    const QString boxPath = QStringLiteral("share/%1/big.bin").arg(m_cell);
    {
        ProbePause pause(m_probe);
        QVERIFY(QFile::copy(m_bigSource, boxDisk(boxPath)) || (QDir().mkpath(boxDisk(QStringLiteral("share/") + m_cell))
                                                              && QFile::copy(m_bigSource, boxDisk(boxPath))));
    }
    QString localFolder = m_dir.filePath(m_cell + QStringLiteral("/down"));
    if (fault == Far::LocalDiskFull) {
        if (!makeSmallDisk(localFolder, 64 * kMiB))
            QSKIP("a small disk of our own needs root");
    }
    QDir().mkpath(localFolder);
    const TransfFileInfo task = downloadTask(boxPath, kBigFile, localFolder, false);
    const QString id = transferTaskId(task.srcpath, task.tarpath);

    // The box's restart cuts the file short at a point it counts; server errors and a full
    // local disk fail the download, which starts again from the list's retry.
    bool failsFirst = true;
    switch (fault) {
    case Far::BoxRestart:
        m_box.sim.setFault(kDownloadRoute, boxsim::Fault{.dropAfterBytes = 40 * kMiB, .times = 1});
        break;
    case Far::BoxErrors:
        m_box.sim.setFault(kDownloadRoute, boxsim::Fault{.httpStatus = 503, .times = kErrorsIn30s});
        break;
    case Far::BoxDiskFull:
        // A full box still sends what it holds.
        m_box.sim.setFault(kUploadRoute, boxsim::Fault{.errorCode = kBoxDiskFull});
        failsFirst = false;
        break;
    case Far::LocalDiskFull:
        break;
    }
    QVERIFY(m_controller->addDownloadTask(task, true));
    if (failsFirst) {
        waitForEnd(id, 1);
        QCOMPARE(m_shown, kFailed);
        QVERIFY(!QFileInfo::exists(task.tarpath));
        QCOMPARE(partialFiles(localFolder), QStringList());
        if (fault == Far::BoxRestart)
            restartBox();
        m_box.sim.clearFaults();
        if (m_disk)
            growSmallDisk(256 * kMiB);
        retry(id);
    }
    waitForEnd(id, 1);
    QCOMPARE(m_shown, kDone);
    QCOMPARE(partialFiles(localFolder), QStringList());
    {
        ProbePause pause(m_probe);
        QCOMPARE(md5Of(task.tarpath), m_bigMd5);
    }
}

void FarEndFaultsTest::folderUpload(Far fault)
{
    if (fault == Far::LocalDiskFull && !storesOnSmallDisk())
        QSKIP("a small disk of our own needs root");
    const QString folder = QStringLiteral("share/") + m_cell;
    const TransfFileInfo task = uploadTask(m_tree, folder, true);
    const QString id = transferTaskId(task.srcpath, task.tarpath);

    if (fault == Far::BoxErrors)
        m_box.sim.setFault(kUploadRoute, boxsim::Fault{.httpStatus = 503, .body = boxsim::Fault::Body::Empty,
                                                       .after = kFilesBefore, .times = kErrorsIn30s});
    else if (fault == Far::BoxDiskFull)
        m_box.sim.setFault(kUploadRoute, boxsim::Fault{.errorCode = kBoxDiskFull, .after = kFilesBefore});
    else
        holdAfter(kUploadRoute, kFilesBefore);
    QVERIFY(m_controller->addUploadTask(task, true));

    if (fault == Far::BoxRestart || fault == Far::LocalDiskFull) {
        QTRY_VERIFY_WITH_TIMEOUT(m_box.sim.stalledRequests() >= 1, kWorkMs);
        if (fault == Far::BoxRestart) {
            restartBox();
        } else {
            {
                ProbePause pause(m_probe);
                QVERIFY(m_disk->fill(0));
            }
            m_box.sim.clearFaults();
        }
    }
    if (fault == Far::BoxDiskFull) {
        waitForEnd(id, 0);
        QCOMPARE(m_shown, kFailed);
        m_box.sim.clearFaults();
        retry(id);
    }
    waitForEnd(id, 0);
    if (m_disk)
        clearSmallDisk(id);
    QCOMPARE(m_shown, kDone);
    {
        ProbePause pause(m_probe);
        QCOMPARE(treeOf(boxDisk(task.tarpath)), m_treeHashes);
    }
    // Each file was sent once: the box handed out one upload id per file, and the list's retry
    // of a failed task sent the folder from its start again.
    QCOMPARE(firstForms(QString()), fault == Far::BoxDiskFull ? kFilesBefore + 1000 : 1000);
    QVERIFY(m_log->starting(QStringLiteral("askredo")).isEmpty());
}

void FarEndFaultsTest::folderDownload(Far fault)
{
    const QString boxFolder = QStringLiteral("share/%1/tree").arg(m_cell);
    {
        ProbePause pause(m_probe);
        QDir().mkpath(boxDisk(boxFolder));
        for (auto it = m_treeHashes.cbegin(); it != m_treeHashes.cend(); ++it) {
            if (it.value() == QLatin1String("/"))
                QVERIFY(QDir().mkpath(boxDisk(boxFolder + QLatin1Char('/') + it.key())));
            else
                QVERIFY(QFile::copy(m_tree + QLatin1Char('/') + it.key(), boxDisk(boxFolder + QLatin1Char('/') + it.key())));
        }
    }
    const QString localFolder = m_dir.filePath(m_cell + QStringLiteral("/down"));
    if (fault == Far::LocalDiskFull) {
        // Room for about half of the tree.
        if (!makeSmallDisk(localFolder, 2 * kMiB))
            QSKIP("a small disk of our own needs root");
    }
    QDir().mkpath(localFolder);
    const TransfFileInfo task = downloadTask(boxFolder, 0, localFolder, true);
    const QString id = transferTaskId(task.srcpath, task.tarpath);

    bool failsFirst = false;
    switch (fault) {
    case Far::BoxRestart:
        holdAfter(kDownloadRoute, kFilesBefore);
        break;
    case Far::BoxErrors:
        m_box.sim.setFault(kDownloadRoute, boxsim::Fault{.httpStatus = 503, .after = kFilesBefore,
                                                         .times = kErrorsIn30s});
        failsFirst = true;
        break;
    case Far::BoxDiskFull:
        m_box.sim.setFault(kUploadRoute, boxsim::Fault{.errorCode = kBoxDiskFull});
        break;
    case Far::LocalDiskFull:
        failsFirst = true;
        break;
    }
    QVERIFY(m_controller->addDownloadTask(task, true));
    if (fault == Far::BoxRestart) {
        QTRY_VERIFY_WITH_TIMEOUT(m_box.sim.stalledRequests() >= 1, kWorkMs);
        restartBox();
        failsFirst = true;
    }
    if (failsFirst) {
        waitForEnd(id, 1);
        QCOMPARE(m_shown, kFailed);
        QCOMPARE(partialFiles(localFolder), QStringList());
        m_box.sim.clearFaults();
        if (m_disk)
            growSmallDisk(64 * kMiB);
        retry(id);
    }
    waitForEnd(id, 1);
    QCOMPARE(m_shown, kDone);
    QCOMPARE(partialFiles(localFolder), QStringList());
    {
        ProbePause pause(m_probe);
        QCOMPARE(treeOf(task.tarpath), m_treeHashes);
    }
}

void FarEndFaultsTest::listing(Far fault)
{
    const QString root = QStringLiteral("share/") + m_cell;
    {
        ProbePause pause(m_probe);
        for (int i = 0; i < kFolders; ++i)
            QVERIFY(writeFile(boxDisk(QStringLiteral("%1/n%2/x%2.txt").arg(root).arg(i)), "x")
                    || (QDir().mkpath(boxDisk(QStringLiteral("%1/n%2").arg(root).arg(i)))
                        && writeFile(boxDisk(QStringLiteral("%1/n%2/x%2.txt").arg(root).arg(i)), "x")));
    }
    if (fault == Far::LocalDiskFull) {
        // What the client keeps of a listing (thumbnails, the caches) has no room.
        if (!makeSmallDisk(qEnvironmentVariable("XDG_CACHE_HOME", m_dir.filePath(m_cell + "/cache")), kMiB))
            QSKIP("a small disk of our own needs root");
        ProbePause pause(m_probe);
        QVERIFY(m_disk->fill(0));
    }
    switch (fault) {
    case Far::BoxRestart:
        holdAfter(kListRoute, kListingsBefore);
        break;
    case Far::BoxErrors:
        m_box.sim.setFault(kListRoute, boxsim::Fault{.httpStatus = 503, .body = boxsim::Fault::Body::Empty,
                                                     .after = kListingsBefore, .times = kErrorsIn30s});
        break;
    case Far::BoxDiskFull:
        m_box.sim.setFault(kUploadRoute, boxsim::Fault{.errorCode = kBoxDiskFull});
        break;
    case Far::LocalDiskFull:
        break;
    }

    // One folder after the other, as a person clicks through them; a folder whose listing failed
    // is listed again (the view's refresh) until it shows.
    const QStringList errorTexts{QStringLiteral("网络连接失败"), QStringLiteral("获取文件列表失败")};
    int failures = 0;
    for (int i = 0; i < kFolders; ++i) {
        const QString path = QStringLiteral("%1/n%2").arg(root).arg(i);
        for (;;) {
            auto *thread = new FileInfoListThread(1, path, QString(), QStringLiteral("all"),
                                                  QStringLiteral("none"), 0, 200);
            QStringList names;
            QString error;
            bool ended = false;
            connect(thread, &FileInfoListThread::myfinished, this, [&](QVariant list, int) {
                for (const auto &entry : list.value<QuorixPC::FileInfoList>())
                    names << entry.name;
                ended = true;
            });
            connect(thread, &FileInfoListThread::myerror, this, [&](int, QString message) {
                error = message;
                ended = true;
            });
            connect(thread, &QThread::finished, thread, &QObject::deleteLater);
            thread->start();
            if (fault == Far::BoxRestart && i == kListingsBefore && failures == 0) {
                QTRY_VERIFY_WITH_TIMEOUT(m_box.sim.stalledRequests() >= 1, kWorkMs);
                restartBox();
            }
            QTRY_VERIFY_WITH_TIMEOUT(ended, kWorkMs);
            if (error.isEmpty()) {
                QCOMPARE(names, QStringList{QStringLiteral("x%1.txt").arg(i)});
                break;
            }
            QVERIFY2(errorTexts.contains(error), qPrintable(error));
            QVERIFY2(++failures <= kErrorsIn30s, "the listing kept failing after the box was back");
        }
    }
    const bool boxFailed = fault == Far::BoxRestart || fault == Far::BoxErrors;
    QVERIFY(boxFailed ? failures > 0 : failures == 0);
}

QTEST_MAIN(FarEndFaultsTest)
#include "tst_far_end_faults.moc"
