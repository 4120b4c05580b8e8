// The navigation pane, the path bar, the crumbs and the sort menu in a window double, offscreen,
// against the box double: the PC list and its request, the own-backup flag, silent selection, the
// storage gauge, the client choice, the filter rules, the crumbs as a table and the wheel.
// Screenshots of the pane, crumbs, filter row and sort menu at scale 1 and 2.
#include "CommonUtils.h"
#include "MetaTypes.h"
#include "NavigationTestKit.h"
#include "PPushButton.h"
#include "PathGroup.h"
#include "SPushButton.h"
#include "SortMenu.h"
#include "XPushButton.h"

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using navkit::HostWindow;

namespace {

// Points at the box double that lives in main(). It is set before the tests run and the double
// outlives them, so the helpers and tests use it without a null check.
boxsim::BoxSim *g_sim = nullptr;
boxsim::SimSession g_session;
// The client id this program signs in with. A PC row carrying the same id counts as this computer,
// which is how ownBackupFlag() gets a row that sets g_config.isOwnBackup.
const QString kSelf = QStringLiteral("5e1f0000000000000000000000000001");

// Finds a pane entry by object name, the same key fileTypeChanged() reports. An unknown key gives
// null and the callers use the result directly, so a key must be one the pane really has.
XPushButton *entry(HostWindow &w, const char *key)
{
    for (XPushButton *e : w.pane->entries())
        if (e->objectName() == QLatin1String(key))
            return e;
    return nullptr;
}

// Sends a press and a release to the middle of the button, so the button's own check handling and
// its group run as they do for a user. Calling setChecked() would skip the clicked signal.
void click(QAbstractButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}

// Counts by adding a comparison, 1 for a match and 0 otherwise. init() clears the faults but not
// this record, so callers take a count first and compare with before + 1 instead of a fixed
// number.
int countRequests(const std::string &route)
{
    int n = 0;
    for (const boxsim::RequestRecord &r : g_sim->requests())
        n += r.route == route;
    return n;
}

// Each match overwrites the one before, so the newest request wins. With no match the object is
// empty, and a missing key then reads as 0 or as an empty string.
QJsonObject lastParams(const std::string &route)
{
    QJsonObject params;
    for (const boxsim::RequestRecord &r : g_sim->requests())
        if (r.route == route)
            params = QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object().value("params").toObject();
    return params;
}

// A PC list as the box would send it: (uuid, name, deregistered).
std::string pcList(const QList<std::tuple<QString, QString, int>> &pcs)
{
    // The uuid travels only inside the path, after "backup/", and that is where a row's object
    // name comes from: "backup/pc3" becomes "pc3". The numeric id is 1 in each row and tells
    // nothing apart.
    QJsonArray files;
    for (const auto &pc : pcs)
        files.append(QJsonObject{{"id", 1}, {"name", std::get<1>(pc)}, {"path", "backup/" + std::get<0>(pc)},
                                 {"type", "dir"}, {"size", 0}, {"modtime", 0}, {"uid", 1}, {"gid", 1},
                                 {"udelete", std::get<2>(pc)}, {"fdelete", 0}});
    const QJsonObject reply{{"result", true}, {"data", QJsonObject{{"pages", 1}, {"files", files}}}};
    return QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString();
}

// Set the scripted reply before calling this, and keep the window at the PC backups' top folder,
// because elsewhere the pane sends no request and the first wait runs out.
void loadList(HostWindow &w, int expectedRows)
{
    const int before = countRequests("/nexum/v1/file:list");
    w.pane->loadPcClients();
    // The request is awaited before the rows because the row count alone may already be right:
    // going from six rows to six would pass at once. The short wait at the end lets a reply that
    // leaves the count unchanged still be handled.
    QTRY_COMPARE(countRequests("/nexum/v1/file:list"), before + 1);
    QTRY_COMPARE(w.pane->pcClientList()->count(), expectedRows);
    QTest::qWait(20);
}

}  // namespace

// Tests on the window build their own HostWindow, script the box with setFault(), drive the
// widgets or their slots and then read back widgets, signals and g_config. The box, its session
// and g_config are shared by all of them, so state left in these reaches the next test unless
// init() resets it.
class NavigationPaneTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void pcListRowsAndRequest();
    void pcListFollowsTheLocation();
    void deregisteredClientIsNeverMatched();
    void ownBackupFlag();
    void entryClicks();
    void syncSelectionIsSilent_data();
    void syncSelectionIsSilent();
    void gauge_data();
    void gauge();
    void gaugeFailureAndOverlap();
    void staleRepliesAreDropped();

    void crumbs_data();
    void crumbs();
    void crumbWheel();
    void crumbPaint_data();
    void crumbPaint();
    void crumbsAreKeptAcrossLocations();
    void barVisibility_data();
    void barVisibility();
    void clientCombo();
    void filtersAndReset();
    void sortMenu();
    void screenshots();
};

// The types are registered first so that signal spies can record areas and reasons as values. The
// session has to exist before useSession() takes it, and the client id given to both calls is the
// same, which makes the row with that id the own computer.
void NavigationPaneTest::initTestCase()
{
    QuorixPC::registerMetaTypes();
    boxsim::SimUser alice = g_sim->addUser("alice", "pw", "Alice", true);
    g_session = g_sim->signIn("alice", kSelf.toStdString());
    navkit::useSession(*g_sim, g_session, kSelf);
}

// Runs before each test function and again before each data row. It matters because tests leave
// settings behind: pcListRowsAndRequest() ends with sort type 3 and sortMenu() with 2 and 1. The
// document type and the client list in g_config are not reset here.
void NavigationPaneTest::init()
{
    g_sim->clearFaults();
    g_config.sortTypeOne = 0;
    g_config.sortTypeTwo = 0;
    g_config.timeAxisMode = false;
    g_config.audioGroupMode = 0;
    g_config.isOwnBackup = false;
    g_config.dpiScale = 1.0;
}

// One pane goes through five, six, one and then no rows, so each listing also has to replace the
// rows of the one before. A scripted reply stays in force until it is set again, which is why the
// later loads with six rows need no new one.
void NavigationPaneTest::pcListRowsAndRequest()
{
    HostWindow w;
    w.show();
    QList<std::tuple<QString, QString, int>> pcs;
    for (int i = 1; i <= 6; ++i)
        pcs << std::make_tuple(QStringLiteral("pc%1").arg(i), QStringLiteral("电脑%1").arg(i), 0);

    // Five rows fit: full width, five rows high.
    g_sim->setFault("/nexum/v1/file:list", {.replyBody = pcList(pcs.mid(0, 5))});
    loadList(w, 5);
    // A row is 36 px high at scale 1, so five rows make the 180 px checked next. The list is
    // exactly as high as its rows up to that limit and only then starts to scroll.
    QCOMPARE(w.pane->pcClientList()->item(0)->sizeHint(), QSize(163, 36));
    QCOMPARE(w.pane->pcClientList()->size(), QSize(163, 180));
    // Six: still five rows high, 12 px narrower for the scroll bar.
    g_sim->setFault("/nexum/v1/file:list", {.replyBody = pcList(pcs)});
    loadList(w, 6);
    QCOMPARE(w.pane->pcClientList()->item(5)->sizeHint(), QSize(151, 36));
    QCOMPARE(w.pane->pcClientList()->size(), QSize(163, 180));
    QPushButton *row = w.pane->pcClientButtons().at(2);
    QCOMPARE(row->objectName(), QStringLiteral("pc3"));
    QCOMPARE(row->toolTip(), QStringLiteral("电脑3"));
    QCOMPARE(row->property("showpath").toString(), QStringLiteral("电脑3"));
    QCOMPARE(row->property("superior").toString(), QStringLiteral("pcclient"));
    // The uuid is kept twice, as the button's object name and as the item's user data, and the two
    // have to agree.
    QCOMPARE(w.pane->pcClientList()->item(2)->data(Qt::UserRole).toString(), QStringLiteral("pc3"));
    // Added without an id of their own: the group numbers them below -1.
    QVERIFY(w.pane->buttonGroup()->id(row) < 0);

    // What the box was asked: the PC clients of the backup area, by the saved order.
    QJsonObject params = lastParams("/nexum/v1/file:list");
    QCOMPARE(params.value("area").toInt(), 0);
    QCOMPARE(params.value("client").toArray(), QJsonArray{"win"});
    QCOMPARE(params.value("ftype").toString(), QStringLiteral("all"));
    QCOMPARE(params.value("order").toString(), QStringLiteral("name_asc"));
    QCOMPARE(params.value("num").toInt(), 200);
    QCOMPARE(params.value("page").toInt(), 0);
    // The top level is asked for by leaving the path out, not by sending an empty one.
    QVERIFY(!params.contains("path"));
    // The order is built from two settings, the field and the direction: 0 and 0 gave "name_asc"
    // above, 2 and 1 give "size_desc". Field 3, duration, means nothing for a list of PCs and
    // gives "none", although the direction is still 1 by then.
    g_config.sortTypeOne = 2;
    g_config.sortTypeTwo = 1;
    loadList(w, 6);
    QCOMPARE(lastParams("/nexum/v1/file:list").value("order").toString(), QStringLiteral("size_desc"));
    g_config.sortTypeOne = 3;
    loadList(w, 6);
    QCOMPARE(lastParams("/nexum/v1/file:list").value("order").toString(), QStringLiteral("none"));

    // An empty listing empties the list; a failed one keeps it.
    g_sim->setFault("/nexum/v1/file:list", {.replyBody = pcList({pcs.first()})});
    loadList(w, 1);
    g_sim->setFault("/nexum/v1/file:list", {.errorCode = -40001});
    const int before = countRequests("/nexum/v1/file:list");
    w.pane->loadPcClients();
    QTRY_COMPARE(countRequests("/nexum/v1/file:list"), before + 1);
    // A failed listing changes nothing that could be waited for, so a fixed wait gives the error
    // time to arrive. Without it the check would pass before the failure had been handled.
    QTest::qWait(100);
    QCOMPARE(w.pane->pcClientList()->count(), 1);
    g_sim->setFault("/nexum/v1/file:list", {.replyBody = pcList({})});
    loadList(w, 0);
    QCOMPARE(w.pane->pcClientList()->height(), 0);
}

// The two locations each miss one half of the condition: the first is in the PC area but below its
// top, the second has the path "backup/" but the mobile area. Testing the path alone or the area
// alone would let one of them through.
void NavigationPaneTest::pcListFollowsTheLocation()
{
    // Only the PC backups' top folder lists the PCs; anywhere else nothing is asked.
    HostWindow w;
    const int before = countRequests("/nexum/v1/file:list");
    w.setLocation("backup/pc1/", "backup/电脑1/", PcStation, 7);
    w.pane->loadPcClients();
    w.setLocation("backup/", "backup/", MobileStation, 0);
    w.pane->loadPcClients();
    // A request sent by mistake would reach the box a little later, so the count is compared only
    // after a wait.
    QTest::qWait(100);
    QCOMPARE(countRequests("/nexum/v1/file:list"), before);
}

void NavigationPaneTest::deregisteredClientIsNeverMatched()
{
    HostWindow w;
    w.show();
    g_sim->setFault("/nexum/v1/file:list",
                    {.replyBody = pcList({{"pc1", "家里的电脑", 0}, {"pc2", "旧电脑", 1}})});
    loadList(w, 2);
    QPushButton *old = w.pane->pcClientButtons().at(1);
    // The state is added to the tooltip only. The "showpath" property keeps the plain name, since
    // display paths are built from it and must not carry the suffix.
    QCOMPARE(old->toolTip(), QStringLiteral("旧电脑 已注销"));
    QCOMPARE(old->property("showpath").toString(), QStringLiteral("旧电脑"));

    QSignalSpy types(w.pane, &LeftWidget::fileTypeChanged);
    QSignalSpy paths(w.pane, &LeftWidget::OnHandlePathChangedSignal);
    QSignalSpy uuids(w.pane, &LeftWidget::checkuuid);
    // The first sync checks the live PC so that the second has a selection to leave alone. The
    // deregistered name finds no match, and the check stays on row 0 instead of moving or being
    // cleared.
    w.pane->syncSelection("backup/家里的电脑/", PcStation);
    QVERIFY(w.pane->pcClientButtons().at(0)->isChecked());
    w.pane->syncSelection("backup/旧电脑/", PcStation);
    QVERIFY(w.pane->pcClientButtons().at(0)->isChecked());
    QVERIFY(!old->isChecked());
    QCOMPARE(types.count() + paths.count() + uuids.count(), 0);
}

// The own row is recognised by its uuid being the signed-in client id, not by its position or
// name. The same match supplies getClientName().
void NavigationPaneTest::ownBackupFlag()
{
    HostWindow w;
    w.show();
    g_sim->setFault("/nexum/v1/file:list", {.replyBody = pcList({{kSelf, "本机", 0}, {"pc2", "家里的电脑", 0}})});
    loadList(w, 2);
    QCOMPARE(w.pane->getClientName(), QStringLiteral("本机"));

    QSignalSpy paths(w.pane, &LeftWidget::OnHandlePathChangedSignal);
    click(w.pane->pcClientButtons().at(0));
    QVERIFY(g_config.isOwnBackup);
    QCOMPARE(paths.count(), 1);
    // The real path is built from the uuid and has no closing slash, while the display path is
    // built from the name and has one. Both forms go out in a single signal.
    QCOMPARE(paths.at(0).at(0).toString(), "backup/" + kSelf);
    QCOMPARE(paths.at(0).at(1).toString(), QStringLiteral("backup/本机/"));
    QCOMPARE(paths.at(0).at(2).value<WorkStation>(), PcStation);
    QCOMPARE(paths.at(0).at(3).value<PathChangedReason>(), ReasonJump);
    // Another entry takes the check and clears the flag.
    click(w.pane->pcClientButtons().at(1));
    QVERIFY(!g_config.isOwnBackup);
    QCOMPARE(paths.last().at(1).toString(), QStringLiteral("backup/家里的电脑/"));
    // The flag is raised again first, so that clearing it through a top-level entry is tested
    // apart from clearing it through another PC row.
    click(w.pane->pcClientButtons().at(0));
    QVERIFY(g_config.isOwnBackup);
    click(entry(w, "pcserver"));
    QVERIFY(!g_config.isOwnBackup);
}

// Both signals append to one list, because their relative order matters: for a category, checkuuid
// comes before the key, so "pic" adds "checkuuid" and then "pic". The "mobile" and "pcclient"
// entries report their key alone.
void NavigationPaneTest::entryClicks()
{
    HostWindow w;
    w.show();
    QStringList order;
    connect(w.pane, &LeftWidget::checkuuid, this, [&] { order << "checkuuid"; });
    connect(w.pane, &LeftWidget::fileTypeChanged, this, [&](QString key) { order << key; });

    click(entry(w, "mobile"));
    QVERIFY(w.pane->mobileGroup()->isVisible());
    click(entry(w, "pic"));
    QCOMPARE(order, (QStringList{"mobile", "checkuuid", "pic"}));
    // Clicking the checked entry again changes nothing.
    click(entry(w, "pic"));
    QCOMPARE(order.size(), 3);

    // Only video keeps a sort by duration.
    g_config.sortTypeOne = 3;
    // The duration sort set above survives the click on video and falls back to 0, the name sort,
    // on the click on doc.
    click(entry(w, "video"));
    QCOMPARE(g_config.sortTypeOne, 3);
    click(entry(w, "doc"));
    QCOMPARE(g_config.sortTypeOne, 0);
    // Skips the three items from the first two clicks. The repeated click on "pic" added none, so
    // the list goes straight on with video.
    QCOMPARE(order.mid(3), (QStringList{"checkuuid", "video", "checkuuid", "doc"}));

    click(entry(w, "pcclient"));
    QVERIFY(!w.pane->mobileGroup()->isVisible());
    QCOMPARE(order.last(), QStringLiteral("pcclient"));
    QVERIFY(entry(w, "safebox")->isHidden());
}

void NavigationPaneTest::syncSelectionIsSilent_data()
{
    QTest::addColumn<QString>("display");
    QTest::addColumn<int>("ws");
    QTest::addColumn<QString>("checked");
    QTest::addColumn<bool>("mobileGroupShown");
    // The area decides the entry together with the display path. "backup/" in area 3 is the PC
    // entry, while a path that also starts with "backup/" but lies in area 0 is the mobile one and
    // keeps its group open.
    QTest::newRow("mobile") << "backup/我的手机/" << 0 << "mobile" << true;
    QTest::newRow("share") << "share/a/" << 1 << "pcserver" << false;
    QTest::newRow("safebox") << "safebox/" << 2 << "safebox" << true;
    QTest::newRow("pc root") << "backup/" << 3 << "pcclient" << false;
}

void NavigationPaneTest::syncSelectionIsSilent()
{
    QFETCH(QString, display);
    QFETCH(int, ws);
    QFETCH(QString, checked);
    QFETCH(bool, mobileGroupShown);
    HostWindow w;
    w.show();
    // The spies are attached just before the sync, so whatever they record was caused by it. A
    // signal here would make the window navigate again to the place it is already showing.
    QSignalSpy types(w.pane, &LeftWidget::fileTypeChanged);
    QSignalSpy paths(w.pane, &LeftWidget::OnHandlePathChangedSignal);
    w.pane->syncSelection(display, WorkStation(ws));
    QAbstractButton *now = w.pane->buttonGroup()->checkedButton();
    // Stops the test when nothing is checked, before the pointer is used.
    QVERIFY(now);
    QCOMPARE(now->objectName(), checked);
    QCOMPARE(w.pane->mobileGroup()->isVisible(), mobileGroupShown);
    QCOMPARE(types.count() + paths.count(), 0);
}

// The bar shows the used share and the warning starts below 20 % free. With 190 of 1000 free, 810
// are used, so the bar stands at 81 and warns; with 200 free it stands at 80 and does not. A
// capacity of 0 cannot be divided by and counts as full. The last row needs 64 bits.
void NavigationPaneTest::gauge_data()
{
    QTest::addColumn<qlonglong>("total");
    QTest::addColumn<qlonglong>("available");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("warning");
    QTest::newRow("19 % free") << 1000LL << 190LL << 81 << true;
    QTest::newRow("20 % free") << 1000LL << 200LL << 80 << false;
    QTest::newRow("capacity 0") << 0LL << 0LL << 100 << true;
    QTest::newRow("1 TB, half") << (1LL << 40) << (1LL << 39) << 50 << false;
}

void NavigationPaneTest::gauge()
{
    QFETCH(qlonglong, total);
    QFETCH(qlonglong, available);
    QFETCH(int, value);
    QFETCH(bool, warning);
    HostWindow w;
    // Sizes travel as JSON numbers, held here as doubles. A double is exact up to 2^53, so the
    // 2^40 of the largest row arrives unchanged.
    const QJsonObject reply{{"result", true},
                            {"data", QJsonObject{{"total", double(total)}, {"used", double(total - available)},
                                                 {"available", double(available)}}}};
    g_sim->setFault("/nexum/v1/sys:space",
                    {.replyBody = QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString()});
    QSignalSpy refreshed(w.pane, &LeftWidget::diskSizeRefreshed);
    w.pane->startDiskSizeTimer();
    QVERIFY(w.pane->diskSizeTimer()->isActive());
    QCOMPARE(w.pane->diskSizeTimer()->interval(), 30000);
    // The interval is 30 seconds but this wait lasts about five by default, so the answer can only
    // come from a request sent when the timer was started, not from its first tick.
    QTRY_COMPARE(refreshed.count(), 1);
    QCOMPARE(refreshed.at(0).at(0).toBool(), true);
    QCOMPARE(w.pane->storageBar()->value(), value);
    QCOMPARE(w.pane->warningLabel()->text().isEmpty(), !warning);
    QCOMPARE(w.pane->storageBar()->styleSheet().contains("#CF392C"), warning);
    if (warning)
        QCOMPARE(w.pane->warningLabel()->text(), QStringLiteral("设备空间不足，\r\n请扩充空间后再行使用"));
    QCOMPARE(w.pane->availableLabel()->text(), "可用 " + FormatSize(quint64(available), 1));
    QCOMPARE(w.pane->totalLabel()->text(), "共" + FormatSize(quint64(total), 1));
    w.pane->stopDiskSizeTimer();
    QVERIFY(!w.pane->diskSizeTimer()->isActive());
}

// The first refresh uses the double's normal answer, and what it shows is kept as the reference.
// The failure is then compared with that, so the test needs no fixed sizes.
void NavigationPaneTest::gaugeFailureAndOverlap()
{
    HostWindow w;
    QSignalSpy refreshed(w.pane, &LeftWidget::diskSizeRefreshed);
    w.pane->OnTimerRefreshDiskSize();
    QTRY_COMPARE(refreshed.count(), 1);
    const QString shown = w.pane->availableLabel()->text();
    const int value = w.pane->storageBar()->value();
    QVERIFY(shown.startsWith("可用 "));

    // A failure leaves the labels and the bar as they were.
    g_sim->setFault("/nexum/v1/sys:space", {.errorCode = -40001});
    w.pane->OnTimerRefreshDiskSize();
    // A failed refresh also emits the signal, with false, so the end of the request can be awaited
    // here without a fixed delay.
    QTRY_COMPARE(refreshed.count(), 2);
    QCOMPARE(refreshed.at(1).at(0).toBool(), false);
    QCOMPARE(w.pane->availableLabel()->text(), shown);
    QCOMPARE(w.pane->storageBar()->value(), value);

    // While the box has not answered, further ticks send nothing and nothing waits.
    g_sim->setFault("/nexum/v1/sys:space", {.delayMs = 400});
    const int before = countRequests("/nexum/v1/sys:space");
    // The delay keeps this first request open while the two further ticks arrive. Three ticks lead
    // to one request and one signal, the third of this test, and the answer clears the flag again.
    w.pane->OnTimerRefreshDiskSize();
    QVERIFY(w.pane->isSpaceRequestOut());
    w.pane->OnTimerRefreshDiskSize();
    w.pane->OnTimerRefreshDiskSize();
    QTRY_COMPARE(refreshed.count(), 3);
    QCOMPARE(countRequests("/nexum/v1/sys:space"), before + 1);
    QVERIFY(!w.pane->isSpaceRequestOut());
}

// Both answers are delayed, so they are still on their way when dropPendingReplies() is called
// straight after the requests.
void NavigationPaneTest::staleRepliesAreDropped()
{
    // Answers to the requests sent before a device switch or a session end never show.
    HostWindow w;
    g_sim->setFault("/nexum/v1/file:list", {.delayMs = 300, .replyBody = pcList({{"pc1", "旧盒子的电脑", 0}})});
    g_sim->setFault("/nexum/v1/sys:space", {.delayMs = 300});
    QSignalSpy refreshed(w.pane, &LeftWidget::diskSizeRefreshed);
    const int lists = countRequests("/nexum/v1/file:list");
    const int spaces = countRequests("/nexum/v1/sys:space");
    w.pane->loadPcClients();
    w.pane->OnTimerRefreshDiskSize();
    w.pane->dropPendingReplies();
    // Dropping does not take the requests back: they still reach the box and only their answers
    // are ignored. The test waits for them first, since otherwise the checks below would pass
    // merely because nothing had been sent yet.
    QTRY_COMPARE(countRequests("/nexum/v1/file:list"), lists + 1);
    QTRY_COMPARE(countRequests("/nexum/v1/sys:space"), spaces + 1);
    QTest::qWait(300);
    QCOMPARE(w.pane->pcClientList()->count(), 0);
    QCOMPARE(refreshed.count(), 0);
    // This is the label's text before the first answer, so it shows that the late reply wrote
    // nothing.
    QCOMPARE(w.pane->availableLabel()->text(), QStringLiteral("已用"));
    // A new tick is not held back by the dropped one.
    g_sim->clearFaults();
    // Works only if dropping also cleared the mark of an open request. If it did not, this tick
    // would be skipped as an overlap and the wait would run out.
    w.pane->OnTimerRefreshDiskSize();
    QTRY_COMPARE(refreshed.count(), 1);
}

// Crumb names come from the path and crumb texts from the display path, matched from the end. The
// first crumb gets a fixed title chosen by area or category. A click joins the segments up to that
// crumb in both paths, and the last crumb leads nowhere because it is the current location.
void NavigationPaneTest::crumbs_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("display");
    QTest::addColumn<int>("ws");
    QTest::addColumn<int>("viewType");
    QTest::addColumn<QString>("crumbs");      // name:text, ...
    QTest::addColumn<int>("clicked");         // index of the crumb clicked, -1 none
    QTest::addColumn<QString>("emitted");     // path|display, or empty when nothing is emitted
    QTest::addColumn<bool>("undoRedo");

    QTest::newRow("pc root") << "backup/" << "backup/" << 3 << 7 << "backup:电脑端备份" << 0 << "" << true;
    QTest::newRow("pc folder, head")
        << "backup/u1/备份/" << "backup/家里的电脑/备份/" << 3 << 7
        << "backup:电脑端备份,u1:家里的电脑,备份:备份" << 0 << "backup/|backup/" << true;
    QTest::newRow("pc folder, middle")
        << "backup/u1/备份/a/" << "backup/家里的电脑/备份/a/" << 3 << 7
        << "backup:电脑端备份,u1:家里的电脑,备份:备份,a:a" << 2 << "backup/u1/备份/|backup/家里的电脑/备份/" << true;
    // The path has four segments and the display path three, so the surplus one joins the first
    // crumb, which is then named "backup/u1". Crumb 1 is therefore "a" in both, and a click gives
    // "backup/u1/a/" and "backup/a/".
    QTest::newRow("extra device segment")
        << "backup/u1/a/b/" << "backup/a/b/" << 0 << 0 << "backup/u1:移动端备份,a:a,b:b" << 1
        << "backup/u1/a/|backup/a/" << true;
    // A safebox inside a PC's backups is shown below that PC: four segments become five crumbs,
    // headed by "backup", with the safebox placed after the PC. Its own crumb leads to
    // "safebox/u1" without a closing slash, while deeper folders have one.
    QTest::newRow("pc safebox, 保险箱")
        << "safebox/u1/docs/x/" << "safebox/家里的电脑/docs/x/" << 3 << 7
        << "backup:电脑端备份,u1:家里的电脑,safebox:保险箱,docs:docs,x:x" << 2 << "safebox/u1|safebox/家里的电脑"
        << false;
    QTest::newRow("pc safebox, folder")
        << "safebox/u1/docs/x/" << "safebox/家里的电脑/docs/x/" << 3 << 7
        << "backup:电脑端备份,u1:家里的电脑,safebox:保险箱,docs:docs,x:x" << 3
        << "safebox/u1/docs/|safebox/家里的电脑/docs/" << false;
    // The PC's crumb lies outside the safebox, so the click swaps the first segment and leads to
    // "backup/u1/" instead of "safebox/u1/".
    QTest::newRow("pc safebox, the PC")
        << "safebox/u1/docs/" << "safebox/家里的电脑/docs/" << 3 << 7
        << "backup:电脑端备份,u1:家里的电脑,safebox:保险箱,docs:docs" << 1 << "backup/u1/|backup/家里的电脑/" << false;
    // Only a whole first segment marks a safebox. The folder "mysafebox" contains the word and
    // must keep its name and its place.
    QTest::newRow("safebox inside a name")
        << "safebox/u1/mysafebox/" << "safebox/PC/mysafebox/" << 3 << 7
        << "backup:电脑端备份,u1:PC,safebox:保险箱,mysafebox:mysafebox" << -1 << "" << false;
    // Empty segments are dropped and a backslash in the display path separates like a slash. Both
    // sides come to three segments, and the emitted paths are rebuilt with single slashes.
    QTest::newRow("double separators") << "share//a//b/" << "share//a\\b/" << 1 << 5
                                       << "share:服务器端共享,a:a,b:b" << 1 << "share/a/|share/a/" << true;
    QTest::newRow("safebox area") << "safebox/x/" << "safebox/x/" << 2 << 6 << "safebox:保险箱,x:x" << 0
                                  << "safebox/|safebox/" << false;
    QTest::newRow("last crumb inert") << "share/a/" << "share/a/" << 1 << 5 << "share:服务器端共享,a:a" << 1 << ""
                                      << true;
    QTest::newRow("category") << "backup/" << "backup/" << 0 << 2 << "pic:图片" << 0 << "" << false;
    // The display path has one segment for two in the path, so the one crumb takes both and is
    // named "share/a" while showing the area's title.
    QTest::newRow("empty display text") << "share/a/" << "share/" << 1 << 5 << "share/a:服务器端共享" << -1 << ""
                                        << true;
}

void NavigationPaneTest::crumbs()
{
    QFETCH(QString, path);
    QFETCH(QString, display);
    QFETCH(int, ws);
    QFETCH(int, viewType);
    QFETCH(QString, crumbs);
    QFETCH(int, clicked);
    QFETCH(QString, emitted);
    QFETCH(bool, undoRedo);
    HostWindow w;
    w.show();
    w.setLocation(path, display, WorkStation(ws), viewType);
    w.bar->refreshCrumbs();
    QStringList shown;
    for (PPushButton *crumb : w.bar->pathGroup()->crumbs())
        shown << crumb->objectName() + ":" + crumb->text();
    QCOMPARE(shown.join(","), crumbs);
    // Refreshing the crumbs also tells the window whether to show back and forward. In the rows
    // above they are hidden in both kinds of safebox and in a category view.
    QCOMPARE(w.undoRedoShown, undoRedo);
    if (clicked < 0)
        return;
    QSignalSpy spy(w.bar, &PathWidget::pathChanged);
    PPushButton *crumb = w.bar->pathGroup()->crumbs().at(clicked);
    QTest::mouseClick(crumb, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    // An inert crumb must emit nothing. The return also keeps the code below from reading the
    // first record of an empty spy.
    if (emitted.isEmpty()) {
        QCOMPARE(spy.count(), 0);
        return;
    }
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString() + "|" + spy.at(0).at(1).toString(), emitted);
    QCOMPARE(int(spy.at(0).at(2).value<WorkStation>()), ws);
    QCOMPARE(spy.at(0).at(3).value<PathChangedReason>(), ReasonJump);
}

void NavigationPaneTest::crumbPaint_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("scale");
    QTest::newRow("folder") << QStringLiteral("层10") << 1.0;
    QTest::newRow("latin at scale 2") << QStringLiteral("Documents 2024") << 2.0;
    // A button normally reads "&" as a shortcut mark, and rich text would hide the tags. A folder
    // may carry such a name, so it has to be drawn character by character.
    QTest::newRow("markup stays text") << QStringLiteral("<b>粗</b> & co") << 1.0;
}

// A crumb paints its text and " >" in the crumb's font and pen with the baseline at 16 (scaled),
// nothing else, also after its text changed.
void NavigationPaneTest::crumbPaint()
{
    QFETCH(QString, text);
    QFETCH(double, scale);
    PPushButton crumb(QStringLiteral("x"), scale);
    crumb.setText(text);
    // Images compare equal only with the same size and format, so both sides are brought to one
    // format and the expected image takes its size and pixel ratio from the painted one.
    const QImage painted = crumb.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage expected(painted.size(), QImage::Format_ARGB32_Premultiplied);
    expected.setDevicePixelRatio(painted.devicePixelRatio());
    // A crumb shown alone is drawn on the window colour.
    expected.fill(crumb.palette().color(QPalette::Window));
    {
        QPainter painter(&expected);
        painter.setFont(GetDpiFont(scale, 57, QStringLiteral("微软雅黑")));
        painter.setPen(crumb.currentPen());
        // A point given to drawText() is the left end of the baseline, not a corner. At scale 2 it
        // lies at 32, because the scale enlarges the font and the offsets rather than the pixel
        // ratio.
        painter.drawText(QPointF(0, 16 * scale), text + QStringLiteral(" >"));
    }
    QCOMPARE(painted, expected);
}

void NavigationPaneTest::crumbWheel()
{
    HostWindow w;
    w.show();
    QString path = "share/";
    for (int i = 0; i < 20; ++i)
        path += QStringLiteral("第%1层文件夹/").arg(i);
    w.setLocation(path, path, ShareStation, 5);
    w.bar->refreshCrumbs();
    // One crumb for "share" and twenty for the folders.
    QCOMPARE(w.bar->pathGroup()->crumbs().size(), 21);
    QScrollBar *bar = w.bar->pathGroup()->crumbScrollBar();
    // The deepest crumbs come into view by themselves.
    QTRY_VERIFY(bar->maximum() > 100);
    QTRY_COMPARE(bar->value(), bar->maximum());
    const int end = bar->maximum();
    PathGroup *group = w.bar->pathGroup();
    // A delta of 120 is one notch of a usual wheel and moves the row by 30 px. The event has to be
    // accepted at both ends too, or it would go on to the parent widget.
    auto wheel = [group](int delta) {
        QWheelEvent event(QPointF(10, 10), group->mapToGlobal(QPoint(10, 10)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(group, &event);
        QVERIFY(event.isAccepted());
    };
    wheel(120);
    QCOMPARE(bar->value(), end - 30);
    wheel(-120);
    QCOMPARE(bar->value(), end);
    wheel(-120);
    QCOMPARE(bar->value(), end);
    // The division rounds down, so one extra notch covers the remainder and another pushes against
    // the start. For an end of 1000 that makes 35 notches or 1050 px, and the value must stop at
    // 0.
    for (int i = 0; i < end / 30 + 2; ++i)
        wheel(120);
    QCOMPARE(bar->value(), 0);
}

// Moving between deep and shallow locations rewrites the same crumbs: none pile up, the spare
// ones neither show nor take room, and the crumb clicked keeps the keyboard focus.
void NavigationPaneTest::crumbsAreKeptAcrossLocations()
{
    HostWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The window routes a crumb's click back into its location, as the main window does.
    connect(w.bar, &PathWidget::pathChanged, &w,
            [&w](QString path, QString display, WorkStation ws, PathChangedReason) {
                w.setLocation(path, display, ws, w.viewType);
                // This runs inside the click's own signal, while the clicked crumb is still
                // handling the mouse. Rewriting the crumbs in place keeps that crumb alive;
                // deleting and rebuilding them here would pull it away under its own event.
                w.bar->refreshCrumbs();
            });
    QString deep = "share/";
    for (int i = 0; i < 20; ++i)
        deep += QStringLiteral("层%1/").arg(i);
    PathGroup *group = w.bar->pathGroup();
    auto shown = [group] {
        QStringList texts;
        for (PPushButton *crumb : group->crumbs())
            texts << crumb->objectName() + ":" + crumb->text();
        return texts.join(",");
    };
    // findChildren() also returns the spare crumbs that are hidden, whereas crumbs() lists just
    // the ones in use. The difference shows a spare crumb left visible by mistake.
    auto visibleCrumbs = [group] {
        int n = 0;
        for (PPushButton *crumb : group->findChildren<PPushButton *>())
            n += crumb->isVisible();
        return n;
    };

    // The first round creates the crumbs and the later ones have to reuse them, so leftovers in
    // number or in properties come to light from the second round on.
    for (int round = 0; round < 3; ++round) {
        w.setLocation(deep, deep, ShareStation, 5);
        w.bar->refreshCrumbs();
        QCOMPARE(group->crumbs().size(), 21);
        QCOMPARE(visibleCrumbs(), 21);
        QTRY_VERIFY(group->crumbScrollBar()->maximum() > 100);
        QTRY_COMPARE(group->crumbScrollBar()->value(), group->crumbScrollBar()->maximum());

        // A click in the middle: the levels below it go, the clicked crumb stays with the focus.
        PPushButton *middle = group->crumbs().at(5);
        QTest::mouseClick(middle, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
        // Crumb 0 is "share", so crumb 5 is the fifth folder, "层4". Six crumbs remain and fifteen
        // become spare.
        QCOMPARE(w.path, QStringLiteral("share/层0/层1/层2/层3/层4/"));
        QCOMPARE(group->crumbs().size(), 6);
        QCOMPARE(group->crumbs().at(5), middle);
        QVERIFY(middle->hasFocus());
        QCOMPARE(visibleCrumbs(), 6);
        // The row follows the move at once: the next paint shows the crumbs left, not the old
        // scroll position where the levels that went used to be.
        QWidget *viewport = middle->parentWidget()->parentWidget();
        QVERIFY(viewport->rect().intersects(QRect(middle->mapTo(viewport, QPoint(0, 0)), middle->size())));

        // Another area with other names at the same depth.
        w.setLocation("backup/u1/备份/", "backup/家里的电脑/备份/", PcStation, 7);
        w.bar->refreshCrumbs();
        QCOMPARE(shown(), QStringLiteral("backup:电脑端备份,u1:家里的电脑,备份:备份"));
        QCOMPARE(visibleCrumbs(), 3);
        // The hidden crumbs take no room: the short row fits without scrolling, at once.
        QCOMPARE(group->crumbScrollBar()->maximum(), 0);
        // At the end of each round this same crumb was the safebox one and had the property set.
        // From the second round on, this fails if reuse does not clear it.
        QVERIFY(!group->crumbs().at(2)->property("bPcSafebox").toBool());

        w.setLocation("safebox/u1/docs/", "safebox/家里的电脑/docs/", PcStation, 7);
        w.bar->refreshCrumbs();
        QCOMPARE(shown(), QStringLiteral("backup:电脑端备份,u1:家里的电脑,safebox:保险箱,docs:docs"));
        // The mark begins at the safebox crumb. The PC before it stays unmarked, because its click
        // has to lead back to the backups.
        QVERIFY(!group->crumbs().at(1)->property("bPcSafebox").toBool());
        QVERIFY(group->crumbs().at(2)->property("bPcSafebox").toBool());
        QVERIFY(group->crumbs().at(3)->property("bPcSafebox").toBool());
    }
    // Never more crumbs than the deepest location needed.
    QCOMPARE(group->findChildren<PPushButton *>().size(), 21);
}

void NavigationPaneTest::barVisibility_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("ws");
    QTest::addColumn<int>("viewType");
    QTest::addColumn<bool>("timeAxisMode");
    QTest::addColumn<bool>("filterRow");
    QTest::addColumn<bool>("sortEnabled");
    QTest::addColumn<bool>("modeEnabled");
    QTest::addColumn<bool>("headerSortable");
    QTest::addColumn<QString>("page");  // the filter page shown, or "crumbs"

    // Sorting is off where the entries are devices or a device's top folders, as in "backup/" and
    // "backup/u1/", and on from the next level down. Shares and a PC's safebox can be sorted from
    // their first level.
    QTest::newRow("pc root") << "backup/" << 3 << 7 << false << false << false << true << false << "crumbs";
    QTest::newRow("pc client") << "backup/u1/" << 3 << 7 << false << false << false << true << false << "crumbs";
    QTest::newRow("pc folder") << "backup/u1/备份/" << 3 << 7 << false << false << true << true << true << "crumbs";
    QTest::newRow("mobile client") << "backup/p1/" << 0 << 0 << false << false << false << true << false << "crumbs";
    QTest::newRow("mobile folder") << "backup/p1/相册/" << 0 << 0 << false << false << true << true << true
                                   << "crumbs";
    QTest::newRow("pc safebox") << "safebox/u1" << 3 << 7 << false << false << true << true << true << "crumbs";
    QTest::newRow("share root") << "share/" << 1 << 5 << false << false << true << true << true << "crumbs";
    QTest::newRow("documents") << "backup/" << 0 << 1 << false << true << true << true << true << "doc";
    QTest::newRow("pictures") << "backup/" << 0 << 2 << false << true << true << true << true << "time";
    // The time line has its own order, so the sort and mode buttons are off even though a category
    // can otherwise be sorted. The header setting is separate and stays on.
    QTest::newRow("videos on the time line") << "backup/" << 0 << 4 << true << true << false << false << true
                                             << "time";
}

void NavigationPaneTest::barVisibility()
{
    QFETCH(QString, path);
    QFETCH(int, ws);
    QFETCH(int, viewType);
    QFETCH(bool, timeAxisMode);
    QFETCH(bool, filterRow);
    QFETCH(bool, sortEnabled);
    QFETCH(bool, modeEnabled);
    QFETCH(bool, headerSortable);
    QFETCH(QString, page);
    HostWindow w;
    w.show();
    // Set before the location change is handled, since that is when the bar decides on its buttons
    // and pages.
    g_config.timeAxisMode = timeAxisMode;
    w.setLocation(path, path, WorkStation(ws), viewType);
    w.bar->handlePathChanged(path, path, WorkStation(ws), ReasonJump);
    QCOMPARE(w.bar->filterRow()->isVisible(), filterRow);
    QCOMPARE(w.bar->sortButton()->isEnabled(), sortEnabled);
    QCOMPARE(w.bar->modeButton()->isEnabled(), modeEnabled);
    QCOMPARE(w.bar->isHeaderSortable(), headerSortable);
    // The crumbs, the document page and the time page take the same place, so each row expects one
    // of them and checks that the other two are hidden. The client box goes with the filter row.
    QCOMPARE(w.bar->pathGroup()->isVisible(), page == "crumbs");
    QCOMPARE(w.bar->docPage()->isVisible(), page == "doc");
    QCOMPARE(w.bar->timeAxisPage()->isVisible(), page == "time");
    QCOMPARE(w.bar->clientBox()->isVisible(), filterRow);
}

void NavigationPaneTest::clientCombo()
{
    g_sim->addBackupClient(g_session.uid, "a0000000000000000000000000000001", "android", "我的手机");
    g_sim->addBackupClient(g_session.uid, "c0000000000000000000000000000001", "ios", "我的iPhone");
    g_sim->addBackupClient(g_session.uid, "b0000000000000000000000000000001", "windows", "家里的电脑");
    HostWindow w;
    w.show();
    QCOMPARE(w.bar->clientCombo()->count(), 1);
    QCOMPARE(w.bar->clientCombo()->currentText(), QStringLiteral("所有设备"));
    // Before the first listing the choice has no uuid at all. After a refill the same text stands
    // for "all", so the two states can be told apart.
    QVERIFY(w.bar->getCurrentUuid().isEmpty());

    auto items = [&w] {
        QStringList texts;
        for (int i = 0; i < w.bar->clientCombo()->count(); ++i)
            texts << w.bar->clientCombo()->itemText(i);
        return texts;
    };
    // Pictures: every client but the PCs (this one and "家里的电脑").
    w.setLocation("backup/", "backup/", MobileStation, 2);
    w.bar->onCheckUuid();
    QTRY_COMPARE(g_config.backupClients.size(), 5);
    QCOMPARE(items(), (QStringList{"所有设备", "我的手机", "我的iPhone"}));
    QCOMPARE(w.bar->getCurrentUuid(), QStringLiteral("all"));
    QCOMPARE(w.refreshes, 0);  // the refill lists nothing again
    QCOMPARE(w.bar->comboTextLabel()->text(), QStringLiteral("所有设备"));

    // The user picks the iPhone: a new listing, and the type of that client.
    w.bar->clientCombo()->setCurrentIndex(2);
    QCOMPARE(w.refreshes, 1);
    QCOMPARE(w.bar->getCurrentClientType(), QStringLiteral("ios"));
    QCOMPARE(w.bar->clientCombo()->toolTip(), QStringLiteral("我的iPhone"));
    // Videos keep it.
    w.setLocation("backup/", "backup/", MobileStation, 4);
    // The stored list is emptied so that the next wait really waits. It still holds five clients
    // from the last answer, and the size check would otherwise pass before the new one arrived.
    g_config.backupClients.clear();
    w.bar->onCheckUuid();
    QTRY_COMPARE(g_config.backupClients.size(), 5);
    QCOMPARE(w.bar->getCurrentUuid(), QStringLiteral("c0000000000000000000000000000001"));
    // Documents have no iPhone entries: back to "所有设备", still without a listing.
    w.setLocation("backup/", "backup/", MobileStation, 1);
    g_config.backupClients.clear();
    w.bar->onCheckUuid();
    QTRY_COMPARE(g_config.backupClients.size(), 5);
    QCOMPARE(items(), (QStringList{"所有设备", "我的手机"}));
    QCOMPARE(w.bar->getCurrentUuid(), QStringLiteral("all"));
    QCOMPARE(w.bar->comboTextLabel()->text(), QStringLiteral("所有设备"));
    // Falling back to all devices changed the selection but caused no listing: the one counted is
    // still the user's own choice. The caller of the refill lists the files itself.
    QCOMPARE(w.refreshes, 1);

    // A failed listing keeps the combo.
    g_sim->setFault("/nexum/v1/backup:list", {.errorCode = -40001});
    const int before = countRequests("/nexum/v1/backup:list");
    w.bar->onCheckUuid();
    QTRY_COMPARE(countRequests("/nexum/v1/backup:list"), before + 1);
    QTest::qWait(100);
    QCOMPARE(items(), (QStringList{"所有设备", "我的手机"}));

    // A long name shows elided, whole in the tooltip.
    const QString longName = QStringLiteral("一个名字非常非常非常长的安卓手机");
    // The slot is called directly, so no client of that name is needed in the combo. U+2026 is the
    // ellipsis that ends a shortened text.
    w.bar->OnComboBoxCurrentTextChanged(longName);
    QVERIFY(w.bar->comboTextLabel()->text().endsWith(QChar(0x2026)));
    QCOMPARE(w.bar->clientCombo()->toolTip(), longName);
}

void NavigationPaneTest::filtersAndReset()
{
    HostWindow w;
    w.show();
    w.setLocation("backup/", "backup/", MobileStation, 1);
    w.bar->fileTypeChanged("doc");
    QVERIFY(w.bar->docPage()->isVisible());
    QVERIFY(!w.bar->audioPage()->isVisible());
    // The spy runs from before the click on the document type to the groupings. The count of two
    // further down therefore also shows that the document filter and the switches of category emit
    // no view change.
    QSignalSpy views(w.bar, &PathWidget::OnViewChangedSignal);
    click(w.bar->docButtons().at(4));
    QCOMPARE(g_config.fileType, QStringLiteral("pdf"));
    QCOMPARE(w.refreshes, 1);

    // Music shows its grouping page; pictures offer the time line.
    w.setLocation("backup/", "backup/", MobileStation, 3);
    w.bar->fileTypeChanged("audio");
    QVERIFY(w.bar->audioPage()->isVisible());
    QVERIFY(w.bar->singerButton()->isEnabled());
    QVERIFY(w.bar->albumButton()->isEnabled());
    w.setLocation("backup/", "backup/", MobileStation, 2);
    w.bar->fileTypeChanged("pic");
    QVERIFY(w.bar->timeAxisPage()->isVisible());
    QVERIFY(w.bar->timeAxisButton()->isEnabled());
    QVERIFY(w.bar->allButton()->isChecked());

    // The groupings themselves, as the time line uses them.
    w.bar->OnTimeAxisBtnGroupSlot(w.bar->singerButton(), true);
    QCOMPARE(int(g_config.audioGroupMode), 1);
    QVERIFY(!w.bar->sortButton()->isEnabled());
    w.bar->OnTimeAxisBtnGroupSlot(w.bar->audioAllButton(), true);
    QCOMPARE(int(g_config.audioGroupMode), 0);
    QVERIFY(w.bar->sortButton()->isEnabled());
    QCOMPARE(views.count(), 2);
    QCOMPARE(views.at(0).at(0).value<char>(), char(3));
    QCOMPARE(views.at(1).at(0).value<char>(), char(1));

    // Leaving the box resets the document type silently.
    views.clear();
    // The document type was "pdf" since the click above, so the reset has something to undo. The
    // refresh count stays at 1, because a listing would be pointless while the box is being left.
    w.bar->resetFilters();
    QCOMPARE(g_config.fileType, QStringLiteral("docall"));
    QVERIFY(w.bar->docButtons().at(0)->isChecked());
    QCOMPARE(w.refreshes, 1);
    QCOMPARE(views.count(), 0);
}

void NavigationPaneTest::sortMenu()
{
    SortMenu menu;
    QVERIFY(menu.byNameAction()->isChecked());
    QVERIFY(menu.ascendingAction()->isChecked());
    menu.setSortState(3, 1);
    QVERIFY(menu.byDurationAction()->isChecked());
    QVERIFY(menu.descendingAction()->isChecked());
    // Moves the check away from duration first, so that the next call has to bring it back itself.
    // Values outside the range still choose an entry: 7 gives duration, and a direction of 2 gives
    // ascending.
    menu.setSortState(1, 0);
    menu.setSortState(7, 2);
    QVERIFY(menu.byDurationAction()->isChecked());
    QVERIFY(menu.ascendingAction()->isChecked());
    // The checked entry still emits when triggered.
    QSignalSpy byTime(&menu, &SortMenu::sortbytime);
    menu.setSortState(1, 0);
    // The entry is already checked at the first trigger, so neither one changes its state. Two
    // signals are expected, which a connection to the change of state would not give.
    menu.byTimeAction()->trigger();
    menu.byTimeAction()->trigger();
    QCOMPARE(byTime.count(), 2);

    // The bar names the time entry and shows duration by the area and view type.
    HostWindow w;
    w.show();
    struct Row {
        WorkStation ws;
        int viewType;
        const char *timeText;
        bool duration;
    };
    const Row rows[] = {{ShareStation, 5, "时间", false},
                        {PcStation, 7, "上传时间", false},
                        {MobileStation, 4, "上传时间", true},
                        {MobileStation, 2, "上传时间", false}};
    g_config.sortTypeOne = 2;
    g_config.sortTypeTwo = 1;
    // The path is the same in all rows, so just the area and the view type can make the
    // difference. The saved sort, 2 and 1, has to show as size and descending each time the menu
    // opens.
    for (const Row &row : rows) {
        w.setLocation("share/", "share/", row.ws, row.viewType);
        QString timeText;
        bool duration = false;
        bool sizeChecked = false;
        // The click opens the menu and does not return until it is closed, so the timer is started
        // first and reads the menu from inside that wait. The values are copied out for the checks
        // after the click, and closing the menu lets the click return.
        QTimer::singleShot(50, this, [&] {
            SortMenu *shown = w.bar->sortMenu();
            timeText = shown->byTimeAction()->text();
            duration = shown->byDurationAction()->isVisible();
            sizeChecked = shown->bySizeAction()->isChecked() && shown->descendingAction()->isChecked();
            shown->close();
        });
        click(w.bar->sortButton());
        QCOMPARE(timeText, QString::fromUtf8(row.timeText));
        QCOMPARE(duration, row.duration);
        QVERIFY(sizeChecked);
    }
}

void NavigationPaneTest::screenshots()
{
    g_sim->setFault("/nexum/v1/file:list",
                    {.replyBody = pcList({{"pc1", "家里的电脑", 0}, {kSelf, "本机", 0}, {"pc3", "旧电脑", 1}})});
    for (const double scale : {1.0, 2.0}) {
        // The scale is put into the settings before the window is built and then applied to the
        // pane and the bar, so widgets that read it while being created agree with those that are
        // told later.
        g_config.dpiScale = scale;
        HostWindow w;
        w.resize(int(1040 * scale), int(560 * scale));
        w.pane->applyDpiScale(scale);
        w.bar->applyDpiScale(scale);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.pane->loadPcClients();
        QTRY_COMPARE(w.pane->pcClientList()->count(), 3);
        w.pane->applyDpiScale(scale);
        w.pane->syncSelection("backup/家里的电脑/", PcStation);
        w.setLocation("backup/pc1/备份/照片/", "backup/家里的电脑/备份/照片/", PcStation, 7);
        w.bar->handlePathChanged(w.path, w.display, w.ws, ReasonJump);
        const QString suffix = scale > 1 ? "@2x" : "";
        // Gives the row of crumbs time to be laid out and scrolled to its end before the picture
        // is taken.
        QTest::qWait(100);
        QVERIFY(w.grab().save(navkit::screenshotPath("pane-crumbs" + suffix + ".png")));

        click(entry(w, "doc"));
        w.setLocation("backup/", "backup/", MobileStation, 1);
        w.bar->fileTypeChanged("doc");
        QTest::qWait(50);
        QVERIFY(w.grab().save(navkit::screenshotPath("pane-filter-row" + suffix + ".png")));

        w.setLocation("backup/", "backup/", MobileStation, 4);
        // As in sortMenu(), the timer has to be running before the click, which stays inside the
        // open menu until the timer closes it.
        QTimer::singleShot(100, this, [&] {
            SortMenu *menu = w.bar->sortMenu();
            QVERIFY(menu->grab().save(navkit::screenshotPath("sort-menu" + suffix + ".png")));
            menu->close();
        });
        click(w.bar->sortButton());
    }
    g_config.dpiScale = 1.0;
}

// A main of its own is needed because the box must be running before the first test signs in. It
// is declared first and so destroyed last, after the test object and the application that may
// still talk to it.
int main(int argc, char **argv)
{
    boxsim::BoxSim sim;
    if (!sim.start())
        qFatal("the box double did not start");
    g_sim = &sim;
    QApplication app(argc, argv);
    // Widgets ask for a font that this platform may lack. The substitute has the Chinese glyphs,
    // so texts are measured and the screenshots drawn with real characters.
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
    NavigationPaneTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_navigation_pane.moc"
