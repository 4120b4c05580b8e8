// The listings' request bodies and field mapping, against a peer that answers with exactly the
// reply a case needs (the loosely typed forms real boxes send).
#include "FileDBThread.h"
#include "FileInfoListThread.h"
#include "FileRecords.h"
#include "GlobalConfig.h"
#include "MetaTypes.h"
#include "RawHttpPeer.h"
#include "SearchFileInfoListThread.h"
#include "ThreadRun.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <curl/curl.h>

using QuorixPC::FileInfo;
using QuorixPC::FileInfoList;

namespace {

// The body starts four bytes after the start of the blank line's CR LF CR LF. An empty or
// unreadable request gives an empty object, so the caller's comparisons fail instead of the parse.
QJsonObject bodyOf(const QByteArray &request)
{
    return QJsonDocument::fromJson(request.mid(request.indexOf("\r\n\r\n") + 4)).object();
}

// Writes path, clientPath, name, type, folder mark, size, uid, gid, displayTime, udelete and id,
// in that order, for the expected strings of folderMapping. The size is printed with no decimals,
// which rounds: 1234.9 would show as 1235, so an expected 1234 proves that the client itself cut
// the fraction.
QString describe(const FileInfo &f)
{
    return QStringList{f.path, f.clientPath, f.name, f.type, f.dir ? "dir" : "-",
                       QString::number(f.size, 'f', 0), QString::number(f.uid),
                       QString::number(f.gid), QString::number(f.displayTime, 'g', 12),
                       QString::number(f.udelete), QString::number(f.id)}
        .join('|');
}

// Puts displayTime beside the three times it can be taken from, so a row shows which one was
// chosen.
QString describeMedia(const FileInfo &f)
{
    return QStringList{f.path, f.clientPath, QString::number(f.displayTime, 'g', 12),
                       QString::number(f.cttime, 'g', 12), QString::number(f.modtime, 'g', 12),
                       QString::number(f.sttime, 'g', 12), QString::number(f.duration),
                       f.artist, f.album_name, QString::number(f.udelete)}
        .join('|');
}

// data is any JSON value, not just an object; a row passes a quoted string to test a reply whose
// data has the wrong type.
QByteArray reply(const QByteArray &data)
{
    return R"({"result":true,"data":)" + data + "}";
}

// The defaults describe a run that delivered nothing; pages starts at -1 so that it cannot be
// mistaken for a delivered count of 0.
struct Delivered
{
    bool ok = false;
    FileInfoList list;
    int pages = -1;
    int errors = 0;
};

// Runs a request thread to its end and takes the list and page count from its signal. The spies
// are set up before the run so that no signal is missed, and they keep what they recorded after
// the thread object is gone, which is why nothing is read from the thread afterwards.
template <class Thread>
Delivered run(Thread *thread)
{
    QSignalSpy finished(thread, &Thread::myfinished);
    QSignalSpy error(thread, &Thread::myerror);
    Delivered d;
    d.ok = runUntilDeleted(thread);
    d.errors = error.count();
    // Success needs exactly one finished signal. With none or several, ok becomes false even if
    // the thread ended and was deleted in time.
    if (finished.count() == 1) {
        d.list = finished.first().at(0).template value<FileInfoList>();
        d.pages = finished.first().at(1).toInt();
    } else {
        d.ok = false;
    }
    return d;
}

} // namespace

// Qt Test calls initTestCase once and init before each data row. Every row therefore has a peer of
// its own, and the first request recorded there is the one its own thread sent.
class ListingsPeerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { curl_global_cleanup(); }
    void init();

    void folderRequest_data();
    void folderRequest();
    void folderRequestBytes();
    void folderMapping_data();
    void folderMapping();
    void categoryRequest_data();
    void categoryRequest();
    void categoryMapping_data();
    void categoryMapping();
    void searchRequestAndMapping();

private:
    // Replaced by init for each row, together with the port the client is told to use.
    std::unique_ptr<RawHttpPeer> m_peer;
};

void ListingsPeerTest::initTestCase()
{
    // curl's global set-up has to happen before the request threads use it, so it is done once
    // here and undone in cleanupTestCase.
    curl_global_init(CURL_GLOBAL_ALL);
    // The signal spies can record a file list only if its type is known to Qt's meta-type system,
    // so this comes before the first run.
    QuorixPC::registerMetaTypes();
    // Replies are logged whole at debug level; keep the test output readable.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
        if (type != QtDebugMsg)
            fprintf(stderr, "%s\n", qPrintable(msg));
    });
}

void ListingsPeerTest::init()
{
    // A new peer drops the requests and the reply of the row before. The settings below must
    // follow it, since the port is known once the peer exists.
    m_peer = std::make_unique<RawHttpPeer>();
    g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
    g_config.sessionInfo.port = QString::number(m_peer->port());
    g_config.sessionInfo.token = QStringLiteral("tok123");
    // The safebox rows depend on this value: entries of uid 7 are the user's own.
    g_config.sessionInfo.uid = QStringLiteral("7");
    // categoryRequest changes this setting, so it is put back for each row; the search test relies
    // on "docall" as well.
    g_config.fileType = QStringLiteral("docall");
}

void ListingsPeerTest::folderRequest_data()
{
    // withClients selects the constructor that takes a client list. params is the complete object
    // expected, so a member absent from it must be absent from the request.
    QTest::addColumn<int>("area");
    QTest::addColumn<bool>("withClients");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("params");

    QTest::newRow("backup root sends no path")
        << 0 << true << "backup/"
        << QByteArray(R"({"area":0,"client":["win","ios"],"ftype":"all","num":200,"order":"name_asc","page":3})");
    QTest::newRow("share root sends no path")
        << 1 << false << "share/"
        << QByteArray(R"({"area":1,"ftype":"all","num":200,"order":"name_asc","page":3})");
    QTest::newRow("safebox root sends no path")
        << 2 << false << "safebox/"
        << QByteArray(R"({"area":2,"ftype":"all","num":200,"order":"name_asc","page":3})");
    QTest::newRow("empty path sends no path")
        << 1 << false << ""
        << QByteArray(R"({"area":1,"ftype":"all","num":200,"order":"name_asc","page":3})");
    QTest::newRow("a folder is sent as given")
        << 1 << false << "share/x/照片"
        << QByteArray(R"({"area":1,"ftype":"all","num":200,"order":"name_asc","page":3,"path":"share/x/照片"})");
    // An empty list given by the caller still appears as "client":[], unlike the constructor
    // without clients, which sends no such member.
    QTest::newRow("empty client list is sent")
        << 0 << true << "backup/pc"
        << QByteArray(R"({"area":0,"client":[],"ftype":"all","num":200,"order":"name_asc","page":3,"path":"backup/pc"})");
}

void ListingsPeerTest::folderRequest()
{
    QFETCH(int, area);
    QFETCH(bool, withClients);
    QFETCH(QString, path);
    QFETCH(QByteArray, params);
    // Only the backup root row names clients; the other row that uses the client constructor gets
    // the empty list from here.
    const QStringList clients = path == "backup/" ? QStringList{"win", "ios"} : QStringList{};
    auto *thread = withClients
        ? new FileInfoListThread(area, clients, path, "x", "all", "name_asc", 3, 200)
        : new FileInfoListThread(area, path, "x", "all", "name_asc", 3, 200);
    QVERIFY(run(thread).ok);
    // value(0) gives an empty array if no request arrived, so the next check fails cleanly instead
    // of reading past the end of the list.
    const QByteArray request = m_peer->requests().value(0);
    QVERIFY(request.startsWith("POST /nexum/v1/file HTTP/1.1\r\n"));
    const QJsonObject body = bodyOf(request);
    QCOMPARE(body.value("method").toString(), QStringLiteral("list"));
    QCOMPARE(body.value("session").toString(), QStringLiteral("tok123"));
    // Comparing parsed objects ignores member order and spacing but fails on an extra or missing
    // member. The exact bytes are the concern of folderRequestBytes.
    QCOMPARE(body.value("params").toObject(), QJsonDocument::fromJson(params).object());
}

// The box reads the envelope as the client always wrote it: indented by four, keys sorted.
void ListingsPeerTest::folderRequestBytes()
{
    QVERIFY(run(new FileInfoListThread(1, "share/a", "share/a", "all", "none", 0, 200)).ok);
    const QByteArray request = m_peer->requests().value(0);
    // The newline after the last brace is part of the body, and page 0 and order "none" are
    // written out rather than omitted.
    const QByteArray expected = "{\n"
                                "    \"method\": \"list\",\n"
                                "    \"params\": {\n"
                                "        \"area\": 1,\n"
                                "        \"ftype\": \"all\",\n"
                                "        \"num\": 200,\n"
                                "        \"order\": \"none\",\n"
                                "        \"page\": 0,\n"
                                "        \"path\": \"share/a\"\n"
                                "    },\n"
                                "    \"session\": \"tok123\"\n"
                                "}\n";
    QCOMPARE(request.mid(request.indexOf("\r\n\r\n") + 4), expected);
}

void ListingsPeerTest::folderMapping_data()
{
    // path is the folder asked of the box, clientFolder the one the client's paths are built on.
    // expected holds one describe() line per record, in the order of the reply.
    QTest::addColumn<int>("area");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("clientFolder");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("pages");

    QTest::newRow("backup root in area 0 uses names")
        << 0 << "backup/" << "backup"
        << QByteArray(R"({"pages":2,"files":[
             {"id":4,"name":"a.txt","path":"backup\\pc\\a.txt","type":"txt","size":10,"modtime":100,"uid":7,"gid":1},
             {"id":5,"name":"d","path":"backup\\pc\\d","type":"dir","size":0,"modtime":"200.5"}]})")
        << QStringList{"backup/pc/a.txt|backup/a.txt|a.txt|txt|-|10|7|1|100|0|4",
                       "backup/pc/d|backup/d/|d|dir|dir|0|0|0|200.5|0|5"}
        << 2;
    // The name "n" and the path's last component "m" differ on purpose: the result backup/pc/n/
    // shows that the name was used. The slash that already ends clientFolder is not doubled.
    QTest::newRow("area 0 folder uses names too")
        << 0 << "backup/pc" << "backup/pc/"
        << QByteArray(R"({"pages":1,"files":[{"name":"n","path":"elsewhere\\m","type":"dir"}]})")
        << QStringList{"elsewhere/m|backup/pc/n/|n|dir|dir|0|0|0|0|0|0"} << 1;
    // The reverse of the area 0 rows: name "other" is kept as the name, but the client path ends
    // in "y", taken from the path.
    QTest::newRow("share folder in area 1 uses the path's last component")
        << 1 << "share/x" << "share/x"
        << QByteArray(R"({"pages":1,"files":[{"name":"other","path":"share\\x\\y","type":"txt"}]})")
        << QStringList{"share/x/y|share/x/y|other|txt|-|0|0|0|0|0|0"} << 1;
    QTest::newRow("path without a slash gives an empty component")
        << 1 << "share/x" << "share/x"
        << QByteArray(R"({"pages":1,"files":[{"name":"y","path":"y","type":"txt"}]})")
        << QStringList{"y|share/x/|y|txt|-|0|0|0|0|0|0"} << 1;
    // The path arrives as share\x\d followed by two backslashes. The record keeps both as slashes,
    // while the component for the client path is found without them: share/x/d/.
    QTest::newRow("trailing slashes of a folder path are dropped")
        << 1 << "share/x" << "share/x/"
        << QByteArray(R"({"pages":1,"files":[{"name":"d","path":"share\\x\\d\\\\","type":"dir"}]})")
        << QStringList{"share/x/d//|share/x/d/|d|dir|dir|0|0|0|0|0|0"} << 1;
    // The component is empty, so the client folder's own slash serves as the folder's ending and
    // no second one is added.
    QTest::newRow("a folder whose path has no slash is the client folder itself")
        << 1 << "share/x" << "share/x/"
        << QByteArray(R"({"pages":1,"files":[{"name":"d","path":"d","type":"dir"}]})")
        << QStringList{"d|share/x/|d|dir|dir|0|0|0|0|0|0"} << 1;
    QTest::newRow("a folder's name ending in a slash gets no second one")
        << 0 << "backup/" << "backup"
        << QByteArray(R"({"pages":1,"files":[{"name":"n/","path":"backup\\n","type":"dir"}]})")
        << QStringList{"backup/n|backup/n/|n/|dir|dir|0|0|0|0|0|0"} << 1;
    QTest::newRow("a lone slash as path gives an empty component")
        << 1 << "share/x" << "share/x"
        << QByteArray(R"({"pages":1,"files":[{"name":"r","path":"\\","type":"dir"}]})")
        << QStringList{"/|share/x/|r|dir|dir|0|0|0|0|0|0"} << 1;
    // Text is accepted for size, uid and gid, but the id "9" and the udelete "1" become 0.
    // Fractions are cut from the size, 1234.9 to 1234 and -2.7 to -2, whereas an id of 2.5 or a
    // uid of 7.5 gives 0, as does text that is no number.
    QTest::newRow("loosely typed numbers")
        << 1 << "share/x" << "share/x"
        << QByteArray(R"({"pages":1,"files":[
             {"id":"9","name":"a","path":"share\\x\\a","size":"1234.9","uid":"7","gid":"3","udelete":1},
             {"id":2.5,"name":"b","path":"share\\x\\b","size":1e3,"uid":7,"gid":"g","udelete":"1"},
             {"name":"c","path":"share\\x\\c","size":-2.7,"uid":7.5,"modtime":"soon"}]})")
        << QStringList{"share/x/a|share/x/a|a||-|1234|7|3|0|1|0",
                       "share/x/b|share/x/b|b||-|1000|7|0|0|0|0",
                       "share/x/c|share/x/c|c||-|-2|0|0|0|0|0"}
        << 1;
    QTest::newRow("missing files keep the page count")
        << 1 << "share/x" << "share/x" << QByteArray(R"({"pages":4})") << QStringList{} << 4;
    QTest::newRow("files of the wrong type give an empty list")
        << 1 << "share/x" << "share/x" << QByteArray(R"({"pages":1,"files":{"name":"a"}})")
        << QStringList{} << 1;
    QTest::newRow("missing pages give 0")
        << 1 << "share/x" << "share/x"
        << QByteArray(R"({"files":[{"name":"a","path":"share\\x\\a"}]})")
        << QStringList{"share/x/a|share/x/a|a||-|0|0|0|0|0|0"} << 0;
    // The number 17 is treated like an object without members: all fields take their defaults, and
    // the empty path leaves the bare client folder share/x/.
    QTest::newRow("an element that is not an object gives a default record")
        << 1 << "share/x" << "share/x" << QByteArray(R"({"pages":1,"files":[17]})")
        << QStringList{"|share/x/|||-|0|0|0|0|0|0"} << 1;
    // With "result" true, data of the wrong type still ends in the finished signal, with no
    // records and 0 pages, not in an error.
    QTest::newRow("data without an object gives an empty list")
        << 1 << "share/x" << "share/x" << QByteArray(R"("nothing")") << QStringList{} << 0;
    // Only fdelete 1 removes an entry; 0 and a missing member both keep it.
    QTest::newRow("share root drops deleted shares")
        << 1 << "share/" << "share/"
        << QByteArray(R"({"pages":1,"files":[
             {"name":"gone","path":"share\\gone","type":"dir","fdelete":1},
             {"name":"kept","path":"share\\kept","type":"dir","fdelete":0},
             {"name":"plain","path":"share\\plain","type":"dir"}]})")
        << QStringList{"share/kept|share/kept/|kept|dir|dir|0|0|0|0|0|0",
                       "share/plain|share/plain/|plain|dir|dir|0|0|0|0|0|0"}
        << 1;
    QTest::newRow("deleted shares stay below the share root")
        << 1 << "share/kept" << "share/kept"
        << QByteArray(R"({"pages":1,"files":[{"name":"f","path":"share\\kept\\f","fdelete":1}]})")
        << QStringList{"share/kept/f|share/kept/f|f||-|0|0|0|0|0|0"} << 1;
    // Entries are matched against the session's uid, 7 from init. Both the number 7 and the text
    // "7" match; uid 8 and an entry without a uid are left out.
    QTest::newRow("safebox root shows only the user's own entries")
        << 2 << "safebox/" << "safebox/"
        << QByteArray(R"({"pages":1,"files":[
             {"name":"mine","path":"safebox\\7\\mine","type":"dir","uid":7},
             {"name":"theirs","path":"safebox\\8\\theirs","type":"dir","uid":8},
             {"name":"text uid","path":"safebox\\7\\t","type":"dir","uid":"7"},
             {"name":"no uid","path":"safebox\\n","type":"dir"}]})")
        << QStringList{"safebox/7/mine|safebox/mine/|mine|dir|dir|0|7|0|0|0|0",
                       "safebox/7/t|safebox/text uid/|text uid|dir|dir|0|7|0|0|0|0"}
        << 1;
    QTest::newRow("below the safebox root nothing is filtered")
        << 2 << "safebox/a" << "safebox/a"
        << QByteArray(R"({"pages":1,"files":[{"name":"x","path":"safebox\\a\\x","uid":8}]})")
        << QStringList{"safebox/a/x|safebox/a/x|x||-|0|8|0|0|0|0"} << 1;
}

void ListingsPeerTest::folderMapping()
{
    QFETCH(int, area);
    QFETCH(QString, path);
    QFETCH(QString, clientFolder);
    QFETCH(QByteArray, data);
    QFETCH(QStringList, expected);
    QFETCH(int, pages);
    m_peer->setReply(200, reply(data));
    const Delivered d = run(new FileInfoListThread(area, path, clientFolder, "all", "none", 0, 200));
    QVERIFY(d.ok);
    QStringList got;
    // The lists are compared as a whole, so a wrong order or a surplus record fails as well as a
    // wrong field.
    for (const FileInfo &f : d.list)
        got << describe(f);
    QCOMPARE(got, expected);
    QCOMPARE(d.pages, pages);
}

void ListingsPeerTest::categoryRequest_data()
{
    // setting goes into g_config.fileType and ftype to the thread. The rows show that the setting
    // matters when ftype is "docall", and that a uuid of "all" or an empty one is not sent.
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("ftype");
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<QByteArray>("params");

    QTest::newRow("all documents")
        << "docall" << "docall" << "all"
        << QByteArray(R"({"area":[0,1],"ftype":["doc","xls","txt","pdf","ppt"],"num":200,"order":"time_desc","page":1})");
    // "docall" together with the setting "pdf" sends the single string "pdf", not an array of one.
    QTest::newRow("one document kind from the setting")
        << "pdf" << "docall" << ""
        << QByteArray(R"({"area":[0,1],"ftype":"pdf","num":200,"order":"time_desc","page":1})");
    QTest::newRow("other categories as given")
        << "pdf" << "pic" << "c0ffee"
        << QByteArray(R"({"area":[0,1],"ftype":"pic","num":200,"order":"time_desc","page":1,"uuid":"c0ffee"})");
}

void ListingsPeerTest::categoryRequest()
{
    QFETCH(QString, setting);
    QFETCH(QString, ftype);
    QFETCH(QString, uuid);
    QFETCH(QByteArray, params);
    // Set after init has put the default back, so the change lasts for this row alone.
    g_config.fileType = setting;
    QVERIFY(run(new FileDBThread({0, 1}, uuid, ftype, "time_desc", 1, 200)).ok);
    const QJsonObject body = bodyOf(m_peer->requests().value(0));
    QVERIFY(m_peer->requests().value(0).startsWith("POST /nexum/v1/file HTTP/1.1\r\n"));
    QCOMPARE(body.value("method").toString(), QStringLiteral("listdb"));
    QCOMPARE(body.value("params").toObject(), QJsonDocument::fromJson(params).object());
}

void ListingsPeerTest::categoryMapping_data()
{
    QTest::addColumn<QString>("ftype");
    QTest::addColumn<QString>("order");
    QTest::addColumn<QString>("expected");

    // path|clientPath|displayTime|cttime|modtime|sttime|duration|artist|album|udelete
    QTest::newRow("pictures by shooting time") << "pic" << "sttime_desc"
                                               << "share/p/a.jpg|share/p/a.jpg|300|100|200|300|61|ar|al|0";
    // The reply's times are 100, 200 and 300, so the display time tells its source: 100 is cttime
    // here, where the shooting-time order gives 300, the sttime.
    QTest::newRow("pictures by creation time") << "pic" << "time_desc"
                                               << "share/p/a.jpg|share/p/a.jpg|100|100|200|300|61|ar|al|0";
    // The order asks for the shooting time, but for audio the display time stays cttime, 100: both
    // the picture category and that order are needed for sttime.
    QTest::newRow("music by shooting-time order") << "audio" << "sttime_asc"
                                                  << "share/p/a.jpg|share/p/a.jpg|100|100|200|300|61|ar|al|0";
}

void ListingsPeerTest::categoryMapping()
{
    QFETCH(QString, ftype);
    QFETCH(QString, order);
    QFETCH(QString, expected);
    // The reply sets udelete to 1 while the rows expect 0, because the category listing does not
    // take that member over. modtime is sent as text to show that it is still read as a number.
    m_peer->setReply(200, reply(R"({"pages":1,"files":[{"path":"share\\p\\a.jpg","cttime":100,
        "modtime":"200","sttime":300.0,"duration":61,"artist":"ar","album_name":"al","udelete":1}]})"));
    const Delivered d = run(new FileDBThread({1}, "all", ftype, order, 0, 200));
    QVERIFY(d.ok);
    QCOMPARE(d.list.size(), 1);
    QCOMPARE(describeMedia(d.list.first()), expected);
}

void ListingsPeerTest::searchRequestAndMapping()
{
    m_peer->setReply(200, reply(R"({"pages":1,"files":[{"path":"backup\\pc\\r.mp3","cttime":100,
        "modtime":200,"sttime":300,"duration":5,"artist":"ar","album_name":"al","udelete":1}]})"));
    // "docall" is expanded to the five document kinds here too, through the setting made by init.
    // The fourth argument, "all", leaves no trace in the expected params.
    const Delivered d = run(new SearchFileInfoListThread("报告", {"win"}, "backup/", "all", "docall", "name_asc"));
    QVERIFY(d.ok);
    const QByteArray request = m_peer->requests().value(0);
    // The search goes to /nexum/file, without the v1 of the other two listings.
    QVERIFY(request.startsWith("POST /nexum/file HTTP/1.1\r\n"));
    const QJsonObject body = bodyOf(request);
    QCOMPARE(body.value("method").toString(), QStringLiteral("searchdb"));
    QCOMPARE(body.value("params").toObject(),
             QJsonDocument::fromJson(R"({"client":["win"],"ftype":["doc","xls","txt","pdf","ppt"],
                 "num":200,"order":"name_asc","path":"backup/","pattern":"报告"})").object());
    QCOMPARE(d.list.size(), 1);
    // The search takes its display time from modtime, 200, and leaves artist, album and udelete at
    // their defaults although the reply has them. The client path is the box's path with its
    // slashes turned.
    QCOMPARE(describeMedia(d.list.first()), QStringLiteral("backup/pc/r.mp3|backup/pc/r.mp3|200|100|200|300|5|||0"));
}

QTEST_GUILESS_MAIN(ListingsPeerTest)
#include "tst_listings_peer.moc"
