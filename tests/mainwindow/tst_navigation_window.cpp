// Navigation through the real main window, offscreen, after a real sign-in against the box, cloud
// and tunnel doubles: the pane's entries, the PC rows and the crumbs move the window's location,
// back and forward follow, categories route without a path change, sorting saves and reports,
// the view mode switches, the title bar's back, forward, refresh and search work in both views,
// the details view's header follows the bar, and a real ending (the box unbinds the client)
// resets it all for the next sign-in. Screenshots at scale 1 and 2.
#include "DevItem.h"
#include "FileView.h"
#include "GlobalConfig.h"
#include "IdraLoginDialog.h"
#include "SdkListeners.h"
#include "LeftWidget.h"
#include "LoginDevWidget.h"
#include "LoginWidget.h"
#include "MainWidget.h"
#include "MaskWidget.h"
#include "MetaTypes.h"
#include "NavigationHistory.h"
#include "PPushButton.h"
#include "PathGroup.h"
#include "PathWidget.h"
#include "SPushButton.h"
#include "ShellTestKit.h"
#include "SignInUser.h"
#include "SigninPeersMain.h"
#include "SortMenu.h"
#include "TitleWidget.h"
#include "TreeView.h"
#include "ImageButton.h"
#include "FileModel.h"
#include "XPushButton.h"
#include "vistra.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QComboBox>
#include <QHeaderView>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QtTest>

#include <memory>

namespace {

SigninPeers *g_peers = nullptr;
const std::string kHomePc = "c1000000000000000000000000000001";

XPushButton *entry(MainWidget &w, const char *key)
{
    for (XPushButton *e : w.getLeftWidget()->entries())
        if (e->objectName() == QLatin1String(key))
            return e;
    return nullptr;
}

MainWidget *g_window = nullptr;

// Entries and crumbs take no clicks while the view of the current mode lists; a person waits
// for the list too.
void settle()
{
    QTRY_VERIFY_WITH_TIMEOUT(!g_window->getFileView()->isRefreshing()
                                 && !(g_window->getTreeView() && g_window->getTreeView()->isRefreshing()),
                             20000);
}

void click(QAbstractButton *button)
{
    settle();
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(3, button->height() / 2));
}

QString crumbsText(MainWidget &w)
{
    QStringList texts;
    for (PPushButton *crumb : w.getPathWidget()->pathGroup()->crumbs())
        texts << crumb->text() + " >";
    return texts.join(" ");
}

QPushButton *pcRow(MainWidget &w, const QString &name)
{
    for (QPushButton *b : w.getLeftWidget()->pcClientButtons())
        if (b->toolTip() == name)
            return b;
    return nullptr;
}

// Listings the box has been asked for; PC lists are those limited to the PC clients.
int listings(bool pcListsOnly)
{
    int n = 0;
    for (const boxsim::RequestRecord &r : g_peers->box().requests())
        n += r.route == "/nexum/v1/file:list" && (!pcListsOnly || r.body.find("\"win\"") != std::string::npos);
    return n;
}

int searches()
{
    int n = 0;
    for (const boxsim::RequestRecord &r : g_peers->box().requests())
        n += r.apiMethod == "searchdb";
    return n;
}

ImageButton *titleButton(MainWidget &w, const QString &name)
{
    for (ImageButton *b : w.getTitleWidget()->findChildren<ImageButton *>())
        if (b->accessibleName() == name && b->isVisible())
            return b;
    return nullptr;
}

QStringList listedNames(MainWidget &w)
{
    QStringList names;
    for (const QuorixPC::FileInfo &f : w.getFileModel()->files())
        names << f.name;
    names.sort();
    return names;
}

// Types into the title bar's search box and presses Enter, as a person does.
void search(MainWidget &w, const QString &text)
{
    QLineEdit *edit = w.getTitleWidget()->searchEdit();
    QTest::mouseClick(edit, Qt::LeftButton);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

QString location(MainWidget &w)
{
    return QStringLiteral("%1|%2|%3|%4")
        .arg(w.getCurrentPath(), w.getCurrentRoot())
        .arg(int(w.getWorkStation()))
        .arg(w.getFileType());
}

}  // namespace

class NavigationWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void signInAndNavigate();
};

void NavigationWindowTest::initTestCase()
{
    const boxsim::SimUser alice = g_peers->box().addUser("alice", "pw", "Alice", true);
    g_peers->box().addBackupClient(alice.uid, kHomePc, "windows", "家里的电脑");
    g_peers->box().addBackupClient(alice.uid, "a1000000000000000000000000000001", "android", "我的手机");
    const std::string folder = "backup/" + kHomePc + "/备份/";
    g_peers->box().putFile(folder + "report-1.txt", "one");
    g_peers->box().putFile(folder + "report-2.txt", "two");
    g_peers->box().putFile(folder + "归档/old.txt", "old");
    g_peers->box().putFile("share/公告.txt", "notice");
}

void NavigationWindowTest::signInAndNavigate()
{
    auto window = std::make_unique<MainWidget>();
    MainWidget &w = *window;
    g_window = window.get();
    g_config.isFirstUse = false;
    g_config.isShowTray = true;
    g_config.sortTypeOne = 0;
    g_config.sortTypeTwo = 0;
    w.OnNetWorkStatusChanged(true);
    QSignalSpy undoEnabled(&w, &MainWidget::enableUndo);
    QSignalSpy paths(&w, &MainWidget::pathChanged);

    SignInUser user(QStringLiteral("alice"), QStringLiteral("pw"));
    w.showFirstLogin();
    auto *login = static_cast<LoginWidget *>(w.getLoginWidget());
    auto *agree = login->findChild<QCheckBox *>(QStringLiteral("agreeBox"));
    if (agree && !login->loginButtonWidget()->isEnabled())
        QTest::mouseClick(agree, Qt::LeftButton, Qt::NoModifier, QPoint(4, agree->height() / 2));
    QTest::mouseClick(login->loginButtonWidget(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), 60000);
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    // The session starts in the PC backups, with no back entry of its own.
    QCOMPARE(location(w), QStringLiteral("backup/|backup/|3|7"));
    QVERIFY(w.navigationHistory()->undoStack().isEmpty());
    QVERIFY(entry(w, "pcclient")->isChecked());
    QCOMPARE(crumbsText(w), QStringLiteral("电脑端备份 >"));
    QVERIFY(w.getLeftWidget()->diskSizeTimer()->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(w.getLeftWidget()->availableLabel()->text().startsWith("可用 "), 20000);
    QVERIFY(w.getLeftWidget()->totalLabel()->text().startsWith("共"));
    QTRY_VERIFY_WITH_TIMEOUT(pcRow(w, "家里的电脑"), 20000);
    QVERIFY(!w.getPathWidget()->sortButton()->isEnabled());

    // A PC row, then its crumbs.
    paths.clear();
    click(pcRow(w, "家里的电脑"));
    QCOMPARE(location(w), QString::fromStdString("backup/" + kHomePc + "|backup/家里的电脑/|3|7"));
    QCOMPARE(crumbsText(w), QStringLiteral("电脑端备份 > 家里的电脑 >"));
    QCOMPARE(paths.count(), 1);
    QCOMPARE(paths.at(0).at(3).value<PathChangedReason>(), ReasonJump);
    QVERIFY(undoEnabled.count() > 0 && undoEnabled.last().at(0).toBool());
    PPushButton *head = w.getPathWidget()->pathGroup()->crumbs().first();
    settle();
    QTest::mouseClick(head, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    QCOMPARE(location(w), QStringLiteral("backup/|backup/|3|7"));
    QVERIFY(entry(w, "pcclient")->isChecked());

    // Back and forward.
    settle();
    w.undo();
    QCOMPARE(location(w), QString::fromStdString("backup/" + kHomePc + "|backup/家里的电脑/|3|7"));
    QVERIFY(pcRow(w, "家里的电脑")->isChecked());
    QCOMPARE(crumbsText(w), QStringLiteral("电脑端备份 > 家里的电脑 >"));
    settle();
    w.redo();
    QCOMPARE(location(w), QStringLiteral("backup/|backup/|3|7"));

    // A category: the mobile backup's top folder, no path change, the filter row.
    paths.clear();
    QSignalSpy types(&w, &MainWidget::fileTypeChanged);
    click(entry(w, "mobile"));
    QCOMPARE(location(w), QStringLiteral("backup/|backup/|0|0"));
    QCOMPARE(crumbsText(w), QStringLiteral("移动端备份 >"));
    QCOMPARE(paths.count(), 1);
    QCOMPARE(paths.at(0).at(3).value<PathChangedReason>(), ReasonAreaSwitch);
    click(entry(w, "doc"));
    QCOMPARE(location(w), QStringLiteral("backup/|backup/|0|1"));
    QCOMPARE(paths.count(), 1);
    QCOMPARE(types.count(), 1);
    QCOMPARE(types.at(0).at(0).toString(), QStringLiteral("doc"));
    PathWidget *bar = w.getPathWidget();
    QVERIFY(bar->filterRow()->isVisible());
    QVERIFY(bar->docPage()->isVisible());
    QVERIFY(!bar->pathGroup()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(bar->clientCombo()->count() == 2, 20000);
    QCOMPARE(bar->clientCombo()->itemText(0), QStringLiteral("所有设备"));
    QCOMPARE(bar->clientCombo()->itemText(1), QStringLiteral("我的手机"));
    click(bar->docButtons().at(1));
    QCOMPARE(g_config.fileType, QStringLiteral("doc"));

    click(entry(w, "pcserver"));
    QCOMPARE(location(w), QStringLiteral("share/|share/|1|5"));
    QVERIFY(!bar->filterRow()->isVisible());
    QCOMPARE(crumbsText(w), QStringLiteral("服务器端共享 >"));
    QVERIFY(bar->sortButton()->isEnabled());

    // Sorting through the sort menu: reported, saved, refreshed.
    vistra::enableTrack();
    vistra::clearRecordedCalls();
    settle();
    // The menu is picked from once it is open and has taken the focus, as a person sees it: closed
    // before the platform's activation of it arrives, it would be handed the activation on its
    // way out and leave the main window inactive.
    auto *picker = new QTimer(this);
    picker->setInterval(5);
    connect(picker, &QTimer::timeout, this, [bar, picker] {
        QWindow *menu = bar->sortMenu()->windowHandle();
        if (!menu || !bar->sortMenu()->isVisible() || QGuiApplication::focusWindow() != menu)
            return;
        picker->stop();
        picker->deleteLater();
        QCOMPARE(bar->sortMenu()->byTimeAction()->text(), QStringLiteral("时间"));
        bar->sortMenu()->bySizeAction()->trigger();
        bar->sortMenu()->close();
    });
    picker->start();
    click(bar->sortButton());
    QCOMPARE(g_config.sortTypeOne, 2);
    QCOMPARE(savedSettings(g_config.configPath).value("sorttypeone").toInt(), 2);
    // Other parts of the window report their own events meanwhile; the sort's are these.
    auto sortEvents = [] {
        QList<QStringList> found;
        for (const vistra::RecordedCall &call : vistra::recordedCalls())
            if (call.name == QLatin1String("trackEvent2") && call.arguments.value(0) == QLatin1String("srvaction")
                && call.arguments.value(1) == QLatin1String("sort"))
                found << call.arguments;
        return found;
    };
    QCOMPARE(sortEvents().size(), 1);
    QCOMPARE(sortEvents().at(0), (QStringList{"srvaction", "sort", "0", "1", "1", "9", QStringLiteral("文件排序")}));
    w.onSortDown();
    QCOMPARE(savedSettings(g_config.configPath).value("sorttypetwo").toInt(), 1);
    // A sort by duration waits for the next save.
    w.OnSortByDurationSlot();
    QCOMPARE(g_config.sortTypeOne, 3);
    QCOMPARE(savedSettings(g_config.configPath).value("sorttypeone").toInt(), 2);
    QCOMPARE(sortEvents().size(), 3);
    vistra::disableTrack();

    // The view mode.
    const int mode = g_config.showMode;
    click(bar->modeButton());
    QCOMPARE(g_config.showMode, mode == 0 ? 1 : 0);
    QCOMPARE(w.getStackedWidget()->currentIndex(), g_config.showMode);
    QCOMPARE(bar->modeButton()->toolTip(), g_config.showMode == 0 ? QStringLiteral("列表") : QStringLiteral("网格"));
    click(bar->modeButton());
    QCOMPARE(g_config.showMode, mode);

    // Searches and safebox moves leave the history alone.
    const int entries = w.navigationHistory()->undoStack().size();
    w.OnSearchChangedSlot(QStringLiteral("报告"), w.getCurrentRoot(), w.getWorkStation(), ReasonSearch);
    QCOMPARE(w.getCurrentPath(), QStringLiteral("share/"));
    w.handlePathChanged(QStringLiteral("safebox/"), QStringLiteral("safebox/"), SafeboxStation, ReasonAreaSwitch);
    QCOMPARE(w.navigationHistory()->undoStack().size(), entries);

    // Screenshots: the PC folder with its crumbs, at scale 1 and 2.
    click(entry(w, "pcclient"));
    // The top folder lists the PCs again; the row is clicked once the new list is in.
    QTest::qWait(500);
    QTRY_VERIFY(pcRow(w, "家里的电脑"));
    click(pcRow(w, "家里的电脑"));
    // The pointer leaves the pane, as it does before anyone looks at it.
    for (XPushButton *e : w.getLeftWidget()->entries()) {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(e, &leave);
    }
    QTest::qWait(100);
    QVERIFY(w.grab().save(shellScreenshotPath("navigation-window.png")));
    w.OnLogicalDotsPerInchChanged(192);
    QTest::qWait(600);
    QVERIFY(w.grab().save(shellScreenshotPath("navigation-window@2x.png")));
    w.OnLogicalDotsPerInchChanged(96);

    // A click on an entry while the icon view lists is held back.
    w.handlePathChanged(QStringLiteral("share/"), QStringLiteral("share/"), ShareStation, ReasonJump);
    QVERIFY(w.getFileView()->isRefreshing());
    QTest::mouseClick(entry(w, "mobile"), Qt::LeftButton, Qt::NoModifier, QPoint(3, 10));
    QCOMPARE(w.getWorkStation(), ShareStation);
    settle();

    // Enter on a focused row, crumb or entry clicks it, as a click does.
    auto pressEnter = [](QAbstractButton *button) {
        settle();
        button->setFocus(Qt::TabFocusReason);
        QVERIFY(button->hasFocus());
        QTest::keyClick(button, Qt::Key_Return);
    };
    pressEnter(pcRow(w, "家里的电脑"));
    QCOMPARE(location(w), QString::fromStdString("backup/" + kHomePc + "|backup/家里的电脑/|3|7"));
    pressEnter(w.getPathWidget()->pathGroup()->crumbs().first());
    QCOMPARE(location(w), QStringLiteral("backup/|backup/|3|7"));
    pressEnter(entry(w, "pcserver"));
    QCOMPARE(location(w), QStringLiteral("share/|share/|1|5"));
    settle();

    // The title bar's back, forward, refresh and search, through its own buttons.
    TitleWidget *title = w.getTitleWidget();
    const QString homeRoot = QString::fromStdString("backup/" + kHomePc + "|backup/家里的电脑/|3|7");
    click(pcRow(w, "家里的电脑"));
    QCOMPARE(location(w), homeRoot);
    QVERIFY(title->backButton()->isEnabled());
    click(title->backButton());
    QCOMPARE(location(w), QStringLiteral("share/|share/|1|5"));
    QVERIFY(entry(w, "pcserver")->isChecked());
    QCOMPARE(crumbsText(w), QStringLiteral("服务器端共享 >"));
    QVERIFY(title->forwardButton()->isEnabled());
    click(title->forwardButton());
    QCOMPARE(location(w), homeRoot);
    QVERIFY(pcRow(w, "家里的电脑")->isChecked());
    QVERIFY(!title->forwardButton()->isEnabled());
    const QString backupFolder = QString::fromStdString("backup/" + kHomePc + "/备份/");
    settle();
    // Opening a folder, as the file views do.
    w.handlePathChanged(backupFolder, QStringLiteral("backup/家里的电脑/备份/"), PcStation, ReasonOpenFolder);
    settle();
    QCOMPARE(crumbsText(w), QStringLiteral("电脑端备份 > 家里的电脑 > 备份 >"));
    QCOMPARE(listedNames(w), (QStringList{"report-1.txt", "report-2.txt", "归档"}));
    int asked = listings(false);
    click(titleButton(w, QStringLiteral("刷新")));
    settle();
    QCOMPARE(listings(false), asked + 1);
    QCOMPARE(w.getCurrentPath(), backupFolder);
    const int back = w.navigationHistory()->undoStack().size();
    int searched = searches();
    search(w, QStringLiteral("report"));
    QTRY_COMPARE(searches(), searched + 1);
    settle();
    QCOMPARE(listedNames(w), (QStringList{"report-1.txt", "report-2.txt"}));
    QCOMPARE(w.getCurrentPath(), backupFolder);
    QCOMPARE(w.navigationHistory()->undoStack().size(), back);
    QCOMPARE(w.getStackedWidget()->currentIndex(), 0);

    // The details view: its header sorts where the bar allows sorting, the title bar's refresh
    // and search list in it, and it asks for the PC list exactly as the icon view does.
    TreeView *details = w.getTreeView();
    QVERIFY(details);
    QVERIFY(details->header()->sectionsClickable());
    click(entry(w, "pcclient"));
    settle();
    QVERIFY(!details->header()->sectionsClickable());
    QTRY_VERIFY(pcRow(w, "家里的电脑"));
    QTest::qWait(200);
    int pcLists = listings(true);
    click(entry(w, "pcserver"));
    click(entry(w, "pcclient"));
    settle();
    QTRY_VERIFY(pcRow(w, "家里的电脑"));
    QTest::qWait(200);
    const int pcListsPerVisit = listings(true) - pcLists;
    QVERIFY(pcListsPerVisit >= 1);

    click(bar->modeButton());
    QCOMPARE(g_config.showMode, 1);
    QCOMPARE(w.getStackedWidget()->currentIndex(), 1);
    QVERIFY(!details->header()->sectionsClickable());
    QVERIFY(!details->header()->isSortIndicatorShown());
    click(entry(w, "pcserver"));
    settle();
    QVERIFY(details->header()->sectionsClickable());
    QVERIFY(details->header()->isSortIndicatorShown());
    QCOMPARE(listedNames(w), (QStringList{"公告.txt"}));
    pcLists = listings(true);
    click(entry(w, "pcclient"));
    settle();
    QTRY_VERIFY(pcRow(w, "家里的电脑"));
    QTest::qWait(200);
    QCOMPARE(listings(true) - pcLists, pcListsPerVisit);
    QVERIFY(!details->header()->sectionsClickable());
    click(pcRow(w, "家里的电脑"));
    settle();
    QVERIFY(!details->header()->sectionsClickable());
    QCOMPARE(listedNames(w), (QStringList{"上传", "备份"}));
    w.handlePathChanged(backupFolder, QStringLiteral("backup/家里的电脑/备份/"), PcStation, ReasonOpenFolder);
    settle();
    QVERIFY(details->header()->sectionsClickable());
    QCOMPARE(listedNames(w), (QStringList{"report-1.txt", "report-2.txt", "归档"}));
    asked = listings(false);
    click(titleButton(w, QStringLiteral("刷新")));
    settle();
    QCOMPARE(listings(false), asked + 1);
    searched = searches();
    search(w, QStringLiteral("report-2"));
    QTRY_COMPARE(searches(), searched + 1);
    settle();
    QCOMPARE(listedNames(w), (QStringList{"report-2.txt"}));
    QCOMPARE(w.getStackedWidget()->currentIndex(), 1);
    QCOMPARE(w.getCurrentPath(), backupFolder);
    click(bar->modeButton());
    QCOMPARE(g_config.showMode, 0);
    settle();

    // The media time line: pictures and music offer their groupings, which show the time-axis
    // page listed from the box's media records; the plain list and another area leave it.
    auto mediaListings = [](const char *order) {
        int n = 0;
        for (const boxsim::RequestRecord &r : g_peers->box().requests())
            n += r.apiMethod == "listdb" && r.body.find(order) != std::string::npos;
        return n;
    };
    QStackedWidget *pages = w.getStackedWidget();
    click(entry(w, "mobile"));
    click(entry(w, "pic"));
    settle();
    QVERIFY(bar->timeAxisPage()->isVisible());
    QVERIFY(bar->timeAxisButton()->isEnabled());
    int listed = mediaListings("sttime_desc");
    click(bar->timeAxisButton());
    QCOMPARE(pages->currentIndex(), 2);
    QVERIFY(g_config.timeAxisMode);
    QVERIFY(!bar->sortButton()->isEnabled());
    QVERIFY(!bar->modeButton()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(mediaListings("sttime_desc") > listed, 20000);
    click(bar->allButton());
    QCOMPARE(pages->currentIndex(), 0);
    QVERIFY(!g_config.timeAxisMode);
    QVERIFY(bar->sortButton()->isEnabled());
    settle();
    click(entry(w, "audio"));
    settle();
    QVERIFY(bar->audioPage()->isVisible());
    QVERIFY(bar->singerButton()->isEnabled());
    QVERIFY(bar->albumButton()->isEnabled());
    listed = mediaListings("artist_asc");
    click(bar->singerButton());
    QCOMPARE(pages->currentIndex(), 2);
    QCOMPARE(int(g_config.audioGroupMode), 1);
    QTRY_VERIFY_WITH_TIMEOUT(mediaListings("artist_asc") > listed, 20000);
    listed = mediaListings("album_asc");
    click(bar->albumButton());
    QCOMPARE(pages->currentIndex(), 2);
    QCOMPARE(int(g_config.audioGroupMode), 2);
    QTRY_VERIFY_WITH_TIMEOUT(mediaListings("album_asc") > listed, 20000);
    // The grouping is kept for the next visit of the music; another area shows the list.
    click(entry(w, "pcclient"));
    QCOMPARE(pages->currentIndex(), 0);
    QCOMPARE(location(w), QStringLiteral("backup/|backup/|3|7"));
    settle();
    click(entry(w, "mobile"));
    click(entry(w, "audio"));
    QCOMPARE(pages->currentIndex(), 2);
    // Both groupings stay on into the session's end.
    click(entry(w, "pic"));
    QCOMPARE(pages->currentIndex(), 0);
    click(bar->timeAxisButton());
    QCOMPARE(pages->currentIndex(), 2);

    // A real ending: the box unbinds this client. The history, the location and the filters go
    // back to their defaults; the title bar's back and forward are off.
    click(entry(w, "mobile"));
    click(entry(w, "doc"));
    click(bar->docButtons().at(2));
    QCOMPARE(g_config.fileType, QStringLiteral("xls"));
    settle();
    w.OnSortByDurationSlot();
    QTRY_COMPARE_WITH_TIMEOUT(g_peers->box().eventSubscribers(), 1, 15000);
    g_peers->box().pushEvent(R"({"channel":"user","uid":"ALL","action":"unbind","content":{"status":3}})");
    QTRY_VERIFY_WITH_TIMEOUT(!g_config.isLoggedIn, 60000);
    QVERIFY(w.isHidden());
    QVERIFY(w.navigationHistory()->undoStack().isEmpty());
    QVERIFY(w.navigationHistory()->redoStack().isEmpty());
    QVERIFY(!title->backButton()->isEnabled());
    QVERIFY(!title->forwardButton()->isEnabled());
    QCOMPARE(w.getCurrentPath(), QStringLiteral("backup/"));
    QVERIFY(w.getCurrentRoot().isEmpty());
    QCOMPARE(g_config.fileType, QStringLiteral("docall"));
    QVERIFY(bar->docButtons().at(0)->isChecked());
    QCOMPARE(g_config.sortTypeOne, 0);
    QVERIFY(!g_config.timeAxisMode);
    QCOMPARE(int(g_config.audioGroupMode), 0);
    QVERIFY(bar->allButton()->isChecked());
    QVERIFY(bar->audioAllButton()->isChecked());
    QVERIFY(login->isVisible());

    // Signing in again starts in the PC backups with the pane, crumbs and bar of a new session.
    {
        SignInUser again(QStringLiteral("alice"), QStringLiteral("pw"));
        if (!login->loginButtonWidget()->isEnabled())
            QTest::mouseClick(agree, Qt::LeftButton, Qt::NoModifier, QPoint(4, agree->height() / 2));
        QVERIFY(login->loginButtonWidget()->isEnabled());
        QTest::mouseClick(login->loginButtonWidget(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), 60000);
    }
    QCOMPARE(location(w), QStringLiteral("backup/|backup/|3|7"));
    QCOMPARE(pages->currentIndex(), 0);
    QVERIFY(w.navigationHistory()->undoStack().isEmpty());
    QVERIFY(!title->backButton()->isEnabled());
    QVERIFY(entry(w, "pcclient")->isChecked());
    QVERIFY(!w.getLeftWidget()->mobileGroup()->isVisible());
    QCOMPARE(crumbsText(w), QStringLiteral("电脑端备份 >"));
    QVERIFY(!bar->filterRow()->isVisible());
    QVERIFY(bar->pathGroup()->isVisible());
    QVERIFY(!bar->sortButton()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(pcRow(w, "家里的电脑"), 20000);
    QVERIFY(w.getLeftWidget()->diskSizeTimer()->isActive());
    w.getLeftWidget()->stopDiskSizeTimer();

    // The window's own background: a repaint of areas inside it gives the pixels a paint of the
    // whole window gives.
    {
        auto paintWindow = [&w](const QRegion &area) {
            QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            // The area's top left corner is drawn at the offset given.
            w.render(&image, area.boundingRect().topLeft(), area, QWidget::DrawWindowBackground);
            return image;
        };
        const QImage whole = paintWindow(QRegion(w.rect()));
        const QRect middle(w.width() / 4, w.height() / 4, w.width() / 2, w.height() / 2);
        // Just inside the outermost pixels, top left and bottom right, and across the edge.
        const QRect corner(1, 1, 40, 30);
        const QRect farCorner(w.width() - 42, w.height() - 32, 41, 31);
        const QRect edge(0, 0, 10, 10);
        const QRegion parts = QRegion(middle) + QRegion(corner) + QRegion(farCorner);
        for (const QRegion &area : {QRegion(middle), QRegion(corner), QRegion(farCorner), parts, QRegion(edge)}) {
            const QImage repainted = paintWindow(area);
            for (const QRect &r : area)
                for (int y = r.top(); y <= r.bottom(); ++y)
                    for (int x = r.left(); x <= r.right(); ++x)
                        QCOMPARE(repainted.pixel(x, y), whole.pixel(x, y));
        }
        QCOMPARE(whole.pixel(w.width() / 2, w.height() / 2), qRgb(0x27, 0x26, 0x29));
        // The outline covers the outermost pixels, which a repaint there draws in full.
        QVERIFY(whole.pixel(0, w.height() / 2) != qRgb(0x27, 0x26, 0x29));
        QVERIFY(whole.pixel(w.width() - 1, w.height() / 2) != qRgb(0x27, 0x26, 0x29));
        QCOMPARE(whole.pixel(1, w.height() / 2), qRgb(0x27, 0x26, 0x29));
        QCOMPARE(whole.pixel(w.width() - 2, w.height() / 2), qRgb(0x27, 0x26, 0x29));
    }

    w.quitApp();
}

int main(int argc, char **argv)
{
    return runWithSigninPeers<NavigationWindowTest>(argc, argv, g_peers);
}

#include "tst_navigation_window.moc"
