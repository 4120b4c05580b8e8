// The browser's navigation without a window: each entry of the navigation pane from each page and
// mode, as a table of where it leads (view type, location, area, page, signals), then back and
// forward across areas, the safebox's own-backup flag, the sort orders and what a session's end
// and a device switch reset. A host of a few fields stands in for the window.
#include "BrowserNavigation.h"
#include "BrowserNavigationHost.h"
#include "GlobalConfig.h"
#include "MetaTypes.h"
#include "NavigationHistory.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Test double for the interface that BrowserNavigation drives. The tests set page and listing as
// input, setBrowserPage() overwrites page, and the counters and paneSyncs record calls. Nothing
// clears those records, so later counts within one test are running totals.
class PageHost : public BrowserNavigationHost
{
public:
    int browserPage() const override { return page; }
    void setBrowserPage(int p) override { page = p; }
    bool isCurrentViewListing() const override { return listing; }
    void leaveTimeLine() override { ++timeLineLeft; }
    void syncPaneSelection(const QString &displayPath, WorkStation area) override
    {
        // Path and area are joined into one entry, such as "share/|1", so one comparison checks
        // both, while the list's size gives the number of syncs.
        paneSyncs << displayPath + QLatin1Char('|') + QString::number(int(area));
    }
    void refreshCrumbs() override { ++crumbRefreshes; }
    void relistShownPage() override { ++relists; }
    void dropNavigationReplies() override { ++replyDrops; }
    void reloadPcClients() override { ++pcClientLoads; }

    int page = BrowserNavigation::kIconPage;
    bool listing = false;
    int timeLineLeft = 0;
    QStringList paneSyncs;
    int crumbRefreshes = 0;
    int relists = 0;
    int replyDrops = 0;
    int pcClientLoads = 0;
};

// Folds the current history entry into path|display path|area, for example
// "backup/u1/|backup/家里的电脑/|3". This is the form of the table's location column, so one QCOMPARE
// covers all three values and prints them together on failure.
QString location(const BrowserNavigation &nav)
{
    const NavigationHistory *h = nav.history();
    return h->currentPath() + QLatin1Char('|') + h->currentDisplayPath() + QLatin1Char('|')
        + QString::number(int(h->currentArea()));
}

}  // namespace

// The test functions share the global g_config, which init() brings back to a known state. The
// host and the navigation are built anew in each test function, host first, so that the host is
// destroyed after the navigation that refers to it.
class BrowserNavigationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void paneEntries_data();
    void paneEntries();
    void backAndForwardAcrossAreas();
    void safeboxOwnBackupFlag_data();
    void safeboxOwnBackupFlag();
    void sortOrders_data();
    void sortOrders();
    void sessionEndAndDeviceSwitch();
};

void BrowserNavigationTest::initTestCase()
{
    // Done before any spy exists: QSignalSpy keeps signal arguments as QVariants, which requires
    // custom argument types to be known to the meta-type system.
    QuorixPC::registerMetaTypes();
    g_config.init();
}

// Qt Test calls this before each test function and again before each data row, so a mode switched
// on by one row, such as "music, grouped", cannot leak into the next. isOwnBackup is not reset
// here; the test that checks it presets it.
void BrowserNavigationTest::init()
{
    g_config.showMode = 0;
    g_config.timeAxisMode = false;
    g_config.audioGroupMode = 0;
    g_config.sortTypeOne = 0;
    g_config.sortTypeTwo = 0;
    // The safebox test depends on this id: it expects the flag to be set for "safebox/this-pc/a/"
    // and cleared for "safebox/other-pc/".
    g_config.sessionInfo.uuid = QStringLiteral("this-pc");
}

// Values are streamed in the order of the addColumn() calls, and QFETCH finds them by column name,
// so a new column needs a value at the same position in all rows.
void BrowserNavigationTest::paneEntries_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("pageBefore");
    QTest::addColumn<int>("showMode");
    QTest::addColumn<bool>("timeLineMode");  // the chosen media type's time-line or grouped mode
    QTest::addColumn<bool>("listing");
    QTest::addColumn<int>("fileType");       // -1: unchanged
    QTest::addColumn<QString>("location");   // path|display|area; empty: unchanged
    QTest::addColumn<int>("pageAfter");
    QTest::addColumn<bool>("leftTimeLine");
    QTest::addColumn<QString>("typeSignal"); // fileTypeChanged's argument; empty: none

    // Areas: a location of their own, shown in the list page of the show mode.
    QTest::newRow("mobile") << "mobile" << 0 << 0 << false << false << 0 << "backup/|backup/|0" << 0 << false << "";
    QTest::newRow("safebox, details") << "safebox" << 1 << 1 << false << false << 6 << "safebox/|safebox/|2" << 1
                                      << false << "";
    QTest::newRow("share") << "pcserver" << 0 << 0 << false << false << 5 << "share/|share/|1" << 0 << false << "";
    // Starts on page 2 with show mode 1, so the switch has to leave the time line once and end on
    // page 1, with type 7 and area 3.
    QTest::newRow("pc backups from the time line")
        << "pcclient" << 2 << 1 << false << false << 7 << "backup/|backup/|3" << 1 << true << "";
    // Media categories: no location of their own; the time line when their mode says so.
    QTest::newRow("documents") << "doc" << 0 << 0 << false << false << 1 << "backup/|backup/|0" << 0 << false << "doc";
    QTest::newRow("documents from the time line")
        << "doc" << 2 << 0 << false << false << 1 << "backup/|backup/|0" << 0 << true << "doc";
    QTest::newRow("pictures, time line") << "pic" << 0 << 0 << true << false << 2 << "backup/|backup/|0" << 2 << false
                                         << "pic";
    // With the time-line mode off, pictures chosen on page 2 go to the show mode's page, 1. No
    // leaveTimeLine() call is expected here, unlike for documents chosen from the same page.
    QTest::newRow("pictures, list") << "pic" << 2 << 1 << false << false << 2 << "backup/|backup/|0" << 1 << false << "pic";
    QTest::newRow("music, grouped") << "audio" << 0 << 0 << true << false << 3 << "backup/|backup/|0" << 2 << false
                                    << "audio";
    QTest::newRow("videos") << "video" << 0 << 1 << false << false << 4 << "backup/|backup/|0" << 1 << false << "video";
    // While the icon view lists, the page follows the entry and the location stays.
    QTest::newRow("share while listing") << "pcserver" << 0 << 0 << false << true << -1 << "" << 0 << false << "";
    // Only the page moves, to 2 because the time-line mode is on. Type, location and both signals
    // stay as they were.
    QTest::newRow("pictures while listing") << "pic" << 0 << 0 << true << true << -1 << "" << 2 << false << "";
}

void BrowserNavigationTest::paneEntries()
{
    QFETCH(QString, type);
    QFETCH(int, pageBefore);
    QFETCH(int, showMode);
    QFETCH(bool, timeLineMode);
    QFETCH(bool, listing);
    QFETCH(int, fileType);
    QFETCH(QString, location);
    QFETCH(int, pageAfter);
    QFETCH(bool, leftTimeLine);
    QFETCH(QString, typeSignal);

    PageHost host;
    BrowserNavigation nav(host);
    nav.enterStartLocation();
    // Starts inside a PC folder, a location that no row names as its target, so a row that expects
    // a move cannot pass by standing still.
    nav.changeLocation(QStringLiteral("backup/u1/"), QStringLiteral("backup/家里的电脑/"), PcStation, ReasonJump);
    // The leading :: is needed: QFETCH declared a local QString called location, which hides the
    // helper function.
    const QString before = ::location(nav);
    const int typeBefore = nav.fileType();
    g_config.showMode = showMode;
    // Audio has a switch of its own; the other types read timeAxisMode. The switch not written
    // here stays off from init().
    if (type == QLatin1String("audio"))
        g_config.audioGroupMode = timeLineMode ? 1 : 0;
    else
        g_config.timeAxisMode = timeLineMode;
    host.page = pageBefore;
    host.listing = listing;
    // The spies are attached after the set-up, so the signals of the start location and the jump
    // are not counted.
    QSignalSpy paths(&nav, &BrowserNavigation::pathChanged);
    QSignalSpy types(&nav, &BrowserNavigation::fileTypeChanged);

    nav.chooseType(type);

    QCOMPARE(nav.fileType(), fileType < 0 ? typeBefore : fileType);
    QCOMPARE(::location(nav), location.isEmpty() ? before : location);
    QCOMPARE(host.page, pageAfter);
    QCOMPARE(host.timeLineLeft, leftTimeLine ? 1 : 0);
    QCOMPARE(types.count(), typeSignal.isEmpty() ? 0 : 1);
    if (!typeSignal.isEmpty())
        QCOMPARE(types.first().at(0).toString(), typeSignal);
    // Media rows name a location as well as a type signal. "mobile" and "documents" both end at
    // "backup/|backup/|0", but the first expects one pathChanged and the second none, only
    // fileTypeChanged.
    const bool moved = !location.isEmpty() && typeSignal.isEmpty();
    QCOMPARE(paths.count(), moved ? 1 : 0);
    if (moved)
        QCOMPARE(paths.first().at(3).value<PathChangedReason>(), ReasonAreaSwitch);
    // An area switch leaves the pane's selection alone: the pane made it.
    QCOMPARE(host.paneSyncs.size(), 3);
}

void BrowserNavigationTest::backAndForwardAcrossAreas()
{
    PageHost host;
    BrowserNavigation nav(host);
    nav.enterStartLocation();
    nav.changeLocation(QStringLiteral("backup/u1/"), QStringLiteral("backup/家里的电脑/"), PcStation, ReasonJump);
    nav.chooseType(QStringLiteral("pcserver"));
    // The history now runs from the start location through "backup/u1/" and "share/" to
    // "share/照片/". Opening a folder inside the share area keeps type 5.
    nav.changeLocation(QStringLiteral("share/照片/"), QStringLiteral("share/照片/"), ShareStation, ReasonOpenFolder);
    QCOMPARE(nav.fileType(), 5);

    nav.undo();
    QCOMPARE(::location(nav), QStringLiteral("share/|share/|1"));
    // This second step back crosses from area 1 to area 3, so the file type has to follow the
    // location, from 5 to 7; the redo below takes both back again.
    nav.undo();
    QCOMPARE(::location(nav), QStringLiteral("backup/u1/|backup/家里的电脑/|3"));
    QCOMPARE(nav.fileType(), 7);
    nav.redo();
    QCOMPARE(::location(nav), QStringLiteral("share/|share/|1"));
    QCOMPARE(nav.fileType(), 5);
    // A history step marks the pane's entry again.
    QCOMPARE(host.paneSyncs.last(), QStringLiteral("share/|1"));
}

void BrowserNavigationTest::safeboxOwnBackupFlag_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("ownBackup");

    // The reason is stored as an int to fit its column and is cast back to PathChangedReason in
    // the test. The rows use three different reasons.
    QTest::newRow("this client's folder") << "safebox/this-pc/a/" << int(ReasonOpenFolder) << true;
    QTest::newRow("another client's folder") << "safebox/other-pc/" << int(ReasonJump) << false;
    QTest::newRow("the top folder") << "safebox/" << int(ReasonHistory) << false;
}

void BrowserNavigationTest::safeboxOwnBackupFlag()
{
    QFETCH(QString, path);
    QFETCH(int, reason);
    QFETCH(bool, ownBackup);

    PageHost host;
    BrowserNavigation nav(host);
    // Preset to the opposite of the expected value, so the test fails if changeLocation() leaves
    // the flag untouched.
    g_config.isOwnBackup = !ownBackup;
    nav.changeLocation(path, path, SafeboxStation, PathChangedReason(reason));
    QCOMPARE(g_config.isOwnBackup, ownBackup);
}

void BrowserNavigationTest::sortOrders_data()
{
    QTest::addColumn<QString>("order");
    QTest::addColumn<int>("sortTypeOne");
    QTest::addColumn<int>("sortTypeTwo");

    QTest::newRow("name") << "name" << 0 << 0;
    QTest::newRow("time") << "time" << 1 << 0;
    QTest::newRow("size") << "size" << 2 << 0;
    QTest::newRow("duration") << "duration" << 3 << 0;
    QTest::newRow("down") << "down" << 1 << 1;
    QTest::newRow("up") << "up" << 1 << 0;
}

void BrowserNavigationTest::sortOrders()
{
    QFETCH(QString, order);
    QFETCH(int, sortTypeOne);
    QFETCH(int, sortTypeTwo);

    PageHost host;
    BrowserNavigation nav(host);
    // Both start at 1, so "up" has to change the direction to 0 and leave the sort key at 1.
    // "down" sets the value already there and still expects one relist.
    g_config.sortTypeOne = 1;
    g_config.sortTypeTwo = 1;
    // The order matters: a name's index is the argument of sortBy() and the sortTypeOne the table
    // expects, so "size" gives 2.
    const QStringList keys{"name", "time", "size", "duration"};
    if (keys.contains(order))
        nav.sortBy(keys.indexOf(order));
    else
        nav.sortDirection(order == QLatin1String("up") ? 0 : 1);
    if (keys.contains(order))
        g_config.sortTypeTwo = 0;
    QCOMPARE(g_config.sortTypeOne, sortTypeOne);
    QCOMPARE(g_config.sortTypeTwo, sortTypeTwo);
    QCOMPARE(host.relists, 1);
}

void BrowserNavigationTest::sessionEndAndDeviceSwitch()
{
    PageHost host;
    BrowserNavigation nav(host);
    nav.enterStartLocation();
    nav.chooseType(QStringLiteral("pcserver"));
    nav.changeLocation(QStringLiteral("share/a/"), QStringLiteral("share/a/"), ShareStation, ReasonOpenFolder);
    // Everything the reset should clear is first moved off its default. showMode is 1 so that the
    // expected page, details, differs from both the time line and the icon page.
    g_config.timeAxisMode = true;
    g_config.audioGroupMode = 1;
    g_config.sortTypeOne = 3;
    g_config.showMode = 1;
    host.page = BrowserNavigation::kTimeLinePage;

    nav.resetForSessionEnd();
    QCOMPARE(host.replyDrops, 1);
    QVERIFY(nav.history()->undoStack().isEmpty());
    QCOMPARE(host.page, int(BrowserNavigation::kDetailsPage));
    QVERIFY(!g_config.timeAxisMode);
    QCOMPARE(g_config.audioGroupMode, 0);
    QCOMPARE(g_config.sortTypeOne, 0);

    QSignalSpy paths(&nav, &BrowserNavigation::pathChanged);
    // Runs on the navigation just reset. The drop count reaches 2 because the reset already added
    // one, while the single client load belongs to this call.
    nav.showDevice();
    QCOMPARE(host.replyDrops, 2);
    QCOMPARE(host.pcClientLoads, 1);
    QCOMPARE(nav.fileType(), 7);
    QCOMPARE(::location(nav), QStringLiteral("backup/|backup/|3"));
    QCOMPARE(paths.count(), 1);
    // The device switch reports itself as a session start, not as the area switch that choosing a
    // pane entry gives.
    QCOMPARE(paths.first().at(3).value<PathChangedReason>(), ReasonSessionStart);
}

// A QCoreApplication is enough, as PageHost replaces the window.
QTEST_GUILESS_MAIN(BrowserNavigationTest)
#include "tst_browser_navigation.moc"
