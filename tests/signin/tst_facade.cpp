// The blocking facade against the box and cloud double: what each operation returns, which
// requests it makes, and that a wait ended by its limit or nested in another wait stays sound.
#include "GlobalConfig.h"
#include "GlobalReqMgrTools.h"
#include "MetaTypes.h"
#include "NestedWait.h"
#include "SafeBoxPinInfoThread.h"

#include <boxsim/BoxSim.h>

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Runs the blocking calls of GlobalReqMgrTools against one simulator that main() starts and g_sim
// points to. Each call runs an event loop until its reply or its time limit, which is why timers
// can start a second call inside the first. Tests steer the simulator with faults and then check
// the return value, the output arguments and the recorded requests. The simulator and g_config are
// shared by the whole run, so init() puts the session, faults and request log back before each
// test.
boxsim::BoxSim *g_sim = nullptr;

// Counts exact route matches since the log was last cleared, normally by init(), so a test sees
// only its own requests.
int countRequests(const std::string &route)
{
    int n = 0;
    for (const boxsim::RequestRecord &r : g_sim->requests())
        n += r.route == route ? 1 : 0;
    return n;
}

const std::string kDevices = "/corehub/api/v1/user/devices";
const std::string kLogin = "/nexum/user:access";

// A worker that reports long after anyone waits for it.
class LateWorker : public QThread
{
    Q_OBJECT
public:
    explicit LateWorker(int delayMs) : m_delayMs(delayMs) {}
    // Destroying a running QThread aborts the program, so the destructor blocks until run() has
    // returned.
    ~LateWorker() override { wait(); }
signals:
    void result(int value);
protected:
    void run() override
    {
        msleep(m_delayMs);
        // Emitted on the worker's thread, so a receiver living in the test's thread gets it as a
        // queued event and only when that thread processes events.
        emit result(42);
    }
private:
    const int m_delayMs;
};

} // namespace

// Qt Test runs the private slots in the order declared and calls init() before each test and each
// data row. The user and session made on the first init() are kept in members because later tests
// compare against the uid and reuse the token.
class FacadeTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void deviceListKeepsTheSupportedBoxesAndAppends();
    void deviceListFailures_data();
    void deviceListFailures();
    void deviceListTimeOutThenLateReply();

    void loginSetsTheUid();
    void loginRefusals_data();
    void loginRefusals();
    void loginWithoutAnswerHasAMessage();

    void backupClientWhileTheFolderMoves();
    void spaceVerdict_data();
    void spaceVerdict();

    void userListSetsTheRole_data();
    void userListSetsTheRole();
    void wakeUp();

    void pinInfo_data();
    void pinInfo();
    void safeBoxPinInfo();
    void newSafeBoxAndTheSafeboxList();
    void safeboxFailures_data();
    void safeboxFailures();

    void lateResultIsNotDelivered();
    void nestedOperationReturnsFirst();
    void sameOperationIsNotReentered();

private:
    boxsim::SimUser m_alice;
    boxsim::SimSession m_session;
};

void FacadeTest::init()
{
    static bool prepared = false;
    // Accounts and boxes stay in the simulator for the whole run, so they are added once, while
    // the rest of init() repeats.
    if (!prepared) {
        m_alice = g_sim->addUser("alice", "pw", "Alice");
        // This unsupported model is bound to alice so that the device list has something to filter
        // out.
        g_sim->addBox("NVXMINI01", "小盒子", "NVX-MINI");
        g_sim->addMember(m_alice.uid, "NVXMINI01", true);
        g_sim->addBox("NVX20240002", "书房", "NVX-PRO");
        g_sim->addMember(m_alice.uid, "NVX20240002", false);
        m_session = g_sim->signIn("alice", "client-uuid-1");
        prepared = true;
    }
    g_sim->clearFaults();
    g_sim->clearRequests();
    QuorixPC::SessionInfo &s = g_config.sessionInfo;
    // Replacing the whole session also empties the uid, which loginRefusals() relies on to show
    // that a refused login leaves it unset.
    s = QuorixPC::SessionInfo();
    s.ip = QStringLiteral("127.0.0.1");
    // Some tests point the port elsewhere, so it must be set again each time.
    s.port = QString::number(g_sim->port());
    s.token = QString::fromStdString(m_session.accessToken);
    s.uuid = QStringLiteral("client-uuid-1");
    s.device.sn = QString::fromStdString(g_sim->serial());
    g_config.currentUser = QuorixPC::UserConfig();
    g_config.currentUser.device.sn = s.device.sn;
}

void FacadeTest::deviceListKeepsTheSupportedBoxesAndAppends()
{
    QList<QuorixPC::DevInfo> list;
    // This placeholder shows that the call appends and does not replace the list.
    list.append(QuorixPC::DevInfo());
    QString message;
    QVERIFY(GlobalReqMgrTools::instance()->getDeviceList(list, message));
    // Placeholder, the simulator's own box and NVX20240002; the NVX-MINI box is dropped.
    QCOMPARE(list.size(), 3);
    QCOMPARE(list.at(1).sn, QString::fromStdString(g_sim->serial()));
    QCOMPARE(list.at(1).model, QStringLiteral("NVX-PRO"));
    QVERIFY(list.at(1).admin);
    QVERIFY(!list.at(1).m2m.sid.isEmpty());
    QCOMPARE(list.at(2).sn, QStringLiteral("NVX20240002"));
    // The role is per box: alice was added to this one with false.
    QVERIFY(!list.at(2).admin);
    QCOMPARE(countRequests(kDevices), 1);
}

void FacadeTest::deviceListFailures_data()
{
    QTest::addColumn<int>("errorCode");
    // The enum travels as an int, so it needs no meta type declaration of its own;
    // deviceListFailures() casts it back.
    QTest::addColumn<int>("body");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QString>("message");
    // This error code has a text of its own, while an unreadable or empty body falls back to the
    // general one.
    QTest::newRow("already bound") << -45002 << int(boxsim::Fault::Body::Normal) << false
                                   << QStringLiteral("设备已绑定。");
    QTest::newRow("not json") << 0 << int(boxsim::Fault::Body::NotJson) << false
                              << QStringLiteral("获取设备列表失败。");
    QTest::newRow("empty") << 0 << int(boxsim::Fault::Body::Empty) << false
                           << QStringLiteral("获取设备列表失败。");
}

void FacadeTest::deviceListFailures()
{
    QFETCH(int, errorCode);
    QFETCH(int, body);
    QFETCH(bool, expected);
    QFETCH(QString, message);
    boxsim::Fault fault;
    fault.errorCode = errorCode;
    fault.body = boxsim::Fault::Body(body);
    g_sim->setFault(kDevices, fault);
    QList<QuorixPC::DevInfo> list;
    QString text;
    QCOMPARE(GlobalReqMgrTools::instance()->getDeviceList(list, text), expected);
    QCOMPARE(text, message);
    QVERIFY(list.isEmpty());
}

void FacadeTest::deviceListTimeOutThenLateReply()
{
    boxsim::Fault stall;
    // The request gets no answer while the fault is set, so only the call's own time limit can end
    // it.
    stall.stall = true;
    g_sim->setFault(kDevices, stall);
    QList<QuorixPC::DevInfo> list;
    QString message;
    QVERIFY(!GlobalReqMgrTools::instance()->getDeviceList(list, message));
    QCOMPARE(message, QStringLiteral("获取设备列表失败。"));

    // The request is still open; let it end and its thread report and delete itself.
    g_sim->clearFaults();
    // Keeps the event loop running so that a late reply would be delivered now; list and message
    // are still in scope, and the checks below show that nothing wrote to them.
    QTest::qWait(1500);
    QVERIFY(list.isEmpty());
    QCOMPARE(message, QStringLiteral("获取设备列表失败。"));

    // The next call is unaffected by the earlier one.
    QVERIFY(GlobalReqMgrTools::instance()->getDeviceList(list, message));
    // Two supported boxes, with no placeholder this time and nothing added by the earlier request.
    QCOMPARE(list.size(), 2);
}

void FacadeTest::loginSetsTheUid()
{
    QString message;
    QVERIFY(GlobalReqMgrTools::instance()->loginDevice(message));
    QCOMPARE(g_config.sessionInfo.uid, QString::fromStdString(m_alice.uid));
    // The uid must reach both the session and the current user, as both are read separately.
    QCOMPARE(g_config.currentUser.uid, QString::fromStdString(m_alice.uid));
    const auto requests = g_sim->requests();
    QCOMPARE(requests.size(), size_t(1));
    // The token travels in the parameters; the envelope has no session member.
    QVERIFY(requests.front().body.find("\"session\"") == std::string::npos);
    QVERIFY(requests.front().body.find("client-uuid-1") != std::string::npos);
}

void FacadeTest::loginRefusals_data()
{
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("message");
    // One first attempt and three repeats; the other codes below end the login after a single
    // request.
    QTest::newRow("expired session, four tries") << -40001 << 4 << QStringLiteral("登录设备失败。");
    QTest::newRow("no rights") << -40003 << 1
                               << QStringLiteral("用户权限不足，请使用管理员账号登录。");
    QTest::newRow("not administrator")
        << -41010 << 1 << QStringLiteral("非管理员账号不能登录此设备,请使用管理员账号登录。");
    QTest::newRow("other") << -40004 << 1 << QStringLiteral("登录设备失败。");
}

void FacadeTest::loginRefusals()
{
    QFETCH(int, errorCode);
    QFETCH(int, requests);
    QFETCH(QString, message);
    boxsim::Fault fault;
    fault.errorCode = errorCode;
    g_sim->setFault(kLogin, fault);
    QString text;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!GlobalReqMgrTools::instance()->loginDevice(text));
    QCOMPARE(text, message);
    QCOMPARE(countRequests(kLogin), requests);
    // Each repeat follows a pause (1 s, shortened by the test divisor to 100 ms; coarse timers
    // may end a little early).
    QVERIFY(clock.elapsed() >= (requests - 1) * 90);
    QVERIFY(g_config.sessionInfo.uid.isEmpty());
}

void FacadeTest::loginWithoutAnswerHasAMessage()
{
    // Covers a connection that fails outright; the second half covers a server that answers with
    // something unreadable. Both must give the same text.
    g_config.sessionInfo.port = QStringLiteral("1");  // nobody listens
    QString message;
    QVERIFY(!GlobalReqMgrTools::instance()->loginDevice(message));
    QCOMPARE(message, QStringLiteral("登录设备失败。"));

    g_config.sessionInfo.port = QString::number(g_sim->port());
    boxsim::Fault notJson;
    notJson.body = boxsim::Fault::Body::NotJson;
    g_sim->setFault(kLogin, notJson);
    // Emptied so that the second check cannot pass on the text left by the first call.
    message.clear();
    QVERIFY(!GlobalReqMgrTools::instance()->loginDevice(message));
    QCOMPARE(message, QStringLiteral("登录设备失败。"));
}

void FacadeTest::backupClientWhileTheFolderMoves()
{
    boxsim::Fault moving;
    moving.errorCode = -40120;
    // With this code the check still succeeds, and the count below shows that it does not go on to
    // create a new client record.
    g_sim->setFault("/nexum/v1/backup:info", moving);
    QString message;
    QVERIFY(GlobalReqMgrTools::instance()->checkBackupClient(message));
    QCOMPARE(countRequests("/nexum/v1/backup:new"), 0);
}

void FacadeTest::spaceVerdict_data()
{
    QTest::addColumn<int>("usedBytes");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<int>("percent");
    // The limit is inclusive: 200 of 1000 bytes free passes, while 801 used leaves 199, which
    // fails and is shown as 19 because the percentage is cut, not rounded.
    QTest::newRow("20 % free") << 800 << true << 20;
    QTest::newRow("19.9 % free") << 801 << false << 19;
    QTest::newRow("full") << 1000 << false << 0;
}

void FacadeTest::spaceVerdict()
{
    QFETCH(int, usedBytes);
    QFETCH(bool, expected);
    QFETCH(int, percent);
    // A separate simulator with 1000 bytes of capacity keeps the shared one unchanged and makes
    // the percentages easy to set to the byte.
    boxsim::BoxSimOptions options;
    options.capacityBytes = 1000;
    boxsim::BoxSim small(options);
    QVERIFY(small.start());
    small.addUser("bob", "pw");
    const boxsim::SimSession session = small.signIn("bob", "space-client");
    small.putFile("share/fill.bin", std::string(size_t(usedBytes), 'x'));
    // Port and token must change together, since the token was issued by this simulator; init()
    // restores both for the next row.
    g_config.sessionInfo.port = QString::number(small.port());
    g_config.sessionInfo.token = QString::fromStdString(session.accessToken);

    QString message;
    // Starting from -1 proves that the call writes each number, including when its verdict is
    // false.
    qint64 total = -1;
    qint64 available = -1;
    int shownPercent = -1;
    QCOMPARE(GlobalReqMgrTools::instance()->getSpace(message, total, available, shownPercent), expected);
    QCOMPARE(total, qint64(1000));
    QCOMPARE(available, qint64(1000 - usedBytes));
    QCOMPARE(shownPercent, percent);
    QCOMPARE(message, expected ? QString() : QStringLiteral("警告"));
    // The short form must reach the same verdict as getSpace().
    QCOMPARE(GlobalReqMgrTools::instance()->checkSpace(), expected);
}

void FacadeTest::userListSetsTheRole_data()
{
    QTest::addColumn<QString>("currentUid");
    QTest::addColumn<bool>("adminBefore");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<bool>("adminAfter");
    QTest::newRow("administrator") << "alice" << false << QString() << true << true;
    // Not in the list: the role stays as it was.
    QTest::newRow("not listed") << "nobody" << true << QString() << true << true;
    QTest::newRow("not listed, was member") << "nobody" << false << QString() << true << false;
    // The fault column is only tested for being empty; its text is not used.
    QTest::newRow("refused") << "alice" << false << "refused" << false << false;
}

void FacadeTest::userListSetsTheRole()
{
    QFETCH(QString, currentUid);
    QFETCH(bool, adminBefore);
    QFETCH(QString, fault);
    QFETCH(bool, expected);
    QFETCH(bool, adminAfter);
    // Qt Test calls the _data slot before init(), so the uid may not exist yet when the rows are
    // built. They carry the name, and it is swapped for the real uid here.
    g_config.currentUser.uid =
        currentUid == QLatin1String("alice") ? QString::fromStdString(m_alice.uid) : currentUid;
    g_config.sessionInfo.isAdmin = adminBefore;
    if (!fault.isEmpty()) {
        boxsim::Fault refused;
        refused.errorCode = -40003;
        g_sim->setFault("/corehub/api/v1/user/device/members", refused);
    }
    QCOMPARE(GlobalReqMgrTools::instance()->getUserList(), expected);
    QCOMPARE(g_config.sessionInfo.isAdmin, adminAfter);
}

void FacadeTest::wakeUp()
{
    const QString sn = QString::fromStdString(g_sim->serial());
    // An awake box must be reported as such without a wake request being sent.
    g_sim->setAsleep(g_sim->serial(), 0);
    QVERIFY(GlobalReqMgrTools::instance()->wakeUp(sn));
    QCOMPARE(countRequests("/corehub/api/v2/device/wakeup"), 0);

    g_sim->setAsleep(g_sim->serial(), 2);
    QVERIFY(GlobalReqMgrTools::instance()->wakeUp(sn));
    // The box needs two wake requests, and the call repeats until it is awake and then stops. The
    // first half sent none, so both come from this call.
    QCOMPARE(countRequests("/corehub/api/v2/device/wakeup"), 2);
}

void FacadeTest::pinInfo_data()
{
    QTest::addColumn<QString>("salt");
    QTest::addColumn<int>("body");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QString>("saltOrMessage");
    const int normal = int(boxsim::Fault::Body::Normal);
    // Success with an empty salt means that no PIN is set, so callers need both the return value
    // and the text.
    QTest::newRow("no PIN") << QString() << normal << true << QString();
    QTest::newRow("PIN set") << "pQ83salt" << normal << true << "pQ83salt";
    QTest::newRow("not JSON") << "pQ83salt" << int(boxsim::Fault::Body::NotJson) << false
                              << QStringLiteral("获取PIN码信息失败");
}

void FacadeTest::pinInfo()
{
    QFETCH(QString, salt);
    QFETCH(int, body);
    QFETCH(bool, expected);
    QFETCH(QString, saltOrMessage);
    g_sim->setDevicePin(g_sim->serial(), salt.toStdString(), salt.isEmpty() ? "" : std::string(64, 'a'));
    boxsim::Fault fault;
    fault.body = boxsim::Fault::Body(body);
    g_sim->setFault("/corehub/api/v2/device/pin", fault);
    // Filled beforehand to show that the call overwrites it, even with an empty string.
    QString out = QStringLiteral("caller's text");
    QCOMPARE(GlobalReqMgrTools::instance()->getPinInfo(out, QString::fromStdString(g_sim->serial())), expected);
    // One argument carries the salt on success and the error text on failure; only the return
    // value tells them apart.
    QCOMPARE(out, saltOrMessage);
    // A reply that cannot be read is not asked for again.
    QCOMPARE(countRequests("/corehub/api/v2/device/pin"), 1);
}

void FacadeTest::safeBoxPinInfo()
{
    // No record yet: false with an empty text, which callers tell from a failure.
    QString salt = QStringLiteral("caller's text");
    QString uid;
    QString name;
    QVERIFY(!GlobalReqMgrTools::instance()->getSafeBoxPinInfo(salt, uid, name));
    QVERIFY(salt.isEmpty());

    // Created on the heap because it deletes itself through deleteLater() once finished.
    auto *set = new SafeBoxPinInfoThread(QStringLiteral("set"), QStringLiteral("8642"), QString(),
                                         QStringLiteral("code"), QStringLiteral("client-uuid-1"),
                                         QString::fromStdString(g_sim->serial()));
    QSignalSpy setDone(set, &SafeBoxPinInfoThread::myfinished);
    // Both spies are attached before start(), so neither signal can be missed.
    QSignalSpy gone(set, &QObject::destroyed);
    connect(set, &QThread::finished, set, &QObject::deleteLater);
    set->start();
    // Waiting runs the event loop that the deferred delete needs. After this the pointer is
    // dangling, but the spy on myfinished still holds its count.
    QVERIFY(gone.wait(10000));
    QCOMPARE(setDone.count(), 1);

    // The same call that returned false above now finds the record just stored.
    QVERIFY(GlobalReqMgrTools::instance()->getSafeBoxPinInfo(salt, uid, name));
    QCOMPARE(salt.size() >= 8 && salt.size() <= 15, true);
    QCOMPARE(uid, QString::fromStdString(m_alice.uid));
    QCOMPARE(name, QStringLiteral("alice"));
}

void FacadeTest::newSafeBoxAndTheSafeboxList()
{
    QString message;
    QVERIFY(GlobalReqMgrTools::instance()->newSafeBox(message));
    QVERIFY(message.isEmpty());

    QuorixPC::ClientSafeboxList list;
    QVERIFY(GlobalReqMgrTools::instance()->getUserSafeboxes(message, list));
    QCOMPARE(list.size(), 1);
    // The new record is tied to the session's client uuid, set in init().
    QCOMPARE(list.first().uuid, QStringLiteral("client-uuid-1"));
    QCOMPARE(list.first().uid, QString::fromStdString(m_alice.uid));
    QCOMPARE(list.first().ouname, QStringLiteral("alice"));
}

void FacadeTest::safeboxFailures_data()
{
    // The operation picks which facade call is made, and the route says where its fault is
    // planted, so the two must match within a row.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("route");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("PIN record refused") << "pin" << "/corehub/api/v2/client/safebox/pin" << -40003
                                        << QStringLiteral("无权限");
    QTest::newRow("new refused") << "new" << "/nexum/v1/safebox:new" << -40003 << QStringLiteral("无权限");
    // The list reports every failure with one text.
    QTest::newRow("list refused") << "list" << "/corehub/api/v2/device/user/safebox" << -40003
                                  << QStringLiteral("获取保险箱列表失败");
}

void FacadeTest::safeboxFailures()
{
    QFETCH(QString, operation);
    QFETCH(QString, route);
    QFETCH(int, errorCode);
    QFETCH(QString, message);
    boxsim::Fault fault;
    fault.errorCode = errorCode;
    g_sim->setFault(route.toStdString(), fault);
    GlobalReqMgrTools *tools = GlobalReqMgrTools::instance();
    QString text;
    QString uid;
    QString name;
    QuorixPC::ClientSafeboxList list;
    bool ok = true;
    if (operation == QLatin1String("pin"))
        ok = tools->getSafeBoxPinInfo(text, uid, name);
    else if (operation == QLatin1String("new"))
        ok = tools->newSafeBox(text);
    else
        ok = tools->getUserSafeboxes(text, list);
    QVERIFY(!ok);
    QCOMPARE(text, message);
    QVERIFY(list.isEmpty());
}

void FacadeTest::lateResultIsNotDelivered()
{
    int value = 0;
    std::unique_ptr<LateWorker> worker(new LateWorker(300));
    {
        // The wait gives up after 50 ms, well before the worker reports at 300 ms.
        NestedWait wait(50);
        // The lambda uses wait by reference, and wait ends with this block. Qt drops a connection
        // when its context object is destroyed, so the context is what keeps a late result from
        // reaching a dead object.
        QObject::connect(worker.get(), &LateWorker::result, wait.context(), [&](int v) {
            value = v;
            wait.done();
        });
        QVERIFY(!wait.run(worker.get()));
    }
    // By now the worker has emitted its result; the event processing that follows gives a queued
    // delivery its chance, and value must still be 0.
    QVERIFY(worker->wait(5000));
    QCoreApplication::processEvents();
    QTest::qWait(50);
    QCOMPARE(value, 0);
}

void FacadeTest::nestedOperationReturnsFirst()
{
    boxsim::Fault slow;
    // Holds the outer call in its wait long enough for the timer to start a login at 100 ms and
    // finish it.
    slow.delayMs = 600;
    g_sim->setFault(kDevices, slow);
    QStringList order;
    QTimer::singleShot(100, this, [&] {
        QString message;
        // A failed check here leaves only the lambda, but then "login" is missing from the order
        // and the comparison below fails.
        QVERIFY(GlobalReqMgrTools::instance()->loginDevice(message));
        order << QStringLiteral("login");
    });
    QList<QuorixPC::DevInfo> list;
    QString message;
    QVERIFY(GlobalReqMgrTools::instance()->getDeviceList(list, message));
    order << QStringLiteral("devices");
    QCOMPARE(order, QStringList({QStringLiteral("login"), QStringLiteral("devices")}));
    // The nested wait must not cost the outer call its own result.
    QCOMPARE(list.size(), 2);
}

void FacadeTest::sameOperationIsNotReentered()
{
    boxsim::Fault slow;
    slow.delayMs = 400;
    g_sim->setFault(kDevices, slow);
    // Starts as true so that the test also fails if the timer never ran.
    bool inner = true;
    QString innerMessage;
    QList<QuorixPC::DevInfo> innerList;
    QTimer::singleShot(100, this, [&] {
        // Runs inside the outer call's wait, which lasts at least 400 ms, and must return at once
        // with the busy text.
        inner = GlobalReqMgrTools::instance()->getDeviceList(innerList, innerMessage);
    });
    QList<QuorixPC::DevInfo> list;
    QString message;
    QVERIFY(GlobalReqMgrTools::instance()->getDeviceList(list, message));
    QVERIFY(!inner);
    QCOMPARE(innerMessage, GlobalReqMgrTools::busyText());
    QVERIFY(innerList.isEmpty());
    QCOMPARE(list.size(), 2);
    // The refused inner call sent no request, so only the outer one is logged.
    QCOMPARE(countRequests(kDevices), 1);
}

int main(int argc, char **argv)
{
    // Declared first and so destroyed last: g_sim stays valid while the application and the test
    // object are torn down.
    boxsim::BoxSim sim;
    if (!sim.start())
        qFatal("boxsim did not start");
    g_sim = &sim;
    // The port is known only after start(), and the variables are set before the application and
    // the first facade call exist.
    qputenv("TESSARO_CLOUD_HOST", QByteArray("127.0.0.1:") + QByteArray::number(sim.cloudPort()));
    qputenv("TESSARO_CA_BUNDLE", QByteArray::fromStdString(sim.caCertFile()));
    // Cuts the facade's waits to a tenth; the time bounds in loginRefusals() are written for this
    // value.
    qputenv("TESSARO_TEST_WAIT_DIVISOR", "10");
    QCoreApplication app(argc, argv);
    QuorixPC::registerMetaTypes();
    FacadeTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_facade.moc"
