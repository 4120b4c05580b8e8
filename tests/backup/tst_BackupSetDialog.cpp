// The backup settings dialog and its status page, driven through the real widgets against the box
// double and the real passes: navigation, the folder check, the filter table and saving the rules,
// starting, pausing, resuming and cancelling, the rebuild after a login, the folder monitor's
// events and a move of the box's backup folder.
#include "BackupFixture.h"
#include "BackupSetDialog.h"
#include "BackupsPathWidget.h"
#include "BakCheckLocalDirThread.h"
#include "BakFileListThread.h"
#include "ClientFolders.h"
#include "DialogFixture.h"
#include "DialogRoad.h"
#include "FileNotify.h"
#include "MyRelaySingleton.h"
#include "ProgramInSystemFolder.h"
#include "PassFixture.h"
#include "QueuedSignalSpy.h"
#include "ThreadGate.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace backup_test;

// Each test gets a fresh dialog from init(), while the passes m_full and m_incremental, the box
// and the database come from the fixture and are shared. A test usually takes chooseFolders() or
// firstUse() to reach a page, then waits for the passes before it checks the box. QObject stays
// the first base, as moc requires.
class BackupSetDialogTest : public QObject, protected BackupFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void navigationAndEditingClose();
    void folderCheck_data();
    void folderCheck();
    void filtersAndSavedRules();
    void firstUseBacksUpAndWatches();
    void sameFoldersWhilePausedResume();
    void changedFolderStartsOver();
    void offlineAndLowSpaceShowRed_data();
    void offlineAndLowSpaceShowRed();
    void reloadShowsTheThreeStates();
    void moveHoldsTheContinuation();
    void pauseActsOnTheIncrementalPass();
    void applyWhileIncrementalPausedKeepsTheWindowResponsive();
    void cancelRemovesEverything();
    void reportedFolderIsPaced();
    void renamedFolderIsRenamedOnTheBox();
    void screenshots();

private:
    QStackedWidget *stack() const { return child<QStackedWidget>(m_dialog.get(), "m_pStackedWidget"); }
    // The stack index names the page: 0 start, 1 folders, 2 rules, 3 status.
    int page() const { return stack()->currentIndex(); }
    QPushButton *button(const QString &name) const { return child<QPushButton>(m_dialog.get(), name); }
    // The box's copy of a file; empty while it has none.
    QByteArray boxFile(const QString &boxPath) const
    {
        // The box double throws for a path it does not hold. Turning that into an empty array lets
        // the QTRY macros poll until an upload arrives, but a missing file and an empty one then
        // look the same, so the tests compare against real content.
        try {
            return m_box.boxFile(boxPath);
        } catch (const std::exception &) {
            return QByteArray();
        }
    }
    QString stateText() const { return child<QLabel>(m_dialog.get(), "m_pStateLabel")->text(); }
    // Returned as an image because QPixmap has no equality operator, whereas QImage compares pixel
    // by pixel.
    QImage statePicture() const
    {
        return child<QLabel>(m_dialog.get(), "m_pStatePicLabel")->pixmap(Qt::ReturnByValue).toImage();
    }
    // Red is recognised by the text "255, 0, 0" in the style sheet, so the same colour written
    // another way would not count.
    bool stateIsRed() const
    {
        return child<QLabel>(m_dialog.get(), "m_pStateLabel")->styleSheet().contains("255, 0, 0");
    }
    // Slot i on the folder page, 0 to 4. A hidden row means an empty slot, and the slot's choice
    // button then shows in its place.
    BackupsPathWidget *row(int i) const
    {
        return child<BackupsPathWidget>(m_dialog.get(), QStringLiteral("m_pPage2FolderWidget%1").arg(i));
    }
    // Start page to the rules page with the given folders in slots 0, 1, ...
    void chooseFolders(const QStringList &folders);
    // The first-use road to the status page; the full pass runs over the folders.
    void firstUse(const QStringList &folders);
    // Both waits turn the event loop, so queued signals from the pass threads reach the dialog
    // meanwhile.
    void waitForFullPass(int timeoutMs = 60000);
    void waitForIdle(int timeoutMs = 60000);
    void slowUploads(int delayMs);

    MessageCatcher m_messages;
    FolderAnswers m_folders;
    // Declared last, so it would be destroyed before the message catcher and the folder answers it
    // may still use.
    std::unique_ptr<BackupSetDialog> m_dialog;
};

void BackupSetDialogTest::initTestCase()
{
    // Done once for the whole run; resetSession() in init() brings the shared state back between
    // tests.
    openSession();
    m_folders.install();
    // The probe stands in for real hardware: any path containing "/media/usbstick" counts as a
    // removable device, which the "usb" row of folderCheck needs.
    BackupSetDialog::setUsbProbe([](const QString &path) { return path.contains("/media/usbstick"); });
}

void BackupSetDialogTest::init()
{
    // The session is reset before the dialog is built, so the dialog starts with nothing
    // configured. Unused folder answers and old messages are dropped as well, otherwise they would
    // be taken for this test's own.
    resetSession();
    m_messages.clear();
    m_folders.queue.clear();
    // Every folder holds exactly two files. changedFolderStartsOver counts on that when it expects
    // two history records.
    makeFolders({"a", "b", "c"}, {{"one.txt", 1000}, {"sub/two.txt", 2000}});
    m_dialog = std::make_unique<BackupSetDialog>();
    m_dialog->showBackupSettings();
    // The clicks go to real widgets, so the window must be on screen first. A failure here makes
    // Qt Test skip the test function.
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
}

void BackupSetDialogTest::cleanup()
{
    // The passes stop while the dialog they report to still exists. Events left over are then
    // delivered here, before the next test begins.
    stopPasses();
    m_dialog.reset();
    QCoreApplication::processEvents();
}

void BackupSetDialogTest::slowUploads(int delayMs)
{
    // Delays the box's answer on the upload route, which keeps a pass in its running state long
    // enough for a test to see it, pause it or cancel it.
    boxsim::Fault slow;
    slow.delayMs = delayMs;
    m_box.sim.setFault(kUploadRoute, slow);
}

void BackupSetDialogTest::chooseFolders(const QStringList &folders)
{
    // Needs the start page. A failing QCOMPARE in a helper leaves only the helper: the test is
    // marked failed, but its caller runs on.
    QCOMPARE(page(), 0);
    click(button("m_pPage1StartBtn"));
    QCOMPARE(page(), 1);
    for (int i = 0; i < folders.size(); ++i) {
        // The answer is queued before the click because the folder dialog asks for it during the
        // click. The path must end with a slash, as the row stores it that way and is compared
        // with it literally.
        m_folders.queue << folders.at(i);
        click(button(QStringLiteral("m_pPage2ChoiceBtn%1").arg(i)));
        QCOMPARE(row(i)->path(), folders.at(i));
    }
    click(button("m_pChoiceBtnOK"));
    QCOMPARE(page(), 2);
}

void BackupSetDialogTest::firstUse(const QStringList &folders)
{
    chooseFolders(folders);
    // The button reads this only on first use; when existing settings are edited it reads "应用"
    // instead.
    QCOMPARE(button("m_pRuleOkBtn")->text(), QStringLiteral("开始备份"));
    click(button("m_pRuleOkBtn"));
    QCOMPARE(page(), 3);
}

void BackupSetDialogTest::waitForFullPass(int timeoutMs)
{
    // This also holds for a pass that has not started yet. A test that must know the pass really
    // ran needs another sign, such as a spy on started or getfilesover, or a file on the box.
    QTRY_VERIFY_WITH_TIMEOUT(m_full->isFinished() || !m_full->isRunning(), timeoutMs);
    // Lets signals queued at the end of the thread reach the dialog before the caller looks at it.
    QTest::qWait(50);
}

void BackupSetDialogTest::waitForIdle(int timeoutMs)
{
    // The dialog's state is 0 when idle, 1 while backing up and 2 when paused. Idle does not mean
    // success: a backup that could not start offline is 0 too, with red text.
    QTRY_COMPARE_WITH_TIMEOUT(m_dialog->backupState(), 0, timeoutMs);
    // The incremental pass takes up what the full pass recorded a moment after the dialog shows
    // idle (later still on a loaded machine), and the gear is refused while it runs.
    QTRY_VERIFY_WITH_TIMEOUT(m_incremental->backupState() != PassState::Running, timeoutMs);
}

// ---- Navigation --------------------------------------------------------------------------------

void BackupSetDialogTest::navigationAndEditingClose()
{
    // Walks the pages forwards and backwards on first use, then once more as an edit, because the
    // same buttons carry other labels and do other things in the two cases.
    click(button("m_pPage1StartBtn"));
    QCOMPARE(page(), 1);
    QCOMPARE(button("m_pChoiceBtnCancel")->text(), QStringLiteral("上一步"));
    // No folder yet: refused with the message.
    click(button("m_pChoiceBtnOK"));
    QCOMPARE(page(), 1);
    QCOMPARE(m_messages.shown.size(), 1);
    QCOMPARE(m_messages.shown.last().title, QStringLiteral("错误"));
    QCOMPARE(m_messages.lastText(), QStringLiteral("请先选择备份路径后再继续下一步！"));
    // A cancelled folder dialog changes nothing.
    m_folders.queue << QString();
    click(button("m_pPage2ChoiceBtn0"));
    QVERIFY(row(0)->isHidden());
    click(button("m_pChoiceBtnCancel"));
    QCOMPARE(page(), 0);
    click(button("m_pPage1StartBtn"));

    m_folders.queue << folder("a");
    click(button("m_pPage2ChoiceBtn0"));
    // Row and choice button swap places: once slot 0 holds a folder its button is hidden, so a
    // later change has to go through the row.
    QVERIFY(!row(0)->isHidden());
    QVERIFY(button("m_pPage2ChoiceBtn0")->isHidden());
    click(button("m_pChoiceBtnOK"));
    QCOMPARE(page(), 2);
    click(button("m_pRuleCancelBtn"));
    QCOMPARE(page(), 1);
    // Going back kept the folder in slot 0, so the page accepts OK without a new choice.
    click(button("m_pChoiceBtnOK"));
    // Confirm: the status page, with one display row per folder.
    click(button("m_pRuleOkBtn"));
    QCOMPARE(page(), 3);
    waitForFullPass();
    // Idle first, since the gear is refused while a pass is running.
    waitForIdle();

    // The gear opens the folder page for editing.
    click(child<QWidget>(m_dialog.get(), "m_pSetRuleBtn"));
    QCOMPARE(page(), 1);
    QVERIFY(m_dialog->isEditing());
    QCOMPARE(button("m_pChoiceBtnCancel")->text(), QStringLiteral("取消"));
    // Remove the folder, add another, change the rules, then close on the rules page.
    m_folders.queue << folder("b");
    click(button("m_pPage2ChoiceBtn1"));
    click(button("m_pChoiceBtnOK"));
    QCOMPARE(page(), 2);
    QCOMPARE(button("m_pRuleOkBtn")->text(), QStringLiteral("应用"));
    QVERIFY(child<QCheckBox>(m_dialog.get(), "m_pCoverChkBox")->isChecked());
    child<QCheckBox>(m_dialog.get(), "m_pRenameChkBox")->setChecked(true);
    // Closing during an edit discards it: folder b leaves slot 1, the changed rule is dropped, and
    // the window returns to the status page rather than staying on the rules page.
    m_dialog->close();
    QCOMPARE(page(), 3);
    QVERIFY(!m_dialog->isEditing());
    // Rows and rules are back as stored.
    QCOMPARE(row(0)->path(), folder("a"));
    QVERIFY(row(1)->isHidden());
    QCOMPARE(row(1)->path(), QString());
    QVERIFY(child<QCheckBox>(m_dialog.get(), "m_pCoverChkBox")->isChecked());
    // The next show keeps the status page.
    m_dialog->showBackupSettings();
    QCOMPARE(page(), 3);

    // While a full pass uploads, the gear is refused.
    slowUploads(1500);
    QVERIFY(makeFile(folder("a") + "new.txt", 500, 9));
    click(button("m_pPauseBtn"));  // "立即备份"
    QTRY_COMPARE_WITH_TIMEOUT(m_full->backupState(), PassState::Running, 20000);
    // Cleared so that the last message can only come from the refused gear.
    m_messages.clear();
    click(child<QWidget>(m_dialog.get(), "m_pSetRuleBtn"));
    QCOMPARE(page(), 3);
    QCOMPARE(m_messages.lastText(), QStringLiteral("当前有备份任务，请先取消或者等待备份任务完成再重新设置"));
}

// ---- The folder check ---------------------------------------------------------------------------

void BackupSetDialogTest::folderCheck_data()
{
    QTest::addColumn<QStringList>("taken");  // folders already in slots 0, 1, ...
    QTest::addColumn<int>("slot");           // the slot whose folder is chosen
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("message");    // empty: accepted

    // Without a trailing slash, so the rows below can mix "/a" and "/a/" and show that the two
    // spellings mean the same folder.
    const QString tmp = QDir(m_dir.path()).path();
    const QString install = QCoreApplication::applicationDirPath();
    const QString base = ClientFolders::basePath();
    QTest::newRow("root") << QStringList() << 0 << "/" << "不允许选择系统盘，请重新选择";
    QTest::newRow("usr/share") << QStringList() << 0 << "/usr/share" << "不支持选择Windows系统文件夹，请修改";
    QTest::newRow("etc itself") << QStringList() << 0 << "/etc/" << "不支持选择Windows系统文件夹，请修改";
    // Accepted although the text begins with "/usr": the check goes by whole path components, not
    // by a bare prefix. "beside install" makes the same point with the program's folder name
    // followed by "2".
    QTest::newRow("usrdata is not usr") << QStringList() << 0 << "/usrdata/x" << "";
    QTest::newRow("usb") << QStringList() << 0 << "/media/usbstick/photos" << "不能选择移动设备上传";
    QTest::newRow("install folder") << QStringList() << 0 << install << "选择的文件夹包含程序安装的目录，请修改";
    QTest::newRow("inside install") << QStringList() << 0 << install + "/sub" << "选择的文件夹包含程序安装的目录，请修改";
    QTest::newRow("beside install") << QStringList() << 0 << install + "2" << "";
    QTest::newRow("base folder") << QStringList() << 0 << base << "选择的文件夹包含程序安装的目录，请修改";
    QTest::newRow("inside base") << QStringList() << 0 << base + "/db" << "选择的文件夹包含程序安装的目录，请修改";
    QTest::newRow("home") << QStringList() << 0 << QDir::homePath() << "";
    QTest::newRow("same") << QStringList{tmp + "/a/"} << 1 << tmp + "/a" << "存在相同目录，请重新选择";
    QTest::newRow("inside a slot") << QStringList{tmp + "/a/"} << 1 << tmp + "/a/b" << "当前选择目录已经是备份子目录，请重新选择";
    QTest::newRow("holds a slot") << QStringList{tmp + "/a/b/"} << 1 << tmp + "/a" << "已存在当前目录的子目录，请重新选择";
    // A slot is not compared with its own present folder. Slot 0 may therefore take /a/b again, or
    // move up to /a, which slot 1 would be refused because /a holds /a/b.
    QTest::newRow("own folder") << QStringList{tmp + "/a/b/"} << 0 << tmp + "/a/b" << "";
    QTest::newRow("slot to its parent") << QStringList{tmp + "/a/b/"} << 0 << tmp + "/a" << "";
    // Names are compared with case, so "a" and "A" are two different folders.
    QTest::newRow("case differs") << QStringList{tmp + "/a/"} << 1 << tmp + "/A" << "";
}

void BackupSetDialogTest::folderCheck()
{
    QFETCH(QStringList, taken);
    QFETCH(int, slot);
    QFETCH(QString, chosen);
    // If the program lies in a system folder, the install rows would get the system folder's
    // message and not the one they expect. The prefix test also matches the row with "2" appended,
    // so it is skipped with them.
    if (chosen.startsWith(QCoreApplication::applicationDirPath()) && programInSystemFolder())
        QSKIP("this test program lies in a system folder, whose refusal comes first");
    QFETCH(QString, message);
    click(button("m_pPage1StartBtn"));
    for (int i = 0; i < taken.size(); ++i) {
        m_folders.queue << taken.at(i);
        click(button(QStringLiteral("m_pPage2ChoiceBtn%1").arg(i)));
        QCOMPARE(row(i)->path(), taken.at(i));
    }
    // The folders already taken must have been accepted silently, so a message seen later belongs
    // to the chosen folder alone.
    QVERIFY(m_messages.shown.isEmpty());
    const QString before = row(slot)->path();
    m_folders.queue << chosen;
    // A filled slot has its choice button hidden, so the change is made through the slot its row
    // would trigger, called by name.
    if (slot < taken.size())
        QMetaObject::invokeMethod(row(slot), "OnModifyFolderSignals");
    else
        click(button(QStringLiteral("m_pPage2ChoiceBtn%1").arg(slot)));
    if (message.isEmpty()) {
        QVERIFY2(m_messages.shown.isEmpty(), qPrintable(m_messages.lastText()));
        // An accepted path is stored with a closing slash: "/usrdata/x" becomes "/usrdata/x/", and
        // one that already ends in a slash stays as it is.
        QCOMPARE(row(slot)->path(), chosen.endsWith('/') ? chosen : chosen + '/');
        QVERIFY(!row(slot)->isHidden());
    } else {
        // Exactly one message is shown, and a refusal leaves the row with the path it had before,
        // empty or not.
        QCOMPARE(m_messages.texts(), QStringList{message});
        QCOMPARE(m_messages.shown.last().title, QStringLiteral("提示"));
        QCOMPARE(row(slot)->path(), before);
    }
}

// ---- Filters and saved rules ------------------------------------------------------------------

void BackupSetDialogTest::filtersAndSavedRules()
{
    chooseFolders({folder("a")});
    auto *table = m_dialog->findChild<QTableWidget *>();
    QVERIFY(table);
    // Reads the table from top to bottom. Column 0 holds the filter text, column 1 the delete
    // button.
    auto filters = [table] {
        QStringList all;
        for (int r = 0; r < table->rowCount(); ++r)
            all << table->item(r, 0)->text();
        return all;
    };
    auto *edit = child<QLineEdit>(m_dialog.get(), "m_pAddFilterLineEdit");
    // resetBackupSettings gave the defaults, which the page shows after a rebuild.
    QMetaObject::invokeMethod(m_dialog.get(), "OnCancelBackupBtnClickedSlot");
    // chooseFolders() checks for the start page first, so this also proves that cancelling led
    // back there and emptied slot 0.
    chooseFolders({folder("a")});
    QCOMPARE(filters(), (QStringList{"temp", "exe", "dll"}));

    struct Case { QString typed; QStringList after; bool refused; };
    // The cases run in order, each list building on the one before. "*.EXE" loses its "*." and is
    // added beside "exe", as case counts. The full-width stop of "。txt" is stripped like a normal
    // one. "..." leaves nothing and is ignored without a message. Only the second "EXE" is a
    // duplicate and is refused.
    const QList<Case> cases = {
        {"*.EXE", {"temp", "exe", "dll", "EXE"}, false},
        {QStringLiteral("。txt"), {"temp", "exe", "dll", "EXE", "txt"}, false},
        {"...", {"temp", "exe", "dll", "EXE", "txt"}, false},
        {"EXE", {"temp", "exe", "dll", "EXE", "txt"}, true},
        {"*.Iso", {"temp", "exe", "dll", "EXE", "txt", "Iso"}, false},
    };
    for (const Case &c : cases) {
        m_messages.clear();
        edit->setText(c.typed);
        click(button("m_pAddFilterBtn"));
        QCOMPARE(filters(), c.after);
        QCOMPARE(m_messages.shown.size(), c.refused ? 1 : 0);
        if (c.refused)
            QCOMPARE(m_messages.lastText(), QStringLiteral("存在相同的过滤规则，请设置其他的规则！"));
    }
    // Delete by row: the second row ("exe") goes.
    auto *remove = qobject_cast<QPushButton *>(table->cellWidget(1, 1));
    QVERIFY(remove);
    QCOMPARE(remove->toolTip(), QStringLiteral("删除"));
    // The added rows may have scrolled the table, and a real click needs row 1 in view.
    table->scrollToTop();
    click(remove);
    QCOMPARE(filters(), (QStringList{"temp", "dll", "EXE", "txt", "Iso"}));

    // A cleared size limit is saved as 0, as the check on bakMaxSize below shows.
    child<QLineEdit>(m_dialog.get(), "m_pLimitSizeLineEdit")->clear();
    child<QCheckBox>(m_dialog.get(), "m_pCoverChkBox")->setChecked(true);
    // Continue is found as the last check box among the dialog's children. A check box created
    // after it would be taken in its place, here and in cancelRemovesEverything.
    m_dialog->findChildren<QCheckBox *>().last()->setChecked(true);  // Continue
    click(button("m_pRuleOkBtn"));
    QCOMPARE(page(), 3);
    QCOMPARE(g_config.currentUser.bakMaxSize, 0);
    QCOMPARE(g_config.currentUser.overwriting, true);
    QCOMPARE(g_config.currentUser.isContinue, true);
    QCOMPARE(g_config.currentUser.fileExtList, (QStringList{"temp", "dll", "EXE", "txt", "Iso"}));
    // configure.ini holds them.
    QFile saved(g_config.configPath);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    QVERIFY2(text.contains("Iso"), text.constData());
    QVERIFY(text.contains("FileExtList"));
    waitForFullPass();
}

// ---- Starting ---------------------------------------------------------------------------------

void BackupSetDialogTest::firstUseBacksUpAndWatches()
{
    QueuedSignalSpy files(m_incremental, &BakFileListThread::getfiles);
    firstUse({folder("a"), folder("b")});
    // Slot i is stored under i + 1 in three digits: slot 0 is "001", slot 1 is "002".
    QCOMPARE(BakDB::instance()->getFolderPath("001"), folder("a"));
    QCOMPARE(BakDB::instance()->getFolderPath("002"), folder("b"));
    QCOMPARE(BakDB::instance()->getTargetPath("001"), remoteRoot());
    // The folder page owns five of these widgets whether or not they are used. What exceeds them
    // are the rows of the status page: 7 - 5 = 2 for two folders.
    QCOMPARE(m_dialog->findChildren<BackupsPathWidget *>().size() - 5, 2);
    waitForFullPass();
    waitForIdle();
    QCOMPARE(stateText(), QStringLiteral("备份完成"));
    QVERIFY(!stateIsRed());
    QVERIFY(statePicture() == QPixmap(":/backups/backups/StateFree_2x.png").toImage());
    QCOMPARE(button("m_pPauseBtn")->text(), QStringLiteral("立即备份"));
    // On the box a folder keeps its own name below the remote root, with its inner path unchanged,
    // so a/sub/two.txt lands at the root plus "a/sub/two.txt".
    QCOMPARE(boxFile(remoteRoot() + "a/sub/two.txt"), readFile(folder("a") + "sub/two.txt"));
    QCOMPARE(boxFile(remoteRoot() + "b/one.txt"), readFile(folder("b") + "one.txt"));
    // The monitors watch both folders, and the incremental pass waits for their reports.
    QVector<int> handles = m_dialog->fileNotify()->handles();
    // A handle of 0 or more means that slot's folder is being watched.
    QVERIFY(handles.at(0) >= 0 && handles.at(1) >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_incremental->backupState(), PassState::Waiting, 10000);
    // The file is only written to disk and no signal is sent by the test, so it can reach the box
    // only if the monitor reports it. The wait for Waiting comes first so that the incremental
    // pass is ready for that report.
    QVERIFY(writeFile(folder("b") + "fresh.txt", "written after the pass"));
    QTRY_VERIFY_WITH_TIMEOUT(boxFile(remoteRoot() + "b/fresh.txt") == "written after the pass", 30000);
}

void BackupSetDialogTest::sameFoldersWhilePausedResume()
{
    slowUploads(800);
    // With the two files from init() the folder now holds six, so plenty are left when the pass is
    // paused after the first record.
    for (int i = 0; i < 4; ++i)
        QVERIFY(makeFile(folder("a") + QStringLiteral("more%1.txt").arg(i), 100, 10 + i));
    firstUse({folder("a")});
    QTRY_COMPARE_WITH_TIMEOUT(m_dialog->backupState(), 1, 20000);
    // Let the first file finish so a record exists.
    QTRY_VERIFY_WITH_TIMEOUT(BakDB::instance()->historyCount() >= 1, 30000);
    click(button("m_pPauseBtn"));
    // The pass stops in its own thread and the dialog follows later, so both states are waited
    // for. After that the record count stands still and can be compared.
    QTRY_COMPARE_WITH_TIMEOUT(m_full->backupState(), PassState::Paused, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(m_dialog->backupState(), 2, 20000);
    const int records = BakDB::instance()->historyCount();
    QVERIFY(records >= 1);

    click(child<QWidget>(m_dialog.get(), "m_pSetRuleBtn"));
    QCOMPARE(page(), 1);
    // Folders and rules are confirmed unchanged. That is what makes the dialog resume the pass; a
    // changed folder starts over, as the next test shows.
    click(button("m_pChoiceBtnOK"));
    click(button("m_pRuleOkBtn"));
    QCOMPARE(page(), 3);
    // Resumed, not started again, nothing deleted; one status row for the one folder.
    QTRY_COMPARE_WITH_TIMEOUT(m_full->backupState(), PassState::Running, 20000);
    // At least as many, not equal: the resumed pass may already have added a record.
    QVERIFY(BakDB::instance()->historyCount() >= records);
    QCOMPARE(m_dialog->findChildren<BackupsPathWidget *>().size() - 5, 1);
    m_box.sim.clearFaults();
    waitForFullPass(120000);
    QCOMPARE(BakDB::instance()->getFolderPath("001"), folder("a"));
}

void BackupSetDialogTest::changedFolderStartsOver()
{
    firstUse({folder("a")});
    waitForFullPass();
    waitForIdle();
    // Proves that records of folder a exist, otherwise their removal below would show nothing.
    const int before = BakDB::instance()->historyCount();
    QVERIFY(before >= 2);
    // Created after the first pass and before the click, so it counts the new pass alone and
    // cannot miss its end.
    QueuedSignalSpy over(m_full, &BakCheckLocalDirThread::getfilesover);
    click(child<QWidget>(m_dialog.get(), "m_pSetRuleBtn"));
    m_folders.queue << folder("c");
    QMetaObject::invokeMethod(row(0), "OnModifyFolderSignals");
    QCOMPARE(row(0)->path(), folder("c"));
    click(button("m_pChoiceBtnOK"));
    click(button("m_pRuleOkBtn"));
    // Every record of a went; a new pass backs up c.
    QCOMPARE(BakDB::instance()->getFolderPath("001"), folder("c"));
    QTRY_COMPARE_WITH_TIMEOUT(over.size(), 1, 60000);
    waitForFullPass();
    QList<QStringList> rows;
    BakDB::instance()->getHistoryPage(rows, 0, 100);
    // The two files of c. Any record left over from a would raise the count or fail the path
    // check.
    QCOMPARE(rows.size(), 2);
    for (const QStringList &r : rows)
        QVERIFY2(r.at(BakDB::SrcPath).startsWith(folder("c")), qPrintable(r.at(BakDB::SrcPath)));
    QCOMPARE(boxFile(remoteRoot() + "c/one.txt"), readFile(folder("c") + "one.txt"));
}

void BackupSetDialogTest::offlineAndLowSpaceShowRed_data()
{
    QTest::addColumn<bool>("offline");
    QTest::addColumn<QString>("text");
    QTest::newRow("offline") << true << "备份未完成，网络异常";
    QTest::newRow("space below 20 %") << false << "备份未完成，设备空间不足";
}

void BackupSetDialogTest::offlineAndLowSpaceShowRed()
{
    QFETCH(bool, offline);
    QFETCH(QString, text);
    // The condition is set before the start, because the dialog decides during the click whether a
    // pass may run at all.
    if (offline) {
        setOnline(false);
    } else {
        // The box reports 85 % of its space used.
        boxsim::Fault space;
        // 150000 of 1000000 available is 15 %, under the 20 % in the row's name.
        space.replyBody = R"({"result":true,"data":{"total":1000000,"used":850000,"available":150000}})";
        m_box.sim.setFault("/nexum/v1/sys:space", space);
    }
    firstUse({folder("a")});
    // Compared at once, without waiting: the click itself sets the state and text, and the full
    // pass is never started.
    QCOMPARE(m_dialog->backupState(), 0);
    QCOMPARE(stateText(), text);
    QVERIFY(stateIsRed());
    // An incomplete backup never shows the done tick.
    QVERIFY(statePicture() == QPixmap(":/backups/backups/StateFail_2x.png").toImage());
    QCOMPARE(button("m_pPauseBtn")->text(), QStringLiteral("立即备份"));
    QVERIFY(!m_full->isRunning());
    // The folders are watched all the same.
    QVERIFY(m_dialog->fileNotify()->handles().at(0) >= 0);
    setOnline(true);
}

// ---- After a login ----------------------------------------------------------------------------

void BackupSetDialogTest::reloadShowsTheThreeStates()
{
    // Nothing configured: the start page.
    m_dialog->reloadFolderRows();
    QCOMPARE(page(), 0);

    // The last pass completed.
    QVERIFY(BakDB::instance()->saveFolder("002", folder("b"), remoteRoot()));
    QVERIFY(BakDB::instance()->saveFolder("000", folder("b"), remoteRoot()));
    QVERIFY(BakDB::instance()->setFolderStatus("000", folder("b"), remoteRoot(), 1700000000, 1, QString()));
    m_full->loadFolders();
    m_dialog->reloadFolderRows();
    QCOMPARE(page(), 3);
    QVERIFY(!row(1)->isHidden());
    QCOMPARE(row(1)->path(), folder("b"));
    QVERIFY(button("m_pPage2ChoiceBtn1")->isHidden());
    QCOMPARE(stateText(), QStringLiteral("备份完成"));
    QTRY_COMPARE_WITH_TIMEOUT(m_incremental->backupState(), PassState::Waiting, 10000);
    QVERIFY(m_dialog->fileNotify()->handles().at(1) >= 0);

    // Unfinished, Continue off: paused, and the title bar is told.
    QVERIFY(BakDB::instance()->setFolderStatus("000", folder("b"), remoteRoot(), 0, 0, QString()));
    QSignalSpy paused(m_dialog.get(), &BackupSetDialog::OnInitPauseSignal);
    m_dialog->reloadFolderRows();
    QCOMPARE(paused.size(), 1);
    QCOMPARE(m_dialog->backupState(), 2);
    QCOMPARE(stateText(), QStringLiteral("备份已暂停"));
    QCOMPARE(button("m_pPauseBtn")->text(), QStringLiteral("继续备份"));
    // The button starts the full pass.
    click(button("m_pPauseBtn"));
    // Nothing of b was on the box until now, so the file's arrival proves that the button ran a
    // real pass.
    QTRY_VERIFY_WITH_TIMEOUT(boxFile(remoteRoot() + "b/one.txt") == readFile(folder("b") + "one.txt"), 30000);
    waitForFullPass();

    // Unfinished, Continue on: the pass starts by itself a moment later.
    g_config.currentUser.isContinue = true;
    QVERIFY(BakDB::instance()->setFolderStatus("000", folder("b"), remoteRoot(), 0, 0, QString()));
    QueuedSignalSpy running(m_full, &QThread::started);
    m_full->loadFolders();
    m_dialog->reloadFolderRows();
    // Still one: with Continue on, the dialog does not report a pause again.
    QCOMPARE(paused.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(running.size(), 1, 10000);
    waitForFullPass();
    // g_config is global, so the rule is put back.
    g_config.currentUser.isContinue = false;
}

void BackupSetDialogTest::moveHoldsTheContinuation()
{
    g_config.currentUser.isContinue = true;
    QVERIFY(BakDB::instance()->saveFolder("001", folder("a"), remoteRoot()));
    // No status is set for "000", so the backup counts as unfinished and would continue by itself,
    // were it not for the move.
    QVERIFY(BakDB::instance()->saveFolder("000", folder("a"), remoteRoot()));
    m_full->loadFolders();
    // With this value the reload holds the continuation back and remembers it in isMoveDeferred().
    g_config.backupDirMoveState = 1;
    QueuedSignalSpy running(m_full, &QThread::started);
    m_dialog->reloadFolderRows();
    QTRY_VERIFY_WITH_TIMEOUT(m_dialog->isMoveDeferred(), 10000);
    // Gives a pass started by mistake time to show up before the count is checked.
    QTest::qWait(200);
    QCOMPARE(running.size(), 0);
    g_config.backupDirMoveState = 3;
    // Slowed before the release, so the pass is still uploading when the second move begins below.
    slowUploads(1000);
    m_dialog->OnBackMoveDoneSlot();
    QVERIFY(!m_dialog->isMoveDeferred());
    QTRY_COMPARE_WITH_TIMEOUT(running.size(), 1, 10000);

    // A move while the full pass runs pauses it; its end resumes it.
    QCOMPARE(m_dialog->backupState(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_full->backupState(), PassState::Running, 20000);
    // Logging out hides the dialog, and the move must pause and resume the pass all the same.
    MyRelaySingleton::instance()->OnQuitSlot();  // the main window's log-out relay comes first
    QVERIFY(m_dialog->isHidden());
    // The deferred mark is set at once; the pass itself pauses a little later in its thread, hence
    // the wait.
    m_dialog->OnBackMoveStartSlot();
    QVERIFY(m_dialog->isMoveDeferred());
    QTRY_COMPARE_WITH_TIMEOUT(m_full->backupState(), PassState::Paused, 20000);
    m_dialog->OnBackMoveDoneSlot();
    QTRY_COMPARE_WITH_TIMEOUT(m_full->backupState(), PassState::Running, 20000);
    m_box.sim.clearFaults();
    waitForFullPass(120000);
    g_config.currentUser.isContinue = false;
}

// ---- Pause and cancel -------------------------------------------------------------------------

void BackupSetDialogTest::pauseActsOnTheIncrementalPass()
{
    firstUse({folder("a")});
    waitForFullPass();
    waitForIdle();
    QTRY_COMPARE_WITH_TIMEOUT(m_incremental->backupState(), PassState::Waiting, 10000);
    slowUploads(1500);
    QVERIFY(makeFile(folder("a") + "big.bin", 3 * 1024 * 1024, 7));
    // The test hands the path over itself, so it does not depend on when the monitor notices the
    // file.
    emit m_dialog->addfilesignal(folder("a") + "big.bin");
    // Both conditions are tested in one look: the dialog must show a running backup and attribute
    // it to the incremental pass, as the pause button acts on the pass that is active.
    QTRY_VERIFY_WITH_TIMEOUT(m_dialog->isIncrementalActive() && m_dialog->backupState() == 1, 20000);
    click(button("m_pPauseBtn"));
    QTRY_COMPARE_WITH_TIMEOUT(m_incremental->backupState(), PassState::Paused, 20000);
    // The full pass was not touched, so the pause reached only the incremental one.
    QCOMPARE(m_full->backupState(), PassState::Idle);
    QTRY_COMPARE_WITH_TIMEOUT(m_dialog->backupState(), 2, 20000);
    // Resumed through the same button; the file reaches the box.
    m_box.sim.clearFaults();
    click(button("m_pPauseBtn"));
    QTRY_VERIFY_WITH_TIMEOUT(boxFile(remoteRoot() + "a/big.bin") == readFile(folder("a") + "big.bin"), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QStringLiteral("备份完成"), 20000);
}

void BackupSetDialogTest::applyWhileIncrementalPausedKeepsTheWindowResponsive()
{
    firstUse({folder("a")});
    waitForFullPass();
    waitForIdle();
    QTRY_COMPARE_WITH_TIMEOUT(m_incremental->backupState(), PassState::Waiting, 10000);
    slowUploads(1500);
    QVERIFY(makeFile(folder("a") + "big.bin", 3 * 1024 * 1024, 7));
    emit m_dialog->addfilesignal(folder("a") + "big.bin");
    QTRY_VERIFY_WITH_TIMEOUT(m_dialog->isIncrementalActive() && m_dialog->backupState() == 1, 20000);
    click(button("m_pPauseBtn"));
    QTRY_COMPARE_WITH_TIMEOUT(m_incremental->backupState(), PassState::Paused, 20000);
    // Paused, the settings may change; applying them stops the incremental pass first.
    click(child<QWidget>(m_dialog.get(), "m_pSetRuleBtn"));
    QCOMPARE(page(), 1);
    click(button("m_pChoiceBtnOK"));
    // The spy and both gates are connected before the click, since the signals they wait for may
    // come right after it.
    QueuedSignalSpy started(m_full, &QThread::started);
    // The incremental pass is held on its way out (its batch's last report), the full pass as its
    // thread begins, each until the test lets it go on.
    ThreadGate incrementalEnd(m_incremental, &BakFileListThread::getfilesover);
    ThreadGate fullStart(m_full, &QThread::started);
    click(button("m_pRuleOkBtn"));
    // The click returns without waiting for the pass's thread: it is still there, held, and the
    // full pass waits for its end.
    QVERIFY(m_incremental->isRunning());
    QVERIFY(!m_full->isRunning());
    incrementalEnd.open();
    QTRY_VERIFY_WITH_TIMEOUT(!m_incremental->isRunning(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 30000);
    // The full pass is still held by its gate here, so the dialog shows a running backup before
    // that pass has done any work.
    QTRY_COMPARE_WITH_TIMEOUT(m_dialog->backupState(), 1, 30000);
    fullStart.open();
    m_box.sim.clearFaults();
    waitForFullPass(120000);
    // The file whose upload was broken off is not lost: it still reaches the box in full after the
    // settings were applied.
    QTRY_COMPARE_WITH_TIMEOUT(boxFile(remoteRoot() + "a/big.bin"), readFile(folder("a") + "big.bin"), 60000);
}

void BackupSetDialogTest::cancelRemovesEverything()
{
    // Slowed so that the cancel meets a full pass in the middle of its uploads.
    slowUploads(1000);
    firstUse({folder("a"), folder("b")});
    QTRY_COMPARE_WITH_TIMEOUT(m_full->backupState(), PassState::Running, 20000);
    QSignalSpy deleted(m_dialog.get(), &BackupSetDialog::OnDeleteBackupsDBSignal);
    click(button("m_pCancelBackupBtn"));
    // Counted directly after the click, so the signal is sent inside it, and no message asks the
    // user to confirm.
    QCOMPARE(deleted.size(), 1);
    QCOMPARE(page(), 0);
    QVERIFY(m_messages.shown.isEmpty());
    // The thread ends later than the click. The database and the queue are checked only after
    // that, when the pass can no longer add records.
    QTRY_VERIFY_WITH_TIMEOUT(!m_full->isRunning(), 20000);
    QCOMPARE(BakDB::instance()->getFolderPath("001"), QString());
    QCOMPARE(BakDB::instance()->getFolderPath("002"), QString());
    QCOMPARE(BakDB::instance()->historyCount(), 0);
    QCOMPARE(m_full->queueSize(), 0);
    // All five slots must be free again, not only the two that were used.
    for (int i = 0; i < 5; ++i) {
        QVERIFY(row(i)->isHidden());
        QVERIFY(!button(QStringLiteral("m_pPage2ChoiceBtn%1").arg(i))->isHidden());
    }
    // The rules page shows the defaults.
    QVERIFY(child<QCheckBox>(m_dialog.get(), "m_pRenameChkBox")->isChecked());
    QCOMPARE(child<QLineEdit>(m_dialog.get(), "m_pLimitSizeLineEdit")->text(), QStringLiteral("0"));
    QVERIFY(!m_dialog->findChildren<QCheckBox *>().last()->isChecked());
    QCOMPARE(g_config.currentUser.fileExtList, (QStringList{"temp", "exe", "dll"}));
}

// ---- Folder monitor events ----------------------------------------------------------------------

void BackupSetDialogTest::reportedFolderIsPaced()
{
    const QString root = folder("burst");
    QDir(root).removeRecursively();
    for (int i = 0; i < 50; ++i) {
        // Spreads 50 files over 15 folders, for example i = 7 gives d2/e1/f7.txt. The files lie
        // two levels down, so the walk has to descend.
        const QString sub = root + QStringLiteral("d%1/e%2/").arg(i % 5).arg(i % 3);
        QVERIFY(QDir().mkpath(sub));
        QVERIFY(writeFile(sub + QStringLiteral("f%1.txt").arg(i), "x"));
    }
    // A link to a file outside, and a pipe: neither is handed on.
    QVERIFY(QDir().mkpath(folder("outside")));
    QVERIFY(writeFile(folder("outside") + "secret.txt", "no"));
    QVERIFY(QFile::link(folder("outside") + "secret.txt", root + "link.txt"));
    QVERIFY(::mkfifo(QFile::encodeName(root + "pipe").constData(), 0600) == 0);

    QList<qint64> times;
    QStringList paths;
    QElapsedTimer clock;
    clock.start();
    connect(m_dialog.get(), &BackupSetDialog::addfilesignal, this, [&](const QString &path) {
        times << clock.elapsed();
        paths << path;
    });
    // The window keeps turning its event loop: a 10 ms timer keeps ticking.
    int ticks = 0;
    // The ticker can fire only from the event loop. Still at 0 right after addDir(), it proves
    // that no loop ran inside the call.
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start(10);
    m_dialog->addDir(root);
    // addDir returns at once; nothing nests: no event loop turned inside it, and the folder's
    // files are handed on later, one per step.
    QCOMPARE(ticks, 0);
    QVERIFY(paths.size() <= 1);
    QTRY_COMPARE_WITH_TIMEOUT(paths.size(), 50, 30000);
    // At least 100 ms lie between two files, so 50 files take no less than 49 x 100 ms = 4.9 s. In
    // that time a 10 ms timer could tick some 490 times, and asking for more than 100 leaves room
    // for a slow machine.
    for (int i = 1; i < times.size(); ++i)
        QVERIFY2(times.at(i) - times.at(i - 1) >= 100, qPrintable(QString::number(times.at(i) - times.at(i - 1))));
    QVERIFY(ticks > 100);
    QVERIFY(!paths.contains(root + "link.txt"));
    QVERIFY(!paths.contains(root + "pipe"));
    // The set drops duplicates, so 50 remaining paths mean each file was handed on once.
    QCOMPARE(QSet<QString>(paths.begin(), paths.end()).size(), 50);
    // A report that is gone or not a folder does nothing.
    m_dialog->addDir(root + "missing");
    m_dialog->addDir(root + "d0/e0/f0.txt");
    // Three times the pacing step, enough for a wrongly queued file to appear.
    QTest::qWait(300);
    QCOMPARE(paths.size(), 50);
    // Drops what the reports have queued, so the incremental pass has none of it left to work on.
    m_incremental->clearPending();
}

void BackupSetDialogTest::renamedFolderIsRenamedOnTheBox()
{
    const QString docs = folder("Docs");
    // Key "003" is slot 2. The renamed folder lies inside it, which is what lets the dialog work
    // out the path on the box.
    QVERIFY(BakDB::instance()->saveFolder("003", docs, remoteRoot()));
    // The file exists only on the box, so it can appear under the new name only through a rename
    // there, not through a fresh upload.
    m_box.putFile(remoteRoot() + "Docs/a/old/f.txt", "on the box");
    m_dialog->renameDir(docs + "a/old", docs + "a/new");
    QTRY_COMPARE_WITH_TIMEOUT(boxFile(remoteRoot() + "Docs/a/new/f.txt"), QByteArray("on the box"), 20000);

    // Renaming the backup folder itself matches no slot: nothing goes to the box.
    m_box.sim.clearRequests();
    // Without its last slash the path is ".../Docs", which does not begin with the stored
    // ".../Docs/" and so lies inside no slot.
    m_dialog->renameDir(docs.chopped(1), folder("Docs2").chopped(1));
    QTest::qWait(500);
    // Other requests may occur; only one on the manage route would mean that a rename was sent.
    for (const auto &r : m_box.sim.requests())
        QVERIFY(r.route != kManageRoute);
}

// ---- Looks ------------------------------------------------------------------------------------

void BackupSetDialogTest::screenshots()
{
    // The environment variable chooses the output folder; otherwise the pictures go below the
    // system's temporary folder.
    const QString out = qEnvironmentVariable("TESSARO_SCREENSHOTS", QDir::tempPath() + "/tessaro-shots");
    QDir().mkpath(out);
    for (double scale : {1.0, 2.0}) {
        g_config.dpiScale = scale;
        // The dialog learns of the new scale only through this relay, so it follows the change of
        // g_config each time, also when the scale is put back at the end.
        MyRelaySingleton::instance()->OnDpiChangeSlot();
        const QString tag = scale == 1.0 ? "1x" : "2x";
        stack()->setCurrentIndex(0);
        QVERIFY(m_dialog->grab().save(out + "/backup-start-" + tag + ".png"));
        stack()->setCurrentIndex(1);
        // Eight repeats add 80 characters, enough to show how a row draws a path that may not fit.
        m_folders.queue << folder("a") + QString("very/long/").repeated(8);
        QDir().mkpath(folder("a") + QString("very/long/").repeated(8));
        // In the 2x round slot 0 is already filled and its choice button hidden, so the click is
        // made only in the first round.
        if (row(0)->isHidden())
            click(button("m_pPage2ChoiceBtn0"));
        QVERIFY(m_dialog->grab().save(out + "/backup-folders-" + tag + ".png"));
        stack()->setCurrentIndex(2);
        QVERIFY(m_dialog->grab().save(out + "/backup-rules-" + tag + ".png"));
        stack()->setCurrentIndex(3);
        QVERIFY(m_dialog->grab().save(out + "/backup-status-" + tag + ".png"));
    }
    g_config.dpiScale = 1.0;
    MyRelaySingleton::instance()->OnDpiChangeSlot();
}

int main(int argc, char **argv)
{
    return runDialogTest<BackupSetDialogTest>(argc, argv);
}

#include "tst_BackupSetDialog.moc"
