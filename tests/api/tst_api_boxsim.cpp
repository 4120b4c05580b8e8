// The request threads end to end against the box and cloud double: listings of a real folder
// tree, changes to it, shares, backup clients, the double's faults, verified TLS to the cloud
// and many requests at once.
#include "BakUserListThread.h"
#include "BoxDoubleProgram.h"
#include "CreateDirThread.h"
#include "DelFileThread.h"
#include "ErrorHandle.h"
#include "FileAttributesThread.h"
#include "FileInfoListThread.h"
#include "FileRecords.h"
#include "GetDirAttributes.h"
#include "GlobalConfig.h"
#include "MetaTypes.h"
#include "NetWorkBase.h"
#include "OperateFileThread.h"
#include "OperateShareListThread.h"
#include "RenameThread.h"
#include "SessionRecords.h"
#include "TessaroSettings.h"
#include "downloadUserAvatat.h"
#include "RawHttpPeer.h"
#include "ThreadRun.h"

#include <boxsim/BoxSim.h>

#include <QBuffer>
#include <QtTest>

#include <curl/curl.h>

#include <memory>

using QuorixPC::FileInfo;
using QuorixPC::FileInfoList;

namespace {

// Set once in main() and shared by all tests. expiredSession() replaces g_alice with a new
// sign-in, so a test has to read the session when it runs and not keep a token from earlier.
boxsim::BoxSim *g_sim = nullptr;
boxsim::SimSession g_alice;
boxsim::SimSession g_bob;

// What one request thread reported. The arguments are filled in only when exactly one signal
// arrived, so a comparison of args also fails for a thread that said nothing or spoke twice.
struct Outcome
{
    bool deleted = false;
    int signalCount = 0;
    bool error = false;
    QVariantList args;
};

// Runs a thread that reports through a result signal or myerror. Both spies are attached before
// the start, so an early signal is not missed. The thread deletes itself, so after the wait only
// the spies may be read, not the pointer.
template <class Thread, class Signal>
Outcome run(Thread *thread, Signal result)
{
    QSignalSpy ok(thread, result);
    QSignalSpy error(thread, &Thread::myerror);
    Outcome o;
    o.deleted = runUntilDeleted(thread);
    o.signalCount = ok.count() + error.count();
    o.error = error.count() == 1;
    if (o.signalCount == 1)
        o.args = o.error ? error.first() : ok.first();
    return o;
}

// Turns each row into one string, so that a failed comparison is readable: a folder with client
// path "share/docs/" and path "share/docs" becomes "share/docs/ dir <share/docs>". The order of
// the rows is kept and therefore compared too.
QStringList listed(const Outcome &o)
{
    QStringList out;
    for (const FileInfo &f : o.args.value(0).value<FileInfoList>())
        out << f.clientPath + (f.dir ? " dir" : QString()) + (f.path.isEmpty() ? QString() : " <" + f.path + ">");
    return out;
}

// Sends nothing to the double: it only fills the process-wide session. A test may switch users or
// break the port, since init() calls this again before the next one.
void signInAs(const boxsim::SimSession &session)
{
    g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
    g_config.sessionInfo.port = QString::number(g_sim->port());
    g_config.sessionInfo.token = QString::fromStdString(session.accessToken);
    g_config.sessionInfo.uid = QString::fromStdString(session.uid);
    g_config.sessionInfo.uuid = QString::fromStdString(session.uuid);
}

// Lets a test look at the double's real folder and check the effect of a request apart from what
// its reply says.
QString onDisk(const QString &boxPath)
{
    return QString::fromStdString(g_sim->boxRoot()) + '/' + boxPath;
}

} // namespace

class ApiBoxsimTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void folderListings_data();
    void folderListings();
    void paging();
    void backupRootByClient_data();
    void backupRootByClient();
    void safeboxRootShowsOnlyOwnSafebox();

    void newFolderDeleteRename();
    void renameOfAFileInUse();
    void moveAndCopy();
    void attributes();
    void shareTwiceIsRefused();
    void backupClientList();

    void faults_data();
    void faults();
    void expiredSession();

    void cloudOverVerifiedTls();
    void avatars();

    void manyRequestsAtOnce();
};

// Qt Test calls this before each test function and each data row, which undoes the switch to bob
// in the safebox test and the closed port left by avatars().
void ApiBoxsimTest::init()
{
    signInAs(g_alice);
}

// Removes faults and recorded requests only. Files, shares and avatars stay for the tests that
// follow, which is why tests that write files use names of their own.
void ApiBoxsimTest::cleanup()
{
    g_sim->clearFaults();
    g_sim->clearRequests();
}

void ApiBoxsimTest::folderListings_data()
{
    // The area goes with the first part of the path: in this file's listings 0 is used with
    // backup/, 1 with share/ and 2 with safebox/.
    QTest::addColumn<int>("area");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("clientFolder");
    QTest::addColumn<QString>("ftype");
    QTest::addColumn<QStringList>("expected");

    // Needs share/ to hold nothing but what main() put there. Later tests add folders such as
    // share/many, so folderListings has to stay ahead of them in the class, as Qt Test runs slots
    // in the order of declaration.
    QTest::newRow("share root") << 1 << "share/" << "share/" << "all"
                                << QStringList{"share/docs/ dir <share/docs>", "share/readme.txt <share/readme.txt>"};
    QTest::newRow("share folder") << 1 << "share/docs" << "share/docs" << "all"
                                  << QStringList{"share/docs/old/ dir <share/docs/old>",
                                                 "share/docs/a.pdf <share/docs/a.pdf>",
                                                 "share/docs/照片.jpg <share/docs/照片.jpg>"};
    // The client folder ends in a slash here and not in the row above, yet the client path must
    // come out the same, without a doubled or missing slash.
    QTest::newRow("folders only") << 1 << "share/docs" << "share/docs/" << "dir"
                                  << QStringList{"share/docs/old/ dir <share/docs/old>"};
    QTest::newRow("pictures only") << 1 << "share/docs" << "share/docs" << "pic"
                                   << QStringList{"share/docs/照片.jpg <share/docs/照片.jpg>"};
}

void ApiBoxsimTest::folderListings()
{
    QFETCH(int, area);
    QFETCH(QString, path);
    QFETCH(QString, clientFolder);
    QFETCH(QString, ftype);
    QFETCH(QStringList, expected);
    const Outcome o = run(new FileInfoListThread(area, path, clientFolder, ftype, "none", 0, 200),
                          &FileInfoListThread::myfinished);
    QVERIFY(o.deleted);
    QCOMPARE(o.signalCount, 1);
    // On an error the second argument is the message text; on success it is the number of pages,
    // checked below.
    QVERIFY2(!o.error, qPrintable(o.args.value(1).toString()));
    QCOMPARE(listed(o), expected);
    QCOMPARE(o.args.value(1).toInt(), 1);
}

void ApiBoxsimTest::paging()
{
    // The number is padded to three digits so that order by name equals order by number: f009
    // comes before f010, while f9 would come after f10.
    for (int i = 0; i < 450; ++i)
        g_sim->putFile(QStringLiteral("share/many/f%1.txt").arg(i, 3, 10, QLatin1Char('0')).toStdString(), "x");
    QStringList names;
    // Pages count from 0. With 450 files at 200 a page they hold 200, 200 and 50, and each reply
    // reports 3 pages in total.
    for (int page = 0; page < 3; ++page) {
        const Outcome o = run(new FileInfoListThread(1, "share/many", "share/many", "all", "name_asc", page, 200),
                              &FileInfoListThread::myfinished);
        QVERIFY(!o.error);
        QCOMPARE(o.args.value(1).toInt(), 3);
        const FileInfoList list = o.args.value(0).value<FileInfoList>();
        QCOMPARE(list.size(), page < 2 ? 200 : 50);
        for (const FileInfo &f : list)
            names << f.name;
    }
    QCOMPARE(names.size(), 450);
    QCOMPARE(names.first(), QStringLiteral("f000.txt"));
    QCOMPARE(names.last(), QStringLiteral("f449.txt"));
    // removeDuplicates() returns how many names it dropped, so 0 means that no file appeared on
    // two pages. It changes the list and therefore comes last.
    QCOMPARE(names.removeDuplicates(), 0);
}

void ApiBoxsimTest::backupRootByClient_data()
{
    QTest::addColumn<bool>("filtered");
    QTest::addColumn<QStringList>("clients");
    QTest::addColumn<QStringList>("expected");
    // The computer's folder is named after the first six characters of the client's uuid; with the
    // one main() signs in this is "backup/PC-a11ce0/ dir".
    const QString pc = "backup/PC-" + QString::fromStdString(g_alice.uuid).left(6) + "/ dir";
    QTest::newRow("no client filter") << false << QStringList{}
                                      << QStringList{pc, "backup/手机/ dir"};
    QTest::newRow("computers") << true << QStringList{"win"} << QStringList{pc};
    // No android client is registered, so asking for both kinds still gives just the one ios
    // phone.
    QTest::newRow("phones") << true << QStringList{"ios", "android"} << QStringList{"backup/手机/ dir"};
    // A filter that names no client must give an empty list. It must not be taken for a missing
    // filter, which lists both folders as in the first row.
    QTest::newRow("empty filter") << true << QStringList{} << QStringList{};
}

void ApiBoxsimTest::backupRootByClient()
{
    QFETCH(bool, filtered);
    QFETCH(QStringList, clients);
    QFETCH(QStringList, expected);
    // The constructor without a client list stands for "no filter"; passing an empty list to the
    // other one would test the last row twice.
    auto *thread = filtered
        ? new FileInfoListThread(0, clients, "backup/", "backup", "all", "name_asc", 0, 200)
        : new FileInfoListThread(0, "backup/", "backup", "all", "name_asc", 0, 200);
    const Outcome o = run(thread, &FileInfoListThread::myfinished);
    QVERIFY(!o.error);
    QStringList got;
    for (const FileInfo &f : o.args.value(0).value<FileInfoList>())
        got << f.clientPath + (f.dir ? " dir" : "");
    QCOMPARE(got, expected);
    // The root itself is never sent as a path.
    QVERIFY(!g_sim->requests().back().body.empty());
    // A search in an empty body would pass as well, hence the check before it.
    QVERIFY(g_sim->requests().back().body.find("\"path\"") == std::string::npos);
}

void ApiBoxsimTest::safeboxRootShowsOnlyOwnSafebox()
{
    const Outcome o = run(new FileInfoListThread(2, "safebox/", "safebox/", "all", "none", 0, 200),
                          &FileInfoListThread::myfinished);
    QVERIFY(!o.error);
    const FileInfoList list = o.args.value(0).value<FileInfoList>();
    // main() created a safebox for alice and one for bob, so a single row shows that the other
    // user's was left out.
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.first().uid, QString::fromStdString(g_alice.uid).toInt());
    QVERIFY(list.first().clientPath.startsWith("safebox/"));
    QVERIFY(list.first().clientPath.endsWith("/"));
    // Bob sees his own one of the same two.
    signInAs(g_bob);
    // The arguments are the same as for alice; the session alone decides whose safebox is listed.
    const Outcome b = run(new FileInfoListThread(2, "safebox/", "safebox/", "all", "none", 0, 200),
                          &FileInfoListThread::myfinished);
    QCOMPARE(b.args.value(0).value<FileInfoList>().size(), 1);
    QCOMPARE(b.args.value(0).value<FileInfoList>().first().uid, QString::fromStdString(g_bob.uid).toInt());
}

void ApiBoxsimTest::newFolderDeleteRename()
{
    Outcome o = run(new CreateDirThread("share/work", 0), &CreateDirThread::myfinished);
    QVERIFY2(!o.error, qPrintable(o.args.value(1).toString()));
    QVERIFY(QFileInfo(onDisk("share/work")).isDir());
    // Put straight into the double, so that the rename and the deletion below don't depend on an
    // upload.
    g_sim->putFile("share/work/a.txt", "a");
    g_sim->putFile("share/work/b.txt", "b");

    o = run(new RenameThread("share/work/a.txt", "c.txt"), &RenameThread::myfinished);
    QVERIFY2(!o.error, qPrintable(o.args.value(1).toString()));
    QVERIFY(QFile::exists(onDisk("share/work/c.txt")));
    QVERIFY(!QFile::exists(onDisk("share/work/a.txt")));
    // The literal stands for share\\work\\a.txt in the body, which is share\work\a.txt after JSON
    // escaping: the old path travels with backslashes. The last recorded request is the rename, as
    // long as this is read before another thread runs.
    QCOMPARE(QString::fromStdString(g_sim->requests().back().body).count("share\\\\work\\\\a.txt"), 1);

    // Deletes the renamed file along with the untouched one, so the new name has to work as a path
    // in later requests.
    o = run(new DelFileThread({"share/work/b.txt", "share/work/c.txt"}), &DelFileThread::myfinished);
    QVERIFY2(!o.error, qPrintable(o.args.value(1).toString()));
    QVERIFY(!QFile::exists(onDisk("share/work/b.txt")));
    QVERIFY(!QFile::exists(onDisk("share/work/c.txt")));

    // Neither name exists. The error signal carries the box's code first and the text for the user
    // second.
    o = run(new RenameThread("share/work/none.txt", "x.txt"), &RenameThread::myfinished);
    QVERIFY(o.error);
    QCOMPARE(o.args.value(0).toInt(), -40004);
    QCOMPARE(o.args.value(1).toString(), QStringLiteral("不存在"));
}

void ApiBoxsimTest::renameOfAFileInUse()
{
    g_sim->putFile("share/busy.txt", "b");
    // Nothing really holds the file open: the double is told to refuse with this code, and the
    // test checks which text the thread makes of it.
    g_sim->setFault("/nexum/v1/file:manage", boxsim::Fault{-40000});
    const Outcome o = run(new RenameThread("share/busy.txt", "c.txt"), &RenameThread::myfinished);
    QVERIFY(o.error);
    QCOMPARE(o.args, (QVariantList{-40000, QStringLiteral("文件正在使用")}));
}

void ApiBoxsimTest::moveAndCopy()
{
    g_sim->putFile("share/m/a.jpg", "pic");
    QVERIFY(QDir().mkpath(onDisk("share/target")));
    // The signal is overloaded, so its address is ambiguous until the three-argument form is
    // chosen. Its arguments are whether this was a move, whether it succeeded, and a text. run()
    // doesn't fit here, since success and failure come through this one signal.
    const auto result = qOverload<bool, bool, QString>(&OperateFileThread::OnOperateFileResultSignal);

    // The third constructor argument chooses between copying (false) and moving (true). The source
    // has to survive the copy, because the move below uses it again.
    auto *copy = new OperateFileThread("share/m/a.jpg", "share/target", false, 0);
    QSignalSpy copied(copy, result);
    QVERIFY(runUntilDeleted(copy));
    QCOMPARE(copied.count(), 1);
    QCOMPARE(copied.first(), (QVariantList{false, true, QString()}));
    QVERIFY(QFile::exists(onDisk("share/target/a.jpg")));
    QVERIFY(QFile::exists(onDisk("share/m/a.jpg")));

    QVERIFY(QDir().mkpath(onDisk("share/moved")));
    auto *move = new OperateFileThread("share/m/a.jpg", "share/moved", true, 0);
    QSignalSpy moved(move, result);
    QVERIFY(runUntilDeleted(move));
    QCOMPARE(moved.count(), 1);
    QCOMPARE(moved.first().value(0).toBool(), true);
    QCOMPARE(moved.first().value(1).toBool(), true);
    QVERIFY(!moved.first().value(2).toString().isEmpty()); // the box's id, sent as a text
    QVERIFY(QFile::exists(onDisk("share/moved/a.jpg")));
    QVERIFY(!QFile::exists(onDisk("share/m/a.jpg")));

    // The move above took the source away, so the same request now fails; the text then holds the
    // error message instead of an id.
    auto *again = new OperateFileThread("share/m/a.jpg", "share/moved", true, 0);
    QSignalSpy failed(again, result);
    QVERIFY(runUntilDeleted(again));
    QCOMPARE(failed.first(), (QVariantList{true, false, QStringLiteral("不存在")}));
}

void ApiBoxsimTest::attributes()
{
    g_sim->putFile("share/attr/a.bin", std::string(1000, 'a'));
    g_sim->putFile("share/attr/sub/b.bin", std::string(24, 'b'));
    Outcome o = run(new FileAttributesThread("share/attr/a.bin"), &FileAttributesThread::myfinished);
    QVERIFY2(!o.error, qPrintable(o.args.value(1).toString()));
    QCOMPARE(o.args.value(1).toString(), QStringLiteral("a.bin"));
    // The size arrives as a double, which holds whole numbers exactly up to 2^53.
    QCOMPARE(o.args.value(2).toDouble(), 1000.0);
    o = run(new GetDirAttributes("share/attr"), &GetDirAttributes::myfinished);
    QVERIFY2(!o.error, qPrintable(o.args.value(1).toString()));
    // 1000 + 24 bytes give 1024, followed by one subfolder and two files. The file in sub/ counts
    // too, so the totals cover the whole tree.
    QCOMPARE(o.args, (QVariantList{1024.0, 1, 2}));
}

void ApiBoxsimTest::shareTwiceIsRefused()
{
    const QStringList paths{"/home/alice/照片", "/home/alice/a.txt"};
    Outcome o = run(new OperateShareListThread("add", paths, QString()), &OperateShareListThread::myfinished);
    // The list is compared whole: it would be empty had the thread sent no signal or two.
    QCOMPARE(o.args, QVariantList{true});
    const boxsim::RequestRecord record = g_sim->requests().back();
    QCOMPARE(QString::fromStdString(record.path), QStringLiteral("/nexum/v1/sys"));
    QCOMPARE(QString::fromStdString(record.apiMethod), QStringLiteral("share"));
    // The name passed above is a null string, and then the key must be left out of the request
    // altogether.
    QVERIFY(record.body.find("\"name\"") == std::string::npos);
    // The first path is already shared by the request above, so this one is refused even though it
    // names fewer paths.
    o = run(new OperateShareListThread("add", {paths.first()}, QString()), &OperateShareListThread::myfinished);
    QVERIFY(o.error);
    QCOMPARE(o.args, (QVariantList{-40005, QStringLiteral("共享文件/文件夹已经存在。")}));
}

void ApiBoxsimTest::backupClientList()
{
    const Outcome o = run(new BakUserListThread, &BakUserListThread::myfinished);
    QVERIFY(!o.error);
    const QuorixPC::UuidnameInfoList clients = o.args.value(0).value<QuorixPC::UuidnameInfoList>();
    QStringList got;
    for (const QuorixPC::UuidnameInfo &c : clients)
        got << c.uuid + '|' + c.client + '|' + c.displayName;
    // The order of the clients isn't part of the check, so both lists are sorted. Sorting would
    // also hide where the "all" entry stood, which is why its first place is checked on the
    // unsorted list.
    got.sort();
    QStringList expected{"all||所有设备", "f00d1|ios|手机",
                         QString::fromStdString(g_alice.uuid) + "|win|PC-" + QString::fromStdString(g_alice.uuid).left(6)};
    expected.sort();
    QCOMPARE(clients.first().uuid, QStringLiteral("all"));
    QCOMPARE(got, expected);
}

// The first four columns describe the fault the double plays; the last two are the code and text
// that myerror must carry.
void ApiBoxsimTest::faults_data()
{
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<int>("body");
    QTest::addColumn<bool>("stall");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    using B = boxsim::Fault::Body;
    // The body is still readable JSON, so the box's own code counts and the HTTP status 500
    // doesn't replace it.
    QTest::newRow("refusal in a 500 reply") << -40003 << 500 << int(B::Normal) << false << -40003
                                            << QStringLiteral("无权限");
    // An HTML page holds no code of the box, so the thread reports 0 with the general text for a
    // failed listing. The empty reply below ends the same way.
    QTest::newRow("html page") << 0 << 502 << int(B::NotJson) << false << 0
                               << QStringLiteral("获取文件列表失败");
    QTest::newRow("empty reply") << 0 << 0 << int(B::Empty) << false << 0 << QStringLiteral("获取文件列表失败");
    // Here the code is curl's own number for a timeout, 28, as no reply came at all. The row lasts
    // as long as the client's wait, which main() shortens.
    QTest::newRow("silent box") << 0 << 0 << int(B::Normal) << true << int(CURLE_OPERATION_TIMEDOUT)
                                << QStringLiteral("网络连接失败");
}

void ApiBoxsimTest::faults()
{
    QFETCH(int, errorCode);
    QFETCH(int, httpStatus);
    QFETCH(int, body);
    QFETCH(bool, stall);
    QFETCH(int, code);
    QFETCH(QString, text);
    boxsim::Fault fault;
    fault.errorCode = errorCode;
    fault.httpStatus = httpStatus;
    // The column is a plain int, because a test data column of the enum type would first need a
    // metatype declaration.
    fault.body = boxsim::Fault::Body(body);
    fault.stall = stall;
    g_sim->setFault("/nexum/v1/file:list", fault);
    const Outcome o = run(new FileInfoListThread(1, "share/docs", "share/docs", "all", "none", 0, 200),
                          &FileInfoListThread::myfinished);
    QVERIFY(o.deleted);
    QCOMPARE(o.signalCount, 1);
    QVERIFY(o.error);
    QCOMPARE(o.args, (QVariantList{code, text}));
}

void ApiBoxsimTest::expiredSession()
{
    g_sim->expireToken(g_alice.accessToken);
    // The refusal goes two ways: to the creator through myerror, and once to the program as a
    // whole through the shared error handler.
    QSignalSpy tokens(&g_errorHandle, &ErrorHandle::tokentimeout);
    const Outcome o = run(new FileInfoListThread(1, "share/docs", "share/docs", "all", "none", 0, 200),
                          &FileInfoListThread::myfinished);
    QVERIFY(o.error);
    QCOMPARE(o.args.value(0).toInt(), -40001);
    QCOMPARE(tokens.count(), 1);
    // Later tests sign in with g_alice, and the old token would make each of their requests fail.
    // The uuid stays the same, so the new session belongs to the same client.
    g_alice = g_sim->signIn("alice", g_alice.uuid);
}

// The cloud is reached over TLS with the peer verified against the double's CA from the settings.
void ApiBoxsimTest::cloudOverVerifiedTls()
{
    const QByteArray url = (TessaroSettings::get().cloudBaseUrl() + "v2/device/status?sn="
                            + QString::fromStdString(g_sim->serial())).toUtf8();
    // Starts at -1 so that the 0 checked below must have been written by the call.
    int code = -1, status = 0;
    const QByteArray reply = NetWorkBase::httpsGet(url, &code, &status, 10);
    QCOMPARE(code, 0);
    QCOMPARE(status, 200);
    QVERIFY(reply.contains("\"result\":true"));
    // Requests to the cloud and to the box land in the same record, so the server name is checked
    // before the headers.
    const boxsim::RequestRecord record = g_sim->requests().back();
    QCOMPARE(QString::fromStdString(record.server), QStringLiteral("cloud"));
    QCOMPARE(record.headers.count("User-Agent"), size_t(0));
    QCOMPARE(QString::fromStdString(record.headers.at("Content-Type")),
             QStringLiteral("application/x-www-form-urlencoded"));
}

void ApiBoxsimTest::avatars()
{
    g_sim->setAvatar(g_alice.uid, "PNGBYTES");
    // Returns "none" when no signal came, which keeps silence apart from a signal with empty
    // bytes. The creator sees a difference between the two: a user without a picture gives one
    // signal, a refused or failed download gives none.
    auto fetch = [](const QString &uid, int *signalCount) {
        auto *thread = new downloadUserAvatat(uid);
        QSignalSpy loaded(thread, &downloadUserAvatat::loadover);
        runUntilDeleted(thread);
        *signalCount = loaded.count();
        return loaded.isEmpty() ? QByteArray("none") : loaded.first().value(0).toByteArray();
    };
    int count = 0;
    // These eight bytes are no picture and still arrive unchanged, so the thread does not insist
    // that what it passes on can be decoded.
    QCOMPARE(fetch(QString::fromStdString(g_alice.uid), &count), QByteArray("PNGBYTES"));
    QCOMPARE(count, 1);
    // No picture: the box answers 400, the creator gets empty bytes.
    QCOMPARE(fetch(QString::fromStdString(g_bob.uid), &count), QByteArray());
    QCOMPARE(count, 1);
    // A picture far too large says nothing either: by its bytes, or by the size its header
    // announces (checked before anything decodes it).
    g_sim->setAvatar(g_alice.uid, std::string(9 * 1024 * 1024, 'x'));
    QCOMPARE(fetch(QString::fromStdString(g_alice.uid), &count), QByteArray("none"));
    QCOMPARE(count, 0);
    // A PNG header announcing 30000 x 30000 pixels (the rest of the picture never matters).
    QImage two(2, 2, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels, so it is filled before it is saved.
    two.fill(Qt::gray);
    QByteArray smallPng;
    {
        // The inner block closes the buffer before its bytes are used.
        QBuffer buffer(&smallPng);
        buffer.open(QIODevice::WriteOnly);
        two.save(&buffer, "PNG");
    }
    QByteArray hugePng = smallPng;
    // A PNG starts with an 8-byte signature, then 4 bytes of chunk length and 4 of chunk type, so
    // the width lies at offset 16 and the height at 20, each in four bytes with the highest first.
    // 30000 is 0x7530, written as 00 00 75 30.
    for (int at : {16, 20}) {
        hugePng[at] = 0;
        hugePng[at + 1] = 0;
        hugePng[at + 2] = char(30000 >> 8);
        hugePng[at + 3] = char(30000 & 0xff);
    }
    g_sim->setAvatar(g_alice.uid, hugePng.toStdString());
    QCOMPARE(fetch(QString::fromStdString(g_alice.uid), &count), QByteArray("none"));
    QCOMPARE(count, 0);
    // The same picture without the changed header passes, which shows that the announced size
    // caused the refusal and not the format.
    const std::string small = smallPng.toStdString();
    g_sim->setAvatar(g_alice.uid, small);
    QCOMPARE(fetch(QString::fromStdString(g_alice.uid), &count), QByteArray::fromStdString(small));
    // In two steps: the download refuses only the bytes; the decoding refuses the announced size
    // before decoding anything.
    const QByteArray smallUrl = downloadUserAvatat::urlFor(QString::fromStdString(g_alice.uid));
    QByteArray bytes;
    QVERIFY(downloadUserAvatat::fetchBytes(smallUrl, &bytes));
    QCOMPARE(downloadUserAvatat::decode(bytes).size(), QSize(2, 2));
    // The URL is built from the user and not from the picture, so the one made above now returns
    // the changed header.
    g_sim->setAvatar(g_alice.uid, hugePng.toStdString());
    QVERIFY(downloadUserAvatat::fetchBytes(smallUrl, &bytes));
    QVERIFY(downloadUserAvatat::decode(bytes).isNull());
    QVERIFY(downloadUserAvatat::decode(QByteArray("no picture")).isNull());
    // A picture in a format no profile picture needs is not decoded at all, however small.
    QVERIFY(downloadUserAvatat::decode(QByteArray("P6\n2 2\n255\n") + QByteArray(12, '\x7f')).isNull());
    // This time the refusal already happens in the first step, since the number of bytes itself is
    // too large.
    g_sim->setAvatar(g_alice.uid, std::string(9 * 1024 * 1024, 'x'));
    QVERIFY(!downloadUserAvatat::fetchBytes(smallUrl, &bytes));
    // Puts the acceptable picture back, so that the silence checked below can come only from the
    // closed port.
    g_sim->setAvatar(g_alice.uid, small);
    // A failed download says nothing.
    g_config.sessionInfo.port = QString::number(RawHttpPeer::closedPort());
    QCOMPARE(fetch(QString::fromStdString(g_alice.uid), &count), QByteArray("none"));
    QCOMPARE(count, 0);
}

// Fifty request threads of several kinds at once: each delivers exactly one signal on the GUI
// thread and deletes itself.
void ApiBoxsimTest::manyRequestsAtOnce()
{
    // Four kinds take turns by i % 4, so kinds 0 and 1 get 13 threads each and kinds 2 and 3 get
    // 12.
    constexpr int kThreads = 50;
    // These counters need no lock: the slots that change them run on the GUI thread, and a
    // violation of that would show in offThread.
    QHash<QThread *, int> delivered;
    int alive = 0;
    bool offThread = false;
    QThread *const gui = QThread::currentThread();
    for (int i = 0; i < kThreads; ++i) {
        RequestThread *thread = nullptr;
        // Makes a slot for one thread. The pointer is captured by value, because the parameter is
        // gone when the slot runs; the counters are captured by reference and outlive the slots as
        // long as the wait below ends with all threads deleted.
        auto count = [&, i](QThread *t) {
            return [&, t] {
                offThread |= QThread::currentThread() != gui;
                ++delivered[t];
            };
        };
        switch (i % 4) {
        case 0: {
            auto *t = new FileInfoListThread(1, "share/docs", "share/docs", "all", "none", 0, 200);
            connect(t, &FileInfoListThread::myfinished, this, count(t));
            // Success and error count alike, since the test is about one delivery for each thread
            // and not about the outcome.
            connect(t, &FileInfoListThread::myerror, this, count(t));
            thread = t;
            break;
        }
        case 1: {
            auto *t = new GetDirAttributes("share/docs");
            connect(t, &GetDirAttributes::myfinished, this, count(t));
            connect(t, &GetDirAttributes::myerror, this, count(t));
            thread = t;
            break;
        }
        case 2: {
            auto *t = new BakUserListThread;
            connect(t, &BakUserListThread::myfinished, this, count(t));
            connect(t, &BakUserListThread::myerror, this, count(t));
            thread = t;
            break;
        }
        case 3: {
            // Each thread creates a folder of its own (d3, d7, up to d47), so they don't fail over
            // the same name.
            auto *t = new CreateDirThread(QStringLiteral("share/parallel/d%1").arg(i), 0);
            connect(t, &CreateDirThread::myfinished, this, count(t));
            connect(t, &CreateDirThread::myerror, this, count(t));
            thread = t;
            break;
        }
        }
        // Entered with 0 before the start, so that a thread which never reports shows up as 0 and
        // isn't simply missing.
        delivered[thread] = 0;
        ++alive;
        connect(thread, &QObject::destroyed, this, [&] { --alive; });
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->start();
    }
    // Runs the event loop, which the loop above never did: queued results and deferred deletions
    // are handled only from here on. A thread's result is queued before its finished(), so once
    // nothing is alive the counts are complete.
    QTRY_COMPARE_WITH_TIMEOUT(alive, 0, 60000);
    QVERIFY(!offThread);
    // No thread is deleted while others are still being created, so no address is used twice and
    // each thread has its own entry.
    QCOMPARE(delivered.size(), kThreads);
    for (int n : qAsConst(delivered))
        QCOMPARE(n, 1);
}

// Written out instead of using Qt Test's own main macro, because the double, the users and the
// settings have to be ready before the first test runs.
int main(int argc, char **argv)
{
    BoxDoubleProgram program(argc, argv);
    boxsim::BoxSim &sim = program.sim();
    g_sim = &sim;
    sim.addUser("alice");
    sim.addUser("bob");
    // Signing in needs the users added above, and the calls below need the uids it returns. The
    // first six characters of alice's uuid reappear in the name of her backup folder.
    g_alice = sim.signIn("alice", "a11ce0000000000000000000000000a1");
    g_bob = sim.signIn("bob", "b0b000000000000000000000000000b0");
    sim.addBackupClient(g_alice.uid, "f00d1", "ios", "手机");
    sim.createSafebox(g_alice.uid, g_alice.uuid);
    sim.createSafebox(g_bob.uid, g_bob.uuid);
    // folderListings expects exactly these files and folders, so an addition here has to be added
    // to its rows as well.
    sim.putFile("share/readme.txt", "hello");
    sim.putFile("share/docs/a.pdf", "%PDF");
    sim.putFile("share/docs/照片.jpg", "jpeg");
    sim.putFile("share/docs/old/x.txt", "x");

    // The settings are read once: the cloud's address and CA, and long waits shortened tenfold.
    program.pointCloudAtDouble();
    qputenv("TESSARO_TEST_WAIT_DIVISOR", "10");

    // Created on the main thread, so slots connected with it as context run there, which
    // manyRequestsAtOnce relies on.
    ApiBoxsimTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_api_boxsim.moc"
