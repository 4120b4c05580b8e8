// Download for opening: the engine's copy (reuse, time, read-only, nothing half-written) and the
// thread that opens it with the desktop's default application, whose opener is captured here.
#include "ClientFolders.h"
#include "DownloadTempFileThread.h"
#include "FolderTrees.h"
#include "MyHttp.h"
#include "QueuedSignalSpy.h"
#include "TransferBox.h"

#include <QDesktopServices>
#include <QMutex>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <sys/stat.h>

using namespace transfers_test;

namespace {

// Stands in for the desktop: records what would have been opened.
class CapturedOpener : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened() const
    {
        // The list is read by the test and filled by whichever thread asks for the opening, so
        // each access takes the lock; the caller gets a copy it can go through after the lock is
        // released.
        QMutexLocker lock(&m_mutex);
        return m_opened;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_opened.clear();
    }

public slots:
    void open(const QUrl &url)
    {
        QMutexLocker lock(&m_mutex);
        m_opened.append(url);
    }

private:
    // Mutable because opened() is const and still has to lock it.
    mutable QMutex m_mutex;
    QList<QUrl> m_opened;
};

mode_t modeOf(const QString &path)
{
    struct stat st;
    // lstat looks at the entry itself, not at what a symbolic link points to. A missing file gives
    // 0, which fails a comparison with 0400 but would pass a check for absent bits, so such a
    // check needs an existence check before it.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

QuorixPC::FileInfo record(const QString &path, qint64 size, qint64 time)
{
    QuorixPC::FileInfo info;
    info.path = path;
    // The part after the last slash; with no slash lastIndexOf gives -1 and mid(0) keeps the whole
    // path.
    info.name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    info.size = double(size);
    info.displayTime = double(time);
    return info;
}

} // namespace

class DownloadTempFileTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void copyIsStampedReadOnlyAndReused();
    void cutDownloadLeavesNothing_data();
    void cutDownloadLeavesNothing();
    void threadOpensACompleteCopy();
    void threadOpensNothing_data();
    void threadOpensNothing();
    void stopEndsTheDownloadAndOpensNothing();

private:
    bool runThread(DownloadTempFileThread *thread);

    QTemporaryDir m_dir;
    TransferBox m_box;
    CapturedOpener m_opener;
};

void DownloadTempFileTest::initTestCase()
{
    shortenWaits();
    QVERIFY(ClientFolders::ensureBase());
    QVERIFY(m_dir.isValid());
    QVERIFY(m_box.start());
    // The handler is set for the whole process, so one registration serves every test here. The
    // slot is looked up by its plain name at run time, so renaming open() would still compile but
    // capture nothing.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_opener, "open");
}

void DownloadTempFileTest::init()
{
    // Runs before every test function and every data row, so a fault set by one row cannot reach
    // the next and request counts start from zero. Files in the box and local copies do stay.
    m_box.sim.clearFaults();
    m_box.sim.clearRequests();
    m_opener.clear();
}

bool DownloadTempFileTest::runThread(DownloadTempFileThread *thread)
{
    // The spy must exist before start(), or a quick thread could finish unseen. On false the
    // thread may still be running, and deleting a running QThread aborts the program, so callers
    // delete it only after true.
    QueuedSignalSpy finished(thread, &QThread::finished);
    thread->start();
    return finished.wait(30000);
}

void DownloadTempFileTest::copyIsStampedReadOnlyAndReused()
{
    const QByteArray bytes = randomBytes(3 * 1024 * 1024 + 7, 1);
    m_box.putFile(QStringLiteral("share/open/report.pdf"), bytes);
    const QString target = m_dir.filePath(QStringLiteral("report.pdf"));
    const QDateTime time = QDateTime::fromSecsSinceEpoch(1700000000);

    MyHttp engine;
    engine.downloadTempFile(QStringLiteral("share/open/report.pdf"), target, bytes.size(), time);
    QCOMPARE(transferResultValue(engine.m_Result), 0);
    QCOMPARE(QFileInfo(target).lastModified().toSecsSinceEpoch(), qint64(1700000000));
    // Checked before readFile() below, because reading the file can itself move its access time.
    QCOMPARE(QFileInfo(target).lastRead().toSecsSinceEpoch(), qint64(1700000000));
    QVERIFY(readFile(target) == bytes);
    // The mask drops the file type bits: a regular file's 0100400 becomes 0400, readable by the
    // owner alone.
    QCOMPARE(modeOf(target) & 07777, mode_t(0400));
    QCOMPARE(m_box.requestsTo(kDownloadRoute).size(), size_t(1));

    // The same size and time: the copy is used as it is, without a request.
    MyHttp again;
    again.downloadTempFile(QStringLiteral("share/open/report.pdf"), target, bytes.size(), time);
    QCOMPARE(transferResultValue(again.m_Result), 0);
    // Requests were not cleared since the first download, so a count still at 1 means the second
    // call sent none.
    QCOMPARE(m_box.requestsTo(kDownloadRoute).size(), size_t(1));

    // A newer box file replaces the read-only copy.
    const QByteArray newer = randomBytes(1000, 2);
    m_box.putFile(QStringLiteral("share/open/report.pdf"), newer);
    MyHttp third;
    // Both size and time differ now: 1000 bytes instead of 3145735, and 1700000000 + 60 seconds.
    third.downloadTempFile(QStringLiteral("share/open/report.pdf"), target, newer.size(),
                           time.addSecs(60));
    QCOMPARE(transferResultValue(third.m_Result), 0);
    QVERIFY(readFile(target) == newer);
    QCOMPARE(QFileInfo(target).lastModified().toSecsSinceEpoch(), qint64(1700000060));
    QCOMPARE(modeOf(target) & 07777, mode_t(0400));
    QCOMPARE(m_box.requestsTo(kDownloadRoute).size(), size_t(2));
}

void DownloadTempFileTest::cutDownloadLeavesNothing_data()
{
    QTest::addColumn<int>("dropAfter");
    QTest::addColumn<int>("status");
    // Each row sets one fault and leaves the other value neutral: 500000 of the 1000000 bytes with
    // status 0, or status 404 with -1 for no cut.
    QTest::newRow("connection cut halfway") << 500000 << 0;
    QTest::newRow("box answers 404") << -1 << 404;
}

void DownloadTempFileTest::cutDownloadLeavesNothing()
{
    QFETCH(int, dropAfter);
    QFETCH(int, status);
    const QByteArray bytes = randomBytes(1000000, 3);
    m_box.putFile(QStringLiteral("share/open/cut.bin"), bytes);
    boxsim::Fault fault;
    fault.dropAfterBytes = dropAfter;
    fault.httpStatus = status;
    m_box.sim.setFault(kDownloadRoute, fault);
    // The status makes the name differ by row, cut-0.bin and cut-404.bin, so neither row can see
    // the other's leftovers.
    const QString target = m_dir.filePath(QStringLiteral("cut-%1.bin").arg(status));

    MyHttp engine;
    engine.downloadTempFile(QStringLiteral("share/open/cut.bin"), target, bytes.size(),
                            QDateTime::fromSecsSinceEpoch(1700000000));
    QVERIFY(transferResultValue(engine.m_Result) != 0);
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".tempdata")));
}

void DownloadTempFileTest::threadOpensACompleteCopy()
{
    const QByteArray bytes = randomBytes(5 * 1024 * 1024, 4);
    m_box.putFile(QStringLiteral("share/open/photo.jpg"), bytes);
    const QuorixPC::FileInfo file = record(QStringLiteral("share/open/photo.jpg"), bytes.size(), 1700000100);
    auto *thread = new DownloadTempFileThread(file);
    QueuedSignalSpy progress(thread, &DownloadTempFileThread::valuechange);
    QVERIFY(runThread(thread));
    // Queued progress values may be delivered only after the thread has finished, so this keeps
    // the event loop turning until one is there.
    QTRY_VERIFY(!progress.isEmpty());
    delete thread;

    const QString copy = DownloadTempFileThread::localCopyPath(file);
    // The local path keeps the box's folders below the leading "share": share/open/photo.jpg ends
    // up as open/photo.jpg under the base folder.
    QCOMPARE(copy, ClientFolders::basePath() + QStringLiteral("/open/photo.jpg"));
    QCOMPARE(m_opener.opened(), QList<QUrl>{QUrl::fromLocalFile(copy)});
    QVERIFY(readFile(copy) == bytes);
    for (const auto &values : progress)
        QCOMPARE(values.at(1).toLongLong(), qlonglong(bytes.size()));
}

void DownloadTempFileTest::threadOpensNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("cut");
    QTest::newRow("cut download") << QStringLiteral("notes.txt") << true;
    QTest::newRow("shell script") << QStringLiteral("setup.sh") << false;
    QTest::newRow("desktop entry") << QStringLiteral("app.desktop") << false;
    // Upper case on purpose: the extension must be recognised whatever its case.
    QTest::newRow("windows program") << QStringLiteral("SETUP.EXE") << false;
}

void DownloadTempFileTest::threadOpensNothing()
{
    QFETCH(QString, name);
    QFETCH(bool, cut);
    const QByteArray bytes = randomBytes(300000, 5);
    m_box.putFile(QStringLiteral("share/open/") + name, bytes);
    if (cut) {
        boxsim::Fault fault;
        fault.dropAfterBytes = 1000;
        m_box.sim.setFault(kDownloadRoute, fault);
    }
    const QuorixPC::FileInfo file = record(QStringLiteral("share/open/") + name, bytes.size(), 1700000200);
    auto *thread = new DownloadTempFileThread(file);
    QVERIFY(runThread(thread));
    delete thread;
    QVERIFY(m_opener.opened().isEmpty());
    const QString copy = DownloadTempFileThread::localCopyPath(file);
    // The programs and scripts are downloaded in full and merely not opened; only the cut download
    // leaves no copy.
    QCOMPARE(QFileInfo::exists(copy), !cut);
    if (!cut)
        QCOMPARE(modeOf(copy) & 0111, mode_t(0));
}

void DownloadTempFileTest::stopEndsTheDownloadAndOpensNothing()
{
    const QByteArray bytes = randomBytes(64 * 1024 * 1024, 6);
    m_box.putFile(QStringLiteral("share/open/movie.mkv"), bytes);
    boxsim::Fault slow;
    slow.delayMs = 300;
    m_box.sim.setFault(kDownloadRoute, slow);
    const QuorixPC::FileInfo file = record(QStringLiteral("share/open/movie.mkv"), bytes.size(), 1700000300);
    auto *thread = new DownloadTempFileThread(file);
    // runThread() is not used here because the stop has to be sent between the start and the wait.
    QueuedSignalSpy finished(thread, &QThread::finished);
    thread->start();
    // Sent right after start(), so it may come before the first request has gone out; the delay
    // and the 64 MiB size keep the download from completing first.
    emit thread->stopdownload();
    QVERIFY(finished.wait(30000));
    delete thread;
    QVERIFY(m_opener.opened().isEmpty());
    // The engine itself was stopped: no copy was completed.
    const QString copy = DownloadTempFileThread::localCopyPath(file);
    QVERIFY(!QFileInfo::exists(copy));
    QVERIFY(!QFileInfo::exists(copy + QStringLiteral(".tempdata")));
}

// QDesktopServices belongs to Qt GUI, so this test needs a GUI application object rather than the
// core one of the guiless main.
QTEST_MAIN(DownloadTempFileTest)
#include "tst_DownloadTempFile.moc"
