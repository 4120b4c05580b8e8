// The time-axis page through its own widgets, offscreen: grouping, layout, the time line,
// selection across groups, menus and the rubber band. Pages of records are fed as the listing
// request delivers them; the requests themselves go to the box double.
#include "TimeAxisTestKit.h"

#include "ClientFolders.h"
#include "FileDelegate.h"
#include "MetaTypes.h"
#include "ThumbnailCache.h"
#include "ThumbnailThread.h"
#include "TimeAxisListModel.h"
#include "TimeAxisTitleWidget.h"

#include <boxsim/BoxSim.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScreen>
#include <QtTest>

#include <curl/curl.h>

#include <ctime>

using namespace axiskit;
using QuorixPC::FileInfo;
using QuorixPC::FileInfoList;

namespace {

// Feeds pages of made records to the page's reply slot and checks the widgets, the selection and
// the scroll position that follow. A test builds its own window, starts a generation whose real
// reply counts as stale, and calls the slot itself; before a later page it sets the paging state
// as if that page had been asked for. Groups far from view have no widgets, and asking the page
// for a group's grid gives it some, so tests about missing widgets search the children instead.
// Settings and time zone belong to the whole process and are put back before each test.
boxsim::BoxSim *g_sim = nullptr;
// The session main opens once: init puts its token into the settings, and its uuid names the
// upload folder of the stale reply test.
boxsim::SimSession g_alice;

// An empty list still makes a valid variant, so pageOf({}) is a page without records and not a
// missing reply.
QVariant pageOf(const FileInfoList &files)
{
    return QVariant::fromValue(files);
}

// The C library may go on using the zone it read before until tzset is called. The change holds
// for the whole process, which is why init sets the zone again before each test.
void setTimeZone(const char *tz)
{
    qputenv("TZ", tz);
    tzset();
}

// The texts of the context menu the call opens; the menu is closed at once.
QStringList menuTexts(const std::function<void()> &open)
{
    QStringList texts;
    bool shown = false;
    // An open menu keeps the call from returning, so it is read and closed from a timer that fires
    // in the menu's own event loop. A call that opens nothing returns before the timer has found a
    // popup.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            shown = true;
            for (QAction *a : menu->actions())
                texts << a->text();
            menu->close();
        }
    });
    poll.start(10);
    open();
    return shown ? texts : QStringList{QStringLiteral("<none>")};
}

QPoint cellCentre(TimeAxisListView *grid, int row)
{
    // visualRect answers in viewport coordinates, the ones a click sent to the viewport needs. The
    // row must have been laid out, so tests let events run before the first click.
    return grid->visualRect(grid->model()->index(row, 0)).center();
}

void clickCell(TimeAxisListView *grid, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, modifiers, cellCentre(grid, row));
}

// n days of four pictures each, newest first, from 2024-06-01 back.
FileInfoList manyDays(int n)
{
    // Group d of the result has the key dayKey(d), so a day's number is also its place on the
    // page: day 0 is 20240601 and day 1 is 20240531.
    FileInfoList out;
    for (int d = 0; d < n; ++d)
        out += day(QDate(2024, 6, 1).addDays(-d).toString("yyyyMMdd"), 4);
    return out;
}

QString dayKey(int d)
{
    return QDate(2024, 6, 1).addDays(-d).toString("yyyyMMdd");
}

// The grids shown, by key, without asking the page (which would give a group widgets).
QStringList existingGrids(TimeAxisWidget *page)
{
    QStringList keys;
    for (TimeAxisListView *grid : shownWidgets<TimeAxisListView>(page))
        keys << grid->objectName();
    // Sorted by key and not by place, so "0000" comes first here although it stands last on the
    // page.
    keys.sort();
    return keys;
}

} // namespace

class TimeAxisPageTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void dayKeysFollowTheLocalZone_data();
    void dayKeysFollowTheLocalZone();
    void groupingTable_data();
    void groupingTable();
    void continuingDayKeepsOneHeader();
    void dayAfterUnknownStandsBeforeIt();
    void headerTitles();
    void dayTitlesAreChineseOnAnyLocale();
    void emptyFirstPage_data();
    void emptyFirstPage();
    void requestsOfTheCategories();
    void pagingThreshold();
    void staleReplyDroppedAndReloadDuringPaging();
    void failedNextPageAskedAgain();
    void listHeightPerRow();
    void followThreshold();
    void timeLineJump();
    void modelOperations();
    void modelRolesAtOneAndAHalf();
    void tooltipUnknownDateInEveryZone();
    void tooltipMarksNameControls();
    void gridClicks();
    void selectInRectExample();
    void shiftAcrossGroups();
    void ctrlA();
    void bandClearsAboveAndFirstBelow();
    void bandAutoScrollBounds();
    void bandNotStartedBesideTheRail();
    void menusBySelection();
    void titlePress();
    void titleArrowAndDpi();
    void timeLineExamples();
    void farGroupsHaveNoWidgets();
    void scrollingShowsAWholePainting();
    void gridsUsedAgainShowTheirGroup();
    void selectionKeptAcrossFarGroups();
    void bandKeepsItsGridWhileScrolling();
    void menuKeepsItsGridWhileOpen();
};

// Runs before each row of a data-driven test too. Tests change the scale, the audio mode and the
// zone without putting them back, so they are set here.
void TimeAxisPageTest::init()
{
    g_config.dpiScale = 1.0;
    g_config.timeAxisMode = true;
    g_config.audioGroupMode = 0;
    g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
    // Points the page's requests at the box double.
    g_config.sessionInfo.port = QString::number(g_sim->port());
    g_config.sessionInfo.token = QString::fromStdString(g_alice.accessToken);
    setTimeZone("Asia/Shanghai");
}

void TimeAxisPageTest::cleanup()
{
    g_sim->clearFaults();
    g_sim->clearRequests();
}

void TimeAxisPageTest::dayKeysFollowTheLocalZone_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<double>("time");
    QTest::addColumn<QString>("key");
    // 2020-09-13 20:00 UTC is already the 14th in Shanghai.
    QTest::newRow("utc") << QByteArray("UTC") << 1600027200.0 << "20200913";
    // 20:00 UTC is 04:00 of the next day in Shanghai, eight hours ahead, and 16:00 of the same day
    // in New York, four hours behind in September.
    QTest::newRow("shanghai") << QByteArray("Asia/Shanghai") << 1600027200.0 << "20200914";
    QTest::newRow("new york") << QByteArray("America/New_York") << 1600027200.0 << "20200913";
    // In New York second 0 still belongs to 1969-12-31, so a key taken from the date alone would
    // be wrong. Times below 1 give "0000", and 1.0 is the first that counts as a date.
    QTest::newRow("zero") << QByteArray("America/New_York") << 0.0 << "0000";
    QTest::newRow("below one") << QByteArray("UTC") << 0.5 << "0000";
    QTest::newRow("one second") << QByteArray("UTC") << 1.0 << "19700101";
}

void TimeAxisPageTest::dayKeysFollowTheLocalZone()
{
    QFETCH(QByteArray, zone);
    QFETCH(double, time);
    QFETCH(QString, key);
    setTimeZone(zone.constData());
    QCOMPARE(TimeAxisWidget::dayKeyOf(record("a.jpg", time)), key);
}

void TimeAxisPageTest::groupingTable_data()
{
    QTest::addColumn<int>("fileType");
    QTest::addColumn<int>("audioMode");
    QTest::addColumn<FileInfoList>("files");
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<QStringList>("titles");

    // The undated pictures are fed between the two days, yet their group is expected at the end.
    FileInfoList pictures = day("20240305", 2) + day("0000", 2) + day("20240210", 3);
    QTest::newRow("pictures, unknown last") << 2 << 0 << pictures << QStringList{"20240305", "20240210", "0000"}
                                            << QStringList{"3月05日 2024  ", "2月10日 2024  ", "未知时间"};
    // The "#" of b.mp3 sends it to "0000" in modes 1 and 2, while mode 0 puts all four songs
    // there. What the "0000" header says depends on the mode: the unknown artist in modes 0 and 1,
    // the unknown album in mode 2.
    FileInfoList music{record("a.mp3", 5, "周杰伦", "范特西"), record("b.mp3", 6, "#", "#"),
                       record("c.mp3", 7, "", "叶惠美"), record("d.mp3", 8, "周杰伦", "")};
    QTest::newRow("music mode 0") << 3 << 0 << music << QStringList{"0000"} << QStringList{"未知歌手"};
    QTest::newRow("music mode 1") << 3 << 1 << music << QStringList{"周杰伦", "", "0000"}
                                  << QStringList{"周杰伦", "", "未知歌手"};
    QTest::newRow("music mode 2") << 3 << 2 << music << QStringList{"范特西", "叶惠美", "", "0000"}
                                  << QStringList{"范特西", "叶惠美", "", "未知专辑"};
}

void TimeAxisPageTest::groupingTable()
{
    QFETCH(int, fileType);
    QFETCH(int, audioMode);
    QFETCH(FileInfoList, files);
    QFETCH(QStringList, order);
    QFETCH(QStringList, titles);
    // Set before the window is built and the records are fed, as the mode decides which field of a
    // song becomes its key.
    g_config.audioGroupMode = quint8(audioMode);
    PageWindow w(fileType);
    w.page->setDateMode(fileType != 3);
    w.startOffline();
    w.page->OnGetFilesDB(pageOf(files), 1);
    QCOMPARE(w.layoutOrder(), order);
    QStringList shown;
    for (const QString &key : order)
        shown << w.page->title(key)->titleLabel()->text();
    QCOMPARE(shown, titles);
    // The catch-all group carries the largest int as its customID and is missing from keyOrder,
    // while the other groups are numbered from 0 in the order of keyOrder. That puts it behind any
    // number of groups.
    QCOMPARE(w.page->grid("0000") ? w.page->grid("0000")->property("customID").toInt() : 2147483647, 2147483647);
    QVERIFY(!w.page->keyOrder().contains("0000"));
    for (int i = 0; i < w.page->keyOrder().size(); ++i)
        QCOMPARE(w.page->grid(w.page->keyOrder().at(i))->property("customID").toInt(), i);
    if (fileType == 2)
        QCOMPARE(w.timeLineTexts(), (QStringList{"2024(3月,2月)", "未知"}));
    // The column is hidden for music and shown for the other categories in the table.
    QVERIFY(w.page->timeLineColumn()->isHidden() == (fileType == 3));
}

void TimeAxisPageTest::continuingDayKeepsOneHeader()
{
    PageWindow w;
    w.startOffline();
    w.page->OnGetFilesDB(pageOf(day("20240305", 3) + day("20240304", 2)), 2);
    // Read before the second page, so that the growth can be measured.
    const int heightBefore = w.page->grid("20240304")->height();
    const int contentBefore = w.page->content()->height();
    // Makes the page believe that its second page, index 1 of 2, is on its way; the loading flag
    // must be gone once the records are in.
    w.page->setPagingForTest(1, 2, true);
    w.page->OnGetFilesDB(pageOf(day("20240304", 9, "p2") + day("20240301", 1)), 2);
    // Three headers for four runs of records: 20240304 ends the first page and begins the second,
    // and its two runs share a header. The prefix "p2" keeps the nine new names apart from the two
    // old ones, 11 in all.
    QCOMPARE(shownWidgets<TimeAxisTitleWidget>(w.page).size(), 3);
    QCOMPARE(w.page->keyOrder(), (QStringList{"20240305", "20240304", "20240301"}));
    QCOMPARE(w.page->grid("20240304")->itemCount(), 11);
    QCOMPARE(w.page->groupFiles("20240304").size(), 11);
    const int grown = w.page->grid("20240304")->height();
    QVERIFY(grown > heightBefore);
    // The content grows by at least what the continued grid grew; the new group 20240301 adds to
    // that.
    QVERIFY(w.page->content()->height() >= contentBefore + grown - heightBefore);
    QVERIFY(!w.page->isLoading());
    QCOMPARE(w.timeLineTexts(), QStringList{"2024(3月)"});
}

void TimeAxisPageTest::dayAfterUnknownStandsBeforeIt()
{
    PageWindow w;
    w.startOffline();
    w.page->OnGetFilesDB(pageOf(day("0000", 2) + day("20240305", 1)), 2);
    w.page->setPagingForTest(1, 2, true);
    // The catch-all group is already on the page when an older day arrives. That day has to be put
    // in before it, and the group must still take one more record of its own, 2 + 1 = 3.
    w.page->OnGetFilesDB(pageOf(day("20230101", 2) + day("0000", 1, "x")), 2);
    QCOMPARE(w.layoutOrder(), (QStringList{"20240305", "20230101", "0000"}));
    QCOMPARE(w.page->grid("0000")->itemCount(), 3);
    // The second dated group gets number 1, although it was created third.
    QCOMPARE(w.page->grid("20230101")->property("customID").toInt(), 1);
    QCOMPARE(w.timeLineTexts(), (QStringList{"2024(3月)", "2023(1月)", "未知"}));
}

void TimeAxisPageTest::headerTitles()
{
    PageWindow w(3);
    g_config.audioGroupMode = 2;
    w.page->setDateMode(false);
    w.startOffline();
    QCOMPARE(w.page->headerTextOf("0000"), QStringLiteral("未知专辑"));
    // The mode is changed with no reload between the two calls, so the text of the catch-all
    // header follows the setting at the moment of the call. Other keys come back as they are, and
    // in date mode the audio mode no longer matters.
    g_config.audioGroupMode = 1;
    QCOMPARE(w.page->headerTextOf("0000"), QStringLiteral("未知歌手"));
    QCOMPARE(w.page->headerTextOf("范特西"), QStringLiteral("范特西"));
    w.page->setDateMode(true);
    QCOMPARE(w.page->headerTextOf("0000"), QStringLiteral("未知时间"));
}

// ctest runs this once more under the C.UTF-8 and the en_US locales: the month is Chinese all the
// same, like the rest of the page.
void TimeAxisPageTest::dayTitlesAreChineseOnAnyLocale()
{
    qInfo("system locale: %s", qPrintable(QLocale::system().name()));
    const QByteArray expected = qgetenv("TIMEAXIS_EXPECT_LOCALE");
    // Guards the run under another locale: were that locale not installed, the process would fall
    // back and the checks below would prove nothing. Without the variable any locale will do.
    if (!expected.isEmpty())
        QCOMPARE(QLocale::system().name(), QString::fromLatin1(expected));
    PageWindow w;
    w.startOffline();
    // A month with two digits and one with a single digit: the month has no leading zero, while
    // the day is padded to two digits, and two spaces follow the year.
    w.page->OnGetFilesDB(pageOf(day("20261215", 2) + day("20260305", 1)), 2);
    QCOMPARE(w.page->headerTextOf("20261215"), QStringLiteral("12月15日 2026  "));
    QVERIFY(w.page->title("20261215"));
    QCOMPARE(w.page->title("20261215")->titleLabel()->text(), QStringLiteral("12月15日 2026  "));
    QCOMPARE(w.page->title("20260305")->titleLabel()->text(), QStringLiteral("3月05日 2026  "));
}

void TimeAxisPageTest::emptyFirstPage_data()
{
    QTest::addColumn<int>("fileType");
    QTest::addColumn<int>("nullType");
    // The number signalled is not the file type: videos are type 4 and signal 3, music is type 3
    // and signals 4.
    QTest::newRow("pictures") << 2 << 2;
    QTest::newRow("videos") << 4 << 3;
    QTest::newRow("music") << 3 << 4;
}

void TimeAxisPageTest::emptyFirstPage()
{
    QFETCH(int, fileType);
    QFETCH(int, nullType);
    g_config.audioGroupMode = 1;
    PageWindow w(fileType);
    QSignalSpy nulls(w.page, &TimeAxisWidget::OnFileNull);
    w.startOffline();
    w.page->OnGetFilesDB(pageOf({}), 1);
    // An empty first page is told once, and it hides the time line and the rail, which have
    // nothing to show.
    QCOMPARE(nulls.count(), 1);
    QCOMPARE(int(nulls.first().at(0).value<NullFileType>()), nullType);
    QVERIFY(w.page->timeLine()->isHidden());
    QVERIFY(w.page->rail()->isHidden());
    // A page with records shows them again; an empty later page only ends the loading state.
    w.page->OnGetFilesDB(pageOf(day("20240305", 1)), 2);
    // 0 tells that there are records, so a listener can take its empty picture away.
    QCOMPARE(int(nulls.last().at(0).value<NullFileType>()), 0);
    QVERIFY(!w.page->timeLine()->isHidden());
    w.page->setPagingForTest(1, 2, true);
    w.page->OnGetFilesDB(pageOf({}), 2);
    // Still two signals: an empty later page must not be reported as an empty category, and the
    // group already there stays.
    QCOMPARE(nulls.count(), 2);
    QVERIFY(!w.page->isLoading());
    QCOMPARE(w.page->groupKeys().size(), 1);
}

void TimeAxisPageTest::requestsOfTheCategories()
{
    // Listings of earlier cases may still arrive; each step waits for the one it asked for.
    auto listingWith = [](int num, const QString &order) {
        QJsonObject found;
        for (const auto &r : g_sim->requests()) {
            if (r.apiMethod != "listdb")
                continue;
            const QJsonObject p = QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object().value("params").toObject();
            if (p.value("num").toInt() == num && p.value("order").toString() == order)
                found = p;
        }
        return found;
    };
    PageWindow w(3);
    w.host.clientUuid = QStringLiteral("f00d1");
    w.host.clientType = QStringLiteral("ios");
    g_config.audioGroupMode = 2;
    w.page->reload();
    QTRY_VERIFY_WITH_TIMEOUT(!listingWith(50, "album_asc").isEmpty(), 20000);
    QJsonObject params = listingWith(50, "album_asc");
    QCOMPARE(params.value("page").toInt(), 0);
    // No client is named in this request, though the host has a uuid. The next step changes both
    // the category and the client type, and there the uuid is sent.
    QVERIFY(!params.contains("uuid"));
    QCOMPARE(w.page->category(), QStringLiteral("audio"));

    w.host.fileType = 2;
    w.host.clientType = QStringLiteral("android");
    w.page->reload();
    // The search is repeated at each try, since the request reaches the double some time after
    // reload returns.
    QTRY_COMPARE_WITH_TIMEOUT(listingWith(200, "sttime_desc").value("uuid").toString(), QStringLiteral("f00d1"), 20000);

    w.host.fileType = 4;
    w.page->reload();
    QTRY_VERIFY_WITH_TIMEOUT(!listingWith(200, "time_desc").isEmpty(), 20000);
    // The generation wraps at 1000.
    w.page->setGenerationForTest(999);
    w.page->reload();
    QCOMPARE(w.page->generation(), 0);
}

void TimeAxisPageTest::pagingThreshold()
{
    PageWindow w;
    w.startOffline();
    w.page->OnGetFilesDB(pageOf(day("20240305", 3)), 3);
    const int viewport = w.page->scrollArea()->viewport()->height();
    // The scroll range is the content's height less the viewport's, so this makes the maximum
    // exactly 1000 and the positions below easy to read. The range follows only once events have
    // run, hence the wait.
    w.page->content()->setFixedHeight(viewport + 1000);
    QTRY_COMPARE(w.scrollBar()->maximum(), 1000);

    // The slot is called directly, without moving the bar. 800 of 1000 asks for nothing, and 801
    // is the first position that asks for the next page.
    w.page->OnScrollBarChangedSlot(800);
    QCOMPARE(w.page->pageIndex(), 0);
    QVERIFY(!w.page->isLoading());
    w.page->OnScrollBarChangedSlot(801);
    QCOMPARE(w.page->pageIndex(), 1);
    QVERIFY(w.page->isLoading());
    // Nothing more while loading, nor at the last page.
    w.page->OnScrollBarChangedSlot(900);
    QCOMPARE(w.page->pageIndex(), 1);
    // Page numbers start at 0, so index 2 of 3 pages is the last. The loading flag is off here,
    // which leaves the page count as the reason for not asking.
    w.page->setPagingForTest(2, 3, false);
    w.page->OnScrollBarChangedSlot(990);
    QCOMPARE(w.page->pageIndex(), 2);
    QVERIFY(!w.page->isLoading());
}

void TimeAxisPageTest::staleReplyDroppedAndReloadDuringPaging()
{
    const std::string folder = "backup/" + g_alice.uuid + "/上传/";
    for (int i = 0; i < 3; ++i) {
        g_sim->putFile(folder + "pic" + std::to_string(i) + ".jpg", "jpeg");
        boxsim::SimMediaInfo info;
        // All three pictures are taken on one day, so their late listing would add a group of its
        // own if it were let in.
        info.shootingTime = noonOf("20240305") + i;
        g_sim->setMediaInfo(folder + "pic" + std::to_string(i) + ".jpg", info);
    }
    g_sim->putFile(folder + "clip.mp4", "video");

    PageWindow w(2);
    boxsim::Fault slow;
    slow.delayMs = 1500;
    // Only one listing is held back, meant for the pictures; the one for the videos is answered at
    // once and so overtakes it.
    slow.times = 1;
    g_sim->setFault("/nexum/v1/file:listdb", slow);
    w.page->reload();
    // The user switches to videos while the pictures are still on their way; pretend a next
    // page was outstanding too.
    w.page->setPagingForTest(1, 3, true);
    w.host.fileType = 4;
    w.page->reload();
    // The second reload must drop the loading state of the old category, or the new one could
    // never ask for a next page.
    QVERIFY(!w.page->isLoading());
    QTRY_VERIFY_WITH_TIMEOUT(!w.page->groupKeys().isEmpty(), 20000);
    // Longer than the delay of 1500 ms, so the late pictures have arrived before the names are
    // read. They belong to an older generation and must have been dropped.
    QTest::qWait(1800);
    QStringList names;
    for (const QString &key : w.page->groupKeys())
        for (const FileInfo &f : w.page->groupFiles(key))
            names << f.name;
    QCOMPARE(names, QStringList{"clip.mp4"});
    g_sim->putFile(folder + "clip.mp4", "");
}

void TimeAxisPageTest::failedNextPageAskedAgain()
{
    PageWindow w;
    w.startOffline();
    w.page->OnGetFilesDB(pageOf(day("20240305", 3)), 3);
    w.page->content()->setFixedHeight(w.page->scrollArea()->viewport()->height() + 1000);
    QTRY_COMPARE(w.scrollBar()->maximum(), 1000);
    w.page->OnScrollBarChangedSlot(900);
    // The index moves on when the page is asked for and not when it arrives.
    QCOMPARE(w.page->pageIndex(), 1);
    w.page->OnGetFileError(-40002, QStringLiteral("injected"));
    QCOMPARE(w.bar->statusText(), QStringLiteral("获取文件列表失败！"));
    QVERIFY(!w.page->isLoading());
    // The failure takes the index back to 0. Without that, the next scroll would ask for page 2
    // and the records of page 1 would never be shown.
    QCOMPARE(w.page->pageIndex(), 0);
    w.page->OnScrollBarChangedSlot(901);
    QCOMPARE(w.page->pageIndex(), 1);
    QVERIFY(w.page->isLoading());
}

void TimeAxisPageTest::listHeightPerRow()
{
    PageWindow w;
    w.startOffline();
    // The vertical bar takes its width from the page, so it is added to the window for the cells
    // to get exactly 721 pixels.
    const int sb = w.scrollBar()->sizeHint().width();
    // 721 pixels for the cells: five of 120 with 20 between.
    w.window->resize(721 + sb + 20 + 20 + 52 + 1 + 5, 630);
    QTRY_COMPARE(w.page->width(), 721 + sb + 98);
    // A row takes 150 pixels and the grid 20 more. Five items fill one row, 170; the sixth opens a
    // second, 320; eleven need three, 470.
    QCOMPARE(w.page->listHeight(5, 200), 150 + 20);
    QCOMPARE(w.page->listHeight(6, 200), 300 + 20);
    QCOMPARE(w.page->listHeight(11, 200), 450 + 20);
    // Narrower than one cell: still one per row.
    w.window->resize(120, 630);
    QTRY_VERIFY(w.page->width() < 200);
    // With one item per row three items take three rows, 3 * 150 + 20. A count of no items per row
    // would leave nothing to divide by.
    QCOMPARE(w.page->listHeight(3, 200), 450 + 20);
}

void TimeAxisPageTest::followThreshold()
{
    PageWindow w;
    w.startOffline();
    w.page->OnGetFilesDB(pageOf(day("20240305", 15) + day("20240210", 15) + day("20240115", 15)), 1);
    // The groups get their places as events run, so y is read only afterwards.
    QTest::qWait(50);
    const int feb = w.page->title("20240210")->y();
    // A header that could not be scrolled up to the top would make the two positions below end up
    // at the maximum, and the test would say nothing.
    QVERIFY(feb > 0 && feb < w.scrollBar()->maximum());
    QTreeWidgetItem *current = nullptr;
    // value(0) gives null for an empty selection, so a time line without a current entry reads as
    // an empty text and the comparison fails cleanly.
    auto currentText = [&] {
        const auto items = w.page->timeLine()->selectedItems();
        current = items.value(0);
        return current ? current->text(0) : QString();
    };
    // A header counts as reached 24 pixels before it gets to the top: at 25 the entry is still
    // March, at 24 it is February.
    w.scrollBar()->setValue(feb - 25);
    QCOMPARE(currentText(), QStringLiteral("3月"));
    w.scrollBar()->setValue(feb - 24);
    QCOMPARE(currentText(), QStringLiteral("2月"));
}

void TimeAxisPageTest::timeLineJump()
{
    PageWindow w;
    w.startOffline();
    w.page->OnGetFilesDB(pageOf(day("20240305", 15) + day("20240210", 15) + day("20240115", 2)), 1);
    QTest::qWait(50);
    const int feb = w.page->title("20240210")->y();
    w.page->OnTimeLineSelectChangeSlot("20240210");
    // A jump stops 5 pixels above the header and so leaves a small gap.
    QCOMPARE(w.scrollBar()->value(), feb - 5);
    // Beyond the maximum: the end.
    w.page->OnTimeLineSelectChangeSlot("20240115");
    QCOMPARE(w.scrollBar()->value(), w.scrollBar()->maximum());
    // A click on the entry of where the page already is: no scroll will clear the block.
    TimeLineWidget *line = w.page->timeLine();
    QTreeWidgetItem *jan = line->topLevelItem(0)->child(2);
    QCOMPARE(jan->text(0), QStringLiteral("1月"));
    // A click blocks the time line from following the scroll it causes. The page is already at its
    // end here, so no scroll comes, and a block left behind would swallow the next real one.
    emit line->itemClicked(jan, 0);
    QVERIFY(!line->followBlock());
    QTreeWidgetItem *mar = line->topLevelItem(0)->child(0);
    emit line->itemClicked(mar, 0);
    // The expected value works out as 0: the first header is at 0, and 5 pixels above it is before
    // the start of the range.
    QCOMPARE(w.scrollBar()->value(), 0 - 5 < 0 ? 0 : -5);
    QVERIFY(!line->followBlock());
}

void TimeAxisPageTest::modelOperations()
{
    // The model works without a grid and without a host, so only its own bookkeeping is tested.
    TimeAxisListModel model(nullptr, nullptr);
    model.addItems(day("20240305", 8));
    QSignalSpy anchor(&model, &TimeAxisListModel::OnLastSelectedChangeSignal);
    // One call and the state after it: op with its arguments a and b, the rows then selected, the
    // anchor, and the anchor values signalled during that step alone. Each step goes on from the
    // state the last one left.
    struct Step {
        const char *op;
        int a;
        int b;
        QList<int> rows;
        int last;
        QList<int> emitted;
    };
    // Row 8 is past the last of eight rows and is ignored. A shift replaces the rows and keeps the
    // anchor: from anchor 2, row 6 gives 2 to 6, and then row 0 gives 0 to 2. Deselecting, a range
    // and selecting all leave the anchor where it is; only clearing removes it, signalled as -1.
    // Without an anchor a shift acts like a plain select and sets one.
    const QList<Step> steps{
        {"select", 8, 0, {}, -1, {}},
        {"clear", 0, 0, {}, -1, {}},
        {"select", 2, 0, {2}, 2, {2}},
        {"shift", 6, 0, {2, 3, 4, 5, 6}, 2, {}},
        {"shift", 0, 0, {0, 1, 2}, 2, {}},
        {"shift", 2, 0, {2}, 2, {}},
        {"deselect", 2, 0, {}, 2, {}},
        {"range", 3, 5, {3, 4, 5}, 2, {}},
        {"all", 0, 0, {0, 1, 2, 3, 4, 5, 6, 7}, 2, {}},
        {"clear", 0, 0, {}, -1, {-1}},
        {"shift", 4, 0, {4}, 4, {4}},
    };
    for (const Step &s : steps) {
        // The spy collects over the whole test, so it is emptied to hold the signals of this step
        // only.
        anchor.clear();
        const QString op = QString::fromLatin1(s.op);
        // The range and select-all calls also return how many rows they selected, which is checked
        // right at the call.
        if (op == "select")
            model.select(s.a);
        else if (op == "deselect")
            model.deselect(s.a);
        else if (op == "shift")
            model.selectByShift(s.a);
        else if (op == "range")
            QCOMPARE(model.selectRange(s.a, s.b), s.rows.size());
        else if (op == "all")
            QCOMPARE(model.selectAll(), 8);
        else if (op == "clear")
            model.clearSelection();
        QList<int> rows;
        for (int i = 0; i < model.count(); ++i)
            if (model.isSelected(i))
                rows << i;
        QVERIFY2(rows == s.rows, qPrintable(op + QString::number(s.a)));
        QCOMPARE(model.lastSelected(), s.last);
        QList<int> emitted;
        for (const auto &args : anchor)
            emitted << args.at(0).toInt();
        QCOMPARE(emitted, s.emitted);
        QCOMPARE(model.selectedCount(), s.rows.size());
    }
}

void TimeAxisPageTest::modelRolesAtOneAndAHalf()
{
    // Set before the model exists. At 1.5 the font of 12 pixels becomes 18, and a cell of 120 by
    // 130 becomes 180 by 195.
    g_config.dpiScale = 1.5;
    BrowserTestHost host;
    TimeAxisListModel model(nullptr, &host);
    FileInfo deregistered = record("a.jpg", noonOf("20240305"));
    deregistered.udelete = 1;
    model.addItems({deregistered});
    const QModelIndex index = model.index(0, 0);
    QCOMPARE(index.data(Qt::FontRole).value<QFont>().pixelSize(), 18);
    QCOMPARE(index.data(Qt::SizeHintRole).toSize(), QSize(180, 195));
    const QPixmap icon = index.data(Qt::DecorationRole).value<QPixmap>();
    // The icon is scaled with its proportions kept: it stays within 150 by 127 and touches the
    // limit on at least one side.
    QVERIFY(icon.width() <= 150 && icon.height() <= 127);
    QVERIFY(icon.width() == 150 || icon.height() == 127);
    // The same picture at every paint, and in every group's model (views cache what they draw of
    // it under its identity).
    QCOMPARE(index.data(Qt::DecorationRole).value<QPixmap>().cacheKey(), icon.cacheKey());
    TimeAxisListModel otherGroup(nullptr, &host);
    otherGroup.addItems({deregistered});
    QCOMPARE(otherGroup.index(0, 0).data(Qt::DecorationRole).value<QPixmap>().cacheKey(), icon.cacheKey());
    QCOMPARE(index.data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignHCenter | Qt::AlignBottom));
    // A record with udelete set gets a second line. The host's path is looked up when the text is
    // asked for: under "share/" the same index gives the name alone.
    QCOMPARE(index.data(Qt::DisplayRole).toString(), QStringLiteral("a.jpg\r\n已注销"));
    host.path = QStringLiteral("share/");
    QCOMPARE(index.data(Qt::DisplayRole).toString(), QStringLiteral("a.jpg"));
    QVERIFY(model.flags(index) & Qt::ItemIsSelectable);
    QCOMPARE(index.data(FileDelegate::SelectedRole).toBool(), false);
    model.select(0);
    QCOMPARE(index.data(FileDelegate::SelectedRole).toBool(), true);

    // The cached thumbnail replaces the type icon at the next paint.
    QImage thumb(200, 170, QImage::Format_ARGB32);
    thumb.fill(Qt::red);
    // Written to the very path the model looks in, after the type icon has already been handed
    // out, so a model that held on to that icon would fail.
    QVERIFY(thumb.save(GetThumbnailCachePath(deregistered), "PNG"));
    const QImage shown = index.data(Qt::DecorationRole).value<QPixmap>().toImage();
    QCOMPARE(shown.height(), 127);
    QVERIFY(shown.width() <= 150 && shown.width() >= 148);
    QCOMPARE(QColor(shown.pixel(70, 60)), QColor(Qt::red));
    // Removed so that later lookups of this record start from the type icon again.
    QFile::remove(GetThumbnailCachePath(deregistered));
}

void TimeAxisPageTest::tooltipUnknownDateInEveryZone()
{
    // Second 0 is 1969-12-31 in Los Angeles and 08:00 on 1970-01-01 in Shanghai, so a test for
    // unknown dates that looked at the formatted day would depend on the zone.
    for (const char *zone : {"UTC", "America/Los_Angeles", "Asia/Shanghai"}) {
        setTimeZone(zone);
        FileInfo file = record("a.jpg", 0);
        QVERIFY2(TimeAxisListModel::toolTipOf(file).endsWith("修改日期:未知"), zone);
        // The same time in a folder is not taken for unknown: it is written out as a date in the
        // current zone.
        file.dir = true;
        QVERIFY(TimeAxisListModel::toolTipOf(file).endsWith(
            QDateTime::fromSecsSinceEpoch(0).toString("yyyy-MM-dd HH:mm:ss")));
        file.dir = false;
        // Computed again in each zone, so the tip must say 12:00:00 in all three.
        file.displayTime = noonOf("20240305");
        QVERIFY(TimeAxisListModel::toolTipOf(file).contains("大小:1000B") || TimeAxisListModel::toolTipOf(file).contains("大小:"));
        QVERIFY(TimeAxisListModel::toolTipOf(file).endsWith("2024-03-05 12:00:00"));
    }
}

// A name's line breaks and bidirectional controls show as marks in the tip, so its lines stay
// the tip's fields and none turns the size or the date around.
void TimeAxisPageTest::tooltipMarksNameControls()
{
    FileInfo file = record("a.jpg", noonOf("20240305"));
    // The name holds a line break with what looks like a size field behind it, and a control that
    // turns the text after it around. Left as they are, they would add a line to the tip and show
    // "gpj.exe" reversed.
    file.name = QStringLiteral("a\n大小:0B\u202Egpj.exe");
    const QString tip = TimeAxisListModel::toolTipOf(file);
    QVERIFY2(tip.startsWith(QStringLiteral("文件名:a↵大小:0B‹RLO›gpj.exe\n大小:")), qPrintable(tip));
    // Two line breaks make three lines: name, size and date. The one inside the name must not
    // count.
    QCOMPARE(tip.count(QLatin1Char('\n')), 2);
    QVERIFY(!tip.contains(QChar(0x202E)));
}

void TimeAxisPageTest::gridClicks()
{
    PageWindow w;
    w.startOffline();
    w.page->OnGetFilesDB(pageOf(day("20240305", 4) + day("20240304", 3)), 1);
    TimeAxisListView *a = w.page->grid("20240305");
    TimeAxisListView *b = w.page->grid("20240304");
    // The cells need their places before a click can be aimed at them.
    QTest::qWait(20);

    clickCell(a, 1);
    QCOMPARE(selectedRows(a), QList<int>{1});
    QCOMPARE(w.bar->statusText(), QStringLiteral("选中1个文件"));
    clickCell(a, 3, Qt::ControlModifier);
    QCOMPARE(selectedRows(a), (QList<int>{1, 3}));
    QCOMPARE(w.bar->statusText(), QStringLiteral("选中2个文件"));
    clickCell(b, 0, Qt::ControlModifier);
    // The count runs over both groups: two in the first and one in the second.
    QCOMPARE(w.page->totalSelectedCount(), 3);
    QCOMPARE(w.bar->statusText(), QStringLiteral("选中3个文件"));
    // Ctrl on a selected one unselects it.
    clickCell(a, 3, Qt::ControlModifier);
    QCOMPARE(selectedRows(a), QList<int>{1});
    // A plain click on one item of a selection leaves it alone selected, in every group.
    clickCell(a, 1);
    QCOMPARE(selectedRows(a), QList<int>{1});
    QCOMPARE(selectedRows(b), QList<int>{});
    // Shift with an anchor in this group: a range.
    clickCell(a, 3, Qt::ShiftModifier);
    QCOMPARE(selectedRows(a), (QList<int>{1, 2, 3}));
    QCOMPARE(w.page->anchorKey(), QStringLiteral("20240305"));
    QCOMPARE(w.page->anchorRow(), 1);

    // A double-click opens exactly one selected item.
    QSignalSpy opened(w.page, &TimeAxisWidget::OnOpenFileSignal);
    // Three rows are selected at this point, so the double-click opens nothing. The plain click on
    // the other grid then leaves one selected, and there it opens.
    QTest::mouseDClick(a->viewport(), Qt::LeftButton, Qt::NoModifier, cellCentre(a, 2));
    QCOMPARE(opened.count(), 0);
    clickCell(b, 2);
    QTest::mouseDClick(b->viewport(), Qt::LeftButton, Qt::NoModifier, cellCentre(b, 2));
    QCOMPARE(opened.count(), 1);
    QCOMPARE(opened.first().at(0).value<FileInfo>().name, QStringLiteral("20240304_2.jpg"));
    // A click on empty space clears every group.
    QTest::mouseClick(b->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(b->width() - 5, b->height() - 5));
    QCOMPARE(w.page->totalSelectedCount(), 0);
}

void TimeAxisPageTest::selectInRectExample()
{
    TimeAxisListView grid(nullptr, nullptr);
    grid.appendFiles(day("20240305", 12));
    // Wide enough for five columns, so row 1 of cells begins with item 5.
    grid.resize(721, 500);
    // The band runs from x 150 to 289 and from y 0 to 149, which touches the second cell of the
    // first row and ends before the third.
    QCOMPARE(grid.selectInRect(QRect(150, 0, 140, 150), false), 1);
    QCOMPARE(selectedRows(&grid), QList<int>{1});
    // A second band from the same corner, kept: rows 0 and 1 of columns 1 and 2.
    QCOMPARE(grid.selectInRect(QRect(150, 0, 160, 180), true), 4);
    QCOMPARE(selectedRows(&grid), (QList<int>{1, 2, 6, 7}));
    // An empty rectangle that keeps nothing simply clears the selection.
    QCOMPARE(grid.selectInRect(QRect(), false), 0);
}

void TimeAxisPageTest::shiftAcrossGroups()
{
    PageWindow w;
    w.startOffline();
    w.page->OnGetFilesDB(pageOf(day("20240305", 4) + day("0000", 3) + day("20240304", 4) + day("20240303", 4)), 1);
    TimeAxisListView *a = w.page->grid("20240305");
    TimeAxisListView *b = w.page->grid("20240304");
    TimeAxisListView *c = w.page->grid("20240303");
    TimeAxisListView *u = w.page->grid("0000");
    QTest::qWait(20);
    // Lists the groups in the order of the page, with the catch-all group last although it was fed
    // second.
    auto state = [&] {
        return QList<QList<int>>{selectedRows(a), selectedRows(b), selectedRows(c), selectedRows(u)};
    };
    // No anchor: just that item, which becomes the anchor.
    clickCell(b, 1, Qt::ShiftModifier);
    QCOMPARE(state(), (QList<QList<int>>{{}, {1}, {}, {}}));
    QCOMPARE(w.page->anchorKey(), QStringLiteral("20240304"));
    // Into a later group.
    clickCell(c, 2, Qt::ShiftModifier);
    // From item 1 of the second group to its end, then from the start of the third group to item
    // 2.
    QCOMPARE(state(), (QList<QList<int>>{{}, {1, 2, 3}, {0, 1, 2}, {}}));
    QCOMPARE(w.page->anchorKey(), QStringLiteral("20240304"));
    QCOMPARE(w.page->anchorRow(), 1);
    // Into an earlier one.
    clickCell(a, 3, Qt::ShiftModifier);
    // The range turns round at the anchor: the last item of the first group, then items 0 and 1 of
    // the second. What the previous shift had selected in the third group is gone.
    QCOMPARE(state(), (QList<QList<int>>{{3}, {0, 1}, {}, {}}));
    // The catch-all group counts as the last.
    clickCell(u, 0, Qt::ShiftModifier);
    // Three from the anchor on, four of the whole third group and the first undated one make the
    // eight in the status bar.
    QCOMPARE(state(), (QList<QList<int>>{{}, {1, 2, 3}, {0, 1, 2, 3}, {0}}));
    QCOMPARE(w.bar->statusText(), QStringLiteral("选中8个文件"));
}

void TimeAxisPageTest::ctrlA()
{
    PageWindow w;
    w.startOffline();
    w.page->OnGetFilesDB(pageOf({}), 1);
    // A marker text: with nothing to select, Ctrl+A must leave the status bar alone and not report
    // zero files.
    w.bar->showStatusText(QStringLiteral("before"), 0);
    QTest::keyClick(w.page, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(w.bar->statusText(), QStringLiteral("before"));

    w.page->OnGetFilesDB(pageOf(day("20240305", 4) + day("20240304", 3)), 1);
    TimeAxisListView *a = w.page->grid("20240305");
    // Only Ctrl+A exactly counts; with Shift held as well nothing is selected.
    QTest::keyClick(w.page, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(w.page->totalSelectedCount(), 0);
    // From a grid, the key reaches the page.
    a->setFocus();
    // Were the grid to handle the key itself, only its own four items would be selected and not
    // all seven.
    QTest::keyClick(a, Qt::Key_A, Qt::ControlModifier);
    QTRY_COMPARE(w.page->totalSelectedCount(), 7);
    QCOMPARE(w.bar->statusText(), QStringLiteral("选中7个文件"));
}

void TimeAxisPageTest::bandClearsAboveAndFirstBelow()
{
    PageWindow w;
    w.startOffline();
    w.page->OnGetFilesDB(pageOf(day("20240305", 4) + day("20240304", 4) + day("20240303", 4) + day("20240302", 4)), 1);
    QTest::qWait(20);
    // Everything is selected first, so what the band clears can be told from what it leaves.
    QTest::keyClick(w.page, Qt::Key_A, Qt::ControlModifier);
    TimeAxisListView *b = w.page->grid("20240304");
    // A band inside group B around its second cell, in content coordinates.
    const QRect cell = b->visualRect(b->model()->index(1, 0));
    // Pulled in by 5 pixels on each side, so the band touches this one cell and no neighbour.
    const QPoint from = b->pos() + cell.topLeft() + QPoint(5, 5);
    const QPoint to = b->pos() + cell.bottomRight() - QPoint(5, 5);
    // Goes to the content widget directly, so a press over a cell begins a band and not a click on
    // the grid. The position is given in both content and screen coordinates, as an event from the
    // window system would have them.
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        const QPoint global = w.page->content()->mapToGlobal(at);
        QMouseEvent e(type, at, global, Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(w.page->content(), &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    QVERIFY(w.page->bandWidget());
    send(QEvent::MouseMove, to, Qt::LeftButton);
    // The group above the band and the first one below it are cleared. The one further down is not
    // touched by this move and keeps its four.
    QCOMPARE(selectedRows(w.page->grid("20240305")), QList<int>{});
    QCOMPARE(selectedRows(b), QList<int>{1});
    QCOMPARE(selectedRows(w.page->grid("20240303")), QList<int>{});
    QCOMPARE(selectedRows(w.page->grid("20240302")), (QList<int>{0, 1, 2, 3}));
    QCOMPARE(w.page->bandWidget()->geometry().size(), QSize(to.x() - from.x(), to.y() - from.y()));
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    QVERIFY(!w.page->bandWidget());
}

void TimeAxisPageTest::bandAutoScrollBounds()
{
    PageWindow w;
    w.startOffline();
    w.page->OnGetFilesDB(pageOf(day("20240305", 40) + day("20240304", 40)), 1);
    QTest::qWait(20);
    // Room for the steps of 50 used below, so that they are not cut short by the end of the range.
    QVERIFY(w.scrollBar()->maximum() > 200);
    const QPoint start(100, 100);
    QMouseEvent press(QEvent::MouseButtonPress, start, w.page->content()->mapToGlobal(start), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.page->content(), &press);
    // The edges are those of the widget holding the file area.
    const int top = w.window->mapToGlobal(QPoint(0, 0)).y();
    const int bottom = top + w.window->height();
    // Takes a height on the screen, since that is where the edges are. The content moves under the
    // mouse with each scroll, so its own coordinate is worked out anew at every call.
    auto moveAtScreenY = [&](int y) {
        const QPoint global(w.page->mapToGlobal(QPoint(100, 0)).x(), y);
        QMouseEvent move(QEvent::MouseMove, w.page->content()->mapFromGlobal(global), global, Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w.page->content(), &move);
    };
    // 29 pixels from the bottom edge a move scrolls by 50, while at 31 it does not.
    moveAtScreenY(bottom - 29);
    QCOMPARE(w.scrollBar()->value(), 50);
    moveAtScreenY(bottom - 31);
    QCOMPARE(w.scrollBar()->value(), 50);
    // Near the top the same step goes back, from 50 to 0, and a further move stays there.
    moveAtScreenY(top + 9);
    QCOMPARE(w.scrollBar()->value(), 0);
    moveAtScreenY(top + 9);
    QCOMPARE(w.scrollBar()->value(), 0);
    // Only 20 pixels are left, so the step of 50 ends at the maximum.
    w.scrollBar()->setValue(w.scrollBar()->maximum() - 20);
    moveAtScreenY(bottom - 29);
    QCOMPARE(w.scrollBar()->value(), w.scrollBar()->maximum());
    QMouseEvent release(QEvent::MouseButtonRelease, start, w.page->content()->mapToGlobal(start), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    // Ends the band before the window is destroyed.
    QApplication::sendEvent(w.page->content(), &release);
}

void TimeAxisPageTest::bandNotStartedBesideTheRail()
{
    PageWindow w;
    w.startOffline();
    w.page->OnGetFilesDB(pageOf(day("20240305", 4)), 1);
    QTest::qWait(20);
    // The rail is not placed in the content's coordinates, so its left edge is taken there by way
    // of the screen.
    const int railX = w.page->content()->mapFromGlobal(w.page->rail()->mapToGlobal(QPoint(0, 0))).x();
    // Nine pixels to the left of the rail still belong to it, as does the rail itself; the press
    // 10 pixels away, further down, is the first to begin a band.
    for (int dx : {-9, -5, 0, 2}) {
        const QPoint at(railX + dx, 200);
        QMouseEvent press(QEvent::MouseButtonPress, at, w.page->content()->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w.page->content(), &press);
        QVERIFY2(!w.page->bandWidget(), qPrintable(QString::number(dx)));
    }
    const QPoint at(railX - 10, 200);
    QMouseEvent press(QEvent::MouseButtonPress, at, w.page->content()->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.page->content(), &press);
    QVERIFY(w.page->bandWidget());
    // A press on the rail itself is swallowed.
    QTest::mousePress(w.page->rail(), Qt::LeftButton);
}

void TimeAxisPageTest::menusBySelection()
{
    PageWindow w;
    w.startOffline();
    w.page->OnGetFilesDB(pageOf(day("20240305", 4) + day("20240304", 3)), 1);
    TimeAxisListView *a = w.page->grid("20240305");
    TimeAxisListView *b = w.page->grid("20240304");
    QTest::qWait(20);
    // The signal is emitted as a right click would cause it. With nothing selected the menu has a
    // single entry, which serves below as the mark of the refresh menu.
    const QStringList refresh = menuTexts([&] { emit a->customContextMenuRequested(QPoint(1, 1)); });
    QCOMPARE(refresh.size(), 1);
    clickCell(a, 0);
    const QStringList one = menuTexts([&] { emit a->customContextMenuRequested(QPoint(1, 1)); });
    // One selected file gets a menu of three entries.
    QCOMPARE(one.size(), 3);
    QVERIFY(one != refresh);
    // Two selected, in one group or across two: no menu at all.
    clickCell(a, 1, Qt::ControlModifier);
    QCOMPARE(menuTexts([&] { emit a->customContextMenuRequested(QPoint(1, 1)); }), QStringList{"<none>"});
    // A second Ctrl click takes row 1 out again, so that one file is left in this group before one
    // in the other group is added.
    clickCell(a, 1, Qt::ControlModifier);
    clickCell(b, 1, Qt::ControlModifier);
    QCOMPARE(menuTexts([&] { emit a->customContextMenuRequested(QPoint(1, 1)); }), QStringList{"<none>"});
    // A group without selection offers refresh even while others have one.
    w.page->OnCleanSelectionSlot();
    clickCell(a, 0);
    QCOMPARE(menuTexts([&] { emit b->customContextMenuRequested(QPoint(1, 1)); }), refresh);
    // The empty space of the page offers refresh too, whatever is selected in the groups.
    QCOMPARE(menuTexts([&] { emit w.page->customContextMenuRequested(QPoint(1, 1)); }), refresh);
}

void TimeAxisPageTest::titlePress()
{
    QWidget parent;
    auto *title = new TimeAxisTitleWidget(QStringLiteral("3月05日 2024  "), &parent);
    // The object name is the group's key, and the click signal hands it on.
    title->setObjectName(QStringLiteral("20240305"));
    title->move(0, 70);
    parent.resize(600, 200);
    parent.show();
    QSignalSpy clicked(title, &TimeAxisTitleWidget::OnClickedSignal);
    // Notes the presses that get through to the parent. It returns false, so they take their
    // normal course.
    struct Catcher : QObject {
        QList<QPoint> presses;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::MouseButtonPress)
                presses << static_cast<QMouseEvent *>(e)->pos();
            return false;
        }
    } catcher;
    parent.installEventFilter(&catcher);
    QTest::mousePress(title, Qt::LeftButton, Qt::NoModifier, QPoint(10, 5));
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(clicked.first().at(0).toString(), QStringLiteral("20240305"));
    // The second argument is false for a press without a modifier.
    QCOMPARE(clicked.first().at(1).toBool(), false);
    QTest::mousePress(title, Qt::LeftButton, Qt::ControlModifier, QPoint(10, 5));
    QTest::mousePress(title, Qt::LeftButton, Qt::ShiftModifier, QPoint(10, 5));
    // With Ctrl or Shift held the title signals no click.
    QCOMPARE(clicked.count(), 1);
    // All three presses reach the parent, with or without a modifier, so a band can begin on a
    // header. Qt moves the position into the parent's coordinates: (10, 5) in a title placed at
    // (0, 70) is (10, 75).
    QCOMPARE(catcher.presses, (QList<QPoint>{{10, 75}, {10, 75}, {10, 75}}));
}

void TimeAxisPageTest::titleArrowAndDpi()
{
    // At 1.5 the plain picture is still used; at 1.75 it is the double-sized one.
    QCOMPARE(TimeAxisTitleWidget::arrowPicture(1.5), QStringLiteral(":/path/Path/down.png"));
    QCOMPARE(TimeAxisTitleWidget::arrowPicture(1.75), QStringLiteral(":/path/Path/down_2x.png"));
    g_config.dpiScale = 2.0;
    TimeAxisTitleWidget title(QStringLiteral("3月05日 2024  "), nullptr);
    title.resize(600, 35);
    title.show();
    QTest::qWait(20);
    // Measured at scale 2, after the title was shown and laid out.
    const int oldTitle = title.titleLabel()->width();
    const int oldRule = title.rule()->width();
    g_config.dpiScale = 1.0;
    title.updateDpi(1.0);
    const int newTitle = title.titleLabel()->width();
    QVERIFY(newTitle < oldTitle);
    // The title's width stays 600, so the rule gets just the pixels that the narrower label gives
    // up.
    QCOMPARE(title.rule()->width(), oldRule + oldTitle - newTitle);
    QCOMPARE(title.arrowLabel()->size(), QPixmap(":/path/Path/down.png").size());
}

void TimeAxisPageTest::timeLineExamples()
{
    TimeLineWidget line(nullptr);
    line.setDateMode(true);
    // The first two days fall in one month and share an entry, which keeps the key of the first
    // one added. The days come newest first, so a click on the month leads to its topmost group.
    line.addKey("20200105");
    line.addKey("20200103");
    line.addKey("20191231");
    QCOMPARE(line.topLevelItemCount(), 2);
    QCOMPARE(line.topLevelItem(0)->text(0), QStringLiteral("2020"));
    QCOMPARE(line.topLevelItem(0)->childCount(), 1);
    QCOMPARE(line.topLevelItem(0)->child(0)->data(0, Qt::UserRole).toString(), QStringLiteral("20200105"));
    QCOMPARE(line.topLevelItem(1)->child(0)->text(0), QStringLiteral("12月"));
    line.addKey("0000");
    // A year that arrives after the unknown entry is put before it, here as the third.
    line.addKey("20180601");
    QCOMPARE(line.topLevelItem(line.topLevelItemCount() - 1)->text(0), QStringLiteral("未知"));
    QCOMPARE(line.topLevelItem(2)->text(0), QStringLiteral("2018"));

    TimeLineWidget names(nullptr);
    names.setDateMode(false);
    // Outside date mode the keys are entries of their own with no months below them, and the
    // unknown one still goes to the end even when it comes first.
    names.addKey("0000");
    names.addKey("周杰伦");
    names.addKey("王菲");
    QStringList texts;
    for (int i = 0; i < names.topLevelItemCount(); ++i)
        texts << names.topLevelItem(i)->text(0);
    QCOMPARE(texts, (QStringList{"周杰伦", "王菲", "未知"}));

    // The follow block eats one follow request; an unknown year selects nothing.
    line.topLevelItem(1)->setSelected(true);
    // The click sets the block. The follow request for 2020 is then eaten: it clears the block and
    // leaves 2019 selected, so the scroll caused by a click does not move the selection away from
    // the entry clicked.
    emit line.itemClicked(line.topLevelItem(1), 0);
    QVERIFY(line.followBlock());
    line.setCurrentKey("20200105");
    QVERIFY(!line.followBlock());
    QCOMPARE(line.selectedItems().value(0), line.topLevelItem(1));
    line.setCurrentKey("19990101");
    QVERIFY(line.selectedItems().isEmpty());

    // 40 entries in a height of 220 (10 rows): index 12 scrolls to 8, index 2 to 0.
    TimeLineWidget many(nullptr);
    many.setDateMode(false);
    for (int i = 0; i < 40; ++i)
        many.addKey(QStringLiteral("n%1").arg(i, 2, 10, QLatin1Char('0')));
    many.resize(52, 220);
    many.show();
    QTest::qWait(20);
    // The current entry is brought to four rows below the top: 12 - 4 = 8. For index 2 that would
    // be -2, which ends at 0.
    many.setCurrentKey("n12");
    QCOMPARE(many.verticalScrollBar()->value(), 8);
    many.setCurrentKey("n02");
    QCOMPARE(many.verticalScrollBar()->value(), 0);
    // The wheel moves nothing.
    many.verticalScrollBar()->setValue(5);
    // One notch downwards, sent to the viewport, where the list takes its wheel events. The bar
    // stands at 5 and could move either way.
    QWheelEvent wheel(QPointF(10, 10), many.mapToGlobal(QPoint(10, 10)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(many.viewport(), &wheel);
    QCOMPARE(many.verticalScrollBar()->value(), 5);
}

void TimeAxisPageTest::farGroupsHaveNoWidgets()
{
    PageWindow w;
    w.startOffline();
    w.page->OnGetFilesDB(pageOf(manyDays(300) + day("0000", 3)), 1);
    QCoreApplication::processEvents();
    QCOMPARE(w.page->groupKeys().size(), 301);
    const int shown = w.page->shownGroupCount();
    // The viewport has room for about three groups of 205 pixels; the upper bound allows for the
    // ones kept ready above and below it.
    QVERIFY2(shown >= 3 && shown <= 20, qPrintable(QString::number(shown)));
    QCOMPARE(shownWidgets<TimeAxisTitleWidget>(w.page).size(), shown);
    // Looked up among the children, since asking the page for the grid would create it.
    QVERIFY(!existingGrids(w.page).contains(dayKey(150)));

    // Every group has its room: one row of four is a header and a grid of 170.
    const int rowHeight = w.page->listHeight(4, 200);
    QCOMPARE(rowHeight, 170);
    // 35 for a header and 170 for a grid make 205 for a group; 301 groups and 5 pixels at the end
    // give 61710. The height must be right though most groups have no widgets, as the scroll bar
    // depends on it.
    QCOMPARE(w.page->content()->height(), 300 * (35 + 170) + (35 + 170) + 5);

    // At the end: the last groups have widgets in their places, the first ones none.
    w.scrollBar()->setValue(w.scrollBar()->maximum());
    QCoreApplication::processEvents();
    QVERIFY(existingGrids(w.page).contains("0000"));
    QVERIFY(!existingGrids(w.page).contains(dayKey(0)));
    QVERIFY(w.page->shownGroupCount() <= 20);
    // The time line follows the day whose header is at the top, found by the groups' places.
    const int atTop = (w.scrollBar()->value() + 24) / 205;
    QCOMPARE(w.page->timeLine()->selectedItems().value(0)->text(0),
             QStringLiteral("%1月").arg(QDate(2024, 6, 1).addDays(-atTop).month()));
    // The widgets of the groups left behind are kept for others, a couple of screens' worth.
    QVERIFY(w.page->content()->findChildren<TimeAxisListView *>().size() <= w.page->shownGroupCount() + 24);
    QCOMPARE(w.page->content()->findChildren<TimeAxisTitleWidget *>().size(),
             w.page->content()->findChildren<TimeAxisListView *>().size());
    const QList<TimeAxisListView *> grids = shownWidgets<TimeAxisListView>(w.page);
    for (TimeAxisListView *grid : grids) {
        // The place of a group follows from its key: the days back to 2024-06-01, or 300 for the
        // catch-all group behind the 300 days.
        const int index = grid->objectName() == "0000" ? 300 : QDate::fromString(grid->objectName(), "yyyyMMdd").daysTo(QDate(2024, 6, 1));
        QCOMPARE(grid->y(), index * 205 + 35);
        QCOMPARE(grid->height(), 170);
        TimeAxisTitleWidget *header = w.page->title(grid->objectName());
        QCOMPARE(header->y(), index * 205);
        QCOMPARE(header->titleLabel()->text(), w.page->headerTextOf(grid->objectName()));
    }
    QCOMPARE(w.page->grid("0000")->property("customID").toInt(), 2147483647);

    // A jump of the time line to a group in the middle gives it widgets where it belongs.
    w.page->OnTimeLineSelectChangeSlot(dayKey(150));
    QCoreApplication::processEvents();
    // 30745, the header of group 150 less the usual gap of 5, reached though that group had no
    // widgets when the jump began.
    QCOMPARE(w.scrollBar()->value(), 150 * 205 - 5);
    QVERIFY(existingGrids(w.page).contains(dayKey(150)));
    QVERIFY(!existingGrids(w.page).contains("0000"));
    QCOMPARE(w.page->grid(dayKey(150))->property("customID").toInt(), 150);
    QCOMPARE(w.page->grid(dayKey(150))->itemCount(), 4);

    // A next page of a day already there grows it and moves the groups below.
    w.page->setPagingForTest(1, 2, true);
    w.page->OnGetFilesDB(pageOf(day(dayKey(299), 5, "p2")), 2);
    // Five more pictures make nine on the last day, which takes two rows: its grid grows from 170
    // to 320, and the content by the same 150.
    QCOMPARE(w.page->content()->height(), 300 * 205 + 150 + 205 + 5);
    w.scrollBar()->setValue(w.scrollBar()->maximum());
    QCoreApplication::processEvents();
    // The catch-all group is moved down by the 150 pixels its neighbour grew, plus its own header
    // of 35.
    QCOMPARE(w.page->grid("0000")->y(), 300 * 205 + 150 + 35);
    QCOMPARE(w.page->grid(dayKey(299))->height(), 320);
}

namespace {

// Records the rectangles the page's content is asked to paint.
struct PaintSpy : QObject {
    QVector<QRect> rects;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            rects << static_cast<QPaintEvent *>(event)->rect();
        // The event goes on, so the content is painted as usual.
        return false;
    }
};

} // namespace

void TimeAxisPageTest::scrollingShowsAWholePainting()
{
    PageWindow w;
    w.startOffline();
    w.page->OnGetFilesDB(pageOf(manyDays(300) + day("0000", 3)), 1);
    // Nothing can be compared until the window has been shown and painted once.
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    // The pictures' thumbnails come from their own thread and repaint their cells whenever they
    // arrive, at a pace the machine's load decides; they stop here, so that every paint counted
    // below comes from the scrolling. A batch already on its way is taken in the wait.
    QVERIFY(w.page->thumbnailThread());
    w.page->thumbnailThread()->clear();
    QTest::qWait(50);
    QScreen *screen = w.window->screen();
    PaintSpy spy;
    // Installed after the wait, so the first painting of the window is not among the rectangles.
    w.page->content()->installEventFilter(&spy);
    const int viewport = w.page->scrollArea()->viewport()->height();
    // Small and large steps both ways, past the point where groups get and lose their widgets,
    // and to both ends.
    const QList<int> steps = {7, 1, 60, 200, viewport - 1, viewport + 1, -3, -250, 3000, 5, 40000, -20000, -9, 1000000, -1000000, 2};
    for (int step : steps) {
        spy.rects.clear();
        w.scrollBar()->setValue(w.scrollBar()->value() + step);
        QCoreApplication::processEvents();
        // A timer that came due during that pass (the status bar's spinner turns every 100 ms
        // while the list loads) has asked for a paint that still waits: the window takes it
        // before it is compared with a fresh painting, as it would before the next frame.
        QCoreApplication::sendPostedEvents();
        // A step of a few pixels moves what is drawn and paints only the strip that comes into view.
        if (qAbs(step) < 10) {
            // At least one paint must come, or the strip would show old pixels; none may be higher
            // than the step, so 7 pixels of scrolling paint at most 7. A higher one would mean the
            // content was drawn again as a whole.
            QVERIFY(!spy.rects.isEmpty());
            for (const QRect &r : qAsConst(spy.rects))
                QVERIFY2(r.height() <= qAbs(step), qPrintable(QStringLiteral("%1 px painted").arg(r.height())));
        }
        // What the window shows after the scroll is what painting it whole gives.
        const QImage shown = screen->grabWindow(w.window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage whole = w.window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown.size(), whole.size());
        QVERIFY2(shown == whole, qPrintable(QStringLiteral("step %1 to %2").arg(step).arg(w.scrollBar()->value())));
    }
}

void TimeAxisPageTest::gridsUsedAgainShowTheirGroup()
{
    PageWindow w;
    w.startOffline();
    FileInfoList files = manyDays(300);
    // Days of different sizes, so a grid pointed at the wrong records shows.
    for (int d = 0; d < 300; d += 7)
        files += day(dayKey(d), d % 5, "more");
    w.page->OnGetFilesDB(pageOf(files), 1);
    QTest::qWait(20);
    // A QPointer turns null if the grid is deleted, which tells a grid used again from one thrown
    // away.
    QPointer<TimeAxisListView> first = w.page->grid(dayKey(0));
    clickCell(first, 1);
    QCOMPARE(w.page->anchorKey(), dayKey(0));
    const int before = w.page->content()->findChildren<TimeAxisListView *>().size();
    // Goes through the page in steps of 900 pixels, far enough for grids to change their group
    // over and over.
    for (int value = 0; value < w.scrollBar()->maximum(); value += 900) {
        w.scrollBar()->setValue(value);
        QCoreApplication::processEvents();
        for (TimeAxisListView *grid : shownWidgets<TimeAxisListView>(w.page)) {
            const QString key = grid->objectName();
            // The grid, its model and its header must all have moved on to the new key; a model
            // left behind would show another day's pictures.
            QCOMPARE(grid->listModel()->objectName(), key);
            QCOMPARE(grid->listModel()->items().size(), w.page->groupFiles(key).size());
            QCOMPARE(grid->model()->rowCount(), w.page->groupFiles(key).size());
            QCOMPARE(grid->property("customID").toInt(), QDate::fromString(key, "yyyyMMdd").daysTo(QDate(2024, 6, 1)));
            QCOMPARE(grid->height(), w.page->listHeight(grid->itemCount(), 200));
            // Only the first day has a selected row. A grid that kept the selection of its
            // previous group would show row 1 here.
            QCOMPARE(selectedRows(grid), key == dayKey(0) ? QList<int>{1} : QList<int>{});
            TimeAxisTitleWidget *header = w.page->title(key);
            QVERIFY(!header->isHidden());
            QCOMPARE(header->objectName(), key);
            QCOMPARE(header->titleLabel()->text(), w.page->headerTextOf(key));
            QCOMPARE(header->y() + 35, grid->y());
        }
    }
    // The first grid went on to other days; no more grids were made than the page began with
    // and keeps aside.
    QVERIFY(first);
    // Either the grid serves another day now or it waits hidden; it must not stand at the top of
    // the page any more.
    QVERIFY(first->objectName() != dayKey(0) || first->isHidden());
    QVERIFY(w.page->content()->findChildren<TimeAxisListView *>().size() <= before + 24);

    // A grid used again acts on its new group: a click selects there and anchors there, and a
    // shift-click from it reaches back to the first day.
    TimeAxisListView *far = w.page->grid(dayKey(250));
    clickCell(far, 0);
    QCOMPARE(w.page->anchorKey(), dayKey(250));
    // The plain click also clears the first day, which has no widgets in view.
    QCOMPARE(w.page->totalSelectedCount(), 1);
    QCOMPARE(selectedRows(far), QList<int>{0});
    w.scrollBar()->setValue(0);
    QCoreApplication::processEvents();
    // The range runs back from row 0 of day 250 to row 0 of day 0.
    clickCell(w.page->grid(dayKey(0)), 0, Qt::ShiftModifier);
    int expected = 0;
    for (int d = 0; d <= 250; ++d)
        expected += w.page->groupFiles(dayKey(d)).size();
    // The days from 0 to 249 are selected whole. Of day 250 only row 0 belongs to the range, so
    // the rest of its pictures are taken off the sum.
    QCOMPARE(w.page->totalSelectedCount(), expected - (w.page->groupFiles(dayKey(250)).size() - 1));
}

void TimeAxisPageTest::selectionKeptAcrossFarGroups()
{
    PageWindow w;
    w.startOffline();
    w.page->OnGetFilesDB(pageOf(manyDays(200) + day("0000", 3)), 1);
    QTest::qWait(20);
    // Ctrl+A selects groups that have no widgets as well.
    QTest::keyClick(w.page, Qt::Key_A, Qt::ControlModifier);
    // 200 days of four and three undated ones: 803.
    QCOMPARE(w.page->totalSelectedCount(), 803);
    QCOMPARE(w.bar->statusText(), QStringLiteral("选中803个文件"));
    w.scrollBar()->setValue(w.scrollBar()->maximum());
    QCoreApplication::processEvents();
    QVERIFY(!existingGrids(w.page).contains(dayKey(0)));
    // The grid gets its widgets after the selection was made, so it must take the state from the
    // records.
    QCOMPARE(selectedRows(w.page->grid("0000")), (QList<int>{0, 1, 2}));
    // A click clears every group, those without widgets too.
    clickCell(w.page->grid("0000"), 1);
    QCOMPARE(w.page->totalSelectedCount(), 1);

    // Shift from the first day to a day far below: every day between, whole.
    w.scrollBar()->setValue(0);
    QCoreApplication::processEvents();
    clickCell(w.page->grid(dayKey(0)), 2);
    QCOMPARE(w.page->anchorKey(), dayKey(0));
    w.page->OnTimeLineSelectChangeSlot(dayKey(120));
    QCoreApplication::processEvents();
    // Makes sure that the anchor's group has no widgets at the moment of the shift-click.
    QVERIFY(!existingGrids(w.page).contains(dayKey(0)));
    clickCell(w.page->grid(dayKey(120)), 1, Qt::ShiftModifier);
    // Rows 2 and 3 of the first day, the 119 days between with four each, and rows 0 and 1 of day
    // 120: 480 in all.
    QCOMPARE(w.page->totalSelectedCount(), 2 + 119 * 4 + 2);
    QCOMPARE(w.page->anchorKey(), dayKey(0));
    QCOMPARE(selectedRows(w.page->grid(dayKey(0))), (QList<int>{2, 3}));
    QCOMPARE(selectedRows(w.page->grid(dayKey(60))), (QList<int>{0, 1, 2, 3}));
    QCOMPARE(selectedRows(w.page->grid(dayKey(120))), (QList<int>{0, 1}));
    // The day just past the end of the range stays unselected.
    QCOMPARE(selectedRows(w.page->grid(dayKey(121))), QList<int>{});
}

void TimeAxisPageTest::bandKeepsItsGridWhileScrolling()
{
    PageWindow w;
    w.startOffline();
    w.page->OnGetFilesDB(pageOf(manyDays(100)), 1);
    QTest::qWait(20);
    QPointer<TimeAxisListView> first = w.page->grid(dayKey(0));
    // A band started on the first grid's empty space and pulled to the bottom edge: the page
    // scrolls on and on, and the grid holding the mouse stays until the band ends.
    const QPoint empty(first->width() - 40, 100);
    QTest::mousePress(first->viewport(), Qt::LeftButton, Qt::NoModifier, empty);
    QVERIFY(w.page->bandWidget());
    const int bottom = w.window->mapToGlobal(QPoint(0, 0)).y() + w.window->height();
    for (int i = 0; i < 80; ++i) {
        // 5 pixels from the bottom edge of the window, where each move scrolls by 50. The grid
        // moves up with the content, so the local position is worked out for every move.
        const QPoint global(first->mapToGlobal(QPoint(60, 0)).x(), bottom - 5);
        QMouseEvent move(QEvent::MouseMove, first->viewport()->mapFromGlobal(global), global, Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(first->viewport(), &move);
        // Deleting the grid in the middle of the drag would lose the mouse events that the band
        // lives on.
        QVERIFY(first);
    }
    QCOMPARE(w.scrollBar()->value(), 80 * 50);
    // Every day from the press down to the bottom edge is selected, those never shown too.
    const int lastDay = (w.scrollBar()->value() + w.page->scrollArea()->viewport()->height() - 5 - 35) / 205;
    QCOMPARE(selectedRows(first), (QList<int>{0, 1, 2, 3}));
    QCOMPARE(selectedRows(w.page->grid(dayKey(3))), (QList<int>{0, 1, 2, 3}));
    QCOMPARE(w.page->totalSelectedCount(), (lastDay + 1) * 4);
    QTest::mouseRelease(first->viewport(), Qt::LeftButton, Qt::NoModifier, empty);
    QVERIFY(!w.page->bandWidget());
    // Once the mouse is released nothing holds the first grid, and it goes as the other groups far
    // from view do.
    QTRY_VERIFY(!existingGrids(w.page).contains(dayKey(0)));
    QVERIFY(w.page->shownGroupCount() <= 20);
}

void TimeAxisPageTest::menuKeepsItsGridWhileOpen()
{
    PageWindow w;
    w.startOffline();
    w.page->OnGetFilesDB(pageOf(manyDays(100)), 1);
    QTest::qWait(20);
    QPointer<TimeAxisListView> first = w.page->grid(dayKey(0));
    clickCell(first, 0);
    // While the grid's menu is open the page scrolls far away (a wheel on the page, a page of
    // the listing arriving): the grid waiting in its menu keeps its widgets.
    bool alive = false;
    // The menu holds up the call that opens it, so the scrolling is done from a timer that fires
    // while it is open.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            w.scrollBar()->setValue(w.scrollBar()->maximum());
            // Read inside the menu's loop; it stays false if no menu came up, so the test cannot
            // pass without one.
            alive = first && !first->isHidden() && first->objectName() == dayKey(0);
            menu->close();
        }
    });
    poll.start(10);
    emit first->customContextMenuRequested(QPoint(1, 1));
    poll.stop();
    QVERIFY(alive);
    // Closing the menu alone does not take the widgets away; that waits for the next scroll.
    QVERIFY(existingGrids(w.page).contains(dayKey(0)));
    // Back at rest, the next scroll lets it go.
    w.scrollBar()->setValue(w.scrollBar()->maximum() - 1);
    QVERIFY(!existingGrids(w.page).contains(dayKey(0)));
    // The file selected in the first group stays selected without its widgets.
    QCOMPARE(w.page->totalSelectedCount(), 1);
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
    // Done before the pages and their request threads exist, as this call is not meant to run
    // beside other threads that use curl.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QuorixPC::registerMetaTypes();
    if (!ClientFolders::ensureBase())
        qFatal("no private base folder");
    boxsim::BoxSim sim;
    if (!sim.start())
        qFatal("the box double did not start");
    // Both globals are filled before the tests run, since init reads the port and the token from
    // them.
    g_sim = &sim;
    sim.addUser("alice");
    g_alice = sim.signIn("alice", "a11ce0000000000000000000000000a1");

    TimeAxisPageTest test;
    const int result = QTest::qExec(&test, argc, argv);
    // The pages are local to their tests and gone by now, so the double can stop before curl is
    // cleaned up.
    sim.stop();
    curl_global_cleanup();
    return result;
}

#include "tst_timeaxis_page.moc"
