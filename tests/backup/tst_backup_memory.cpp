// What the backup knows of the box outlives the lists the user sees and the folder set: clearing
// the backup records, adding, removing and moving folders, signing out and in, and quitting and
// starting again never send an unchanged file again. Driven through the backup dialog and the
// transfer window against the box double, with overwriting off, so that a file sent twice leaves
// a "(1)" copy on the box.

#include "BakTreeView.h"
#include "BackupsPathWidget.h"
#include "DialogRoad.h"
#include "ImageButton.h"
#include "QueuedSignalSpy.h"
#include "TransferDialog.h"
#include "TransferWinKit.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QLineEdit>
#include <QTableWidget>
#include <QDirIterator>
#include <QRegularExpression>

using namespace backup_test;

namespace {

const int kFilesOfA = 30;
const int kFilesOfOthers = 10;

// What one step did: the uploads the box began, by folder, and the copies ("name(n).ext") the
// box holds afterwards, by folder.
struct StepCount {
    QMap<QString, int> uploads;
    QMap<QString, int> copies;
};

} // namespace

class BackupMemoryTest : public QObject, public DialogRoad
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void nothingUnchangedIsSentAgain();
    void signOutKeepsTheRules();
    void backUpNowWhileTheIncrementalPassSends();

private:
    BackupsPathWidget *row(int i) const
    {
        return child<BackupsPathWidget>(m_dialog.get(), QStringLiteral("m_pPage2FolderWidget%1").arg(i));
    }
    // The folders' names whose uploads the box began since request index from.
    QMap<QString, int> uploadsSince(size_t from) const;
    int copiesIn(const QString &name) const;
    StepCount countSince(size_t from, const QStringList &names) const;
    // 立即备份 on the status page, and the full pass it starts run to its end.
    void backUpNow();
    // The gear, the folder page as the edit leaves it, then 应用.
    void applyFolders(const std::function<void()> &edit);
    void chooseInRow(int index, const QString &path);
    void clearBackupRecords();
    // The rules page as a user fills it: overwriting off ("重命名"), the size limit, continue,
    // and suffixes added to the filter list; then 开始备份. The list the page then holds.
    QStringList fillRulesAndStart(int maxMb, bool continueOn, const QStringList &added);
    // The session's end as a sign-out (or a quit) leaves the backup: passes stopped, the dialog
    // gone, the store closed.
    void leaveSession();
    // Back in: the store opened again for the same user and box, the dialog shown again.
    void enterSession();

    QStringList m_log;
};

void BackupMemoryTest::initTestCase()
{
    openRoad();
}

void BackupMemoryTest::init()
{
    showDialog();
}

void BackupMemoryTest::cleanup()
{
    closeDialog();
    for (const QString name : {"A", "B", "C"})
        QDir(folder(name)).removeRecursively();
    QDir(QString::fromStdString(m_box.sim.boxRoot()) + '/' + remoteRoot()).removeRecursively();
}

QMap<QString, int> BackupMemoryTest::uploadsSince(size_t from) const
{
    QMap<QString, int> byFolder;
    const auto requests = m_box.sim.requests();
    for (size_t i = from; i < requests.size(); ++i) {
        const auto &r = requests[i];
        if (r.path != kUploadRoute || !r.params.count("name"))
            continue;
        // The test's files are named after their folder: "a07.bin" lies in A.
        const QString name = QString::fromStdString(r.params.at("name"));
        ++byFolder[name.left(1).toUpper()];
    }
    return byFolder;
}

int BackupMemoryTest::copiesIn(const QString &name) const
{
    static const QRegularExpression copy(QStringLiteral("\\(\\d+\\)(\\.[^.]*)?$"));
    int count = 0;
    QDirIterator it(QString::fromStdString(m_box.sim.boxRoot()) + '/' + remoteRoot() + name,
                    QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (copy.match(QFileInfo(it.next()).fileName()).hasMatch())
            ++count;
    return count;
}

StepCount BackupMemoryTest::countSince(size_t from, const QStringList &names) const
{
    StepCount count;
    count.uploads = uploadsSince(from);
    for (const QString &name : names)
        count.copies[name] = copiesIn(name);
    return count;
}

void BackupMemoryTest::backUpNow()
{
    waitForQuiet();
    QCOMPARE(button("m_pPauseBtn")->text(), QStringLiteral("立即备份"));
    QueuedSignalSpy over(m_full, &BakCheckLocalDirThread::getfilesover);
    click(button("m_pPauseBtn"));
    QTRY_VERIFY_WITH_TIMEOUT(over.size() >= 1, 120000);
    waitForQuiet();
}

void BackupMemoryTest::chooseInRow(int index, const QString &path)
{
    m_folders.queue << path;
    if (row(index)->isHidden()) {
        click(button(QStringLiteral("m_pPage2ChoiceBtn%1").arg(index)));
    } else {
        QMetaObject::invokeMethod(row(index), "OnModifyFolderSignals");
    }
    QCOMPARE(row(index)->path(), path);
}

void BackupMemoryTest::applyFolders(const std::function<void()> &edit)
{
    waitForQuiet();
    click(child<QWidget>(m_dialog.get(), "m_pSetRuleBtn"));
    QCOMPARE(page(), 1);
    edit();
    click(button("m_pChoiceBtnOK"));
    QCOMPARE(page(), 2);
    QCOMPARE(button("m_pRuleOkBtn")->text(), QStringLiteral("应用"));
    click(button("m_pRuleOkBtn"));
    QCOMPARE(page(), 3);
    // The pass the apply starts, when the set changed.
    QTRY_VERIFY_WITH_TIMEOUT(!m_full->isRunning(), 120000);
    waitForQuiet();
}

void BackupMemoryTest::clearBackupRecords()
{
    transferwin_test::TestHost host;
    TransferDialog window(&host, 0);
    window.showCentered();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    click(window.tabButton(2));
    QAbstractItemModel *records = window.bakTreeView()->model();
    QTRY_VERIFY_WITH_TIMEOUT(records->rowCount() > 0, 10000);
    QTRY_VERIFY(window.clearButton()->isEnabled());
    click(window.clearButton());
    QTRY_COMPARE(records->rowCount(), 0);
    QCOMPARE(BakDB::instance()->historyCount(), 0);
}

QStringList BackupMemoryTest::fillRulesAndStart(int maxMb, bool continueOn, const QStringList &added)
{
    child<QCheckBox>(m_dialog.get(), "m_pRenameChkBox")->setChecked(true);
    child<QLineEdit>(m_dialog.get(), "m_pLimitSizeLineEdit")->setText(QString::number(maxMb));
    for (QCheckBox *box : m_dialog->findChildren<QCheckBox *>())
        if (box->text().startsWith(QStringLiteral("当程序再次运行时")))
            box->setChecked(continueOn);
    auto *edit = child<QLineEdit>(m_dialog.get(), "m_pAddFilterLineEdit");
    for (const QString &suffix : added) {
        edit->setText(suffix);
        click(button("m_pAddFilterBtn"));
    }
    QStringList filters;
    auto *table = m_dialog->findChild<QTableWidget *>();
    for (int r = 0; table && r < table->rowCount(); ++r)
        filters << table->item(r, 0)->text();
    click(button("m_pRuleOkBtn"));
    return filters;
}

void BackupMemoryTest::leaveSession()
{
    closeDialog();
    BakDB::instance()->closeDb();
}

void BackupMemoryTest::enterSession()
{
    // The sign-in's session with the box.
    setSession(QString::number(m_box.sim.port()), QString::fromStdString(m_box.session.accessToken));
    QVERIFY(BakDB::instance()->openForSession("u1", "SN1"));
    m_dialog = std::make_unique<BackupSetDialog>();
    // As the main window does when a session begins.
    m_dialog->reloadFolderRows();
    m_dialog->showBackupSettings();
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
    QCOMPARE(page(), 3);
}

void BackupMemoryTest::nothingUnchangedIsSentAgain()
{
    makeFolders({"A"}, {});
    for (int i = 0; i < kFilesOfA; ++i)
        QVERIFY(makeFile(folder("A") + QStringLiteral("a%1.bin").arg(i, 2, 10, QLatin1Char('0')), 1500 + i, i + 1));
    for (const QString name : {"B", "C"}) {
        QDir(folder(name)).removeRecursively();
        for (int i = 0; i < kFilesOfOthers; ++i)
            QVERIFY(makeFile(folder(name) + QStringLiteral("%1%2.bin").arg(name.toLower()).arg(i, 2, 10, QLatin1Char('0')),
                             900 + i, 100 + i));
    }
    const QStringList names{"A", "B", "C"};

    size_t from = m_box.sim.requests().size();
    firstUse({folder("A")}, [this] { fillRulesAndStart(0, false, {}); });
    waitForQuiet();
    QCOMPARE(g_config.currentUser.overwriting, false);
    QCOMPARE(uploadsSince(from).value("A"), kFilesOfA);
    QCOMPARE(boxFileCount("A"), kFilesOfA);

    struct Step {
        const char *what;
        std::function<void()> act;
        int uploadsOfB;
        int uploadsOfC;
    };
    const QList<Step> steps{
        {"清空记录", [this] { clearBackupRecords(); }, 0, 0},
        {"B added", [this] { applyFolders([this] { chooseInRow(1, folder("B")); }); }, kFilesOfOthers, 0},
        {"B removed", [this] { applyFolders([this] { QMetaObject::invokeMethod(row(1), "OnDeleteBtnClickedSlot"); }); },
         0, 0},
        {"A moved to row 2 under C",
         [this] {
             applyFolders([this] {
                 chooseInRow(0, folder("C"));
                 chooseInRow(1, folder("A"));
             });
         },
         0, kFilesOfOthers},
        {"C removed from above A",
         [this] { applyFolders([this] { QMetaObject::invokeMethod(row(0), "OnDeleteBtnClickedSlot"); }); }, 0, 0},
        {"sign-out and sign-in",
         [this] {
             leaveSession();
             g_config.clearSession();
             g_config.currentUser.userName = "alice";
             g_config.currentUser.device.sn = "SN1";
             g_config.saveCurrentUser();
             QVERIFY(g_config.save());
             enterSession();
         },
         0, 0},
        {"quit and start",
         [this] {
             leaveSession();
             QVERIFY(g_config.save());
             g_config.initWithPath(QDir(m_dir.path()).filePath("configure.ini"));
             enterSession();
         },
         0, 0},
    };
    for (const Step &step : steps) {
        from = m_box.sim.requests().size();
        step.act();
        if (QTest::currentTestFailed())
            return;
        backUpNow();
        const StepCount count = countSince(from, names);
        qInfo("%s: uploads A %d, B %d, C %d; copies A %d, B %d, C %d", step.what,
              count.uploads.value("A"), count.uploads.value("B"), count.uploads.value("C"),
              count.copies.value("A"), count.copies.value("B"), count.copies.value("C"));
        QVERIFY2(count.uploads.value("A") == 0, step.what);
        QVERIFY2(count.uploads.value("B") == step.uploadsOfB, step.what);
        QVERIFY2(count.uploads.value("C") == step.uploadsOfC, step.what);
        for (const QString &name : names)
            QVERIFY2(count.copies.value(name) == 0, step.what);
    }
    QCOMPARE(boxFileCount("A"), kFilesOfA);
    // C's row emptied, A stays in the second.
    QCOMPARE(BakDB::instance()->getFolderPath("001"), QString());
    QCOMPARE(BakDB::instance()->getFolderPath("002"), folder("A"));

    // The history cleared at the first step stayed empty across the restart (B and C took
    // theirs with them when they left the set); a file sent afterwards is listed alone.
    QCOMPARE(BakDB::instance()->historyCount(), 0);
    QVERIFY(makeFile(folder("A") + "a-new.bin", 700, 77));
    backUpNow();
    QList<QStringList> rows;
    BakDB::instance()->getHistoryPage(rows, 0, 100);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).at(BakDB::SrcPath), folder("A") + "a-new.bin");
    QCOMPARE(copiesIn("A"), 0);
}

void BackupMemoryTest::signOutKeepsTheRules()
{
    makeFolders({"A"}, {{"one.txt", 300}, {"two.bin", 400}});
    QStringList suffixes;
    firstUse({folder("A")}, [this, &suffixes] { suffixes = fillRulesAndStart(50, true, {"exe", "iso"}); });
    QVERIFY(suffixes.contains("exe") && suffixes.contains("iso"));
    waitForQuiet();
    QCOMPARE(boxFileCount("A"), 2);

    leaveSession();
    g_config.clearSession();
    // What the file keeps for the user while nobody is signed in.
    GlobalConfig onDisk;
    onDisk.initWithPath(QDir(m_dir.path()).filePath("configure.ini"));
    QCOMPARE(onDisk.userList.size(), 1);
    QCOMPARE(onDisk.userList.at(0).fileExtList, suffixes);
    QCOMPARE(onDisk.userList.at(0).bakMaxSize, 50);
    QCOMPARE(onDisk.userList.at(0).isContinue, true);
    QCOMPARE(onDisk.userList.at(0).overwriting, false);
    // Saved again while signed out (as the main window does on its way out): still kept.
    QVERIFY(g_config.save());

    g_config.currentUser.userName = "alice";
    g_config.currentUser.device.sn = "SN1";
    g_config.saveCurrentUser();
    QVERIFY(g_config.save());
    g_config.loadUserBackupSettings();
    QCOMPARE(g_config.currentUser.fileExtList, suffixes);
    QCOMPARE(g_config.currentUser.bakMaxSize, 50);
    QCOMPARE(g_config.currentUser.isContinue, true);
    QCOMPARE(g_config.currentUser.overwriting, false);
    enterSession();

    QVERIFY(makeFile(folder("A") + "x.exe", 200, 7));
    QVERIFY(makeFile(folder("A") + "y.txt", 200, 8));
    const size_t from = m_box.sim.requests().size();
    backUpNow();
    QStringList sent;
    const auto requests = m_box.sim.requests();
    for (size_t i = from; i < requests.size(); ++i)
        if (requests[i].path == kUploadRoute && requests[i].params.count("name"))
            sent << QString::fromStdString(requests[i].params.at("name"));
    QVERIFY2(sent == QStringList{"y.txt"}, qPrintable(sent.join(' ') + " | " + suffixes.join(' ')));
    QCOMPARE(copiesIn("A"), 0);
}

// 立即备份 pressed right after two files were written into the folder, while the incremental
// pass takes them up or sends them: every file once on the box.
void BackupMemoryTest::backUpNowWhileTheIncrementalPassSends()
{
    makeFolders({"A"}, {{"one.txt", 300}});
    firstUse({folder("A")}, [this] { fillRulesAndStart(0, false, {}); });
    waitForQuiet();
    // Uploads slow enough for the press to meet them.
    boxsim::Fault slow;
    slow.delayMs = 60;
    m_box.sim.setFault(kUploadRoute, slow);
    const int rounds = 20;
    int pressed = 0;
    for (int round = 0; round < rounds; ++round) {
        waitForQuiet();
        QVERIFY(writeFile(folder("A") + QStringLiteral("x%1.dat").arg(round), randomBytes(4000 + round, round + 1)));
        QVERIFY(writeFile(folder("A") + QStringLiteral("y%1.dat").arg(round), randomBytes(3000 + round, round + 50)));
        // Some rounds press before the incremental pass has the files, some while it sends them.
        if (round % 2 == 1)
            QTRY_VERIFY_WITH_TIMEOUT(m_incremental->pendingCount() > 0 || m_incremental->backupState() == PassState::Running
                                         || boxFileCount("A") > 1 + 2 * round,
                                     20000);
        if (button("m_pPauseBtn")->text() == QStringLiteral("立即备份")) {
            click(button("m_pPauseBtn"));
            ++pressed;
        }
        QTRY_COMPARE_WITH_TIMEOUT(boxFileCount("A"), 1 + 2 * (round + 1), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_full->isRunning(), 60000);
        waitForQuiet();
        QCOMPARE(boxFileCount("A"), 1 + 2 * (round + 1));
        QCOMPARE(copiesIn("A"), 0);
    }
    qInfo("立即备份 pressed in %d of %d rounds", pressed, rounds);
    QVERIFY(pressed > 0);
    m_box.sim.clearFaults();
}

int main(int argc, char **argv)
{
    return runDialogTest<BackupMemoryTest>(argc, argv);
}

#include "tst_backup_memory.moc"
