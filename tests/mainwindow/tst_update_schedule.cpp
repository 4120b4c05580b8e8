// The update schedule without a window, against the update server of the box and cloud double:
// when a check is due (the throttle, sleep, no network, the first check), and what each answer
// leads to (badge, tray picture, prompt, a prompt held back, the declined version, the installer),
// as a table. A host of a few fields stands in for the window and answers its prompts.
#include "GlobalConfig.h"
#include "MetaTypes.h"
#include "SigninPeers.h"
#include "TessaroSettings.h"
#include "UpdateSchedule.h"
#include "UpdateScheduleHost.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Set in main before the tests run and pointing to an object on main's stack; the helpers and
// tests use it without a null check.
SigninPeers *g_peers = nullptr;
const char kNewer[] = "99.1.0.0";

// Counts the recorded requests since the last clearRequests(), which init() calls, so the number
// belongs to the running test or data row alone.
int manifestFetches()
{
    // Only the path of the manifest address is compared; its host, port and query play no part.
    const std::string path = QUrl(QString::fromStdString(g_peers->box().updateManifestUrl())).path().toStdString();
    int n = 0;
    for (const auto &r : g_peers->box().requests())
        n += r.path == path ? 1 : 0;
    return n;
}

// The plain fields are the state the schedule reads through the getters, and a test may change
// them between calls. The three lists record what the schedule did to its host, in order. By
// default nothing holds a prompt back.
class PromptHost : public UpdateScheduleHost
{
public:
    bool isOnline() const override { return online; }
    bool isSuspended() const override { return suspended; }
    bool isBackupMoveRunning() const override { return moveRunning; }
    bool isWindowAway() const override { return away; }
    // Each call is kept, even one that repeats the last value, so a test can check the order of
    // the changes and that no extra one came.
    void showNewVersionIcon(bool on) override { icons << on; }
    // Answers at once, without an event loop. The call is flattened into one string, so version
    // and flags compare together: "9.5.0 forced" or "9.2.0 unless shown", and the bare version
    // when neither flag is set.
    Answer askAboutUpdate(const QString &version, bool forced, bool unlessShown) override
    {
        asked << version + (forced ? QStringLiteral(" forced") : QString())
                + (unlessShown ? QStringLiteral(" unless shown") : QString());
        return answer;
    }
    void startUpdateInstaller(const QString &path) override { installers << path; }

    bool online = true;
    bool suspended = false;
    bool moveRunning = false;
    bool away = false;
    Answer answer = Answer::Later;
    QList<bool> icons;
    QStringList asked;
    QStringList installers;
};

}  // namespace

// Each test builds its own host and then its schedule, in that order, because the schedule keeps
// using the host and must be destroyed first. What the tests do share is g_config and the peers,
// which init() brings back to a known state.
class UpdateScheduleTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void periodicCheckIsDue_data();
    void periodicCheckIsDue();
    void firstCheckAsksAboutTheServersVersion();
    void answers_data();
    void answers();
    void heldBackPromptWaitsForTheWindow();
    void startAndSettlingChecks();

private:
    // The clock the periodic test hands to the schedule, in milliseconds.
    qint64 m_now = 0;
};

void UpdateScheduleTest::initTestCase()
{
    g_config.init();
    g_peers->box().setUpdate(kNewer, std::string(4096, 'p'), false, "新版本");
}

// Qt Test runs this before each test function and before each data row. Without it, a version
// declined in one row of answers() would stay in g_config and silence the prompt of the next.
void UpdateScheduleTest::init()
{
    g_peers->box().clearRequests();
    g_config.appUpdateHour = 24;
    g_config.appUpdateVersion.clear();
    g_config.showRedDotVersion.clear();
}

// The due time lies one minute before the full interval: 24 hours are 86400 seconds, so 86340 is
// due and 86339 is not; for one hour it is 3600 - 60 = 3540.
void UpdateScheduleTest::periodicCheckIsDue_data()
{
    QTest::addColumn<int>("hours");
    QTest::addColumn<qint64>("secondsSinceLast");
    QTest::addColumn<bool>("suspended");
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("started");

    QTest::newRow("a minute early") << 24 << qint64(86339) << false << true << false;
    QTest::newRow("due") << 24 << qint64(86340) << false << true << true;
    QTest::newRow("a shorter setting") << 1 << qint64(3540) << false << true << true;
    // 200000 seconds are well past the 24 hours, so in this row and the next only the host's state
    // can stop the check.
    QTest::newRow("asleep") << 24 << qint64(200000) << true << true << false;
    QTest::newRow("offline") << 24 << qint64(200000) << false << false << false;
}

void UpdateScheduleTest::periodicCheckIsDue()
{
    QFETCH(int, hours);
    QFETCH(qint64, secondsSinceLast);
    QFETCH(bool, suspended);
    QFETCH(bool, online);
    QFETCH(bool, started);

    PromptHost host;
    host.suspended = suspended;
    host.online = online;
    UpdateSchedule schedule(host);
    // Read before the clock is replaced, so the row's seconds count from whatever time a new
    // schedule starts with.
    const qint64 last = schedule.lastCheck();
    schedule.setClock([this] { return m_now; });
    g_config.appUpdateHour = hours;
    // lastCheck() is in seconds and the clock in milliseconds, hence the factor of 1000.
    m_now = (last + secondsSinceLast) * 1000;
    QSignalSpy checks(&schedule, &UpdateSchedule::checkStarted);

    schedule.checkIfDue();

    QCOMPARE(checks.count(), started ? 1 : 0);
    // A check that was held back must leave the time alone; otherwise each refused tick would push
    // the next due time further away.
    QCOMPARE(schedule.lastCheck(), started ? last + secondsSinceLast : last);
    if (!started)
        return;
    // The signal's argument tells the checks apart: false for a periodic one, true for the first.
    QCOMPARE(checks.first().first().toBool(), false);
    // The check really asks the update server, and the next tick is throttled from its time.
    QVERIFY(QTest::qWaitFor([] { return manifestFetches() >= 1; }, 30000));
    // One minute is far below the shortest wait in the table, 3540 seconds, so this second tick
    // must start nothing.
    m_now += 60 * 1000;
    schedule.checkIfDue();
    QCOMPARE(checks.count(), 1);
}

// Runs the whole path with the real clock: the check fetches from the server double, and its
// version comes back as a notice and a prompt.
void UpdateScheduleTest::firstCheckAsksAboutTheServersVersion()
{
    PromptHost host;
    // The first check looks at neither sleep nor the network.
    host.suspended = false;
    host.online = false;
    UpdateSchedule schedule(host);
    QSignalSpy checks(&schedule, &UpdateSchedule::checkStarted);
    QSignalSpy notices(&schedule, &UpdateSchedule::noticeChanged);
    schedule.startFirstCheck();
    QCOMPARE(checks.count(), 1);
    QCOMPARE(checks.first().first().toBool(), true);
    QVERIFY(QTest::qWaitFor([&] { return !host.asked.isEmpty(); }, 60000));
    // The bare version means the prompt was neither forced nor marked "unless shown", unlike the
    // prompts in answers().
    QCOMPARE(host.asked, QStringList{QString::fromLatin1(kNewer)});
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.first().at(1).toString(), QString::fromLatin1(kNewer));
}

// The columns up to "answer" set the scene; those from "badge" on are the expected results. The
// version on offer is 9.5.0 throughout, so a "9.5.0" in the first two columns means already seen
// or already declined.
void UpdateScheduleTest::answers_data()
{
    QTest::addColumn<QString>("seenBadge");   // showRedDotVersion
    QTest::addColumn<QString>("declined");    // appUpdateVersion before
    QTest::addColumn<bool>("forced");
    QTest::addColumn<bool>("moveRunning");
    QTest::addColumn<bool>("suspended");
    QTest::addColumn<bool>("away");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("badge");          // the notice and the tray's new-version picture
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("pending");        // held for the window's next showing
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("declinedAfter");

    using A = UpdateScheduleHost::Answer;
    QTest::newRow("install") << "" << "" << false << false << false << false << int(A::Install) << true << true
                             << false << true << "";
    // Skipping stores the version in g_config.appUpdateVersion, which is the state the "declined
    // before" row starts from.
    QTest::newRow("skip this version") << "" << "" << false << false << false << false << int(A::SkipVersion)
                                       << true << true << false << false << "9.5.0";
    QTest::newRow("later") << "" << "" << false << false << false << false << int(A::Later) << true << true << false
                           << false << "";
    // Ends like "later": the version is not recorded as declined and no prompt is left waiting.
    QTest::newRow("no dialog to ask with") << "" << "" << false << false << false << false << int(A::NotAsked)
                                           << true << true << false << false << "";
    // The seen version silences only the notice and the tray picture; the prompt still comes.
    QTest::newRow("badge already seen") << "9.5.0" << "" << false << false << false << false << int(A::Later)
                                        << false << true << false << false << "";
    // The answer is Install although no prompt is expected, so a prompt shown by mistake would
    // also reach the installer list.
    QTest::newRow("declined before") << "" << "9.5.0" << false << false << false << false << int(A::Install)
                                     << true << false << false << false << "9.5.0";
    // A backup move or sleep drops the prompt without holding it, while the badge still appears;
    // only the "window away" row leaves one pending.
    QTest::newRow("during a backup-folder move") << "" << "" << false << true << false << false << int(A::Install)
                                                 << true << false << false << false << "";
    QTest::newRow("asleep") << "" << "" << false << false << true << false << int(A::Install) << true << false
                            << false << false << "";
    QTest::newRow("window away") << "" << "" << false << false << false << true << int(A::Install) << true << false
                                 << true << false << "";
    // A forced update asks even for a declined version, and even while the window is away.
    QTest::newRow("forced, declined before")
        << "9.5.0" << "9.5.0" << true << false << false << true << int(A::Install) << false << true << false << true
        << "9.5.0";
    // Nothing was seen before, so the missing badge comes from the update being forced. The
    // running move does not stop the prompt either, and skipping still records the version.
    QTest::newRow("forced, skipped") << "" << "" << true << true << false << false << int(A::SkipVersion) << false
                                     << true << false << false << "9.5.0";
}

// No server takes part: the version is handed straight to the schedule, and all results are
// checked right after the call, so they must be in place when it returns.
void UpdateScheduleTest::answers()
{
    QFETCH(QString, seenBadge);
    QFETCH(QString, declined);
    QFETCH(bool, forced);
    QFETCH(bool, moveRunning);
    QFETCH(bool, suspended);
    QFETCH(bool, away);
    QFETCH(int, answer);
    QFETCH(bool, badge);
    QFETCH(bool, asked);
    QFETCH(bool, pending);
    QFETCH(bool, installed);
    QFETCH(QString, declinedAfter);

    g_config.showRedDotVersion = seenBadge;
    g_config.appUpdateVersion = declined;
    PromptHost host;
    host.moveRunning = moveRunning;
    host.suspended = suspended;
    host.away = away;
    host.answer = UpdateScheduleHost::Answer(answer);
    UpdateSchedule schedule(host);
    QSignalSpy notices(&schedule, &UpdateSchedule::noticeChanged);
    const QString version = QStringLiteral("9.5.0");
    // The file need not exist, since the host only notes the path instead of starting an
    // installer.
    const QString path = QStringLiteral("/nowhere/x.run");

    if (forced)
        schedule.force(version, path);
    else
        schedule.offer(version, path, true);

    QCOMPARE(notices.count(), badge ? 1 : 0);
    QCOMPARE(host.icons, badge ? QList<bool>{true} : QList<bool>{});
    // Must match the text PromptHost::askAboutUpdate() builds.
    const QString question = forced ? version + QStringLiteral(" forced") : version + QStringLiteral(" unless shown");
    QCOMPARE(host.asked, asked ? QStringList{question} : QStringList{});
    QCOMPARE(schedule.hasPendingPrompt(), pending);
    QCOMPARE(host.installers, installed ? QStringList{path} : QStringList{});
    QCOMPARE(g_config.appUpdateVersion, declinedAfter);
}

void UpdateScheduleTest::heldBackPromptWaitsForTheWindow()
{
    PromptHost host;
    host.away = true;
    UpdateSchedule schedule(host);
    schedule.offer(QStringLiteral("9.2.0"), QStringLiteral("/nowhere/x.run"), false);
    QVERIFY(schedule.hasPendingPrompt());
    QCOMPARE(schedule.pendingVersion(), QStringLiteral("9.2.0"));
    QVERIFY(host.asked.isEmpty());

    // Changing the field tells the schedule nothing; the held prompt comes out through
    // showPendingPrompt().
    host.away = false;
    schedule.showPendingPrompt();
    QVERIFY(!schedule.hasPendingPrompt());
    // The tray's picture goes back to the usual one before the prompt raises it again.
    QCOMPARE(host.icons, (QList<bool>{true, false, true}));
    QCOMPARE(host.asked, QStringList{QStringLiteral("9.2.0 unless shown")});
    // Nothing waits any more.
    schedule.showPendingPrompt();
    QCOMPARE(host.asked.size(), 1);
}

// The start of the checks runs the minute's tick and sends the first check; a wake-up or a network
// return announces one check after the settling wait, not at once and not twice.
void UpdateScheduleTest::startAndSettlingChecks()
{
    PromptHost host;
    UpdateSchedule schedule(host);
    QSignalSpy checks(&schedule, &UpdateSchedule::checkStarted);
    QSignalSpy settled(&schedule, &UpdateSchedule::delayedCheckDue);
    // The timer rests until startChecks(), so the schedules of the other tests do not tick by
    // themselves.
    QVERIFY(!schedule.timer()->isActive());
    QCOMPARE(schedule.timer()->interval(), 60000);

    schedule.startChecks();
    QVERIFY(schedule.timer()->isActive());
    QCOMPARE(checks.count(), 1);
    QCOMPARE(checks.first().first().toBool(), true);

    schedule.checkAfterSettling();
    QCOMPARE(settled.count(), 0);
    // The factor of 20 and the extra 2000 ms are only an upper limit for slow machines; the wait
    // ends with the first signal.
    QVERIFY(settled.wait(TessaroSettings::get().waitMs(UpdateSchedule::kSettlingMs) * 20 + 2000));
    QCOMPARE(settled.count(), 1);
    // Still one: the settling wait only announces that a check is due and does not start it.
    QCOMPARE(checks.count(), 1);
    // The first check's answer is in before the schedule goes.
    QVERIFY(QTest::qWaitFor([&] { return !host.asked.isEmpty(); }, 60000));
}

// The peers come first so that they outlive the application object and the test, which are
// destroyed in reverse order.
int main(int argc, char **argv)
{
    SigninPeers peers;
    if (!peers.start(10))
        qFatal("the peers did not start");
    g_peers = &peers;
    // Points the update check at the server double, and must be set before a test starts a check.
    qputenv("TESSARO_UPDATE_MANIFEST_URL", QByteArray::fromStdString(peers.box().updateManifestUrl()));
    QCoreApplication app(argc, argv);
    QuorixPC::registerMetaTypes();
    UpdateScheduleTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_update_schedule.moc"
