// The request-thread frame: one signal per thread whatever the box answers, the texts of each
// failure, the generic request thread and the local folder size.
#include "CreateDirThread.h"
#include "DirSizeThread.h"
#include "ErrorHandle.h"
#include "FileAttributesThread.h"
#include "FileInfoListThread.h"
#include "FileRecords.h"
#include "GetDirAttributes.h"
#include "GlobalConfig.h"
#include "HttpThread.h"
#include "MetaTypes.h"
#include "OperateFileThread.h"
#include "RawHttpPeer.h"
#include "ThreadRun.h"

#include <QTemporaryDir>
#include <QtTest>

#include <curl/curl.h>

#include <memory>

namespace {

// What one thread left behind after its end. The code of -999 is neither a curl code nor one of
// the box's used here, so it shows that no error signal came.
struct Outcome
{
    bool deleted = false;
    int results = 0;
    int errors = 0;
    int code = -999;
    QString text;
    QVariantList result;
};

// Runs a request thread to its end and collects its signals. The spies are attached before the
// start, so nothing is missed, and are read after the thread has ended. The thread deletes itself,
// so the caller must not use the pointer afterwards; deleted is false if that took longer than
// timeoutMs.
template <class Thread>
Outcome run(Thread *thread, int timeoutMs = 30000)
{
    QSignalSpy finished(thread, &Thread::myfinished);
    QSignalSpy error(thread, &Thread::myerror);
    Outcome o;
    o.deleted = runUntilDeleted(thread, timeoutMs);
    o.results = finished.count();
    o.errors = error.count();
    // Both tables of signals may be empty, and first() on an empty list is not allowed, so each is
    // read only when its count says so.
    if (o.errors) {
        o.code = error.first().at(0).toInt();
        o.text = error.first().at(1).toString();
    }
    if (o.results)
        o.result = finished.first();
    return o;
}

// Global and not restored: each test that sends a box request sets it for its own peer, after the
// peer has its port.
void pointSessionAt(quint16 port)
{
    g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
    g_config.sessionInfo.port = QString::number(port);
    g_config.sessionInfo.token = QStringLiteral("tok");
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot whose name ends in _data isn't a
// test itself but fills the table that its namesake runs through, once per row.
class RequestThreadsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { curl_global_cleanup(); }

    void unreachableBoxGivesOneError();
    void silentBoxTimesOut();
    void transferErrorIsLogged();
    void replies_data();
    void replies();
    void expiredSessionRaisesTheEventOnce();

    void httpThreadHandsBackTheReply();
    void httpThreadKeepsTheBufferOnAnEmptyReply();
    void httpThreadBeforeItsRequestEnded();
    void httpThreadChoosesTheHelper_data();
    void httpThreadChoosesTheHelper();

    void dirSizeOfMissingPathSaysNothing();
    void dirSizeOfAFile();
    void dirSizeOfATree();
    void dirSizeOfWhatTheListerLists();
    void cancelledDirSizeSaysNothing();

    void manyThreadsAtOnce();
    void logsNeverCarryTheSession();
};

void RequestThreadsTest::initTestCase()
{
    // Done before the first request thread exists, because curl's global setup must not run beside
    // other curl calls. The type registration lets the record lists travel in queued signals.
    curl_global_init(CURL_GLOBAL_ALL);
    QuorixPC::registerMetaTypes();
}

void RequestThreadsTest::unreachableBoxGivesOneError()
{
    pointSessionAt(RawHttpPeer::closedPort());
    const Outcome o = run(new FileInfoListThread(1, "share/a", "share/a", "all", "none", 0, 200));
    QVERIFY(o.deleted);
    QCOMPARE(o.results, 0);
    QCOMPARE(o.errors, 1);
    // When the transfer itself fails, the code is curl's own positive number; the box's refusals
    // in this file carry negative ones such as -40002. The text is the client's wording, not
    // curl's.
    QCOMPARE(o.code, int(CURLE_COULDNT_CONNECT));
    QCOMPARE(o.text, QStringLiteral("网络连接失败"));
}

// The environment shortens every request's time-out tenfold: 30 s become 3 s.
void RequestThreadsTest::silentBoxTimesOut()
{
    // This peer takes the request and never answers, so only the time-out can end it. At the
    // shortened 3 s that comes well within the 30 s that run() allows.
    RawHttpPeer silent(RawHttpPeer::Mode::Silent);
    pointSessionAt(silent.port());
    const Outcome o = run(new FileInfoListThread(1, "share/a", "share/a", "all", "none", 0, 200));
    QVERIFY(o.deleted);
    QCOMPARE(o.errors, 1);
    QCOMPARE(o.code, int(CURLE_OPERATION_TIMEDOUT));
    QCOMPARE(o.text, QStringLiteral("网络连接失败"));
}

void RequestThreadsTest::transferErrorIsLogged()
{
    pointSessionAt(RawHttpPeer::closedPort());
    // ignoreMessage() also makes a promise: the test fails if the exact text isn't logged. Both
    // lines must therefore be announced before the thread runs, and a change in the wording of
    // either breaks this test.
    QTest::ignoreMessage(QtDebugMsg, "error msg for get dir attributes:Couldn't connect to server");
    QTest::ignoreMessage(QtDebugMsg, "get dir attributes thread del");
    const Outcome o = run(new GetDirAttributes("share/a"));
    QCOMPARE(o.errors, 1);
    QCOMPARE(o.code, int(CURLE_COULDNT_CONNECT));
}

// Nine replies, each given to both families, make 18 rows. In "logged" rows the reply goes to
// CreateDirThread, in "translated" rows to FileInfoListThread; the same bad reply yields a
// different text in each.
void RequestThreadsTest::replies_data()
{
    QTest::addColumn<bool>("logged");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    for (bool logged : {false, true}) {
        const char *family = logged ? "logged: " : "translated: ";
        // Returns a pointer because a lambda's deduced return type drops the reference, and a
        // QTestData can't be copied. The callers dereference it to stream the columns in.
        auto row = [&](const char *name) {
            return &QTest::newRow((QByteArray(family) + name).constData());
        };
        *row("empty reply") << logged << 200 << QByteArray() << false << 0
                            << (logged ? QStringLiteral("invalid response") : QStringLiteral("获取文件列表失败"));
        *row("success without data") << logged << 200 << QByteArray(R"({"result":true})") << true << 0 << QString();
        // A failed reply that gives no reason is reported like an empty one, never as "no error".
        const QString unreadable = logged ? QStringLiteral("invalid response") : QStringLiteral("获取文件列表失败");
        *row("refusal without error") << logged << 200 << QByteArray(R"({"result":false})") << false << 0
                                      << unreadable;
        *row("html error page") << logged << 502 << QByteArray("<html>bad gateway</html>") << false << 0
                                << unreadable;
        *row("truncated reply") << logged << 200 << QByteArray(R"({"result":true,"data":{"pages":1)") << false
                                << 0 << unreadable;
        *row("reply that is an array") << logged << 200 << QByteArray(R"([{"result":true}])") << false << 0
                                       << unreadable;
        *row("result as text") << logged << 200 << QByteArray(R"({"result":"true"})") << false << 0
                               << unreadable;
        *row("repeated key") << logged << 200 << QByteArray(R"({"result":true,"data":{"pages":1,"pages":2}})")
                             << false << 0 << unreadable;
        *row("status 500 with a refusal") << logged << 500
                                          << QByteArray(R"({"result":false,"error":{"code":-40002,"msg":"m"}})")
                                          << false << -40002 << QStringLiteral("参数错误");
    }
}

void RequestThreadsTest::replies()
{
    QFETCH(bool, logged);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, success);
    QFETCH(int, code);
    QFETCH(QString, text);
    RawHttpPeer peer;
    peer.setReply(status, body);
    pointSessionAt(peer.port());
    // Both kinds are started through the same run(), so the checks after it hold for either
    // family.
    const Outcome o = logged
        ? run(new CreateDirThread("share/new", 0))
        : run(new FileInfoListThread(1, "share/a", "share/a", "all", "none", 0, 200));
    QVERIFY(o.deleted);
    // The rule behind all rows: whatever the box sends, a thread reports once, never both ways and
    // never not at all.
    QCOMPARE(o.results + o.errors, 1);
    QCOMPARE(o.results, success ? 1 : 0);
    // Success without data is not an error: the folder request hands over an empty text, the
    // listing an empty list with 0 beside it.
    if (success) {
        if (logged) {
            QCOMPARE(o.result.value(0).toString(), QString());
        } else {
            QVERIFY(o.result.value(0).value<QuorixPC::FileInfoList>().isEmpty());
            QCOMPARE(o.result.value(1).toInt(), 0);
        }
    } else {
        QCOMPARE(o.code, code);
        QCOMPARE(o.text, text);
    }
}

// The box sends the code here as text, "-40001", and without a message; it must still arrive as
// the number -40001 with the client's own wording. The spy on the global handler has to exist
// before the request runs.
void RequestThreadsTest::expiredSessionRaisesTheEventOnce()
{
    RawHttpPeer peer;
    peer.setReply(200, R"({"result":false,"error":{"code":"-40001"}})");
    pointSessionAt(peer.port());
    QSignalSpy tokens(&g_errorHandle, &ErrorHandle::tokentimeout);
    const Outcome o = run(new FileInfoListThread(1, "share/a", "share/a", "all", "none", 0, 200));
    QCOMPARE(o.code, -40001);
    QCOMPARE(o.text, QStringLiteral("身份验证失败（未登录）"));
    QCOMPARE(tokens.count(), 1);
}

// A 404 is a finished transfer as far as curl is concerned: its code is 0, the status is handed on
// as it came, and the error body is still delivered.
void RequestThreadsTest::httpThreadHandsBackTheReply()
{
    RawHttpPeer peer;
    peer.setReply(404, R"({"result":false})");
    // Filled beforehand so that the comparison shows the reply replaces the old content and isn't
    // appended to it.
    auto reply = QSharedPointer<QByteArray>::create("old");
    auto *thread = new HttpThread(peer.url("/nexum/user"), R"({"method":"access"})", reply, 10, true);
    QSignalSpy finished(thread, &HttpThread::hfinished);
    // The thread uses -1 for "not known yet", so -5 would show that the slot below never ran.
    int curlCode = -5, httpStatus = -5;
    // The two results are members of the thread, which is gone when runUntilDeleted() returns, so
    // they are copied while the signal is being handled.
    connect(thread, &HttpThread::hfinished, this, [&, thread] {
        curlCode = thread->curlCode;
        httpStatus = thread->httpStatus;
    });
    QVERIFY(runUntilDeleted(thread));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(*reply, QByteArray(R"({"result":false})"));
    QCOMPARE(curlCode, 0);
    QCOMPARE(httpStatus, 404);
}

// When no connection is made there are no reply bytes, and the buffer must keep what the creator
// put there. The status stays at -1 because no status line was ever read.
void RequestThreadsTest::httpThreadKeepsTheBufferOnAnEmptyReply()
{
    const QByteArray url = "http://127.0.0.1:" + QByteArray::number(RawHttpPeer::closedPort()) + "/";
    auto reply = QSharedPointer<QByteArray>::create("old");
    auto *thread = new HttpThread(url, QByteArray(), reply, 10, false);
    int curlCode = -5, httpStatus = -5;
    connect(thread, &HttpThread::hfinished, this, [&, thread] {
        curlCode = thread->curlCode;
        httpStatus = thread->httpStatus;
    });
    QVERIFY(runUntilDeleted(thread));
    QCOMPARE(*reply, QByteArray("old"));
    QCOMPARE(curlCode, int(CURLE_COULDNT_CONNECT));
    QCOMPARE(httpStatus, -1);
}

// A creator whose wait ended early reads -1 from both; the late reply still lands in the shared
// buffer after the creator has let go of it.
void RequestThreadsTest::httpThreadBeforeItsRequestEnded()
{
    // Held by pointer so that the peer can be taken away in the middle of the test.
    auto peer = std::make_unique<RawHttpPeer>(RawHttpPeer::Mode::Silent);
    auto reply = QSharedPointer<QByteArray>::create();
    auto *thread = new HttpThread(peer->url(), QByteArray(), reply, 30, false);
    // The steps of runUntilDeleted() are spelled out here because the test has to look at the
    // thread while it is still running.
    QSignalSpy destroyed(thread, &QObject::destroyed);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    // From here the request is in flight and gets no answer, so the two -1 values below can't
    // change while they are read.
    QTRY_COMPARE(peer->requests().size(), 1);
    QCOMPARE(thread->curlCode.load(), -1);
    QCOMPARE(thread->httpStatus.load(), -1);
    // Gives up this side's share of the buffer. The thread was given a shared pointer of its own,
    // which keeps the bytes alive for as long as it may write.
    reply.reset();
    peer.reset(); // closes the held connection: the request ends with an error
    // Waiting runs the event loop, which deleteLater() needs to do its work. Nothing may touch the
    // thread after this.
    QVERIFY(destroyed.wait(10000));
}

// The body decides the method and the flag decides the content type. The first row sets the flag
// with an empty body to show that this is still a GET, with no content type at all.
void RequestThreadsTest::httpThreadChoosesTheHelper_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("json");
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("contentType");
    QTest::newRow("empty body is a GET") << QByteArray() << true << QByteArray("GET ") << QByteArray();
    QTest::newRow("JSON body") << QByteArray("{}") << true << QByteArray("POST ")
                               << QByteArray("Content-Type: application/json");
    QTest::newRow("form body") << QByteArray("a=1") << false << QByteArray("POST ")
                               << QByteArray("Content-Type: application/x-www-form-urlencoded");
}

void RequestThreadsTest::httpThreadChoosesTheHelper()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, json);
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, contentType);
    RawHttpPeer peer;
    // A null buffer is passed: the caller that doesn't want the reply may leave it out, and the
    // request is still sent.
    QVERIFY(runUntilDeleted(new HttpThread(peer.url(), body, nullptr, 10, json)));
    // value(0) gives an empty array if nothing arrived, so the checks below fail cleanly instead
    // of reading past the list.
    const QByteArray request = peer.requests().value(0);
    QVERIFY(request.startsWith(start));
    // Compared byte for byte, without a blank after the colon, and with the line ends so that a
    // longer value wouldn't pass.
    QVERIFY(request.contains("\r\nUser-Agent:veltrana3.0\r\n"));
    if (contentType.isEmpty())
        QVERIFY(!request.contains("Content-Type"));
    else
        QVERIFY(request.contains("\r\n" + contentType + "\r\n"));
}

// No signal at all is the answer for a path that isn't there; a size of 0 would look like an empty
// folder.
void RequestThreadsTest::dirSizeOfMissingPathSaysNothing()
{
    QTemporaryDir dir;
    auto *thread = new DirSizeThread(dir.filePath("missing"));
    QSignalSpy size(thread, &DirSizeThread::size);
    QVERIFY(runUntilDeleted(thread));
    QCOMPARE(size.count(), 0);
}

void RequestThreadsTest::dirSizeOfAFile()
{
    QTemporaryDir dir;
    QFile file(dir.filePath("f"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(12345, 'x'));
    // Closing writes out what QFile still buffers; measured before that, the file could look
    // shorter on disk than 12345 bytes.
    file.close();
    auto *thread = new DirSizeThread(file.fileName());
    QSignalSpy size(thread, &DirSizeThread::size);
    QVERIFY(runUntilDeleted(thread));
    QCOMPARE(size.count(), 1);
    QCOMPARE(size.first().at(0).toDouble(), 12345.0);
}

namespace {

// 1000 files of 1..1000 bytes spread over nested folders, plus a link to a folder outside that
// must not be followed.
double makeTree(const QString &root, const QString &outside)
{
    // Returns the bytes that belong to the tree alone: 1 + 2 + ... + 1000 = 500500.
    double total = 0;
    for (int i = 1; i <= 1000; ++i) {
        // As 7 and 3 share no factor, the remainders meet in all 21 pairs, giving 7 outer and 21
        // inner folders. File 10, for instance, lands in d3/e1.
        const QString folder = root + QStringLiteral("/d%1/e%2").arg(i % 7).arg(i % 3);
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/f%1").arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(i, 'x'));
        total += i;
    }
    QDir().mkpath(outside);
    QFile big(outside + "/big");
    big.open(QIODevice::WriteOnly);
    // One mebibyte, more than twice the whole tree, so following the link would be unmistakable in
    // the sum.
    big.write(QByteArray(1 << 20, 'x'));
    QFile::link(outside, root + "/link");
    return total;
}

} // namespace

void RequestThreadsTest::dirSizeOfATree()
{
    QTemporaryDir dir;
    const double total = makeTree(dir.filePath("tree"), dir.filePath("outside"));
    auto *thread = new DirSizeThread(dir.filePath("tree"));
    QSignalSpy size(thread, &DirSizeThread::size);
    // The 28 folders and 1000 files are 1028 entries, five full groups of 200. The lower bound
    // checked at the end, 5 x 200 = 1000 ms, holds only if the walk really rests between groups.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(runUntilDeleted(thread));
    QCOMPARE(size.count(), 1);
    QCOMPARE(size.first().at(0).toDouble(), total);
    // 1000 files and 28 folders: the walk paused after every 200 entries, five times.
    QVERIFY(clock.elapsed() >= 5 * 200);
}

// With a lister, what it leaves out of a folder is neither counted nor walked into.
void RequestThreadsTest::dirSizeOfWhatTheListerLists()
{
    QTemporaryDir dir;
    const double total = makeTree(dir.filePath("tree"), dir.filePath("outside"));
    // One file sits inside a hidden folder and one is itself hidden inside a listed folder, so
    // both ways of leaving something out are covered.
    for (const QString &hidden : {QStringLiteral("tree/.cache/blob"), QStringLiteral("tree/d1/.secret")}) {
        QDir().mkpath(QFileInfo(dir.filePath(hidden)).absolutePath());
        QFile file(dir.filePath(hidden));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'h'));
    }
    // Appended to on the worker's thread through the captured reference, so it may be read here
    // only after the thread has ended.
    QStringList listedFolders;
    auto *thread = new DirSizeThread(dir.filePath("tree"), [&listedFolders](const QString &folder) {
        listedFolders << QFileInfo(folder).fileName();
        // Without the Hidden flag QDir leaves out names that start with a dot, and NoSymLinks
        // drops the link to the outside folder.
        return QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    });
    QSignalSpy size(thread, &DirSizeThread::size);
    QVERIFY(runUntilDeleted(thread));
    QCOMPARE(size.count(), 1);
    QCOMPARE(size.first().at(0).toDouble(), total);
    QVERIFY(!listedFolders.contains(QStringLiteral(".cache")));
    // The lister is asked once for each folder: the root, 7 outer ones and 21 inner ones, 29 in
    // all.
    QCOMPARE(listedFolders.size(), 1 + 7 + 7 * 3);

    // Without one, the hidden files count too.
    auto *all = new DirSizeThread(dir.filePath("tree"));
    // The two hidden files add 2 x 4096 = 8192 bytes to the 500500, making 508692. The link is
    // still not followed.
    QSignalSpy allSize(all, &DirSizeThread::size);
    QVERIFY(runUntilDeleted(all));
    QCOMPARE(allSize.first().at(0).toDouble(), total + 2 * 4096);
}

void RequestThreadsTest::cancelledDirSizeSaysNothing()
{
    QTemporaryDir dir;
    makeTree(dir.filePath("tree"), dir.filePath("outside"));
    auto *thread = new DirSizeThread(dir.filePath("tree"));
    QSignalSpy size(thread, &DirSizeThread::size);
    QSignalSpy destroyed(thread, &QObject::destroyed);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    // Called straight after start(). A full walk of this tree takes at least a second because of
    // its pauses, so the cancel arrives long before a sum could be ready.
    thread->cancel();
    QVERIFY(destroyed.wait(10000));
    QCOMPARE(size.count(), 0);
}

// Fifty threads at once, answered by one peer: each delivers exactly one signal, on the GUI
// thread, and deletes itself.
void RequestThreadsTest::manyThreadsAtOnce()
{
    RawHttpPeer peer;
    peer.setReply(200, R"({"result":true,"data":{"pages":1,"files":[{"name":"a","path":"share\\a"}]}})");
    pointSessionAt(peer.port());
    constexpr int kThreads = 50;
    // The pointer serves as an identity. No events are handled inside the loop below, so no thread
    // is deleted before all fifty exist and no address can turn up twice as a key.
    QHash<QObject *, int> signalsPerThread;
    int alive = 0;
    QThread *const gui = QThread::currentThread();
    bool offThread = false;
    for (int i = 0; i < kThreads; ++i) {
        auto *thread = new FileInfoListThread(1, "share/", "share/", "all", "none", i, 200);
        signalsPerThread[thread] = 0;
        ++alive;
        // With this test as context, the lambdas run one after another on the GUI thread, so the
        // plain counters they share need no lock.
        connect(thread, &FileInfoListThread::myfinished, this, [&, thread](QVariant list, int) {
            offThread |= QThread::currentThread() != gui;
            // A good listing adds 1, a wrong one nothing, an error 100. The final check for
            // exactly 1 thus catches a missing, a doubled and a failed report alike.
            if (list.value<QuorixPC::FileInfoList>().size() == 1)
                ++signalsPerThread[thread];
        });
        connect(thread, &FileInfoListThread::myerror, this, [&, thread] { signalsPerThread[thread] += 100; });
        connect(thread, &QObject::destroyed, this, [&] { --alive; });
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->start();
    }
    // Polling runs the event loop, which delivers the reports and then the deletions. The tally is
    // read only after the last thread is gone.
    QTRY_COMPARE_WITH_TIMEOUT(alive, 0, 30000);
    QVERIFY(!offThread);
    for (int count : signalsPerThread)
        QCOMPARE(count, 1);
    QCOMPARE(peer.requests().size(), kThreads);
}

namespace {
// Global because a message handler is a plain function pointer, so the lambda installed below
// can't capture anything.
QStringList g_captured;
}

// The attribute and move requests log their URL, body and reply; the session in them is masked.
void RequestThreadsTest::logsNeverCarryTheSession()
{
    RawHttpPeer peer;
    peer.setReply(200, R"({"result":true,"data":{"session":"sEcReT-42","path":"a"}})");
    pointSessionAt(peer.port());
    // The same value stands in the request's token and in the reply's session field, so a leak
    // from either side shows up. The check looks for its first part only and so also finds a value
    // that was cut short.
    g_config.sessionInfo.token = QStringLiteral("sEcReT-42");
    g_captured.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { g_captured << text; });
    run(new FileAttributesThread("share/a"));
    const bool moveDeleted = runUntilDeleted(new OperateFileThread("share/a", "share/b", true, 0));
    // Put back before the first check, because a failing check returns at once and would leave the
    // capturing handler in place for the rest of the run.
    qInstallMessageHandler(previous);
    QVERIFY(moveDeleted);
    // Keeps the loop below from passing merely because nothing was logged.
    QVERIFY(g_captured.size() >= 6);
    for (const QString &line : qAsConst(g_captured))
        QVERIFY2(!line.contains("sEcReT"), qPrintable(line));
}

// Replaces QTEST_MAIN so that the variable is set before the application object and the first
// request thread exist.
int main(int argc, char **argv)
{
    // Long request time-outs shrink tenfold in this test (30 s -> 3 s).
    qputenv("TESSARO_TEST_WAIT_DIVISOR", "10");
    QCoreApplication app(argc, argv);
    RequestThreadsTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_requestthreads.moc"
