// The empty-folder placeholder: texts per reason and place, the hint row, hiding beyond the file
// pages, DPI sizes and centring, its menus and the share area's drops (screenshots at 1x, 2x).
#include "BrowserTestHost.h"
#include "FileMenu.h"
#include "ClickedLabel.h"
#include "FileNullWidget.h"
#include "GlobalConfig.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QStackedWidget>
#include <QTimer>
#include <QSignalSpy>
#include <QtTest>

#include "PopupReaders.h"

using popups::closeNextMenu;
using popups::closeNextMessage;

// A window with the menu slots the placeholder's entries reach.
class RecordingWindow : public QWidget
{
    Q_OBJECT
public:
    // Slot names in the order they ran, so a test can compare both which entries reached the
    // window and their sequence.
    QStringList calls;
public slots:
    void onRefresh() { calls << "onRefresh"; }
    void onSortByName() { calls << "onSortByName"; }
    void OnSortByDurationSlot() { calls << "OnSortByDurationSlot"; }
};

// Each test, and each row of a table, gets a new window, stack and placeholder from init. A test
// sets the place in m_host and g_config first and calls setNullType afterwards, since the texts
// depend on both.
class FileNullWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void texts_data();
    void texts();
    void hiddenBeyondTheFilePages();
    void failureAsksAgainThroughItsLink();
    void dpiSizesAndCentring();
    void menus();
    void drops();
    void screenshots_data();
    void screenshots();

private:
    // The placeholder is given this object's address, so it is declared before m_window and is
    // destroyed after it.
    BrowserTestHost m_host;
    std::unique_ptr<RecordingWindow> m_window;
    // The stack is a child of the window and goes with it in cleanup; these pointers are valid
    // from init to cleanup.
    QStackedWidget *m_stack = nullptr;
    FileNullWidget *m_null = nullptr;
};

void FileNullWidgetTest::init()
{
    // g_config is global and keeps what the last test left, such as the own backup flag from menus
    // or a scale of 2 from screenshots, so it is reset before the widgets are built.
    g_config.dpiScale = 1.0;
    g_config.isOwnBackup = false;
    g_config.timeAxisMode = false;
    m_host = BrowserTestHost();
    m_window = std::make_unique<RecordingWindow>();
    m_window->resize(800, 600);
    m_window->setStyleSheet("background-color: #272629;");
    m_stack = new QStackedWidget(m_window.get());
    m_stack->setGeometry(0, 0, 800, 600);
    for (int i = 0; i < 4; ++i)
        m_stack->addWidget(new QWidget);
    m_host.window = m_window.get();
    m_host.fileArea = m_stack;
    m_null = new FileNullWidget(m_stack, &m_host);
    m_window->show();
    // A child counts as visible only while its window is shown, so the isVisible checks depend on
    // this.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void FileNullWidgetTest::cleanup()
{
    m_window.reset();
}

void FileNullWidgetTest::texts_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("own");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    // Concerns the label and not its text: many rows expect an empty second line that is still
    // shown.
    QTest::addColumn<bool>("secondShown");
    QTest::addColumn<bool>("hint");
    QTest::newRow("mobile backup root") << 1 << "backup/" << false << "目前没有备份文件哦" << "" << false << true;
    QTest::newRow("mobile folder") << 1 << "backup/P/相机/" << false << "没有任何文件哦" << "" << true << false;
    QTest::newRow("pictures") << 2 << "" << false << "没有任何图片文件哦" << "" << true << false;
    QTest::newRow("videos") << 3 << "" << false << "没有任何视频文件哦" << "" << true << false;
    QTest::newRow("music") << 4 << "" << false << "没有任何音乐文件哦" << "" << true << false;
    QTest::newRow("documents") << 5 << "" << false << "没有任何文档文件哦" << "" << true << false;
    // This and the next three rows have the same type and owner; the path alone selects the text,
    // and a folder one level deeper falls back to the general line.
    QTest::newRow("own PC backup folder") << 6 << "backup/PC/备份/" << true << "目前没有任何备份哦," << "请点击备份设置开始您的备份之旅" << true << false;
    QTest::newRow("own PC upload folder") << 6 << "backup/PC/上传/" << true << "目前没有任何备份哦," << "请点击上传按钮进行添加" << true << false;
    QTest::newRow("own safebox folder") << 6 << "safebox/PC/" << true << "目前没有任何上传文件哦！" << "请点击上传按钮进行添加" << true << false;
    QTest::newRow("own, deeper") << 6 << "backup/PC/上传/a/" << true << "没有任何文件哦" << "" << true << false;
    QTest::newRow("share folder") << 6 << "share/x/" << false << "没有任何文件哦" << "" << true << false;
    QTest::newRow("safebox") << 7 << "safebox/PC/" << false << "没有任何文件哦" << "" << true << false;
    QTest::newRow("search") << 8 << "share/" << false << "没有与搜索条件匹配的项" << "" << true << false;
    QTest::newRow("listing failed") << 9 << "share/x/" << false << "获取文件列表失败！" << "" << false << false;
}

void FileNullWidgetTest::texts()
{
    QFETCH(int, type);
    QFETCH(QString, path);
    QFETCH(bool, own);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, secondShown);
    QFETCH(bool, hint);
    m_host.path = path;
    g_config.isOwnBackup = own;
    m_null->setNullType(NullFileType(type));
    QVERIFY(m_null->isVisible());
    QCOMPARE(m_null->firstLine(), first);
    QCOMPARE(m_null->secondLine(), second);
    QCOMPARE(m_null->secondLineShown(), secondShown);
    QCOMPARE(m_null->hintRowShown(), hint);
    // Only a failure offers to ask again.
    QCOMPARE(m_null->retryShown(), type == NullListingFailed);
    // Centring works with a block of 260 x 120 and not with the widget's own size, which gives
    // (270, 240) in the 800 x 600 stack.
    QCOMPARE(m_null->pos(), QPoint((800 - 260) / 2, (600 - 120) / 2));
    // Hiding also clears the second line, the hint row and the link, so the next reason does not
    // start with leftovers.
    m_null->hideNull();
    QVERIFY(!m_null->isVisible());
    QCOMPARE(m_null->secondLine(), QString());
    QVERIFY(!m_null->hintRowShown());
    QVERIFY(!m_null->retryShown());
}

void FileNullWidgetTest::failureAsksAgainThroughItsLink()
{
    m_host.path = QStringLiteral("share/x/");
    m_null->setNullType(NullListingFailed);
    QSignalSpy retry(m_null, &FileNullWidget::retryListing);
    QVERIFY(m_null->retryLabel()->isVisible());
    QCOMPARE(m_null->retryLabel()->text(), QStringLiteral("刷新"));
    QTest::mouseClick(m_null->retryLabel(), Qt::LeftButton);
    QCOMPARE(retry.count(), 1);
    // Another reason after it is an empty folder again, without the link.
    m_null->setNullType(NullShareOrPcFolder);
    QVERIFY(!m_null->retryShown());
    QCOMPARE(m_null->firstLine(), QStringLiteral("没有任何文件哦"));
}

void FileNullWidgetTest::hiddenBeyondTheFilePages()
{
    m_host.pageIndex = 2;
    m_null->setNullType(NullPictures);
    QVERIFY(m_null->isVisible());
    // Page 2 still shows the placeholder and page 3 does not. It is visible at this point, so the
    // same call has to hide it and not merely leave it hidden.
    m_host.pageIndex = 3;
    m_null->setNullType(NullPictures);
    QVERIFY(!m_null->isVisible());
}

void FileNullWidgetTest::dpiSizesAndCentring()
{
    QCOMPARE(m_null->size(), QSize(220, 220));
    m_null->setNullType(NullPictures);
    m_null->updateDpi(2.0);
    QCOMPARE(m_null->size(), QSize(480, 440));
    QCOMPARE(m_null->pos(), QPoint((800 - 520) / 2, (600 - 240) / 2));
    m_stack->resize(1000, 700);
    // The new size is passed in and the stack has it already. The centre moves to (240, 230), with
    // the block still doubled to 520 x 240.
    m_null->sizeChanged(QSize(1000, 700));
    QCOMPARE(m_null->pos(), QPoint((1000 - 520) / 2, (700 - 240) / 2));
    // The scale applies to the base of 240 x 220 and not to the current size: 1.25 after 2.0 gives
    // 300 x 275.
    m_null->updateDpi(1.25);
    QCOMPARE(m_null->size(), QSize(300, 275));
}

void FileNullWidgetTest::menus()
{
    // Over a time line of pictures: only the refresh entry.
    m_host.fileType = 2;
    g_config.timeAxisMode = true;
    m_null->setNullType(NullPictures);
    QStringList entries;
    // ShowContextMenu returns after its menu has closed, so the reader is queued beforehand and
    // runs in the menu's own event loop.
    QTimer::singleShot(0, [&] { entries = closeNextMenu(); });
    m_null->ShowContextMenu(QPoint(5, 5));
    QCOMPARE(entries, QStringList{"刷新"});

    // The blank menu of an own PC folder; its entries reach the window.
    g_config.timeAxisMode = false;
    g_config.isOwnBackup = true;
    m_host.fileType = 4;
    m_host.workStation = 3;
    m_host.path = "backup/PC/上传/";
    QTimer::singleShot(0, [&] {
        auto wait = [] {
            // Waits up to 250 times 20 ms, about 5 seconds, for the menu to become the active
            // popup.
            for (int i = 0; i < 250 && !qobject_cast<QMenu *>(QApplication::activePopupWidget()); ++i)
                QTest::qWait(20);
            return qobject_cast<QMenu *>(QApplication::activePopupWidget());
        };
        QMenu *menu = wait();
        QVERIFY(menu);
        // Hidden actions are left out, and a submenu is listed by its title, so the list reads as
        // the user sees the menu.
        for (QAction *a : menu->actions())
            if (a->isVisible())
                entries << (a->menu() ? a->menu()->title() : a->text());
        // Both entries are triggered while the menu is still open, refresh first; closing it then
        // lets ShowContextMenu return.
        menu->actions().first()->trigger();
        auto *fileMenu = qobject_cast<FileMenu *>(menu);
        fileMenu->durationAction()->trigger();
        menu->close();
    });
    // The queued reader cannot run before an event loop does, so this still empties the list from
    // the first menu before the second one is read.
    entries.clear();
    m_null->ShowContextMenu(QPoint(5, 5));
    QCOMPARE(entries, (QStringList{"刷新", "新建文件夹", "上传文件", "上传文件夹", "查看", "排序方式"}));
    QCOMPARE(m_window->calls, (QStringList{"onRefresh", "OnSortByDurationSlot"}));
}

void FileNullWidgetTest::drops()
{
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/tmp/a.txt")});
    m_null->setNullType(NullShareOrPcFolder);
    for (const QString root : {"share/", "backup/", "safebox/"}) {
        m_host.root = root;
        // A new event for each root keeps the acceptance of one from carrying over to the next.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &files,
                              Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_null, &enter);
        QCOMPARE(enter.isAccepted(), root == "share/");
    }
    // The loop above ended on safebox/, where drops are refused.
    m_host.root = "share/";
    QStringList shown;
    // The drop opens a message that holds up sendEvent, so the closer is queued before the event
    // is sent.
    QTimer::singleShot(0, [&] { shown = closeNextMessage(); });
    QDropEvent drop(QPoint(5, 5), Qt::MoveAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_null, &drop);
    QVERIFY(shown.contains("该操作仅支持在服务器端进行！"));
}

void FileNullWidgetTest::screenshots_data()
{
    QTest::addColumn<double>("scale");
    QTest::newRow("1x") << 1.0;
    QTest::newRow("2x") << 2.0;
}

void FileNullWidgetTest::screenshots()
{
    QFETCH(double, scale);
    m_host.path = "backup/";
    g_config.dpiScale = scale;
    // The widget was built at scale 1 in init, so setting the global value does not resize it; it
    // has to be told.
    m_null->updateDpi(scale);
    m_null->setNullType(NullMobileFolder);
    QApplication::processEvents();
    const QString folder = QDir::currentPath() + "/screenshots";
    QDir().mkpath(folder);
    // A scale of 1.0 is written as 1, giving filenull_1x.png. The check is that the picture can be
    // saved; its content is not compared.
    QVERIFY(m_window->grab().save(folder + QString("/filenull_%1x.png").arg(scale)));
}

QTEST_MAIN(FileNullWidgetTest)
#include "tst_FileNullWidget.moc"
