// The file operations' road through the real widgets, offscreen, against the box and cloud
// double: both views over one model in a window, every action reached through the context menus
// the way a person would: new folder, rename in the icon view and in the detail view, properties,
// a download into a local folder, the safebox opened through its PIN check, a move into it and
// back out, delete. Screenshots at scale 1 and 2.
#include "FilesTestKit.h"

#include "AttributeDialog.h"
#include "FileModel.h"
#include "FileView.h"
#include "MyOperateFileTreeModel.h"
#include "MyOperateFileTreeWidget.h"
#include "SafeBoxPasswordSet.h"
#include "TransfControlThread.h"
#include "WorkerThreadHolder.h"

#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

using namespace fileskit;

namespace {

// Null until main() hands it to the runner, which has to fill it in before the test functions
// dereference it.
boxsim::BoxSim *g_sim = nullptr;
const QString kUuid = QStringLiteral("road-pc");
const QString kUpload = QStringLiteral("backup/road-pc/上传/");
const QString kSafebox = QStringLiteral("safebox/road-pc/");

// Picks an entry of the context menu that the next right click opens.
void pickFromMenu(const QString &text)
{
    // Arm this before the right click, not after it. The timer then fires even if the menu runs
    // its own event loop inside the click.
    QTimer::singleShot(50, [text] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY2(menu, "no context menu");
        QAction *chosen = nullptr;
        // Compares the full text of the menu's direct entries; entries inside a submenu are not
        // searched.
        for (QAction *action : menu->actions())
            if (action->text() == text)
                chosen = action;
        QVERIFY2(chosen, qPrintable(QStringLiteral("no menu entry ") + text));
        // Return acts on the highlighted entry, so the entry has to be made active first.
        menu->setActiveAction(chosen);
        QTest::keyClick(menu, Qt::Key_Return);
    });
}

// Finds out by reading the file: any std::exception from the read counts as "not there". The
// deleted folder at the end of the road is looked up on disk instead.
bool boxHas(const QString &path)
{
    try {
        g_sim->readFile(path.toStdString());
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

// Runs one continuous story per scale, in which each step needs the state left by the one before:
// doc.txt becomes paper.txt, then final.txt, which is downloaded, moved into the safebox and moved
// out again. Steps that open a menu or dialog prepare the answer first and click afterwards. Both
// views share one FileModel, so rows and finished listings are read from it whichever view is
// showing.
class OpsRoadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void road_data();
    void road();

private:
    void build(double scale);
    void open(const QString &path, int workStation);
    bool waitListed();
    int rowNamed(const QString &name) const;
    void rightClickIcon(int row);
    void rightClickTreeRow(int row);
    void rightClickTreeBlank();
    void shoot(const QString &name);
    void showMode(int mode);

    // Owns the widgets of the current run; build() deletes it and makes a new one, so the three
    // pointers below are valid only until the next build().
    TestHost *m_host = nullptr;
    QStackedWidget *m_stack = nullptr;
    FileView *m_icons = nullptr;
    TreeView *m_tree = nullptr;
    // Answers modal dialogs and collects message texts. Made afresh for each data row.
    std::unique_ptr<ModalScript> m_script;
    // Lives as long as the test object, so both data rows work on the transfer stores opened once
    // in initTestCase().
    QTemporaryDir m_stores;
    double m_scale = 1;
};

void OpsRoadTest::initTestCase()
{
    // Registered before any widget or thread uses them, since queued connections can carry only
    // types known to the meta-object system.
    QuorixPC::registerMetaTypes();
    qRegisterMetaType<WorkStation>("WorkStation");
    qRegisterMetaType<PathChangedReason>("PathChangedReason");
    QVERIFY(openTransferStores(m_stores.path(), QStringLiteral("roadsn")));
}

void OpsRoadTest::cleanupTestCase()
{
    // The threads stop here, before the test object and the temporary folder with the stores are
    // destroyed.
    WorkerThreadHolder::instance()->stopThreads();
}

// Makes a new window for one scale. The global configuration is set first, so widgets that read it
// while being constructed see this run's values.
void OpsRoadTest::build(double scale)
{
    m_scale = scale;
    g_config.dpiScale = scale;
    g_config.showMode = 0;
    g_config.isOwnBackup = true;
    // The previous row ends with a PIN set. Without this reset the refused move into the safebox
    // would not happen in the second row.
    g_config.hasSafeboxPin = false;
    // Null in the first row, which delete accepts. In the second row the old window takes its
    // child widgets and the connections made with it as context along.
    delete m_host;
    m_host = new TestHost;
    m_host->resize(int(900 * scale), int(560 * scale));
    m_host->fileType = 7;
    m_host->workStation = 3;
    m_host->currentRoot = QStringLiteral("backup/");
    m_stack = new QStackedWidget(m_host);
    m_icons = new FileView(m_host, m_host);
    // The tree gets the icon view's model instead of one of its own, which is why the helpers can
    // ask m_icons for rows while the tree is showing.
    m_tree = new TreeView(m_host, m_icons->fileModel(), m_host);
    m_host->treeView = m_tree;
    // The page order matters: showMode() uses the mode directly as the page index, so the icon
    // view must be 0 and the tree 1.
    m_stack->addWidget(m_icons);
    m_stack->addWidget(m_tree);
    static_cast<QVBoxLayout *>(m_host->layout())->insertWidget(0, m_stack, 1);
    m_host->statusBar->applyDpiScale(scale);
    m_tree->updateDpi(scale);
    // The window's part: a view that opens a folder moves the window there.
    connect(m_icons, &FileView::pathChanged, m_host, [this](QString path, QString, int ws, int) { open(path, ws); });
    connect(m_tree, &TreeView::pathChanged, m_host,
            [this](QString path, QString, WorkStation ws, PathChangedReason) { open(path, ws); });
    m_host->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_host));
    // The window a person works in is the active one: keys reach the focused editor.
    m_host->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_host));
}

// Besides turning the page, this sets the configuration value by which open() chooses the view to
// notify. Call it before open().
void OpsRoadTest::showMode(int mode)
{
    g_config.showMode = mode;
    m_stack->setCurrentIndex(mode);
    if (mode == 1)
        m_tree->sizeChanged2();
}

// Moves the host at once but tells the view only on the next turn of the event loop. A
// waitListed() right after open() therefore has its spy in place before the listing starts, and a
// view that emitted pathChanged is not re-entered from its own signal.
void OpsRoadTest::open(const QString &path, int workStation)
{
    m_host->currentPath = path;
    m_host->workStation = workStation;
    m_host->currentRoot = path.startsWith(QLatin1String("safebox")) ? QStringLiteral("safebox/") : QStringLiteral("backup/");
    QTimer::singleShot(0, m_host, [this, path, workStation] {
        // The mode is read when the timer fires, not when open() was called.
        if (g_config.showMode == 0)
            m_icons->handlePathChanged(path, m_host->currentRoot, workStation, 3);
        else
            m_tree->handlePathChanged(path, m_host->currentRoot, WorkStation(workStation), ReasonJump);
    });
}

// Waits for a listing that ends after this call. One that ended earlier goes unseen and costs the
// full 15 seconds before false is returned, so no event processing may come between starting a
// listing and calling this.
bool OpsRoadTest::waitListed()
{
    QSignalSpy over(m_icons->fileModel(), &FileModel::getfilesover);
    if (!over.wait(15000))
        return false;
    // Lets events queued by the listing run before callers measure item positions.
    QTest::qWait(50);
    return true;
}

// Returns the first exact match or -1. The road also uses -1 as proof that a file has left the
// folder; an empty model gives -1 too.
int OpsRoadTest::rowNamed(const QString &name) const
{
    FileModel *model = m_icons->fileModel();
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->fileAt(row).name == name)
            return row;
    return -1;
}

// The left click first makes this row the current selection, so the menu applies to that file
// alone. pickFromMenu() must have been called before.
void OpsRoadTest::rightClickIcon(int row)
{
    // visualRect() is in viewport coordinates, so the mouse events go to the viewport and not to
    // the view itself.
    const QRect rect = m_icons->visualRect(m_icons->fileModel()->index(row, 0));
    QTest::mouseClick(m_icons->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QTest::mousePress(m_icons->viewport(), Qt::RightButton, Qt::NoModifier, rect.center());
    QTest::mouseRelease(m_icons->viewport(), Qt::RightButton, Qt::NoModifier, rect.center());
}

// Uses a FileModel row as a top-level row of the tree, which holds while the tree shows the files
// in the model's order.
void OpsRoadTest::rightClickTreeRow(int row)
{
    const QRect rect = m_tree->visualRect(m_tree->model()->index(row, 0));
    QTest::mouseClick(m_tree->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QTest::mousePress(m_tree->viewport(), Qt::RightButton, Qt::NoModifier, rect.center());
    QTest::mouseRelease(m_tree->viewport(), Qt::RightButton, Qt::NoModifier, rect.center());
}

void OpsRoadTest::rightClickTreeBlank()
{
    const QPoint below(40, m_tree->viewport()->height() - 5);
    QTest::mousePress(m_tree->viewport(), Qt::RightButton, Qt::NoModifier, below);
    QTest::mouseRelease(m_tree->viewport(), Qt::RightButton, Qt::NoModifier, below);
}

// The scale becomes part of the file name, for example road-icon-rename-2x.png, so the two rows do
// not overwrite each other's pictures.
void OpsRoadTest::shoot(const QString &name)
{
    QTest::qWait(50);
    QVERIFY(m_host->grab().save(screenshotPath(QStringLiteral("road-%1-%2x.png").arg(name).arg(m_scale))));
}

void OpsRoadTest::road_data()
{
    QTest::addColumn<double>("scale");
    QTest::newRow("1x") << 1.0;
    QTest::newRow("2x") << 2.0;
}

void OpsRoadTest::road()
{
    QFETCH(double, scale);
    // A fresh client and box content per run.
    const QString uuid = kUuid + QString::number(int(scale));
    // Both paths end in a slash because file names are appended directly; where a folder itself is
    // meant, chopped(1) removes it.
    const QString upload = QStringLiteral("backup/%1/上传/").arg(uuid);
    const QString safebox = QStringLiteral("safebox/%1/").arg(uuid);
    const boxsim::SimUser user = g_sim->addUser(QStringLiteral("road%1").arg(int(scale)).toStdString(), "pw", "Road", true);
    const boxsim::SimSession session =
        g_sim->signIn(QStringLiteral("road%1").arg(int(scale)).toStdString(), uuid.toStdString());
    // Comes before build(), so requests made by the new widgets already belong to this row's user
    // and computer.
    useSession(*g_sim, session, uuid, QString::fromStdString(user.uid));
    QByteArray bytes;
    // 200,000 bytes repeating a to z. The size gives the text checked in the properties, 200000 /
    // 1024 = 195.3125, shown as 195.31KB, and the content is compared in full after the download.
    for (int i = 0; i < 200000; ++i)
        bytes.append(char('a' + i % 26));
    g_sim->putFile((upload + "doc.txt").toStdString(), bytes.toStdString());
    m_script = std::make_unique<ModalScript>();
    build(scale);

    // The icon view in "上传".
    open(upload, 3);
    QVERIFY(waitListed());
    QVERIFY(rowNamed("doc.txt") >= 0);

    // New folder from the blank area's menu.
    m_script->then([](QWidget *modal) {
        auto *edit = modal->findChild<QLineEdit *>();
        type(edit, QStringLiteral("新目录"));
        QTest::keyClick(edit, Qt::Key_Return);
    });
    pickFromMenu(QStringLiteral("新建文件夹"));
    // The corner farthest from the first icon, which this nearly empty folder leaves bare.
    const QPoint blank(m_icons->viewport()->width() - 10, m_icons->viewport()->height() - 10);
    QTest::mousePress(m_icons->viewport(), Qt::RightButton, Qt::NoModifier, blank);
    QTest::mouseRelease(m_icons->viewport(), Qt::RightButton, Qt::NoModifier, blank);
    QTRY_VERIFY_WITH_TIMEOUT(rowNamed("新目录") >= 0, 15000);
    // The whole list is compared, so an additional message box would fail the step as well. Later
    // steps clear the messages first for the same reason.
    QCOMPARE(m_script->texts(), QStringList{QStringLiteral("新建文件夹成功")});

    // Rename in the icon view: the editor under the icon, the base name selected.
    // The rename waits in its own event loop while the editor shows: the user's typing comes
    // from there.
    QPlainTextEdit *editor = m_icons->nameEditor();
    QString selectedBase;
    QTimer typist;
    // Polls until the editor shows, then types from inside the rename's event loop.
    connect(&typist, &QTimer::timeout, this, [&] {
        if (!editor->isVisible())
            return;
        // Must stop before shoot(), which runs the event loop for 50 ms; a 20 ms timer left
        // running would enter this handler again.
        typist.stop();
        // Kept for the check after the rename, since typing replaces the selection. Only "doc" is
        // replaced, so "paper" yields paper.txt.
        selectedBase = editor->textCursor().selectedText();
        shoot(QStringLiteral("icon-rename"));
        type(editor, QStringLiteral("paper"));
        QTest::keyClick(editor, Qt::Key_Return);
    });
    typist.start(20);
    pickFromMenu(QStringLiteral("重命名"));
    rightClickIcon(rowNamed("doc.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(rowNamed("paper.txt") >= 0, 15000);
    QCOMPARE(selectedBase, QStringLiteral("doc"));
    QVERIFY(!editor->isVisible());

    // The detail view: rename in the cell.
    showMode(1);
    // The shared model already holds this folder; the refresh starts a new listing for
    // waitListed() to catch.
    m_tree->onRefresh();
    QVERIFY(waitListed());
    pickFromMenu(QStringLiteral("重命名"));
    rightClickTreeRow(rowNamed("paper.txt"));
    QTRY_VERIFY(m_tree->isEditing());
    auto *cell = m_tree->findChild<QLineEdit *>(QStringLiteral("nameEditor"));
    // Polled, because the selection may be set a moment after the editor appears. Here the test
    // function itself types, with no timer as in the icon view.
    QTRY_COMPARE(cell->selectedText(), QStringLiteral("paper"));
    shoot(QStringLiteral("detail-rename"));
    type(cell, QStringLiteral("final"));
    QTest::keyClick(cell, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(rowNamed("final.txt") >= 0, 15000);
    QVERIFY(boxHas(upload + "final.txt"));

    // Properties.
    m_script->then([this](QWidget *modal) {
        auto *dialog = qobject_cast<AttributeDialog *>(modal);
        QVERIFY(dialog);
        // The full name is read from the tool tip, not from the label's visible text.
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("name"))->toolTip(), QStringLiteral("final.txt"));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("size"))->text(), QStringLiteral("195.31KB"));
        QTest::qWait(300);
        QVERIFY(dialog->grab().save(screenshotPath(QStringLiteral("road-properties-%1x.png").arg(m_scale))));
        click(modal, QStringLiteral("close"));
    });
    pickFromMenu(QStringLiteral("属性"));
    rightClickTreeRow(rowNamed("final.txt"));
    // Checks that the dialog really appeared; if it had not, the checks inside the handler would
    // simply never have run.
    QTRY_VERIFY(m_script->dialogsSeen.contains(QStringLiteral("AttributeDialog")));

    // Download into a local folder.
    QTemporaryDir local;
    TransfControlThread *control = WorkerThreadHolder::instance()->transfControlThread();
    // Created before the download begins, so its finished signal cannot slip past.
    QSignalSpy finished(control, &TransfControlThread::itemfinished);
    m_script->then([&local](QWidget *modal) {
        auto *chooser = qobject_cast<QFileDialog *>(modal);
        QVERIFY(chooser);
        chooser->setDirectory(local.path());
        // QFileDialog::accept() is protected, but as a slot it can be invoked by name.
        QMetaObject::invokeMethod(chooser, "accept");
    });
    pickFromMenu(QStringLiteral("下载"));
    rightClickTreeRow(rowNamed("final.txt"));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    QFile downloaded(local.path() + "/final.txt");
    QVERIFY(downloaded.open(QIODevice::ReadOnly));
    QCOMPARE(downloaded.readAll(), bytes);

    // Moving in needs a known PIN: refused first.
    m_script->messages.clear();
    // build() left hasSafeboxPin false, so the move ends in a message and no folder chooser has to
    // be answered.
    pickFromMenu(QStringLiteral("移入保险箱"));
    rightClickTreeRow(rowNamed("final.txt"));
    QTRY_COMPARE(m_script->texts(), QStringList{QStringLiteral("保险箱还没有创建，请先创建保险箱后再移入")});

    // The safebox folder of this computer, beside its backup folders, behind the PIN check: the
    // client has none yet, so the safebox is made and a first PIN set.
    open(QStringLiteral("backup/%1/").arg(uuid), 3);
    QVERIFY(waitListed());
    // Taken from the shared model and used below as the tree's row for the double click.
    const int safeboxRow = rowNamed(QStringLiteral("保险箱"));
    QVERIFY(safeboxRow >= 0);
    m_script->messages.clear();
    m_script->then([](QWidget *modal) {
        QVERIFY(qobject_cast<SafeBoxPasswordSet *>(modal));
        type(modal->findChild<QLineEdit *>(QStringLiteral("pinEdit")), QStringLiteral("road123"));
        type(modal->findChild<QLineEdit *>(QStringLiteral("confirmEdit")), QStringLiteral("road123"));
        click(modal, QStringLiteral("okButton"));
    });
    QTest::mouseDClick(m_tree->viewport(), Qt::LeftButton, Qt::NoModifier,
                       m_tree->visualRect(m_tree->model()->index(safeboxRow, 0)).center());
    QVERIFY(waitListed());
    // The tree's pathChanged reached open(), which stored the folder without its trailing slash.
    QCOMPARE(m_host->currentPath, safebox.chopped(1));
    QCOMPARE(m_script->texts(), QStringList{QStringLiteral("设置保险箱密码成功。")});
    // This flag is what separates the move below from the one refused above.
    QVERIFY(g_config.hasSafeboxPin);

    // Move in, through the chooser's "保险箱".
    open(upload, 3);
    QVERIFY(waitListed());
    m_script->messages.clear();
    m_script->then([this](QWidget *modal) {
        auto *chooser = qobject_cast<MyOperateFileTreeWidget *>(modal);
        QVERIFY(chooser);
        QTreeView *tree = chooser->treeView();
        QCOMPARE(tree->model()->index(0, 0).data().toString(), QStringLiteral("保险箱"));
        // The spy is set up before expanding so that the arriving folder list is noticed. The wait
        // is for the screenshot; the target clicked below is the top row itself.
        QSignalSpy over(chooser->model(), &MyOperateFileTreeModel::getfilelistover);
        tree->expand(tree->model()->index(0, 0));
        over.wait(5000);
        QVERIFY(chooser->grab().save(screenshotPath(QStringLiteral("road-chooser-%1x.png").arg(m_scale))));
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier,
                          tree->visualRect(tree->model()->index(0, 0)).center());
        click(modal, QStringLiteral("0"));
    });
    pickFromMenu(QStringLiteral("移入保险箱"));
    rightClickTreeRow(rowNamed("final.txt"));
    QTRY_COMPARE_WITH_TIMEOUT(m_script->texts(), QStringList{QStringLiteral("移动文件成功。")}, 15000);
    QVERIFY(boxHas(safebox + "final.txt"));
    // The message can come before the refreshed listing, so the file's disappearance is awaited
    // separately.
    QTRY_VERIFY_WITH_TIMEOUT(rowNamed("final.txt") < 0, 15000);

    // And out again into "上传", from the safebox folder.
    open(safebox.chopped(1), 2);
    QVERIFY(waitListed());
    QVERIFY(rowNamed("final.txt") >= 0);
    m_script->messages.clear();
    m_script->then([](QWidget *modal) {
        auto *chooser = qobject_cast<MyOperateFileTreeWidget *>(modal);
        QVERIFY(chooser);
        QTreeView *tree = chooser->treeView();
        // On the way out "上传" is expected in the second row; the check keeps the click below from
        // choosing another folder if the order changes.
        QCOMPARE(tree->model()->index(1, 0).data().toString(), QStringLiteral("上传"));
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier,
                          tree->visualRect(tree->model()->index(1, 0)).center());
        click(modal, QStringLiteral("0"));
    });
    pickFromMenu(QStringLiteral("移出保险箱"));
    rightClickTreeRow(rowNamed("final.txt"));
    QTRY_COMPARE_WITH_TIMEOUT(m_script->texts(), QStringList{QStringLiteral("移动文件成功。")}, 15000);
    QVERIFY(boxHas(upload + "final.txt"));

    // Delete the new folder, back in "上传" in the icon view.
    showMode(0);
    open(upload, 3);
    QVERIFY(waitListed());
    m_script->messages.clear();
    pickFromMenu(QStringLiteral("删除"));
    rightClickIcon(rowNamed("新目录"));
    QTRY_VERIFY_WITH_TIMEOUT(rowNamed("新目录") < 0, 15000);
    QCOMPARE(m_script->texts(), QStringList{QStringLiteral("将为您删除上传到服务器的文件")});
    // Looks at the box's directory on disk, so the folder must be gone there and not just from the
    // listing.
    QVERIFY(!QFileInfo(QString::fromStdString(g_sim->boxRoot()) + "/" + upload + "新目录").exists());
    shoot(QStringLiteral("icons-after"));
    // Checked last, so that it covers dialogs from the whole road that no step had prepared for.
    QVERIFY2(m_script->unexpected.isEmpty(), qPrintable(m_script->unexpected.join(',')));
    // Dropped here because assigning the next row's script would construct the new one while this
    // one still existed.
    m_script.reset();
}

int main(int argc, char **argv)
{
    return fileskit::runWithBoxDouble<OpsRoadTest>(argc, argv, g_sim);
}

#include "tst_ops_road.moc"
