// Replies a hostile box or cloud (or anyone on the plain-HTTP path) could send, end to end through
// the request threads against the box and cloud double: unreadable replies end with the request's
// failure text, never with "no error", and replies with repeated keys do not grow the client.
#include "BakUserListThread.h"
#include "ErrorHandle.h"
#include "FileDBThread.h"
#include "FileInfoListThread.h"
#include "GlobalConfig.h"
#include "MetaTypes.h"
#include "PeakRss.h"
#include "RawHttpPeer.h"
#include "SearchFileInfoListThread.h"
#include "ServerGetUserInfo.h"
#include "TessaroSettings.h"
#include "ThreadRun.h"

#include <boxsim/BoxSim.h>

#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QtTest>

#include <curl/curl.h>
#include <malloc.h>

#include <functional>

namespace {

boxsim::BoxSim *g_sim = nullptr;

struct Outcome
{
    bool deleted = false;
    int results = 0;
    int errors = 0;
    int code = -999;
    QString text;
};

template <class Thread>
Outcome run(Thread *thread)
{
    QSignalSpy ok(thread, &Thread::myfinished);
    QSignalSpy error(thread, &Thread::myerror);
    Outcome o;
    o.deleted = runUntilDeleted(thread, 60000);
    o.results = ok.count();
    o.errors = error.count();
    if (o.errors == 1) {
        o.code = error.first().at(0).toInt();
        o.text = error.first().at(1).toString();
    }
    return o;
}

// One request of a kind the table covers: its route at the double, how to run it, and the text it
// ends with for a reply it cannot read (JSON it cannot use, and text that is no JSON at all).
struct Request
{
    const char *name;
    std::string route;
    std::function<Outcome()> run;
    int unparsableCode;
    QString unparsableText;
    QString unusableText;
};

QList<Request> requests()
{
    return {
        {"listing", "/nexum/v1/file:list",
         [] { return run(new FileInfoListThread(1, "share/docs", "share/docs", "all", "none", 0, 200)); }, 0,
         QStringLiteral("获取文件列表失败"), QStringLiteral("获取文件列表失败")},
        {"backup list", "/nexum/v1/backup:list", [] { return run(new BakUserListThread); }, 0,
         QStringLiteral("操作备份文件夹失败"), QStringLiteral("操作备份文件夹失败")},
        {"cloud user information", "/corehub/api/v1/user/info",
         [] { return run(new ServerGetUserInfo(QStringLiteral("10001"))); }, 0, QStringLiteral("invalid response"),
         QStringLiteral("invalid response")},
    };
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(38);
    for (char &c : bytes)
        c = char(generator.generate() & 0xFF);
    return bytes;
}

// Resident memory of this process, in bytes, after the allocator gave back what it keeps free.
qint64 residentBytes()
{
    malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * 4096;
}

// About 1 MB of reply whose "data" repeats one key, each time with an object of two members.
QByteArray repeatedKeyReply()
{
    QByteArray body("{\"result\":true,\"data\":{");
    const QByteArray member("\"k\":{\"a\":1,\"b\":2},");
    while (body.size() < 1024 * 1024)
        body += member;
    body += "\"end\":0}}";
    return body;
}

// A listing reply of n entries of about 265 bytes each (113,141 of them make 30 MB). escapedKey:
// the first entry spells a member's name with an escape, which the one-pass reader leaves to the
// general one.
QByteArray listingOf(int n, bool escapedKey = false)
{
    QByteArray body("{\"result\":true,\"data\":{\"pages\":1,\"files\":[");
    body.reserve(n * 270 + 64);
    const QByteArray padding(70, 'x');
    for (int i = 0; i < n; ++i) {
        if (i > 0)
            body += ',';
        const QByteArray name = "f" + QByteArray::number(i) + padding + ".jpg";
        body += (i == 0 && escapedKey ? "{\"i\\u0064\":" : "{\"id\":") + QByteArray::number(i + 1)
            + ",\"name\":\"" + name + "\",\"path\":\"share/docs/" + name
            + "\",\"type\":\"pic\",\"size\":1000,\"modtime\":1700000000,\"uid\":1,\"gid\":1}";
    }
    body += "]}}";
    return body;
}

} // namespace

class HostileRepliesTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { g_sim->clearFaults(); }
    void unreadableReplies_data();
    void unreadableReplies();
    void repeatedKeysDoNotGrowTheClient();
    void overfullListingPages_data();
    void overfullListingPages();
};

void HostileRepliesTest::unreadableReplies_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("parses");

    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    const QByteArray deepObject = QByteArray("{\"result\":true,\"data\":") + QByteArray(100000, '[')
                                  + QByteArray(100000, ']') + '}';
    const QList<Request> all = requests();
    for (int i = 0; i < all.size(); ++i) {
        auto row = [&](const char *what) {
            return &QTest::newRow((QByteArray(all[i].name) + ": " + what).constData());
        };
        *row("not JSON") << i << QByteArray("<html><body>bad gateway</body></html>") << false;
        *row("JSON array") << i << QByteArray(R"([{"result":true,"data":{}}])") << true;
        *row("missing result") << i << QByteArray(R"({"data":{"pages":1,"files":[]}})") << true;
        *row("result of the wrong type") << i << QByteArray(R"({"result":"true","data":{}})") << true;
        *row("refusal without a code") << i << QByteArray(R"({"result":false,"error":{"msg":"x"}})") << true;
        *row("code of the wrong type") << i << QByteArray(R"({"result":false,"error":{"code":"abc"}})") << true;
        *row("repeated key") << i << QByteArray(R"({"result":true,"result":true,"data":{}})") << false;
        *row("10 MB of random bytes") << i << randomBytes(10 * 1024 * 1024) << false;
        *row("100,000 levels of nesting") << i << deep << false;
        *row("100,000 levels inside data") << i << deepObject << false;
    }
}

void HostileRepliesTest::unreadableReplies()
{
    QFETCH(int, request);
    QFETCH(QByteArray, body);
    QFETCH(bool, parses);
    const Request r = requests().at(request);
    boxsim::Fault fault;
    fault.replyBody = body.toStdString();
    g_sim->setFault(r.route, fault);
    QSignalSpy tokens(&g_errorHandle, &ErrorHandle::tokentimeout);

    QElapsedTimer clock;
    clock.start();
    const Outcome o = r.run();
    qInfo("%s: %lld ms", QTest::currentDataTag(), clock.elapsed());
    QVERIFY(o.deleted);
    QCOMPARE(o.results, 0);
    QCOMPARE(o.errors, 1);
    QCOMPARE(o.code, parses ? 0 : r.unparsableCode);
    QCOMPARE(o.text, parses ? r.unusableText : r.unparsableText);
    QVERIFY(o.text != QStringLiteral("没有错误"));
    QCOMPARE(tokens.count(), 0);
}

// Qt's parser would keep about 11 MB of every such reply for good; the client refuses them first.
// (The by-type listing, which writes no log line of its reply, so that the 1000 requests measure
// the reading of the reply and not the debug log.)
void HostileRepliesTest::repeatedKeysDoNotGrowTheClient()
{
    boxsim::Fault fault;
    fault.replyBody = repeatedKeyReply().toStdString();
    g_sim->setFault("/nexum/v1/file:listdb", fault);
    qint64 afterFirst = 0;
    for (int i = 0; i < 1000; ++i) {
        // The double keeps a record of every request; that memory is not the client's.
        g_sim->clearRequests();
        const Outcome o = run(new FileDBThread({1}, QString(), "all", "none", 0, 200));
        QVERIFY(o.deleted);
        QCOMPARE(o.errors, 1);
        QCOMPARE(o.code, 0);
        QCOMPARE(o.text, QStringLiteral("获取分类文件失败"));
        if (i == 0)
            afterFirst = residentBytes();
    }
    const qint64 afterAll = residentBytes();
    qInfo("resident after the first reply %lld KiB, after 1000 replies %lld KiB", afterFirst / 1024,
          afterAll / 1024);
    QVERIFY2(afterAll - afterFirst <= 10 * 1024 * 1024, qPrintable(QString::number(afterAll - afterFirst)));
}

void HostileRepliesTest::overfullListingPages_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("entries");
    QTest::addColumn<bool>("escapedKey");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("boundMb");
    const QString folder = QStringLiteral("获取文件列表失败");
    const QString category = QStringLiteral("获取分类文件失败");
    const QString search = QStringLiteral("搜索文件失败");
    // The folder listing reads its pages in one pass that stops at the first entry too many; the
    // others, and a page that pass cannot vouch for, are read whole first.
    QTest::newRow("folder listing, 30 MB page") << 0 << 113141 << false << folder << 64;
    QTest::newRow("folder listing, the page size exactly") << 0 << 200 << false << QString() << 64;
    QTest::newRow("folder listing, one entry too many") << 0 << 201 << false << folder << 64;
    QTest::newRow("folder listing, read whole") << 0 << 2000 << true << folder << 64;
    QTest::newRow("category listing, 30 MB page") << 1 << 113141 << false << category << 256;
    QTest::newRow("search, one entry too many") << 2 << 201 << false << search << 64;
}

// A page holds at most the entries asked for (200): a larger one ends the listing with its error
// text, and the folder listing refuses even a 30 MB page without building its entries.
void HostileRepliesTest::overfullListingPages()
{
    QFETCH(int, kind);
    QFETCH(int, entries);
    QFETCH(bool, escapedKey);
    QFETCH(QString, text);
    QFETCH(int, boundMb);
    // A peer of its own, which sends the reply from the one buffer it was given: what grows is
    // the client.
    RawHttpPeer peer;
    const QByteArray reply = listingOf(entries, escapedKey);
    peer.setReply(200, reply);
    const QString boxPort = g_config.sessionInfo.port;
    g_config.sessionInfo.port = QString::number(peer.port());
    malloc_trim(0);
    const qint64 before = resetPeakRssKb();
    QElapsedTimer clock;
    clock.start();
    Outcome o;
    int shown = -1;
    if (kind == 0) {
        auto *thread = new FileInfoListThread(1, "share/docs", "share/docs", "all", "none", 0, 200);
        QSignalSpy ok(thread, &FileInfoListThread::myfinished);
        o = run(thread);
        if (!ok.isEmpty())
            shown = ok.first().at(0).value<QuorixPC::FileInfoList>().size();
    } else if (kind == 1) {
        o = run(new FileDBThread({1}, QString(), "pic", "none", 0, 200));
    } else {
        o = run(new SearchFileInfoListThread("f", {}, "share/", QString(), "all", "none"));
    }
    const qint64 elapsedMs = clock.elapsed();
    const qint64 grownKb = peakRssKb() - before;
    g_config.sessionInfo.port = boxPort;
    qInfo().noquote() << QStringLiteral("%1: %2 entries in %3 bytes, ended in %4 ms, peak RSS +%5 kB")
                             .arg(QString::fromLatin1(QTest::currentDataTag()))
                             .arg(entries)
                             .arg(reply.size())
                             .arg(elapsedMs)
                             .arg(grownKb);
    QVERIFY(o.deleted);
    if (text.isEmpty()) {
        QCOMPARE(o.errors, 0);
        QCOMPARE(o.results, 1);
        QCOMPARE(shown, entries);
    } else {
        QCOMPARE(o.results, 0);
        QCOMPARE(o.errors, 1);
        QCOMPARE(o.code, 0);
        QCOMPARE(o.text, text);
    }
    QVERIFY2(grownKb < rssBoundKb(qint64(boundMb) * 1024), qPrintable(QString::number(grownKb)));
}

int main(int argc, char **argv)
{
    // One malloc arena: every request runs on a thread of its own, and glibc would otherwise warm
    // up a cache per thread arena, which is the allocator's memory, not a leak of the client's.
    mallopt(M_ARENA_MAX, 1);
    curl_global_init(CURL_GLOBAL_ALL);
    QCoreApplication app(argc, argv);
    QuorixPC::registerMetaTypes();
    // The cloud helper logs every piece it reads: 10 MB replies would flood the output.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));

    boxsim::BoxSim sim;
    if (!sim.start())
        qFatal("the box double did not start");
    g_sim = &sim;
    sim.addUser("alice");
    const boxsim::SimSession alice = sim.signIn("alice", "a11ce0000000000000000000000000a1");
    g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
    g_config.sessionInfo.port = QString::number(sim.port());
    g_config.sessionInfo.token = QString::fromStdString(alice.accessToken);
    g_config.sessionInfo.uid = QString::fromStdString(alice.uid);
    g_config.sessionInfo.uuid = QString::fromStdString(alice.uuid);

    qputenv("TESSARO_CLOUD_HOST", QByteArray("127.0.0.1:") + QByteArray::number(sim.cloudPort()));
    qputenv("TESSARO_CA_BUNDLE", QByteArray::fromStdString(sim.caCertFile()));
    // The requests' own time-outs stay as they are: a 10 MB reply over TLS on a busy machine may
    // take longer than a shortened one.

    HostileRepliesTest test;
    const int result = QTest::qExec(&test, argc, argv);
    sim.stop();
    curl_global_cleanup();
    return result;
}
#include "tst_hostile_replies.moc"
