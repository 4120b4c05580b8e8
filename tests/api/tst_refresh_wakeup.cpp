// Token refresh and wake-up against the double's HTTPS cloud and its box: which requests each
// makes, in what number, and how every kind of answer ends. Long pauses are shortened by the
// test-only divisor.
#include "BoxDoubleProgram.h"
#include "GlobalConfig.h"
#include "LogCapture.h"
#include "MetaTypes.h"
#include "RefreshTokenThread.h"
#include "ThreadRun.h"
#include "WakeUpThread.h"

#include <boxsim/BoxSim.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

namespace {

// Borrowed pointer to the double that main()'s program object holds. It is set before the tests
// run, and the helpers below dereference it without a check.
boxsim::BoxSim *g_sim = nullptr;

// The four routes are compared for exact equality with RequestRecord::route, so a spelling that
// differs would count as zero requests.
const std::string kRefresh = "/corehub/api/v1/user/refresh/token";
const std::string kBoxAccess = "/nexum/v1/user:access";
const std::string kStatus = "/corehub/api/v2/device/status";
const std::string kWake = "/corehub/api/v2/device/wakeup";

// The exact totals in the tables hold only because init() clears the recorded requests before each
// case.
int countRoute(const std::string &route)
{
    int n = 0;
    for (const auto &r : g_sim->requests())
        n += r.route == route ? 1 : 0;
    return n;
}

// Searches from the newest record backwards. If the route was never asked, the result is a
// default-constructed record, so the caller's comparison of its fields fails instead of the
// program crashing.
boxsim::RequestRecord lastRoute(const std::string &route)
{
    // Held once because rbegin() and rend() must belong to the same container.
    const auto all = g_sim->requests();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->route == route)
            return *it;
    return {};
}

// A box or cloud fault given as text in a test table: "" none, "empty", "notjson",
// "code:N", "drop" (connection cut), "status:N" (that status with an HTML page), or a JSON reply.
boxsim::Fault parseFault(const QString &text)
{
    // The keywords are tried first and whatever is left over becomes the reply body, so a
    // misspelled keyword in a table is sent as a literal reply and reports no error.
    boxsim::Fault f;
    if (text == QLatin1String("empty"))
        f.body = boxsim::Fault::Body::Empty;
    else if (text == QLatin1String("notjson"))
        f.body = boxsim::Fault::Body::NotJson;
    else if (text.startsWith(QLatin1String("code:")))
        f.errorCode = text.mid(5).toInt();
    else if (text == QLatin1String("drop"))
        f.dropAfterBytes = 0;
    else if (text.startsWith(QLatin1String("status:"))) {
        // "status:401" leaves "401" after its seven-character prefix.
        f.httpStatus = text.mid(7).toInt();
        f.body = boxsim::Fault::Body::NotJson;
    } else
        f.replyBody = text.toStdString();
    return f;
}

// An empty text has to be skipped here: parseFault() would take it for a reply body, whereas in
// the tables it means that the double answers by itself.
void applyFault(const std::string &route, const QString &text)
{
    if (!text.isEmpty())
        g_sim->setFault(route, parseFault(text));
}

} // namespace

class RefreshWakeUpTest : public QObject
{
    Q_OBJECT

private slots:
    // One capture serves all cases; init() empties its text between them.
    void initTestCase() { m_log = std::make_unique<LogCapture>(); }
    void cleanupTestCase() { m_log.reset(); }
    void init();

    void refreshHandsTheNewSessionToTheBox();
    void refreshOutcomes_data();
    void refreshOutcomes();

    void wakeUp_data();
    void wakeUp();
    void wakeUpRequestFields();

private:
    std::unique_ptr<LogCapture> m_log;
    boxsim::SimSession m_session;
};

// Qt Test calls this before every test function and again before every data row, so no row sees
// what the one before it left behind.
void RefreshWakeUpTest::init()
{
    g_sim->clearFaults();
    // Refresh tokens are spent by their use: every case starts from a fresh sign-in.
    m_session = g_sim->signIn("alice", "client-uuid-5");
    // Comes after the sign-in so that nothing done up to here is counted in the case's totals.
    g_sim->clearRequests();
    g_sim->setAsleep(g_sim->serial(), 0);
    QuorixPC::SessionInfo &s = g_config.sessionInfo;
    // The whole structure is replaced first, so members not set below hold their defaults and not
    // a value from the preceding case.
    s = QuorixPC::SessionInfo();
    s.ip = QStringLiteral("127.0.0.1");
    s.port = QString::number(g_sim->port());
    s.token = QString::fromStdString(m_session.accessToken);
    s.refreshToken = QString::fromStdString(m_session.refreshToken);
    // Must equal the uuid given to signIn() above; refreshHandsTheNewSessionToTheBox() also looks
    // for it in the box's request.
    s.uuid = QStringLiteral("client-uuid-5");
    s.device.sn = QString::fromStdString(g_sim->serial());
    LogCapture::clear();
}

void RefreshWakeUpTest::refreshHandsTheNewSessionToTheBox()
{
    // The test never deletes the thread. Once runUntilDeleted() has returned, the pointer must not
    // be used, and only the spies are read.
    auto *thread = new RefreshTokenThread;
    // Both spies are attached before the thread runs, as a signal emitted earlier would go
    // unrecorded.
    QSignalSpy finished(thread, &RefreshTokenThread::refreshtokenfinish);
    QSignalSpy failed(thread, &RefreshTokenThread::refreshtokenerror);
    QVERIFY(runUntilDeleted(thread));
    QCOMPARE(failed.count(), 0);
    QCOMPARE(finished.count(), 1);
    // The signal carries the refresh token first and the access token second. Both are strings, so
    // swapping them would still compile.
    const QString refreshToken = finished.first().at(0).toString();
    const QString accessToken = finished.first().at(1).toString();
    QCOMPARE(finished.first().at(2).toInt(), 7200);
    QVERIFY(!refreshToken.isEmpty() && refreshToken != QString::fromStdString(m_session.refreshToken));
    QVERIFY(!accessToken.isEmpty() && accessToken != QString::fromStdString(m_session.accessToken));

    const boxsim::RequestRecord cloud = lastRoute(kRefresh);
    // The whole body is compared, so the refresh token from the sign-in must be sent and any
    // additional field fails the test.
    QCOMPARE(QString::fromStdString(cloud.body), "token=" + QString::fromStdString(m_session.refreshToken));

    // The box was handed the new access token and this client's uuid, without a session member.
    const boxsim::RequestRecord box = lastRoute(kBoxAccess);
    // A body that is not JSON gives an empty object here. The check for a missing session member
    // would then pass, but the token comparison after it fails.
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(box.body)).object();
    QVERIFY(!body.contains(QStringLiteral("session")));
    const QJsonObject params = body.value(QStringLiteral("params")).toObject();
    QCOMPARE(params.value(QStringLiteral("token")).toString(), accessToken);
    QCOMPARE(params.value(QStringLiteral("uuid")).toString(), QStringLiteral("client-uuid-5"));
    // A refusal can show as an HTTP status or as an error code, the two forms used in
    // refreshOutcomes_data(), so both are compared.
    QCOMPARE(box.status, 200);
    QCOMPARE(box.errorCode, 0);

    // None of the three tokens reached the log, which did get the steps.
    const QString log = LogCapture::text();
    // These two checks give the negative ones below their meaning: an empty log would pass those
    // as well.
    QVERIFY(log.contains(QStringLiteral("刷新session")));
    QVERIFY(log.contains(QStringLiteral("刷新session到设备")));
    QVERIFY(!log.contains(refreshToken));
    QVERIFY(!log.contains(accessToken));
    QVERIFY(!log.contains(QString::fromStdString(m_session.refreshToken)));
}

void RefreshWakeUpTest::refreshOutcomes_data()
{
    QTest::addColumn<QString>("cloud");
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("boxContacted");
    // Empty: refreshtokenerror(); else "refresh,access,expiresIn".
    QTest::addColumn<QString>("expected");

    // Fixed replies make the outcome predictable: "r2", "a2" and 7200 must come back as
    // "r2,a2,7200", whether the lifetime is a JSON string or a number.
    const QString asText = R"({"result":true,"data":{"refresh_token":"r2","access_token":"a2","at_expires_in":"7200"}})";
    const QString asNumber = R"({"result":true,"data":{"refresh_token":"r2","access_token":"a2","at_expires_in":7200}})";
    // A missing lifetime does not fail the refresh; it is reported as 0.
    const QString missing = R"({"result":true,"data":{"refresh_token":"r2","access_token":"a2"}})";
    const QString noRefresh = R"({"result":true,"data":{"access_token":"a2","at_expires_in":7200}})";
    // Sets the box's answer outright, so these rows do not depend on how the double would judge
    // the invented token "a2".
    const QString boxOk = R"({"result":true})";

    QTest::newRow("lifetime as text") << asText << boxOk << true << "r2,a2,7200";
    QTest::newRow("lifetime as number") << asNumber << boxOk << true << "r2,a2,7200";
    QTest::newRow("lifetime missing") << missing << boxOk << true << "r2,a2,0";
    QTest::newRow("cloud refused") << "code:-40001" << QString() << false << QString();
    QTest::newRow("cloud result missing") << R"({"data":{}})" << QString() << false << QString();
    QTest::newRow("cloud empty") << "empty" << QString() << false << QString();
    QTest::newRow("cloud not JSON") << "notjson" << QString() << false << QString();
    QTest::newRow("cloud cut") << "drop" << QString() << false << QString();
    // JSON but no object: both tokens stay empty, the box step still runs, the report fails.
    QTest::newRow("cloud array") << "[1,2]" << boxOk << true << QString();
    QTest::newRow("no refresh token") << noRefresh << boxOk << true << QString();
    // A token that is not printable ASCII without spaces is no token: the refresh fails.
    const QString tokens = R"({"result":true,"data":{"refresh_token":%1,"access_token":%2,"at_expires_in":7200}})";
    const QList<QPair<const char *, QString>> bad = {
        {"empty", R"("")"},
        {"a number", "12345"},
        {"an object", R"({"t":"a"})"},
        {"with CR LF", R"("abc\r\nX-Evil: 1")"},
        {"with NUL", R"("ab\u0000c")"},
        {"with a space", R"("ab c")"},
        {"with a non-ASCII letter", R"("ab\u00e9")"},
    };
    // Each bad value is tried in both positions beside a good token, so seven values give fourteen
    // rows. All expect the box to be contacted and the refresh to fail even though the box agrees.
    for (const auto &value : bad) {
        QTest::addRow("refresh token %s", value.first) << tokens.arg(value.second, R"("a2")") << boxOk << true << QString();
        QTest::addRow("access token %s", value.first) << tokens.arg(R"("r2")", value.second) << boxOk << true << QString();
    }
    // Good tokens from the cloud are not enough: when the box refuses them, the thread reports an
    // error.
    QTest::newRow("box refused") << asNumber << "code:-40001" << true << QString();
    // The body is the same kind of non-JSON page as in the "box page unreadable" row below, which
    // succeeds, so the status alone makes the difference.
    QTest::newRow("box refused with HTTP 401") << asNumber << "status:401" << true << QString();
    // A box that answers but not in JSON, or cannot be reached, has not refused the session.
    QTest::newRow("box page unreadable") << asNumber << "notjson" << true << "r2,a2,7200";
    QTest::newRow("box empty") << asNumber << "empty" << true << "r2,a2,7200";
    QTest::newRow("box cut") << asNumber << "drop" << true << "r2,a2,7200";
}

void RefreshWakeUpTest::refreshOutcomes()
{
    QFETCH(QString, cloud);
    QFETCH(QString, box);
    QFETCH(bool, boxContacted);
    QFETCH(QString, expected);
    applyFault(kRefresh, cloud);
    applyFault(kBoxAccess, box);

    auto *thread = new RefreshTokenThread;
    QSignalSpy finished(thread, &RefreshTokenThread::refreshtokenfinish);
    QSignalSpy failed(thread, &RefreshTokenThread::refreshtokenerror);
    QVERIFY(runUntilDeleted(thread));
    // Exactly one of the two signals may arrive, so a thread that ends silently or reports twice
    // fails here.
    QCOMPARE(finished.count() + failed.count(), 1);
    if (expected.isEmpty()) {
        QCOMPARE(failed.count(), 1);
    } else {
        QCOMPARE(finished.count(), 1);
        const QVariantList args = finished.first();
        // Joins the three arguments in signal order into the notation of the table, for example
        // "r2,a2,7200".
        QCOMPARE(QStringLiteral("%1,%2,%3").arg(args.at(0).toString(), args.at(1).toString()).arg(args.at(2).toInt()),
                 expected);
    }
    // Also shows that the box step is not repeated: after a cut connection the count is still 1.
    QCOMPARE(countRoute(kBoxAccess), boxContacted ? 1 : 0);
}

void RefreshWakeUpTest::wakeUp_data()
{
    // How many accepted wake requests the double needs before it reports the box awake; 0 means it
    // is awake from the start.
    QTest::addColumn<int>("wakeRequestsNeeded");
    QTest::addColumn<QString>("statusFault");
    QTest::addColumn<QString>("wakeFault");
    QTest::addColumn<bool>("awake");
    QTest::addColumn<int>("wakeRequests");
    QTest::addColumn<int>("statusQueries");
    QTest::addColumn<int>("pauses");

    QTest::newRow("already awake") << 0 << QString() << QString() << true << 0 << 1 << 0;
    QTest::newRow("wakes at the first request") << 1 << QString() << QString() << true << 1 << 2 << 0;
    // After the third request: its immediate query (the 14th) finds the box awake.
    QTest::newRow("wakes at the third request") << 3 << QString() << QString() << true << 3 << 14 << 10;
    // The totals add up as one query at the start, three rounds of a wake request with one
    // immediate and five delayed queries, and a fourth request with its immediate query: 1 + 3 * 6
    // + 1 = 20 queries and 3 * 5 = 15 pauses.
    QTest::newRow("never wakes") << 1000 << QString() << QString() << false << 4 << 20 << 15;
    // Only the number 1 means awake.
    QTest::newRow("state 2") << 0 << R"({"result":true,"data":{"M2MState":2}})" << QString() << false << 4 << 20 << 15;
    QTest::newRow("state as text") << 0 << R"({"result":true,"data":{"M2MState":"1"}})" << QString() << false << 4
                                   << 20 << 15;
    // Failed transfers do not end the run early; they use up the same attempts as a box that stays
    // asleep.
    QTest::newRow("cloud unreachable") << 0 << "drop" << "drop" << false << 4 << 20 << 15;
    // A refused wake request costs an attempt like an accepted one.
    QTest::newRow("wake requests refused") << 1 << QString() << "code:-40001" << false << 4 << 20 << 15;
    QTest::newRow("status refused") << 0 << "code:-45004" << QString() << false << 4 << 20 << 15;
}

void RefreshWakeUpTest::wakeUp()
{
    QFETCH(int, wakeRequestsNeeded);
    QFETCH(QString, statusFault);
    QFETCH(QString, wakeFault);
    QFETCH(bool, awake);
    QFETCH(int, wakeRequests);
    QFETCH(int, statusQueries);
    QFETCH(int, pauses);
    // Replaces the awake state that init() has set.
    g_sim->setAsleep(g_sim->serial(), wakeRequestsNeeded);
    applyFault(kStatus, statusFault);
    applyFault(kWake, wakeFault);

    auto *thread = new WakeUpThread(QString::fromStdString(g_sim->serial()));
    QSignalSpy finished(thread, &WakeUpThread::myfinished);
    QSignalSpy failed(thread, &WakeUpThread::myerror);
    QElapsedTimer clock;
    // Started before the thread so that the whole run is measured. With 15 pauses the lower bound
    // is 15 * 270 = 4050 ms, against a nominal 15 * 300 = 4500 ms.
    clock.start();
    QVERIFY(runUntilDeleted(thread));
    QCOMPARE(finished.count() + failed.count(), 1);
    QCOMPARE(finished.count(), awake ? 1 : 0);
    // failed.first() exists here, because the two comparisons above leave exactly one error signal
    // when the box did not wake.
    if (!awake)
        QCOMPARE(failed.first(), (QVariantList{0, QStringLiteral("唤醒设备失败。")}));
    QCOMPARE(countRoute(kWake), wakeRequests);
    QCOMPARE(countRoute(kStatus), statusQueries);
    // Each poll of a series waits first (3 s, shortened 10 times here; coarse timers may end a
    // little early).
    QVERIFY2(clock.elapsed() >= pauses * 270, qPrintable(QString::number(clock.elapsed())));
}

void RefreshWakeUpTest::wakeUpRequestFields()
{
    // One request must be needed: with an awake box no wake request would be sent and
    // lastRoute(kWake) would return an empty record.
    g_sim->setAsleep(g_sim->serial(), 1);
    auto *thread = new WakeUpThread(QString::fromStdString(g_sim->serial()));
    QVERIFY(runUntilDeleted(thread));
    const boxsim::RequestRecord status = lastRoute(kStatus);
    // Comparing the whole map means that the serial number is the sole parameter allowed in the
    // query.
    QCOMPARE(status.params, (std::map<std::string, std::string>{{"sn", g_sim->serial()}}));
    const boxsim::RequestRecord wake = lastRoute(kWake);
    // The body is compared as text, so the order of the fields matters as well as their values.
    QCOMPARE(QString::fromStdString(wake.body), "token=" + QString::fromStdString(m_session.accessToken)
                                                    + "&sn=" + QString::fromStdString(g_sim->serial())
                                                    + "&client=win");
    QVERIFY(!LogCapture::text().contains(QString::fromStdString(m_session.accessToken)));
}

int main(int argc, char **argv)
{
    // Declared first so that it outlives the test object, whose cases reach the double through
    // g_sim.
    BoxDoubleProgram program(argc, argv);
    boxsim::BoxSim &sim = program.sim();
    g_sim = &sim;
    // The user has to exist before init() signs in as "alice".
    sim.addUser("alice");
    program.pointCloudAtDouble();
    // Has to be set before the first WakeUpThread runs; it turns the 3 s pause into the 300 ms on
    // which the time check in wakeUp() relies.
    qputenv("TESSARO_TEST_WAIT_DIVISOR", "10");
    RefreshWakeUpTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_refresh_wakeup.moc"
