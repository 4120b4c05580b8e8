// A group grid's download against the box double and the real transfer controller: the queue
// limit answered before any folder is asked for, names from the box that land inside the chosen
// folder whatever they hold, and the overwrite question about that very file.
#include "../files/FilesTestKit.h"

#include "LocalName.h"
#include "TimeAxisListModel.h"
#include "TimeAxisListView.h"
#include "TransfControlThread.h"
#include "TransfDB.h"
#include "UpDirErrorDB.h"
#include "WorkerThreadHolder.h"

#include <QFileDialog>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace fileskit;

namespace {

// Drives the download of one grid that stands on its own, with no page around it, while a script
// answers the modal dialogs and a spy on the transfer controller counts the tasks queued. The
// sign-in, the two transfer stores and the host are set up once; each test then gets a new grid
// and a new script. The controller's queue outlives the tests, so it is emptied after each one, or
// leftovers would count against the queue limit of the next.
boxsim::BoxSim *g_sim = nullptr;
const QString kUuid = QStringLiteral("a11ce0000000000000000000000000a1");

// The accept goes by name because QFileDialog declares it protected. A check that fails returns
// from the lambda only, before the dialog is accepted.
ModalScript::Action chooseLocalFolder(const QString &folder)
{
    return [folder](QWidget *modal) {
        auto *chooser = qobject_cast<QFileDialog *>(modal);
        QVERIFY(chooser);
        QCOMPARE(chooser->windowTitle(), QStringLiteral("下载"));
        QCOMPARE(chooser->fileMode(), QFileDialog::Directory);
        chooser->setDirectory(folder);
        QMetaObject::invokeMethod(chooser, "accept");
    };
}

// Only the name varies; the path stays that of the one picture initTestCase put on the box, so a
// test can tell the name from the source path. The size is that of its content, "jpeg".
QuorixPC::FileInfo boxRecord(const QString &name)
{
    QuorixPC::FileInfo f;
    f.name = name;
    f.path = QStringLiteral("backup/%1/上传/p.jpg").arg(kUuid);
    f.size = 4;
    f.displayTime = 1700000000;
    return f;
}

} // namespace

class TimeAxisDownloadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void fullListAnsweredBeforeTheFolder();
    void boxNamesLandInside_data();
    void boxNamesLandInside();
    void overwriteQuestion();

private:
    TransfControlThread *control() const { return WorkerThreadHolder::instance()->transfControlThread(); }
    void selectOnly(const QuorixPC::FileInfo &file);

    TestHost *m_host = nullptr;
    TimeAxisListView *m_grid = nullptr;
    std::unique_ptr<ModalScript> m_script;
    // Holds the databases of both transfer stores. It goes with the test object, which main
    // destroys after the worker threads have stopped.
    QTemporaryDir m_stores;
};

void TimeAxisDownloadTest::initTestCase()
{
    QuorixPC::registerMetaTypes();
    const boxsim::SimUser user = g_sim->addUser("alice", "pw", "Alice", true);
    const boxsim::SimSession session = g_sim->signIn("alice", kUuid.toStdString());
    useSession(*g_sim, session, kUuid, QString::fromStdString(user.uid));
    g_sim->putFile(QStringLiteral("backup/%1/上传/p.jpg").arg(kUuid).toStdString(), "jpeg");
    const QString key = QStringLiteral("u1sn1");
    QVERIFY(TransfDB::instance()->initTable(key, "708394", m_stores.path() + "/base.db", "transfer" + key));
    QVERIFY(UpDirErrorDB::instance()->initTable(key, "708394", m_stores.path() + "/upbase.db", "uptransfer" + key));
    m_host = new TestHost;
    m_host->show();
}

void TimeAxisDownloadTest::init()
{
    // Downloads that never finish keep what was queued in the list.
    boxsim::Fault stall;
    stall.stall = true;
    // Set again for each test, as cleanup clears the faults.
    g_sim->setFault("/nexum/file/download", stall);
    m_script = std::make_unique<ModalScript>();
    m_grid = new TimeAxisListView(nullptr, m_host);
}

void TimeAxisDownloadTest::cleanup()
{
    delete m_grid;
    m_grid = nullptr;
    control()->cancelAllDownloads();
    g_sim->clearFaults();
    // The next test counts on an empty queue, so the cancelled tasks must have left the list
    // first.
    QTRY_COMPARE_WITH_TIMEOUT(control()->taskCount(TransferListKind::NormalDownloads), 0, 20000);
}

// Clears nothing itself: the file is the only one selected because init made a new grid and each
// test calls this once.
void TimeAxisDownloadTest::selectOnly(const QuorixPC::FileInfo &file)
{
    m_grid->appendFiles({file});
    m_grid->listModel()->select(m_grid->itemCount() - 1);
}

void TimeAxisDownloadTest::fullListAnsweredBeforeTheFolder()
{
    QTemporaryDir local;
    // Five stalled downloads fill the queue, so the selected file would be the sixth.
    for (int i = 0; i < 5; ++i) {
        QuorixPC::TransfFileInfo task;
        task.progresstype = TransferKind::FileDownload;
        task.filename = QStringLiteral("q%1.jpg").arg(i);
        task.srcpath = QStringLiteral("backup/%1/上传/q%2.jpg").arg(kUuid).arg(i);
        task.tarpath = local.path() + "/" + task.filename;
        task.allsize = 4;
        QVERIFY(control()->addDownloadTask(task, true));
    }
    selectOnly(boxRecord(QStringLiteral("p.jpg")));
    // Attached after the five were queued, so that their own signals are not counted.
    QSignalSpy added(control(), &TransfControlThread::addtask);
    m_grid->download();
    QCOMPARE(m_script->texts(), QStringList{QStringLiteral("当前下载任务超过最大下载数量，请重试！")});
    QCOMPARE(m_script->messages.first().title, QStringLiteral("错误"));
    QVERIFY(!m_script->dialogsSeen.contains(QStringLiteral("QFileDialog")));
    QCOMPARE(added.count(), 0);
}

void TimeAxisDownloadTest::boxNamesLandInside_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent") << "../x";
    QTest::newRow("separator") << "a/b";
    // A backslash separates folders on Windows, so it is tried along with the slash.
    QTest::newRow("backslash") << "..\\..\\y.jpg";
    QTest::newRow("dot dot") << "..";
    QTest::newRow("plain") << "照片 1.jpg";
}

void TimeAxisDownloadTest::boxNamesLandInside()
{
    QFETCH(QString, name);
    QTemporaryDir local;
    // The folder lies one level down: a name such as "../x" taken as it is would resolve to the
    // temporary folder above "dl", which the comparison of the folders below would show.
    QVERIFY(QDir(local.path()).mkdir("dl"));
    const QString folder = local.path() + "/dl";
    selectOnly(boxRecord(name));
    QSignalSpy added(control(), &TransfControlThread::addtask);
    m_script->then(chooseLocalFolder(folder));
    m_grid->download();
    QVERIFY(m_script->messages.isEmpty());
    QCOMPARE(added.count(), 1);
    const QuorixPC::TransfFileInfo task = added.first().at(0).value<QuorixPC::TransfFileInfo>();
    QCOMPARE(task.tarpath, folder + "/" + tessaro::transfers::LocalNameOf(name));
    // These checks do not lean on LocalNameOf, which the expected path above is built with.
    QCOMPARE(QFileInfo(QFileInfo(task.tarpath).absoluteFilePath()).absolutePath(), folder);
    QVERIFY(QFileInfo(task.tarpath).fileName() != QLatin1String(".."));
    QVERIFY(!task.tarpath.mid(folder.size() + 1).contains(QLatin1Char('/')));
    QCOMPARE(task.area, TransferArea::Normal);
    QCOMPARE(task.progresstype, TransferKind::FileDownload);
    // Only the local path is adapted; the task keeps the name the box gave.
    QCOMPARE(task.filename, name);
    QCOMPARE(task.srcpath, boxRecord(name).path);
    QCOMPARE(task.allsize, qint64(4));
}

void TimeAxisDownloadTest::overwriteQuestion()
{
    QTemporaryDir local;
    QFile existing(local.path() + "/p.jpg");
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.close();
    selectOnly(boxRecord(QStringLiteral("p.jpg")));
    QSignalSpy added(control(), &TransfControlThread::addtask);
    m_script->then(chooseLocalFolder(local.path()));
    // The answer is the button's index: 1 is "取消", which queues nothing, and 0 further down is
    // "继续下载".
    m_script->answer(1);
    m_grid->download();
    QCOMPARE(m_script->texts(), QStringList{QStringLiteral("发现同名文件，继续下载会覆盖同名文件，如不覆盖，建议修改本地文件名。")});
    QCOMPARE(m_script->messages.first().buttons, (QStringList{"继续下载", "取消"}));
    QCOMPARE(added.count(), 0);
    // The file is still selected from the first round, so the second download needs only new
    // answers.
    m_script->then(chooseLocalFolder(local.path()));
    m_script->answer(0);
    m_grid->download();
    QCOMPARE(added.count(), 1);
}

int main(int argc, char **argv)
{
    boxsim::BoxSim sim;
    if (!sim.start())
        qFatal("the box double did not start");
    // The sim is declared before the application and so outlives it; the threads are stopped while
    // both still exist.
    g_sim = &sim;
    pointAtCloud(sim);
    QApplication app(argc, argv);
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
    TimeAxisDownloadTest test;
    const int result = QTest::qExec(&test, argc, argv);
    WorkerThreadHolder::instance()->stopThreads();
    return result;
}

#include "tst_timeaxis_download.moc"
