// The file model against boxsim through the real listing threads: what it asks the box for in
// every view, how pages, failures, searches and late replies change the items, the empty
// reasons, the data roles and the selection operations.
#include "BrowserTestHost.h"
#include "ClientFolders.h"
#include "DpiPicture.h"
#include "FileModel.h"
#include "GlobalConfig.h"
#include "StatusBar.h"
#include "ThumbnailCache.h"
#include "boxsim/BoxSim.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPixmap>
#include <QSignalSpy>
#include <QtTest>

#include <curl/curl.h>

using QuorixPC::FileInfo;
using QuorixPC::FileInfoList;

namespace {

// Client ids as the box knows them. They double as folder names, so a PC's files are under
// backup/PC-0001/.
const char *kPc = "PC-0001";
const char *kPhone = "PHONE-0001";

// The box has answered `count` listing requests: a slow reply is on its way to the client, however
// long a busy machine takes to get there.
bool boxAnswered(const boxsim::BoxSim &sim, size_t count)
{
    // qWaitFor keeps the event loop running between checks, so replies can still reach the model
    // meanwhile. The count starts at the last clearRequests(), which init() calls, and therefore
    // includes a test's earlier listings.
    return QTest::qWaitFor([&] {
        size_t n = 0;
        for (const boxsim::RequestRecord &r : sim.requests())
            n += r.route == "/nexum/v1/file:list" ? 1 : 0;
        return n >= count;
    }, 30000);
}

// Keeps the order of the rows, so comparing the result checks sorting as well as content.
QStringList names(const FileInfoList &files)
{
    QStringList out;
    for (const FileInfo &f : files)
        out << f.name;
    return out;
}

} // namespace

namespace {

// FILES_SCREENSHOT_DIR must be a string literal, since it is joined to "/" at compile time.
// Creating the folder on each call does no harm, as mkpath() succeeds when it is already there.
QString screenshotPath(const QString &name)
{
    QDir().mkpath(QStringLiteral(FILES_SCREENSHOT_DIR));
    return QStringLiteral(FILES_SCREENSHOT_DIR "/") + name;
}

} // namespace

// Every test and data row runs against its own simulated box and a fresh host. Models are local to
// the test, so they are destroyed before cleanup() takes the box away.
class FileModelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { curl_global_cleanup(); }
    void init();
    void cleanup();

    void requestBodies_data();
    void requestBodies();
    void pagingToTheEnd();
    void failedSecondPageEmptiesTheList();
    void failedListingStandsInItsPlaceAndIsAskedAgain_data();
    void failedListingStandsInItsPlaceAndIsAskedAgain();
    void anotherFoldersRowsGoAtOnce();
    void searchEmptyAndExpiredToken();
    void lateReplyLeavesNewerItems();
    void lateNextPageAfterNewListingIsDropped();
    void droppedSessionDropsReplies();
    void emptyReasons_data();
    void emptyReasons();
    void safeboxFolder_data();
    void safeboxFolder();
    void uploadDoneRefreshesShownFolderOnly_data();
    void uploadDoneRefreshesShownFolderOnly();
    void displayAndTooltips();
    void folderPictures_data();
    void folderPictures();
    void thumbnailAgainstTypePicture();
    void fontsPerScale_data();
    void fontsPerScale();
    void typePicturesAreDrawnForTheScale_data();
    void typePicturesAreDrawnForTheScale();
    void listColumns();
    void selection();
    void statusTexts();

private:
    // Starts a listing and waits for its end; false on time-out.
    bool listAndWait(FileModel &model, const char *signal = SIGNAL(getfilesover()));
    QJsonObject lastParams(const std::string &method) const;
    void useOwnPcFolder();

    std::unique_ptr<boxsim::BoxSim> m_sim;
    boxsim::SimSession m_session;
    // Models get a pointer to this host and read it as they work. Tests can therefore change the
    // path or type after building a model, and the next refresh() or data() uses the new value.
    BrowserTestHost m_host;
};

void FileModelTest::initTestCase()
{
    // Done once before a model starts listing, because libcurl's global setup should be finished
    // before other threads use the library.
    curl_global_init(CURL_GLOBAL_ALL);
    // If this fails, Qt Test runs none of the test functions.
    QVERIFY(ClientFolders::ensureBase());
    // Replies are logged whole at debug level; keep the test output readable.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
        if (type != QtDebugMsg)
            fprintf(stderr, "%s\n", qPrintable(msg));
    });
}

// Builds one box with a signed-in user, a PC, a phone, a safebox and a few files, then points
// g_config at it. The expected names and row counts in the tests come from the files put here.
void FileModelTest::init()
{
    m_sim = std::make_unique<boxsim::BoxSim>();
    QVERIFY(m_sim->start());
    const boxsim::SimUser alice = m_sim->addUser("alice", "pw");
    m_session = m_sim->signIn("alice", kPc);
    m_sim->addBackupClient(alice.uid, kPc, "windows", "家里的电脑");
    m_sim->addBackupClient(alice.uid, kPhone, "android", "我的手机");
    m_sim->createSafebox(alice.uid, kPc);
    m_sim->putFile(std::string("backup/") + kPc + "/上传/a.txt", "hello");
    // The content is no picture. Tests that use this file only look at its name in a listing.
    m_sim->putFile(std::string("backup/") + kPc + "/上传/b.jpg", "not really a jpeg");
    m_sim->putFile(std::string("backup/") + kPc + "/备份/c.txt", "x");
    m_sim->putFile(std::string("backup/") + kPhone + "/相机/p.jpg", "y");
    m_sim->putFile("share/家庭相册/合影.jpg", "z");
    // A folder comes into being with a file in it, so a file is put there and then deleted on
    // disk, which leaves an empty share folder.
    m_sim->putFile("share/空/.keep", "");
    QDir(QString::fromStdString(m_sim->boxRoot()) + "/share/空").remove(".keep");
    g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
    // The port is read from the box after start(), as each test has a new one.
    g_config.sessionInfo.port = QString::number(m_sim->port());
    g_config.sessionInfo.token = QString::fromStdString(m_session.accessToken);
    g_config.sessionInfo.uid = QString::fromStdString(alice.uid);
    // g_config outlives a test, so everything the tests change in it is set back here.
    g_config.sortTypeOne = 0;
    g_config.sortTypeTwo = 0;
    g_config.showMode = 0;
    g_config.dpiScale = 1.0;
    g_config.isOwnBackup = false;
    g_config.fileType = QStringLiteral("docall");
    m_host = BrowserTestHost();
    // Leaves the request log empty, so a test counts just the requests its own model sends.
    m_sim->clearRequests();
}

void FileModelTest::cleanup()
{
    m_sim.reset();
}

// wait() reports only signals that arrive while it runs. This suits a listing that goes to the
// box; one that ends inside refresh() itself would be recorded by the spy and still time out here.
bool FileModelTest::listAndWait(FileModel &model, const char *signal)
{
    QSignalSpy over(&model, signal);
    model.refresh();
    return over.wait(20000);
}

// Walks the whole log and keeps the last match, so after several pages it gives the newest
// request. Without a match the object is empty, which makes a comparison fail when the model used
// another method.
QJsonObject FileModelTest::lastParams(const std::string &method) const
{
    QJsonObject params;
    for (const auto &r : m_sim->requests())
        if (r.apiMethod == method)
            params = QJsonDocument::fromJson(QByteArray::fromStdString(r.body))
                         .object()
                         .value(QStringLiteral("params"))
                         .toObject();
    return params;
}

// The setting in which the safebox row is added to a listing: the user's own PC, seen in the PC
// backup view, at the top of that PC's folder. safeboxFolder() then changes one condition at a
// time.
void FileModelTest::useOwnPcFolder()
{
    g_config.isOwnBackup = true;
    m_host.fileType = 7;
    m_host.workStation = 3;
    m_host.path = QStringLiteral("backup/") + kPc + "/";
    m_host.root = QStringLiteral("backup/");
}

// sortOne picks the key (0 name, 1 time, 2 size, 3 duration) and sortTwo the direction (0
// ascending, 1 descending), so 1 and 1 expect "time_desc". Types 0, 5, 6 and 7 list folders with
// "list", types 1 to 4 list categories with "listdb", and any search goes through "searchdb".
void FileModelTest::requestBodies_data()
{
    QTest::addColumn<int>("fileType");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("sortOne");
    QTest::addColumn<int>("sortTwo");
    QTest::addColumn<QString>("clientType");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("params");

    const QString pc = QStringLiteral("backup/") + kPc + "/";
    // At a backup root the request names client kinds and carries no path. Inside one client's
    // folder, two rows further down, it is the other way round.
    QTest::newRow("PC backup root lists windows clients")
        << 7 << "backup/" << 0 << 0 << "win" << ""
        << "list" << R"({"area":0,"client":["win"],"ftype":"all","num":200,"order":"name_asc","page":0})";
    QTest::newRow("mobile backup root lists phones")
        << 0 << "backup/" << 1 << 1 << "win" << ""
        << "list" << R"({"area":0,"client":["android","ios"],"ftype":"all","num":200,"order":"time_desc","page":0})";
    QTest::newRow("one PC's folder sends no client list")
        << 7 << pc << 2 << 0 << "win" << ""
        << "list" << QString(R"({"area":0,"ftype":"all","num":200,"order":"size_asc","page":0,"path":"%1"})").arg(pc);
    QTest::newRow("share folder is area 1")
        << 5 << "share/家庭相册/" << 0 << 1 << "win" << ""
        << "list" << R"({"area":1,"ftype":"all","num":200,"order":"name_desc","page":0,"path":"share/家庭相册/"})";
    QTest::newRow("safebox folder is area 2")
        << 6 << QString("safebox/%1/").arg(kPc) << 0 << 0 << "win" << ""
        << "list" << QString(R"({"area":2,"ftype":"all","num":200,"order":"name_asc","page":0,"path":"safebox/%1/"})").arg(kPc);
    QTest::newRow("duration key in a listing")
        << 4 << "" << 3 << 1 << "win" << ""
        << "listdb" << R"({"area":[0],"ftype":"video","num":200,"order":"duration_desc","page":0})";
    QTest::newRow("documents of an iOS client ask for all")
        << 1 << "" << 0 << 0 << "ios" << ""
        << "listdb" << R"({"area":[0],"ftype":["doc","xls","txt","pdf","ppt"],"num":200,"order":"name_asc","page":0})";
    // The uuid is sent for an iOS client's pictures but not for its documents or music, as the
    // rows on either side show.
    QTest::newRow("pictures of an iOS client keep its uuid")
        << 2 << "" << 1 << 0 << "ios" << ""
        << "listdb" << R"({"area":[0],"ftype":"pic","num":200,"order":"time_asc","page":0,"uuid":"IOS-1"})";
    QTest::newRow("music of an iOS client asks for all")
        << 3 << "" << 0 << 0 << "ios" << ""
        << "listdb" << R"({"area":[0],"ftype":"audio","num":200,"order":"name_asc","page":0})";
    // In a search over pictures or videos, sort key 1 becomes "sttime". The search in the PC
    // backup further down keeps plain "time" for the same key.
    QTest::newRow("picture search by time uses shooting time")
        << 2 << "" << 1 << 0 << "win" << "IMG"
        << "searchdb" << R"({"client":[],"ftype":"pic","num":200,"order":"sttime_asc","path":"/","pattern":"IMG"})";
    QTest::newRow("video search by time descending")
        << 4 << "" << 1 << 1 << "win" << "clip"
        << "searchdb" << R"({"client":[],"ftype":"video","num":200,"order":"sttime_desc","path":"/","pattern":"clip"})";
    // Key 3 works when listing, where it gives "duration_desc" above, but a search sends "none"
    // for it.
    QTest::newRow("search by duration sends none")
        << 4 << "" << 3 << 0 << "win" << "clip"
        << "searchdb" << R"({"client":[],"ftype":"video","num":200,"order":"none","path":"/","pattern":"clip"})";
    // Unlike a listing of the same folder, a search there sends the client list together with the
    // path.
    QTest::newRow("search in the PC backup keeps the path and the client list")
        << 7 << pc << 1 << 0 << "win" << "a"
        << "searchdb" << QString(R"({"client":["win"],"ftype":"all","num":200,"order":"time_asc","path":"%1","pattern":"a"})").arg(pc);
    QTest::newRow("search in the share sends an empty client list")
        << 5 << "share/" << 0 << 0 << "win" << "合"
        << "searchdb" << R"({"client":[],"ftype":"all","num":200,"order":"name_asc","path":"share/","pattern":"合"})";
}

void FileModelTest::requestBodies()
{
    QFETCH(int, fileType);
    QFETCH(QString, path);
    QFETCH(int, sortOne);
    QFETCH(int, sortTwo);
    QFETCH(QString, clientType);
    QFETCH(QString, search);
    QFETCH(QString, method);
    QFETCH(QString, params);

    m_host.fileType = fileType;
    m_host.path = path;
    // The root is the first part of the path: "backup/PC-0001/" gives "backup/". The category rows
    // have an empty path and get "/".
    m_host.root = path.section('/', 0, 0) + "/";
    m_host.clientType = clientType;
    m_host.clientUuid = clientType == "ios" ? "IOS-1" : "all";
    g_config.sortTypeOne = sortOne;
    g_config.sortTypeTwo = sortTwo;
    FileModel model(&m_host);
    QSignalSpy over(&model, &FileModel::getfilesover);
    if (search.isEmpty())
        model.refresh();
    else
        model.searchRefresh(search);
    // By the time the listing has ended, its request is in the box's log. What the box answered
    // doesn't matter here.
    QVERIFY(over.wait(20000));
    const QJsonObject sent = lastParams(method.toStdString());
    // Both sides pass through QJsonDocument and are written compactly, so spacing and key order in
    // the table make no difference.
    QCOMPARE(QString::fromUtf8(QJsonDocument(sent).toJson(QJsonDocument::Compact)),
             QString::fromUtf8(QJsonDocument::fromJson(params.toUtf8()).toJson(QJsonDocument::Compact)));
}

// 450 files at 200 a page make three pages of 200, 200 and 50. The first ends with getfilesover,
// the following ones with getfilesaddover.
void FileModelTest::pagingToTheEnd()
{
    const std::string folder = std::string("backup/") + kPc + "/many/";
    // Numbers are padded to four digits so that sorting by name equals sorting by number.
    // Unpadded, f10 would come before f2 and the row checks would fail.
    for (int i = 0; i < 450; ++i)
        m_sim->putFile(folder + QString("f%1.txt").arg(i, 4, 10, QChar('0')).toStdString(), "1");
    m_host.path = QString::fromStdString(folder);
    FileModel model(&m_host);
    QSignalSpy changed(&model, &FileModel::modelchanged);
    QSignalSpy added(&model, &FileModel::getfilesaddover);
    QSignalSpy over(&model, &FileModel::getfilesover);
    QVERIFY(listAndWait(model));
    QCOMPARE(model.rowCount(), 200);
    QCOMPARE(model.pageCount(), 3);
    QVERIFY(model.hasNextPage());
    QCOMPARE(model.fileAt(0).name, QString("f0000.txt"));

    model.nextPage();
    QVERIFY(added.wait(20000));
    QCOMPARE(model.rowCount(), 400);
    QCOMPARE(model.fileAt(399).name, QString("f0399.txt"));
    model.nextPage();
    QVERIFY(added.wait(20000));
    QCOMPARE(model.rowCount(), 450);
    QVERIFY(!model.hasNextPage());
    // Pages count from 0, so the third one asks for page 2.
    QCOMPARE(lastParams("list").value("page").toInt(), 2);
    // modelchanged comes once for each listing that starts: the refresh and two further pages.
    QCOMPARE(changed.count(), 3);

    // At the end no request goes out and the listing ends at once.
    m_sim->clearRequests();
    const int overBefore = over.count();
    model.nextPage();
    // The signal has to arrive inside nextPage(), as no event loop runs between the call and this
    // check. A view waiting for the end would otherwise wait forever.
    QCOMPARE(over.count(), overBefore + 1);
    QCOMPARE(changed.count(), 3);
    // Leaves time for an unwanted request to reach the box before the log is checked.
    QTest::qWait(100);
    QVERIFY(m_sim->requests().empty());
    QCOMPARE(model.rowCount(), 450);
}

void FileModelTest::failedSecondPageEmptiesTheList()
{
    const std::string folder = std::string("backup/") + kPc + "/many/";
    // 250 files give a second page, so there is something left to fail after the first 200 rows.
    for (int i = 0; i < 250; ++i)
        m_sim->putFile(folder + "f" + std::to_string(i) + ".txt", "1");
    m_host.path = QString::fromStdString(folder);
    // Declared before the model so that it outlives it. The host still holds the pointer after the
    // test, until init() replaces the host.
    StatusBar bar;
    m_host.statusBar = &bar;
    FileModel model(&m_host);
    QVERIFY(listAndWait(model));
    QCOMPARE(model.rowCount(), 200);
    // Set after the first page has arrived, so only the second one fails.
    m_sim->setFault("/nexum/v1/file:list", boxsim::Fault{.errorCode = -40003});
    QSignalSpy over(&model, &FileModel::getfilesover);
    QSignalSpy added(&model, &FileModel::getfilesaddover);
    model.nextPage();
    // A failed page ends with getfilesover instead of getfilesaddover, and the 200 rows already
    // shown go as well. A view must not take getfilesover to mean that rows exist.
    QVERIFY(over.wait(20000));
    QCOMPARE(added.count(), 0);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(bar.statusText(), QString("获取文件列表失败！"));
}

// Needed for a Fault to be used as a data column, because addColumn and QFETCH go through
// QVariant. It has to stand at global scope and before the first use.
Q_DECLARE_METATYPE(boxsim::Fault)

void FileModelTest::failedListingStandsInItsPlaceAndIsAskedAgain_data()
{
    // Both faults empty the list and show the same status text. The difference is whether the
    // model remembers the listing and repeats it when boxReachedAgain() is called.
    QTest::addColumn<boxsim::Fault>("fault");
    QTest::addColumn<bool>("askedAgain");
    // The connection ends before the listing is whole, as when the tunnel is opened again.
    QTest::newRow("connection cut") << boxsim::Fault{.dropAfterBytes = 0} << true;
    // An answer of the box: asking it again once the box is reached again would get the same.
    QTest::newRow("box refuses") << boxsim::Fault{.errorCode = -40003} << false;
}

void FileModelTest::failedListingStandsInItsPlaceAndIsAskedAgain()
{
    QFETCH(boxsim::Fault, fault);
    QFETCH(bool, askedAgain);
    m_host.path = QStringLiteral("backup/") + kPc + "/上传/";
    StatusBar bar;
    m_host.statusBar = &bar;
    FileModel model(&m_host);
    m_sim->setFault("/nexum/v1/file:list", fault);
    QSignalSpy nulls(&model, &FileModel::getfilenull);
    QVERIFY(listAndWait(model));
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(bar.statusText(), QString("获取文件列表失败！"));
    // Not an empty folder: the failure stands in the listing's place.
    QVERIFY(!nulls.isEmpty());
    // The last signal counts, since a listing also announces NullNone when it starts.
    QCOMPARE(nulls.last().at(0).value<NullFileType>(), NullListingFailed);

    // The box must answer properly again before the retry, or the second listing would fail in the
    // same way.
    m_sim->clearFaults();
    QSignalSpy started(&model, &FileModel::modelchanged);
    QSignalSpy over(&model, &FileModel::getfilesover);
    model.boxReachedAgain();
    // modelchanged is emitted within the call, so a retry is visible at once. After a refusal the
    // call has to do nothing.
    QCOMPARE(started.count(), askedAgain ? 1 : 0);
    if (askedAgain) {
        QVERIFY(over.wait(20000));
        QCOMPARE(names(model.files()), (QStringList{"a.txt", "b.jpg"}));
        // A successful retry also withdraws the failure notice.
        QCOMPARE(nulls.last().at(0).value<NullFileType>(), NullNone);
    }
    // Once is enough: the box coming back again asks nothing more.
    model.boxReachedAgain();
    QCOMPARE(started.count(), askedAgain ? 1 : 0);
}

void FileModelTest::anotherFoldersRowsGoAtOnce()
{
    m_host.path = QStringLiteral("backup/") + kPc + "/";
    FileModel model(&m_host);
    QVERIFY(listAndWait(model));
    // These are 上传 and 备份. No safebox row joins them because init() sets isOwnBackup to false.
    QCOMPARE(model.rowCount(), 2);
    // With the answers held back, the row counts below show what refresh() does by itself, before
    // any reply.
    m_sim->setFault("/nexum/v1/file:list", boxsim::Fault{.stall = true});
    // The same folder again keeps its rows while it lists.
    QSignalSpy over(&model, &FileModel::getfilesover);
    model.refresh();
    // Keeping the rows avoids an empty view during a plain refresh of the same folder.
    QCOMPARE(model.rowCount(), 2);
    // Another folder: the rows of this one go at once, and its own come with its answer.
    m_host.path = QStringLiteral("backup/") + kPc + "/上传/";
    model.refresh();
    QCOMPARE(model.rowCount(), 0);
    m_sim->clearFaults();
    // Polls the rows until the second folder's files are there. The unanswered listing of the
    // first folder must not bring its own rows back.
    QTRY_COMPARE_WITH_TIMEOUT(names(model.files()), (QStringList{"a.txt", "b.jpg"}), 20000);
}

void FileModelTest::searchEmptyAndExpiredToken()
{
    m_host.fileType = 5;
    m_host.path = "share/";
    m_host.root = "share/";
    FileModel model(&m_host);
    QVERIFY(listAndWait(model));
    QVERIFY(model.rowCount() > 0);

    // An empty pattern asks nothing and empties the list.
    m_sim->clearRequests();
    QSignalSpy over(&model, &FileModel::getfilesover);
    QSignalSpy nulls(&model, &FileModel::getfilenull);
    model.searchRefresh(QString());
    // The end is signalled inside searchRefresh(), with no event loop in between, just as for
    // nextPage() on the last page.
    QCOMPARE(over.count(), 1);
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(m_sim->requests().empty());

    // Nothing found: the end first, then reason 8.
    over.clear();
    nulls.clear();
    // Two spies can't tell which signal came first, so both write into one list.
    QList<QByteArray> order;
    connect(&model, &FileModel::getfilesover, this, [&] { order << "over"; });
    connect(&model, &FileModel::getfilenull, this,
            [&](NullFileType t) { order << "null" + QByteArray::number(int(t)); });
    model.searchRefresh("nothing-like-this");
    // wait() returns after the event that emitted getfilesover has been handled completely. The
    // reason that follows in the same event is therefore already in the list.
    QVERIFY(over.wait(20000));
    // null0 clears the old notice when the search starts. The reason comes after the end, so a
    // view that resets itself on getfilesover doesn't wipe it out.
    QCOMPARE(order, (QList<QByteArray>{"null0", "over", "null8"}));

    // An expired token during a search reaches the window's token refresh.
    m_sim->setFault("/nexum/file:searchdb", boxsim::Fault{.errorCode = -40001});
    model.searchRefresh("合");
    QVERIFY(over.wait(20000));
    // The host is told exactly once about the expired token. The listing still ends and its rows
    // go, so the view isn't left loading.
    QCOMPARE(m_host.tokenTimeOuts, 1);
    QCOMPARE(model.rowCount(), 0);
}

void FileModelTest::lateReplyLeavesNewerItems()
{
    // The first listing is slow; a second one, of another folder, answers first.
    m_sim->setFault("/nexum/v1/file:list", boxsim::Fault{.delayMs = 1500, .times = 1});
    // Only the first request is delayed, because the fault applies one time.
    m_host.fileType = 5;
    m_host.path = "share/";
    m_host.root = "share/";
    FileModel model(&m_host);
    QSignalSpy over(&model, &FileModel::getfilesover);
    model.refresh();
    // Lets the first request reach the box and use up the delay. Started too soon, the second
    // listing might catch it instead.
    QTest::qWait(200);
    m_host.path = "share/家庭相册/";
    model.refresh();
    QVERIFY(over.wait(20000));
    QCOMPARE(names(model.files()), QStringList{"合影.jpg"});
    // The slow reply arrives and is dropped.
    QVERIFY(boxAnswered(*m_sim, 2));
    // The box has sent both answers by now; this gives the client time to receive the slow one and
    // drop it.
    QTest::qWait(300);
    QCOMPARE(names(model.files()), QStringList{"合影.jpg"});
    // A dropped reply must not signal an end either, or the view would take it for the end of the
    // current listing.
    QCOMPARE(over.count(), 1);
}

void FileModelTest::lateNextPageAfterNewListingIsDropped()
{
    const std::string folder = std::string("backup/") + kPc + "/many/";
    for (int i = 0; i < 250; ++i)
        m_sim->putFile(folder + "f" + std::to_string(i) + ".txt", "1");
    m_host.path = QString::fromStdString(folder);
    FileModel model(&m_host);
    QVERIFY(listAndWait(model));
    // Set after the first page is in, so the delay hits the next page and not the listing that
    // follows.
    m_sim->setFault("/nexum/v1/file:list", boxsim::Fault{.delayMs = 1500, .times = 1});
    model.nextPage();
    QTest::qWait(200);
    m_host.path = QStringLiteral("backup/") + kPc + "/上传/";
    QSignalSpy over(&model, &FileModel::getfilesover);
    model.refresh();
    QVERIFY(over.wait(20000));
    // Three answers: the first page, the delayed second page and the new folder's listing.
    QVERIFY(boxAnswered(*m_sim, 3));
    QTest::qWait(300);
    // The late page must be neither appended to the new folder's rows nor put in their place.
    QCOMPARE(names(model.files()), (QStringList{"a.txt", "b.jpg"}));
}

void FileModelTest::droppedSessionDropsReplies()
{
    m_sim->setFault("/nexum/v1/file:list", boxsim::Fault{.delayMs = 800, .times = 1});
    m_host.path = QStringLiteral("backup/") + kPc + "/上传/";
    FileModel model(&m_host);
    QSignalSpy over(&model, &FileModel::getfilesover);
    model.refresh();
    // The request has to be on its way before it is dropped, otherwise there would be no late
    // reply to ignore.
    QTest::qWait(100);
    model.dropPendingListings();
    // Dropping ends the listing immediately, so a waiting view is released without an answer from
    // the box. The reply that arrives later adds no second end, as the last check shows.
    QCOMPARE(over.count(), 1);
    QVERIFY(boxAnswered(*m_sim, 1));
    QTest::qWait(300);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(over.count(), 1);
}

// The expected numbers are NullFileType values. For station 0 the type picks the reason; stations
// 1 and 3 share reason 6, and a type or station that doesn't fit gives none.
void FileModelTest::emptyReasons_data()
{
    QTest::addColumn<int>("workStation");
    QTest::addColumn<int>("fileType");
    QTest::addColumn<int>("expected");  // -1: nothing emitted
    QTest::newRow("mobile folder") << 0 << 0 << 1;
    QTest::newRow("documents") << 0 << 1 << 5;
    QTest::newRow("pictures") << 0 << 2 << 2;
    QTest::newRow("music") << 0 << 3 << 4;
    QTest::newRow("videos") << 0 << 4 << 3;
    QTest::newRow("mobile station, share type") << 0 << 5 << -1;
    QTest::newRow("share") << 1 << 5 << 6;
    QTest::newRow("safebox") << 2 << 6 << 7;
    QTest::newRow("PC backup") << 3 << 7 << 6;
    QTest::newRow("unknown station") << 4 << 7 << -1;
}

void FileModelTest::emptyReasons()
{
    QFETCH(int, workStation);
    QFETCH(int, fileType);
    QFETCH(int, expected);
    m_host.workStation = workStation;
    m_host.fileType = fileType;
    FileModel model(&m_host);
    QSignalSpy nulls(&model, &FileModel::getfilenull);
    // Asks for the reason directly, without a listing, so that pairs which no real view produces
    // can be checked too.
    model.EmptySendSig();
    if (expected < 0) {
        QCOMPARE(nulls.count(), 0);
    } else {
        QCOMPARE(nulls.count(), 1);
        QCOMPARE(nulls.first().first().value<NullFileType>(), NullFileType(expected));
    }

    // Through a real empty listing too, where the station and type go together.
    if (expected < 0 || (workStation == 0 && fileType != 0))
        return;
    // Picks an empty folder for each station. The share already has one from init(); the others
    // are created in the next step, directly on the box's disk.
    m_host.path = workStation == 1 ? "share/空/" : workStation == 2 ? QString("safebox/%1/").arg(kPc)
                                   : workStation == 3 ? QString("backup/%1/空/").arg(kPc)
                                                      : QString("backup/%1/空/").arg(kPhone);
    QDir().mkpath(QString::fromStdString(m_sim->boxRoot()) + "/" + m_host.path);
    nulls.clear();
    QVERIFY(listAndWait(model));
    QCOMPARE(model.rowCount(), 0);
    // The first signal clears the notice as the listing starts, the second gives the reason once
    // it turns out empty.
    QCOMPARE(nulls.count(), 2);
    QCOMPARE(nulls.at(0).first().value<NullFileType>(), NullNone);
    QCOMPARE(nulls.at(1).first().value<NullFileType>(), NullFileType(expected));
}

// The first row meets every condition for the extra safebox row; each later one breaks a single
// condition: the depth, the ownership, the view, or the folder having content.
void FileModelTest::safeboxFolder_data()
{
    QTest::addColumn<bool>("own");
    QTest::addColumn<int>("fileType");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("added");
    const QString pc = QStringLiteral("backup/") + kPc + "/";
    QTest::newRow("own PC folder") << true << 7 << pc << true;
    QTest::newRow("one level deeper") << true << 7 << pc + "上传/" << false;
    QTest::newRow("not own") << false << 7 << pc << false;
    QTest::newRow("mobile view") << true << 0 << pc << false;
    QTest::newRow("empty PC folder") << true << 7 << QString("backup/EMPTY-PC/") << false;
}

void FileModelTest::safeboxFolder()
{
    QFETCH(bool, own);
    QFETCH(int, fileType);
    QFETCH(QString, path);
    QFETCH(bool, added);
    QDir().mkpath(QString::fromStdString(m_sim->boxRoot()) + "/backup/EMPTY-PC");
    // Starts from the complete own-PC setup and then overrides it with the row's values. The
    // station stays 3 throughout, even in the mobile row.
    useOwnPcFolder();
    g_config.isOwnBackup = own;
    m_host.fileType = fileType;
    m_host.path = path;
    FileModel model(&m_host);
    QVERIFY(listAndWait(model));
    const FileInfoList files = model.files();
    // The emptiness test must come first, because last() may not be called on an empty list. The
    // safebox is expected as the last row.
    const bool hasBox = !files.isEmpty() && files.last().name == QStringLiteral("保险箱");
    QCOMPARE(hasBox, added);
    if (added) {
        // The path has no trailing slash and leads out of backup/ into the safebox area, so
        // opening this row changes the area.
        QCOMPARE(files.last().path, QString("safebox/%1").arg(kPc));
        QVERIFY(files.last().clientPath.startsWith("safebox/"));
        QVERIFY(files.last().dir);
        QCOMPARE(files.size(), 3);  // 上传, 备份 and the safebox
    }
}

// The folder directly above the uploaded path is what counts: share/a/x.txt belongs to share/a,
// and share/a belongs to share/. A trailing slash on the shown path makes no difference.
void FileModelTest::uploadDoneRefreshesShownFolderOnly_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("uploaded");
    QTest::addColumn<bool>("refreshes");
    QTest::newRow("file in the shown folder") << "share/a" << "share/a/x.txt" << true;
    // An uploaded path that ends in a slash names the folder itself, so the folder refreshes when
    // it is the one being shown.
    QTest::newRow("folder path with slash") << "share/a/" << "share/a/" << true;
    QTest::newRow("file in a subfolder") << "share/a/" << "share/a/b/x.txt" << false;
    QTest::newRow("folder uploaded into the shown one") << "share/" << "share/a" << true;
    QTest::newRow("other folder") << "share/b/" << "share/a/x.txt" << false;
}

void FileModelTest::uploadDoneRefreshesShownFolderOnly()
{
    QFETCH(QString, shown);
    QFETCH(QString, uploaded);
    QFETCH(bool, refreshes);
    m_host.path = shown;
    m_host.fileType = 5;
    FileModel model(&m_host);
    QSignalSpy changed(&model, &FileModel::modelchanged);
    model.OnUpDownDoneSlot(uploaded);
    // modelchanged marks the start of a listing and is emitted within the slot, so a refresh can
    // be counted without waiting.
    QCOMPARE(changed.count(), refreshes ? 1 : 0);
    if (refreshes) {
        // Lets the started listing finish before the model and the box are destroyed. Its content
        // is not checked.
        QSignalSpy over(&model, &FileModel::getfilesover);
        QVERIFY(over.wait(20000));
    }
}

void FileModelTest::displayAndTooltips()
{
    FileInfoList list;
    FileInfo gone;
    gone.name = "旧电脑";
    gone.dir = true;
    gone.udelete = 1;
    // Built from local time, so the expected text is the same in every time zone.
    gone.displayTime = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)).toSecsSinceEpoch();
    FileInfo epoch;
    epoch.name = "old.txt";
    // 1536 bytes are 1.5 times 1024, hence "1.5KB" in the tooltip.
    epoch.size = 1536;
    // One hour after the epoch: the tooltip shows such a time as 未知, while listColumns() expects
    // the detail list to print the 1970 date.
    epoch.displayTime = 3600;
    list << gone << epoch;

    FileModel model(&m_host);
    m_host.path = "backup/";
    m_host.fileType = 7;
    // Hands the rows to the model directly, so no box is involved and the fields are exactly those
    // set above.
    model.getfiles(QVariant::fromValue(list), 1);
    const QModelIndex folder = model.index(0, 0);
    const QModelIndex file = model.index(1, 0);
    QCOMPARE(model.data(folder).toString(), QString("旧电脑 已注销"));
    // The PC view marks the name but not the folder's tooltip.
    QCOMPARE(model.data(folder, Qt::ToolTipRole).toString(),
             QString("文件名:旧电脑\n修改日期:2024-05-06 07:08:09"));
    m_host.fileType = 0;
    QCOMPARE(model.data(folder, Qt::ToolTipRole).toString(),
             QString("文件名:旧电脑 已注销\n修改日期:2024-05-06 07:08:09"));
    m_host.path = "backup/x/";
    // Below the root the mark disappears, although udelete is still set on the row.
    QCOMPARE(model.data(folder).toString(), QString("旧电脑"));
    QCOMPARE(model.data(file, Qt::ToolTipRole).toString(),
             QString("文件名:old.txt\n大小:1.5KB\n修改日期:未知"));
    // 68 is Qt::AlignHCenter (4) plus Qt::AlignBottom (64), which places the name below the
    // picture.
    QCOMPARE(model.data(file, Qt::TextAlignmentRole).toInt(), 68);
    QCOMPARE(model.data(file, Qt::SizeHintRole).toSize(), QSize(120, 130));
    g_config.dpiScale = 1.75;
    // The scaled size is cut to whole pixels, not rounded: 130 times 1.75 is 227.5 and gives 227.
    QCOMPARE(model.data(file, Qt::SizeHintRole).toSize(), QSize(210, 227));
    QVERIFY(!model.data(file, Qt::EditRole).isValid());
    // A row beyond the end gives an invalid QVariant instead of reading past the list.
    QVERIFY(!model.data(model.index(5, 0)).isValid());
}

// At the safebox root every folder has the lock. In a PC's folder only the one called 保险箱 has it,
// and the same name at the share root has not.
void FileModelTest::folderPictures_data()
{
    QTest::addColumn<int>("workStation");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("lock");
    QTest::newRow("safebox root") << 2 << "safebox/" << "any" << true;
    QTest::newRow("inside a safebox") << 2 << "safebox/x/" << "any" << false;
    QTest::newRow("PC folder's safebox") << 3 << "backup/x/" << "保险箱" << true;
    QTest::newRow("PC folder, other folder") << 3 << "backup/x/" << "上传" << false;
    QTest::newRow("share root") << 1 << "share/" << "保险箱" << false;
}

void FileModelTest::folderPictures()
{
    QFETCH(int, workStation);
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(bool, lock);
    FileInfo folder;
    folder.name = name;
    folder.dir = true;
    FileModel model(&m_host);
    model.getfilesdb(QVariant::fromValue(FileInfoList{folder}), 1);
    // Set after the rows are in, so the picture has to be chosen when data() is called and not
    // when the rows arrive.
    m_host.workStation = workStation;
    m_host.path = path;
    const QImage shown = model.data(model.index(0, 0), Qt::DecorationRole).value<QPixmap>().toImage();
    // The lock is taken from its double-size picture even at scale 1, whereas the ordinary folder
    // uses the single-size one.
    const QString resource = lock ? ":/iconview/IconView/FolderLock_2x.png"
                                  : ":/iconview/IconView/folder.png";
    const QImage expected = QPixmap(resource)
                                .scaled(100, 85, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                .toImage();
    QVERIFY(!expected.isNull());
    // Converted to one pixel format, so the comparison depends on the pixels and not on how each
    // image is stored.
    QCOMPARE(shown.convertToFormat(QImage::Format_ARGB32),
             expected.convertToFormat(QImage::Format_ARGB32));
}

void FileModelTest::thumbnailAgainstTypePicture()
{
    FileInfo pic;
    pic.name = "IMG_1.jpg";
    pic.path = "share/IMG_1.jpg";
    pic.size = 1000;
    pic.displayTime = 1700000000;
    FileModel model(&m_host);
    model.getfilesdb(QVariant::fromValue(FileInfoList{pic}), 1);
    const QModelIndex index = model.index(0, 0);
    const QString cache = GetThumbnailCachePath(pic);
    // A thumbnail left by an earlier run would hide the type picture that is expected first.
    QFile::remove(cache);

    // No thumbnail yet: the type picture.
    QImage typeImage = QPixmap(":/iconview/IconView/file.png")
                           .scaled(100, 85, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                           .toImage();
    QCOMPARE(model.data(index, Qt::DecorationRole).value<QPixmap>().toImage(), typeImage);

    // A thumbnail written later shows at the next request, equal to decoding the file.
    QImage red(160, 120, QImage::Format_RGB32);
    red.fill(Qt::red);
    QVERIFY(red.save(cache, "PNG"));
    const QImage first = model.data(index, Qt::DecorationRole).value<QPixmap>().toImage();
    QCOMPARE(first, ThumbnailPixmapCache::decode(cache, 100, 85).toImage());
    // 160x120 has to fit into 100x85. The width is the tighter limit at 100/160 = 0.625, and 120
    // times 0.625 is 75.
    QCOMPARE(first.size(), QSize(100, 75));
    // Counted after the first request, so the next one must be answered from memory and leave the
    // number unchanged.
    const int decodes = model.thumbnailCache().decodes();
    model.data(index, Qt::DecorationRole);
    QCOMPARE(model.thumbnailCache().decodes(), decodes);  // kept in memory

    // Replaced on disk: the new picture, not the kept one.
    QImage blue(120, 120, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    // The new picture is written beside the cache file and then renamed, so the cache path never
    // holds a half-written file. The old file is removed first because QFile::rename() doesn't
    // overwrite.
    const QString temp = cache + ".new";
    QVERIFY(blue.save(temp, "PNG"));
    QFile::remove(cache);
    QVERIFY(QFile::rename(temp, cache));
    const QImage second = model.data(index, Qt::DecorationRole).value<QPixmap>().toImage();
    QCOMPARE(second, ThumbnailPixmapCache::decode(cache, 100, 85).toImage());
    // The square picture scales to 85x85, so the point 40,40 lies well inside it.
    QCOMPARE(second.pixelColor(40, 40), QColor(Qt::blue));

    // Removed: back to the type picture.
    QFile::remove(cache);
    // The picture kept in memory must not outlive its file.
    QCOMPARE(model.data(index, Qt::DecorationRole).value<QPixmap>().toImage(), typeImage);
}

// The sizes are steps and don't grow in proportion: 14 times 2 would be 28, yet scale 2 uses 24.
void FileModelTest::fontsPerScale_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("pixels");
    QTest::newRow("1") << 1.0 << 14;
    QTest::newRow("1.25") << 1.25 << 16;
    QTest::newRow("1.5") << 1.5 << 18;
    QTest::newRow("1.75") << 1.75 << 20;
    QTest::newRow("2") << 2.0 << 24;
}

void FileModelTest::fontsPerScale()
{
    QFETCH(double, scale);
    QFETCH(int, pixels);
    g_config.dpiScale = scale;
    FileModel model(&m_host);
    // One default item is enough, but it is needed: without a row the index would be invalid and
    // no font would come back.
    model.getfilesdb(QVariant::fromValue(FileInfoList{FileInfo()}), 1);
    const QFont font = model.data(model.index(0, 0), Qt::FontRole).value<QFont>();
    QCOMPARE(font.pixelSize(), pixels);
    // 57 is QFont::Medium on the weight scale that ends at 99.
    QCOMPARE(font.weight(), 57);
    QCOMPARE(font.family(), QString("微软雅黑"));
}

void FileModelTest::typePicturesAreDrawnForTheScale_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("showMode");  // 0 icons, 1 the detail list
    QTest::addColumn<QString>("resource");
    QTest::newRow("icons, scale 1") << 1.0 << 0 << ":/iconview/IconView/txt.png";
    QTest::newRow("icons, scale 2") << 2.0 << 0 << ":/iconview/IconView/txt_2x.png";
    // In the detail list a .txt file is expected to show the general file picture, while the icon
    // view has one for text files.
    QTest::newRow("list, scale 1") << 1.0 << 1 << ":/listview/ListView/file.png";
    QTest::newRow("list, scale 2") << 2.0 << 1 << ":/listview/ListView/file_2x.png";
}

// At scale 2 a file's type picture is drawn from its double-size picture, never enlarged from the
// one of scale 1; a sheet of every kind is saved at both scales.
void FileModelTest::typePicturesAreDrawnForTheScale()
{
    QFETCH(double, scale);
    QFETCH(int, showMode);
    QFETCH(QString, resource);
    g_config.dpiScale = scale;
    g_config.showMode = showMode;
    FileInfo note;
    note.name = "a.txt";
    note.path = "share/a.txt";
    note.size = 10;
    FileModel model(&m_host);
    model.getfilesdb(QVariant::fromValue(FileInfoList{note}), 1);
    const QImage shown = model.data(model.index(0, 0), Qt::DecorationRole).value<QPixmap>().toImage();
    // The room for one picture: 100x85 in the icon view and 24x24 in the list, times the scale. At
    // scale 2 that makes 200x170 and 48x48.
    const QSize cell = showMode == 0 ? QSize(int(100 * scale), int(85 * scale)) : QSize(int(24 * scale), int(24 * scale));
    const QPixmap source(resource);
    // Checked first, because two missing pictures would compare as equal further down.
    QVERIFY2(!source.isNull(), qPrintable(resource));
    QCOMPARE(shown, source.scaled(cell, Qt::KeepAspectRatio, Qt::SmoothTransformation).toImage());
    if (scale > 1.5)
        QVERIFY2(source.height() >= cell.height(), qPrintable(QStringLiteral("%1 is enlarged").arg(resource)));

    // Every kind, as the views draw them at this scale.
    const QStringList kinds{"apk", "audio", "exe", "file", "pdf", "pic", "ppt", "torrent", "txt", "video", "word", "xls", "zip"};
    const QString folder = showMode == 0 ? QStringLiteral(":/iconview/IconView/") : QStringLiteral(":/listview/ListView/");
    // One cell for each kind, side by side: 13 cells of 100 pixels make a sheet 1300 pixels wide
    // for icons at scale 1.
    QImage sheet(cell.width() * kinds.size(), cell.height(), QImage::Format_ARGB32);
    sheet.fill(QColor("#333134"));
    QPainter painter(&sheet);
    for (int i = 0; i < kinds.size(); ++i) {
        // The list sheet has no apk picture. Its cell is left in the background colour, so the
        // other kinds keep the same position on both sheets.
        if (showMode == 1 && kinds.at(i) == QLatin1String("apk"))
            continue;
        const QPixmap picture = DpiPicture(folder + kinds.at(i) + ".png", scale)
                                    .scaled(cell, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        painter.drawPixmap(i * cell.width(), 0, picture);
    }
    // Painting has to be finished before the image is saved.
    painter.end();
    QVERIFY(sheet.save(screenshotPath(QStringLiteral("type-pictures-%1-%2x.png")
                                          .arg(showMode == 0 ? "icons" : "list").arg(scale))));
    g_config.dpiScale = 1.0;
    g_config.showMode = 0;
}

void FileModelTest::listColumns()
{
    g_config.showMode = 1;
    FileInfo clip;
    clip.name = "a.avi";
    // Three and a half times 1024 x 1024 bytes, shown with two decimals as "3.50MB".
    clip.size = 3 * 1024 * 1024 + 512 * 1024;
    // 3725 seconds are one hour (3600), two minutes (120) and five seconds, shown as "01:02:05".
    clip.duration = 3725;
    clip.displayTime = 3600;
    FileInfo folder;
    folder.name = "d";
    folder.dir = true;
    FileModel model(&m_host);
    m_host.fileType = 4;
    model.getfilesdb(QVariant::fromValue(FileInfoList{clip, folder}), 1);
    // The detail list in the video view has a fourth column for the duration; the icon view,
    // checked at the end, has just one.
    QCOMPARE(model.columnCount(), 4);
    QCOMPARE(model.headerData(3, Qt::Horizontal).toString(), QString("时长"));
    QCOMPARE(model.data(model.index(0, 2)).toString(), QString("3.50MB"));
    QCOMPARE(model.data(model.index(1, 2)).toString(), QString("-"));
    QCOMPARE(model.data(model.index(0, 3)).toString(), QString("01:02:05"));
    // 132 is Qt::AlignCenter: 4 for horizontal plus 128 for vertical.
    QCOMPARE(model.data(model.index(0, 3), Qt::TextAlignmentRole).toInt(), 132);
    // The list shows the 1970 date as it is.
    QVERIFY(model.data(model.index(0, 1)).toString().startsWith("1970"));
    m_host.fileType = 5;
    // Outside the video view the fourth column gives neither text nor alignment.
    QVERIFY(!model.data(model.index(0, 3)).isValid());
    QVERIFY(!model.data(model.index(0, 3), Qt::TextAlignmentRole).isValid());
    QVERIFY(!model.data(model.index(0, 0), Qt::ToolTipRole).isValid());

    // The details view's selection, in its order, column 0 rows only.
    m_host.detailRows = {1, 0, 7};
    // The order of the selection is kept, so row 1 comes before row 0. Row 7 is beyond the two
    // items and is dropped.
    QCOMPARE(names(model.selectedFiles()), (QStringList{"d", "a.avi"}));
    QCOMPARE(model.selectedCount(), 2);
    g_config.showMode = 0;
    QCOMPARE(model.columnCount(), 1);
    QVERIFY(!model.headerData(0, Qt::Horizontal).isValid());
}

void FileModelTest::selection()
{
    FileInfoList list;
    for (int i = 0; i < 6; ++i) {
        FileInfo f;
        f.name = QString::number(i);
        list << f;
    }
    FileModel model(&m_host);
    model.getfilesdb(QVariant::fromValue(list), 1);
    // Selecting a single row also makes it the anchor. Each range runs between the anchor and the
    // given row and replaces the previous range, upwards as well as downwards, without moving the
    // anchor.
    model.selectRow(2);
    model.selectRangeTo(4);
    QCOMPARE(names(model.selectedFiles()), (QStringList{"2", "3", "4"}));
    QCOMPARE(model.anchorRow(), 2);
    model.selectRangeTo(0);
    QCOMPARE(names(model.selectedFiles()), (QStringList{"0", "1", "2"}));
    model.selectRangeTo(2);
    QCOMPARE(names(model.selectedFiles()), QStringList{"2"});
    model.deselectRow(2);
    // With six items the valid rows are 0 to 5. Numbers on either side are ignored and leave both
    // selection and anchor as they were.
    model.selectRow(-1);
    model.selectRow(6);
    QCOMPARE(model.selectedCount(), 0);
    QCOMPARE(model.anchorRow(), 2);
    model.selectAll();
    QCOMPARE(model.selectedCount(), 6);
    model.clearSelection();
    QCOMPARE(model.selectedCount(), 0);
    // A new listing puts the anchor back at the top.
    model.refresh();
    // The anchor moves as soon as the refresh starts, so a range made afterwards doesn't begin at
    // a row chosen in the old listing.
    QCOMPARE(model.anchorRow(), 0);
}

void FileModelTest::statusTexts()
{
    StatusBar bar;
    m_host.statusBar = &bar;
    FileModel model(&m_host);
    FileInfo folder;
    folder.dir = true;
    FileInfo file;
    // Each call replaces the rows, so the selectAll() after it counts the new ones alone. An empty
    // list still gives a text, with a count of 0 files.
    model.getfilesdb(QVariant::fromValue(FileInfoList{folder}), 1);
    model.selectAll();
    QCOMPARE(bar.statusText(), QString("选中1个文件夹"));
    model.getfilesdb(QVariant::fromValue(FileInfoList{file}), 1);
    model.selectAll();
    QCOMPARE(bar.statusText(), QString("选中1个文件"));
    model.getfilesdb(QVariant::fromValue(FileInfoList{}), 1);
    model.selectAll();
    QCOMPARE(bar.statusText(), QString("选中0个文件"));
    model.clearSelection();
    // Clearing the selection empties the text instead of showing a zero count.
    QCOMPARE(bar.statusText(), QString());

    m_host.path = QStringLiteral("backup/") + kPc + "/上传/";
    QSignalSpy over(&model, &FileModel::getfilesover);
    model.refresh();
    // The text is set within refresh(), before the box has answered, and is replaced once the
    // listing ends.
    QCOMPARE(bar.statusText(), QString("获取文件列表..."));
    QVERIFY(over.wait(20000));
    QCOMPARE(bar.statusText(), QString("获取文件列表完成"));
    // The count covers the whole test: three sets of rows handed in directly and one real listing
    // add up to a single refresh of the PC clients.
    QCOMPARE(m_host.pcClientRefreshes, 1);
}

QTEST_MAIN(FileModelTest)
#include "tst_FileModel.moc"
