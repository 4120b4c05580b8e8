// The destination-folder chooser against the box double: what it lists, how it grows, what it
// returns, and that a slow or late listing neither blocks the dialog nor lands in the wrong folder.
#include "FilesTestKit.h"

#include "MyOperateFileTreeModel.h"
#include "MyOperateFileTreeWidget.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTreeView>
#include <QtTest>

using namespace fileskit;

namespace {

// Drives the chooser widget and its tree model against one simulated box, reached through g_sim.
// initTestCase fills the box's disk once and creates the host that the dialogs share; init clears
// faults and recorded requests before each test, so a test can count its own requests. Most tests
// open a folder through expandAndWait, then compare the model's rows and the JSON the box
// received. What one test puts on the box stays there for the next, so a test that adds a folder
// has to remove it.
boxsim::BoxSim *g_sim = nullptr;
const std::string kList = "/nexum/v1/file:list";
const QString kUuid = QStringLiteral("chooser-pc");

// A body that is not JSON, or has no params object, gives an empty object, so lookups on it read
// as 0 or an empty string.
QJsonObject paramsOf(const boxsim::RequestRecord &r)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object().value(QStringLiteral("params")).toObject();
}

// Reads only the rows the model holds now, in model order, so a comparison checks the order as
// well as the names. It starts no listing itself.
QStringList childNames(QAbstractItemModel *model, const QModelIndex &parent)
{
    QStringList names;
    for (int row = 0; row < model->rowCount(parent); ++row)
        names << model->index(row, 0, parent).data().toString();
    return names;
}

// The one-byte content does not matter; the file is put so that the folders above it exist on the
// box.
void put(const QString &boxPath)
{
    g_sim->putFile(boxPath.toStdString(), "x");
}

} // namespace

class FolderChooserTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void safeboxTreeListsAreaTwo();
    void backupTreeListsAreaZero();
    void confirmAndCancel();
    void reopeningAppendsOnlyNewEntries();
    void emptyFolderIsListedAgain();
    void lateReplyIsDropped();
    void eachFolderGetsItsOwnListing();
    void firstTwoHundredOfMany();
    void dialogStaysLiveDuringFetch();
    void screenshots();

private:
    // Opens a top-level item and waits until its listing ended.
    void expandAndWait(MyOperateFileTreeWidget &dialog, const QModelIndex &index);

    TestHost *m_host = nullptr;
    // Replaced for each test, so a modal step left over from one test cannot answer a dialog of
    // the next.
    std::unique_ptr<ModalScript> m_script;
};

void FolderChooserTest::initTestCase()
{
    QuorixPC::registerMetaTypes();
    const boxsim::SimUser user = g_sim->addUser("alice", "pw", "Alice", true);
    const boxsim::SimSession session = g_sim->signIn("alice", kUuid.toStdString());
    useSession(*g_sim, session, kUuid, QString::fromStdString(user.uid));
    g_sim->createSafebox(user.uid, kUuid.toStdString());
    put(QStringLiteral("safebox/%1/inner/a.txt").arg(kUuid));
    put(QStringLiteral("backup/%1/上传/a/x.txt").arg(kUuid));
    put(QStringLiteral("backup/%1/上传/b/x.txt").arg(kUuid));
    put(QStringLiteral("backup/%1/上传/file.txt").arg(kUuid));
    // A folder holding only a file: a listing of folders returns nothing for it, which
    // emptyFolderIsListedAgain needs.
    put(QStringLiteral("backup/%1/备份/empty/.keep").arg(kUuid));
    // 250 folders, d000 to d249, are more than the 200 entries one listing asks for.
    for (int i = 0; i < 250; ++i)
        put(QStringLiteral("backup/%1/备份/many/d%2/x").arg(kUuid).arg(i, 3, 10, QLatin1Char('0')));
    m_host = new TestHost;
}

void FolderChooserTest::init()
{
    g_sim->clearFaults();
    g_sim->clearRequests();
    // screenshots changes the scale, and a failed check there returns before its own reset, so the
    // scale is set again here.
    g_config.dpiScale = 1.0;
    m_script = std::make_unique<ModalScript>();
}

void FolderChooserTest::cleanup()
{
    // Has to come before the reset, since the list of unexpected dialogs lives in the script.
    QVERIFY2(m_script->unexpected.isEmpty(), qPrintable(m_script->unexpected.join(',')));
    m_script.reset();
}

void FolderChooserTest::expandAndWait(MyOperateFileTreeWidget &dialog, const QModelIndex &index)
{
    // The model emits this signal when a listing is given up as well as when it is filled;
    // lateReplyIsDropped depends on that.
    QSignalSpy over(dialog.model(), &MyOperateFileTreeModel::getfilelistover);
    dialog.treeView()->expand(index);
    // wait counts only signals that arrive after it starts, so expand must return before the
    // listing ends. A failure here leaves only this helper; the calling test goes on with its next
    // line.
    QVERIFY(over.wait(10000));
}

void FolderChooserTest::safeboxTreeListsAreaTwo()
{
    // True as the second argument gives the safebox tree with its single top item; false gives the
    // two backup folders.
    MyOperateFileTreeWidget dialog(m_host, true, false);
    dialog.show();
    QAbstractItemModel *model = dialog.treeView()->model();
    QCOMPARE(childNames(model, QModelIndex()), QStringList{QStringLiteral("保险箱")});
    const QModelIndex top = model->index(0, 0);
    QCOMPARE(dialog.model()->pathOf(top), QStringLiteral("safebox/%1/").arg(kUuid));
    QVERIFY(g_sim->requests().empty());  // nothing is fetched before a folder opens

    expandAndWait(dialog, top);
    QCOMPARE(childNames(model, top), QStringList{QStringLiteral("inner")});
    // One expand has to cost exactly one request, for page 0 with 200 entries.
    const auto sent = requestsTo(*g_sim, kList);
    QCOMPARE(sent.size(), size_t(1));
    const QJsonObject p = paramsOf(sent.front());
    QCOMPARE(p.value("area").toInt(), 2);
    QCOMPARE(p.value("path").toString(), QStringLiteral("safebox/%1/").arg(kUuid));
    QCOMPARE(p.value("ftype").toString(), QStringLiteral("dir"));
    QCOMPARE(p.value("order").toString(), QStringLiteral("none"));
    QCOMPARE(p.value("num").toInt(), 200);
    QCOMPARE(p.value("page").toInt(), 0);
    // The top path ends in a slash and the child's does not, so joining must not double it:
    // "safebox/chooser-pc/" and "inner" give "safebox/chooser-pc/inner".
    QCOMPARE(dialog.model()->pathOf(model->index(0, 0, top)), QStringLiteral("safebox/%1/inner").arg(kUuid));
}

void FolderChooserTest::backupTreeListsAreaZero()
{
    MyOperateFileTreeWidget dialog(m_host, false, false);
    dialog.show();
    QAbstractItemModel *model = dialog.treeView()->model();
    // Other tests address these two by row, 0 for 备份 and 1 for 上传, so a change of order here
    // breaks them too.
    QCOMPARE(childNames(model, QModelIndex()), (QStringList{QStringLiteral("备份"), QStringLiteral("上传")}));
    QCOMPARE(dialog.model()->pathOf(model->index(0, 0)), QStringLiteral("backup/%1/备份").arg(kUuid));
    const QModelIndex upload = model->index(1, 0);
    QCOMPARE(dialog.model()->pathOf(upload), QStringLiteral("backup/%1/上传").arg(kUuid));
    expandAndWait(dialog, upload);
    // Only folders: the file beside them is not offered.
    QCOMPARE(childNames(model, upload), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    const auto sent = requestsTo(*g_sim, kList);
    QCOMPARE(sent.size(), size_t(1));
    QCOMPARE(paramsOf(sent.front()).value("area").toInt(), 0);
    QCOMPARE(paramsOf(sent.front()).value("ftype").toString(), QStringLiteral("dir"));
}

// getFolderPath returns only once the dialog is closed, so the step that closes it is queued
// before each call.
void FolderChooserTest::confirmAndCancel()
{
    // Confirmed at once: no folder chosen.
    m_script->then([](QWidget *modal) { click(modal, QStringLiteral("0")); });
    // Confirming without a choice returns the literal "Name", not an empty string; the empty
    // string stands for a dismissed dialog, as the cases below show.
    QCOMPARE(MyOperateFileTreeWidget::getFolderPath(m_host, true, false), QStringLiteral("Name"));

    // A folder picked with the mouse.
    m_script->then([](QWidget *modal) {
        auto *dialog = static_cast<MyOperateFileTreeWidget *>(modal);
        QTreeView *tree = dialog->treeView();
        const QRect rect = tree->visualRect(tree->model()->index(1, 0));
        // visualRect is in viewport coordinates, so the click goes to the viewport and not to the
        // tree view itself.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
        click(modal, QStringLiteral("0"));
    });
    QCOMPARE(MyOperateFileTreeWidget::getFolderPath(m_host, false, false), QStringLiteral("backup/%1/上传").arg(kUuid));

    m_script->then([](QWidget *modal) { click(modal, QStringLiteral("cancel")); });
    QCOMPARE(MyOperateFileTreeWidget::getFolderPath(m_host, true, false), QString());
    m_script->then([](QWidget *modal) { click(modal, QStringLiteral("close")); });
    QCOMPARE(MyOperateFileTreeWidget::getFolderPath(m_host, true, false), QString());
    // Escape has to end like the cancel and close buttons, with an empty path.
    m_script->then([](QWidget *modal) { QTest::keyClick(modal, Qt::Key_Escape); });
    QCOMPARE(MyOperateFileTreeWidget::getFolderPath(m_host, true, false), QString());
}

void FolderChooserTest::reopeningAppendsOnlyNewEntries()
{
    MyOperateFileTreeWidget dialog(m_host, false, false);
    dialog.show();
    QAbstractItemModel *model = dialog.treeView()->model();
    const QModelIndex upload = model->index(1, 0);
    expandAndWait(dialog, upload);
    QCOMPARE(childNames(model, upload), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));

    dialog.treeView()->collapse(upload);
    // "0-new" sorts before "a", so finding it last shows that new rows are appended and the
    // existing ones keep their place.
    put(QStringLiteral("backup/%1/上传/0-new/x.txt").arg(kUuid));
    expandAndWait(dialog, upload);
    // Listed again; the new folder comes last whatever its name, nothing twice.
    QCOMPARE(childNames(model, upload), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("0-new")}));
    QCOMPARE(requestsTo(*g_sim, kList).size(), size_t(2));
    g_sim->clearRequests();
    // Open again without collapsing: nothing more is asked.
    dialog.treeView()->expand(upload);
    // A request that must not happen gives no signal to wait for, so it gets 200 ms in which to
    // show up.
    QTest::qWait(200);
    QCOMPARE(requestsTo(*g_sim, kList).size(), size_t(0));
    // Later tests expect exactly a and b under 上传, so the added folder is deleted from the box's
    // disk.
    QDir(QString::fromStdString(g_sim->boxRoot()) + QStringLiteral("/backup/%1/上传/0-new").arg(kUuid)).removeRecursively();
}

void FolderChooserTest::emptyFolderIsListedAgain()
{
    MyOperateFileTreeWidget dialog(m_host, false, false);
    dialog.show();
    QAbstractItemModel *model = dialog.treeView()->model();
    const QModelIndex backup = model->index(0, 0);
    expandAndWait(dialog, backup);
    const int row = childNames(model, backup).indexOf(QStringLiteral("empty"));
    QVERIFY(row >= 0);
    const QModelIndex empty = model->index(row, 0, backup);
    // Drops the request that listed the parent, so the two counted at the end both belong to the
    // empty folder.
    g_sim->clearRequests();
    expandAndWait(dialog, empty);
    QCOMPARE(model->rowCount(empty), 0);
    dialog.treeView()->collapse(empty);
    // The first listing brought no rows, and the folder must still count as openable: the second
    // expand asks the box again.
    expandAndWait(dialog, empty);
    QCOMPARE(requestsTo(*g_sim, kList).size(), size_t(2));
}

void FolderChooserTest::lateReplyIsDropped()
{
    // The limit is 5 s, a tenth of it here; the box answers after three times that.
    boxsim::Fault slow;
    slow.delayMs = 1500;
    g_sim->setFault(kList, slow);
    MyOperateFileTreeWidget dialog(m_host, false, false);
    dialog.show();
    QAbstractItemModel *model = dialog.treeView()->model();
    const QModelIndex upload = model->index(1, 0);
    QElapsedTimer clock;
    clock.start();
    expandAndWait(dialog, upload);
    // The box needs at least 1500 ms, so an end before 1400 ms can only come from the chooser's
    // own limit, about 500 ms here.
    QVERIFY2(clock.elapsed() < 1400, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(model->rowCount(upload), 0);
    // Status 200 in the record shows the box has answered. The 300 ms after it give the dialog
    // time to handle that reply, so a row count of 0 then means the reply was dropped and not just
    // pending.
    QTRY_VERIFY_WITH_TIMEOUT(!requestsTo(*g_sim, kList).empty() && requestsTo(*g_sim, kList).front().status == 200, 5000);
    QTest::qWait(300);
    QCOMPARE(model->rowCount(upload), 0);

    // The folder stays fetchable: opened again, it fills.
    g_sim->clearFaults();
    dialog.treeView()->collapse(upload);
    expandAndWait(dialog, upload);
    QCOMPARE(childNames(model, upload), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

void FolderChooserTest::eachFolderGetsItsOwnListing()
{
    // The first folder's listing comes back after the second's.
    boxsim::Fault slow;
    slow.delayMs = 300;
    // Only the first listing request is delayed. 300 ms stays below the 500 ms limit, so that
    // listing is late but still accepted.
    slow.times = 1;
    g_sim->setFault(kList, slow);
    MyOperateFileTreeWidget dialog(m_host, false, false);
    dialog.show();
    QAbstractItemModel *model = dialog.treeView()->model();
    const QModelIndex backup = model->index(0, 0);
    const QModelIndex upload = model->index(1, 0);
    QSignalSpy over(dialog.model(), &MyOperateFileTreeModel::getfilelistover);
    dialog.treeView()->expand(backup);
    // Lets the request for 备份 reach the box first and take the single delay; without the pause the
    // delay could fall on 上传.
    QTest::qWait(50);
    dialog.treeView()->expand(upload);
    // Counts both signals from one spy, whichever folder ends first.
    QTRY_COMPARE_WITH_TIMEOUT(over.size(), 2, 10000);
    QCOMPARE(childNames(model, upload), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    QVERIFY(childNames(model, backup).contains(QStringLiteral("many")));
    // "a" belongs to 上传; here it would mean that a reply was attached to the wrong folder.
    QVERIFY(!childNames(model, backup).contains(QStringLiteral("a")));
}

void FolderChooserTest::firstTwoHundredOfMany()
{
    MyOperateFileTreeWidget dialog(m_host, false, false);
    dialog.show();
    QAbstractItemModel *model = dialog.treeView()->model();
    const QModelIndex backup = model->index(0, 0);
    expandAndWait(dialog, backup);
    const QModelIndex many = model->index(childNames(model, backup).indexOf(QStringLiteral("many")), 0, backup);
    expandAndWait(dialog, many);
    // The box holds 250 folders here, and the chooser stops at the first page.
    QCOMPARE(model->rowCount(many), 200);
}

void FolderChooserTest::dialogStaysLiveDuringFetch()
{
    boxsim::Fault slow;
    // Long enough to see whether the event loop keeps running, and still under the 500 ms limit.
    slow.delayMs = 400;
    g_sim->setFault(kList, slow);
    MyOperateFileTreeWidget dialog(m_host, false, false);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    int ticks = 0;
    QTimer ticker;
    // The lambda refers to ticks and dialog; ticker is declared after both, so it is destroyed
    // first and cannot fire into dead objects.
    connect(&ticker, &QTimer::timeout, [&] { ++ticks; dialog.update(); });
    ticker.start(10);
    QSignalSpy over(dialog.model(), &MyOperateFileTreeModel::getfilelistover);
    QElapsedTimer clock;
    clock.start();
    dialog.treeView()->expand(dialog.treeView()->model()->index(1, 0));
    // The expand call itself returns at once; the listing arrives later.
    QVERIFY2(clock.elapsed() < 200, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(over.size(), 0);
    QVERIFY(over.wait(10000));
    // A 10 ms timer could fire about 40 times in 400 ms. Ten is enough to show the loop was not
    // blocked and leaves room for a slow machine.
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
}

void FolderChooserTest::screenshots()
{
    for (double scale : {1.0, 2.0}) {
        // Set before the dialog is built, which takes its size from it: 400 by 400 at 1.0, 800 by
        // 800 at 2.0.
        g_config.dpiScale = scale;
        MyOperateFileTreeWidget dialog(m_host, false, false);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.size(), QSize(int(400 * scale), int(400 * scale)));
        expandAndWait(dialog, dialog.treeView()->model()->index(1, 0));
        dialog.treeView()->setCurrentIndex(dialog.treeView()->model()->index(0, 0, dialog.treeView()->model()->index(1, 0)));
        QTest::qWait(50);
        // The scale goes into the name, giving chooser-1x.png and chooser-2x.png.
        QVERIFY(dialog.grab().save(screenshotPath(QStringLiteral("chooser-%1x.png").arg(scale))));
    }
    g_config.dpiScale = 1.0;
}

int main(int argc, char **argv)
{
    // g_sim is still null here; the runner has to fill it through this argument before the first
    // slot uses it.
    return fileskit::runWithBoxDouble<FolderChooserTest>(argc, argv, g_sim);
}

#include "tst_FolderChooser.moc"
