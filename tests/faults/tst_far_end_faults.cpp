// The far end fails while the client works: the box restarts on its data, answers server
// errors, runs out of disk, or this computer's disk fills. Each row is one kind of work run
// through the transfer controller and its task threads (or the listing requests), with a probe
// on the GUI thread. After the fault clears, the work ends byte-identical by itself, or, where
// the transfer fails, it fails with the history list's text, leaves no partial file and
// completes through the list's retry.
//
// The tunnel's row runs the same work through a real tunnel over the relay, whose servers and box
// end go away and come back. The link's row puts the box across a routed network link (network
// namespaces) that goes down for 30 s and comes back, with the client's own network monitor
// following it and every wait of the client at its real length.
//
// Every fault lands at a point the box counts (a request held after the first ones, a fault that
// starts after that many answers), never at a guessed moment.
#include "BakDB.h"
#include "BakFileListThread.h"
#include "EventLoopWait.h"
#include "FarEndWorld.h"
#include "FileInfoListThread.h"
#include "GlobalReqMgrTools.h"
#include "LinkWorld.h"
#include "M2mThread.h"
#include "NetworkMonitor.h"
#include "SigninPeers.h"
#include "SmallDisk.h"
#include "TaskId.h"

#include <QtTest>

#include <functional>
#include <memory>

using namespace faults_test;

namespace {

enum class Work { FileUpload, FileDownload, FolderUpload, FolderDownload, Backup, Listing };
enum class Far { BoxRestart, BoxErrors, BoxDiskFull, LocalDiskFull, TunnelRestart, LinkDown };

// Present when the program runs the tunnel's row: the box behind a tunnel over the relay.
SigninPeers *g_tunnel = nullptr;
// Present when the program runs the link's row: the box across a network link.
LinkWorld *g_link = nullptr;

constexpr qint64 kBigFile = 200 * kMiB;
// Where in the work a fault lands: after this many chunks, files or listings were answered.
constexpr int kChunksBefore = 10;
constexpr int kFilesBefore = 300;
constexpr int kListingsBefore = 10;
constexpr int kFolders = 30;
// The backed-up folder: files, and how many of them change while the pass runs.
constexpr int kBackupFiles = 200;
constexpr int kBackupChanged = 50;
constexpr int kBackupBefore = 100;
// The engine's retry waits (2, 4, 6, 8 and 10 s) span 30 s: a box that answers server errors for
// 30 s fails the first try and the four retries that fall in that time.
constexpr int kErrorsIn30s = 5;
// How long the network link stays down.
constexpr int kLinkDownMs = 30000;
// Generous bounds for a loaded machine; every wait ends as soon as its condition holds.
constexpr int kWorkMs = 300000;
// The longest the GUI thread may keep its events waiting.
constexpr qint64 kMaxStallMs = 100;

const QString kFailed = QStringLiteral("失败");
const QString kDone = QStringLiteral("已完成");

// The box stays as it is, but the way to it goes and comes back.
bool goesAndComesBack(Far fault)
{
    return fault == Far::TunnelRestart || fault == Far::LinkDown;
}

// One fault of the box double, its other knobs left as they are.
boxsim::Fault boxFault(const std::function<void(boxsim::Fault &)> &set)
{
    boxsim::Fault made;
    set(made);
    return made;
}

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
    void tunnelRestarts_data() { works(); }
    void tunnelRestarts() { runCell(Far::TunnelRestart); }
    void linkGoesDown_data() { works(); }
    void linkGoesDown() { runCell(Far::LinkDown); }

private:
    void works();
    void runCell(Far fault);
    void fileUpload(Far fault);
    void fileDownload(Far fault);
    void folderUpload(Far fault);
    void folderDownload(Far fault);
    void incrementalBackup(Far fault);
    void listing(Far fault);

    boxsim::BoxSim &sim() { return g_tunnel ? g_tunnel->box() : g_link ? g_link->box() : m_box.sim; }
    std::vector<boxsim::RequestRecord> requestsTo(const std::string &path)
    {
        std::vector<boxsim::RequestRecord> matching;
        for (const auto &record : sim().requests())
            if (record.path == path && record.status != 0)
                matching.push_back(record);
        return matching;
    }
    // The far end goes away and comes back: the box restarted on its data (its held requests
    // cut, back at its address), the tunnel's servers and the box's end of it, or the network
    // link to the box.
    void restartFarEnd(Far fault);
    void restartTunnel();
    void restartBox();
    // The link goes down while the box holds a request of the client's (or while a file flows),
    // the held request is answered into the dead link, and the link comes back after 30 s.
    void loseLink();
    // A transfer the tunnel's loss failed shows the list's text, leaves nothing partial and
    // completes through the list's retry; one that rode it out is done.
    void retryWhenFailed(const QString &id, int kind, const QString &localFolder);
    // Holds the request of route that comes after `after` answered ones, and waits for it.
    void holdAfter(const std::string &route, int after);
    void waitForEnd(const QString &id, int kind);
    // The history list's retry of a failed task.
    void retry(const QString &id);
    // The task stores on a full disk of their own for the cell.
    bool storesOnSmallDisk();
    QString boxDisk(const QString &boxPath)
    {
        return QString::fromStdString(sim().boxRoot()) + QLatin1Char('/') + boxPath;
    }
    // The files that look like partial transfers below folder (the test's own reading of the
    // disk, with the probe paused).
    QStringList partialFilesIn(const QString &folder)
    {
        ProbePause pause(m_probe);
        return partialFiles(folder);
    }
    // Upload ids the box handed out for files of that name (any name when empty).
    qint64 firstForms(const QString &name);
    // A small local disk of the cell's own at folder, made while the probe is paused.
    bool makeSmallDisk(const QString &folder, qint64 bytes);
    void growSmallDisk(qint64 bytes);
    // What the history list shows of the task once the disk has room again and the list reads
    // the store (it does every 5 s while shown).
    void clearSmallDisk(const QString &id);

    QTemporaryDir m_dir;
    TransferBox m_box;
    std::unique_ptr<M2mThread> m_tunnelThread;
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
    // Whether the cell's task failed and went again through the list's retry.
    bool m_retried = false;
    int m_round = 0;
};

void FarEndFaultsTest::initTestCase()
{
    // The engine's log line per file would keep the GUI thread writing to the terminal.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    QuorixPC::registerMetaTypes();
    // Retry pauses a tenth of their length: a box restart on a loaded machine still falls
    // within them. A lost link is measured against the client's real waits.
    if (!g_link)
        qputenv("TESSARO_TEST_WAIT_DIVISOR", "10");
    QVERIFY(m_dir.isValid());
    if (g_link) {
        if (!g_link->ready())
            QSKIP(g_link->error().c_str());
        sim().addUser("alice", "pw-alice", "Alice");
        const boxsim::SimSession session = sim().signIn("alice", m_box.uuid);
        setSession(QString::number(sim().port()), QString::fromStdString(session.accessToken));
        {
            QMutexLocker lock(&g_config.mutex);
            g_config.sessionInfo.ip = QString::fromLatin1(LinkWorld::boxAddress());
        }
        // What the main window does with the monitor's reports.
        connect(NetworkMonitor::instance(), &NetworkMonitor::OnNetworkStatusChangeSignal, this,
                [](bool online) { setOnline(online); });
        NetworkMonitor::instance()->checkNetworkStatus();
        QVERIFY(g_config.isOnline);
    } else if (g_tunnel) {
        // Signed in as the login window leaves it: the tunnel open, the session on its port.
        m_tunnelThread = std::make_unique<M2mThread>();
        sim().addUser("alice", "pw-alice", "Alice");
        const boxsim::SimSession session = sim().signIn("alice", m_box.uuid);
        g_config.sessionInfo.token = QString::fromStdString(session.accessToken);
        QList<QuorixPC::DevInfo> devices;
        QString message;
        QVERIFY2(GlobalReqMgrTools::instance()->getDeviceList(devices, message), qPrintable(message));
        QVERIFY(GlobalReqMgrTools::instance()->m2mConnect(devices.value(0).m2m.sid, devices.value(0).m2m.domain));
        setSession(QString::number(g_tunnel->localPort()), QString::fromStdString(session.accessToken));
    } else {
        QVERIFY(m_box.start());
    }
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
    QTest::newRow("incremental backup of a changing folder") << Work::Backup;
    QTest::newRow("listing and navigation") << Work::Listing;
}

void FarEndFaultsTest::init()
{
    m_cell = QStringLiteral("c%1").arg(++m_round);
    m_retried = false;
    QVERIFY(openStores(m_dir.path(), QStringLiteral("u%1SN").arg(m_round)));
    m_controller = std::make_unique<TransfControlThread>();
    m_log = std::make_unique<SignalLog>(m_controller.get());
    sim().clearRequests();
    m_probe.reset();
    m_probe.start();
}

void FarEndFaultsTest::cleanup()
{
    m_probe.stop();
    if (g_link)
        QVERIFY(g_link->setLinkUp(true));
    sim().clearFaults();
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
    case Work::Backup:
        incrementalBackup(fault);
        break;
    case Work::Listing:
        listing(fault);
        break;
    }
    if (QTest::currentTestFailed())
        return;
    qWarning("GUI thread: longest wait %lld ms of its own (%lld ms running, %lld pages read back from disk, "
             "blocked in: %s; %lld ms with the machine's share, which held the process still up to %lld ms and "
             "woke it late from the event loop's wait up to %lld ms); %s",
             m_probe.worstMs(), m_probe.worstRunMs(), m_probe.worstMajorFaults(),
             m_probe.worstCause().isEmpty() ? "-" : qPrintable(m_probe.worstCause()), m_probe.worstRawMs(),
             m_probe.worstFrozenMs(), m_probe.worstWokenLateMs(),
             m_retried ? "done through the list's retry" : "done without a retry");
    for (const QString &stall : m_probe.stalls())
        qWarning("GUI thread stalled %s", qPrintable(stall));
    // Neither the thread's own work nor a wait of its own (a lock, a synchronous call, a disk
    // access) may hold its events that long; the machine's share (waits for a processor, spans
    // in which it ran nothing of this process) is not counted.
    QVERIFY2(m_probe.worstMs() <= kMaxStallMs,
             qPrintable(QStringLiteral("the GUI thread kept its events waiting %1 ms (%2 ms running): %3")
                            .arg(m_probe.worstMs())
                            .arg(m_probe.worstRunMs())
                            .arg(m_probe.worstCause())));
}

void FarEndFaultsTest::restartFarEnd(Far fault)
{
    if (fault == Far::TunnelRestart)
        restartTunnel();
    else if (fault == Far::LinkDown)
        loseLink();
    else
        restartBox();
}

void FarEndFaultsTest::loseLink()
{
    QElapsedTimer down;
    {
        ProbePause pause(m_probe);
        QVERIFY(g_link->setLinkUp(false));
        down.start();
    }
    // The client's network monitor sees the cable go (what the title bar shows).
    VERIFY_SERVING_EVENTS(!g_config.isOnline, kWorkMs);
    sim().clearFaults();
    // The outage is the fault itself, not a guess at when something happens: the client works
    // on (its events served) while it lasts.
    serveEventsFor(int(qMax<qint64>(0, kLinkDownMs - down.elapsed())));
    {
        ProbePause pause(m_probe);
        QVERIFY(g_link->setLinkUp(true));
    }
    VERIFY_SERVING_EVENTS(g_config.isOnline, kWorkMs);
}

void FarEndFaultsTest::restartTunnel()
{
    QSignalSpy reports(m_tunnelThread.get(), &M2mThread::connectstate);
    {
        ProbePause pause(m_probe);
        g_tunnel->stopBoxPeer();
        g_tunnel->tunnel().setRendezvousRefusing(true);
        QVERIFY(g_tunnel->tunnel().setDirectoryRefusing(true));
        sim().clearFaults();
    }
    // Down until the client has seen the tunnel go and failed to open it again.
    VERIFY_SERVING_EVENTS(reports.count() >= 1 && reports.last().at(0).toInt() == -1, kWorkMs);
    {
        ProbePause pause(m_probe);
        g_tunnel->tunnel().setRendezvousRefusing(false);
        QVERIFY(g_tunnel->tunnel().setDirectoryRefusing(false));
        g_tunnel->restartBoxPeer();
    }
    VERIFY_SERVING_EVENTS(reports.last().at(0).toInt() == 0, kWorkMs);
}

void FarEndFaultsTest::retryWhenFailed(const QString &id, int kind, const QString &localFolder)
{
    waitForEnd(id, kind);
    if (m_shown != kFailed)
        return;
    // A download cut off from the box keeps what arrived of the file it was in, for the retry to
    // continue; a file that had nothing leaves no empty temporary file.
    if (!localFolder.isEmpty()) {
        ProbePause pause(m_probe);
        const QStringList partial = partialFilesIn(localFolder);
        QVERIFY2(partial.size() <= 1, qPrintable(partial.join(QLatin1Char(' '))));
        for (const QString &name : partial)
            QVERIFY2(QFileInfo(localFolder + QLatin1Char('/') + name).size() > 0, qPrintable(name));
    }
    retry(id);
}

void FarEndFaultsTest::restartBox()
{
    ProbePause pause(m_probe);
    sim().stop();
    sim().clearFaults();
    QVERIFY(sim().start());
}

void FarEndFaultsTest::holdAfter(const std::string &route, int after)
{
    sim().setFault(route, boxFault([after](boxsim::Fault &f) { f.stall = true; f.after = after; }));
}

void FarEndFaultsTest::waitForEnd(const QString &id, int kind)
{
    // The run has ended when the task has left its queue; its row then says how.
    VERIFY_SERVING_EVENTS(m_controller->taskCount(TransferListKind(kind)) == 0, kWorkMs);
    ProbePause pause(m_probe);
    m_shown = shownStatus(id);
}

void FarEndFaultsTest::retry(const QString &id)
{
    m_retried = true;
    TransfFileInfo record;
    {
        // The list holds the record already; reading it back from the store is the test's.
        ProbePause pause(m_probe);
        record = TransfModel::recordFromRow(storedRow(id));
    }
    const bool upload = isUpload(record.progresstype);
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

qint64 FarEndFaultsTest::firstForms(const QString &name)
{
    ProbePause pause(m_probe);
    qint64 count = 0;
    for (const auto &request : requestsTo(kUploadRoute)) {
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
        sim().setFault(kUploadRoute, boxFault([](boxsim::Fault &f) { f.httpStatus = 503; f.body = boxsim::Fault::Body::Empty; f.after = kChunksBefore; f.times = kErrorsIn30s; }));
    else if (fault == Far::BoxDiskFull)
        sim().setFault(kUploadRoute, boxFault([](boxsim::Fault &f) { f.errorCode = kBoxDiskFull; f.after = kChunksBefore; }));
    else
        holdAfter(kUploadRoute, kChunksBefore);
    QVERIFY(m_controller->addUploadTask(task, true));

    if (fault == Far::BoxRestart || goesAndComesBack(fault) || fault == Far::LocalDiskFull) {
        VERIFY_SERVING_EVENTS(sim().stalledRequests() >= 1, kWorkMs);
        if (fault != Far::LocalDiskFull) {
            restartFarEnd(fault);
        } else {
            {
                ProbePause pause(m_probe);
                QVERIFY(m_disk->fill(0));
            }
            sim().clearFaults();
        }
    }
    if (fault == Far::BoxDiskFull) {
        // The box refuses the next chunk: the task fails with the list's text and nothing
        // appears under the file's name; once there is room again the list's retry goes on.
        waitForEnd(id, 0);
        QCOMPARE(m_shown, kFailed);
        QVERIFY(!QFileInfo::exists(boxFile));
        sim().clearFaults();
        retry(id);
    }
    if (goesAndComesBack(fault))
        retryWhenFailed(id, 0, QString());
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
    const qint64 starts = firstForms(QStringLiteral("big.bin"));
    QVERIFY2(starts == (fault == Far::BoxDiskFull || m_retried ? 2 : 1),
             qPrintable(QStringLiteral("%1 upload ids").arg(starts)));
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

    // The box's restart cuts the file short at a point it counts: the download asks again by
    // itself for the rest. Server errors and a full local disk fail the download, which starts
    // again from the list's retry.
    bool failsFirst = true;
    switch (fault) {
    case Far::BoxRestart:
        sim().setFault(kDownloadRoute, boxFault([](boxsim::Fault &f) { f.dropAfterBytes = 40 * kMiB; f.times = 1; }));
        failsFirst = false;
        break;
    case Far::BoxErrors:
        sim().setFault(kDownloadRoute, boxFault([](boxsim::Fault &f) { f.httpStatus = 503; f.times = kErrorsIn30s; }));
        break;
    case Far::BoxDiskFull:
        // A full box still sends what it holds.
        sim().setFault(kUploadRoute, boxFault([](boxsim::Fault &f) { f.errorCode = kBoxDiskFull; }));
        failsFirst = false;
        break;
    case Far::LocalDiskFull:
        break;
    case Far::TunnelRestart:
    case Far::LinkDown:
        // Slow enough that the tunnel or the link goes while the file flows.
        sim().setFault(kDownloadRoute, boxFault([](boxsim::Fault &f) { f.bytesPerSecond = 20 * kMiB; }));
        failsFirst = false;
        break;
    }
    QVERIFY(m_controller->addDownloadTask(task, true));
    if (goesAndComesBack(fault)) {
        const QString temp = task.tarpath + QStringLiteral(".tempdata");
        VERIFY_SERVING_EVENTS(QFileInfo(temp).size() >= 40 * kMiB, kWorkMs);
        restartFarEnd(fault);
        retryWhenFailed(id, 1, localFolder);
    }
    if (failsFirst) {
        waitForEnd(id, 1);
        QCOMPARE(m_shown, kFailed);
        QVERIFY(!QFileInfo::exists(task.tarpath));
        // 200 MB never fit the 64 MiB disk: the download is refused before its first byte and
        // leaves no empty temporary file behind.
        QCOMPARE(partialFilesIn(localFolder), QStringList());
        if (fault == Far::BoxRestart)
            restartBox();
        sim().clearFaults();
        if (m_disk)
            growSmallDisk(256 * kMiB);
        retry(id);
    }
    waitForEnd(id, 1);
    QCOMPARE(m_shown, kDone);
    QCOMPARE(partialFilesIn(localFolder), QStringList());
    {
        ProbePause pause(m_probe);
        QCOMPARE(md5Of(task.tarpath), m_bigMd5);
    }
    if (fault == Far::BoxRestart) {
        // Nothing that arrived was asked for again.
        ProbePause pause(m_probe);
        const auto asked = requestsTo(kDownloadRoute);
        QCOMPARE(int(asked.size()), 2);
        QCOMPARE(asked.at(1).range, QStringLiteral("bytes=%1-").arg(40 * kMiB).toStdString());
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
        sim().setFault(kUploadRoute, boxFault([](boxsim::Fault &f) { f.httpStatus = 503; f.body = boxsim::Fault::Body::Empty; f.after = kFilesBefore; f.times = kErrorsIn30s; }));
    else if (fault == Far::BoxDiskFull)
        sim().setFault(kUploadRoute, boxFault([](boxsim::Fault &f) { f.errorCode = kBoxDiskFull; f.after = kFilesBefore; }));
    else
        holdAfter(kUploadRoute, kFilesBefore);
    QVERIFY(m_controller->addUploadTask(task, true));

    if (fault == Far::BoxRestart || goesAndComesBack(fault) || fault == Far::LocalDiskFull) {
        VERIFY_SERVING_EVENTS(sim().stalledRequests() >= 1, kWorkMs);
        if (fault != Far::LocalDiskFull) {
            restartFarEnd(fault);
        } else {
            {
                ProbePause pause(m_probe);
                QVERIFY(m_disk->fill(0));
            }
            sim().clearFaults();
        }
    }
    if (fault == Far::BoxDiskFull) {
        waitForEnd(id, 0);
        QCOMPARE(m_shown, kFailed);
        sim().clearFaults();
        retry(id);
    }
    if (goesAndComesBack(fault))
        retryWhenFailed(id, 0, QString());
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
    if (m_retried)
        QVERIFY(firstForms(QString()) <= kFilesBefore + 1 + 1000);
    else if (fault == Far::LinkDown)
        // The held file's answer went into the dead link: the engine may have asked for it again.
        QVERIFY(firstForms(QString()) <= 1000 + 1);
    else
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
        sim().setFault(kDownloadRoute, boxFault([](boxsim::Fault &f) { f.httpStatus = 503; f.after = kFilesBefore; f.times = kErrorsIn30s; }));
        failsFirst = true;
        break;
    case Far::BoxDiskFull:
        sim().setFault(kUploadRoute, boxFault([](boxsim::Fault &f) { f.errorCode = kBoxDiskFull; }));
        break;
    case Far::LocalDiskFull:
        failsFirst = true;
        break;
    case Far::TunnelRestart:
    case Far::LinkDown:
        holdAfter(kDownloadRoute, kFilesBefore);
        break;
    }
    QVERIFY(m_controller->addDownloadTask(task, true));
    if (fault == Far::BoxRestart) {
        // The cut request is asked again by itself; a box that takes longer to come back than
        // the retries last fails the download, and the list's retry goes on.
        VERIFY_SERVING_EVENTS(sim().stalledRequests() >= 1, kWorkMs);
        restartBox();
        retryWhenFailed(id, 1, localFolder);
    }
    if (goesAndComesBack(fault)) {
        VERIFY_SERVING_EVENTS(sim().stalledRequests() >= 1, kWorkMs);
        restartFarEnd(fault);
        retryWhenFailed(id, 1, localFolder);
    }
    if (failsFirst) {
        waitForEnd(id, 1);
        QCOMPARE(m_shown, kFailed);
        // A full local disk keeps what arrived of the file that did not fit for the retry, which
        // continues it; a file refused before its first byte leaves no empty temporary file.
        const QStringList partial = partialFilesIn(localFolder);
        QVERIFY2(partial.size() <= (fault == Far::LocalDiskFull ? 1 : 0), qPrintable(partial.join(QLatin1Char(' '))));
        for (const QString &name : partial)
            QVERIFY2(QFileInfo(localFolder + QLatin1Char('/') + name).size() > 0, qPrintable(name));
        sim().clearFaults();
        if (m_disk)
            growSmallDisk(64 * kMiB);
        retry(id);
    }
    waitForEnd(id, 1);
    QCOMPARE(m_shown, kDone);
    QCOMPARE(partialFilesIn(localFolder), QStringList());
    {
        ProbePause pause(m_probe);
        QCOMPARE(treeOf(task.tarpath), m_treeHashes);
    }
}

void FarEndFaultsTest::incrementalBackup(Far fault)
{
    const QString slot = m_dir.filePath(m_cell + QStringLiteral("/inc")) + QLatin1Char('/');
    const QString remoteRoot = QStringLiteral("backup/%1/备份/").arg(QString::fromStdString(m_box.uuid));
    QString storeFolder = m_dir.filePath(m_cell);
    if (fault == Far::LocalDiskFull) {
        if (!makeSmallDisk(m_dir.filePath(m_cell + QStringLiteral("/disk")), 16 * kMiB))
            QSKIP("a small disk of our own needs root");
        storeFolder = m_disk->path(QString());
    }
    QStringList files;
    {
        ProbePause pause(m_probe);
        QDir().mkpath(storeFolder);
        BakDB *store = BakDB::instance();
        QVERIFY(store->initTable(m_cell, QString(), storeFolder + QStringLiteral("/bakbase.db"),
                                 QStringLiteral("baktransfer") + m_cell));
        QVERIFY(store->saveFolder(QStringLiteral("002"), slot, remoteRoot));
        // The summary row, there once a full pass has run.
        QVERIFY(store->saveFolder(QStringLiteral("000"), QString(), QString()));
        {
            QMutexLocker lock(&g_config.mutex);
            g_config.currentUser.fileExtList = QStringList{QStringLiteral("EXE")};
            g_config.currentUser.bakMaxSize = 0;
            g_config.currentUser.overwriting = true;
        }
        for (int i = 0; i < kBackupFiles; ++i) {
            files << slot + QStringLiteral("d%1/f%2.txt").arg(i % 10).arg(i);
            QVERIFY(writeSeeded(files.last(), 1024 + i * 37, quint32(700 + i)));
            // Last changed an hour ago: a file changed in the second of its upload counts as
            // changed since, and goes again.
            QFile file(files.last());
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        }
    }
    auto reportAll = [&](BakFileListThread &pass) {
        for (const QString &file : files)
            pass.onAddFileList(file);
    };

    switch (fault) {
    case Far::BoxRestart:
    case Far::TunnelRestart:
    case Far::LinkDown:
    case Far::LocalDiskFull:
        holdAfter(kUploadRoute, kBackupBefore);
        break;
    case Far::BoxErrors:
        sim().setFault(kUploadRoute, boxFault([](boxsim::Fault &f) { f.httpStatus = 503; f.body = boxsim::Fault::Body::Empty; f.after = kBackupBefore; f.times = kErrorsIn30s; }));
        break;
    case Far::BoxDiskFull:
        sim().setFault(kUploadRoute, boxFault([](boxsim::Fault &f) { f.errorCode = kBoxDiskFull; f.after = kBackupBefore; }));
        break;
    }
    BakFileListThread pass;
    QSignalSpy over(&pass, &BakFileListThread::getfilesover);
    reportAll(pass);
    pass.start();

    if (fault == Far::BoxRestart || goesAndComesBack(fault) || fault == Far::LocalDiskFull) {
        VERIFY_SERVING_EVENTS(sim().stalledRequests() >= 1, kWorkMs);
        if (fault == Far::LocalDiskFull) {
            {
                ProbePause pause(m_probe);
                QVERIFY(m_disk->fill(0));
            }
            sim().clearFaults();
        } else {
            restartFarEnd(fault);
        }
    }
    if (fault == Far::BoxDiskFull) {
        // The pass ends its batch with the full box's text and waits; the files it did not send
        // go with the next report of the folder once there is room.
        VERIFY_SERVING_EVENTS(!over.isEmpty(), kWorkMs);
        QCOMPARE(over.last().at(0).toBool(), true);
        QStringList row;
        {
            ProbePause pause(m_probe);
            BakDB::instance()->getRecord(row, QStringLiteral("000"));
        }
        QCOMPARE(row.value(BakDB::StatusText), QStringLiteral("增量备份未完成，设备空间不足"));
        sim().clearFaults();
        reportAll(pass);
        VERIFY_SERVING_EVENTS(pass.pendingCount() == 0 && pass.backupState() == PassState::Waiting, kWorkMs);
    }
    // The folder keeps changing: a quarter of its files are written again and reported.
    {
        ProbePause pause(m_probe);
        for (int i = 0; i < kBackupChanged; ++i)
            QVERIFY(writeSeeded(files.at(i * 4), 2048 + i, quint32(900 + i)));
    }
    for (int i = 0; i < kBackupChanged; ++i)
        pass.onAddFileList(files.at(i * 4));
    // A pass the lost network paused goes on from the transfer window's row.
    VERIFY_SERVING_EVENTS(pass.pendingCount() == 0 && (pass.backupState() == PassState::Waiting || pass.backupState() == PassState::Paused),
                             kWorkMs);
    if (pass.backupState() == PassState::Paused) {
        m_retried = true;
        pass.resumeBackup();
        VERIFY_SERVING_EVENTS(pass.pendingCount() == 0 && pass.backupState() == PassState::Waiting, kWorkMs);
    }
    if (m_disk) {
        ProbePause pause(m_probe);
        m_disk->clear();
    }
    {
        ProbePause pause(m_probe);
        for (const QString &file : files)
            QVERIFY2(md5Of(boxDisk(remoteRoot + QStringLiteral("inc/") + file.mid(slot.size()))) == md5Of(file),
                     qPrintable(file));
    }
    // Each version of a file was sent once; the one the fault hit may have started again.
    if (firstForms(QString()) > kBackupFiles + kBackupChanged + 1) {
        QMap<std::string, int> sent;
        for (const auto &request : requestsTo(kUploadRoute))
            if (request.status == 200 && request.errorCode == 0 && !request.params.count("pid"))
                ++sent[request.params.at("name")];
        for (auto it = sent.cbegin(); it != sent.cend(); ++it)
            if (it.value() > 1)
                qWarning("%s sent %d times", it.key().c_str(), it.value());
    }
    QVERIFY2(firstForms(QString()) <= kBackupFiles + kBackupChanged + 1,
             qPrintable(QStringLiteral("%1 upload ids for %2 file versions")
                            .arg(firstForms(QString()))
                            .arg(kBackupFiles + kBackupChanged)));
    pass.stopBackup();
    QVERIFY(pass.wait(60000));
    BakDB::instance()->closeDb();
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
        sim().setFault(kListRoute, boxFault([](boxsim::Fault &f) { f.httpStatus = 503; f.body = boxsim::Fault::Body::Empty; f.after = kListingsBefore; f.times = kErrorsIn30s; }));
        break;
    case Far::BoxDiskFull:
        sim().setFault(kUploadRoute, boxFault([](boxsim::Fault &f) { f.errorCode = kBoxDiskFull; }));
        break;
    case Far::LocalDiskFull:
        break;
    case Far::TunnelRestart:
    case Far::LinkDown:
        holdAfter(kListRoute, kListingsBefore);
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
            if ((fault == Far::BoxRestart || goesAndComesBack(fault)) && i == kListingsBefore
                && failures == 0) {
                VERIFY_SERVING_EVENTS(sim().stalledRequests() >= 1, kWorkMs);
                restartFarEnd(fault);
            }
            VERIFY_SERVING_EVENTS(ended, kWorkMs);
            if (error.isEmpty()) {
                QCOMPARE(names, QStringList{QStringLiteral("x%1.txt").arg(i)});
                break;
            }
            QVERIFY2(errorTexts.contains(error), qPrintable(error));
            QVERIFY2(++failures <= kErrorsIn30s, "the listing kept failing after the box was back");
        }
    }
    // A listing held when the link went ran past its 30 s limit before any answer could come back.
    const bool boxFailed = fault == Far::BoxRestart || fault == Far::BoxErrors || goesAndComesBack(fault);
    QVERIFY(boxFailed ? failures > 0 : failures == 0);
}

int main(int argc, char **argv)
{
    // The tunnel's row needs the tunnel's servers before anything reads the settings.
    std::unique_ptr<SigninPeers> tunnel;
    // The link's row: every thread the program starts from here on is on the client's side.
    std::unique_ptr<LinkWorld> link;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]).startsWith("tunnelRestarts") && !tunnel) {
            tunnel = std::make_unique<SigninPeers>();
            if (!tunnel->start(10))
                qFatal("the tunnel's servers did not start");
            g_tunnel = tunnel.get();
        }
        if (QByteArray(argv[i]).startsWith("linkGoesDown") && !link) {
            link = std::make_unique<LinkWorld>();
            link->enterClientSide();
            g_link = link.get();
        }
    }
    QApplication app(argc, argv);
    FarEndFaultsTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_far_end_faults.moc"
