// 40,000 new files made while the folder monitor is held, so that the kernel's queue of changes
// overflows for certain: the client catches up with one full pass that checks the tree's records
// in bulk, every file is on the box within 3 minutes, none twice, and the dialog shows the
// catch-up as running until it has ended, then done.
#include "BackupControl.h"
#include "DialogRoad.h"
#include "FileNotify.h"
#include "PassFixture.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QTimer>

#include <atomic>

using namespace backup_test;

namespace {

constexpr int kOldFolders = 10;
constexpr int kOldFiles = 200;
constexpr int kNewFiles = 40000;
constexpr int kCatchUpLimitMs = 180000;

QString oldName(int i)
{
    return QStringLiteral("old%1/f%2.txt").arg(i % kOldFolders).arg(i);
}

// In the watched folders: each file is two changes (made, written) in the kernel's queue.
QString newName(int i)
{
    return QStringLiteral("old%1/new%2.txt").arg(i % kOldFolders).arg(i);
}

QByteArray newBytes(int i)
{
    return QByteArray::number(i).repeated(8);
}

// What the status page said, as it changed, with the box's file count at each "done".
struct StateChange {
    QString text;
    qint64 at = 0;
    int onBox = -1;
};

} // namespace

class BackupCatchUpTest : public QObject, protected DialogRoad
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void overflowIsCaughtUpByOneFullPass();

private:
    std::atomic<int> m_lost{0};  // the monitor's reports of lost changes
};

void BackupCatchUpTest::initTestCase()
{
    openRoad();
}

void BackupCatchUpTest::cleanup()
{
    closeDialog();
}

void BackupCatchUpTest::overflowIsCaughtUpByOneFullPass()
{
    showDialog();
    const QString root = folder("photos");
    QDir(root).removeRecursively();
    for (int i = 0; i < kOldFiles; ++i)
        QVERIFY(makeFile(root + oldName(i), 100, quint32(i + 1)));
    firstUse({root});
    waitForQuiet();
    QCOMPARE(boxFileCount("photos"), kOldFiles);

    // The monitor's thread is held in its callback by the first report: it reads no more changes.
    std::atomic<bool> hold{true};
    QSemaphore entered;
    QSemaphore release;
    struct Unhold {
        std::atomic<bool> &hold;
        QSemaphore &release;
        QMetaObject::Connection connection;
        // Also when a check fails: the monitor's thread is never left held.
        ~Unhold()
        {
            hold = false;
            release.release(1000);
            QObject::disconnect(connection);
        }
    } unhold{hold, release, {}};
    m_lost = 0;
    connect(m_dialog->fileNotify(), &FileNotify::changeslost, this, [this](const QString &) { ++m_lost; },
            Qt::DirectConnection);
    unhold.connection = connect(m_dialog->fileNotify(), &FileNotify::addfile, this, [&](const QString &) {
        if (hold.load()) {
            entered.release();
            release.acquire();
        }
    }, Qt::DirectConnection);
    QVERIFY(writeFile(root + "trigger.txt", "first"));
    QVERIFY(entered.tryAcquire(1, 30000));
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kNewFiles; ++i)
        QVERIFY(writeFile(root + newName(i), newBytes(i)));
    qInfo("%d files made in %lld ms while the monitor was held", kNewFiles, clock.elapsed());
    const int total = kOldFiles + 1 + kNewFiles;
    // The first report (the trigger) went on to the incremental pass before the hold.
    QTRY_COMPARE_WITH_TIMEOUT(boxFileCount("photos"), kOldFiles + 1, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(m_dialog->backupState(), 0, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(m_incremental->backupState(), PassState::Waiting, 60000);

    QList<StateChange> changes{StateChange{stateText(), 0, -1}};
    QElapsedTimer since;
    QTimer watcher;
    watcher.setInterval(5);
    connect(&watcher, &QTimer::timeout, this, [&] {
        const QString now = stateText();
        if (!changes.isEmpty() && changes.last().text == now)
            return;
        StateChange change{now, since.elapsed(), -1};
        if (now == QStringLiteral("备份完成") || now == QStringLiteral("未检测到文件变动"))
            change.onBox = boxFileCount("photos");
        changes << change;
    });
    hold = false;
    since.start();
    release.release();
    watcher.start();

    // Counted once a second: a count walks the box's whole tree.
    int onBox = 0;
    while (since.elapsed() < kCatchUpLimitMs) {
        onBox = boxFileCount("photos");
        if (onBox >= total)
            break;
        QTest::qWait(1000);
    }
    const qint64 took = since.elapsed();
    qInfo("%d of %d files on the box %lld ms after the monitor went on", onBox, total, took);
    // The kernel's queue (fs.inotify.max_queued_events) held fewer changes than were made.
    QVERIFY2(m_lost.load() >= 1, "the monitor's queue did not overflow");
    QCOMPARE(onBox, total);
    QVERIFY2(took <= kCatchUpLimitMs, qPrintable(QString::number(took)));
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QStringLiteral("备份完成"), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(m_incremental->backupState(), PassState::Waiting, 60000);
    watcher.stop();

    // Running first, and no "done" before the last file was there.
    QStringList said;
    for (const StateChange &c : qAsConst(changes)) {
        said << QStringLiteral("%1@%2").arg(c.text).arg(c.at);
        if (c.onBox >= 0)
            QVERIFY2(c.onBox == total, qPrintable(said.join(", ") + QStringLiteral(" on the box: %1").arg(c.onBox)));
    }
    qInfo("the status page said: %s", qPrintable(said.join(", ")));
    QVERIFY(changes.size() >= 3);
    QCOMPARE(changes.at(1).text, QStringLiteral("正在备份中"));

    // Every file whole, and none twice (overwriting is off: a second upload adds a "(1)" copy).
    QCOMPARE(boxFileCount("photos"), total);
    const QString onBoxRoot = QString::fromStdString(m_box.sim.boxRoot()) + '/' + remoteRoot() + "photos/";
    for (int i = 0; i < kNewFiles; ++i)
        QCOMPARE(readFile(onBoxRoot + newName(i)), newBytes(i));
}

int main(int argc, char **argv)
{
    return runDialogTest<BackupCatchUpTest>(argc, argv);
}

#include "tst_backup_catchup.moc"
