// A backup tree with more folders than the kernel lets the user watch: the dialog says in red that
// some folders are checked every few minutes, and a new file in every folder, watched or not,
// reaches the box within the check interval. The limit (global to the machine) is lowered only
// while the monitors take their watches, and put back at once.
#include "BackupControl.h"
#include "DialogRoad.h"
#include "FileNotify.h"
#include "PassFixture.h"
#include "TessaroSettings.h"
#include "WatchLimit.h"

#include <QElapsedTimer>

#include <unistd.h>

using namespace backup_test;

namespace {

constexpr int kTop = 40;
constexpr int kBelow = 20;  // folders below each top folder: 840 folders with the top ones

QStringList treeFolders(const QString &root)
{
    QStringList folders{root};
    for (int i = 0; i < kTop; ++i) {
        const QString top = root + QStringLiteral("t%1/").arg(i, 2, 10, QLatin1Char('0'));
        folders << top;
        for (int j = 0; j < kBelow; ++j)
            folders << top + QStringLiteral("s%1/").arg(j, 2, 10, QLatin1Char('0'));
    }
    return folders;
}

} // namespace

class BackupWatchLimitTest : public QObject, protected DialogRoad
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void foldersPastTheLimitAreCheckedOnATimer();

private:
    long m_savedLimit = -1;
};

void BackupWatchLimitTest::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("lowering fs.inotify.max_user_watches needs root");
    m_savedLimit = WatchLimit::read();
    QVERIFY2(m_savedLimit > 0, "fs.inotify.max_user_watches cannot be read");
    openRoad();
}

void BackupWatchLimitTest::init()
{
    showDialog();
}

void BackupWatchLimitTest::cleanup()
{
    // Whatever happened, the machine keeps its limit.
    if (WatchLimit::read() != m_savedLimit)
        QVERIFY(WatchLimit::write(m_savedLimit));
    closeDialog();
}

void BackupWatchLimitTest::foldersPastTheLimitAreCheckedOnATimer()
{
    const QString root = folder("many");
    QDir(root).removeRecursively();
    const QStringList folders = treeFolders(root);
    for (const QString &f : folders)
        QVERIFY(makeFile(f + "old.txt", 100, quint32(qHash(f))));

    // Room for half the tree's folders: the rest cannot be watched.
    long limitDuringStart = -1;
    firstUse({root}, [&] {
        WatchLimit limit(folders.size() / 2);
        QVERIFY(limit.lowered());
        limitDuringStart = WatchLimit::read();
        click(button("m_pRuleOkBtn"));
        limit.restore();
        QCOMPARE(WatchLimit::read(), m_savedLimit);
    });
    QCOMPARE(WatchLimit::read(), m_savedLimit);
    qInfo("watch limit %ld during the monitors' start (%ld before and after), %d folders",
          limitDuringStart, m_savedLimit, int(folders.size()));

    // The dialog says it in red, and it stays said.
    QLabel *notice = label("m_pUnwatchedLabel");
    QVERIFY(notice);
    QTRY_VERIFY_WITH_TIMEOUT(notice->isVisible(), 30000);
    QCOMPARE(notice->text(), BackupControl::unwatchedNotice());
    QVERIFY(notice->text().contains(QStringLiteral("每%1分钟").arg(BackupControl::kUnwatchedCheckMinutes)));
    QVERIFY(notice->styleSheet().contains("255, 0, 0"));
    waitForQuiet();
    QCOMPARE(boxFileCount("many"), folders.size());
    QVERIFY(notice->isVisible());
    saveStatusPage("backup-watch-limit");

    // A new file in every folder: the watched ones come through the monitor, the others with the
    // next timed check.
    const int interval = TessaroSettings::get().waitMs(BackupControl::kUnwatchedCheckMinutes * 60 * 1000);
    QElapsedTimer clock;
    clock.start();
    for (const QString &f : folders)
        QVERIFY(writeFile(f + "new.txt", f.toUtf8()));
    const QString onBox = QString::fromStdString(m_box.sim.boxRoot()) + '/' + remoteRoot();
    auto arrived = [&] {
        int n = 0;
        for (const QString &f : folders)
            if (QFile::exists(onBox + "many/" + f.mid(root.size()) + "new.txt"))
                ++n;
        return n;
    };
    // Within the interval, with room for the check's own pass on a loaded machine.
    QTRY_COMPARE_WITH_TIMEOUT(arrived(), folders.size(), 2 * interval + 60000);
    const qint64 took = clock.elapsed();
    qInfo("%d new files on the box after %lld ms; folders past the limit checked every %d ms",
          int(folders.size()), took, interval);
    for (const QString &f : folders)
        QCOMPARE(readFile(onBox + "many/" + f.mid(root.size()) + "new.txt"), f.toUtf8());
    // The checks that find nothing new say so, not a failure.
    QTRY_VERIFY_WITH_TIMEOUT(stateText() == QStringLiteral("备份完成") || stateText() == QStringLiteral("未检测到文件变动"),
                             60000);
    QVERIFY(!label("m_pStateLabel")->styleSheet().contains("255, 0, 0"));
    QVERIFY(notice->isVisible());
}

int main(int argc, char **argv)
{
    return runDialogTest<BackupWatchLimitTest>(argc, argv);
}

#include "tst_backup_watchlimit.moc"
