// The backup's control without a window: the passes' reports, the user's and the session's orders
// and the folder monitor's events, against the box double and the real passes, with a view that
// records what the backup settings dialog is told.
#include "BackupControl.h"
#include "BackupControlView.h"
#include "BackupFixture.h"
#include "BakCheckLocalDirThread.h"
#include "BakFileListThread.h"
#include "FileNotify.h"
#include "PassFixture.h"
#include "QueuedSignalSpy.h"

#include <QDir>
#include <QSignalSpy>

#include <atomic>
#include <memory>

using namespace backup_test;

namespace {

// Stands in for the settings dialog. Each call that would change the dialog appends one entry to
// told, in call order, so a test comparing the whole list also catches a missing, extra or
// misplaced call. chosenFolders() changes nothing and so leaves no entry.
class RecordingView : public BackupControlView
{
public:
    QStringList told;
    // Five empty slots, matching the five entries of kNoSlots. A test that wants a folder chosen
    // writes it into a slot before giving the order.
    QStringList folders{QString(), QString(), QString(), QString(), QString()};

    // The number passed in is dropped, so no expectation here covers it.
    void showIdleState(qint64) override { told << QStringLiteral("idle"); }
    void showRunningState() override { told << QStringLiteral("running"); }
    void showPausedState() override { told << QStringLiteral("paused"); }
    // The failure flag becomes part of the entry: the same wording shown as "red " instead of
    // "text " fails the comparison.
    void showStateText(const QString &text, bool failure) override
    {
        told << (failure ? QStringLiteral("red ") : QStringLiteral("text ")) + text;
    }
    // An empty text is recorded as "notice " with its trailing space, which is how taking the
    // notice away shows up in the list.
    void showUnwatchedNotice(const QString &text) override { told << QStringLiteral("notice ") + text; }
    void showUnavailableNotice(const QString &text) override { told << QStringLiteral("unavailable ") + text; }
    void clearStatusRows() override { told << QStringLiteral("rows cleared"); }
    // Only the last part of the path is kept, so "/tmp/x/a/" is recorded as "row a" and the
    // expected lists do not depend on where the test folders lie.
    void addStatusRow(const QString &folder) override { told << QStringLiteral("row ") + QDir(folder).dirName(); }
    QStringList chosenFolders() const override { return folders; }
    // An empty folder is written as "-". QDir treats an empty path as the current directory, so
    // without the check an emptied slot could not be told from a real one.
    void showChosenFolder(int slot, const QString &folder) override
    {
        told << QStringLiteral("slot %1 %2").arg(slot).arg(folder.isEmpty() ? QStringLiteral("-") : QDir(folder).dirName());
    }
    void showStartPage() override { told << QStringLiteral("start page"); }
    void showStatusPage() override { told << QStringLiteral("status page"); }
    void resetRulePage() override { told << QStringLiteral("rules reset"); }
    void endEditing() override { told << QStringLiteral("editing over"); }
    void hideWindow() override { told << QStringLiteral("hidden"); }
};

// What the view records when all five slots are shown empty, in slot order: expected after a
// reload with nothing stored and after a cancel.
const QStringList kNoSlots = {"slot 0 -", "slot 1 -", "slot 2 -", "slot 3 -", "slot 4 -"};

} // namespace

// Drives BackupControl by calling its methods directly and comparing three things: what the view
// was told, the control's state, and whether a pass thread really started. Each _data slot
// supplies the rows for the test of the same name, and init() and cleanup() run around every row,
// so no row sees the view or control of another.
class BackupControlTest : public QObject, protected BackupFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void passReports_data();
    void passReports();
    void orders_data();
    void orders();
    void monitorEventsAreHandedOn();
    void lostChangesAreCaughtUp_data();
    void lostChangesAreCaughtUp();
    void unwatchedFoldersAreNoticed();

private:
    // Declared before m_control because the control is given this object's address: members are
    // destroyed in reverse order, so the control goes first.
    RecordingView m_view;
    std::unique_ptr<BackupControl> m_control;
};

void BackupControlTest::initTestCase()
{
    openSession();
}

// Runs before each data row, after the single initTestCase(). Every row starts online, with
// folders a and b made anew.
void BackupControlTest::init()
{
    resetSession();
    setOnline(true);
    makeFolders({"a", "b"}, {{"one.txt", 1000}});
    // Assigned in place, so the address stays the same while entries and chosen folders start
    // empty. This happens before the control is built, so anything its constructor tells the view
    // is recorded as well.
    m_view = RecordingView();
    m_control = std::make_unique<BackupControl>(&m_view);
}

// Qt Test also runs this after a failed row, so undoing a row's effects belongs here rather than
// at the end of a test.
void BackupControlTest::cleanup()
{
    // A stop that comes before the incremental pass's thread has begun its run is lost (the run
    // clears it), so the pass is first let reach its wait for files.
    if (m_incremental->isRunning())
        QTRY_COMPARE_WITH_TIMEOUT(m_incremental->backupState(), PassState::Waiting, 20000);
    stopPasses();
    // The passes are stopped first, then the control goes, which also ends the connections a test
    // made with it as context. Events still posted are handled after that, so they do not run into
    // the next row.
    m_control.reset();
    QCoreApplication::processEvents();
    setOnline(true);
}

// ---- The passes' reports --------------------------------------------------------------------------

void BackupControlTest::passReports_data()
{
    QTest::addColumn<QString>("report");
    QTest::addColumn<int>("code");      // the full pass's outcome; for "incremental over": no space
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("online");
    QTest::addColumn<QStringList>("told");
    // As the rows use it: 0 goes with an idle view, 1 with running, 2 with paused.
    QTest::addColumn<int>("state");
    // Whether the report must set the incremental pass going. Codes 1, 3 and 5 do, even though 5
    // is shown in red for its failed files; codes 2 (no room) and 4 (network) do not.
    QTest::addColumn<bool>("incrementalStarted");

    QTest::newRow("full pass done") << "full over" << 1 << "备份完成" << true
                                    << QStringList{"idle", "text 备份完成"} << 0 << true;
    QTest::newRow("full pass: no room") << "full over" << 2 << "备份未完成，设备空间不足" << true
                                        << QStringList{"idle", "red 备份未完成，设备空间不足"} << 0 << false;
    QTest::newRow("full pass: network") << "full over" << 4 << "备份未完成，网络异常" << true
                                        << QStringList{"idle", "red 备份未完成，网络异常"} << 0 << false;
    QTest::newRow("full pass: nothing changed") << "full over" << 3 << "未检测到文件变动" << true
                                               << QStringList{"idle", "text 未检测到文件变动"} << 0 << true;
    QTest::newRow("full pass: failed files") << "full over" << 5 << "备份完成，2个文件失败" << true
                                             << QStringList{"idle", "red 备份完成，2个文件失败"} << 0 << true;
    QTest::newRow("full pass running") << "full running" << 1 << "" << true << QStringList{"running"} << 1 << false;
    QTest::newRow("full pass paused") << "full running" << 0 << "" << true << QStringList{"paused"} << 2 << false;
    QTest::newRow("incremental running") << "incremental running" << 1 << "" << true
                                         << QStringList{"running"} << 1 << false;
    QTest::newRow("incremental paused") << "incremental running" << 0 << "" << true
                                        << QStringList{"paused"} << 2 << false;
    // The only row reported while offline: the pause is shown first, then a second entry gives the
    // network as the reason.
    QTest::newRow("incremental paused offline") << "incremental running" << 0 << "" << false
                                                << QStringList{"paused", "text 备份已暂停,网络异常"} << 2 << false;
    QTest::newRow("incremental done") << "incremental over" << 0 << "" << true
                                      << QStringList{"idle", "text 备份完成"} << 0 << false;
    // The text column is empty here, so the red wording has to come from the control itself,
    // chosen by the no-space flag.
    QTest::newRow("incremental: no room") << "incremental over" << 1 << "" << true
                                          << QStringList{"idle", "red 增量备份未完成,设备空间不足"} << 0 << false;
    // This text is not handed over with the report. passReports() puts it into the store first,
    // and the control must find it there and prefer it to the usual success text.
    QTest::newRow("incremental: failed uploads") << "incremental over" << 0 << "上传失败" << true
                                                 << QStringList{"idle", "red 上传失败"} << 0 << false;
}

// Each row makes exactly one report call, chosen by name, and no pass has to run for it. The view
// and state are compared straight after the call, so the control must have done both before
// returning.
void BackupControlTest::passReports()
{
    QFETCH(QString, report);
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(bool, online);
    QFETCH(QStringList, told);
    QFETCH(int, state);
    QFETCH(bool, incrementalStarted);

    if (report == QLatin1String("incremental over") && !text.isEmpty()) {
        // A batch whose uploads failed leaves its text on the summary row with status 0.
        QVERIFY(BakDB::instance()->saveFolder("000", folder("a"), remoteRoot()));
        // onIncrementalOver() takes only a flag, so the failure text can reach the control through
        // the store alone and must be saved before the report is made.
        QVERIFY(BakDB::instance()->setFolderStatus("000", folder("a"), remoteRoot(), 1700000000, 0, text));
    }
    setOnline(online);
    // Set up before the report, since QThread::started is emitted from the new thread and could
    // otherwise come before anyone listens.
    QueuedSignalSpy started(m_incremental, &QThread::started);
    if (report == QLatin1String("full over"))
        m_control->onFullPassOver(fullPassVerdictFromCode(char(code)), text);
    else if (report == QLatin1String("full running"))
        m_control->onFullPassRunning(code != 0);
    else if (report == QLatin1String("incremental running"))
        m_control->onIncrementalRunning(code != 0);
    else
        m_control->onIncrementalOver(code != 0);

    // The full list is compared, so the order counts too: the state change must come before the
    // text that explains it.
    QCOMPARE(m_view.told, told);
    QCOMPARE(m_control->backupState(), state);
    // Active also covers paused: the row with code 0 expects true here although its state is 2.
    QCOMPARE(m_control->isIncrementalActive(), report == QLatin1String("incremental running"));
    // A start needs time to show, so it is waited for. The opposite case is a single look at the
    // thread right after the report.
    if (incrementalStarted)
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 10000);
    else
        QVERIFY(!m_incremental->isRunning());
}

// ---- Orders -------------------------------------------------------------------------------------

void BackupControlTest::orders_data()
{
    QTest::addColumn<QString>("order");
    QTest::addColumn<QString>("stored");    // "", "done", "unfinished"
    QTest::addColumn<QString>("condition"); // "", "offline", "low space", "moving", "continue"
    QTest::addColumn<QStringList>("told");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("fullStarted");
    // True only in the row where a continuation arrives during a move and stays held.
    QTest::addColumn<bool>("moveDeferred");
    // The two signals are counted together. One is expected when an unfinished backup waits for
    // the user and one on cancel, and none in the other rows.
    QTest::addColumn<int>("signalled"); // pausedAtLogin / backupsDeleted
    QTest::addColumn<QString>("storedAfter"); // the store's first slot after

    // Every way of starting shows the chosen folder in the status rows first, so these entries
    // come before either "running" or a refusal.
    const QStringList chosenA = {"rows cleared", "row a"};
    QTest::newRow("start") << "start" << "" << "" << chosenA + QStringList{"running"} << 1 << true << false << 0
                           << folder("a");
    // The refusal comes after the choice was saved: the store holds folder a afterwards although
    // no pass started.
    QTest::newRow("start offline") << "start" << "" << "offline"
                                   << chosenA + QStringList{"idle", "red 备份未完成，网络异常"} << 0 << false << false
                                   << 0 << folder("a");
    QTest::newRow("start, box nearly full") << "start" << "" << "low space"
                                            << chosenA + QStringList{"idle", "red 备份未完成，设备空间不足"} << 0
                                            << false << false << 0 << folder("a");
    QTest::newRow("button when idle starts") << "button" << "" << "" << chosenA + QStringList{"running"} << 1 << true
                                             << false << 0 << folder("a");
    // With no stored folder the dialog goes to its start page, after all five slots have been
    // shown empty.
    QTest::newRow("reload, nothing stored") << "reload" << "" << ""
                                            << QStringList{"rows cleared"} + kNoSlots + QStringList{"start page", "rules reset"}
                                            << 0 << false << false << 0 << QString();
    QTest::newRow("reload, last pass done")
        << "reload" << "done" << ""
        << QStringList{"rows cleared", "slot 0 a", "row a", "slot 1 -", "slot 2 -", "slot 3 -", "slot 4 -",
                       "status page", "idle", "text 备份完成", "rules reset"}
        << 0 << false << false << 0 << folder("a");
    // Without the user's continue setting the reload ends paused (state 2), starts no pass and
    // sends one signal.
    QTest::newRow("reload, unfinished waits for the user")
        << "reload" << "unfinished" << ""
        << QStringList{"rows cleared", "slot 0 a", "row a", "slot 1 -", "slot 2 -", "slot 3 -", "slot 4 -",
                       "status page", "paused", "rules reset"}
        << 2 << false << false << 1 << folder("a");
    // Here "running" follows "rules reset", whereas "paused" in the row above precedes it: the
    // continuation begins only after the reload has finished its work on the view.
    QTest::newRow("reload, unfinished continues by itself")
        << "reload" << "unfinished" << "continue"
        << QStringList{"rows cleared", "slot 0 a", "row a", "slot 1 -", "slot 2 -", "slot 3 -", "slot 4 -",
                       "status page", "rules reset", "running"}
        << 1 << true << false << 0 << folder("a");
    // The order is only remembered: the view hears nothing, the state stays 0 and no pass starts
    // until the move is over.
    QTest::newRow("continuation during a move waits") << "continue" << "unfinished" << "moving" << QStringList{}
                                                      << 0 << false << true << 0 << folder("a");
    QTest::newRow("continuation when idle") << "continue" << "unfinished" << "" << QStringList{"running"} << 1 << true
                                            << false << 0 << folder("a");
    QTest::newRow("move while idle") << "move start" << "" << "" << QStringList{} << 0 << false << false << 0
                                     << QString();
    // Starts like the row above, then ends the move. The held continuation must run exactly once
    // and leave nothing deferred.
    QTest::newRow("move end after a held continuation") << "move done" << "unfinished" << "moving"
                                                        << QStringList{"running"} << 1 << true << false << 0
                                                        << folder("a");
    // Cancel empties the store as well as the slots, hence the empty path in the last column.
    QTest::newRow("cancel") << "cancel" << "unfinished" << ""
                            << QStringList{"start page", "editing over", "rules reset"} + kNoSlots << 0 << false
                            << false << 1 << QString();
    QTest::newRow("log-out") << "log-out" << "" << "" << QStringList{"hidden"} << 0 << false << false << 0 << QString();
}

// Sets up the store and the condition first, then gives one order and compares the view, the
// state, the signals, the full pass's thread and the store. The setup has to come first because
// the control may act on it within the order itself.
void BackupControlTest::orders()
{
    QFETCH(QString, order);
    QFETCH(QString, stored);
    QFETCH(QString, condition);
    QFETCH(QStringList, told);
    QFETCH(int, state);
    QFETCH(bool, fullStarted);
    QFETCH(bool, moveDeferred);
    QFETCH(int, signalled);
    QFETCH(QString, storedAfter);

    // Set for every row, but only starting takes the choice from the view. The reload row with
    // nothing stored shows that it does not end up in the store by itself.
    m_view.folders[0] = folder("a");
    if (!stored.isEmpty()) {
        QVERIFY(BakDB::instance()->saveFolder("001", folder("a"), remoteRoot()));
        QVERIFY(BakDB::instance()->saveFolder("000", folder("a"), remoteRoot()));
        // The summary row's status decides what a reload finds: 1 for a finished backup, 0 for an
        // unfinished one.
        QVERIFY(BakDB::instance()->setFolderStatus("000", folder("a"), remoteRoot(), 1700000000,
                                                    stored == QLatin1String("done") ? 1 : 0, QString()));
        // The folders were saved behind the pass's back, so it has to read them again before an
        // order can start it on them.
        m_full->loadFolders();
    }
    if (condition == QLatin1String("offline"))
        setOnline(false);
    if (condition == QLatin1String("low space")) {
        // The box reports 85 % of its space used.
        boxsim::Fault space;
        // 850000 of 1000000 used is 85 %, leaving 150000. That share must already be enough for
        // the start to be refused.
        space.replyBody = R"({"result":true,"data":{"total":1000000,"used":850000,"available":150000}})";
        m_box.sim.setFault("/nexum/v1/sys:space", space);
    }
    if (condition == QLatin1String("moving"))
        g_config.backupDirMoveState = 1;
    // Assigned in every row, not just the continuing one, so a value left by a row that failed
    // early cannot leak into this one.
    g_config.currentUser.isContinue = condition == QLatin1String("continue");

    QueuedSignalSpy started(m_full, &QThread::started);
    QSignalSpy paused(m_control.get(), &BackupControl::pausedAtLogin);
    QSignalSpy deleted(m_control.get(), &BackupControl::backupsDeleted);
    if (order == QLatin1String("start")) {
        m_control->startBackup(false);
    } else if (order == QLatin1String("button")) {
        m_control->pauseOrResume();
    } else if (order == QLatin1String("reload")) {
        m_control->reloadFolderRows();
        // Continuing by itself happens after reloadFolderRows() has returned, so the state is
        // waited for. The other reload rows must be right at once.
        if (condition == QLatin1String("continue"))
            QTRY_COMPARE_WITH_TIMEOUT(m_control->backupState(), state, 20000);
    } else if (order == QLatin1String("continue")) {
        m_control->autoContinue();
    } else if (order == QLatin1String("move start")) {
        m_control->moveStarted();
    } else if (order == QLatin1String("move done")) {
        // The continuation is asked for while the move is still on, and the check that it was held
        // matters: had it started at once, the later comparisons could pass without moveDone()
        // doing anything.
        m_control->autoContinue();
        QVERIFY(m_control->isMoveDeferred());
        g_config.backupDirMoveState = 3;
        m_control->moveDone();
    } else if (order == QLatin1String("cancel")) {
        m_control->cancelBackup();
    } else if (order == QLatin1String("log-out")) {
        m_control->logOut();
    }

    QCOMPARE(m_view.told, told);
    QCOMPARE(m_control->backupState(), state);
    QCOMPARE(m_control->isMoveDeferred(), moveDeferred);
    QCOMPARE(paused.size() + deleted.size(), signalled);
    // An expected start is waited for. Otherwise the comma expression lets the spy catch up before
    // its size is read, so a start already made is not overlooked.
    if (fullStarted)
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 10000);
    else
        QCOMPARE((started.catchUp(), started.size()), 0);
    QCOMPARE(BakDB::instance()->getFolderPath("001"), storedAfter);
    g_config.currentUser.isContinue = false;
}

// ---- The folder monitor ---------------------------------------------------------------------------

void BackupControlTest::monitorEventsAreHandedOn()
{
    QSignalSpy handed(m_control.get(), &BackupControl::addfilesignal);
    // The native separators must be turned round: C:\a\b.txt goes out as C:/a/b.txt, and the
    // signal is sent before addFile() returns.
    m_control->addFile(QStringLiteral("C:\\a\\b.txt"));
    QCOMPARE(handed.size(), 1);
    QCOMPARE(handed.takeFirst().at(0).toString(), QStringLiteral("C:/a/b.txt"));

    // A reported folder: its regular files one by one, the link not followed.
    const QString root = folder("burst");
    QVERIFY(makeFile(root + "x.txt", 10, 1));
    QVERIFY(makeFile(root + "sub/y.txt", 10, 2));
    // The link leads to folder b. If it were followed, paths under link/ would turn up among the
    // names compared below.
    QVERIFY(QFile::link(folder("b"), root + "link"));
    m_control->addDir(root);
    // A folder's files are handed on through the event loop, not within addDir(), so their arrival
    // is waited for and the queue must then be empty.
    QTRY_COMPARE_WITH_TIMEOUT(handed.size(), 2, 10000);
    QCOMPARE(m_control->queuedFolderFiles(), 0);
    QStringList names;
    for (const QList<QVariant> &args : qAsConst(handed))
        names << args.at(0).toString();
    // The order in which the folder is walked is not part of the rule, so the names are sorted
    // before they are compared: "sub/y.txt" comes before "x.txt".
    names.sort();
    QCOMPARE(names, (QStringList{root + "sub/y.txt", root + "x.txt"}));
    // A folder that is gone by the time it is reported must leave nothing in the queue.
    m_control->addDir(folder("missing"));
    QCOMPARE(m_control->queuedFolderFiles(), 0);
}

// ---- Changes the monitor missed ------------------------------------------------------------------

void BackupControlTest::lostChangesAreCaughtUp_data()
{
    QTest::addColumn<QString>("during");
    // Counts every full pass that ends after the spy is set up. With a pass already running that
    // makes 2: the one the test started and the catch-up after it.
    QTest::addColumn<int>("fullPasses");
    QTest::addColumn<QStringList>("told");  // without repeats
    // The incremental pass waits for reports: it is stopped for the full pass and started after.
    QTest::newRow("idle") << "idle" << 1 << QStringList{"running", "idle", "text 备份完成"};
    // A full pass already walks: another one follows it, without showing idle between.
    QTest::newRow("a full pass runs") << "full pass" << 2 << QStringList{"running", "idle", "text 未检测到文件变动"};
    // The user holds the backup: nothing starts behind the user's back.
    QTest::newRow("paused by the user") << "paused" << 0 << QStringList{};
}

// Brings the incremental pass to its wait, puts the backup into the row's situation, then reports
// lost changes and follows the passes to their end. The passes' signals are wired to the control
// here, because its decisions depend on hearing when each pass ends.
void BackupControlTest::lostChangesAreCaughtUp()
{
    QFETCH(QString, during);
    QFETCH(int, fullPasses);
    QFETCH(QStringList, told);

    makeFolders({"a"}, {{"one.txt", 1000}, {"sub/two.txt", 2000}, {"sub/three.txt", 3000}});
    QVERIFY(BakDB::instance()->saveFolder("001", folder("a"), remoteRoot()));
    m_full->loadFolders();
    m_incremental->startPass();
    QTRY_COMPARE_WITH_TIMEOUT(m_incremental->backupState(), PassState::Waiting, 20000);
    QueuedSignalSpy started(m_full, &QThread::started);
    // Created after the incremental pass has reached its wait, so what it counts later is the
    // restart after the catch-up.
    QueuedSignalSpy incrementalStarted(m_incremental, &QThread::started);
    QSignalSpy over(m_full, &BakCheckLocalDirThread::getfilesover);
    // Atomic because the counting function runs in the full pass's thread while the test reads and
    // resets the value from its own.
    std::atomic<int> bothRan{0};
    // The direct connection makes the check at the very moment the full pass's thread begins. A
    // queued one would look later, when the incremental pass may already have changed state.
    connect(m_full, &QThread::started, m_control.get(), [this, &bothRan] {
        if (m_incremental->isRunning())
            ++bothRan;
    }, Qt::DirectConnection);
    // The control lives in the test's thread and is the connection's context, so a report sent
    // from the pass's thread is queued and handled here, not in the pass.
    connect(m_full, &BakCheckLocalDirThread::getfilesover, m_control.get(),
            [this](char code, const QString &text) { m_control->onFullPassOver(fullPassVerdictFromCode(code), text); });
    connect(m_full, &BakCheckLocalDirThread::isitemrunning, m_control.get(),
            [this](bool running) { m_control->onFullPassRunning(running); });
    if (during == QLatin1String("full pass")) {
        boxsim::Fault slow;
        slow.delayMs = 300;
        // Each upload now takes at least 300 ms. Together with the wait for the first upload
        // request, this makes sure the pass is still at work when the changes are reported lost.
        m_box.sim.setFault(kUploadRoute, slow);
        m_full->start();
        QTRY_VERIFY_WITH_TIMEOUT(!m_box.requestsTo(kUploadRoute).empty(), 20000);
        bothRan = 0;  // this one the test started beside the waiting incremental pass
    } else if (during == QLatin1String("paused")) {
        // Only the report of a pause is made; the thread itself goes on waiting, which is why it
        // must still be running at the end of this row.
        m_control->onIncrementalRunning(false);
    }
    // Drops what the setup caused, so the comparison covers only what follows the lost changes.
    m_view.told.clear();

    // The folder is named without its closing slash, unlike the form in the store, and must still
    // be recognised.
    m_control->changesLost(folder("a").chopped(1));
    if (fullPasses == 0) {
        QVERIFY(!m_control->isCatchingUp());
        // Gives a wrongly started pass time to show itself before its absence is checked.
        QTest::qWait(300);
        QCOMPARE((started.catchUp(), started.size()), 0);
        QVERIFY(m_incremental->isRunning());
        QCOMPARE(m_view.told, told);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(over.size(), fullPasses, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_control->isCatchingUp(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_view.told.contains("idle"), 20000);
    // Running, then idle only once every pass has ended.
    QStringList shown = m_view.told;
    // Repeated reports are allowed, and only the first of each is kept: running, running, idle,
    // text becomes running, idle, text.
    shown.removeDuplicates();
    QCOMPARE(shown, told);
    // Counted in the full list, because a second "idle" shown between two passes would have
    // vanished with the repeats.
    QCOMPARE(m_view.told.count("idle"), 1);
    QCOMPARE(m_view.told.last(), told.last());
    // The message alone proves little, so the content on the box is compared too, for a file in a
    // subfolder.
    QCOMPARE(m_box.boxFile(remoteRoot() + "a/sub/three.txt"), readFile(folder("a") + "sub/three.txt"));
    // The catch-up never ran beside the incremental pass, which is back for the next reports.
    QCOMPARE(bothRan.load(), 0);
    // The restart is announced from the pass's thread, so the spy is brought up to date on each
    // try before its size is read.
    QTRY_VERIFY_WITH_TIMEOUT((incrementalStarted.catchUp(), incrementalStarted.size() >= 1), 20000);
    m_box.sim.clearFaults();
}

void BackupControlTest::unwatchedFoldersAreNoticed()
{
    QVERIFY(BakDB::instance()->saveFolder("001", folder("a"), remoteRoot()));
    // Two different folders are reported: both are counted, yet the view is told only once.
    m_control->folderUnwatched(folder("a") + "x");
    m_control->folderUnwatched(folder("a") + "y");
    QCOMPARE(m_control->unwatchedFolders(), 2);
    // Said once, in the dialog's red notice, with the interval.
    QCOMPARE(m_view.told, QStringList{"notice " + BackupControl::unwatchedNotice()});
    QVERIFY(BackupControl::unwatchedNotice().contains(QStringLiteral("每10分钟")));
    // Stopped monitors watch nothing: the notice goes with them.
    m_control->logOut();
    // Logging out tells the view an empty notice before it hides the window, so the old warning is
    // not left standing in the dialog.
    QCOMPARE(m_view.told, (QStringList{"notice " + BackupControl::unwatchedNotice(), "notice ", "hidden"}));
    QCOMPARE(m_control->unwatchedFolders(), 0);
}

// Needs no display, since the view is only a recorder. The core application it creates still
// provides the event loop that queued reports and the timed waits depend on.
QTEST_GUILESS_MAIN(BackupControlTest)

#include "tst_backup_control.moc"
