// The file actions end to end against the box and cloud double: what each sends, what the user is
// told, when the view lists again; the safebox PIN check; downloads into a local folder; the
// properties dialog.
#include "FilesTestKit.h"

#include "AttributeDialog.h"
#include "EditorBox.h"
#include "MyOperateFileTreeModel.h"
#include "MyOperateFileTreeWidget.h"
#include "SafeBoxPasswordSet.h"
#include "TransfControlThread.h"
#include "WorkerThreadHolder.h"

#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

using namespace fileskit;

namespace {

// Null until runWithBoxDouble in main fills it in; the helpers below use it unchecked, so they
// work only while the tests run.
boxsim::BoxSim *g_sim = nullptr;
// One route for mkdir, rename, delete, move and attributes, told apart by "cmd" in the body. A
// fault set on it therefore hits whichever of them comes next.
const std::string kManage = "/nexum/v1/file:manage";
const std::string kPinQuery = "/corehub/api/v2/client/safebox/pin";
const std::string kNewSafebox = "/nexum/v1/safebox:new";
const std::string kAttributes = kManage;
const QString kUuid = QStringLiteral("actions-pc");
// Repeats the id of kUuid as its middle level; the two have to change together.
const QString kUpload = QStringLiteral("backup/actions-pc/上传");

// A body that is no JSON object gives an empty result, so a check on it fails by comparison
// instead of crashing.
QJsonObject paramsOf(const boxsim::RequestRecord &r)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object().value(QStringLiteral("params")).toObject();
}

// Picks the requests of one command out of those recorded on the shared route. The result can be
// empty, so a test checks the size, or has seen the success message, before it takes front().
std::vector<QJsonObject> manageCalls(const QString &cmd)
{
    std::vector<QJsonObject> found;
    for (const boxsim::RequestRecord &r : requestsTo(*g_sim, kManage)) {
        const QJsonObject p = paramsOf(r);
        if (p.value("cmd").toString() == cmd)
            found.push_back(p);
    }
    return found;
}

// Asks by reading: readFile throws for a path it cannot read, and that counts as not there.
bool boxHas(const QString &path)
{
    try {
        g_sim->readFile(path.toStdString());
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// A folder is made by putting a file beneath it, as in put(path + "/x").
void put(const QString &boxPath, const std::string &bytes = "x")
{
    g_sim->putFile(boxPath.toStdString(), bytes);
}

// Sets nothing but the error code, so the box answers with that code and otherwise behaves as the
// fault's defaults say.
boxsim::Fault refusal(int errorCode)
{
    boxsim::Fault fault;
    fault.errorCode = errorCode;
    return fault;
}

// Answers the editor box with typed text.
ModalScript::Action typeInEditor(const QString &text)
{
    // The text is captured by value, since the action runs only later, when the editor is open.
    return [text](QWidget *modal) {
        auto *edit = modal->findChild<QLineEdit *>();
        QVERIFY(edit);
        type(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    };
}

// Picks a folder of the chooser by its row under the top item (-1: the top item) and confirms.
ModalScript::Action chooseFolder(int topRow, int childRow)
{
    // The cast makes the action fail if some other dialog has come up. Both rows are captured by
    // value for the later run.
    return [topRow, childRow](QWidget *modal) {
        auto *dialog = qobject_cast<MyOperateFileTreeWidget *>(modal);
        QVERIFY(dialog);
        QTreeView *tree = dialog->treeView();
        QModelIndex index = tree->model()->index(topRow, 0);
        // A folder's children are listed only when it is expanded. The spy exists before expand(),
        // so a quick answer is not missed, and the child's index is looked up only after the list
        // has arrived.
        if (childRow >= 0) {
            QSignalSpy over(dialog->model(), &MyOperateFileTreeModel::getfilelistover);
            tree->expand(index);
            QVERIFY(over.wait(10000));
            index = tree->model()->index(childRow, 0, index);
        }
        tree->setCurrentIndex(index);
        // The chooser's confirming button goes by the name "0".
        click(modal, QStringLiteral("0"));
    };
}

// Picks a folder in the download chooser and confirms.
ModalScript::Action chooseLocalFolder(const QString &folder)
{
    return [folder](QWidget *modal) {
        auto *chooser = qobject_cast<QFileDialog *>(modal);
        QVERIFY(chooser);
        QCOMPARE(chooser->windowTitle(), QStringLiteral("下载"));
        QCOMPARE(chooser->fileMode(), QFileDialog::Directory);
        chooser->setDirectory(folder);
        // accept() is protected in QFileDialog, so it is called by name through the meta-object
        // system.
        QMetaObject::invokeMethod(chooser, "accept");
    };
}

} // namespace

// Qt Test runs the slots in the order they are declared, and the safebox tests depend on it:
// gateCreatesSafeboxAndAsksForPin leaves a PIN in the box which the gate tests after it expect.
class FileActionsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void newFolderSendsSlashForm();
    void newFolderNames_data();
    void newFolderNames();
    void newFolderPathRoom();
    void newFolderFailure();
    void renameSendsBackslashForm();
    void renameRule_data();
    void renameRule();
    void renameFailures_data();
    void renameFailures();
    void deleteSendsEveryItem();
    void deleteDeclinedOrFailed();
    void openItems();
    void gatePinStateFailure();
    void gateCreatesSafeboxAndAsksForPin();
    void gateVerifiesKnownPin();
    void gateRefusesSecondEntry();
    void moveInNeedsKnownPin();
    void moveInAndOut();
    void moveNothingChosenOrFailed();
    void downloadFirstItemIntoFolder();
    void downloadSameNameQuestion();
    void downloadHostileName();
    void downloadListFull();
    void propertiesLocations_data();
    void propertiesLocations();
    void propertiesOfFolder();
    void propertiesOfBackupFile_data();
    void propertiesOfBackupFile();
    void propertiesNoQueryForShareAndSafebox();
    void propertiesScreenshots();

private:
    void resetSafebox(bool withPin);

    // Signed in once for the whole run. Its view only records what the actions ask of it:
    // refreshes, folders entered and files opened.
    SignedInDesk m_desk;
    // Answers the modal windows of one test and keeps what they said. Steps are queued before the
    // action is called, because the action returns only after its dialogs are closed.
    std::unique_ptr<ModalScript> m_script;
};

void FileActionsTest::initTestCase()
{
    QuorixPC::registerMetaTypes();
    QVERIFY(m_desk.open(*g_sim, kUuid, QStringLiteral("u1sn1")));
}

// Runs before each test and before each data row, so counts start at zero and no PIN is known
// unless the test says so.
void FileActionsTest::init()
{
    m_desk.reset(*g_sim, kUpload);
    g_config.hasSafeboxPin = false;
    m_desk.view->refreshes = 0;
    m_desk.view->entered.clear();
    m_desk.view->opened.clear();
    m_script = std::make_unique<ModalScript>();
}

// A window that no step was waiting for fails the test here, even when all of the test's own
// checks passed.
void FileActionsTest::cleanup()
{
    QVERIFY2(m_script->unexpected.isEmpty(), qPrintable(m_script->unexpected.join(',')));
    m_script.reset();
}

void FileActionsTest::newFolderSendsSlashForm()
{
    m_script->then(typeInEditor(QStringLiteral("  新的 ")));
    m_desk.view->actions->onNewDir();
    // The message comes only with the box's answer, after onNewDir has returned, hence the waiting
    // comparison.
    QTRY_COMPARE(m_script->messages.size(), 1);
    QCOMPARE(m_script->messages.first().text, QStringLiteral("新建文件夹成功"));
    // The view lists again once, and only because the folder was really made.
    QCOMPARE(m_desk.view->refreshes, 1);
    const auto sent = manageCalls("mkdir");
    QCOMPARE(sent.size(), size_t(1));
    // Leading blanks dropped, the trailing one kept; "/" form, no overwrite.
    QCOMPARE(sent.front().value("path").toString(), kUpload + QStringLiteral("/新的 "));
    QCOMPARE(sent.front().value("overwrite").toInt(), 0);
    QVERIFY(QFileInfo(QString::fromStdString(g_sim->boxRoot()) + "/backup/actions-pc/上传/新的 ").isDir());
}

void FileActionsTest::newFolderNames_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    QTest::newRow("spaces only") << "   " << "请尽量不要以空格来命名文件夹";
    // "." and ".." are steps in a path and not names: ".." would mean the folder above. They are
    // refused without asking the box.
    QTest::newRow("dot dot") << ".." << "设备名称不支持特殊字符";
    QTest::newRow("dot") << "." << "设备名称不支持特殊字符";
    // The editor takes no separator at all: the name stays "ab".
    QTest::newRow("separators cannot be typed") << "a/\\b" << "新建文件夹成功";
}

void FileActionsTest::newFolderNames()
{
    QFETCH(QString, typed);
    QFETCH(QString, message);
    m_script->then(typeInEditor(typed));
    m_desk.view->actions->onNewDir();
    QTRY_COMPARE(m_script->messages.size(), 1);
    QCOMPARE(m_script->messages.first().text, message);
    // Only the row with the separators succeeds: "a/\b" loses both of them on the way into the
    // editor and is sent as "ab".
    if (message == QStringLiteral("新建文件夹成功")) {
        QCOMPARE(manageCalls("mkdir").front().value("path").toString(), kUpload + QStringLiteral("/ab"));
    } else {
        // A request sent despite the message would need a moment to be recorded, so an immediate
        // check would prove nothing.
        QTest::qWait(100);
        QVERIFY(manageCalls("mkdir").empty());
    }
}

void FileActionsTest::newFolderPathRoom()
{
    // The path and the new name share 250 characters. A path of 250 leaves no room, so the user is
    // told at once and no editor opens.
    m_desk.host->currentPath = QString(250, QLatin1Char('p'));
    m_desk.view->actions->onNewDir();
    QCOMPARE(m_script->messages.size(), 1);
    QCOMPARE(m_script->messages.first().title, QStringLiteral("新建"));
    QCOMPARE(m_script->messages.first().text, QStringLiteral("文件名对目标文件夹可能过长，您可以尝试路径名较短的位置!"));
    QVERIFY(!m_script->dialogsSeen.contains(QStringLiteral("EditorBox")));

    // One character less leaves 250 - 249 = 1, which becomes the editor's maximum length.
    m_desk.host->currentPath = QString(249, QLatin1Char('p'));
    int maxLength = -1;
    // Capturing maxLength by reference works because onNewDir returns only after the editor has
    // been closed.
    m_script->then([&](QWidget *modal) {
        maxLength = modal->findChild<QLineEdit *>()->maxLength();
        click(modal, QStringLiteral("cancel"));
    });
    m_desk.view->actions->onNewDir();
    QCOMPARE(maxLength, 1);
    QCOMPARE(m_script->messages.size(), 1);  // a cancelled editor ends silently
}

void FileActionsTest::newFolderFailure()
{
    // The folder is never made, so the message carries the reason for this code and the view does
    // not list again.
    g_sim->setFault(kManage, refusal(-42025));
    m_script->then(typeInEditor(QStringLiteral("x")));
    m_desk.view->actions->onNewDir();
    QTRY_COMPARE(m_script->messages.size(), 1);
    QCOMPARE(m_script->messages.first().text, QStringLiteral("新建文件夹失败：磁盘可用空间不足"));
    QCOMPARE(m_desk.view->refreshes, 0);
}

void FileActionsTest::renameSendsBackslashForm()
{
    put(kUpload + "/r.txt");
    QVERIFY(m_desk.view->actions->applyRename(item(kUpload + "/r.txt"), QStringLiteral("s.txt")));
    // Looked for right after the call: a rename shows its progress in the status bar and not in a
    // message box.
    QCOMPARE(m_desk.host->statusBar->findChildren<QLabel *>().isEmpty(), false);
    QTRY_COMPARE(m_desk.view->refreshes, 1);
    const auto sent = manageCalls("rename");
    QCOMPARE(sent.size(), size_t(1));
    // Renaming sends the path with backslashes, while creating a folder sends it with slashes; the
    // new name goes alone, without its folder.
    QCOMPARE(sent.front().value("path").toString(), QStringLiteral("backup\\actions-pc\\上传\\r.txt"));
    QCOMPARE(sent.front().value("newname").toString(), QStringLiteral("s.txt"));
    // Both checks are needed: a copy would pass the first, a deletion the second.
    QVERIFY(boxHas(kUpload + "/s.txt"));
    QVERIFY(!boxHas(kUpload + "/r.txt"));
    QVERIFY(m_script->messages.isEmpty());
}

void FileActionsTest::renameRule_data()
{
    QTest::addColumn<QString>("oldName");
    QTest::addColumn<bool>("isDir");
    QTest::addColumn<QString>("newName");
    // Index of the button pressed, 0 being the first; -1 closes the box by its title bar.
    QTest::addColumn<int>("answer");     // to the suffix question
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("sent");
    const QString ask = QStringLiteral("修改后缀名可能导致文件无法打开，确认要修改文件后缀名吗？");
    const QString refused = QStringLiteral("设备名称不支持特殊字符");
    // A change of case alone, txt to TXT, still counts as the same suffix, so nothing is asked.
    QTest::newRow("suffix case") << "a.txt" << false << "a.TXT" << 0 << "" << true;
    QTest::newRow("other suffix, yes") << "a.txt" << false << "a.doc" << 0 << ask << true;
    // Closing the question counts as a no: nothing is sent.
    QTest::newRow("other suffix, closed") << "a.txt" << false << "a.doc" << -1 << ask << false;
    // Dropping the suffix is a change of suffix as well.
    QTest::newRow("no suffix, yes") << "a.txt" << false << "a" << 0 << ask << true;
    // What follows a dot in a folder's name is no suffix, so x to y goes through unasked.
    QTest::newRow("folder") << "d.x" << true << "d.y" << 0 << "" << true;
    // The only dot is the leading one, so the old name has no suffix that could be changed.
    QTest::newRow("hidden") << ".hidden" << false << "b.txt" << 0 << "" << true;
    // Either separator would turn the name into a path, so both are refused before anything is
    // sent.
    QTest::newRow("slash") << "a.txt" << false << "b/c" << 0 << refused << false;
    QTest::newRow("backslash") << "a.txt" << false << "b\\c.txt" << 0 << refused << false;
    QTest::newRow("dot") << "a" << true << "." << 0 << refused << false;
    QTest::newRow("dot dot") << "a" << true << ".." << 0 << refused << false;
    // An unchanged or empty name ends the edit silently, with neither a message nor a request.
    QTest::newRow("unchanged") << "a.txt" << false << "a.txt" << 0 << "" << false;
    QTest::newRow("empty") << "a.txt" << false << "" << 0 << "" << false;
}

void FileActionsTest::renameRule()
{
    QFETCH(QString, oldName);
    QFETCH(bool, isDir);
    QFETCH(QString, newName);
    QFETCH(int, answer);
    QFETCH(QString, message);
    QFETCH(bool, sent);
    // The rows work in a folder of their own, which is removed at the end, so a file renamed in
    // one row cannot stand in the way of the next.
    const QString path = kUpload + "/rule/" + oldName;
    if (isDir)
        put(path + "/x");
    else
        put(path);
    m_script->answer(answer);
    // The return value says whether a request went out, not whether the box carried it out;
    // renameFailures shows the difference.
    QCOMPARE(m_desk.view->actions->applyRename(item(path, isDir), newName), sent);
    QCOMPARE(m_script->texts(), message.isEmpty() ? QStringList() : QStringList{message});
    // With a request, the refresh marks its end. Without one there is no event to wait for, only a
    // short pause in which a stray request would show up.
    if (sent)
        QTRY_COMPARE(m_desk.view->refreshes, 1);
    else
        QTest::qWait(50);
    QCOMPARE(manageCalls("rename").size(), size_t(sent ? 1 : 0));
    g_sim->clearRequests();
    QDir(QString::fromStdString(g_sim->boxRoot()) + "/backup/actions-pc/上传/rule").removeRecursively();
}

void FileActionsTest::renameFailures_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("in use") << -40000 << "修改文件名失败：文件正在使用!";
    QTest::newRow("disk full") << -42025 << "修改文件名失败：磁盘可用空间不足";
}

void FileActionsTest::renameFailures()
{
    QFETCH(int, code);
    QFETCH(QString, message);
    g_sim->setFault(kManage, refusal(code));
    // The result is still true, because the request was sent; the refusal arrives later as a
    // message. No file needs to exist, since the fault answers in place of the box.
    QVERIFY(m_desk.view->actions->applyRename(item(kUpload + "/q.txt"), QStringLiteral("p.txt")));
    QTRY_COMPARE(m_script->messages.size(), 1);
    QCOMPARE(m_script->messages.first().title, QStringLiteral("提示"));
    QCOMPARE(m_script->messages.first().text, message);
    QCOMPARE(m_desk.view->refreshes, 0);
}

void FileActionsTest::deleteSendsEveryItem()
{
    put(kUpload + "/d1.txt");
    put(kUpload + "/d2/x");
    m_desk.view->selection = {item(kUpload + "/d1.txt"), item(kUpload + "/d2", true)};
    m_desk.view->actions->delfile();
    QTRY_COMPARE(m_desk.view->refreshes, 1);
    // The question is the only window. With no answer queued the script confirms it, and success
    // is told by a toast.
    QCOMPARE(m_script->messages.size(), 1);
    QCOMPARE(m_script->messages.first().title, QStringLiteral("删除文件"));
    QCOMPARE(m_script->messages.first().text, QStringLiteral("将为您删除上传到服务器的文件"));
    const auto sent = manageCalls("delete");
    QCOMPARE(sent.size(), size_t(1));
    // Both items travel in one request as an array, in the order they were selected.
    QCOMPARE(sent.front().value("path").toArray(),
             (QJsonArray{QStringLiteral("backup\\actions-pc\\上传\\d1.txt"), QStringLiteral("backup\\actions-pc\\上传\\d2")}));
    QVERIFY(!boxHas(kUpload + "/d1.txt"));
    // The toast over the main window.
    QTRY_VERIFY(!m_desk.host->findChildren<QWidget *>().isEmpty());
}

void FileActionsTest::deleteDeclinedOrFailed()
{
    put(kUpload + "/keep.txt");
    m_desk.view->selection = {item(kUpload + "/keep.txt")};
    // The box is asked for nothing until the question has been confirmed.
    m_script->answer(-1);  // closed by its title bar
    m_desk.view->actions->delfile();
    QTest::qWait(100);
    QVERIFY(manageCalls("delete").empty());
    QVERIFY(boxHas(kUpload + "/keep.txt"));

    g_sim->setFault(kManage, refusal(-40000));
    m_desk.view->actions->delfile();
    // Messages add up over the test: the declined question, then a second question and its error,
    // which makes 3. The error is therefore at index 2, and the next round ends at 5 with its
    // error at index 4.
    QTRY_COMPARE(m_script->messages.size(), 3);
    QCOMPARE(m_script->messages.at(2).text, QStringLiteral("删除文件失败：文件正在使用!"));
    QCOMPARE(m_desk.view->refreshes, 0);

    g_sim->setFault(kManage, refusal(-42025));
    m_desk.view->actions->delfile();
    QTRY_COMPARE(m_script->messages.size(), 5);
    QCOMPARE(m_script->messages.at(4).text, QStringLiteral("删除文件失败：磁盘可用空间不足"));

    // With nothing selected not even the question appears, so the count stays at 5.
    m_desk.view->selection.clear();
    m_desk.view->actions->delfile();
    QCOMPARE(m_script->messages.size(), 5);
}

void FileActionsTest::openItems()
{
    // Opening works on exactly one item; with two selected nothing happens.
    m_desk.view->selection = {item(kUpload + "/a.txt"), item(kUpload + "/b.txt")};
    m_desk.view->actions->open();
    QVERIFY(m_desk.view->opened.isEmpty() && m_desk.view->entered.isEmpty());
    m_desk.view->selection = {item(kUpload + "/a.txt")};
    m_desk.view->actions->open();
    QCOMPARE(m_desk.view->opened, QStringList{kUpload + "/a.txt"});
    m_desk.view->selection = {item(kUpload + "/folder", true)};
    m_desk.view->actions->open();
    QCOMPARE(m_desk.view->entered, QStringList{kUpload + "/folder"});
    // Neither the safebox root nor a deeper folder runs the PIN check.
    m_desk.view->selection = {item(QStringLiteral("safebox/"), true)};
    m_desk.view->actions->open();
    m_desk.view->selection = {item(QStringLiteral("safebox/abc/def/"), true)};
    m_desk.view->actions->open();
    // Three entries: the plain folder, the safebox root and the deeper folder.
    QCOMPARE(m_desk.view->entered.size(), 3);
    QVERIFY(requestsTo(*g_sim, kPinQuery).empty());
}

void FileActionsTest::resetSafebox(bool withPin)
{
    QDir(QString::fromStdString(g_sim->boxRoot()) + "/safebox").removeRecursively();
    Q_UNUSED(withPin);
}

void FileActionsTest::gatePinStateFailure()
{
    // When the box cannot say whether a PIN exists, the folder stays shut and no safebox is
    // created on a guess.
    g_sim->setFault(kPinQuery, refusal(-40100));
    // Only this level, "safebox/" followed by a client's id, runs the PIN check.
    m_desk.view->selection = {item(QStringLiteral("safebox/%1/").arg(kUuid), true)};
    m_desk.view->actions->open();
    QCOMPARE(m_script->texts(), QStringList{QStringLiteral("验证保险箱PIN码出错")});
    QCOMPARE(m_script->messages.first().title, QStringLiteral("错误"));
    QVERIFY(m_desk.view->entered.isEmpty());
    QVERIFY(requestsTo(*g_sim, kNewSafebox).empty());
}

void FileActionsTest::gateCreatesSafeboxAndAsksForPin()
{
    // This client has no PIN record yet: the safebox is created and a first PIN is asked for.
    m_script->then([](QWidget *modal) {
        QVERIFY(qobject_cast<SafeBoxPasswordSet *>(modal));
        // The PIN is typed twice, as a new one has to be confirmed.
        type(modal->findChild<QLineEdit *>(QStringLiteral("pinEdit")), QStringLiteral("abc123"));
        type(modal->findChild<QLineEdit *>(QStringLiteral("confirmEdit")), QStringLiteral("abc123"));
        click(modal, QStringLiteral("okButton"));
    });
    m_desk.view->selection = {item(QStringLiteral("safebox/%1/").arg(kUuid), true)};
    m_desk.view->actions->open();
    // Created once, before the user picks a PIN.
    QCOMPARE(requestsTo(*g_sim, kNewSafebox).size(), size_t(1));
    QCOMPARE(m_script->texts(), QStringList{QStringLiteral("设置保险箱密码成功。")});
    // The folder is entered only after the PIN has been set; the flag then tells other actions,
    // such as moving in, that a PIN exists.
    QCOMPARE(m_desk.view->entered, QStringList{QStringLiteral("safebox/%1/").arg(kUuid)});
    QVERIFY(g_config.hasSafeboxPin);
}

void FileActionsTest::gateVerifiesKnownPin()
{
    // Runs after the PIN was set above: now the existing PIN is asked for, a cancel keeps out.
    m_script->then([](QWidget *modal) { click(modal, QStringLiteral("close")); });
    m_desk.view->selection = {item(QStringLiteral("safebox/%1/").arg(kUuid), true)};
    m_desk.view->actions->open();
    // The list is compared after the first attempt alone, which shows that the existing PIN is
    // asked for and not a new one set.
    QCOMPARE(m_script->dialogsSeen, QStringList{QStringLiteral("SafeBoxPasswordVerify")});
    QVERIFY(m_desk.view->entered.isEmpty());
    QVERIFY(g_config.hasSafeboxPin);  // the PIN state query found the PIN

    m_script->then([](QWidget *modal) {
        type(modal->findChild<QLineEdit *>(QStringLiteral("pinEdit")), QStringLiteral("abc123"));
        click(modal, QStringLiteral("okButton"));
    });
    // The selection is still the same, and the cancelled attempt leaves nothing behind that would
    // stop a new one.
    m_desk.view->actions->open();
    QCOMPARE(m_desk.view->entered.size(), 1);
}

void FileActionsTest::gateRefusesSecondEntry()
{
    boxsim::Fault slow;
    // Keeps the first check waiting for its answer for 500 ms. Its event loop goes on running, so
    // the timer's call at 100 ms lands in the middle of it.
    slow.delayMs = 500;
    g_sim->setFault(kPinQuery, slow);
    m_script->then([](QWidget *modal) { click(modal, QStringLiteral("close")); });
    // Starts as true, so the test also fails if the timer's call never took place.
    bool second = true;
    QTimer::singleShot(100, [&] { second = m_desk.view->actions->checkSafeboxPin(); });
    // The first check returns false as well, because its PIN dialog is closed without an answer.
    // That dialog appears since the box still holds the PIN set two tests earlier.
    QVERIFY(!m_desk.view->actions->checkSafeboxPin());
    QVERIFY(!second);
    // The second call is turned away before it asks the box anything.
    QCOMPARE(requestsTo(*g_sim, kPinQuery).size(), size_t(1));
}

void FileActionsTest::moveInNeedsKnownPin()
{
    put(kUpload + "/m.txt");
    m_desk.view->selection = {item(kUpload + "/m.txt")};
    // Decided by g_config.hasSafeboxPin, which init() cleared, without asking the box. The check
    // comes before the folder chooser, so the user does not pick a target in vain.
    m_desk.view->actions->OnShiftInSlot();
    QCOMPARE(m_script->texts(), QStringList{QStringLiteral("保险箱还没有创建，请先创建保险箱后再移入")});
    QVERIFY(!m_script->dialogsSeen.contains(QStringLiteral("MyOperateFileTreeWidget")));
    QVERIFY(manageCalls("move").empty());
}

void FileActionsTest::moveInAndOut()
{
    put(kUpload + "/m.txt", "moved bytes");
    put(kUpload + "/other.txt");
    g_config.hasSafeboxPin = true;
    m_desk.view->selection = {item(kUpload + "/m.txt"), item(kUpload + "/other.txt")};
    // Row 0 with no child takes the chooser's first top item, here the client's own safebox
    // folder.
    m_script->then(chooseFolder(0, -1));
    m_desk.view->actions->OnShiftInSlot();
    QTRY_COMPARE(m_script->messages.size(), 1);
    QCOMPARE(m_script->messages.first().text, QStringLiteral("移动文件成功。"));
    QCOMPARE(m_desk.view->refreshes, 1);
    auto sent = manageCalls("move");
    QCOMPARE(sent.size(), size_t(1));  // only the first item
    QCOMPARE(sent.front().value("path").toString(), QStringLiteral("backup\\actions-pc\\上传\\m.txt"));
    // The safebox target ends in a backslash, unlike the backup target of the way out below.
    QCOMPARE(sent.front().value("todir").toString(), QStringLiteral("safebox\\actions-pc\\"));
    QVERIFY(boxHas(QStringLiteral("safebox/actions-pc/m.txt")));

    // Out again, to "上传", with no PIN known: moving out never asks for one.
    g_config.hasSafeboxPin = false;
    // Forgets the first move, so that front() below is the move out.
    g_sim->clearRequests();
    m_desk.view->selection = {item(QStringLiteral("safebox/actions-pc/m.txt"))};
    m_script->then(chooseFolder(1, -1));
    m_desk.view->actions->OnShiftOutSlot();
    QTRY_COMPARE(m_script->messages.size(), 2);
    QCOMPARE(m_script->messages.at(1).text, QStringLiteral("移动文件成功。"));
    sent = manageCalls("move");
    QCOMPARE(sent.front().value("todir").toString(), QStringLiteral("backup\\actions-pc\\上传"));
    // Reading the content back shows that the file itself made the round trip and not just its
    // name.
    QCOMPARE(QString::fromStdString(g_sim->readFile((kUpload + "/m.txt").toStdString())), QStringLiteral("moved bytes"));
}

void FileActionsTest::moveNothingChosenOrFailed()
{
    g_config.hasSafeboxPin = true;
    m_desk.view->selection = {item(kUpload + "/other.txt")};
    // Confirms while no folder is chosen, which has to end like a cancel: no request and no
    // message.
    m_script->then([](QWidget *modal) { click(modal, QStringLiteral("0")); });  // "Name"
    m_desk.view->actions->OnShiftInSlot();
    m_script->then([](QWidget *modal) { click(modal, QStringLiteral("cancel")); });
    m_desk.view->actions->OnShiftOutSlot();
    QTest::qWait(100);
    QVERIFY(manageCalls("move").empty());

    g_sim->setFault(kManage, refusal(-40005));
    m_script->then(chooseFolder(0, -1));
    m_desk.view->actions->OnShiftInSlot();
    QTRY_COMPARE(m_script->messages.size(), 1);
    // Unlike a rename or a deletion, a failed move gives no reason.
    QCOMPARE(m_script->messages.first().text, QStringLiteral("移动文件失败。"));
    QCOMPARE(m_desk.view->refreshes, 0);
}

void FileActionsTest::downloadFirstItemIntoFolder()
{
    // 300000 bytes in a running pattern that also holds zero bytes, so a copy cut off at a zero or
    // mixed up on the way would not compare equal.
    QByteArray bytes;
    for (int i = 0; i < 300000; ++i)
        bytes.append(char(i * 7));
    put(kUpload + "/dl.bin", bytes.toStdString());
    QTemporaryDir local;
    m_desk.view->selection = {item(kUpload + "/dl.bin", false, bytes.size()), item(kUpload + "/a.txt"), item(kUpload + "/b.txt")};
    TransfControlThread *control = WorkerThreadHolder::instance()->transfControlThread();
    // Both spies exist before the download starts, so neither signal can come too early for them.
    QSignalSpy done(control, &TransfControlThread::itemfinished);
    QSignalSpy added(control, &TransfControlThread::addtask);
    m_script->then(chooseLocalFolder(local.path()));
    m_desk.view->actions->download();
    QCOMPARE(added.size(), 1);  // only the first of three
    // The target is the chosen folder, a slash and the item's name.
    QCOMPARE(added.first().first().value<QuorixPC::TransfFileInfo>().tarpath, local.path() + "/dl.bin");
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 30000);
    QFile file(local.path() + "/dl.bin");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
    QVERIFY(m_script->messages.isEmpty());
}

void FileActionsTest::downloadSameNameQuestion()
{
    put(kUpload + "/same.txt", "box");
    QTemporaryDir local;
    QFile existing(local.path() + "/same.txt");
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("local");
    // Closing writes the content out, so the file is complete on disk before the download looks
    // for it.
    existing.close();
    TransfControlThread *control = WorkerThreadHolder::instance()->transfControlThread();
    // Counted first and compared later, so tasks that were already in the list do not matter.
    const int before = control->taskCount(TransferListKind::NormalDownloads);
    m_desk.view->selection = {item(kUpload + "/same.txt", false, 3)};
    // Given with a trailing slash here and without one further down; the file of the same name has
    // to be found either way.
    m_script->then(chooseLocalFolder(local.path() + "/"));
    m_script->answer(1);  // 取消
    m_desk.view->actions->download();
    QCOMPARE(m_script->messages.size(), 1);
    QCOMPARE(m_script->messages.first().title, QStringLiteral("提示"));
    QCOMPARE(m_script->messages.first().text,
             QStringLiteral("发现同名文件，继续下载会覆盖同名文件，如不覆盖，建议修改本地文件名。"));
    QCOMPARE(m_script->messages.first().buttons, (QStringList{QStringLiteral("继续下载"), QStringLiteral("取消")}));
    QCOMPARE(control->taskCount(TransferListKind::NormalDownloads), before);

    // Made only after the declined attempt, so it counts nothing but the download that goes ahead.
    QSignalSpy done(control, &TransfControlThread::itemfinished);
    m_script->then(chooseLocalFolder(local.path()));
    m_desk.view->actions->download();  // "继续下载"
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 30000);
    QFile written(local.path() + "/same.txt");
    QVERIFY(written.open(QIODevice::ReadOnly));
    // "local" has been replaced as a whole: the shorter "box" leaves no rest of the old text
    // behind it.
    QCOMPARE(written.readAll(), QByteArray("box"));
}

void FileActionsTest::downloadHostileName()
{
    // A name no real box folder could hold, as a listing might still report it.
    QTemporaryDir local;
    QVERIFY(QDir(local.path()).mkdir("dl"));
    // This is the file the name would reach from "dl" if it were used as it stands. Because it
    // exists, such a path would also raise the same-name question, which is checked below.
    QFile outside(local.path() + "/escape.txt");
    QVERIFY(outside.open(QIODevice::WriteOnly));
    outside.close();
    QuorixPC::FileInfo hostile = item(kUpload + "/h.txt", false, 1);
    hostile.name = QStringLiteral("../escape.txt");
    m_desk.view->selection = {hostile};
    TransfControlThread *control = WorkerThreadHolder::instance()->transfControlThread();
    QList<QString> targets;
    // Ties the connection to this scope. Declared after targets, it is destroyed first, so the
    // lambda never writes to a list that is gone.
    QObject listening;
    connect(control, &TransfControlThread::addtask, &listening,
            [&](QVariant v) { targets << v.value<QuorixPC::TransfFileInfo>().tarpath; });
    m_script->then(chooseLocalFolder(local.path() + "/dl"));
    m_desk.view->actions->download();
    // The question concerns nothing outside: the name became one component inside the folder.
    QVERIFY(m_script->messages.isEmpty());
    QTRY_COMPARE(targets.size(), 1);
    QVERIFY2(targets.first().startsWith(local.path() + "/dl/"), qPrintable(targets.first()));
    // The 4 skips "/dl/"; what remains has to be a single name without a slash.
    QVERIFY(!targets.first().mid(local.path().size() + 4).contains(QLatin1Char('/')));
    // Nothing was put on the box for this item, so its task is taken out again before the next
    // test.
    control->cancelAllDownloads();
}

void FileActionsTest::downloadListFull()
{
    // Five safebox downloads that never finish fill that list; the normal one stays empty.
    boxsim::Fault stall;
    stall.stall = true;
    g_sim->setFault("/nexum/file/download", stall);
    TransfControlThread *control = WorkerThreadHolder::instance()->transfControlThread();
    // Starts from an empty normal list, whatever earlier tests have left in it.
    control->cancelAllDownloads();
    QTRY_COMPARE(control->taskCount(TransferListKind::NormalDownloads), 0);
    QTemporaryDir local;
    // Five is the most the list takes: each of these is still accepted, and the download after
    // them is refused.
    for (int i = 0; i < 5; ++i) {
        QuorixPC::TransfFileInfo task;
        task.area = TransferArea::Safebox;
        task.progresstype = TransferKind::FileDownload;
        task.filename = QStringLiteral("s%1").arg(i);
        task.srcpath = QStringLiteral("safebox/%1/s%2").arg(kUuid).arg(i);
        task.tarpath = local.path() + "/" + task.filename;
        task.allsize = 10;
        QVERIFY(control->addSafeboxDownloadTask(task, true));
    }
    // Puts the view into the safebox, so the download is measured against the list just filled and
    // not against the empty one.
    m_desk.host->workStation = 2;
    m_desk.view->selection = {item(QStringLiteral("safebox/%1/t.txt").arg(kUuid))};
    m_desk.view->actions->download();
    QCOMPARE(m_script->texts(), QStringList{QStringLiteral("当前下载任务超过最大下载数量，请重试！")});
    QCOMPARE(m_script->messages.first().title, QStringLiteral("错误"));
    // The list is checked before the folder chooser opens, so no folder is asked for in vain.
    QVERIFY(!m_script->dialogsSeen.contains(QStringLiteral("QFileDialog")));
    control->cancelAllSafeboxDownloads();
    g_sim->clearFaults();
    // The tasks end in their own time. Waiting for it keeps them from reaching into the next test
    // or into the temporary folder, which goes at the end of this one.
    QTRY_COMPARE_WITH_TIMEOUT(control->taskCount(TransferListKind::SafeboxDownloads), 0, 20000);
}

void FileActionsTest::propertiesLocations_data()
{
    QTest::addColumn<int>("workStation");
    QTest::addColumn<QString>("clientPath");
    QTest::addColumn<QString>("location");
    // Both backup rows start with "backup/"; the view they were opened from, 3 or 0, decides
    // between computers and phones.
    QTest::newRow("pc backup") << 3 << "backup/Photos/a.jpg" << "电脑端备份/Photos/a.jpg";
    QTest::newRow("mobile backup") << 0 << "backup/Phone/a.jpg" << "移动端备份/Phone/a.jpg";
    QTest::newRow("share") << 1 << "share/docs/a.txt" << "服务器端共享/docs/a.txt";
    QTest::newRow("safebox") << 2 << "safebox/pc/a.txt" << "保险箱/pc/a.txt";
    // A path with no known first level is shown as it is, and an empty one stays empty.
    QTest::newRow("other") << 1 << "elsewhere/a.txt" << "elsewhere/a.txt";
    QTest::newRow("empty") << 1 << "" << "";
}

void FileActionsTest::propertiesLocations()
{
    QFETCH(int, workStation);
    QFETCH(QString, clientPath);
    QFETCH(QString, location);
    m_desk.host->workStation = workStation;
    QuorixPC::FileInfo info = item(QStringLiteral("share/none.txt"));
    info.clientPath = clientPath;
    g_sim->setFault(kManage, refusal(-40004));  // the backup files' query fails: the first text stays
    AttributeDialog dialog(m_desk.host, info, QPixmap(), false);
    QCOMPARE(dialog.locationText(), location);
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("location"))->toolTip(), location);
    // Time for the refused query to come back; the text must not change through it.
    QTest::qWait(100);
    QCOMPARE(dialog.locationText(), location);
}

void FileActionsTest::propertiesOfFolder()
{
    // 1536 + 512 = 2048 bytes, shown as 2.00KB; one folder below the top, "a", and two files.
    put(QStringLiteral("share/pf/a/x.bin"), std::string(1536, 'x'));
    put(QStringLiteral("share/pf/b.bin"), std::string(512, 'x'));
    m_desk.host->workStation = 1;
    boxsim::Fault slow;
    // Holds the answer back long enough for the placeholder texts to be seen.
    slow.delayMs = 300;
    g_sim->setFault(kManage, slow);
    AttributeDialog dialog(m_desk.host, item(QStringLiteral("share/pf"), true), QPixmap(":/iconview/IconView/folder.png"), false);
    dialog.show();
    auto *size = dialog.findChild<QLabel *>(QStringLiteral("size"));
    auto *folders = dialog.findChild<QLabel *>(QStringLiteral("folders"));
    auto *files = dialog.findChild<QLabel *>(QStringLiteral("files"));
    QCOMPARE(size->text(), QStringLiteral("计算中..."));
    QCOMPARE(folders->text(), QStringLiteral("计算中..."));
    QVERIFY(folders->isVisible() && files->isVisible());
    // Once the size has changed, the two counts have to be there as well: one answer fills all
    // three.
    QTRY_COMPARE(size->text(), QStringLiteral("2.00KB"));
    QCOMPARE(folders->text(), QStringLiteral("1"));
    QCOMPARE(files->text(), QStringLiteral("2"));
    const auto sent = manageCalls("attributes");
    QCOMPARE(sent.size(), size_t(1));

    // A failed query says so instead of counting forever.
    g_sim->setFault(kManage, refusal(-40004));
    AttributeDialog failed(m_desk.host, item(QStringLiteral("share/gone"), true), QPixmap(), false);
    auto *failedSize = failed.findChild<QLabel *>(QStringLiteral("size"));
    QTRY_COMPARE(failedSize->text(), QStringLiteral("-"));
    QCOMPARE(failed.findChild<QLabel *>(QStringLiteral("files"))->text(), QStringLiteral("-"));
}

void FileActionsTest::propertiesOfBackupFile_data()
{
    QTest::addColumn<int>("workStation");
    QTest::addColumn<QString>("clientId");
    QTest::addColumn<QString>("clientKind");   // as the box's list of backup clients has it
    QTest::addColumn<QString>("clientLevel");  // the client path's level for the client
    QTest::addColumn<bool>("listRefused");     // the box does not give its list of clients
    QTest::addColumn<QString>("location");
    QTest::addColumn<double>("scale");
    // 8 + 56 = 64 characters, the length of a real id; the last 56 tell the computer from the
    // phone.
    const QString pc = QStringLiteral("0035969e") + QString(56, QLatin1Char('a'));
    const QString phone = QStringLiteral("0035969e") + QString(56, QLatin1Char('b'));
    const QString pcPath = QStringLiteral("电脑端备份/演示电脑/上传/笔记.txt");
    QTest::newRow("pc backup, 64-hex id, scale 1") << 3 << pc << "windows" << "演示电脑" << false << pcPath << 1.0;
    QTest::newRow("pc backup, 64-hex id, scale 2") << 3 << pc << "windows" << "演示电脑" << false << pcPath << 2.0;
    QTest::newRow("phone backup") << 0 << phone << "android" << "我的手机" << false
                                  << "移动端备份/我的手机/上传/笔记.txt" << 1.0;
    // Search results and the kind views list the box path, with the client's id.
    QTest::newRow("client path with the id") << 3 << pc << "windows" << pc << false << pcPath << 1.0;
    // The area follows the client's kind in the box's list, not the view: a computer's file found
    // from view 0 is still shown under the computers.
    QTest::newRow("a computer's file from a phones' view") << 0 << pc << "windows" << pc << false << pcPath << 1.0;
    QTest::newRow("a phone's file from the computers' view") << 3 << phone << "android" << phone << false
                                                            << "移动端备份/我的手机/上传/笔记.txt" << 1.0;
    // The box's name for the client, which the pane shows too, over the view's.
    QTest::newRow("id that is a plain name") << 3 << kUuid << "windows" << "my-pc" << false
                                             << "电脑端备份/PC-action/上传/笔记.txt" << 1.0;
    // Without the box's list the view's own name stays, in the area the view is in.
    QTest::newRow("list refused, the view's name") << 3 << pc << "windows" << "演示电脑" << true << pcPath << 1.0;
    // With neither a name nor a list, the client's level is left out, so the id is not shown.
    QTest::newRow("list refused, the id") << 3 << pc << "windows" << pc << true << "电脑端备份/上传/笔记.txt" << 1.0;
}

// A backed-up file's location, once the box has answered with the path it keeps the file under:
// the area and the client named as the navigation pane names them (the client's name and kind
// from the box's list of backup clients), one kind of separator, and never the client's id.
void FileActionsTest::propertiesOfBackupFile()
{
    QFETCH(int, workStation);
    QFETCH(QString, clientId);
    QFETCH(QString, clientKind);
    QFETCH(QString, clientLevel);
    QFETCH(bool, listRefused);
    QFETCH(QString, location);
    QFETCH(double, scale);
    // kUuid is the signed-in client itself; only the made-up ids have to be added to the box's
    // list.
    if (clientId != kUuid)
        g_sim->addBackupClient(m_desk.user.uid, clientId.toStdString(), clientKind.toStdString(),
                               clientKind == QLatin1String("android") ? "我的手机" : "演示电脑");
    if (listRefused)
        g_sim->setFault("/nexum/v1/backup:list", refusal(-40004));
    const QString boxPath = QStringLiteral("backup/%1/上传/笔记.txt").arg(clientId);
    put(boxPath, std::string(100, 'p'));
    m_desk.host->workStation = workStation;
    g_config.dpiScale = scale;
    // Listed under an older name: the box's answer renames it, which shows the answer has come.
    QuorixPC::FileInfo info = item(boxPath, false, 100);
    info.name = QStringLiteral("旧名.txt");
    info.clientPath = QStringLiteral("backup/%1/上传/旧名.txt").arg(clientLevel);
    AttributeDialog dialog(m_desk.host, info, QPixmap(":/iconview/IconView/txt.png"), false);
    dialog.show();
    auto *name = dialog.findChild<QLabel *>(QStringLiteral("name"));
    QTRY_COMPARE(name->toolTip(), QStringLiteral("笔记.txt"));
    const auto sent = manageCalls("attributes");
    QCOMPARE(sent.size(), size_t(1));
    // replace() changes the string in place, so it works on a copy and leaves boxPath as it was.
    QCOMPARE(sent.front().value("path").toString(), QString(boxPath).replace(QLatin1Char('/'), QLatin1Char('\\')));
    // Waits again, because the client's name comes from a request of its own and may arrive after
    // the file's answer.
    QTRY_COMPARE(dialog.locationText(), location);
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("location"))->toolTip(), location);
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("size"))->text(), QStringLiteral("100B"));
    if (workStation == 3 && clientId != kUuid && !listRefused)
        QVERIFY(dialog.grab().save(screenshotPath(QStringLiteral("properties-backup-%1x.png").arg(scale))));
    g_config.dpiScale = 1.0;
}

void FileActionsTest::propertiesNoQueryForShareAndSafebox()
{
    for (int workStation : {1, 2}) {
        m_desk.host->workStation = workStation;
        AttributeDialog dialog(m_desk.host, item(QStringLiteral("share/x.txt"), false, 2048), QPixmap(), false);
        // The size is there at once, taken from the listing: 2048 bytes are 2.00KB.
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("size"))->text(), QStringLiteral("2.00KB"));
        // The dialog is never shown, so isVisible() would be false in any case; isVisibleTo()
        // tells whether the label would appear with it.
        QVERIFY(!dialog.findChild<QLabel *>(QStringLiteral("folders"))->isVisibleTo(&dialog));
    }
    QTest::qWait(100);
    QVERIFY(manageCalls("attributes").empty());

    // Opened from the time line without a shooting time.
    QuorixPC::FileInfo info = item(QStringLiteral("share/x.jpg"));
    // The last argument marks the time line as the origin; without a shooting time the label says
    // so in words.
    AttributeDialog fromTimeLine(m_desk.host, info, QPixmap(), true);
    QCOMPARE(fromTimeLine.findChild<QLabel *>(QStringLiteral("time"))->text(), QStringLiteral("未知时间"));
}

void FileActionsTest::propertiesScreenshots()
{
    put(QStringLiteral("share/shot/a.txt"), "aaaa");
    m_desk.host->workStation = 1;
    for (double scale : {1.0, 2.0}) {
        g_config.dpiScale = scale;
        QuorixPC::FileInfo info = item(QStringLiteral("share/shot"), true);
        // Far too long for the dialog, so the picture shows how the name is fitted in.
        info.name = QStringLiteral("一个名字很长很长很长很长很长很长很长很长很长的文件夹");
        info.clientPath = QStringLiteral("share/shot");
        AttributeDialog dialog(m_desk.host, info, QPixmap(":/iconview/IconView/folder.png"), false);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // 400 x 320 at scale 1 and 800 x 640 at scale 2, whatever the length of the name.
        QCOMPARE(dialog.size(), QSize(int(400 * scale), int(320 * scale)));
        // Waits for the counts, so that the picture shows numbers instead of the placeholder.
        QTRY_VERIFY(dialog.findChild<QLabel *>(QStringLiteral("files"))->text() != QStringLiteral("计算中..."));
        QVERIFY(dialog.grab().save(screenshotPath(QStringLiteral("properties-%1x.png").arg(scale))));
    }
    g_config.dpiScale = 1.0;
}

int main(int argc, char **argv)
{
    // Used in place of QTEST_MAIN because the tests need the box double, which comes back through
    // g_sim. The callback stops the worker threads that the download tests have used.
    return fileskit::runWithBoxDouble<FileActionsTest>(
        argc, argv, g_sim, [] { WorkerThreadHolder::instance()->stopThreads(); });
}

#include "tst_FileActions.moc"
