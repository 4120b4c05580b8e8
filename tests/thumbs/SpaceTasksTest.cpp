/*
 * Tests the threads that ask the box for its free space, list its running file tasks and delete
 * them. Space queries and deletions are single requests, while getSpaceTaskThread is a poller that
 * starts paused, reports once per cycle after resume() and falls silent after pause(). Its cycle
 * is shortened through an environment variable, which initTestCase() sets before a poller exists.
 * BoxSim supplies real tasks, created with moveOnBox(), and RawHttpPeer supplies replies the
 * simulator would not give. Shared settings live in g_config and are renewed by init().
 */
#include "GetSpaceThread.h"
#include "GlobalConfig.h"
#include "ListRecords.h"
#include "NetWorkBase.h"
#include "RawHttpPeer.h"
#include "StartRequest.h"
#include "TessaroSettings.h"
#include "boxsim/BoxSim.h"
#include "getSpaceTaskThread.h"
#include "operaSpaceTaskThread.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <curl/curl.h>

#include <memory>
#include <mutex>

using QuorixPC::SpaceTaskInfoList;

namespace {

// The poller's 3 s cycle divided by this in the test.
constexpr int kDivisor = 10;
// 3000 / 10 = 300 ms. The waits below are multiples of this, so they follow when the divisor
// changes.
constexpr int kCycleMs = 3000 / kDivisor;

// Sets all that the threads need to reach and address a box; there is no other way in, as their
// constructors take neither address nor token.
void pointSessionAt(quint16 port, const std::string &token)
{
    g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
    g_config.sessionInfo.port = QString::number(port);
    g_config.sessionInfo.token = QString::fromStdString(token);
}

// Text that is not a JSON object gives an empty one, and look-ups in that give empty values, so
// bad input shows up as a failed comparison.
QJsonObject jsonOf(const std::string &body)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

// Adds the comparison's result, 1 for a match and 0 otherwise.
int countRoute(const boxsim::BoxSim &sim, const std::string &route)
{
    int n = 0;
    for (const auto &r : sim.requests())
        n += r.route == route;
    return n;
}

} // namespace

class SpaceTasksTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { curl_global_cleanup(); }
    void init();
    void cleanup() { m_sim.reset(); }

    void spaceFromTheBox();
    void spaceReplies_data();
    void spaceReplies();
    void spaceFaults_data();
    void spaceFaults();

    void pollerStartsPausedAndFollowsTheGate();
    void pollerListsTheBoxsMoves();
    void pollerReadsLooseTaskFields();
    void pollerEndsAtOnceWhenDestroyed();

    void deleteTasks();
    void refusedDeleteStillFreesTheThread();

private:
    // Makes the box carry out a move, so that it has a task of type mv to list. It posts the
    // request itself and so does not depend on the threads under test.
    void moveOnBox(const std::string &from, const std::string &toDir);

    std::unique_ptr<boxsim::BoxSim> m_sim;
    boxsim::SimSession m_session;
};

void SpaceTasksTest::initTestCase()
{
    qputenv("TESSARO_TEST_WAIT_DIVISOR", QByteArray::number(kDivisor));
    // Confirms that the divisor has taken effect: 3000 has to come out as 300. Without it the
    // pollers would run at full length and the waits below would be too short.
    QCOMPARE(TessaroSettings::get().waitMs(3000), kCycleMs);
    curl_global_init(CURL_GLOBAL_ALL);
}

void SpaceTasksTest::init()
{
    boxsim::BoxSimOptions options;
    // More than 32 bits can hold (4294967296), so a total squeezed through an int on its way would
    // not come back as 5000000000.
    options.capacityBytes = 5000000000ull;
    m_sim = std::make_unique<boxsim::BoxSim>(options);
    QVERIFY(m_sim->start());
    m_sim->addUser("alice", "pw");
    m_session = m_sim->signIn("alice");
    pointSessionAt(m_sim->port(), m_session.accessToken);
    m_sim->clearRequests();
}

void SpaceTasksTest::moveOnBox(const std::string &from, const std::string &toDir)
{
    const QJsonObject envelope{
        {"method", "manage"},
        {"session", QString::fromStdString(m_session.accessToken)},
        {"params", QJsonObject{{"cmd", "move"},
                               {"path", QString::fromStdString(from)},
                               {"todir", QString::fromStdString(toDir)}}}};
    int curlCode = 0, status = 0;
    const QByteArray reply = NetWorkBase::postJson(
        QByteArray::fromStdString(m_sim->boxUrl() + "/nexum/v1/file"),
        QJsonDocument(envelope).toJson(), &curlCode, &status, 10);
    // A failed check leaves only this helper; the reply is printed so that the cause can be seen
    // when the calling test then fails too.
    QVERIFY2(QJsonDocument::fromJson(reply).object().value("result").toBool(), reply.constData());
}

void SpaceTasksTest::spaceFromTheBox()
{
    m_sim->putFile("share/a.bin", std::string(1000, 'a'));
    auto *thread = new GetSpaceThread;
    QSignalSpy done(thread, &GetSpaceThread::myfinished);
    thread->start();
    QVERIFY(done.wait(10000));
    delete thread;  // its callers delete it once their wait is over
    QCOMPARE(done.first().at(0).toLongLong(), 5000000000LL);
    // Checked as a lower bound because the box may count more than the one file; the available
    // space must then be exactly the rest.
    const qlonglong used = done.first().at(1).toLongLong();
    QVERIFY(used >= 1000);
    QCOMPARE(done.first().at(2).toLongLong(), 5000000000LL - used);

    const auto requests = m_sim->requests();
    QCOMPARE(int(requests.size()), 1);
    QCOMPARE(requests[0].route, std::string("/nexum/v1/sys:space"));
    const QJsonObject body = jsonOf(requests[0].body);
    // QJsonObject returns its keys sorted, so the order in the request does not matter. The list
    // also shows that no params are sent.
    QCOMPARE(body.keys(), QStringList({"method", "session"}));
    QCOMPARE(body.value("session").toString(), QString::fromStdString(m_session.accessToken));
}

// Fractions are dropped, not rounded, so 599.9 becomes 599. A reply without data still counts as a
// success and gives three zeros, so a receiver cannot tell it from a box that has no space. The
// last row goes far beyond 32 bits.
void SpaceTasksTest::spaceReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QVariantList>("expected");
    QTest::newRow("fractions are cut")
        << QByteArray(R"({"result":true,"data":{"total":900,"used":300,"available":599.9}})")
        << QVariantList{900LL, 300LL, 599LL};
    QTest::newRow("no data") << QByteArray(R"({"result":true})") << QVariantList{0LL, 0LL, 0LL};
    QTest::newRow("beyond 32 bits")
        << QByteArray(R"({"result":true,"data":{"total":8000000000000,"used":1,"available":7999999999999}})")
        << QVariantList{8000000000000LL, 1LL, 7999999999999LL};
}

void SpaceTasksTest::spaceReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(QVariantList, expected);
    RawHttpPeer peer;
    peer.setReply(200, reply);
    g_config.sessionInfo.port = QString::number(peer.port());
    GetSpaceThread thread;
    QSignalSpy done(&thread, &GetSpaceThread::myfinished);
    thread.start();
    QVERIFY(done.wait(10000));
    // The signal comes before run() has returned. The thread object is on the stack, and
    // destroying a running QThread is fatal, so its end is awaited here.
    thread.wait();
    // Each argument is turned into a 64-bit integer first, so that the variants have the same type
    // as the LL literals they are compared with.
    QCOMPARE(QVariantList({done.first().at(0).toLongLong(), done.first().at(1).toLongLong(),
                           done.first().at(2).toLongLong()}),
             expected);
}

// body holds the enum as an int, because the data table needs a type Qt knows, and is cast back in
// the test. A page that is not JSON gives -1, an empty reply 0 and a refusal the box's own code.
// An empty text stands for "any message, but not none".
void SpaceTasksTest::spaceFaults_data()
{
    QTest::addColumn<int>("body");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("HTML page") << int(boxsim::Fault::Body::NotJson) << 0 << -1 << "获取空间失败";
    QTest::newRow("empty reply") << int(boxsim::Fault::Body::Empty) << 0 << 0 << "获取空间失败";
    QTest::newRow("refused") << int(boxsim::Fault::Body::Normal) << -40004 << -40004 << "";
}

void SpaceTasksTest::spaceFaults()
{
    QFETCH(int, body);
    QFETCH(int, errorCode);
    QFETCH(int, code);
    QFETCH(QString, text);
    boxsim::Fault fault;
    fault.body = boxsim::Fault::Body(body);
    fault.errorCode = errorCode;
    m_sim->setFault("/nexum/v1/sys:space", fault);
    GetSpaceThread thread;
    QSignalSpy failed(&thread, &GetSpaceThread::myerror);
    QSignalSpy done(&thread, &GetSpaceThread::myfinished);
    thread.start();
    QVERIFY(failed.wait(10000));
    thread.wait();
    QCOMPARE(done.count(), 0);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toInt(), code);
    if (!text.isEmpty())
        QCOMPARE(failed.first().at(1).toString(), text);
    else
        QVERIFY(!failed.first().at(1).toString().isEmpty());
}

void SpaceTasksTest::pollerStartsPausedAndFollowsTheGate()
{
    const std::string route = "/nexum/v1/file/task:list";
    // Taken on the poller's thread when it reports, so that delivery delays do not count.
    QElapsedTimer clock;
    // The update handler appends to times on the poller's thread while the test reads the list on
    // its own, so both take this lock.
    std::mutex timesMutex;
    QList<qint64> times;
    // Declared after the clock, the mutex and the list because the handler holds references to
    // them: locals are destroyed in reverse order, so the poller ends before they do.
    getSpaceTaskThread poller({QStringLiteral("mv")}, 1);
    QVERIFY(poller.isPaused());
    poller.pause();  // already paused: nothing changes
    QSignalSpy updates(&poller, &getSpaceTaskThread::updatasig);
    connect(
        &poller, &getSpaceTaskThread::updatasig, this,
        [&] {
            std::lock_guard<std::mutex> lock(timesMutex);
            times << clock.elapsed();
        },
        Qt::DirectConnection);
    // Started before the poller, whose handler reads it.
    clock.start();
    poller.start();

    // Paused from the start: several cycles pass without a request.
    QTest::qWait(4 * kCycleMs);
    QCOMPARE(countRoute(*m_sim, route), 0);

    // Blocked at the gate: resume lets requests out again, one per cycle.
    clock.restart();
    poller.resume();
    // The second call must add nothing. Had it released an extra request, the distance check below
    // would find two updates too close together.
    poller.resume();
    QVERIFY(updates.wait(20 * kCycleMs));
    // Four updates give at least three distances to check.
    QTRY_VERIFY_WITH_TIMEOUT(updates.count() >= 4, 20 * kCycleMs);
    {
        std::lock_guard<std::mutex> lock(timesMutex);
        // Whole milliseconds and timer jitter can make a cycle look slightly short, so 295 ms
        // still passes for 300. There is no upper limit, since a loaded machine may be late.
        for (int i = 1; i < times.size(); ++i)
            QVERIFY2(times[i] - times[i - 1] >= kCycleMs - 5,
                     qPrintable(QStringLiteral("%1 ms apart").arg(times[i] - times[i - 1])));
    }

    const auto requests = m_sim->requests();
    const QJsonObject body = jsonOf(requests.back().body);
    QCOMPARE(body.value("method").toString(), QStringLiteral("list"));
    QCOMPARE(body.value("params").toObject().value("area").toInt(), 1);
    QCOMPARE(body.value("params").toObject().value("types").toArray(), QJsonArray({"mv"}));

    // Paused again: at most the request under way is still reported.
    poller.pause();
    const int atPause = updates.count();
    QTest::qWait(4 * kCycleMs);
    QVERIFY(updates.count() <= atPause + 1);
    // Taken only after the request under way has had time to report; from here on the count must
    // stand still.
    const int settled = updates.count();
    QTest::qWait(3 * kCycleMs);
    QCOMPARE(updates.count(), settled);

    // A new token takes effect in the next request.
    g_config.sessionInfo.token = QStringLiteral("refreshed-token");
    poller.resume();
    // settled counts updates, each of which answers a request. As nothing is sent while paused, a
    // request count above it means that one has gone out since resume().
    QVERIFY(QTest::qWaitFor([&] { return countRoute(*m_sim, route) > settled; }, 10 * kCycleMs));
    QTRY_COMPARE_WITH_TIMEOUT(
        jsonOf(m_sim->requests().back().body).value("session").toString(),
        QStringLiteral("refreshed-token"), 10 * kCycleMs);
}

void SpaceTasksTest::pollerListsTheBoxsMoves()
{
    m_sim->putFile("share/src/a.txt", "hello");
    // Gives the target folder a file, so that the folder exists before the move.
    m_sim->putFile("share/dst/.keep", "");
    moveOnBox("share/src/a.txt", "share/dst");

    getSpaceTaskThread poller({QStringLiteral("mv")}, 1);
    QSignalSpy updates(&poller, &getSpaceTaskThread::updatasig);
    // The poller starts paused, so start() alone sends nothing; resume() opens the gate.
    poller.start();
    poller.resume();
    QVERIFY(updates.wait(10 * kCycleMs));
    const SpaceTaskInfoList tasks = updates.first().first().value<SpaceTaskInfoList>();
    QCOMPARE(tasks.size(), 1);
    QCOMPARE(tasks[0].type, QStringLiteral("mv"));
    QCOMPARE(tasks[0].paths, QStringList{QStringLiteral("share/src/a.txt")});
    QCOMPARE(tasks[0].to_dir, QStringLiteral("share/dst"));
    // The five bytes of "hello".
    QCOMPARE(tasks[0].size, 5.0);
    QVERIFY(!tasks[0].pid.isEmpty());
}

void SpaceTasksTest::pollerReadsLooseTaskFields()
{
    RawHttpPeer peer;
    // Three raw strings joined into one reply. The list holds one task with fields of mixed types
    // and then a bare 7, which is no object at all.
    peer.setReply(200, R"({"result":true,"data":[)"
                       R"({"id":3,"pid":"p-1","paths":["/a",5],"size":12.5,"uid":"7","state":2},)"
                       R"(7]})");
    g_config.sessionInfo.port = QString::number(peer.port());
    getSpaceTaskThread poller({QStringLiteral("mv")}, 1);
    QSignalSpy updates(&poller, &getSpaceTaskThread::updatasig);
    poller.start();
    poller.resume();
    QVERIFY(updates.wait(10 * kCycleMs));
    const SpaceTaskInfoList tasks = updates.first().first().value<SpaceTaskInfoList>();
    QCOMPARE(tasks.size(), 2);
    QCOMPARE(tasks[0].id, 3);
    QCOMPARE(tasks[0].pid, QStringLiteral("p-1"));
    // A number among the paths is turned into text, whereas a text in a numeric field is not
    // turned into a number.
    QCOMPARE(tasks[0].paths, QStringList({"/a", "5"}));
    QCOMPARE(tasks[0].size, 12.5);
    QCOMPARE(tasks[0].uid, 0);  // a text where a number belongs
    QCOMPARE(tasks[0].state, 2);
    // The entry that is no object is not dropped: it becomes a record of default values, so the
    // list keeps the length the box sent.
    QCOMPARE(tasks[1].id, 0);
    QVERIFY(tasks[1].pid.isEmpty() && tasks[1].paths.isEmpty());

    peer.setReply(200, R"({"result":true,"data":{}})");
    // Makes first() refer to a report that arrives after this point. An object where a list
    // belongs must read as no tasks.
    updates.clear();
    QVERIFY(updates.wait(10 * kCycleMs));
    QVERIFY(updates.first().first().value<SpaceTaskInfoList>().isEmpty());
}

void SpaceTasksTest::pollerEndsAtOnceWhenDestroyed()
{
    // Paused at the gate, while a resumed one waits out its cycle, and before it ever started.
    for (int scenario = 0; scenario < 3; ++scenario) {
        auto poller = std::make_unique<getSpaceTaskThread>(QStringList{"mv"}, 1);
        if (scenario < 2)
            poller->start();
        if (scenario == 1) {
            poller->resume();
            // An update sent before the spy exists is not lost for good: the next cycle brings
            // another, and the wait allows ten.
            QSignalSpy updates(poller.get(), &getSpaceTaskThread::updatasig);
            QVERIFY(updates.wait(10 * kCycleMs));
        } else {
            QTest::qWait(2 * kCycleMs);
        }
        QSignalSpy destroyed(poller.get(), &QObject::destroyed);
        QElapsedTimer clock;
        clock.start();
        // Destroys the object on the spot, with no event loop and no earlier stop, so the
        // destructor itself has to wake the thread and wait for it.
        poller.reset();
        QCOMPARE(destroyed.count(), 1);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    }
}

void SpaceTasksTest::deleteTasks()
{
    m_sim->putFile("share/src/a.txt", "a");
    m_sim->putFile("share/src/b.txt", "b");
    m_sim->putFile("share/dst/.keep", "");
    moveOnBox("share/src/a.txt", "share/dst");
    moveOnBox("share/src/b.txt", "share/dst");
    // Leaves the set-up requests out of the search for the delete request below.
    m_sim->clearRequests();

    getSpaceTaskThread lister({QStringLiteral("mv")}, 1);
    QSignalSpy listed(&lister, &getSpaceTaskThread::updatasig);
    lister.start();
    lister.resume();
    QVERIFY(listed.wait(10 * kCycleMs));
    const SpaceTaskInfoList tasks = listed.last().first().value<SpaceTaskInfoList>();
    QCOMPARE(tasks.size(), 2);
    // Stops the listing while the deletion runs, so that the next report can be tied to the time
    // after it.
    lister.pause();

    // Tasks are addressed by pid, not by id, and one request covers both.
    auto *remove = new operaSpaceTaskThread({tasks[0].pid, tasks[1].pid}, QStringLiteral("delete"));
    QSignalSpy done(remove, &operaSpaceTaskThread::myfinished);
    QSignalSpy destroyed(remove, &QObject::destroyed);
    startRequest(remove, this);
    QVERIFY(destroyed.wait(10000));
    QCOMPARE(done.count(), 1);

    std::string deleteBody;
    for (const auto &r : m_sim->requests())
        if (r.route == "/nexum/v1/file/task:manage")
            deleteBody = r.body;
    const QJsonObject params = jsonOf(deleteBody).value("params").toObject();
    QCOMPARE(params.value("cmd").toString(), QStringLiteral("delete"));
    // The order of the pids is checked too, as arrays are compared element by element.
    QCOMPARE(params.value("pid").toArray(), QJsonArray({tasks[0].pid, tasks[1].pid}));

    // Drops the reports that still held the two tasks, so last() below cannot return one of them.
    listed.clear();
    lister.resume();
    QVERIFY(listed.wait(10 * kCycleMs));
    QVERIFY(listed.last().first().value<SpaceTaskInfoList>().isEmpty());
}

void SpaceTasksTest::refusedDeleteStillFreesTheThread()
{
    boxsim::Fault fault;
    // The box answers but refuses, which is a different path from a lost connection: the code it
    // sends has to reach the receiver unchanged.
    fault.errorCode = -40001;
    m_sim->setFault("/nexum/v1/file/task:manage", fault);
    auto *remove = new operaSpaceTaskThread({QStringLiteral("1")}, QStringLiteral("delete"));
    QSignalSpy failed(remove, &operaSpaceTaskThread::myerror);
    QSignalSpy destroyed(remove, &QObject::destroyed);
    startRequest(remove, this);
    // Waiting for destruction is the main point here: a refused request must release its thread
    // just as a successful one does, or each refusal would leave one behind.
    QVERIFY(destroyed.wait(10000));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toInt(), -40001);
}

QTEST_GUILESS_MAIN(SpaceTasksTest)
#include "SpaceTasksTest.moc"
