// The icon view driven through real mouse and key events under offscreen, over a model that
// lists a real boxsim folder: selection rules, band arithmetic and auto-scroll, keys by area,
// paging at 80 %, thumbnail generations, the name editor's rules, drops, and screenshots.
#include "BrowserTestHost.h"
#include "ClientFolders.h"
#include "FileModel.h"
#include "FileView.h"
#include "GlobalConfig.h"
#include "StatusBar.h"
#include "boxsim/BoxSim.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QDir>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include "PopupReaders.h"

#include <curl/curl.h>

using QuorixPC::FileInfoList;

namespace {

using popups::closeNextMessage;

// The file actions that later parts of the browser add, recorded.
class RecordingView : public FileView
{
    Q_OBJECT
public:
    using FileView::FileView;
    // Names in call order. keyRulesByArea reads them after a key press and again after the
    // release, to see which action ran and when.
    QStringList calls;
public slots:
    void rename() { calls << "rename"; }
    void delfile() { calls << "delfile"; }
};

// A move with the left button held, as a drag sends it.
void dragTo(QWidget *viewport, const QPoint &pos, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    // A move event names no button of its own; the held left button goes in the following
    // argument. sendEvent delivers at once, so callers can check selection and scroll position on
    // the next line.
    QMouseEvent move(QEvent::MouseMove, pos, viewport->mapToGlobal(pos), Qt::NoButton,
                     Qt::LeftButton, mods);
    QApplication::sendEvent(viewport, &move);
}

// Rows come out in ascending order, whatever order they were selected in, so expected lists must
// be sorted too.
QList<int> selectedRows(FileModel *model)
{
    QList<int> rows;
    for (int i = 0; i < model->rowCount(); ++i)
        if (model->isSelected(i))
            rows << i;
    return rows;
}

} // namespace

// Each test runs against its own simulated server and a new window whose view has already listed
// share/grid/, 31 entries in all. Tests steer the view through m_host and g_config, send events to
// its viewport and read the result from the model, the status bar or the calls recorded by the
// host and the view.
class FileViewTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { curl_global_cleanup(); }
    void init();
    void cleanup();

    void gridMatchesCellArithmetic();
    void pressAndRelease_data();
    void pressAndRelease();
    void rightClickSelection();
    void band_data();
    void band();
    void narrowViewBandsNothing();
    void autoScrollClamped();
    void lostFocusEndsBand();
    void keys();
    void keyRulesByArea_data();
    void keyRulesByArea();
    void pagingOncePerCrossing();
    void thumbnailGenerations();
    void nameEditor();
    void drops();
    void inactiveViewIgnoresListings();
    void screenshots_data();
    void screenshots();

private:
    void list(const QString &path);
    QPoint cellCentre(int row) const;
    QPoint viewportPoint(int x, int y) const { return QPoint(x, y); }

    // Members are destroyed in reverse order, so the window and its view go before the host whose
    // address the view holds, and before the server it asks.
    std::unique_ptr<boxsim::BoxSim> m_sim;
    BrowserTestHost m_host;
    std::unique_ptr<QWidget> m_window;
    QStackedWidget *m_stack = nullptr;
    RecordingView *m_view = nullptr;
    StatusBar *m_bar = nullptr;
};

void FileViewTest::initTestCase()
{
    // Set up once before the first test sends a request, and paired with the call in
    // cleanupTestCase.
    curl_global_init(CURL_GLOBAL_ALL);
    QVERIFY(ClientFolders::ensureBase());
    // Debug messages are dropped to keep the output readable; warnings and worse still go to
    // stderr.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
        if (type != QtDebugMsg)
            fprintf(stderr, "%s\n", qPrintable(msg));
    });
}

void FileViewTest::init()
{
    // The configuration is global and survives a test, so the fields the tests change are put back
    // here, before the view is built from them.
    g_config.showMode = 0;
    g_config.dpiScale = 1.0;
    g_config.sortTypeOne = 0;
    g_config.sortTypeTwo = 0;
    g_config.isOwnBackup = false;
    m_sim = std::make_unique<boxsim::BoxSim>();
    QVERIFY(m_sim->start());
    m_sim->addUser("alice", "pw");
    const boxsim::SimSession session = m_sim->signIn("alice", "PC-1");
    // The number is padded to two digits, f00 to f29, so that order by name is also order by
    // number.
    for (int i = 0; i < 30; ++i)
        m_sim->putFile(QString("share/grid/f%1.txt").arg(i, 2, 10, QChar('0')).toStdString(), "x");
    // Storing a file inside it is what creates the folder, which the listing shows as one more
    // entry: 30 files and 1 folder make 31.
    m_sim->putFile("share/grid/目录/a.txt", "x");
    // Points the client at the simulated server. The port is known once the server has started,
    // and the token comes from the sign-in above.
    g_config.sessionInfo.ip = "127.0.0.1";
    g_config.sessionInfo.port = QString::number(m_sim->port());
    g_config.sessionInfo.token = QString::fromStdString(session.accessToken);

    // Assigned in place, so its address stays the same while paths, recorded clipboard calls and
    // editor switches of the last test are dropped.
    m_host = BrowserTestHost();
    m_host.path = "share/grid/";
    m_host.root = "share/";
    m_host.fileType = 5;
    m_host.workStation = 1;
    m_window = std::make_unique<QWidget>();
    m_window->resize(800, 600);
    auto *layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(m_window.get());
    m_bar = new StatusBar(m_window.get());
    m_bar->setFixedHeight(30);
    layout->addWidget(m_stack);
    layout->addWidget(m_bar);
    m_host.window = m_window.get();
    m_host.fileArea = m_stack;
    m_host.statusBar = m_bar;
    m_view = new RecordingView(&m_host, m_window.get());
    m_stack->addWidget(m_view);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->activateWindow();
    // Key handling and the selection band depend on focus; lostFocusEndsBand shows that a band
    // ends without it.
    m_view->setFocus();
    list("share/grid/");
}

void FileViewTest::cleanup()
{
    // The view goes first, while the server it sends requests to still runs.
    m_window.reset();
    m_sim.reset();
}

// Lists a folder and waits up to 20 seconds for it. No refresh may be running when it is called,
// because a second one would not start. A failed check inside leaves this helper and not the
// calling test, which goes on with its next line.
void FileViewTest::list(const QString &path)
{
    m_host.path = path;
    // Watching starts before the refresh, so the end of a quick listing cannot be missed.
    QSignalSpy over(m_view->fileModel(), &FileModel::getfilesover);
    m_view->onRefresh();
    QVERIFY(m_view->isRefreshing());
    QVERIFY(over.wait(20000));
    QVERIFY(!m_view->isRefreshing());
    // Lets the layout and scroll bar catch up with the new rows before a test asks for item
    // positions.
    QApplication::processEvents();
}

// The point is relative to the viewport and moves with scrolling, so take it again after the
// scroll bar has moved.
QPoint FileViewTest::cellCentre(int row) const
{
    return m_view->visualRect(m_view->model()->index(row, 0)).center();
}

void FileViewTest::gridMatchesCellArithmetic()
{
    const QSize cell = FileView::cellSize();
    QCOMPARE(cell, QSize(140, 150));
    int usable = m_view->width();
    if (m_view->verticalScrollBar()->isVisible())
        usable -= m_view->verticalScrollBar()->width();
    // Whole columns that fit after the 20 pixel left gap and one more pixel. For a usable width of
    // 780 this is 759 / 140, so 5 columns.
    const int columns = (usable - 21) / cell.width();
    QVERIFY(columns >= 2);
    QCOMPARE(m_view->model()->rowCount(), 31);
    for (int row : {0, 1, columns - 1, columns, 2 * columns + 1, 30}) {
        const QRect r = m_view->visualRect(m_view->model()->index(row, 0));
        QCOMPARE(r.topLeft(), QPoint((row % columns) * cell.width() + 20,
                                     (row / columns) * cell.height() + 20));
    }
}

void FileViewTest::pressAndRelease_data()
{
    // Each step: row, modifiers ('c' control, 's' shift, '-' none). Expected rows after the last
    // press and after its release.
    QTest::addColumn<QList<int>>("rows");
    // One letter per entry in rows, so both must have the same length.
    QTest::addColumn<QString>("mods");
    QTest::addColumn<QList<int>>("afterPress");
    QTest::addColumn<QList<int>>("afterRelease");
    QTest::newRow("one click") << QList<int>{3} << "-" << QList<int>{3} << QList<int>{3};
    QTest::newRow("ctrl adds") << QList<int>{3, 5} << "-c" << QList<int>{3, 5} << QList<int>{3, 5};
    QTest::newRow("ctrl on selected deselects at press") << QList<int>{3, 5, 3} << "-cc"
                                                         << QList<int>{5} << QList<int>{5};
    QTest::newRow("shift selects the range from the anchor") << QList<int>{2, 6} << "-s"
                                                             << QList<int>{2, 3, 4, 5, 6}
                                                             << QList<int>{2, 3, 4, 5, 6};
    QTest::newRow("shift backwards") << QList<int>{6, 2} << "-s" << QList<int>{2, 3, 4, 5, 6}
                                     << QList<int>{2, 3, 4, 5, 6};
    // A shift click on a selected item takes out just that item; it does not shorten the range to
    // end there.
    QTest::newRow("shift on selected deselects at press") << QList<int>{2, 6, 4} << "-ss"
                                                          << QList<int>{2, 3, 5, 6}
                                                          << QList<int>{2, 3, 5, 6};
    // The one row whose two results differ: the press keeps 2 to 6, and the release without a drag
    // reduces the selection to 4.
    QTest::newRow("plain click in a selection reduces at release")
        << QList<int>{2, 6, 4} << "-s-" << QList<int>{2, 3, 4, 5, 6} << QList<int>{4};
    QTest::newRow("plain click elsewhere") << QList<int>{2, 6, 9} << "-s-" << QList<int>{9}
                                           << QList<int>{9};
}

void FileViewTest::pressAndRelease()
{
    QFETCH(QList<int>, rows);
    QFETCH(QString, mods);
    QFETCH(QList<int>, afterPress);
    QFETCH(QList<int>, afterRelease);
    FileModel *model = m_view->fileModel();
    QWidget *vp = m_view->viewport();
    for (int i = 0; i < rows.size(); ++i) {
        Qt::KeyboardModifiers m = Qt::NoModifier;
        if (mods.at(i) == 'c')
            m = Qt::ControlModifier;
        if (mods.at(i) == 's')
            m = Qt::ShiftModifier;
        const QPoint at = cellCentre(rows.at(i));
        QTest::mousePress(vp, Qt::LeftButton, m, at);
        // Earlier steps just build up the selection. The last one is checked while the button is
        // still down, to separate what the press does from what the release does.
        if (i == rows.size() - 1)
            QCOMPARE(selectedRows(model), afterPress);
        QTest::mouseRelease(vp, Qt::LeftButton, m, at);
    }
    QCOMPARE(selectedRows(model), afterRelease);
    QCOMPARE(m_bar->statusText(), QString("选中%1个文件").arg(afterRelease.size()));
}

void FileViewTest::rightClickSelection()
{
    FileModel *model = m_view->fileModel();
    QWidget *vp = m_view->viewport();
    QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, cellCentre(2));
    // Extends from the anchor at 2, so 2, 3 and 4 are selected before the right click.
    QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, cellCentre(4));
    // A right click on a selected item keeps the selection; the menu is closed at once.
    {
        popups::MenuCloser closer;
        QTest::mouseClick(vp, Qt::RightButton, Qt::NoModifier, cellCentre(3));
    }
    QCOMPARE(selectedRows(model), (QList<int>{2, 3, 4}));
    // On an unselected item it becomes the only one.
    {
        popups::MenuCloser closer;
        QTest::mouseClick(vp, Qt::RightButton, Qt::NoModifier, cellCentre(7));
    }
    QCOMPARE(selectedRows(model), QList<int>{7});
    // The menu opens while the button is down; the release opens none.
    {
        QStringList onPress;
        {
            popups::MenuCloser closer;
            QTest::mousePress(vp, Qt::RightButton, Qt::NoModifier, cellCentre(9));
            // Read before any release is sent, so entries found here prove that the press opened
            // the menu.
            onPress = closer.entries();
        }
        QVERIFY2(onPress.contains(QStringLiteral("属性")), qPrintable(onPress.join('|')));
        QCOMPARE(selectedRows(model), QList<int>{9});
        popups::MenuCloser onRelease;
        QTest::mouseRelease(vp, Qt::RightButton, Qt::NoModifier, cellCentre(9));
        // Gives a menu that opens late time to appear, as the next line expects none.
        QTest::qWait(100);
        QCOMPARE(onRelease.entries(), QStringList());
    }
    // A right press on empty space clears the selection before the blank menu.
    popups::MenuCloser blankMenu;
    const QRect last = m_view->visualRect(model->index(30, 0));
    // Nothing is laid out after row 30, so a point 60 pixels right of its corner and 10 below is
    // empty space.
    QTest::mouseClick(vp, Qt::RightButton, Qt::NoModifier, last.bottomRight() + QPoint(60, 10));
    QCOMPARE(selectedRows(model), QList<int>{});
    QCOMPARE(blankMenu.entries(), (QStringList{"刷新", "查看", "排序方式"}));
}

void FileViewTest::band_data()
{
    // Band corners in content cell units of 140 x 150 (cell origin + offset in pixels).
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QList<int>>("cells");  // (column, row) pairs flattened, or {-1} for none
    // The band ends at (200, 210), 60 pixels into the second column and the second line, and takes
    // four cells.
    QTest::newRow("two by two") << QPoint(5, 5) << QPoint(140 + 60, 150 + 60)
                                << QList<int>{0, 0, 1, 0, 0, 1, 1, 1};
    QTest::newRow("right edge 19 px into a cell leaves it") << QPoint(5, 5)
                                                            << QPoint(140 + 19, 150 + 60)
                                                            << QList<int>{0, 0, 0, 1};
    // Items begin 20 pixels inside their cell, so the second column's item starts at x = 160. An
    // edge at 159 misses it and one at 160 takes it; downwards the same border is y = 170.
    QTest::newRow("right edge 20 px into a cell takes it") << QPoint(5, 5)
                                                           << QPoint(140 + 20, 60)
                                                           << QList<int>{0, 0, 1, 0};
    QTest::newRow("bottom edge 19 px into a row leaves it") << QPoint(5, 5)
                                                            << QPoint(60, 150 + 19)
                                                            << QList<int>{0, 0};
    // The band stays in the 20 pixel margin above and left of the first item. The -1 stands for an
    // empty result.
    QTest::newRow("inside the gap only") << QPoint(2, 2) << QPoint(15, 15) << QList<int>{-1};
}

void FileViewTest::band()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QList<int>, cells);
    FileModel *model = m_view->fileModel();
    QWidget *vp = m_view->viewport();
    int usable = m_view->width() - (m_view->verticalScrollBar()->isVisible()
                                        ? m_view->verticalScrollBar()->width() : 0);
    const int columns = (usable - 21) / 140;
    // Start on empty space: the gap left of the first column.
    QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, from);
    // A press on empty space creates the band at once, before any move.
    QVERIFY(m_view->rubberBand());
    dragTo(vp, to);
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, to);
    QVERIFY(!m_view->rubberBand());
    // The cells are given as column and line because the column count depends on the view's width.
    // With 5 columns the pair (1, 1) becomes row 6.
    QList<int> expected;
    if (cells != QList<int>{-1})
        for (int i = 0; i < cells.size(); i += 2)
            expected << cells.at(i + 1) * columns + cells.at(i);
    // selectedRows returns ascending rows, so the order of the pairs in the table does not matter.
    std::sort(expected.begin(), expected.end());
    QCOMPARE(selectedRows(model), expected);
    if (!expected.isEmpty())
        QCOMPARE(m_bar->statusText(), QString("选中%1个文件").arg(expected.size()));
}

void FileViewTest::narrowViewBandsNothing()
{
    FileModel *model = m_view->fileModel();
    // Below the last item a band adds nothing.
    QWidget *vp = m_view->viewport();
    // Scrolled to the end so that the space below the last item lies inside the viewport, which
    // the check on the point confirms.
    m_view->verticalScrollBar()->setValue(m_view->verticalScrollBar()->maximum());
    const QRect last = m_view->visualRect(model->index(30, 0));
    const QPoint below(5, last.bottom() + 10);
    QVERIFY(vp->rect().contains(below));
    QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, below);
    dragTo(vp, below + QPoint(300, 10));
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, below + QPoint(300, 10));
    QCOMPARE(selectedRows(model), QList<int>{});

    // A view narrower than one cell plus 21 pixels has no column to select.
    auto usable = [this] {
        // A width change can show or hide the scroll bar, so pending layout work is finished
        // before measuring.
        QApplication::processEvents();
        return m_view->width() - (m_view->verticalScrollBar()->isVisible()
                                      ? m_view->verticalScrollBar()->width() : 0);
    };
    // The bar's width is added on top to leave exactly 160 usable pixels: (160 - 21) / 140 is 0
    // columns, although the rectangle covers items.
    m_view->setFixedWidth(160 + m_view->verticalScrollBar()->sizeHint().width());
    QCOMPARE(usable(), 160);
    m_view->selectItemsInRect(QRect(0, 0, 400, 400), false);
    QCOMPARE(selectedRows(model), QList<int>{});
    // One pixel more makes one column.
    m_view->setFixedWidth(161 + m_view->verticalScrollBar()->sizeHint().width());
    // (161 - 21) / 140 is exactly 1, the narrowest width at which anything can be selected.
    QCOMPARE(usable(), 161);
    m_view->selectItemsInRect(QRect(0, 0, 400, 400), false);
    // In one column the items start at y = 20, 170, 320 and 470, so a rectangle 400 high reaches
    // the first three.
    QCOMPARE(selectedRows(model), (QList<int>{0, 1, 2}));
}

void FileViewTest::autoScrollClamped()
{
    QWidget *vp = m_view->viewport();
    QScrollBar *bar = m_view->verticalScrollBar();
    // The list must be long enough for full steps of 50 to be seen before the end cuts one short.
    QVERIFY(bar->maximum() > 100);
    bar->setValue(0);
    const QPoint start(5, 5);
    QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, start);
    // Near the bottom edge of the file area: +50 per move, never past the maximum.
    const QPoint nearBottom(200, m_stack->height() - 20);
    int moves = 0;
    int last = -1;
    // Stops once a move no longer scrolls; the limit of 100 moves keeps a bar that never settles
    // from hanging the test.
    while (bar->value() != last && moves < 100) {
        last = bar->value();
        // The x position alternates by one pixel, so that consecutive moves are never at the same
        // point.
        dragTo(vp, nearBottom + QPoint(moves % 2, 0));
        ++moves;
        // The step that reaches the maximum may be shorter than 50, so it is left out of this
        // check.
        if (bar->value() != last && bar->value() != bar->maximum())
            QCOMPARE(bar->value() - last, 50);
    }
    QCOMPARE(bar->value(), bar->maximum());
    // Near the top: -50 per move down to 0.
    const QPoint nearTop(200, 5);
    dragTo(vp, nearTop);
    QCOMPARE(bar->value(), bar->maximum() - 50);
    for (int i = 0; i < 100 && bar->value() > 0; ++i)
        dragTo(vp, nearTop + QPoint(i % 2, 0));
    QCOMPARE(bar->value(), 0);
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, nearTop);
}

void FileViewTest::lostFocusEndsBand()
{
    QWidget *vp = m_view->viewport();
    QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    // Reaches far enough into the first cell to select row 0, which must remain selected when the
    // band is given up.
    dragTo(vp, QPoint(60, 60));
    QVERIFY(m_view->rubberBand());
    QCOMPARE(selectedRows(m_view->fileModel()), QList<int>{0});
    m_bar->setFocus();
    QVERIFY(!m_view->hasFocus());
    // The end of the band is checked after a forced repaint and a round of events, not directly
    // after the focus moved.
    m_view->viewport()->repaint();
    QApplication::processEvents();
    QVERIFY(!m_view->rubberBand());
    // Moves no longer select and the release adds nothing.
    dragTo(vp, QPoint(400, 400));
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, QPoint(400, 400));
    QCOMPARE(selectedRows(m_view->fileModel()), QList<int>{0});
}

void FileViewTest::keys()
{
    FileModel *model = m_view->fileModel();
    QTest::keyClick(m_view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(model->selectedCount(), 31);
    QCOMPARE(m_bar->statusText(), QString("选中31个文件"));
    QTest::keyClick(m_view, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(m_view, Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(m_view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(m_view, Qt::Key_V, Qt::ControlModifier);
    // Four shortcuts give two calls: Ctrl+C and Ctrl+X arrive, while Ctrl+Shift+C and Ctrl+V hand
    // nothing to the host. The flag is false for copy and true for cut.
    QCOMPARE(m_host.clipboardCalls.size(), 2);
    QCOMPARE(m_host.clipboardCalls.at(0).first.size(), 31);
    QCOMPARE(m_host.clipboardCalls.at(0).second, false);
    QCOMPARE(m_host.clipboardCalls.at(1).second, true);
    QTest::keyClick(m_view, Qt::Key_F6);
    QCOMPARE(m_host.pathEditorSwitches, 1);
    // F5 and Ctrl+F5 refresh; a refresh while one runs is not started.
    QSignalSpy changed(model, &FileModel::modelchanged);
    QSignalSpy over(model, &FileModel::getfilesover);
    QTest::keyClick(m_view, Qt::Key_F5, Qt::ControlModifier);
    // Sent while the refresh from Ctrl+F5 is still running, so the count stays at 1. The F5 after
    // its end raises it to 2.
    QTest::keyClick(m_view, Qt::Key_F5);
    QCOMPARE(changed.count(), 1);
    QVERIFY(over.wait(20000));
    QTest::keyClick(m_view, Qt::Key_F5);
    QCOMPARE(changed.count(), 2);
    QVERIFY(over.wait(20000));
}

void FileViewTest::keyRulesByArea_data()
{
    QTest::addColumn<int>("ws");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("own");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QStringList>("calls");  // after F2 and a Delete press and release
    // Neither key acts in the share area, even with the own flag set and one item selected.
    QTest::newRow("share") << 1 << 5 << "share/grid/" << true << 1 << QStringList{};
    QTest::newRow("safebox top folder") << 2 << 6 << "safebox/" << true << 1 << QStringList{};
    QTest::newRow("own safebox folder") << 2 << 6 << "safebox/PC/" << true << 1
                                        << QStringList{"rename", "delfile"};
    // Without ownership renaming still works and deleting does not.
    QTest::newRow("other safebox folder") << 2 << 6 << "safebox/PC/" << false << 1
                                          << QStringList{"rename"};
    // Renaming needs a single selected item; deleting takes several.
    QTest::newRow("two selected in own safebox") << 2 << 6 << "safebox/PC/" << true << 2
                                                 << QStringList{"delfile"};
    QTest::newRow("own PC folder") << 3 << 7 << "backup/PC/上传/" << true << 1
                                   << QStringList{"rename", "delfile"};
    QTest::newRow("PC's root") << 3 << 7 << "backup/PC/" << true << 1 << QStringList{};
    QTest::newRow("own phone folder") << 0 << 0 << "backup/P/相机/" << true << 1
                                      << QStringList{"rename", "delfile"};
    // Differs from the row above in the file type alone: in a category list the same path allows
    // neither key.
    QTest::newRow("pictures category") << 0 << 2 << "backup/P/相机/" << true << 1
                                       << QStringList{};
}

void FileViewTest::keyRulesByArea()
{
    QFETCH(int, ws);
    QFETCH(int, type);
    QFETCH(QString, path);
    QFETCH(bool, own);
    QFETCH(int, selected);
    QFETCH(QStringList, calls);
    // The place is changed without listing again. The model keeps the rows of share/grid/, which
    // serve as items to select while the key rules read the new place.
    m_host.workStation = ws;
    m_host.fileType = type;
    m_host.path = path;
    g_config.isOwnBackup = own;
    for (int i = 0; i < selected; ++i)
        m_view->fileModel()->selectRow(i);
    QTest::keyClick(m_view, Qt::Key_F2);
    QTest::keyPress(m_view, Qt::Key_Delete);
    // At this point Delete is down but not released, and no deletion may be recorded yet; it runs
    // at the release.
    QCOMPARE(m_view->calls, calls.contains("rename") ? QStringList{"rename"} : QStringList{});
    QTest::keyRelease(m_view, Qt::Key_Delete);
    QCOMPARE(m_view->calls, calls);
}

void FileViewTest::pagingOncePerCrossing()
{
    // Enough for three pages of 200, 200 and 50.
    for (int i = 0; i < 450; ++i)
        m_sim->putFile(QString("share/many/f%1.txt").arg(i, 3, 10, QChar('0')).toStdString(), "x");
    list("share/many/");
    FileModel *model = m_view->fileModel();
    QCOMPARE(model->rowCount(), 200);
    QScrollBar *bar = m_view->verticalScrollBar();
    // The next page is requested once the value goes past 80 % of the maximum, cut to a whole
    // number. With a maximum of 5000 the value 4000 does nothing and 4001 loads.
    const int threshold = int(float(bar->maximum()) * 0.8f);
    QSignalSpy added(model, &FileModel::getfilesaddover);
    bar->setValue(threshold);
    QCOMPARE(m_view->isRefreshing(), false);
    // Forgets the requests of the first listing, so the count below covers this crossing alone.
    m_sim->clearRequests();
    bar->setValue(threshold + 1);
    QVERIFY(m_view->isRefreshing());
    // Further scrolling while the page is loading must not ask again, which the single list
    // request below confirms.
    bar->setValue(threshold + 2);
    bar->setValue(bar->maximum());
    QVERIFY(added.wait(20000));
    QCOMPARE(model->rowCount(), 400);
    int pageRequests = 0;
    for (const auto &r : m_sim->requests())
        pageRequests += r.apiMethod == "list" ? 1 : 0;
    QCOMPARE(pageRequests, 1);
    // The next crossing of the new threshold asks for the last page.
    QApplication::processEvents();
    bar->setValue(bar->maximum());
    QVERIFY(added.wait(20000));
    QCOMPARE(model->rowCount(), 450);
    QVERIFY(!model->hasNextPage());
    // Crosses the threshold once more from the top. With no page left this must not start a
    // request.
    bar->setValue(0);
    bar->setValue(bar->maximum());
    QVERIFY(!m_view->isRefreshing());
}

void FileViewTest::thumbnailGenerations()
{
    // Count repaints of the viewport caused by loader reports.
    int paints = 0;
    // Counts paint events as a filter on the viewport. It returns false, so the events still reach
    // the viewport and painting goes on as usual.
    struct Counter : QObject {
        int *n;
        explicit Counter(int *c) : n(c) {}
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                ++*n;
            return false;
        }
    } counter(&paints);
    // Each call advances the generation by one. Starting from 998 shows the wrap: 999 is followed
    // by 0, so there are 1000 values.
    while (m_view->thumbnailGeneration() != 998)
        m_view->onLoadThumb();
    m_view->onLoadThumb();
    QCOMPARE(m_view->thumbnailGeneration(), 999);
    m_view->onLoadThumb();
    QCOMPARE(m_view->thumbnailGeneration(), 0);
    // Repaints still pending from the calls above are finished before counting starts, or they
    // would be taken for reports.
    QApplication::processEvents();
    QTest::qWait(50);
    m_view->viewport()->installEventFilter(&counter);
    paints = 0;
    // Reports from the two earlier generations are stale and must not repaint. They are
    // numerically larger than the current 0, so generations are to be compared for equality and
    // not for order.
    m_view->iconThreadUpdate(999);
    m_view->iconThreadUpdate(998);
    QTest::qWait(50);
    QCOMPARE(paints, 0);
    m_view->iconThreadUpdate(0);
    QTest::qWait(50);
    QVERIFY(paints > 0);
    m_view->viewport()->removeEventFilter(&counter);
}

void FileViewTest::nameEditor()
{
    QPlainTextEdit *editor = m_view->nameEditor();
    QVERIFY(editor->isHidden());
    QSignalSpy exits(m_view, &FileView::nameEditorExit);
    m_view->setEditorPosition(QPoint(20, 20));
    editor->setPlainText("name");
    editor->show();
    editor->installEventFilter(m_view);
    editor->setFocus();
    editor->moveCursor(QTextCursor::End);
    // Typed one at a time at the end of the text. None of the nine may get in, while the ordinary
    // character sent after them does.
    for (const char *c : {"\\", "/", ":", "*", "?", "\"", "<", ">", "|"})
        QTest::sendKeyEvent(QTest::KeyAction::Click, editor, Qt::Key(QChar(*c).unicode()),
                            QString::fromLatin1(c), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::KeyAction::Click, editor, Qt::Key_unknown, QString("名"),
                        Qt::NoModifier);
    QCOMPARE(editor->toPlainText(), QString("name名"));
    QCOMPARE(editor->width(), 120);

    // Return takes the focus away, which ends the edit.
    QTest::keyClick(editor, Qt::Key_Return);
    QVERIFY(!editor->hasFocus());
    QCOMPARE(exits.count(), 1);
    QCOMPARE(editor->toPlainText(), QString("name名"));

    // Escape empties it first.
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_Escape);
    QCOMPARE(editor->toPlainText(), QString());
    QCOMPARE(exits.count(), 2);

    // With a 240-character path at most 10 characters stay, cut before the cursor.
    m_host.path = QString(240, 'p');
    editor->setFocus();
    editor->setPlainText("0123456789");
    editor->moveCursor(QTextCursor::End);
    QTest::sendKeyEvent(QTest::KeyAction::Click, editor, Qt::Key_unknown, QString("ABC"),
                        Qt::NoModifier);
    // Ten digits and three letters make 13 characters for a room of 10. The three just before the
    // cursor are cut, which are the letters typed.
    QCOMPARE(editor->toPlainText(), QString("0123456789"));
    editor->moveCursor(QTextCursor::Start);
    QTest::sendKeyEvent(QTest::KeyAction::Click, editor, Qt::Key_unknown, QString("Z"),
                        Qt::NoModifier);
    // Just the length is checked here: one more character at the start must again be cut back to
    // 10.
    QCOMPARE(editor->toPlainText().size(), 10);

    // Any scroll hides and empties it, and ends the rename's wait.
    m_view->scrollBarChanged(1);
    QVERIFY(editor->isHidden());
    QCOMPARE(editor->toPlainText(), QString());
    QCOMPARE(exits.count(), 3);

    // Another window is active, so the editor never gets the focus: Return and Escape still end
    // the edit, once each.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    editor->setPlainText("new");
    editor->show();
    editor->setFocus();
    QVERIFY(!editor->hasFocus());
    // Taken after the other window became active, so ends of the edit caused by that change are
    // not counted.
    const int before = exits.count();
    QTest::keyClick(editor, Qt::Key_Return);
    QCOMPARE(exits.count(), before + 1);
    QCOMPARE(editor->toPlainText(), QString("new"));
    QTest::keyClick(editor, Qt::Key_Escape);
    QCOMPARE(exits.count(), before + 2);
    QCOMPARE(editor->toPlainText(), QString());
    editor->hide();
}

void FileViewTest::drops()
{
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/tmp/a.txt")});
    QMimeData internal;
    // Items dragged inside the program carry this format instead of file addresses; in the share
    // area the view accepts either.
    internal.setData("Quillon FileInfos", QByteArray(4, '\0'));
    QMimeData text;
    text.setText("hello");
    const QPoint at(5, 5);
    // Points to the data objects above, which live until the end of the test.
    struct Case { QString root; QMimeData *data; bool accepted; };
    const QList<Case> cases = {{"share/", &files, true},     {"share/", &internal, true},
                               {"share/", &text, false},     {"backup/", &files, false},
                               {"safebox/", &internal, false}};
    for (const Case &c : cases) {
        m_host.root = c.root;
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, c.data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(m_view->viewport(), &enter);
        QVERIFY2(enter.isAccepted() == c.accepted,
                 qPrintable(c.root + " " + c.data->formats().join(',')));
        // The drag offers both copy and move, and the view has to settle on move.
        if (c.accepted)
            QCOMPARE(enter.dropAction(), Qt::MoveAction);
    }
    // Over a file the drop is refused, over empty space it is a move.
    m_host.root = "share/";
    // The first item lies under this point, unlike (5, 5), which falls in the margin beside it.
    QDragMoveEvent overFile(cellCentre(0), Qt::MoveAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_view->viewport(), &overFile);
    QCOMPARE(overFile.dropAction(), Qt::IgnoreAction);

    // A drop of local files only says where uploads happen.
    QStringList shown;
    // The drop opens a message that holds up sendEvent until it is closed, so the closer is queued
    // first and runs in the message's event loop.
    QTimer::singleShot(0, [&] { shown = closeNextMessage(); });
    QDropEvent drop(at, Qt::MoveAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_view->viewport(), &drop);
    QVERIFY(shown.contains("该操作仅支持在服务器端进行！"));
    // The list still has its 31 rows, so the drop added nothing to it.
    QCOMPARE(m_view->fileModel()->rowCount(), 31);
}

void FileViewTest::inactiveViewIgnoresListings()
{
    // Mode 1 hands the file area to another view. Refresh key, path change and scrolling to the
    // end each start a listing in the active view, and here none of them may.
    g_config.showMode = 1;
    QSignalSpy changed(m_view->fileModel(), &FileModel::modelchanged);
    QTest::keyClick(m_view, Qt::Key_F5);
    m_view->handlePathChanged("share/", "share/", 1, 0);
    m_view->verticalScrollBar()->setValue(m_view->verticalScrollBar()->maximum());
    QCOMPARE(changed.count(), 0);
    g_config.showMode = 0;
}

void FileViewTest::screenshots_data()
{
    QTest::addColumn<double>("scale");
    QTest::newRow("1x") << 1.0;
    QTest::newRow("2x") << 2.0;
}

void FileViewTest::screenshots()
{
    QFETCH(double, scale);
    // Set before the resize and the new listing, so that the items are laid out at the new scale.
    g_config.dpiScale = scale;
    m_window->resize(int(800 * scale), int(600 * scale));
    list("share/grid/");
    QWidget *vp = m_view->viewport();
    // The button stays down until the picture has been saved, because the band disappears with the
    // release.
    QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    // The end point grows with the scale, so the band covers a similar part of the grid in both
    // pictures.
    dragTo(vp, QPoint(int(300 * scale), int(200 * scale)));
    QApplication::processEvents();
    const QString folder = QDir::currentPath() + "/screenshots";
    QDir().mkpath(folder);
    QVERIFY(m_window->grab().save(folder + QString("/fileview_band_%1x.png").arg(scale)));
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, QPoint(int(300 * scale), int(200 * scale)));
}

// Creates the application object that widgets, focus and event delivery need.
QTEST_MAIN(FileViewTest)
#include "tst_FileView.moc"
