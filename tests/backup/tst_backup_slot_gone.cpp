// A backup folder that goes away and comes back, through the backup dialog's real widgets, the
// real folder monitor and both passes against the box double: a USB stick (ext4 on a loop device,
// FAT through fusefat, exFAT through exfat-fuse) unmounted and mounted again, or pulled in the
// middle of a pass, and a folder replaced by its copy. While it is gone the status page says so in
// red, naming it; once it is back it is watched again and walked, without the user starting
// anything, and the box holds every file once. Needs root (mounts) for the sticks.
#include "BackupControl.h"
#include "BackupRules.h"
#include "DialogRoad.h"
#include "FileNotify.h"
#include "PassFixture.h"
#include "StickImage.h"
#include "TessaroSettings.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <sys/syscall.h>
#include <unistd.h>

using namespace backup_test;

namespace {

constexpr int kCheckSeconds = 2;

// The system call a thread of this process, found by the start of its name, waits in; -1 when
// there is no such thread.
long waitingSyscallOf(const QString &threadName)
{
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (!comm.open(QIODevice::ReadOnly) || !threadName.startsWith(QString::fromLocal8Bit(comm.readAll().trimmed())))
            continue;
        QFile syscall(QStringLiteral("/proc/self/task/%1/syscall").arg(task));
        if (!syscall.open(QIODevice::ReadOnly))
            return -1;
        bool number = false;
        const long call = QString::fromLatin1(syscall.readAll()).section(' ', 0, 0).toLong(&number);
        return number ? call : -1;
    }
    return -1;
}

bool isFileLookup(long call)
{
    for (long lookup : {long(SYS_openat), long(SYS_newfstatat), long(SYS_statx), long(SYS_getdents64),
                        long(SYS_open), long(SYS_stat), long(SYS_lstat)})
        if (call == lookup)
            return true;
    return false;
}

} // namespace

class BackupSlotGoneTest : public QObject, protected DialogRoad
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void stickUnmountedAndMountedAgain_data();
    void stickUnmountedAndMountedAgain();
    void folderReplacedByItsCopy();
    void folderAboveRenamedAndBack();
    void stickMountedInsideTheFolder();
    void stickPulledDuringAPass_data();
    void stickPulledDuringAPass();
    void returnLookHeldByAHungStick();

private:
    static void formats();
    // The slot's folder on the box.
    QString onBox(const QString &slotFolder) const
    {
        QString name = slotFolder;
        while (name.endsWith('/'))
            name.chop(1);
        return QString::fromStdString(m_box.sim.boxRoot()) + '/' + remoteRoot() + name.mid(name.lastIndexOf('/') + 1);
    }
    // Files below a folder, relative to it.
    static QStringList filesBelow(const QString &top)
    {
        QStringList files;
        QDirIterator it(top, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next().mid(top.size() + 1);
        files.sort();
        return files;
    }
    static int copies(const QStringList &names)
    {
        static const QRegularExpression copy(QStringLiteral("\\(\\d+\\)(\\.[^/]*)?$"));
        int n = 0;
        for (const QString &name : names)
            n += copy.match(name).hasMatch() ? 1 : 0;
        return n;
    }
    QString noticeText() const { return label("m_pUnavailableLabel")->toolTip(); }
    bool noticeShown() const { return label("m_pUnavailableLabel")->isVisible(); }
    // Every file of the slot on the box once and whole, no copy beside it, and no record that
    // says success for a file the box does not hold whole.
    void checkBoxHoldsTheSlot(const QString &slotFolder);
    // Files of the stick, 100 bytes to 20 KB each, in a few folders.
    static bool fillStick(const QString &top, int count);
    static QString stickFile(int i);
    static QByteArray stickBytes(int i);
};

void BackupSlotGoneTest::initTestCase()
{
    openRoad();
    QCOMPARE(TessaroSettings::get().backupFolderCheckSeconds, kCheckSeconds);
}

void BackupSlotGoneTest::init()
{
    showDialog();
}

void BackupSlotGoneTest::cleanup()
{
    closeDialog();
}

void BackupSlotGoneTest::formats()
{
    QTest::addColumn<int>("format");
    QTest::newRow("ext4") << int(StickFormat::Ext4);
    QTest::newRow("FAT (fusefat)") << int(StickFormat::Fat);
    QTest::newRow("exFAT (exfat-fuse)") << int(StickFormat::ExFat);
}

QString BackupSlotGoneTest::stickFile(int i)
{
    return QStringLiteral("DCIM/%1/IMG_%2.JPG").arg(100 + i % 4).arg(i, 4, 10, QLatin1Char('0'));
}

QByteArray BackupSlotGoneTest::stickBytes(int i)
{
    return randomBytes(100 + (i * 997) % 20000, quint32(i + 1));
}

bool BackupSlotGoneTest::fillStick(const QString &top, int count)
{
    for (int i = 0; i < count; ++i)
        if (!makeFile(top + stickFile(i), stickBytes(i).size(), quint32(i + 1)))
            return false;
    return true;
}

void BackupSlotGoneTest::checkBoxHoldsTheSlot(const QString &slotFolder)
{
    QString top = slotFolder;
    while (top.endsWith('/'))
        top.chop(1);
    const QStringList local = filesBelow(top);
    const QStringList box = filesBelow(onBox(slotFolder));
    qInfo("%d files on the stick, %d on the box, %d copies", int(local.size()), int(box.size()), copies(box));
    QCOMPARE(copies(box), 0);
    QCOMPARE(box, local);
    const QString name = top.mid(top.lastIndexOf('/') + 1);
    for (const QString &file : local) {
        QCOMPARE(readFile(onBox(slotFolder) + '/' + file), readFile(top + '/' + file));
        const QString id = BackupRules::recordId(top + '/' + file, remoteRoot() + name + '/' + file);
        QStringList row;
        BakDB::instance()->getRecord(row, id);
        QVERIFY2(row.size() == BakDB::kColumns && row.at(BakDB::Success) == "1", qPrintable(file));
    }
}

void BackupSlotGoneTest::stickUnmountedAndMountedAgain_data()
{
    formats();
}

void BackupSlotGoneTest::stickUnmountedAndMountedAgain()
{
    QFETCH(int, format);
    const auto kind = StickFormat(format);
    if (::geteuid() != 0)
        QSKIP("mounting a stick's image needs root");
    if (!StickImage::missingTool(kind).isEmpty())
        QSKIP(qPrintable("missing " + StickImage::missingTool(kind)));
    const QString base = folder(QStringLiteral("unmount-%1").arg(format));
    QVERIFY(QDir().mkpath(base));
    // Each case's stick has a name of its own, and so a folder of its own on the box.
    StickImage stick(kind, base, base + QStringLiteral("stick-u%1").arg(format));
    QVERIFY(stick.made());
    QVERIFY(stick.mount());
    const QString slot = stick.mountPoint() + '/';
    QVERIFY(fillStick(slot, 40));

    firstUse({slot});
    waitForQuiet();
    checkBoxHoldsTheSlot(slot);
    const int requestsBefore = int(m_box.sim.requests().size());
    QVERIFY(!noticeShown());

    // Unmounted: said at once, in red, naming the folder, and it stays said while it is gone.
    QVERIFY(stick.unmount());
    QTRY_VERIFY_WITH_TIMEOUT(noticeShown(), 20000);
    QCOMPARE(noticeText(), QStringLiteral("备份文件夹不可用：") + stick.mountPoint());
    QVERIFY(label("m_pUnavailableLabel")->styleSheet().contains("255, 0, 0"));
    if (kind == StickFormat::Ext4)
        saveStatusPage("backup-folder-unavailable");
    QTest::qWait(2 * kCheckSeconds * 1000);
    QVERIFY(noticeShown());

    // Mounted again: watched again and walked without a start by hand; a file made after the
    // mount reaches the box within the check interval (and the walk it starts).
    QVERIFY(stick.mount());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(writeFile(slot + "DCIM/after-remount.jpg", "made after the stick came back"));
    const QString arrived = onBox(slot) + "/DCIM/after-remount.jpg";
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(arrived) && readFile(arrived) == "made after the stick came back",
                             kCheckSeconds * 1000 + 60000);
    qInfo("%s: the file made after the remount was on the box %.1f s later (check every %d s)",
          stickFormatName(kind), clock.elapsed() / 1000.0, kCheckSeconds);
    QTRY_VERIFY_WITH_TIMEOUT(!noticeShown(), 20000);
    waitForQuiet();
    int uploads = 0;
    const auto requests = m_box.sim.requests();
    for (size_t i = size_t(requestsBefore); i < requests.size(); ++i)
        if (requests[i].path == kUploadRoute && requests[i].params.count("name"))
            ++uploads;
    qInfo("%s: %d uploads after the remount", stickFormatName(kind), uploads);
    // Only the new file: the FUSE drivers number a stick's files anew at each mount, which is no
    // change of their content.
    QCOMPARE(uploads, 1);
    checkBoxHoldsTheSlot(slot);
    // Watched from then on: a change arrives through the monitor.
    QVERIFY(writeFile(slot + "later.txt", "later"));
    QTRY_COMPARE_WITH_TIMEOUT(readFile(onBox(slot) + "/later.txt"), QByteArray("later"), 60000);
}

void BackupSlotGoneTest::folderReplacedByItsCopy()
{
    const QString slot = folder("albums");
    QDir(slot).removeRecursively();
    for (int i = 0; i < 20; ++i)
        QVERIFY(makeFile(slot + QStringLiteral("y%1/p%2.jpg").arg(2020 + i % 3).arg(i), 500 + i, quint32(i + 7)));
    firstUse({slot});
    waitForQuiet();
    checkBoxHoldsTheSlot(slot);

    // Moved away and copied back with its dates: the monitor's watch went with the old folder.
    QString top = slot;
    top.chop(1);
    QVERIFY(QDir().rename(top, top + ".old"));
    QVERIFY(StickImage::run(QStringLiteral("cp"), {QStringLiteral("-a"), top + ".old", top}));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(writeFile(slot + "y2020/new.jpg", "new in the copy"));
    QTRY_COMPARE_WITH_TIMEOUT(readFile(onBox(slot) + "/y2020/new.jpg"), QByteArray("new in the copy"),
                              kCheckSeconds * 1000 + 60000);
    qInfo("a file made in the copy was on the box %.1f s later (check every %d s)", clock.elapsed() / 1000.0,
          kCheckSeconds);
    waitForQuiet();
    QVERIFY(!noticeShown());
    checkBoxHoldsTheSlot(slot);
    QVERIFY(QDir(top + ".old").removeRecursively());
}

// The folder the slot lies in renamed, then given its name back: the slot's own watch hears
// nothing of the first rename, and its changes meanwhile would come under a path that no longer
// leads there.
void BackupSlotGoneTest::folderAboveRenamedAndBack()
{
    const QString above = folder("trips");
    const QString slot = above + "2024/";
    QDir(above).removeRecursively();
    for (int i = 0; i < 10; ++i)
        QVERIFY(makeFile(slot + QStringLiteral("day%1.jpg").arg(i), 400 + i, quint32(i + 3)));
    firstUse({slot});
    waitForQuiet();
    checkBoxHoldsTheSlot(slot);

    QString top = above;
    top.chop(1);
    QVERIFY(QDir().rename(top, top + ".renamed"));
    QTRY_VERIFY_WITH_TIMEOUT(noticeShown(), kCheckSeconds * 1000 + 20000);
    QCOMPARE(noticeText(), QStringLiteral("备份文件夹不可用：") + slot.chopped(1));
    QVERIFY(writeFile(top + ".renamed/2024/while-renamed.jpg", "made while renamed"));

    QVERIFY(QDir().rename(top + ".renamed", top));
    QTRY_VERIFY_WITH_TIMEOUT(!noticeShown(), kCheckSeconds * 1000 + 30000);
    // The slot's own pass on its return takes what was made meanwhile; a new file follows.
    QTRY_COMPARE_WITH_TIMEOUT(readFile(onBox(slot) + "/while-renamed.jpg"), QByteArray("made while renamed"),
                              60000);
    QVERIFY(writeFile(slot + "after.jpg", "after"));
    QTRY_COMPARE_WITH_TIMEOUT(readFile(onBox(slot) + "/after.jpg"), QByteArray("after"), 60000);
    waitForQuiet();
    QVERIFY(!noticeShown());
    checkBoxHoldsTheSlot(slot);
}

void BackupSlotGoneTest::stickMountedInsideTheFolder()
{
    if (::geteuid() != 0)
        QSKIP("mounting a stick's image needs root");
    if (!StickImage::missingTool(StickFormat::Ext4).isEmpty())
        QSKIP(qPrintable("missing " + StickImage::missingTool(StickFormat::Ext4)));
    const QString slot = folder("home");
    QDir(slot).removeRecursively();
    QVERIFY(makeFile(slot + "notes.txt", 300, 3));
    StickImage stick(StickFormat::Ext4, m_dir.path(), slot + "media", 16);
    QVERIFY(stick.made());
    QVERIFY(stick.mount());
    QVERIFY(fillStick(stick.mountPoint() + '/', 10));
    firstUse({slot});
    waitForQuiet();

    // Only the stick is gone; the folder around it is watched as before.
    QVERIFY(stick.unmount());
    QTRY_VERIFY_WITH_TIMEOUT(noticeShown(), 20000);
    QCOMPARE(noticeText(), QStringLiteral("备份文件夹不可用：") + stick.mountPoint());
    QVERIFY(writeFile(slot + "beside.txt", "beside"));
    QTRY_COMPARE_WITH_TIMEOUT(readFile(onBox(slot) + "/beside.txt"), QByteArray("beside"), 60000);
    // The empty folder it leaves is no return.
    QTest::qWait(2 * kCheckSeconds * 1000);
    QVERIFY(noticeShown());

    QVERIFY(stick.mount());
    QTRY_VERIFY_WITH_TIMEOUT(!noticeShown(), kCheckSeconds * 1000 + 30000);
    QVERIFY(writeFile(stick.mountPoint() + "/back.txt", "back"));
    QTRY_COMPARE_WITH_TIMEOUT(readFile(onBox(slot) + "/media/back.txt"), QByteArray("back"), 60000);
    waitForQuiet();
    checkBoxHoldsTheSlot(slot);
    QVERIFY(stick.unmount());
}

void BackupSlotGoneTest::stickPulledDuringAPass_data()
{
    formats();
}

void BackupSlotGoneTest::stickPulledDuringAPass()
{
    QFETCH(int, format);
    const auto kind = StickFormat(format);
    if (::geteuid() != 0)
        QSKIP("mounting a stick's image needs root");
    if (!StickImage::missingTool(kind).isEmpty())
        QSKIP(qPrintable("missing " + StickImage::missingTool(kind)));
    const QString base = folder(QStringLiteral("pulled-%1").arg(format));
    QVERIFY(QDir().mkpath(base));
    StickImage stick(kind, base, base + QStringLiteral("stick-p%1").arg(format));
    QVERIFY(stick.made());
    QVERIFY(stick.mount());
    const QString slot = stick.mountPoint() + '/';
    QVERIFY(filesBelow(onBox(slot)).isEmpty());
    constexpr int kFiles = 120;
    QVERIFY(fillStick(slot, kFiles));

    // The box takes its time with each upload, so the pass is in its middle when the stick goes.
    boxsim::Fault slow;
    slow.delayMs = 40;
    m_box.sim.setFault(kUploadRoute, slow);
    firstUse({slot});
    QTRY_VERIFY_WITH_TIMEOUT(filesBelow(onBox(slot)).size() >= kFiles / 3, 120000);
    QVERIFY(stick.pull());
    const int onBoxAtPull = int(filesBelow(onBox(slot)).size());

    // Said while it is gone, and the pass does not call the backup done.
    QTRY_VERIFY_WITH_TIMEOUT(noticeShown(), 30000);
    QCOMPARE(noticeText(), QStringLiteral("备份文件夹不可用：") + stick.mountPoint());
    QTRY_VERIFY_WITH_TIMEOUT(!m_full->isRunning(), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QStringLiteral("备份未完成，备份文件夹不可用"), 30000);
    QVERIFY(label("m_pStateLabel")->styleSheet().contains("255, 0, 0"));
    // No done tick beside it.
    QVERIFY(statePictureIs(":/backups/backups/StateFail_2x.png"));
    if (kind == StickFormat::Fat)
        saveStatusPage("backup-stick-pulled");
    const int onBoxWhileGone = int(filesBelow(onBox(slot)).size());
    QVERIFY(onBoxWhileGone < kFiles);
    // No record says a file is backed up that the box does not hold whole.
    int successes = 0;
    const QString name = stick.mountPoint().mid(stick.mountPoint().lastIndexOf('/') + 1);
    for (int i = 0; i < kFiles; ++i) {
        QStringList row;
        BakDB::instance()->getRecord(row, BackupRules::recordId(slot + stickFile(i),
                                                                remoteRoot() + name + '/' + stickFile(i)));
        if (row.size() != BakDB::kColumns || row.at(BakDB::Success) != "1")
            continue;
        ++successes;
        QCOMPARE(readFile(onBox(slot) + '/' + stickFile(i)), stickBytes(i));
    }
    QVERIFY(successes > 0);
    QCOMPARE(successes, onBoxWhileGone);
    qInfo("%s: %d of %d files on the box when the stick was pulled, %d when the pass ended",
          stickFormatName(kind), onBoxAtPull, kFiles, onBoxWhileGone);

    // Back: the rest goes up by itself, once.
    m_box.sim.clearFaults();
    if (stick.mounted())
        QVERIFY(stick.unmount(true));
    QVERIFY(stick.mount());
    QTRY_VERIFY_WITH_TIMEOUT(!noticeShown(), kCheckSeconds * 1000 + 30000);
    QTRY_COMPARE_WITH_TIMEOUT(int(filesBelow(onBox(slot)).size()), kFiles, 120000);
    waitForQuiet();
    checkBoxHoldsTheSlot(slot);
    QVERIFY(stateText() == QStringLiteral("备份完成") || stateText() == QStringLiteral("未检测到文件变动"));
}

void BackupSlotGoneTest::returnLookHeldByAHungStick()
{
    if (::geteuid() != 0)
        QSKIP("mounting a stick's image needs root");
    if (!StickImage::missingTool(StickFormat::Fat).isEmpty())
        QSKIP(qPrintable("missing " + StickImage::missingTool(StickFormat::Fat)));
    const QString base = folder(QStringLiteral("hung"));
    QVERIFY(QDir().mkpath(base));
    StickImage stick(StickFormat::Fat, base, base + QStringLiteral("stick-hung"));
    QVERIFY(stick.made());
    QVERIFY(stick.mount());
    const QString slot = stick.mountPoint() + '/';
    QVERIFY(fillStick(slot, 10));
    firstUse({slot});
    waitForQuiet();
    QVERIFY(stick.unmount());
    QTRY_VERIFY_WITH_TIMEOUT(noticeShown(), 20000);

    // Back, but its driver answers nothing: the look for its return waits in the stick.
    QVERIFY(stick.mount());
    StoppedDriver hung(stick.driverPid());
    QVERIFY(hung.stopped());
    QTRY_VERIFY_WITH_TIMEOUT(isFileLookup(waitingSyscallOf(QStringLiteral("FolderReturnCheck"))),
                             kCheckSeconds * 1000 + 30000);
    // Meanwhile the window goes on: it takes events and paints itself, at both scales, still
    // saying the folder is not available.
    bool handled = false;
    QTimer::singleShot(0, this, [&handled] { handled = true; });
    QTRY_VERIFY(handled);
    saveStatusPage("backup-folder-return-hung");
    QVERIFY(noticeShown());
    QCOMPARE(noticeText(), QStringLiteral("备份文件夹不可用：") + stick.mountPoint());
    QVERIFY(isFileLookup(waitingSyscallOf(QStringLiteral("FolderReturnCheck"))));
    QVERIFY2(!hung.goOn(), "the window was held until the driver went on by itself");

    QTRY_VERIFY_WITH_TIMEOUT(!noticeShown(), kCheckSeconds * 1000 + 30000);
    QVERIFY(writeFile(slot + "after-the-hang.txt", "after the hang"));
    QTRY_COMPARE_WITH_TIMEOUT(readFile(onBox(slot) + "/after-the-hang.txt"), QByteArray("after the hang"), 60000);
    waitForQuiet();
    checkBoxHoldsTheSlot(slot);
}

int main(int argc, char **argv)
{
    qputenv("TESSARO_BACKUP_FOLDER_CHECK_SECONDS", QByteArray::number(kCheckSeconds));
    return runDialogTest<BackupSlotGoneTest>(argc, argv);
}

#include "tst_backup_slot_gone.moc"
