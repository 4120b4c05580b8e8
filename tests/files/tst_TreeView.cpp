// The detail view offscreen over the shared file model, listing a real folder of the box double:
// header sorting, columns, keys, the in-cell name editor and its rename, opening, paging.
#include "FilesTestKit.h"

#include "FileModel.h"
#include "TreeDelegate.h"
#include "PopupReaders.h"

#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

using namespace fileskit;

namespace {

// main passes this pointer to runWithBoxDouble. The helpers and tests below use it without a null
// check, so it has to be set before initTestCase runs.
boxsim::BoxSim *g_sim = nullptr;
const std::string kList = "/nexum/v1/file:list";
const std::string kManage = "/nexum/v1/file:manage";
// The same id is the middle part of kFolder and of the literal paths in the tests below. Change
// them together, or the signed-in computer and its folder no longer match.
const QString kUuid = QStringLiteral("tree-pc");
const QString kFolder = QStringLiteral("backup/tree-pc/上传/");

// A body that is not JSON, or has no params object, gives an empty object. Reading a key from it
// yields an empty string, so the caller's comparison fails without a crash.
QJsonObject paramsOf(const boxsim::RequestRecord &r)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object().value(QStringLiteral("params")).toObject();
}

// toStdString encodes the path as UTF-8, which the Chinese folder name in kFolder needs. The
// default content is a single byte, for tests that care only about the name.
void put(const QString &boxPath, const std::string &bytes = "x")
{
    g_sim->putFile(boxPath.toStdString(), bytes);
}

} // namespace

class TreeViewTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase once, then the tests in the order declared here, with init before
    // and cleanup after each. Files put on the box by one test are not removed, so later tests see
    // them too: inCellRename leaves new.txt in kFolder.
    void initTestCase();
    void init();
    void cleanup();

    void headerSortsAndWaitsForTheListing();
    void headerComesBackAfterAFailedListing();
    void sortIndicatorFollowsTheSettings();
    void durationColumnOnlyForVideos();
    void nameColumnMakesRoomForTheScrollBar();
    void selectionStatusText();
    void f2OpensTheEditorOnlyOnOneName();
    void deleteWaitsForTheEditor();
    void inCellRename();
    void menuRenameUsesTheNameColumn();
    void rightPressOpensTheMenu_data();
    void rightPressOpensTheMenu();
    void editorKeepsThePathShort();
    void doubleClickOpens();
    void windowKeys();
    void inactiveViewStaysStill();
    void pagingAtEightyPercent();
    void searchListsTheMatches();
    void screenshots();

private:
    // Lists the folder through the view and waits for the end of the listing.
    void list(const QString &folder = kFolder);
    QModelIndex rowNamed(const QString &name, int column = 0) const;
    void clickRow(const QModelIndex &index, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    // One host and one view serve all the tests. Whatever a test changes in them lasts into the
    // next one unless init, cleanup or the test itself puts it back.
    TestHost *m_host = nullptr;
    TreeView *m_view = nullptr;
    // Made anew in init and dropped in cleanup, so queued answers and recorded messages never pass
    // from one test to the next.
    std::unique_ptr<ModalScript> m_script;
};

// Builds what the tests share: a signed-in user, kFolder with two files and a subfolder, and the
// visible window. The row names a.txt, b.mp4 and sub are relied on throughout, so a test must not
// rename or delete them.
void TreeViewTest::initTestCase()
{
    QuorixPC::registerMetaTypes();
    const boxsim::SimUser user = g_sim->addUser("alice", "pw", "Alice", true);
    const boxsim::SimSession session = g_sim->signIn("alice", kUuid.toStdString());
    useSession(*g_sim, session, kUuid, QString::fromStdString(user.uid));
    put(kFolder + "a.txt", "aaa");
    put(kFolder + "b.mp4", std::string(2048, 'b'));
    put(kFolder + "sub/c.txt");
    // With showMode 1 the detail view is the active one. With 0 it sends no listing for F5 or a
    // type change, as inactiveViewStaysStill checks.
    g_config.showMode = 1;
    m_host = new TestHost;
    m_view = new TreeView(m_host, nullptr, m_host);
    // The cast relies on the host's layout being a QVBoxLayout. Index 0 puts the view above what
    // is already there, and stretch 1 gives it the spare height.
    static_cast<QVBoxLayout *>(m_host->layout())->insertWidget(0, m_view, 1);
    m_host->treeView = m_view;
    m_host->resize(900, 500);
    m_host->show();
    // The tests aim clicks with visualRect and compare column widths, which mean something only
    // after the window is shown and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(m_host));
    // What the main window does with the header's sort requests.
    connect(m_view, &TreeView::onSortByName, m_view, [this] { g_config.sortTypeOne = 0; m_view->onRefresh(); });
    connect(m_view, &TreeView::onSortByTime, m_view, [this] { g_config.sortTypeOne = 1; m_view->onRefresh(); });
    connect(m_view, &TreeView::onSortBySize, m_view, [this] { g_config.sortTypeOne = 2; m_view->onRefresh(); });
}

// Puts back the settings that tests change, then lists kFolder, so each test starts from fresh
// rows sorted by name, ascending. The faults are cleared before list(), otherwise one left armed
// by the previous test could hit this listing.
void TreeViewTest::init()
{
    g_sim->clearFaults();
    // This comes before list(), so the listing request made by init itself stays recorded. A test
    // that counts listing requests has to clear them again first.
    g_sim->clearRequests();
    g_config.dpiScale = 1.0;
    g_config.showMode = 1;
    g_config.sortTypeOne = 0;
    g_config.sortTypeTwo = 0;
    g_config.isOwnBackup = true;
    m_host->workStation = 3;
    m_host->fileType = 7;
    m_host->currentPath = kFolder;
    m_host->currentRoot = QStringLiteral("backup/");
    m_script = std::make_unique<ModalScript>();
    list();
}

// The check reads the script before reset() destroys it. Clearing the selection keeps rows picked
// by one test from counting in the next.
void TreeViewTest::cleanup()
{
    QVERIFY2(m_script->unexpected.isEmpty(), qPrintable(m_script->unexpected.join(',')));
    m_script.reset();
    m_view->clearSelection();
}

void TreeViewTest::list(const QString &folder)
{
    m_host->currentPath = folder;
    // The spy must exist before the request goes out. wait() then runs the event loop until the
    // next getfilesover, or gives up after ten seconds.
    QSignalSpy over(m_view->fileModel(), &FileModel::getfilesover);
    m_view->handlePathChanged(folder, folder, PcStation, ReasonJump);
    // A failed check in a helper returns from the helper only. The calling test is marked as
    // failed but goes on with its next line.
    QVERIFY(over.wait(10000));
    QVERIFY(!m_view->isRefreshing());
}

// Goes through the loaded rows and returns the first match in the wanted column. A missing name
// gives an invalid index, which clickRow refuses and inCellRename uses to show that the old name
// is gone.
QModelIndex TreeViewTest::rowNamed(const QString &name, int column) const
{
    for (int row = 0; row < m_view->fileModel()->rowCount(); ++row)
        if (m_view->fileModel()->fileAt(row).name == name)
            return m_view->fileModel()->index(row, column);
    return QModelIndex();
}

// The click goes to the viewport because visualRect gives viewport coordinates. Nothing is
// scrolled here, so the row has to be in sight already.
void TreeViewTest::clickRow(const QModelIndex &index, Qt::KeyboardModifiers modifiers)
{
    QVERIFY(index.isValid());
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, modifiers, m_view->visualRect(index).center());
}

void TreeViewTest::headerSortsAndWaitsForTheListing()
{
    QHeaderView *header = m_view->header();
    boxsim::Fault slow;
    // The delay keeps the first listing running long enough for the second click to arrive while
    // the header is still disabled.
    slow.delayMs = 300;
    g_sim->setFault(kList, slow);
    g_sim->clearRequests();
    QSignalSpy over(m_view->fileModel(), &FileModel::getfilesover);
    // The point lies 20 pixels inside the section at half height, away from the section's edge,
    // where a header takes a press as the start of a resize.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(header->sectionViewportPosition(1) + 20, header->height() / 2));
    QVERIFY(!header->isEnabled());
    // init set sortTypeTwo to 0, so this click has flipped it to 1, descending, before the reply
    // arrives. The slots connected in initTestCase set only the column.
    QCOMPARE(g_config.sortTypeTwo, 1);
    // A second click while the listing runs reaches nothing.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(header->sectionViewportPosition(2) + 20, header->height() / 2));
    QCOMPARE(g_config.sortTypeTwo, 1);
    QVERIFY(over.wait(10000));
    QVERIFY(header->isEnabled());
    QCOMPARE(header->sortIndicatorSection(), 1);
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    auto sent = requestsTo(*g_sim, kList);
    // One request shows that the second click was dropped and not kept for later.
    QCOMPARE(sent.size(), size_t(1));
    QCOMPARE(paramsOf(sent.front()).value("order").toString(), QStringLiteral("time_desc"));

    // The same column again flips the direction.
    g_sim->clearRequests();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(header->sectionViewportPosition(1) + 20, header->height() / 2));
    // The same spy serves again, since wait() looks for a new emission and ignores the one already
    // recorded. The click turned sortTypeTwo from 1 back to 0, hence time_asc.
    QVERIFY(over.wait(10000));
    QCOMPARE(paramsOf(requestsTo(*g_sim, kList).front()).value("order").toString(), QStringLiteral("time_asc"));
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
}

void TreeViewTest::headerComesBackAfterAFailedListing()
{
    boxsim::Fault fail;
    fail.errorCode = -40100;
    g_sim->setFault(kList, fail);
    QSignalSpy over(m_view->fileModel(), &FileModel::getfilesover);
    QHeaderView *header = m_view->header();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(header->sectionViewportPosition(0) + 20, header->height() / 2));
    QVERIFY(!header->isEnabled());
    // getfilesover has to come after a failed listing as well. It ends this wait, and by then the
    // header must be enabled again, or the user could not sort any more.
    QVERIFY(over.wait(10000));
    QVERIFY(header->isEnabled());
    QVERIFY(!m_view->isRefreshing());
    QCOMPARE(m_host->statusBar->statusText(), QStringLiteral("获取文件列表失败！"));
}

void TreeViewTest::sortIndicatorFollowsTheSettings()
{
    // Each case gives the two settings, then the column and order expected. The pair 3, 5 shows
    // that a direction other than 0 or 1 still means descending, and 9, 0 that a column number out
    // of range ends at column 3.
    const struct {
        int one, two, column;
        Qt::SortOrder order;
    } cases[] = {{0, 0, 0, Qt::AscendingOrder}, {1, 1, 1, Qt::DescendingOrder}, {2, 0, 2, Qt::AscendingOrder},
                 {3, 5, 3, Qt::DescendingOrder}, {9, 0, 3, Qt::AscendingOrder}};
    for (const auto &c : cases) {
        g_config.sortTypeOne = c.one;
        g_config.sortTypeTwo = c.two;
        // Called directly, so the arrow is checked without a click or a listing. The odd values
        // left in g_config are reset by the next init.
        m_view->updateSortIndicator();
        QCOMPARE(m_view->header()->sortIndicatorSection(), c.column);
        QCOMPARE(m_view->header()->sortIndicatorOrder(), c.order);
    }
}

void TreeViewTest::durationColumnOnlyForVideos()
{
    QSignalSpy over(m_view->fileModel(), &FileModel::getfilesover);
    m_view->fileTypeChanged(QStringLiteral("video"));
    QVERIFY(over.wait(10000));
    QVERIFY(!m_view->isColumnHidden(3));
    QCOMPARE(m_view->columnWidth(3), 80);
    // Measured while the duration column is showing, as the base for the comparison after it is
    // hidden.
    const int nameWithDuration = m_view->columnWidth(0);
    m_view->fileTypeChanged(QStringLiteral("pic"));
    QVERIFY(over.wait(10000));
    QVERIFY(m_view->isColumnHidden(3));
    // The name column takes over exactly the 80 pixels of the hidden column, so the total width
    // stays the same.
    QCOMPARE(m_view->columnWidth(0), nameWithDuration + 80);

    m_view->fileTypeChanged(QStringLiteral("video"));
    QVERIFY(over.wait(10000));
    list();  // any path change hides it again
    QVERIFY(m_view->isColumnHidden(3));
}

void TreeViewTest::nameColumnMakesRoomForTheScrollBar()
{
    const int without = m_view->columnWidth(0);
    // The name column gets what the fixed widths leave: a view 900 wide would give 900 - 180 - 120
    // - 1 = 599.
    QCOMPARE(without, m_view->width() - 180 - 120 - 1);
    // Thirty rows, f00.txt to f29.txt, are meant to be more than the window can show, so that the
    // vertical scroll bar appears.
    for (int i = 0; i < 30; ++i)
        put(QStringLiteral("backup/tree-pc/many/f%1.txt").arg(i, 2, 10, QLatin1Char('0')));
    list(QStringLiteral("backup/tree-pc/many/"));
    // The bar costs the name column 12 pixels, so 599 would become 587. The other columns keep
    // their widths.
    QCOMPARE(m_view->columnWidth(0), without - 12);
}

void TreeViewTest::selectionStatusText()
{
    // A lone folder is counted with the word for folders. Once a file joins it, both are counted
    // as files, which gives the "2" text below.
    clickRow(rowNamed(QStringLiteral("sub")));
    QCOMPARE(m_host->statusBar->statusText(), QStringLiteral("选中1个文件夹"));
    clickRow(rowNamed(QStringLiteral("a.txt")), Qt::ControlModifier);
    QCOMPARE(m_host->statusBar->statusText(), QStringLiteral("选中2个文件"));
    // A click below the last row clears the selection; that is said too.
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(50, m_view->viewport()->height() - 5));
    QCOMPARE(m_host->statusBar->statusText(), QStringLiteral("选中0个文件"));
}

void TreeViewTest::f2OpensTheEditorOnlyOnOneName()
{
    m_view->setFocus();
    // The current cell in the size column: no editor.
    clickRow(rowNamed(QStringLiteral("a.txt"), 2));
    QTest::keyClick(m_view, Qt::Key_F2);
    QVERIFY(!m_view->findChild<QLineEdit *>(QStringLiteral("nameEditor")));
    QVERIFY(!m_view->isEditing());
    // Two rows: nothing.
    clickRow(rowNamed(QStringLiteral("a.txt")));
    clickRow(rowNamed(QStringLiteral("b.mp4")), Qt::ControlModifier);
    QTest::keyClick(m_view, Qt::Key_F2);
    QVERIFY(!m_view->isEditing());
    // The share area never renames.
    clickRow(rowNamed(QStringLiteral("a.txt")));
    // The selected row stays as it is while the station goes from 3 to 1 and back, so the refusal
    // and the later success depend on the station alone.
    m_host->workStation = 1;
    QTest::keyClick(m_view, Qt::Key_F2);
    QVERIFY(!m_view->isEditing());
    m_host->workStation = 3;
    QTest::keyClick(m_view, Qt::Key_F2);
    QVERIFY(m_view->isEditing());
    auto *editor = m_view->findChild<QLineEdit *>(QStringLiteral("nameEditor"));
    QVERIFY(editor);
    QCOMPARE(editor->text(), QStringLiteral("a.txt"));
    // Only the part before the suffix is selected, so that typing keeps ".txt". The check retries
    // because the selection may be made only after the event loop has run again.
    QTRY_COMPARE(editor->selectedText(), QStringLiteral("a"));
    QTest::keyClick(editor, Qt::Key_Escape);
    QVERIFY(!m_view->isEditing());
}

void TreeViewTest::deleteWaitsForTheEditor()
{
    clickRow(rowNamed(QStringLiteral("a.txt")));
    m_view->setFocus();
    QTest::keyClick(m_view, Qt::Key_F2);
    QVERIFY(m_view->isEditing());
    // The Delete key's release reaches the view while the editor is open: nothing happens.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(m_view, &release);
    // Gives a dialog that is opened late the time to show up, so that the empty message list
    // proves something.
    QTest::qWait(100);
    QVERIFY(m_script->messages.isEmpty());
    QTest::keyClick(m_view->findChild<QLineEdit *>(QStringLiteral("nameEditor")), Qt::Key_Escape);
    QVERIFY(!m_view->isEditing());
    // The answer is queued before the key press because the question is modal. Closing it keeps
    // a.txt, which later tests click on.
    m_script->answer(-1);  // the delete question, closed
    QTest::keyClick(m_view, Qt::Key_Delete);
    QTRY_COMPARE(m_script->messages.size(), 1);
    QCOMPARE(m_script->messages.first().text, QStringLiteral("将为您删除上传到服务器的文件"));
}

void TreeViewTest::inCellRename()
{
    put(kFolder + "old.txt");
    // The model does not know a file put on the box after its last listing, so the folder is
    // listed again before the row is looked up.
    list();
    clickRow(rowNamed(QStringLiteral("old.txt")));
    m_view->setFocus();
    QTest::keyClick(m_view, Qt::Key_F2);
    auto *editor = m_view->findChild<QLineEdit *>(QStringLiteral("nameEditor"));
    QVERIFY(editor);
    QTRY_COMPARE(editor->selectedText(), QStringLiteral("old"));
    type(editor, QStringLiteral("new"));  // replaces the selected base name
    // Created after the listing above and before Return, so it catches only the listing that
    // follows the rename.
    QSignalSpy over(m_view->fileModel(), &FileModel::getfilesover);
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY(!m_view->isEditing());
    QVERIFY(over.wait(10000));
    QVERIFY(rowNamed(QStringLiteral("new.txt")).isValid());
    QVERIFY(!rowNamed(QStringLiteral("old.txt")).isValid());
    std::vector<QJsonObject> renames;
    // init cleared the record and listings go to another address, so what is found here comes from
    // this rename alone.
    for (const auto &r : requestsTo(*g_sim, kManage))
        renames.push_back(paramsOf(r));
    QCOMPARE(renames.size(), size_t(1));
    // The rename request carries the full old path with backslashes in place of the slashes, while
    // the new name goes without a folder. Typing "new" over the selected "old" has left ".txt" in
    // place.
    QCOMPARE(renames.front().value("path").toString(), QStringLiteral("backup\\tree-pc\\上传\\old.txt"));
    QCOMPARE(renames.front().value("newname").toString(), QStringLiteral("new.txt"));
    QVERIFY(m_script->messages.isEmpty());

    // A suffix change asks once the editor is gone; the answer "close" keeps the name.
    clickRow(rowNamed(QStringLiteral("new.txt")));
    m_view->setFocus();
    QTest::keyClick(m_view, Qt::Key_F2);
    editor = m_view->findChild<QLineEdit *>(QStringLiteral("nameEditor"));
    QTRY_COMPARE(editor->selectedText(), QStringLiteral("new"));
    // The editor preselects only "new". Without selecting everything, the typed text would give
    // "new.doc.txt" and the suffix would not change.
    editor->selectAll();
    type(editor, QStringLiteral("new.doc"));
    m_script->answer(-1);
    g_sim->clearRequests();
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(m_script->messages.size(), 1);
    QCOMPARE(m_script->messages.first().text, QStringLiteral("修改后缀名可能导致文件无法打开，确认要修改文件后缀名吗？"));
    // The wait leaves time for a rename request sent late. None may come, since closing the
    // question counts as a refusal.
    QTest::qWait(100);
    QVERIFY(requestsTo(*g_sim, kManage).empty());
}

void TreeViewTest::menuRenameUsesTheNameColumn()
{
    // The current cell is in the size column, where F2 does nothing. rename() has to find the name
    // cell of that row by itself.
    clickRow(rowNamed(QStringLiteral("a.txt"), 2));
    m_view->rename();
    QVERIFY(m_view->isEditing());
    auto *editor = m_view->findChild<QLineEdit *>(QStringLiteral("nameEditor"));
    QVERIFY(editor && editor->isVisible());
    const QRect cell = m_view->visualRect(rowNamed(QStringLiteral("a.txt")));
    // The editor begins 40 pixels to the right of the cell's left edge and otherwise fills the
    // cell, as adjusted() moves only the left side.
    QCOMPARE(editor->geometry(), cell.adjusted(40, 0, 0, 0));
    QTest::keyClick(editor, Qt::Key_Escape);
    QVERIFY(!m_view->isEditing());
}

void TreeViewTest::rightPressOpensTheMenu_data()
{
    QTest::addColumn<QString>("at");  // a row's name, or empty: below the rows
    QTest::addColumn<QString>("entry");  // an entry the menu shows
    QTest::addColumn<QStringList>("selectedAfter");  // empty: not looked at
    // The expected names are written in sorted order because the test sorts the selected ones
    // before comparing.
    QTest::newRow("unselected row: selected alone, its item menu") << "b.mp4" << "属性" << QStringList{"b.mp4"};
    QTest::newRow("selected row: the selection stays, the item menu of both") << "a.txt" << "删除"
                                                                                << QStringList{"a.txt", "sub"};
    QTest::newRow("below the rows: the blank menu") << "" << "刷新" << QStringList();
}

// The menu opens while the right button is down (the release does nothing more), after the
// standard handling has made the selection.
void TreeViewTest::rightPressOpensTheMenu()
{
    QFETCH(QString, at);
    QFETCH(QString, entry);
    QFETCH(QStringList, selectedAfter);
    // Both clicks together select a.txt and sub and leave b.mp4 out. That gives the data rows one
    // selected and one unselected target.
    clickRow(rowNamed(QStringLiteral("a.txt")));
    clickRow(rowNamed(QStringLiteral("sub")), Qt::ControlModifier);
    const QPoint point = at.isEmpty() ? QPoint(50, m_view->viewport()->height() - 5)
                                      : m_view->visualRect(rowNamed(at)).center();
    QStringList onPress;
    {
        // The closer has to exist before the press, because the menu opens during it. Its block
        // ends before the release is sent, so each closer sees the menu of one event only.
        popups::MenuCloser closer;
        QTest::mousePress(m_view->viewport(), Qt::RightButton, Qt::NoModifier, point);
        onPress = closer.entries();
    }
    QVERIFY2(onPress.contains(entry), qPrintable(onPress.join('|')));
    if (at.isEmpty())
        QVERIFY(!onPress.contains(QStringLiteral("删除")));
    popups::MenuCloser onRelease;
    QTest::mouseRelease(m_view->viewport(), Qt::RightButton, Qt::NoModifier, point);
    QTest::qWait(100);
    // After the release and a short wait, no second menu may have been seen.
    QCOMPARE(onRelease.entries(), QStringList());
    if (selectedAfter.isEmpty())
        return;
    QStringList selected;
    for (const QuorixPC::FileInfo &f : m_view->fileModel()->selectedFiles())
        selected << f.name;
    selected.sort();
    QCOMPARE(selected, selectedAfter);
}

void TreeViewTest::editorKeepsThePathShort()
{
    clickRow(rowNamed(QStringLiteral("a.txt")));
    // Only the host's path is changed. The model still holds the rows of kFolder, so a.txt can
    // still be clicked and edited, and the next init restores the path.
    m_host->currentPath = QStringLiteral("backup/tree-pc/") + QString(230, QLatin1Char('p'));
    QCOMPARE(m_host->currentPath.size(), 245);
    m_view->setFocus();
    QTest::keyClick(m_view, Qt::Key_F2);
    auto *editor = m_view->findChild<QLineEdit *>(QStringLiteral("nameEditor"));
    QVERIFY(editor);
    QTRY_COMPARE(editor->selectedText(), QStringLiteral("a"));
    editor->selectAll();
    type(editor, QStringLiteral("abcdefgh"));
    // The path has 15 + 230 = 245 characters, and of the eight typed five are kept: 245 + 5 = 250
    // is the most that path and name may reach together.
    QCOMPARE(editor->text(), QStringLiteral("abcde"));
    QTest::keyClick(editor, Qt::Key_Escape);
}

void TreeViewTest::doubleClickOpens()
{
    QSignalSpy paths(m_view, &TreeView::pathChanged);
    QSignalSpy files(m_view, &TreeView::OnOpenFileSignal);
    QTest::mouseDClick(m_view->viewport(), Qt::LeftButton, Qt::NoModifier,
                       m_view->visualRect(rowNamed(QStringLiteral("sub"))).center());
    QCOMPARE(paths.size(), 1);
    // The opened path ends without a slash, although kFolder has one. The view only announces the
    // folder, so its rows stay and a.txt can be double-clicked next.
    QCOMPARE(paths.first().at(0).toString(), kFolder + "sub");
    QCOMPARE(paths.first().at(3).value<PathChangedReason>(), ReasonOpenFolder);
    QTest::mouseDClick(m_view->viewport(), Qt::LeftButton, Qt::NoModifier,
                       m_view->visualRect(rowNamed(QStringLiteral("a.txt"))).center());
    QCOMPARE(files.size(), 1);
    QCOMPARE(files.first().first().value<QuorixPC::FileInfo>().name, QStringLiteral("a.txt"));
    // Below the rows, or with the right button: nothing.
    QTest::mouseDClick(m_view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(50, m_view->viewport()->height() - 5));
    QTest::mouseDClick(m_view->viewport(), Qt::RightButton, Qt::NoModifier,
                       m_view->visualRect(rowNamed(QStringLiteral("sub"))).center());
    // Both counts are still 1 from the earlier double-clicks, so neither of the last two sent a
    // signal.
    QCOMPARE(paths.size(), 1);
    QCOMPARE(files.size(), 1);
}

void TreeViewTest::windowKeys()
{
    clickRow(rowNamed(QStringLiteral("a.txt")));
    clickRow(rowNamed(QStringLiteral("sub")), Qt::ControlModifier);
    m_view->setFocus();
    QTest::keyClick(m_view, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(m_host->clipboard.size(), 2);
    // Ctrl+X and Ctrl+C fill the same clipboard of the host. The flag tells them apart, and the
    // copy has to turn it off again.
    QVERIFY(m_host->clipboardCut);
    QTest::keyClick(m_view, Qt::Key_C, Qt::ControlModifier);
    QVERIFY(!m_host->clipboardCut);
    // Ctrl+Shift+C is not a copy.
    m_host->clipboard.clear();
    QTest::keyClick(m_view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(m_host->clipboard.isEmpty());
    // The host outlives the single test, so the counter is compared with its earlier value and not
    // with a fixed number.
    const int switches = m_host->pathEditorSwitches;
    QTest::keyClick(m_view, Qt::Key_F6);
    QCOMPARE(m_host->pathEditorSwitches, switches + 1);
    QTest::keyClick(m_view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(m_view->selectedRows().size(), m_view->fileModel()->rowCount());
    // Arrow keys move nothing.
    m_view->clearSelection();
    clickRow(rowNamed(QStringLiteral("a.txt")));
    QTest::keyClick(m_view, Qt::Key_Down);
    QCOMPARE(m_view->selectedRows(), QList<int>{rowNamed(QStringLiteral("a.txt")).row()});
}

void TreeViewTest::inactiveViewStaysStill()
{
    g_config.showMode = 0;
    g_sim->clearRequests();
    m_view->setFocus();
    QTest::keyClick(m_view, Qt::Key_F5);
    m_view->fileTypeChanged(QStringLiteral("video"));
    QTest::qWait(100);
    QVERIFY(requestsTo(*g_sim, kList).empty());
    QVERIFY(m_view->showsDuration());  // the flag follows even while inactive
    // A path change resets the duration flag while the view is inactive too, so the column does
    // not come back when the view is used again.
    m_view->handlePathChanged(kFolder, kFolder, PcStation, ReasonJump);
    QVERIFY(!m_view->showsDuration());
    g_config.showMode = 1;
}

void TreeViewTest::pagingAtEightyPercent()
{
    // 450 files make two full pages of 200 and a rest of 50. The row count must therefore go from
    // 200 to 400 here and not straight to 450.
    for (int i = 0; i < 450; ++i)
        put(QStringLiteral("backup/tree-pc/paged/f%1.txt").arg(i, 3, 10, QLatin1Char('0')));
    list(QStringLiteral("backup/tree-pc/paged/"));
    QCOMPARE(m_view->fileModel()->rowCount(), 200);
    // A further page is reported by getfilesaddover, not by the getfilesover of a first listing.
    QSignalSpy added(m_view->fileModel(), &FileModel::getfilesaddover);
    QScrollBar *bar = m_view->verticalScrollBar();
    // int() cuts off the fraction, so the value is never above 80 percent: a maximum of 1001 gives
    // 800. The next page is asked for only beyond that point.
    bar->setValue(int(bar->maximum() * 0.8f));  // not past the threshold
    QTest::qWait(100);
    QCOMPARE(added.size(), 0);
    bar->setValue(bar->maximum());
    QVERIFY(added.wait(10000));
    QCOMPARE(m_view->fileModel()->rowCount(), 400);
    QVERIFY(!m_view->isRefreshing());
}

void TreeViewTest::searchListsTheMatches()
{
    // The title bar's search reaches the live detail view with the text in place of the path.
    g_sim->clearRequests();
    QSignalSpy over(m_view->fileModel(), &FileModel::getfilesover);
    m_view->handlePathChanged(QStringLiteral("c.txt"), QStringLiteral("backup/"), PcStation, ReasonSearch);
    QVERIFY(m_view->isRefreshing());
    // A second search while the first one lists is held back, as every listing is.
    m_view->handlePathChanged(QStringLiteral("a.txt"), QStringLiteral("backup/"), PcStation, ReasonSearch);
    QVERIFY(over.wait(10000));
    QVERIFY(!m_view->isRefreshing());
    const std::vector<boxsim::RequestRecord> searches = requestsTo(*g_sim, "/nexum/file:searchdb");
    // Only the first text was sent. The second search was dropped, not queued, so the rows belong
    // to "c.txt".
    QCOMPARE(int(searches.size()), 1);
    QCOMPARE(paramsOf(searches.front()).value(QStringLiteral("pattern")).toString(), QStringLiteral("c.txt"));
    // The searched folder is the host's current path, not the "backup/" passed to the call. The
    // file found lies one level down, in sub.
    QCOMPARE(paramsOf(searches.front()).value(QStringLiteral("path")).toString(), kFolder);
    QVERIFY(requestsTo(*g_sim, kList).empty());
    QCOMPARE(m_view->fileModel()->rowCount(), 1);
    QCOMPARE(m_view->fileModel()->fileAt(0).name, QStringLiteral("c.txt"));
    QVERIFY(rowNamed(QStringLiteral("c.txt")).isValid());
    QCOMPARE(m_view->model()->rowCount(), 1);
}

void TreeViewTest::screenshots()
{
    for (double scale : {1.0, 2.0}) {
        g_config.dpiScale = scale;
        m_view->updateDpi(scale);
        m_host->resize(int(900 * scale), int(500 * scale));
        // Lists again after the scale and the window size have changed, so that the picture shows
        // rows and columns laid out for the new scale.
        list();
        QTest::qWait(250);
        clickRow(rowNamed(QStringLiteral("a.txt")));
        QVERIFY(m_host->grab().save(screenshotPath(QStringLiteral("detail-view-%1x.png").arg(scale))));
        m_view->setFocus();
        QTest::keyClick(m_view, Qt::Key_F2);
        QVERIFY(m_view->isEditing());
        QTest::qWait(50);
        QVERIFY(m_host->grab().save(screenshotPath(QStringLiteral("detail-editor-%1x.png").arg(scale))));
        QTest::keyClick(m_view->findChild<QLineEdit *>(QStringLiteral("nameEditor")), Qt::Key_Escape);
    }
    g_config.dpiScale = 1.0;
    // init resets only the value in g_config, so the view itself has to be told to return to scale
    // 1.
    m_view->updateDpi(1.0);
}

int main(int argc, char **argv)
{
    // Signal spies keep the arguments as QVariant, so the enum types have to be registered under
    // the names used in the signals before a spy records them.
    qRegisterMetaType<WorkStation>("WorkStation");
    qRegisterMetaType<PathChangedReason>("PathChangedReason");
    return fileskit::runWithBoxDouble<TreeViewTest>(argc, argv, g_sim);
}

#include "tst_TreeView.moc"
