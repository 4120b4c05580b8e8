// The folder-monitor library on real inotify over temporary folders: what each change of a tree
// is reported as, escaping, a lost queue, and that no callback comes after a stop.
#include "DirSentinel.h"
#include "StickImage.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <future>
#include <memory>

#include <unistd.h>

namespace {

struct Reported {
    int type = -1;
    QString path;
    QString oldPath;
    QString newPath;
    bool valid = false;
};

QMutex g_mutex;
QList<Reported> g_events;
std::atomic<bool> g_hold{false};
QSemaphore g_entered;
QSemaphore g_release;

void callback(int, const char16_t *json)
{
    const QString text = QString::fromUtf16(json);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    Reported r;
    r.valid = error.error == QJsonParseError::NoError && document.isObject();
    const QJsonObject o = document.object();
    r.type = o.value("Type").toInt(-1);
    r.path = o.value("PathFileName").toString();
    r.oldPath = o.value("OldPathFileName").toString();
    r.newPath = o.value("NewPathFileName").toString();
    {
        QMutexLocker lock(&g_mutex);
        g_events << r;
    }
    if (g_hold.load()) {
        g_entered.release();
        g_release.acquire();
    }
}

QList<Reported> events()
{
    QMutexLocker lock(&g_mutex);
    return g_events;
}

void clearEvents()
{
    QMutexLocker lock(&g_mutex);
    g_events.clear();
}

bool write(const QString &path, const QByteArray &bytes = "x", QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    return file.open(mode) && file.write(bytes) == bytes.size();
}

bool seen(int type, const QString &path)
{
    for (const Reported &r : events())
        if (r.valid && r.type == type && r.path == path)
            return true;
    return false;
}

bool seenRename(const QString &from, const QString &to)
{
    for (const Reported &r : events())
        if (r.valid && r.type == 2 && r.oldPath == from && r.newPath == to)
            return true;
    return false;
}

} // namespace

class DirSentinelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void changesBecomeEvents_data();
    void changesBecomeEvents();
    void lostQueueReportsTheRoot();
    void rootThatGoesAwayIsReported_data();
    void rootThatGoesAwayIsReported();
    void rootNoLongerAtItsPathIsReported_data();
    void rootNoLongerAtItsPathIsReported();
    void aHungStickHoldsNoOtherWatch();
    void unmountedRootIsReported();
    void unmountedFolderBelowTheRootIsReported();
    void noCallbackAfterStopMonitor();
    void unInitWaitsForACallbackInFlight();
    void logGoesWhereItIsTold();

private:
    QString path(const QString &relative) const { return m_root + '/' + relative; }
    QTemporaryDir m_dir;
    QString m_root;
    QString m_outside;
    int m_handle = -1;
};

void DirSentinelTest::initTestCase()
{
    // The monitor looks at its roots' paths this often (the client's folder check setting).
    qputenv("TESSARO_BACKUP_FOLDER_CHECK_SECONDS", "1");
}

void DirSentinelTest::init()
{
    QVERIFY(m_dir.isValid());
    static int round = 0;
    m_root = m_dir.filePath(QString("root%1").arg(++round));
    m_outside = m_dir.filePath(QString("outside%1").arg(round));
    QVERIFY(QDir().mkpath(m_root + "/old"));
    QVERIFY(QDir().mkpath(m_outside));
    QVERIFY(write(path("old/existing.txt")));
    QVERIFY(write(m_outside + "/incoming.txt"));
    g_hold = false;
    clearEvents();
    InitCom(&callback);
    m_handle = StartMonitor(m_root.toUtf8().constData(), 1);
    QVERIFY(m_handle >= 0);
}

void DirSentinelTest::cleanup()
{
    g_hold = false;
    g_release.release(100000);
    UnInitCom();
    g_release.acquire(g_release.available());
    g_entered.acquire(g_entered.available());
}

void DirSentinelTest::changesBecomeEvents_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("reported");  // relative to the root; "a>b" for a rename
    QTest::newRow("write and close") << "write" << 0 << "new.txt";
    QTest::newRow("modify") << "modify" << 3 << "old/existing.txt";
    QTest::newRow("new folder with a file") << "mkdir" << 0 << "d/f.txt";
    QTest::newRow("file rename") << "rename" << 2 << "old/existing.txt>old/renamed.txt";
    QTest::newRow("folder rename then a change") << "renamedir" << 0 << "new/after.txt";
    QTest::newRow("move in") << "movein" << 0 << "incoming.txt";
    QTest::newRow("move out") << "moveout" << 1 << "old/existing.txt";
    QTest::newRow("delete") << "delete" << 1 << "old/existing.txt";
    QTest::newRow("backslash") << "write:a\\b.txt" << 0 << "a\\b.txt";
    QTest::newRow("quote") << "write:say \"hi\".txt" << 0 << "say \"hi\".txt";
    QTest::newRow("line feed") << "write:two\nlines.txt" << 0 << "two\nlines.txt";
    QTest::newRow("CJK") << "write:照片 2020.jpg" << 0 << "照片 2020.jpg";
}

void DirSentinelTest::changesBecomeEvents()
{
    QFETCH(QString, action);
    QFETCH(int, type);
    QFETCH(QString, reported);
    if (action == "write") {
        QVERIFY(write(path("new.txt")));
    } else if (action.startsWith("write:")) {
        QVERIFY(write(path(action.mid(6))));
    } else if (action == "modify") {
        QVERIFY(write(path("old/existing.txt"), "more", QIODevice::Append));
    } else if (action == "mkdir") {
        QVERIFY(QDir().mkdir(path("d")));
        QVERIFY(write(path("d/f.txt")));
        QTRY_VERIFY(seen(0, path("d")));
    } else if (action == "rename") {
        QVERIFY(QFile::rename(path("old/existing.txt"), path("old/renamed.txt")));
    } else if (action == "renamedir") {
        QVERIFY(QDir().rename(path("old"), path("new")));
        QTRY_VERIFY(seenRename(path("old"), path("new")));
        QVERIFY(write(path("new/after.txt")));
    } else if (action == "movein") {
        QVERIFY(QFile::rename(m_outside + "/incoming.txt", path("incoming.txt")));
    } else if (action == "moveout") {
        QVERIFY(QFile::rename(path("old/existing.txt"), m_outside + "/gone.txt"));
    } else if (action == "delete") {
        QVERIFY(QFile::remove(path("old/existing.txt")));
    }
    if (type == 2) {
        const QStringList pair = reported.split('>');
        QTRY_VERIFY(seenRename(path(pair.at(0)), path(pair.at(1))));
    } else {
        QTRY_VERIFY2(seen(type, path(reported)), qPrintable(QString("%1 events").arg(events().size())));
    }
    for (const Reported &r : events())
        QVERIFY(r.valid);
    // A file is reported once it is written, not when it is created.
    if (action == "write")
        QCOMPARE(events().size(), 1);
}

void DirSentinelTest::lostQueueReportsTheRoot()
{
    g_hold = true;
    QVERIFY(write(path("first.txt")));
    QVERIFY(g_entered.tryAcquire(1, 10000));
    // The library is held in its callback while the kernel's queue overflows; a folder made
    // after that is among the lost changes.
    for (int i = 0; i < 20000; ++i)
        QVERIFY(write(path(QString("f%1").arg(i))));
    QVERIFY(QDir().mkpath(path("made/while/held")));
    g_hold = false;
    g_release.release();
    QTRY_VERIFY_WITH_TIMEOUT(seen(5, m_root), 30000);
    // The loss is no folder appearing: the client must not walk the tree file by file.
    QVERIFY(!seen(0, m_root));
    // The folders made while the changes were lost are watched from then on.
    QVERIFY(write(path("made/while/held/after.txt")));
    QTRY_VERIFY_WITH_TIMEOUT(seen(0, path("made/while/held/after.txt")), 10000);
}

void DirSentinelTest::rootThatGoesAwayIsReported_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("deleted") << "delete";
    QTest::newRow("moved away") << "move";
    QTest::newRow("moved away and its copy put back") << "replace";
}

void DirSentinelTest::rootThatGoesAwayIsReported()
{
    QFETCH(QString, how);
    const QString away = m_outside + "/moved";
    if (how == "delete") {
        QVERIFY(QDir(m_root).removeRecursively());
    } else {
        QVERIFY(QDir().rename(m_root, away));
        if (how == "replace") {
            QVERIFY(QDir().mkpath(m_root + "/old"));
            QVERIFY(write(path("old/existing.txt")));
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(seen(6, m_root), 10000);
    for (const Reported &r : events())
        QVERIFY(r.valid);
    // Said once, and nothing of the folder is watched any more: neither the one moved away nor a
    // folder at its old path, until the client watches the slot again.
    const int after = events().size();
    if (how != "delete")
        QVERIFY(write(away + "/late.txt"));
    if (how == "replace")
        QVERIFY(write(path("late.txt")));
    QTest::qWait(400);
    QCOMPARE(events().size(), after);
    if (how == "replace") {
        StopMonitor(m_handle);
        m_handle = StartMonitor(m_root.toUtf8().constData(), 1);
        QVERIFY(m_handle >= 0);
        QVERIFY(write(path("old/again.txt")));
        QTRY_VERIFY_WITH_TIMEOUT(seen(0, path("old/again.txt")), 10000);
    }
}

void DirSentinelTest::rootNoLongerAtItsPathIsReported_data()
{
    QTest::addColumn<QString>("how");
    // A folder above the root renamed: the root's own watch hears nothing of it.
    QTest::newRow("folder above renamed") << "rename";
    QTest::newRow("folder above renamed, the path made again") << "remake";
    // The root was an empty folder a stick is then mounted on.
    QTest::newRow("stick mounted on it") << "mount";
}

void DirSentinelTest::rootNoLongerAtItsPathIsReported()
{
    QFETCH(QString, how);
    const QString above = m_outside + "/above";
    QString slot = above + "/slot";
    std::unique_ptr<backup_test::StickImage> stick;
    if (how == "mount") {
        if (::geteuid() != 0)
            QSKIP("mounting a file system image needs root");
        if (!backup_test::StickImage::missingTool(backup_test::StickFormat::Ext4).isEmpty())
            QSKIP("no tools to make and mount an ext4 image");
        stick = std::make_unique<backup_test::StickImage>(backup_test::StickFormat::Ext4, m_dir.path(),
                                                          slot, 16);
        QVERIFY(stick->made());
    }
    QVERIFY(QDir().mkpath(slot));
    const int handle = StartMonitor(slot.toUtf8().constData(), 1);
    QVERIFY(handle >= 0);
    QVERIFY(write(slot + "/before.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(seen(0, slot + "/before.txt"), 10000);

    QString stillWatched;  // where the folder once watched lies now
    if (how == "mount") {
        QVERIFY(stick->mount());
    } else {
        QVERIFY(QDir().rename(above, m_outside + "/renamed"));
        stillWatched = m_outside + "/renamed/slot";
        if (how == "remake")
            QVERIFY(QDir().mkpath(slot));
    }
    QTRY_VERIFY_WITH_TIMEOUT(seen(6, slot), 10000);
    // Said once, and nothing more of it: not the folder it watched (whose changes would come
    // under a path that no longer leads there), nor what is at its path now.
    const int after = events().size();
    if (!stillWatched.isEmpty())
        QVERIFY(write(stillWatched + "/late.txt"));
    if (how != "rename")
        QVERIFY(write(slot + "/late.txt"));
    QTest::qWait(2500);
    QCOMPARE(events().size(), after);
    // The other root goes on.
    QVERIFY(write(path("still.txt")));
    QTRY_VERIFY_WITH_TIMEOUT(seen(0, path("still.txt")), 10000);
    StopMonitor(handle);
    if (stick) {
        QVERIFY(QFile::remove(slot + "/late.txt"));
        QVERIFY(stick->unmount());
    }
}

// A watched stick whose driver stops answering holds the monitor's own look at its path, never
// the start or stop of another watch, which the window asks for.
void DirSentinelTest::aHungStickHoldsNoOtherWatch()
{
    if (::geteuid() != 0)
        QSKIP("mounting a file system image needs root");
    if (!backup_test::StickImage::missingTool(backup_test::StickFormat::Fat).isEmpty())
        QSKIP("no tools to make and mount a FAT image");
    backup_test::StickImage stick(backup_test::StickFormat::Fat, m_dir.path(), m_outside + "/hung", 16);
    QVERIFY(stick.made());
    QVERIFY(stick.mount());
    const int handle = StartMonitor(stick.mountPoint().toUtf8().constData(), 1);
    QVERIFY(handle >= 0);
    backup_test::StoppedDriver hung(stick.driverPid());
    QVERIFY(hung.stopped());
    // Long enough for a look (every second here) to begin and wait in the stick.
    QTest::qWait(2500);
    const QString other = m_outside + "/other";
    QVERIFY(QDir().mkpath(other));
    // From a thread of its own, so that a call held by the stick shows as a time-out here.
    auto startAndStop = std::async(std::launch::async, [&other] {
        const int otherHandle = StartMonitor(other.toUtf8().constData(), 1);
        StopMonitor(otherHandle);
        return otherHandle;
    });
    QVERIFY2(startAndStop.wait_for(std::chrono::seconds(5)) == std::future_status::ready,
             "starting a watch waited for the stick");
    QVERIFY(startAndStop.get() >= 0);
    QVERIFY2(!hung.goOn(), "the driver went on by itself before the watch was started");
    // Once it answers again the stick is where it was: not reported gone.
    QTest::qWait(1500);
    QVERIFY(!seen(6, stick.mountPoint()));
    StopMonitor(handle);
}

void DirSentinelTest::unmountedRootIsReported()
{
    if (::geteuid() != 0)
        QSKIP("mounting a file system image needs root");
    if (!backup_test::StickImage::missingTool(backup_test::StickFormat::Ext4).isEmpty())
        QSKIP("no tools to make and mount an ext4 image");
    backup_test::StickImage stick(backup_test::StickFormat::Ext4, m_dir.path(), m_outside + "/stick", 16);
    QVERIFY(stick.made());
    QVERIFY(stick.mount());
    QVERIFY(QDir().mkpath(stick.mountPoint() + "/photos/2020"));
    const int handle = StartMonitor(stick.mountPoint().toUtf8().constData(), 1);
    QVERIFY(handle >= 0);
    QVERIFY(write(stick.mountPoint() + "/photos/2020/a.jpg"));
    QTRY_VERIFY_WITH_TIMEOUT(seen(0, stick.mountPoint() + "/photos/2020/a.jpg"), 10000);
    QVERIFY(stick.unmount());
    QTRY_VERIFY_WITH_TIMEOUT(seen(6, stick.mountPoint()), 10000);
    // The root once, for the whole slot: not a folder below it, though every watch heard it.
    int reports = 0;
    for (const Reported &r : events())
        if (r.type == 6)
            ++reports;
    QCOMPARE(reports, 1);
    // The folder the stick was mounted on is not watched in its place.
    const int after = events().size();
    QVERIFY(write(stick.mountPoint() + "/under.txt"));
    QTest::qWait(400);
    QCOMPARE(events().size(), after);
    QVERIFY(QFile::remove(stick.mountPoint() + "/under.txt"));
    StopMonitor(handle);
}

void DirSentinelTest::unmountedFolderBelowTheRootIsReported()
{
    if (::geteuid() != 0)
        QSKIP("mounting a file system image needs root");
    if (!backup_test::StickImage::missingTool(backup_test::StickFormat::Ext4).isEmpty())
        QSKIP("no tools to make and mount an ext4 image");
    // A stick mounted inside a watched tree, the tree watched with it.
    backup_test::StickImage stick(backup_test::StickFormat::Ext4, m_dir.path(), m_root + "/old/stick", 16);
    QVERIFY(stick.made());
    QVERIFY(stick.mount());
    QVERIFY(QDir().mkpath(stick.mountPoint() + "/deep/er"));
    StopMonitor(m_handle);
    m_handle = StartMonitor(m_root.toUtf8().constData(), 1);
    QVERIFY(m_handle >= 0);
    QVERIFY(stick.unmount());
    QTRY_VERIFY_WITH_TIMEOUT(seen(6, stick.mountPoint()), 10000);
    QVERIFY(!seen(6, m_root));
    QVERIFY(!seen(6, stick.mountPoint() + "/deep"));
    // The rest of the tree is watched as before.
    QVERIFY(write(path("old/still.txt")));
    QTRY_VERIFY_WITH_TIMEOUT(seen(0, path("old/still.txt")), 10000);
}

void DirSentinelTest::noCallbackAfterStopMonitor()
{
    g_hold = true;
    QVERIFY(write(path("one.txt")));
    QVERIFY(g_entered.tryAcquire(1, 10000));
    for (int i = 0; i < 50; ++i)
        QVERIFY(write(path(QString("more%1.txt").arg(i))));
    std::atomic<bool> stopped{false};
    QThread *stopper = QThread::create([&] {
        StopMonitor(m_handle);
        stopped = true;
    });
    stopper->start();
    QTest::qWait(200);
    // The stop waits for the callback in flight.
    QVERIFY(!stopped.load());
    g_hold = false;
    g_release.release();
    QVERIFY(stopper->wait(10000));
    delete stopper;
    const int after = events().size();
    QVERIFY(write(path("late.txt")));
    QTest::qWait(500);
    QCOMPARE(events().size(), after);
}

void DirSentinelTest::unInitWaitsForACallbackInFlight()
{
    g_hold = true;
    QVERIFY(write(path("one.txt")));
    QVERIFY(g_entered.tryAcquire(1, 10000));
    QVERIFY(write(path("two.txt")));
    std::atomic<bool> done{false};
    QThread *closer = QThread::create([&] {
        UnInitCom();
        done = true;
    });
    closer->start();
    QTest::qWait(200);
    QVERIFY(!done.load());
    g_hold = false;
    g_release.release();
    QVERIFY(closer->wait(10000));
    delete closer;
    const int after = events().size();
    QVERIFY(write(path("three.txt")));
    QTest::qWait(300);
    QCOMPARE(events().size(), after);
}

void DirSentinelTest::logGoesWhereItIsTold()
{
    const QString logs = m_dir.filePath("logs");
    QVERIFY(QDir().mkpath(logs));
    SetLogPath(logs.toUtf8().constData());
    const int handle = StartMonitor(m_outside.toUtf8().constData(), 1);
    QVERIFY(handle >= 0);
    QVERIFY(StartMonitor("/no/such/folder", 1) < 0);
    QFile log(logs + "/dirsentinel.log");
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("watching"));
    QCOMPARE(log.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
    SetLogPath("");
}

QTEST_GUILESS_MAIN(DirSentinelTest)
#include "tst_DirSentinel.moc"
