// The transfer windows against the real controller, the real stores and the box double: tabs and
// pages, the toolbar, live rows of the window's own area, clearing, opening a record's folder and
// the move page, in the normal and the safebox variant.

#include "TransferWinKit.h"

#include "../transfers/FolderTrees.h"
#include "../transfers/TransferBox.h"
#include "../support/ToolTips.h"
#include "ImageButton.h"
#include "LocalName.h"
#include "MoveItem.h"
#include "MyHttp.h"
#include "BoxPathText.h"
#include "TransfModel.h"
#include "TransfView.h"
#include "TransferDialog.h"
#include "TransferItem.h"
#include "OperateFileThread.h"
#include "PlainText.h"
#include "operaSpaceTaskThread.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <algorithm>

using namespace transferwin_test;
using QuorixPC::SpaceTaskInfo;
using QuorixPC::SpaceTaskInfoList;
using QuorixPC::TransfFileInfo;

namespace {

// Two clients of the box's backup list, a computer and a phone, as the box lists them.
QuorixPC::UuidnameInfo computerClient()
{
    // The id is 64 characters long, as the client ids in the backup paths of movePathTexts_data()
    // are. The client kind "win" is what makes BoxPathText file this client's paths under the
    // computers' area, even when the view asking passes the phones' area.
    QuorixPC::UuidnameInfo client(QString(64, QLatin1Char('c')), QStringLiteral("家里的电脑"), false);
    client.client = QStringLiteral("win");
    return client;
}

QuorixPC::UuidnameInfo phoneClient()
{
    // Differs from computerClient() in its id letter and its kind, so the two can sit in one
    // client list. Its paths come out under the phones' backup area even when the caller passes no
    // area.
    QuorixPC::UuidnameInfo client(QString(64, QLatin1Char('d')), QStringLiteral("我的手机"), false);
    client.client = QStringLiteral("android");
    return client;
}

// Builds a task as a caller would queue it, with no id. Tests that feed a window directly must set
// the id themselves, because later reports find their row by it. Kinds 1 and 3 are folders. The
// file name is what follows the last slash; a source without a slash gives -1 + 1 = 0, so the
// whole string becomes the name.
TransfFileInfo task(int progresstype, const QString &src, const QString &tar, int area = 0, qint64 size = 1000)
{
    TransfFileInfo t;
    t.progresstype = TransferKind(progresstype);
    t.srcpath = src;
    t.tarpath = tar;
    t.area = TransferArea(area);
    t.isdir = progresstype == 1 || progresstype == 3;
    t.allsize = size;
    t.filename = src.mid(src.lastIndexOf('/') + 1);
    return t;
}

// Builds one entry of a move report. State 1 is a running move and state 2 a finished one. A
// window matches entries to its rows by pid, so a test follows one task through several reports by
// repeating its pid.
SpaceTaskInfo moveTask(const QString &pid, int state, double size = 100, double len = 0,
                       const QStringList &paths = {QStringLiteral("safebox\\u\\a.txt")})
{
    SpaceTaskInfo t;
    t.pid = pid;
    t.state = state;
    t.size = size;
    t.len = len;
    t.paths = paths;
    t.create_at = 1700000000;
    // A running task has no end time yet. Any other state ends 100 seconds after its start, which
    // lets moveRowTexts() tell from the shown time whether a row used the end or the creation
    // time.
    t.end_at = state == 1 ? 0 : 1700000100;
    return t;
}

QVariant report(const SpaceTaskInfoList &tasks)
{
    // OnMoveRefresh() takes the list wrapped in a QVariant. An empty list is a valid report too,
    // and movePageAppliesReports() uses it for a box that has nothing to tell.
    return QVariant::fromValue(tasks);
}

TransferItem *rowAt(QListWidget *list, int i)
{
    // The cast gives null when the item's widget is of another type. The row is looked up by
    // position, so an index taken before a row was removed may name another task afterwards;
    // callers check the count or the task id first.
    return qobject_cast<TransferItem *>(list->itemWidget(list->item(i)));
}

MoveItem *moveRowAt(QListWidget *list, int i)
{
    return qobject_cast<MoveItem *>(list->itemWidget(list->item(i)));
}

// What a person would see cut in a move row: a label's text wider than its label, or parts of
// the row that overlap or reach past its right edge.
QStringList cutParts(MoveItem *row)
{
    // The row must be on screen when this is called, because isVisible() is false for the parts of
    // a hidden window and every part would be passed over. An empty result means that nothing is
    // cut.
    QStringList cut;
    QList<QWidget *> parts;
    for (QWidget *part : row->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (part->isVisible())
            parts << part;
    // Sorting by the left edge lets the loop find overlaps by comparing each part with its left
    // neighbour alone; the order of the children is the order they were created in and says
    // nothing about their place.
    std::sort(parts.begin(), parts.end(), [](QWidget *a, QWidget *b) { return a->x() < b->x(); });
    for (int i = 0; i < parts.size(); ++i) {
        if (auto *label = qobject_cast<QLabel *>(parts.at(i)); label && !label->text().isEmpty()) {
            // The text is measured with the label's own font and compared with the contents
            // rectangle, which leaves out the frame and the margins. A text of 120 px in a label
            // 130 px wide with 8 px margins on both sides counts as cut, as 114 px are left for
            // it.
            const int need = QFontMetrics(label->font()).horizontalAdvance(label->text());
            if (need > label->contentsRect().width())
                cut << QStringLiteral("\"%1\" needs %2 px, has %3").arg(label->text()).arg(need).arg(label->contentsRect().width());
        }
        if (parts.at(i)->geometry().right() > row->rect().right())
            cut << QStringLiteral("%1 ends past the row").arg(QString::fromLatin1(parts.at(i)->metaObject()->className()));
        // right() of a QRect is x + width - 1, the last pixel inside. After a part covering 0 to
        // 99, a neighbour at x = 100 just touches it and passes, while one at x = 99 is reported.
        if (i > 0 && parts.at(i)->x() <= parts.at(i - 1)->geometry().right())
            cut << QStringLiteral("%1 overlaps the part before it").arg(QString::fromLatin1(parts.at(i)->metaObject()->className()));
    }
    return cut;
}

} // namespace

// One box double, one set of stores, one host and one controller serve the whole run, while each
// test makes its own windows on them. init() empties the history and cleanup() empties the task
// lists, so a test may count rows from zero. Files on disk and in the box are not removed between
// tests, which is why tests run at two scales put the scale into their file names.
class TransferDialogTest : public QObject
{
    Q_OBJECT

private:
    // Holds the stores as well as the local files that tests upload or download, so it has to
    // outlive the closing of the database in cleanupTestCase().
    QTemporaryDir m_dir;
    transfers_test::TransferBox m_box;
    std::unique_ptr<TestHost> m_host;
    // The host keeps a plain pointer to this controller. The host must therefore go first, as
    // cleanupTestCase() does it.
    std::unique_ptr<TransfControlThread> m_controller;

    // Cancelling only asks the runs to end. The QTRY macros run the event loop between their
    // attempts, so signals from the worker threads are still delivered while this waits for the
    // runs and then for each of the four task lists to be empty. Without the wait a late task
    // could add a row or a record to the next test.
    void stopEverything()
    {
        m_controller->cancelAllTasks();
        QTRY_VERIFY(m_controller->joinRunning(100));
        for (int kind = 0; kind < 4; ++kind)
            QTRY_COMPARE(m_controller->taskCount(TransferListKind(kind)), 0);
    }
    QString localFile(const QString &name, qint64 size)
    {
        const QString path = m_dir.filePath(name);
        transfers_test::writeFile(path, transfers_test::randomBytes(size, 7));
        return path;
    }
    // Returns void because QVERIFY leaves its function with a plain return. A failed save marks
    // the test as failed, but the caller goes on after this call.
    void saveShots(QWidget &window, const QString &name)
    {
        const QString folder = QStringLiteral(SCREENSHOT_DIR);
        QDir().mkpath(folder);
        // The scale is part of the file name, so the pictures of a test's two data rows do not
        // overwrite each other: the same name gives one file ending in _x1.png and one ending in
        // _x2.png.
        QVERIFY(window.grab().save(folder + "/" + name + QStringLiteral("_x%1.png").arg(g_config.dpiScale)));
    }

private slots:
    // QtTest skips the test functions when a check in here fails, so they can rely on a running
    // box and open stores. The controller is made before the host because the host is handed its
    // pointer, and windows get at the controller through the host.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        transfers_test::shortenWaits();
        QVERIFY(m_box.start());
        QVERIFY(openStores(m_dir.path()));
        m_controller = std::make_unique<TransfControlThread>();
        m_host = std::make_unique<TestHost>();
        m_host->controller = m_controller.get();
        m_host->withPoller = true;
    }
    // Runs before each test function and before each of its data rows. The scale has to go back to
    // 1, as several tests leave it at 2 and the sizes checked in variantsShowTheirTabs() hold for
    // scale 1. The history is emptied because many tests expect an exact number of records.
    void init()
    {
        setScale(1.0);
        QVERIFY(TransfDB::instance()->deleteAll());
    }
    // Runs after a failed test as well, so a test that stops in the middle leaves no fault behind.
    // The faults are cleared before the tasks are stopped, so that a stalled or slowed route no
    // longer applies to what is still being wound up.
    void cleanup()
    {
        m_box.sim.clearFaults();
        stopEverything();
    }
    void cleanupTestCase()
    {
        // The order follows who uses whom: the host points to the controller, and the controller's
        // runs write their records to the database. Closing the database first would pull it away
        // from under objects that still exist.
        m_host.reset();
        m_controller.reset();
        TransfDB::instance()->closeDb();
    }

    void variantsShowTheirTabs()
    {
        TransferDialog normal(m_host.get(), 0);
        TransferDialog safebox(m_host.get(), 2);
        // Both windows have to be shown before the tabs are checked, because isVisible() is false
        // for a child of a hidden window and the checks for absent tabs would then pass for the
        // wrong reason.
        normal.showCentered();
        safebox.showCentered();
        QVERIFY(normal.tabButton(0)->isVisible() && normal.tabButton(1)->isVisible());
        QVERIFY(normal.tabButton(2)->isVisible());
        QVERIFY(!normal.tabButton(3)->isVisible());
        QVERIFY(!safebox.tabButton(2)->isVisible());
        QVERIFY(safebox.tabButton(3)->isVisible());
        QCOMPARE(normal.tabButton(0)->text(), QStringLiteral("上传"));
        QCOMPARE(normal.size(), QSize(630, 550));
        // Centred on the main window.
        const QRect main = m_host->window.geometry();
        // 315 and 275 are half of the 630 by 550 window. With a main window at x = 100 that is
        // 1000 wide, the dialog's left edge belongs at 100 + 500 - 315 = 285.
        QCOMPARE(normal.pos(), QPoint(main.x() + main.width() / 2 - 315, main.y() + main.height() / 2 - 275));
        QCOMPARE(normal.clearButton()->text(), QStringLiteral("清空记录"));
        QCOMPARE(normal.findChild<QLabel *>("EmptyText")->text(), QStringLiteral("还没有传输任务哦"));
    }

    void emptyPageOnlyWithoutTasksAndRecords()
    {
        TransferDialog window(m_host.get(), 0);
        window.showCentered();
        // Nothing queued, nothing recorded: the empty page.
        QTRY_COMPARE(window.mainStack()->currentIndex(), 0);
        // Page 0 could also be showing because the history has not been read yet. Waiting for an
        // applied reload makes sure that the clear button below is judged on a list that was read
        // and found empty.
        QTRY_VERIFY(window.transfView()->transfModel()->reloadsApplied() >= 1);
        QVERIFY(!window.clearButton()->isEnabled());

        // A finished download record: the download tab shows the transfer page, the upload tab
        // stays empty.
        QVERIFY(TransfDB::instance()->insertRow(historyRow("d", 2, "d.bin", 1)));
        window.tabButton(1)->click();
        QTRY_COMPARE(window.mainStack()->currentIndex(), 1);
        QTRY_VERIFY(window.clearButton()->isEnabled());
        window.tabButton(0)->click();
        QTRY_COMPARE(window.mainStack()->currentIndex(), 0);

        // A paused upload and no upload record: the transfer page with its row.
        QVERIFY(m_controller->addUploadTask(task(0, localFile("p.bin", 10), "share/p.bin"), false));
        QTRY_COMPARE(window.uploadRows()->count(), 1);
        window.tabButton(0)->click();
        QTRY_COMPARE(window.mainStack()->currentIndex(), 1);
        // Clearing works on finished records, and the upload list has none here, so a live row
        // alone must not enable the button. Start all is enabled and pause all is not, since the
        // one task of the list is paused.
        QVERIFY(!window.clearButton()->isEnabled());
        QVERIFY(window.startAllButton()->isEnabled());
        QVERIFY(!window.pauseAllButton()->isEnabled());
    }

    void toolbarFollowsTheShownList_data()
    {
        QTest::addColumn<int>("area");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("applies");
        // The three flags stand for pause all, start all and cancel all, in that order. When all
        // tasks run there is nothing left to start, which gives true, false, true; when none runs
        // there is nothing to pause, which gives false, true, true.
        QTest::addColumn<QList<bool>>("enabled");
        const QList<bool> all{true, true, true};
        QTest::newRow("all running") << 0 << 0 << 0 << true << QList<bool>{true, false, true};
        QTest::newRow("none running") << 0 << 0 << 1 << true << QList<bool>{false, true, true};
        QTest::newRow("empty") << 0 << 0 << 2 << true << QList<bool>{false, false, false};
        QTest::newRow("some running") << 0 << 0 << 3 << true << all;
        QTest::newRow("unknown state") << 0 << 0 << 9 << true << QList<bool>{false, false, false};
        // From here on some rows send a report about a list that the window is not showing. Such a
        // report would switch all three buttons off if it were applied, so finding them all still
        // on shows that it was dropped.
        QTest::newRow("downloads while uploads shown") << 0 << 1 << 2 << false << all;
        QTest::newRow("safebox list in the normal window") << 0 << 2 << 2 << false << all;
        QTest::newRow("safebox uploads") << 2 << 2 << 0 << true << QList<bool>{true, false, true};
        QTest::newRow("normal uploads in the safebox window") << 2 << 0 << 2 << false << all;
    }
    void toolbarFollowsTheShownList()
    {
        QFETCH(int, area);
        QFETCH(int, kind);
        QFETCH(int, state);
        QFETCH(bool, applies);
        QFETCH(QList<bool>, enabled);
        TransferDialog window(m_host.get(), area);
        window.showCentered();
        // A first report for the list the window does show, kind 2 for the safebox window and kind
        // 0 for the normal one, switches all three buttons on. The second report is then judged
        // against this known start: a dropped one leaves three times true.
        window.OnTransferStateChangedSlot(TransferListKind(area == 2 ? 2 : 0), SomeRunning);
        window.OnTransferStateChangedSlot(TransferListKind(kind), TransferState(state));
        const QList<bool> found{window.pauseAllButton()->isEnabled(), window.startAllButton()->isEnabled(),
                                window.cancelAllButton()->isEnabled()};
        QCOMPARE(found, enabled);
        Q_UNUSED(applies);
    }

    void pauseAndStartShareOneSecond()
    {
        // With the upload route stalled, the two small files cannot finish during the second that
        // the start takes, so the list can still be found with all tasks running afterwards.
        m_box.sim.setFault(transfers_test::kUploadRoute, {.stall = true});
        TransferDialog window(m_host.get(), 0);
        window.showCentered();
        QVERIFY(m_controller->addUploadTask(task(0, localFile("s1.bin", 100), "share/s1.bin"), false));
        QVERIFY(m_controller->addUploadTask(task(0, localFile("s2.bin", 100), "share/s2.bin"), false));
        QTRY_COMPARE(window.uploadRows()->count(), 2);
        QCOMPARE(m_controller->transferState(TransferListKind::NormalUploads), NoneRunning);

        // Start all, and within the second a pause all: the pause is ignored.
        bool busyDuringLoop = false;
        // The timer has to be set before the start, because OnStartBtnClickedSlot() does not
        // return for about a second. It keeps handling events in that time, which is how this
        // lambda gets to run in the middle of it, 300 ms in, and calls the pause while the window
        // is busy.
        QTimer::singleShot(300, &window, [&] {
            busyDuringLoop = window.isBusy();
            window.OnPauseBtnClickedSlot();
        });
        QElapsedTimer clock;
        clock.start();
        window.OnStartBtnClickedSlot();
        // The limit is 10 ms under the full second, so a timer that fires slightly early does not
        // fail the test.
        QVERIFY(clock.elapsed() >= 990);
        QVERIFY(busyDuringLoop);
        QVERIFY(!window.isBusy());
        // This is the proof that the pause was ignored: had it been taken, the two uploads would
        // not both be running. The rows follow through signals, so their look is waited for
        // instead of compared at once.
        QCOMPARE(m_controller->transferState(TransferListKind::NormalUploads), AllRunning);
        QTRY_VERIFY(rowAt(window.uploadRows(), 0)->pauseButton() && !rowAt(window.uploadRows(), 0)->isPaused());
        QTRY_VERIFY(window.pauseAllButton()->isEnabled());

        // Cancel all takes every row out, without a question.
        window.cancelAllButton()->click();
        QTRY_COMPARE(window.uploadRows()->count(), 0);
        QTRY_VERIFY(!window.cancelAllButton()->isEnabled());
    }

    // Calls the window's slots directly with invented ids, so each number comes from the test and
    // no controller task interferes. The rows keep the order in which they were added, and the
    // checks by index depend on that.
    void liveRowsOfTheWindowsArea()
    {
        TransferDialog normal(m_host.get(), 0);
        TransferDialog safebox(m_host.get(), 2);
        TransfFileInfo plain = task(0, "/l/a.txt", "share/a.txt", 0, 2048);
        plain.id = "n0";
        TransfFileInfo restored = task(2, "share/r.bin", "/l/r.bin", 1, 4096);
        restored.id = "n1";
        // 1024 of 4096 bytes were already sent when the row is made, so it has to start at 25
        // percent and not at zero. The task without this value starts at 0/4.00KB.
        restored.sendsize = 1024;
        TransfFileInfo fresh = task(2, "share/f.bin", "/l/f.bin", 0, 4096);
        fresh.id = "n2";
        TransfFileInfo safe = task(0, "/l/s.txt", "safebox/u/s.txt", 2, 100);
        safe.id = "s0";
        TransfFileInfo odd = task(7, "/l/o.txt", "share/o.txt", 0, 100);
        odd.id = "o0";
        // Both windows get the same five tasks, and each must pick its own. The normal window
        // keeps n0 as an upload and n1 and n2 as downloads, the safebox window keeps s0, and o0
        // with its unknown kind 7 lands in neither.
        for (auto *window : {&normal, &safebox})
            for (const TransfFileInfo &t : {plain, restored, fresh, safe, odd})
                window->OnUpDownAddTask(QVariant::fromValue(t));
        // Area 1 is the normal area as well: restored rows of it show in the normal window.
        QCOMPARE(normal.uploadRows()->count(), 1);
        QCOMPARE(normal.downloadRows()->count(), 2);
        QCOMPARE(safebox.uploadRows()->count(), 1);
        QCOMPARE(safebox.downloadRows()->count(), 0);
        QCOMPARE(rowAt(safebox.uploadRows(), 0)->taskId(), QStringLiteral("s0"));

        TransferItem *row = rowAt(normal.uploadRows(), 0);
        QCOMPARE(row->sizeText(), QStringLiteral("0/2.00KB"));
        QCOMPARE(row->speedText(), QStringLiteral("0/S"));
        QVERIFY(row->isPaused());
        QCOMPARE(rowAt(normal.downloadRows(), 0)->sizeText(), QStringLiteral("1.00KB/4.00KB"));
        QCOMPARE(rowAt(normal.downloadRows(), 0)->progressValue(), 25);
        QCOMPARE(rowAt(normal.downloadRows(), 1)->sizeText(), QStringLiteral("0/4.00KB"));

        // 1024 of 2048 bytes are half, so the bar has to stand at 50.
        normal.OnUpDownValueChanged("n0", 0, 1024, 0);
        QCOMPARE(row->sizeText(), QStringLiteral("1.00KB/2.00KB"));
        QCOMPARE(row->progressValue(), 50);
        // A report for another list, an unknown id or type changes nothing.
        normal.OnUpDownValueChanged("n0", 0, 2000, 2);
        normal.OnUpDownValueChanged("zz", 0, 2000, 0);
        normal.OnUpDownValueChanged("n0", 0, 2000, 9);
        // 2000 of 2048 bytes would have moved the bar to about 97, so a bar still at 50 shows that
        // none of the three reports was applied.
        QCOMPARE(row->progressValue(), 50);

        normal.OnUpDownIsItemRunning("n0", true, 0);
        QVERIFY(!row->isPaused());
        // Before its first run the row says 0/S; a start report puts a formatted zero there, 0B/S.
        // The two texts tell a row that never ran from one that runs without having a speed yet.
        QCOMPARE(row->speedText(), QStringLiteral("0B/S"));
        normal.OnUpDownSpeedChanged("n0", qint64(1) << 30, 0);
        QCOMPARE(row->speedText(), QStringLiteral("1.00GB/S"));
        // One byte above a full gigabyte must still read 1.00GB/S, since the text has two
        // decimals. Together with the line before, this checks the step from one unit to the next
        // on the edge and just past it.
        normal.OnUpDownSpeedChanged("n0", (qint64(1) << 30) + 1, 0);
        QCOMPARE(row->speedText(), QStringLiteral("1.00GB/S"));
        normal.OnUpDownSpeedChanged("n0", 1536, 0);
        QCOMPARE(row->speedText(), QStringLiteral("1.50KB/S"));
        // Switched off by hand, so that the check below sees the pause report switch it on again.
        // Without this the button could have been enabled all along.
        normal.startAllButton()->setEnabled(false);
        normal.OnUpDownIsItemRunning("n0", false, 0);
        QVERIFY(row->isPaused());
        QCOMPARE(row->speedText(), QStringLiteral("已暂停"));
        QVERIFY(normal.startAllButton()->isEnabled());

        // A folder's size arrives after its row: only the window of its area takes it.
        TransfFileInfo folder = task(1, "/l/dir", "share/dir", 0, 0);
        folder.id = "f0";
        normal.OnUpDownAddTask(QVariant::fromValue(folder));
        TransferItem *folderRow = rowAt(normal.uploadRows(), 1);
        QCOMPARE(folderRow->iconPath(), QStringLiteral(":/listview/ListView/folder.png"));
        // The second argument tells a safebox folder from a normal one. With true the report is
        // not for this window and the row keeps 0/0B; the same id with false is taken and gives
        // 0B/2.00KB.
        normal.OnGetUploadFolderSizeSlot("f0", true, 5000, true);
        QCOMPARE(folderRow->sizeText(), QStringLiteral("0/0B"));
        normal.OnGetUploadFolderSizeSlot("f0", false, 2048, true);
        QCOMPARE(folderRow->sizeText(), QStringLiteral("0B/2.00KB"));

        normal.OnUpDownItemFinished("n0", 0);
        // The folder's row moves up to index 0 once the finished row is gone, so the check goes by
        // task id and not by the old position.
        QCOMPARE(normal.uploadRows()->count(), 1);
        QCOMPARE(rowAt(normal.uploadRows(), 0)->taskId(), QStringLiteral("f0"));

        // Emptied at sign-in, back on the upload tab.
        normal.tabButton(1)->click();
        normal.clearItemLists();
        QCOMPARE(normal.uploadRows()->count() + normal.downloadRows()->count(), 0);
        QVERIFY(normal.tabButton(0)->isChecked());
        QCOMPARE(normal.runningStack()->currentIndex(), 0);
    }

    void pauseClickWaitsForTheTaskAtMostFiveSeconds()
    {
        TransferDialog window(m_host.get(), 0);
        TransfFileInfo t = task(0, "/l/gone.txt", "share/gone.txt");
        // The controller has no task with this id, so no answer to the click will come. That
        // leaves the row to its own time limit, which is what the test is after.
        t.id = "nobody-queued-this";
        window.OnUpDownAddTask(QVariant::fromValue(t));
        TransferItem *row = rowAt(window.uploadRows(), 0);
        row->pauseButton()->click();
        QVERIFY(row->isBusy());
        // The look changes with the click itself, before any answer: the row turns from paused to
        // running and is busy. The second click must not turn it back while it is busy.
        QVERIFY(!row->isPaused());
        // A second click before any answer does nothing.
        row->pauseButton()->click();
        QVERIFY(!row->isPaused());
        // The 7 seconds lie above the row's own limit of five, so the wait ends because the row
        // gave up and not because the test ran out of time.
        QTRY_VERIFY_WITH_TIMEOUT(!row->isBusy(), 7000);
        // Nothing answered: the row is as paused as its look says, and a click resumes again.
        QVERIFY(row->isPaused());
        row->pauseButton()->click();
        QVERIFY(row->isBusy());
        QVERIFY(!row->isPaused());
    }

    void liveRowsFollowRealTasks()
    {
        // Downloads paced by the double: progress, pause, resume and cancel through the rows.
        m_box.putFile("share/big.bin", transfers_test::randomBytes(3 * 1024 * 1024, 3));
        // 3 MiB at 400000 bytes per second take about 7.9 seconds, long enough to see progress,
        // pause and resume before the file is complete.
        m_box.sim.setFault(transfers_test::kDownloadRoute, {.bytesPerSecond = 400000});
        TransferDialog window(m_host.get(), 0);
        window.showCentered();
        window.tabButton(1)->click();
        TransfFileInfo down = task(2, "share/big.bin", m_dir.filePath("big.bin"), 0, 3 * 1024 * 1024);
        down.filename = "big.bin";
        QVERIFY(m_controller->addDownloadTask(down, true));
        QTRY_COMPARE(window.downloadRows()->count(), 1);
        TransferItem *row = rowAt(window.downloadRows(), 0);
        QTRY_VERIFY(row->progressValue() > 0);
        QTRY_VERIFY(!row->isPaused());
        QTRY_COMPARE(window.mainStack()->currentIndex(), 1);

        row->pauseButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(row->speedText() == QStringLiteral("已暂停"), 10000);
        QVERIFY(!row->isBusy());
        // Kept so that the resumed run can be told from a row that merely looks as if it were
        // running: the value must rise above this one.
        const int paused = row->progressValue();
        // The run reports its pause just before it ends; a resume is taken once it has.
        QVERIFY(m_controller->joinRunning(5000));
        row->pauseButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!row->isPaused() && !row->isBusy(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(row->progressValue() > paused, 10000);

        row->cancelButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(window.downloadRows()->count(), 0, 10000);
        // The cancelled download lands in the history with its retry button.
        QTRY_COMPARE_WITH_TIMEOUT(window.transfView()->transfModel()->rowCount(), 1, 15000);
        QCOMPARE(window.transfView()->transfModel()->taskList().at(0).status, 3);

        // Retried: it leaves the history and runs again.
        m_box.sim.clearFaults();
        window.transfView()->OnRedoItemSlot(QVariant::fromValue(window.transfView()->transfModel()->taskList().at(0)));
        // The row has to appear first and then go. Waiting for zero alone could succeed before the
        // retried task had reached the window.
        QTRY_COMPARE_WITH_TIMEOUT(window.downloadRows()->count(), 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(window.downloadRows()->count(), 0, 30000);
        // The history can be empty while the retried download is under way. value(0) then gives a
        // default entry and the wait goes on, where at(0) would fail on an empty list.
        QTRY_COMPARE_WITH_TIMEOUT(window.transfView()->transfModel()->taskList().value(0).status, 1, 15000);
        QCOMPARE(transfers_test::readFile(m_dir.filePath("big.bin")).size(), 3 * 1024 * 1024);
        QTRY_VERIFY(!m_host->statusTexts.isEmpty());
        QCOMPARE(m_host->statusTexts.last(), QStringLiteral("下载成功：big.bin 5000"));
    }

    void finishedUploadIsListedAtOnce_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("scale 1") << 1.0;
        QTest::newRow("scale 2") << 2.0;
    }
    // An upload paused, resumed and finished while the window is open is under "已完成" within
    // a second of its end, not at the list's next timed reload; the same file queued again keeps
    // that record and adds its own.
    void finishedUploadIsListedAtOnce()
    {
        QFETCH(double, scale);
        setScale(scale);
        // Three chunks; the box keeps the second one on the wire until it is paused.
        const qint64 size = 2 * MyHttp::kChunkSize + 100;
        const QString local = localFile(QStringLiteral("held-%1.bin").arg(scale), size);
        const QString target = QStringLiteral("share/held-%1.bin").arg(scale);
        m_box.sim.setFault(transfers_test::kUploadRoute, {.stall = true, .after = 1});
        TransferDialog window(m_host.get(), 0);
        window.showCentered();
        TransfModel *history = window.transfView()->transfModel();
        // An empty model also has zero rows, so the count below means something only after a
        // reload has been applied.
        QTRY_VERIFY(history->reloadsApplied() >= 1);
        QCOMPARE(history->rowCount(), 0);
        TransfFileInfo up = task(0, local, target, 0, size);
        QVERIFY(m_controller->addUploadTask(up, true));
        QTRY_COMPARE(window.uploadRows()->count(), 1);
        // The row is deleted when its task leaves the list, and that can happen while a QTRY macro
        // runs the event loop. The QPointer then turns null, and the test for it in the wait keeps
        // a deleted row from being used.
        QPointer<TransferItem> row = rowAt(window.uploadRows(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(row && row->progressValue() > 0, 10000);

        row->pauseButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(row->speedText() == QStringLiteral("已暂停"), 10000);
        QVERIFY(m_controller->joinRunning(5000));
        // Resumed at full speed: it ends within the list's reload period.
        m_box.sim.clearFaults();
        // The spy is set up before the resume, because at full speed the upload could end before a
        // later spy was listening.
        QSignalSpy finished(m_controller.get(), &TransfControlThread::itemfinished);
        row->pauseButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        // The limit of one second is the point of the test: a record that came only with the next
        // timed reload would arrive too late. The live row is then checked without waiting, so it
        // must already have gone when the record is there.
        QTRY_COMPARE_WITH_TIMEOUT(history->rowCount(), 1, 1000);
        QCOMPARE(history->taskList().at(0).status, 1);
        QCOMPARE(window.uploadRows()->count(), 0);
        QCOMPARE(window.mainStack()->currentIndex(), 1);
        saveShots(window, QStringLiteral("finished_after_pause"));

        // Queued again: the earlier record stays while it runs and after it has ended.
        QVERIFY(m_controller->addUploadTask(up, true));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(history->rowCount(), 2, 1000);
        for (const TransfFileInfo &record : history->taskList()) {
            QCOMPARE(record.status, 1);
            QCOMPARE(record.srcpath, local);
        }
        saveShots(window, QStringLiteral("finished_twice"));
    }

    void shortenedNameIsSaidInTheRecord_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("scale 1") << 1.0;
        QTest::newRow("scale 2") << 2.0;
    }
    // A box name longer than the local file system takes is saved shortened; its record in the
    // finished list says under which name, in the tooltip of its status.
    void shortenedNameIsSaidInTheRecord()
    {
        QFETCH(double, scale);
        setScale(scale);
        // 273 bytes: no disk holds it, so the box's reply is given as it would send the file.
        const QString boxName = QString::number(int(scale)) + QString(90, QChar(0x6587)) + QStringLiteral(".md");
        const QByteArray bytes = transfers_test::randomBytes(5000, 11);
        m_box.sim.setFault(transfers_test::kDownloadRoute, {.replyBody = bytes.toStdString()});
        const QString saved = tessaro::transfers::LocalNameOf(boxName);
        TransferDialog window(m_host.get(), 0);
        window.showCentered();
        window.tabButton(1)->click();
        TransfModel *history = window.transfView()->transfModel();
        QTRY_VERIFY(history->reloadsApplied() >= 1);
        const int before = history->rowCount();
        // The target path carries the shortened name while filename keeps the box's own. The
        // record can name both only because the task brings them separately.
        TransfFileInfo down = task(2, "share/" + boxName, m_dir.filePath(saved), 0, bytes.size());
        down.filename = boxName;
        QSignalSpy finished(m_controller.get(), &TransfControlThread::itemfinished);
        QVERIFY(m_controller->addDownloadTask(down, true));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QCOMPARE(transfers_test::readFile(m_dir.filePath(saved)), bytes);
        QTRY_COMPARE_WITH_TIMEOUT(history->rowCount(), before + 1, 10000);
        // The record is searched for by the box's name instead of being taken from a fixed row,
        // and -1 stays if it is not listed, which the check below catches.
        int row = -1;
        for (int i = 0; i < history->rowCount(); ++i)
            if (history->taskList().at(i).filename == boxName)
                row = i;
        QVERIFY(row >= 0);
        QCOMPARE(history->taskList().at(row).status, 1);
        const QString tip = history->data(history->index(row, 3), Qt::ToolTipRole).toString();
        QVERIFY2(tip.contains(QStringLiteral("已保存为")), qPrintable(tip));
        // The tip is the record's status text passed through PlainText::toolTip(), so the two are
        // compared after the same conversion and not as raw strings.
        QVERIFY2(PlainText::toolTip(history->taskList().at(row).statustext) == tip, qPrintable(tip));
        QVERIFY(history->taskList().at(row).statustext.contains(saved));
        saveShots(window, QStringLiteral("shortened_name_record"));
        // The tip as the list shows it over the status.
        QLabel *shownTip = tooltips::show(nullptr, tip);
        QVERIFY(shownTip);
        saveShots(*shownTip, QStringLiteral("shortened_name_tip"));
        QToolTip::hideText();
        m_box.sim.clearFaults();
    }

    // A folder upload's size is what it sends: the hidden files and folders its walk skips are
    // not counted, in its live row or its record.
    void folderUploadSizeIsWhatItSends()
    {
        // The visible files have 700 and 324 KiB, exactly 1 MiB together. The hidden file adds 1
        // MiB and the hidden folder 2 MiB, so a walk that counted them would show up to 4.00MB
        // instead of 1.00MB.
        const QString root = m_dir.filePath(QStringLiteral("notes"));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/.git")));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/sub")));
        transfers_test::writeFile(root + QStringLiteral("/a.txt"), transfers_test::randomBytes(700 * 1024, 1));
        transfers_test::writeFile(root + QStringLiteral("/sub/b.txt"), transfers_test::randomBytes(324 * 1024, 2));
        transfers_test::writeFile(root + QStringLiteral("/.DS_Store"), transfers_test::randomBytes(1024 * 1024, 3));
        transfers_test::writeFile(root + QStringLiteral("/.git/pack"), transfers_test::randomBytes(2 * 1024 * 1024, 4));
        // Held on its first file until its size has been seen.
        m_box.sim.setFault(transfers_test::kUploadRoute, {.stall = true});
        TransferDialog window(m_host.get(), 0);
        window.showCentered();
        QSignalSpy finished(m_controller.get(), &TransfControlThread::itemfinished);
        // Queued with size 0, as a folder's size is not known to the caller. The total that the
        // row shows below therefore comes from the walk.
        QVERIFY(m_controller->addUploadTask(task(1, root, QStringLiteral("share/notes"), 0, 0), true));
        QTRY_COMPARE(window.uploadRows()->count(), 1);
        QPointer<TransferItem> row = rowAt(window.uploadRows(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(row && row->sizeText().endsWith(QStringLiteral("/1.00MB")), 10000);
        saveShots(window, QStringLiteral("folder_upload_size"));
        m_box.sim.clearFaults();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(window.transfView()->transfModel()->rowCount(), 1, 1000);
        const TransfFileInfo record = window.transfView()->transfModel()->taskList().at(0);
        QCOMPARE(record.status, 1);
        QCOMPARE(record.allsize, qint64(1024 * 1024));
        QCOMPARE(m_box.sim.readFile("share/notes/a.txt").size() + m_box.sim.readFile("share/notes/sub/b.txt").size(),
                 size_t(1024 * 1024));
        QVERIFY(!QFileInfo::exists(QString::fromStdString(m_box.sim.boxRoot()) + QStringLiteral("/share/notes/.DS_Store")));
    }

    void leftOutFilesAreNamedInTheRecordsTip_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("scale 1") << 1.0;
        QTest::newRow("scale 2") << 2.0;
    }
    // A folder upload that went on without the files whose names are not UTF-8 is listed as
    // done; the pointer resting on its state shows which files it went without and why. The
    // re-upload that the question after it starts cannot send them either, and the record
    // still names them.
    void leftOutFilesAreNamedInTheRecordsTip()
    {
        QFETCH(double, scale);
        setScale(scale);
        const QString root = m_dir.filePath(QStringLiteral("archive-x%1").arg(scale));
        transfers_test::OddNamesTree tree;
        // Fills tree with the files it made and whether each can be sent. The expected number and
        // texts below are taken from there and not written out a second time.
        QVERIFY(transfers_test::makeOddNamesTree(root, tree));
        TransferDialog window(m_host.get(), 0);
        window.showCentered();
        TransfModel *history = window.transfView()->transfModel();
        // Both spies must exist before the task is queued, because the question about the failed
        // files comes close after the end of the run and would otherwise be missed.
        QSignalSpy finished(m_controller.get(), &TransfControlThread::itemfinished);
        QSignalSpy asked(m_controller.get(), &TransfControlThread::OnAskRedoErrorFileSignal);
        QVERIFY(m_controller->addUploadTask(task(1, root, QStringLiteral("share/archive-x%1").arg(scale), 0, 0), true));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(asked.count(), 1, 5000);
        QCOMPARE(asked.at(0).at(3).toInt(), tree.unsendable());
        QTRY_COMPARE_WITH_TIMEOUT(history->rowCount(), 1, 1000);
        const TransfFileInfo record = history->taskList().at(0);
        QCOMPARE(record.status, 1);
        QCOMPARE(history->data(history->index(0, 3), Qt::DisplayRole).toString(), QStringLiteral("已完成"));
        QVERIFY2(record.statustext.startsWith(QStringLiteral("%1个文件失败：").arg(tree.unsendable())),
                 qPrintable(record.statustext));
        // A file passes if it could be sent or if the record names it together with the reason, so
        // each unsendable file has to appear in the text.
        for (const transfers_test::OddNamesTree::File &file : qAsConst(tree.files))
            QVERIFY2(file.sendable || record.statustext.contains(file.text + QStringLiteral("（文件名不是有效的UTF-8编码）")),
                     qPrintable(file.text + " in " + record.statustext));

        TransfView *view = window.transfView();
        QWidget *viewport = view->viewport();
        // An earlier test or the other scale may have left a tip on the screen. Waiting until it
        // is gone makes sure that the visible tip below was raised by this pointer movement.
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
        const QPoint state = view->visualRect(history->index(0, 3)).center();
        // Two moves one pixel apart make sure that the view gets a real movement over the cell
        // even if the pointer was already resting at its centre.
        QTest::mouseMove(viewport, state - QPoint(0, 1));
        QTest::mouseMove(viewport, state);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), PlainText::toolTip(record.statustext));
        saveShots(window, QStringLiteral("left_out_files"));
        // A tool tip is a top-level window of its own and is not part of a picture taken of the
        // dialog. Qt gives its label this object name, which is how it is found among the other
        // windows.
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->objectName() == QLatin1String("qtooltip_label") && top->isVisible())
                saveShots(*top, QStringLiteral("left_out_files_tip"));
        QToolTip::hideText();

        // What "确认" on the question starts.
        TransfFileInfo redo;
        // The id and the area are all the controller is given to find the record again; what
        // failed has to come from its own stores.
        redo.id = record.id;
        redo.area = record.area;
        QVERIFY(m_controller->redoErrorFiles(redo, true));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 20000);
        QTRY_COMPARE(window.uploadRows()->count(), 0);
        // Unlike a file that is queued again, this re-upload takes the place of the earlier
        // record, so the count stays at one although two runs have finished.
        QTRY_COMPARE_WITH_TIMEOUT(history->rowCount(), 1, 1000);
        QCOMPARE(history->taskList().at(0).status, 1);
        QCOMPARE(history->taskList().at(0).statustext, record.statustext);
    }

    void clearRemovesOnlyTheShownListsRecords()
    {
        TransfDB *store = TransfDB::instance();
        // One record for each of three lists: a normal upload, a normal download and, by its area
        // 2, a safebox upload. Clearing one list must leave the other two at one record each.
        QVERIFY(store->insertRow(historyRow("u", 0, "u.txt", 1)));
        QVERIFY(store->insertRow(historyRow("d", 2, "d.txt", 4)));
        QVERIFY(store->insertRow(historyRow("su", 0, "su.txt", 1, QString(), "1700000000", 2)));
        TransferDialog window(m_host.get(), 0);
        window.showCentered();
        QTRY_VERIFY(window.clearButton()->isEnabled());
        window.clearButton()->click();
        // Checked without waiting, so the shown list has to be empty as soon as the click returns.
        // The store is read separately below, because an empty model alone does not prove that the
        // records were deleted.
        QCOMPARE(window.transfView()->transfModel()->rowCount(), 0);
        QList<QStringList> rows;
        store->selectHistory(0, rows);
        QVERIFY(rows.isEmpty());
        store->selectHistory(1, rows);
        QCOMPARE(rows.size(), 1);
        store->selectHistory(2, rows);
        QCOMPARE(rows.size(), 1);
        // The list is read again at once: it is empty, and with no task either the window shows
        // its empty page with the picture, not the headings of an empty transfer page.
        QTRY_VERIFY_WITH_TIMEOUT(!window.clearButton()->isEnabled(), 7000);
        QTRY_COMPARE(window.mainStack()->currentIndex(), 0);

        TransferDialog safe(m_host.get(), 2);
        safe.showCentered();
        QTRY_COMPARE(safe.transfView()->transfModel()->rowCount(), 1);
        safe.clearButton()->click();
        store->selectHistory(2, rows);
        QVERIFY(rows.isEmpty());
        // The safebox window has cleared its own list by now; the download record of the normal
        // area must have survived both clearings.
        store->selectHistory(1, rows);
        QCOMPARE(rows.size(), 1);
    }

    void openingAnUploadsFolder()
    {
        QString folder, root;
        // The folder is the path up to and including its last slash. The second result is the same
        // path with the client's id replaced by the given name, here ab12 by PC1, for showing to
        // people. A path without a slash has no folder, so the function returns false.
        QVERIFY(TransferDialog::uploadFolderTarget("backup/ab12/备份/docs/a.txt", "PC1", folder, root));
        QCOMPARE(folder, QStringLiteral("backup/ab12/备份/docs/"));
        QCOMPARE(root, QStringLiteral("backup/PC1/备份/docs/"));
        QVERIFY(!TransferDialog::uploadFolderTarget("a.txt", "PC1", folder, root));

        QVERIFY(TransfDB::instance()->insertRow(
            historyRow("u", 0, "a.txt", 1, QString(), "1700000000", 0, "/l/a.txt", "backup/ab12/备份/docs/a.txt")));
        TransferDialog window(m_host.get(), 0);
        QSignalSpy paths(&window, &TransferDialog::pathChanged);
        window.showCentered();
        TransfView *view = window.transfView();
        QTRY_COMPARE(view->transfModel()->rowCount(), 1);
        // The columns need their widths before the cell is located, because the click goes to the
        // centre of the rectangle that visualRect() gives for it.
        view->changeColumnWidth();
        const QRect cell = view->visualRect(view->model()->index(0, 5));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(paths.count(), 1);
        QCOMPARE(paths.at(0), (QList<QVariant>{QStringLiteral("backup/ab12/备份/docs/"),
                                               QStringLiteral("backup/PC1/备份/docs/"), 3, 3}));
        // Opening a folder also puts the window away and stops the reloading of its list, so a
        // hidden window does not go on reading the store.
        QVERIFY(!window.isVisible());
        QVERIFY(!view->transfModel()->isRefreshing());
    }

    void movePageAppliesReports()
    {
        TransferDialog normal(m_host.get(), 0);
        TransferDialog window(m_host.get(), 2);
        window.showCentered();
        normal.showCentered();
        window.tabButton(3)->click();
        // The move tab starts on the empty page, index 0, and goes to the move page, index 2, with
        // the first report that has a task.
        QCOMPARE(window.mainStack()->currentIndex(), 0);

        // A task first reported finished: one finished row, no moving row.
        window.OnMoveRefresh(report({moveTask("1", 2)}));
        QCOMPARE(window.mainStack()->currentIndex(), 2);
        QCOMPARE(window.finishedMoveRows()->count(), 1);
        QCOMPARE(window.movingRows()->count(), 0);
        QVERIFY(moveRowAt(window.finishedMoveRows(), 0)->isFinishedLook());
        // Reported again: still one.
        window.OnMoveRefresh(report({moveTask("1", 2)}));
        QCOMPARE(window.finishedMoveRows()->count(), 1);

        // Running, then running further, then finished in one refresh.
        window.OnMoveRefresh(report({moveTask("1", 2), moveTask("2", 1, 200, 50)}));
        QCOMPARE(window.movingRows()->count(), 1);
        // The task is already at 50 of 200, yet a new row starts at 0 and not at 25. Progress is
        // set when a report finds the row already there, so the next one with 150 of 200 gives 75.
        QCOMPARE(moveRowAt(window.movingRows(), 0)->progressValue(), 0);
        window.OnMoveRefresh(report({moveTask("1", 2), moveTask("2", 1, 200, 150)}));
        QCOMPARE(moveRowAt(window.movingRows(), 0)->progressValue(), 75);
        window.OnMoveRefresh(report({moveTask("1", 2), moveTask("2", 2, 200, 200)}));
        // The row has to leave the moving list and enter the finished one in the same report;
        // otherwise the task would be shown twice or not at all until the next one.
        QCOMPARE(window.movingRows()->count(), 0);
        QCOMPARE(window.finishedMoveRows()->count(), 2);

        // A running task, then an empty report: the empty page, finished rows gone, the moving row kept.
        window.OnMoveRefresh(report({moveTask("1", 2), moveTask("2", 2), moveTask("3", 1)}));
        QVERIFY(window.moveClearButton()->isVisible());
        window.OnMoveRefresh(report({}));
        QCOMPARE(window.mainStack()->currentIndex(), 0);
        QVERIFY(!window.moveClearButton()->isVisible());
        QCOMPARE(window.finishedMoveRows()->count(), 0);
        QCOMPARE(window.movingRows()->count(), 1);

        // The normal window drops every report; another tab drops them too.
        normal.OnMoveRefresh(report({moveTask("9", 2)}));
        QCOMPARE(normal.finishedMoveRows()->count(), 0);
        window.tabButton(0)->click();
        // The upload tab is showing now. The report has a finished task that would add a row if it
        // were applied, so a count of zero shows that it was dropped.
        window.OnMoveRefresh(report({moveTask("9", 2)}));
        QCOMPARE(window.finishedMoveRows()->count(), 0);
    }

    void moveRowTexts()
    {
        MoveItem single(nullptr, moveTask("1", 2, 100, 100, {QStringLiteral("safebox\\u\\docs\\report.pdf")}));
        QCOMPARE(single.shownText(), QStringLiteral("report.pdf"));
        QCOMPARE(single.folderText(), QStringLiteral("保险箱/u/docs"));
        QCOMPARE(single.shownToolTip(), QStringLiteral("保险箱/u/docs/report.pdf"));
        QCOMPARE(single.timeText(), QDateTime::fromSecsSinceEpoch(1700000100).toString("yyyy-MM-dd HH:mm"));
        SpaceTaskInfo created = moveTask("2", 3, 100, 100, {QStringLiteral("share\\photos\\")});
        // Without an end time the row falls back to the creation time, which is 100 seconds
        // earlier. The path ends in a separator, and the name must still be photos and not an
        // empty string.
        created.end_at = 0;
        MoveItem folder(nullptr, created);
        QCOMPARE(folder.shownToolTip(), QStringLiteral("服务器端共享/photos"));
        QCOMPARE(folder.timeText(), QDateTime::fromSecsSinceEpoch(1700000000).toString("yyyy-MM-dd HH:mm"));
        // Several files are shown by the first path and the number of them. The size is 0 here, so
        // setProgress(50) has no total to divide by and the bar must stay at 0.
        MoveItem three(nullptr, moveTask("3", 1, 0, 0, {"a\\x.txt", "a\\y.txt", "a\\z.txt"}));
        QCOMPARE(three.shownToolTip(), QStringLiteral("a/x.txt（等3个文件）"));
        // Only the end of the text is checked, as the name before it may be shortened to fit the
        // row while the tool tip has it whole.
        QVERIFY(three.shownText().endsWith(QStringLiteral("（等3个文件）")));
        QVERIFY(!three.isFinishedLook());
        three.setProgress(50);
        QCOMPARE(three.progressValue(), 0);
        QCOMPARE(MoveItem::fileText({}), QString());
        QCOMPARE(MoveItem::fileText({"plain"}), QStringLiteral("plain"));

        // A backup path as the box writes it: the client's id becomes its name once known, and is
        // never shown.
        const QString id = QStringLiteral("003596").leftJustified(64, QLatin1Char('a'));
        MoveItem backup(nullptr, moveTask("4", 2, 100, 100, {QStringLiteral("backup/") + id + "/walk4-note.txt"}));
        QCOMPARE(backup.shownText(), QStringLiteral("walk4-note.txt"));
        QCOMPARE(backup.folderText(), QStringLiteral("电脑端备份"));
        // An empty name list leaves the question open, so the row still asks for a name and shows
        // the area alone. After showPath() with a list that has the id, it no longer needs one and
        // the name appears between area and file.
        QVERIFY(backup.needsClientName({}));
        backup.showPath({{id, {QStringLiteral("演示电脑")}}});
        QVERIFY(!backup.needsClientName({{id, {QStringLiteral("演示电脑")}}}));
        QCOMPARE(backup.folderText(), QStringLiteral("电脑端备份/演示电脑"));
        QCOMPARE(backup.shownToolTip(), QStringLiteral("电脑端备份/演示电脑/walk4-note.txt"));
    }

    void movePathTexts_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("backupArea");
        // This id is listed in movePathTexts() with a name but without a client kind. Its area
        // therefore depends on backupArea: the same path goes under the computers' backup when
        // that is empty and under the phones' when it is given.
        const QString id = QString(64, QLatin1Char('f'));
        QTest::newRow("empty") << QString() << QString() << QString() << QString();
        QTest::newRow("plain name") << "plain" << "plain" << QString() << QString();
        QTest::newRow("slashes") << "share/docs/a.txt" << "a.txt" << "服务器端共享/docs" << QString();
        QTest::newRow("backslashes") << "share\\docs\\a.txt" << "a.txt" << "服务器端共享/docs" << QString();
        QTest::newRow("trailing separator") << "share/photos/" << "photos" << "服务器端共享" << QString();
        QTest::newRow("doubled separators") << "share//photos//" << "photos" << "服务器端共享" << QString();
        QTest::newRow("known client") << "backup/" + id + "/d/a.txt" << "a.txt" << "电脑端备份/名字/d" << QString();
        // Still 64 characters, but the first three are changed to capital letters, so it is no
        // listed client. An unknown id is left out of the folder altogether instead of being
        // shown.
        QTest::newRow("unknown client") << "backup/ABC" + id.mid(3) + "/d/a.txt" << "a.txt" << "电脑端备份/d" << QString();
        QTest::newRow("client's folder") << "backup/" + id << "名字" << "电脑端备份" << QString();
        // Once the unknown id is left out, nothing remains but the area, so the area's name
        // becomes the name and the folder is empty.
        QTest::newRow("unknown client's folder") << "backup/1" + id.mid(1) << "电脑端备份" << QString() << QString();
        // The part after backup is too short for an id, so it is an ordinary folder and stays in
        // the text as it is.
        QTest::newRow("not an id") << "backup/mobile/a.jpg" << "a.jpg" << "电脑端备份/mobile" << QString();
        QTest::newRow("other area") << "media/a.jpg" << "a.jpg" << "media" << QString();
        QTest::newRow("phones' backup area") << "backup/" + id + "/d/a.jpg" << "a.jpg" << "移动端备份/名字/d"
                                             << "移动端备份";
        QTest::newRow("phones' unknown client") << "backup\\" + id.mid(1) + "1\\a.jpg" << "a.jpg"
                                                << "移动端备份" << "移动端备份";
        QTest::newRow("area name only for backups") << "share/d/a.txt" << "a.txt" << "服务器端共享/d"
                                                    << "移动端备份";
        // A client whose kind the box lists is filed where the pane files it, whatever the view.
        const QString computer = QString(64, QLatin1Char('c'));
        const QString phone = QString(64, QLatin1Char('d'));
        QTest::newRow("computer's file from a phones' view") << "backup/" + computer + "/上传/a.jpg" << "a.jpg"
                                                            << "电脑端备份/家里的电脑/上传" << "移动端备份";
        QTest::newRow("computer's file") << "backup/" + computer + "/上传/a.jpg" << "a.jpg"
                                         << "电脑端备份/家里的电脑/上传" << QString();
        QTest::newRow("phone's file from the computers' view") << "backup/" + phone + "/相机/b.jpg" << "b.jpg"
                                                              << "移动端备份/我的手机/相机" << QString();
        QTest::newRow("phone's folder") << "backup/" + phone << "我的手机" << "移动端备份" << QString();
    }

    void movePathTexts()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(QString, folder);
        QFETCH(QString, backupArea);
        // The list also has an entry for all devices and one with an empty id, neither of which is
        // a client that a path could name. The entries from computerClient() and phoneClient()
        // have a kind, and that kind decides the area before backupArea is looked at.
        const BoxPathText::ClientNames clients = BoxPathText::fromBackupClients(
            {QuorixPC::UuidnameInfo(QStringLiteral("all"), QStringLiteral("所有设备"), false),
             QuorixPC::UuidnameInfo(QString(64, QLatin1Char('f')), QStringLiteral("名字"), false),
             computerClient(), phoneClient(), QuorixPC::UuidnameInfo(QString(), QStringLiteral("无名"), false)});
        const BoxPathText::Shown shown = BoxPathText::describe(path, clients, backupArea);
        QCOMPARE(shown.name, name);
        QCOMPARE(shown.folder, folder);
        QCOMPARE(shown.full(), folder.isEmpty() ? name : folder + "/" + name);
        // 60 letters and not 64, because the unknown ids in the table are made by changing up to
        // three characters. The one that starts with ABC still has 61 of them in a row, so it
        // would be caught if it were shown.
        QVERIFY(!shown.full().contains(QString(60, QLatin1Char('f'))));
    }

    void movesRunOnTheBoxAndAreCleared()
    {
        // A real move into the safebox, followed by the poller while the move tab is shown.
        m_box.sim.createSafebox(m_box.session.uid, m_box.uuid);
        // The move has to last long enough for the poller to see it running. A move that ended at
        // once would be reported finished the first time, and no moving row would ever appear.
        m_box.sim.setMoveDuration(2500);
        m_box.putFile("share/m.txt", "moved");
        TransferDialog window(m_host.get(), 2);
        window.showCentered();
        window.tabButton(3)->click();
        getSpaceTaskThread *poller = m_host->spaceTaskThread();
        QVERIFY(!poller->isPaused());
        const QString safeboxFolder = QStringLiteral("safebox/%1/").arg(QString::fromStdString(m_box.uuid));
        {
            // Waits for the worker in a local event loop. The connections are made before start(),
            // and finished comes from the other thread, so quit() is queued to this one and is not
            // lost even if the move ends before exec() is reached.
            QEventLoop loop;
            auto *move = new OperateFileThread("share/m.txt", safeboxFolder, true, 0);
            connect(move, &QThread::finished, &loop, &QEventLoop::quit);
            connect(move, &QThread::finished, move, &QObject::deleteLater);
            move->start();
            loop.exec();
        }
        QTRY_COMPARE_WITH_TIMEOUT(window.movingRows()->count(), 1, 8000);
        QCOMPARE(window.mainStack()->currentIndex(), 2);
        saveShots(window, QStringLiteral("move_page_running"));
        QTRY_COMPARE_WITH_TIMEOUT(window.finishedMoveRows()->count(), 1, 10000);
        QCOMPARE(window.movingRows()->count(), 0);
        saveShots(window, QStringLiteral("move_page_finished"));

        // Clear all: the request names the finished tasks; the row goes at the next report.
        m_box.sim.clearRequests();
        window.moveClearButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(window.finishedMoveRows()->count(), 0, 10000);
        QStringList deleted;
        for (const auto &request : m_box.sim.requests()) {
            // Requests to other paths or methods may be recorded as well, such as the poller's
            // own, so they are passed over. Each manage request that is left has to be a deletion,
            // and its pids are collected across all of them.
            if (request.path != "/nexum/v1/file/task" || request.apiMethod != "manage")
                continue;
            const QJsonObject params =
                QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object().value("params").toObject();
            QCOMPARE(params.value("cmd").toString(), QStringLiteral("delete"));
            for (const QJsonValue &pid : params.value("pid").toArray())
                deleted << pid.toString();
        }
        QCOMPARE(deleted, QStringList{QStringLiteral("1")});

        // Escape pauses the poller; the move tab resumes it.
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(poller->isPaused());
        QVERIFY(!window.isVisible());
        // The move tab is still the chosen one when the window is shown again, and that is enough
        // to resume the poller. Closing the window afterwards leaves it running, unlike Escape.
        window.showCentered();
        QVERIFY(!poller->isPaused());
        window.close();
        QVERIFY(!poller->isPaused());
        // The duration is set on the shared double, so it is put back here for the tests that
        // follow.
        m_box.sim.setMoveDuration(0);
    }

    void screenshots_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("1") << 1.0;
        QTest::newRow("2") << 2.0;
    }
    void screenshots()
    {
        QFETCH(double, scale);
        setScale(scale);
        TransferDialog window(m_host.get(), 0);
        window.showCentered();
        QTRY_COMPARE(window.mainStack()->currentIndex(), 0);
        saveShots(window, "normal_empty");
        // At scale 2 the window has to be 1260 by 1100.
        QCOMPARE(window.size(), QSize(int(630 * scale), int(550 * scale)));

        QVERIFY(TransfDB::instance()->insertRow(historyRow("h1", 0, "holiday.jpg", 1)));
        QVERIFY(TransfDB::instance()->insertRow(historyRow("h2", 0, "report.docx", 4, "网络错误", "1700000100")));
        // A folder upload, kind 1, belongs to the same list as the two file uploads of kind 0,
        // which is why three rows are expected below. The three have different states, so one
        // picture shows each of them.
        QVERIFY(TransfDB::instance()->insertRow(historyRow("h3", 1, "photos", 3, QString(), "1700000200", 0, QString(), QString(), 1 << 22, true)));
        TransfFileInfo live = task(0, "/l/movie.mkv", "share/movie.mkv", 0, 1 << 30);
        live.id = "live";
        window.OnUpDownAddTask(QVariant::fromValue(live));
        window.OnUpDownIsItemRunning("live", true, 0);
        // 1 << 28 of 1 << 30 bytes is a quarter, so the bar stands at 25 percent, and the speed of
        // 3 << 20 is 3 MB per second.
        window.OnUpDownValueChanged("live", 0, 1 << 28, 0);
        window.OnUpDownSpeedChanged("live", 3 << 20, 0);
        TransfFileInfo paused = task(0, "/l/notes.txt", "share/notes.txt", 0, 4096);
        paused.id = "paused";
        window.OnUpDownAddTask(QVariant::fromValue(paused));
        window.OnUpDownIsItemRunning("paused", false, 0);
        window.tabButton(0)->click();
        QTRY_COMPARE(window.transfView()->transfModel()->rowCount(), 3);
        QTRY_COMPARE(window.mainStack()->currentIndex(), 1);
        QTest::qWait(250);
        saveShots(window, "normal_rows");
        // The controller knows nothing of these two tasks, so stopEverything() would not remove
        // their rows; the test takes them out by itself.
        window.OnUpDownItemFinished("live", 0);
        window.OnUpDownItemFinished("paused", 0);

        // The move page, with a file moved out of this computer's backup folder: its name and the
        // folder by the computer's name as the box lists it, never by the computer's id. The
        // page asks the box for the name itself.
        m_box.sim.addBackupClient(m_box.session.uid, m_box.uuid, "windows", "演示电脑");
        TransferDialog moves(m_host.get(), 2);
        moves.showCentered();
        moves.tabButton(3)->click();
        // The box's own reports (it runs no move now) would replace the rows of this one.
        // A report already on its way is taken first.
        QObject::disconnect(m_host->spaceTaskThread(), nullptr, &moves, nullptr);
        QCoreApplication::processEvents();
        const QString id = QString::fromStdString(m_box.uuid);
        SpaceTaskInfo done = moveTask("b1", 2, 100, 100, {QStringLiteral("backup/%1/walk4-note.txt").arg(id)});
        SpaceTaskInfo running = moveTask("b2", 1, 100, 40, {QStringLiteral("backup/%1/文档/年度报告.docx").arg(id)});
        moves.OnMoveRefresh(report({done, running}));
        QCOMPARE(moves.finishedMoveRows()->count(), 1);
        QCOMPARE(moveRowAt(moves.finishedMoveRows(), 0)->shownText(), QStringLiteral("walk4-note.txt"));
        // Waited for, because the row is made before the box has answered with the name.
        QTRY_COMPARE(moveRowAt(moves.finishedMoveRows(), 0)->folderText(), QStringLiteral("电脑端备份/演示电脑"));
        QCOMPARE(moveRowAt(moves.finishedMoveRows(), 0)->shownToolTip(), QStringLiteral("电脑端备份/演示电脑/walk4-note.txt"));
        // A folder longer than its room is elided in the middle; the tool tip has it whole.
        QTRY_COMPARE(moveRowAt(moves.movingRows(), 0)->shownToolTip(), QStringLiteral("电脑端备份/演示电脑/文档/年度报告.docx"));
        QVERIFY(!moveRowAt(moves.movingRows(), 0)->folderText().contains(id));
        // The finished row's time is whole, in whatever face the desktop has.
        QCOMPARE(moveRowAt(moves.finishedMoveRows(), 0)->timeText(), QDateTime::fromSecsSinceEpoch(1700000100).toString("yyyy-MM-dd HH:mm"));
        // Gives the layout time to settle after the names have changed the texts, since cutParts()
        // reads the positions and widths as they are at that moment.
        QTest::qWait(100);
        for (QListWidget *list : {moves.movingRows(), moves.finishedMoveRows()}) {
            const QStringList cut = cutParts(moveRowAt(list, 0));
            QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
        }
        saveShots(moves, "move_page_backup_names");
    }
};

int main(int argc, char **argv)
{
    // Has to come before the QApplication is made, as Qt may connect to the session bus while it
    // starts up. The tests then do not depend on the desktop they run on.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QApplication app(argc, argv);
    // Needed before signals with the project's own types are queued between threads or recorded by
    // a QSignalSpy; Qt cannot copy the arguments of a type it does not know.
    QuorixPC::registerMetaTypes();
    TransferDialogTest test;
    // qExec() returns the number of failed tests, so the exit code is zero only when all have
    // passed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_TransferDialog.moc"
