// The context menu's entries for every state the builders tell apart, the check states taken
// from the settings, the relayed signals, and the two style sheets (screenshots at 1x and 2x).
#include "BrowserTestHost.h"
#include "FileMenu.h"
#include "GlobalConfig.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using QuorixPC::FileInfo;
using QuorixPC::FileInfoList;

namespace {

// Lists what a user would see in the menu, top to bottom, so a comparison checks both content and
// order. Hidden actions are left out, which lets a builder keep an action in the menu and just
// hide it.
QStringList entries(const QMenu *menu)
{
    QStringList out;
    for (QAction *a : menu->actions()) {
        if (!a->isVisible())
            continue;
        // A submenu is named by its own title, taken from the QMenu rather than from the action
        // that opens it.
        if (a->menu())
            out << a->menu()->title();
        else if (a->isSeparator())
            out << "-";
        else
            out << a->text();
    }
    return out;
}

// Joins the ticked entries in menu order. A sort menu has two independent choices, key and
// direction, so one string such as "时长,降序" checks both.
QString checked(const QMenu *menu)
{
    QStringList out;
    for (QAction *a : menu->actions())
        if (a->isCheckable() && a->isChecked())
            out << a->text();
    return out.join(',');
}

// The name is whatever follows the last slash, so "backup/PC/上传/a.txt" gives "a.txt". A path
// ending in a slash would give an empty name.
FileInfo item(const QString &path, bool dir = false)
{
    FileInfo f;
    f.path = path;
    f.name = path.section('/', -1);
    f.dir = dir;
    return f;
}

} // namespace

class FileMenuTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void blankMenu_data();
    void blankMenu();
    void itemMenu_data();
    void itemMenu();
    void mediaMenu();
    void checkStatesAndSignals();
    void screenshots_data();
    void screenshots();

private:
    BrowserTestHost m_host;
};

void FileMenuTest::init()
{
    // Qt Test calls this before each data row as well as each test. g_config is global and rows
    // change it, so without the reset a row would inherit the previous row's settings.
    m_host = BrowserTestHost();
    g_config.showMode = 0;
    g_config.sortTypeOne = 0;
    g_config.sortTypeTwo = 0;
    g_config.isOwnBackup = false;
    g_config.dpiScale = 1.0;
}

// Each row is one place in the browser: ws and type go with the path, and own becomes
// g_config.isOwnBackup. Neighbouring rows often differ in a single value, which shows what that
// value decides.
void FileMenuTest::blankMenu_data()
{
    QTest::addColumn<int>("ws");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("own");
    QTest::addColumn<QStringList>("expected");
    const QStringList refreshView{"刷新", "查看"};
    const QStringList withSort{"刷新", "查看", "排序方式"};
    const QStringList writeAndSort{"刷新", "新建文件夹", "上传文件", "上传文件夹", "查看", "排序方式"};
    QTest::newRow("mobile backup root") << 0 << 0 << "backup/" << false << refreshView;
    QTest::newRow("phone's folder") << 0 << 0 << "backup/P/" << false << refreshView;
    QTest::newRow("inside a phone's folder") << 0 << 0 << "backup/P/相机/" << true << withSort;
    QTest::newRow("pictures category") << 0 << 2 << "" << false << withSort;
    QTest::newRow("share root") << 1 << 5 << "share/" << false << withSort;
    QTest::newRow("PC backup root") << 3 << 7 << "backup/" << true << refreshView;
    QTest::newRow("one PC's folder") << 3 << 7 << "backup/PC/" << true << refreshView;
    QTest::newRow("own PC, 备份") << 3 << 7 << "backup/PC/备份/" << true << withSort;
    QTest::newRow("own PC, 备份 deeper") << 3 << 7 << "backup/PC/备份/x/" << true << withSort;
    // Compare with the next row: the same folder with own false loses the new folder and upload
    // entries but keeps sorting.
    QTest::newRow("own PC, 上传") << 3 << 7 << "backup/PC/上传/" << true << writeAndSort;
    QTest::newRow("other PC, 上传") << 3 << 7 << "backup/PC/上传/" << false << withSort;
    // With ws 3 a safebox path gets the write entries although own is false. With ws 2 the same
    // path and own value, in the last row, does not.
    QTest::newRow("PC view in the safebox") << 3 << 7 << "safebox/PC/" << false << writeAndSort;
    QTest::newRow("safebox root") << 2 << 6 << "safebox/" << true << refreshView;
    QTest::newRow("own safebox folder") << 2 << 6 << "safebox/PC/" << true << writeAndSort;
    QTest::newRow("other safebox folder") << 2 << 6 << "safebox/PC/" << false << withSort;
}

void FileMenuTest::blankMenu()
{
    QFETCH(int, ws);
    QFETCH(int, type);
    QFETCH(QString, path);
    QFETCH(bool, own);
    QFETCH(QStringList, expected);
    // Host and settings are filled in before the menu is built, since the entries are compared
    // straight after creation.
    m_host.path = path;
    m_host.fileType = type;
    g_config.isOwnBackup = own;
    // The menu gets no parent, so the unique_ptr is its sole owner.
    std::unique_ptr<FileMenu> menu(FileMenu::createBlankMenu(ws, &m_host, nullptr));
    QVERIFY(menu);
    QCOMPARE(entries(menu.get()), expected);
    QCOMPARE(menu->timeAction()->text(), ws == 1 ? QString("时间") : QString("上传时间"));
    // No row here has type 4, so this checks that the duration entry stays hidden.
    // checkStatesAndSignals covers type 4, where it shows.
    QCOMPARE(menu->durationAction()->isVisible(), type == 4);
    QCOMPARE(menu->accessibleName(), QString("右键菜单"));
}

void FileMenuTest::itemMenu_data()
{
    QTest::addColumn<int>("ws");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("own");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("itemPath");
    QTest::addColumn<QStringList>("expected");  // empty: no menu at all
    QTest::newRow("two items, mobile backup") << 0 << 0 << "backup/P/相机/" << true << 2 << "backup/P/相机/a" << QStringList();
    QTest::newRow("two items, share") << 1 << 5 << "share/x/" << true << 2 << "share/x/a" << QStringList();
    QTest::newRow("two items, own PC folder") << 3 << 7 << "backup/PC/上传/" << true << 2 << "backup/PC/上传/a" << QStringList{"删除"};
    // For ws 3 an empty list stands for a menu that exists but has no visible entry. Only ws 0 and
    // 1 return no menu for several items.
    QTest::newRow("two items, other PC folder") << 3 << 7 << "backup/PC/上传/" << false << 2 << "backup/PC/上传/a" << QStringList{};
    QTest::newRow("two items, safebox folder") << 2 << 6 << "safebox/PC/" << false << 2 << "safebox/PC/a" << QStringList{"删除"};
    QTest::newRow("safebox root item") << 2 << 6 << "safebox/" << true << 1 << "safebox/PC" << QStringList{"打开"};
    QTest::newRow("own safebox file") << 2 << 6 << "safebox/PC/" << true << 1 << "safebox/PC/a" << QStringList{"打开", "下载", "删除", "移出保险箱"};
    QTest::newRow("other safebox file") << 2 << 6 << "safebox/PC/" << false << 1 << "safebox/PC/a" << QStringList{"打开", "下载"};
    QTest::newRow("own PC file") << 3 << 7 << "backup/PC/上传/" << true << 1 << "backup/PC/上传/a" << QStringList{"打开", "下载", "删除", "重命名", "移入保险箱", "属性"};
    QTest::newRow("other PC file") << 3 << 7 << "backup/PC/上传/" << false << 1 << "backup/PC/上传/a" << QStringList{"打开", "下载", "属性"};
    QTest::newRow("PC folder at the PC's root") << 3 << 7 << "backup/PC/" << true << 1 << "backup/PC/上传" << QStringList{"打开", "属性"};
    QTest::newRow("documents category") << 0 << 1 << "" << false << 1 << "backup/P/a.doc" << QStringList{"打开", "下载", "属性"};
    QTest::newRow("inside a phone's folder") << 0 << 0 << "backup/P/" << true << 1 << "backup/P/相机" << QStringList{"打开", "属性"};
    QTest::newRow("own phone file") << 0 << 0 << "backup/P/相机/" << true << 1 << "backup/P/相机/a" << QStringList{"打开", "下载", "删除", "重命名", "属性"};
    QTest::newRow("share file") << 1 << 5 << "share/x/" << false << 1 << "share/x/a" << QStringList{"打开", "下载", "属性"};
}

void FileMenuTest::itemMenu()
{
    QFETCH(int, ws);
    QFETCH(int, type);
    QFETCH(QString, path);
    QFETCH(bool, own);
    QFETCH(int, count);
    QFETCH(QString, itemPath);
    QFETCH(QStringList, expected);
    m_host.path = path;
    m_host.fileType = type;
    g_config.isOwnBackup = own;
    FileInfoList selected;
    // The index is appended to the path, so two items from "share/x/a" become "share/x/a0" and
    // "share/x/a1". dir stays false for every row, so it is not what tells the rows apart.
    for (int i = 0; i < count; ++i)
        selected << item(itemPath + QString::number(i));
    std::unique_ptr<FileMenu> menu(FileMenu::createItemMenu(selected, ws, &m_host, nullptr));
    // With several items selected, ws 0 and 1 give a null pointer instead of an empty menu, so a
    // caller has to test the result before showing it.
    if (count > 1 && (ws == 0 || ws == 1)) {
        QVERIFY(!menu);
        return;
    }
    QVERIFY(menu);
    QCOMPARE(entries(menu.get()), expected);
}

void FileMenuTest::mediaMenu()
{
    // An argument of 0 leaves just the refresh entry, while 1 gives the entries that act on an
    // item.
    std::unique_ptr<FileMenu> none(FileMenu::createMediaMenu(0, nullptr));
    QCOMPARE(entries(none.get()), QStringList{"刷新"});
    std::unique_ptr<FileMenu> some(FileMenu::createMediaMenu(1, nullptr));
    // The extra parentheses are needed because the preprocessor would otherwise split the braced
    // list at its commas and hand QCOMPARE too many arguments.
    QCOMPARE(entries(some.get()), (QStringList{"打开", "下载", "属性"}));
}

void FileMenuTest::checkStatesAndSignals()
{
    // Type 4 makes the duration key available. Sort key 3 then ticks 时长, direction 1 ticks 降序 and
    // show mode 1 ticks 列表.
    m_host.fileType = 4;
    m_host.path = "";
    g_config.sortTypeOne = 3;
    g_config.sortTypeTwo = 1;
    g_config.showMode = 1;
    std::unique_ptr<FileMenu> menu(FileMenu::createBlankMenu(0, &m_host, nullptr));
    QCOMPARE(checked(menu->viewMenu()), QString("列表"));
    QCOMPARE(checked(menu->sortMenu()), QString("时长,降序"));
    QCOMPARE(entries(menu->sortMenu()),
             (QStringList{"文件名", "大小", "上传时间", "时长", "-", "升序", "降序"}));

    QSignalSpy duration(menu.get(), &FileMenu::sortByDurationSignal);
    QSignalSpy up(menu.get(), &FileMenu::sortup);
    QSignalSpy refresh(menu.get(), &FileMenu::refresh);
    menu->durationAction()->trigger();
    // Position 5 counts the separator: four sort keys take 0 to 3, the separator takes 4, and 升序
    // follows. The comparison above fixes that order, so a new key would move this index.
    menu->sortMenu()->actions().at(5)->trigger();
    menu->actions().first()->trigger();
    QCOMPARE(duration.count(), 1);
    QCOMPARE(up.count(), 1);
    QCOMPARE(refresh.count(), 1);
}

void FileMenuTest::screenshots_data()
{
    QTest::addColumn<double>("scale");
    QTest::newRow("1x") << 1.0;
    QTest::newRow("2x") << 2.0;
}

void FileMenuTest::screenshots()
{
    QFETCH(double, scale);
    // The scale must be set before the menus are created, because the style sheet is checked as
    // soon as the menu exists.
    g_config.dpiScale = scale;
    g_config.isOwnBackup = true;
    m_host.fileType = 7;
    m_host.path = "backup/PC/上传/";
    const QString folder = QDir::currentPath() + "/screenshots";
    QDir().mkpath(folder);

    std::unique_ptr<FileMenu> blank(FileMenu::createBlankMenu(3, &m_host, nullptr));
    // The expectation switches at 1.5: scale 1 wants 30px rows and the plain tick, scale 2 wants
    // 50px rows and the double-size tick.
    QVERIFY(blank->styleSheet().contains(scale > 1.5 ? "height: 50px" : "height: 30px"));
    QVERIFY(blank->styleSheet().contains(scale > 1.5 ? "icon_tick_2x" : "icon_tick.png"));
    // popup() returns at once, unlike exec(), so the test can go on and grab the open menu.
    blank->popup(QPoint(10, 10));
    QVERIFY(QTest::qWaitForWindowExposed(blank.get()));
    // The sort submenu open beside it, with its ticks.
    blank->setActiveAction(blank->actions().last());
    blank->sortMenu()->popup(blank->geometry().topRight());
    QVERIFY(QTest::qWaitForWindowExposed(blank->sortMenu()));
    // Gives both menus a moment to paint before they are grabbed.
    QTest::qWait(50);
    // A scale of 1.0 is written as "1", giving filemenu_blank_1x.png. save() returns false when
    // the file can't be written, which fails the test.
    QVERIFY(blank->grab().save(folder + QString("/filemenu_blank_%1x.png").arg(scale)));
    QVERIFY(blank->sortMenu()->grab().save(folder + QString("/filemenu_sort_%1x.png").arg(scale)));
    blank->sortMenu()->close();
    blank->close();

    FileInfoList one{item("backup/PC/上传/a.txt")};
    std::unique_ptr<FileMenu> itemMenu(FileMenu::createItemMenu(one, 3, &m_host, nullptr));
    itemMenu->popup(QPoint(10, 10));
    QVERIFY(QTest::qWaitForWindowExposed(itemMenu.get()));
    QVERIFY(itemMenu->grab().save(folder + QString("/filemenu_item_%1x.png").arg(scale)));
    itemMenu->close();
}

// The class with Q_OBJECT lives in this .cpp, so its moc output has to be included here, after the
// class.
QTEST_MAIN(FileMenuTest)
#include "tst_FileMenu.moc"
