// Device and safebox PIN requests against the double's HTTPS cloud (verification on): the fields
// each request sends, the key that stands for the PIN, and how each reply is reported.
#include "BoxDoubleProgram.h"
#include "ErrorHandle.h"
#include "GlobalConfig.h"
#include "LogCapture.h"
#include "MetaTypes.h"
#include "PinInfoThread.h"
#include "SafeBoxPinInfoThread.h"
#include "ThreadRun.h"

#include <boxsim/BoxSim.h>

#include <QDir>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

#include <curl/curl.h>
#include <openssl/evp.h>

namespace {

// Not owned: main() points it at the double inside BoxDoubleProgram before the tests run, and that
// object outlives them.
boxsim::BoxSim *g_sim = nullptr;
// Signed in once in main(); init() copies its access token into the session before each test.
boxsim::SimSession g_alice;

const char kClient[] = "client-uuid-7";
// These paths serve twice, to place a fault on a route and to find the recorded request, and
// lookups compare the whole path.
const std::string kPinQuery = "/corehub/api/v2/device/pin";
const std::string kPinVerify = "/corehub/api/v2/device/pin/verify";
const std::string kSafeboxPin = "/corehub/api/v2/client/safebox/pin";
const std::string kSafeboxModify = "/corehub/api/v2/client/safebox/pin/modify";
const std::string kSafeboxVerify = "/corehub/api/v2/client/safebox/pin/verify";

// The key derivation written again with OpenSSL, so that the client's own code is checked
// against something it does not share.
std::string referenceKey(const std::string &pin, const std::string &salt)
{
    // SHA-256 as 64 lower-case hex characters, high half of each byte first: the byte 0xa5 becomes
    // "a5".
    auto hexDigest = [](const std::string &input) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr);
        static const char hex[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < length; ++i) {
            out += hex[digest[i] >> 4];
            out += hex[digest[i] & 15];
        }
        return out;
    };
    // This is the first of 128000 hashes, and the loop from 1 to 127999 adds the rest. Each later
    // round hashes the hex text of the previous digest followed by the salt, not the raw digest
    // bytes, so changing the letter case would change the key.
    std::string key = hexDigest(pin + salt);
    for (int round = 1; round < 128000; ++round)
        key = hexDigest(key + salt);
    return key;
}

// Searches from the newest record back, so a test that sends to one path repeatedly sees its
// latest request. Without a match it returns an empty record, whose fields param() then reports as
// empty strings.
boxsim::RequestRecord lastRequest(const std::string &path)
{
    // One copy supplies both rbegin() and rend(), which must belong to the same container.
    const auto all = g_sim->requests();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->path == path)
            return *it;
    return {};
}

int countRequests(const std::string &path)
{
    int n = 0;
    for (const auto &r : g_sim->requests())
        n += r.path == path ? 1 : 0;
    return n;
}

// A missing field gives a null string, which compares equal to an empty one, so a comparison with
// "" cannot tell the two apart.
QString param(const boxsim::RequestRecord &r, const char *name)
{
    const auto it = r.params.find(name);
    return it == r.params.end() ? QString() : QString::fromStdString(it->second);
}

// What is kept of a device PIN run after its thread object is gone. An error clears finishedLast
// and a finish sets it, so it ends up true only if the finish signal came after the last error.
struct PinRun {
    bool deleted = false;
    QStringList errors;
    int finished = 0;
    QString salt;
    bool verified = false;
    bool finishedLast = false;
};

// An empty PIN and salt make the thread ask for the stored salt; a typed PIN with its salt makes
// it verify. The lambdas have no context object, so they run directly in the emitting thread and
// write to the local result while runUntilDeleted() waits.
PinRun runPin(const QString &pin, const QString &salt)
{
    auto *thread = new PinInfoThread(QString::fromStdString(g_sim->serial()), pin, salt);
    PinRun result;
    QObject::connect(thread, &PinInfoThread::myerrormsg, [&result](const QString &text) {
        result.errors << text;
        result.finishedLast = false;
    });
    QObject::connect(thread, &PinInfoThread::myfinished, [&result, thread] {
        ++result.finished;
        result.finishedLast = true;
        // The getters have to be read here, while the thread object still exists; after
        // runUntilDeleted() the pointer is dangling.
        result.salt = thread->salt();
        result.verified = thread->verified();
    });
    result.deleted = runUntilDeleted(thread);
    return result;
}

// The one signal a safebox run ends with: its name and its arguments.
QVariantList runSafebox(SafeBoxPinInfoThread *thread)
{
    // The spies are attached before the run, because the thread object is deleted during it. They
    // keep their own copies of the arguments, which stay readable afterwards.
    QSignalSpy error(thread, &SafeBoxPinInfoThread::myerror);
    QSignalSpy got(thread, &SafeBoxPinInfoThread::mygetfinished);
    QSignalSpy done(thread, &SafeBoxPinInfoThread::myfinished);
    if (!runUntilDeleted(thread))
        return {QStringLiteral("still running")};
    // Counting across all three signals catches a run that reports both an error and a finish, as
    // well as one that emits the same signal twice.
    const int emitted = error.count() + got.count() + done.count();
    if (emitted == 0)
        return {QStringLiteral("none")};
    if (emitted != 1)
        return {QStringLiteral("more than one signal")};
    // The signal's arguments are appended to its name as one flat list: an error with code -45301
    // becomes {"error", -45301, text}, the form the tests compare with.
    if (error.count())
        return QVariantList{QStringLiteral("error")} + error.first();
    if (got.count())
        return QVariantList{QStringLiteral("get")} + got.first();
    return {QStringLiteral("finished")};
}

// Passes no salt, since the thread picks its own for "set" and the tests read it back from the
// request. The client and device ids are handed over explicitly.
SafeBoxPinInfoThread *setThread(const QString &pin, const QString &code = QStringLiteral("123456"))
{
    return new SafeBoxPinInfoThread(QStringLiteral("set"), pin, QString(), code, QString::fromLatin1(kClient),
                                    QString::fromStdString(g_sim->serial()));
}

// Leaves code, client id and device serial empty. The requests are still expected to carry the
// ids, which come from the session that init() fills.
SafeBoxPinInfoThread *modeThread(const char *mode, const QString &pin = {}, const QString &salt = {})
{
    return new SafeBoxPinInfoThread(QString::fromLatin1(mode), pin, salt, QString(), QString(), QString());
}

// The body kind travels as an int so that it fits a plain int column of the data tables. The
// defaults mean no injected error (0) and no cut (-1); a dropAfter of 0 cuts the reply before its
// first body byte.
boxsim::Fault faultOf(int body, int errorCode = 0, int dropAfter = -1)
{
    boxsim::Fault fault;
    fault.body = boxsim::Fault::Body(body);
    fault.errorCode = errorCode;
    fault.dropAfterBytes = dropAfter;
    return fault;
}

} // namespace

class PinBoxsimTest : public QObject
{
    Q_OBJECT

private slots:
    // After the test library has installed its own message handler, which this one passes on to.
    void initTestCase() { m_log = std::make_unique<LogCapture>(); }
    // Ends the capture while the test library is still running; left to the destructor, it would
    // last until after qExec() has returned in main().
    void cleanupTestCase() { m_log.reset(); }
    void init();

    void deviceSaltQuery();
    void deviceQueryFailures_data();
    void deviceQueryFailures();
    void deviceVerify_data();
    void deviceVerify();

    void safeboxSetGetCheckShareOneKey();
    void safeboxSetSendsAFreshSaltEveryTime();
    void safeboxWithoutPinRecord();
    void safeboxFailures_data();
    void safeboxFailures();
    void newSafeboxOnTheBox();
    void unknownModeEndsWithoutSignal();

private:
    // Held by pointer because the test object is built in main() before the library installs its
    // handler, so the capture has to be created later.
    std::unique_ptr<LogCapture> m_log;
};

// Runs before every test function and every data row, so a fault set by one row does not leak into
// the next. The stored device PIN is not reset here; the device tests set it themselves.
void PinBoxsimTest::init()
{
    g_sim->clearFaults();
    g_sim->clearRequests();
    QuorixPC::SessionInfo &s = g_config.sessionInfo;
    // Starting from a default session also undoes changes made by a test, such as the replaced
    // uuid in safeboxWithoutPinRecord().
    s = QuorixPC::SessionInfo();
    s.ip = QStringLiteral("127.0.0.1");
    s.port = QString::number(g_sim->port());
    s.token = QString::fromStdString(g_alice.accessToken);
    s.uuid = QString::fromLatin1(kClient);
    s.device.sn = QString::fromStdString(g_sim->serial());
}

void PinBoxsimTest::deviceSaltQuery()
{
    // An empty salt and key stand for a device without a PIN. That is a normal answer: the run
    // finishes without an error and the salt stays empty.
    g_sim->setDevicePin(g_sim->serial(), "", "");
    PinRun none = runPin(QString(), QString());
    QVERIFY(none.deleted);
    QVERIFY(none.errors.isEmpty());
    QCOMPARE(none.finished, 1);
    QVERIFY(none.salt.isEmpty());

    g_sim->setDevicePin(g_sim->serial(), "Zx81salt", referenceKey("2468", "Zx81salt"));
    PinRun set = runPin(QString(), QString());
    QVERIFY(set.errors.isEmpty());
    QCOMPARE(set.salt, QStringLiteral("Zx81salt"));
    const boxsim::RequestRecord r = lastRequest(kPinQuery);
    QCOMPARE(param(r, "token"), QString::fromStdString(g_alice.accessToken));
    QCOMPARE(param(r, "sn"), QString::fromStdString(g_sim->serial()));
}

void PinBoxsimTest::deviceQueryFailures_data()
{
    QTest::addColumn<int>("body");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<int>("dropAfter");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("sessionExpired");
    const int normal = int(boxsim::Fault::Body::Normal);
    // The body is normal and no error is injected; only the last number, 0, makes this row fail.
    QTest::newRow("cut connection") << normal << 0 << 0 << "查询PIN码连接失败" << false;
    QTest::newRow("empty reply") << int(boxsim::Fault::Body::Empty) << 0 << -1 << "获取PIN码信息失败" << false;
    QTest::newRow("not JSON") << int(boxsim::Fault::Body::NotJson) << 0 << -1 << "获取PIN码信息失败" << false;
    // The table's text is not shown, but an expired session still starts the refresh.
    QTest::newRow("session expired") << normal << -40001 << -1 << "获取PIN码信息失败" << true;
    QTest::newRow("refused") << normal << -40003 << -1 << "获取PIN码信息失败" << false;
}

void PinBoxsimTest::deviceQueryFailures()
{
    QFETCH(int, body);
    QFETCH(int, errorCode);
    QFETCH(int, dropAfter);
    QFETCH(QString, text);
    QFETCH(bool, sessionExpired);
    g_sim->setFault(kPinQuery, faultOf(body, errorCode, dropAfter));
    // The spy has to exist before the run, as the signal may already be emitted while the thread
    // works.
    QSignalSpy expired(&g_errorHandle, &ErrorHandle::tokentimeout);
    const PinRun run = runPin(QString(), QString());
    QCOMPARE(run.errors, QStringList{text});
    QCOMPARE(run.finished, 1);
    QVERIFY(run.finishedLast);
    QVERIFY(run.salt.isEmpty());
    // The count is checked first because wait() only notices a further signal and would return
    // false for one that has already arrived. Rows that expect no expiry spend the full 500 ms
    // here.
    QCOMPARE(expired.count() > 0 || expired.wait(500), sessionExpired);
}

// An empty text marks the row that must succeed; the test derives both the expected error list and
// the verified flag from it.
void PinBoxsimTest::deviceVerify_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("body");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<int>("dropAfter");
    QTest::addColumn<QString>("text");
    const int normal = int(boxsim::Fault::Body::Normal);
    QTest::newRow("right PIN") << "2468" << normal << 0 << -1 << QString();
    // No fault is injected: the double itself refuses the key, because the stored one belongs to
    // "2468".
    QTest::newRow("wrong PIN") << "2469" << normal << 0 << -1 << "PIN码错误";
    // Whatever the table says for the code, -45301 is a wrong PIN.
    QTest::newRow("injected wrong PIN") << "2468" << normal << -45301 << -1 << "PIN码错误";
    QTest::newRow("other refusal") << "2468" << normal << -40003 << -1 << "验证PIN码信息失败";
    QTest::newRow("cut connection") << "2468" << normal << 0 << 0 << "验证PIN码连接失败";
    QTest::newRow("empty reply") << "2468" << int(boxsim::Fault::Body::Empty) << 0 << -1 << "验证PIN码信息失败";
    QTest::newRow("not JSON") << "2468" << int(boxsim::Fault::Body::NotJson) << 0 << -1 << "设置PIN码信息失败";
}

void PinBoxsimTest::deviceVerify()
{
    QFETCH(QString, typed);
    QFETCH(int, body);
    QFETCH(int, errorCode);
    QFETCH(int, dropAfter);
    QFETCH(QString, text);
    const std::string salt = "Qm7salt2";
    // The stored key is that of "2468" in every row, so only the typed PIN or the fault decides
    // the outcome.
    g_sim->setDevicePin(g_sim->serial(), salt, referenceKey("2468", salt));
    g_sim->setFault(kPinVerify, faultOf(body, errorCode, dropAfter));

    const PinRun run = runPin(typed, QString::fromStdString(salt));
    QVERIFY(run.deleted);
    QCOMPARE(run.errors, text.isEmpty() ? QStringList() : QStringList{text});
    // Failures finish too: the error comes first and a single finish signal follows, so a caller
    // can wait for the finish alone.
    QCOMPARE(run.finished, 1);
    QVERIFY(run.finishedLast);
    QCOMPARE(run.verified, text.isEmpty());

    // Only the key goes out, and it is the reference key of what was typed.
    const boxsim::RequestRecord r = lastRequest(kPinVerify);
    QCOMPARE(param(r, "key"), QString::fromStdString(referenceKey(typed.toStdString(), salt)));
    QCOMPARE(param(r, "sn"), QString::fromStdString(g_sim->serial()));
    QCOMPARE(param(r, "token"), QString::fromStdString(g_alice.accessToken));
    QVERIFY(!QString::fromStdString(r.body).contains(QStringLiteral("pin=")));
    // Neither the key nor the token reaches the log (which did receive the exchange).
    QVERIFY(LogCapture::text().contains(QStringLiteral("PinInfoThread thread del")));
    QVERIFY(!LogCapture::text().contains(param(r, "key")));
    QVERIFY(!LogCapture::text().contains(param(r, "token")));
}

void PinBoxsimTest::safeboxSetGetCheckShareOneKey()
{
    // The non-ASCII characters pin down the encoding: toStdString() gives UTF-8, here 3 * 3 + 1 =
    // 10 bytes, and the client must hash the same bytes to reach the same key.
    const QString pin = QStringLiteral("保险箱9");
    // Unless the code is percent-encoded, "A1&code=2" would arrive as two fields, code=A1 and
    // code=2. The "get" and "check" runs below depend on the PIN stored by this one.
    QCOMPARE(runSafebox(setThread(pin, QStringLiteral("A1&code=2"))), QVariantList{QStringLiteral("finished")});
    const boxsim::RequestRecord set = lastRequest(kSafeboxModify);
    // The client chose this salt, so the request is the only place to learn it before the
    // reference key can be computed.
    const QString salt = param(set, "salt");
    QCOMPARE(param(set, "uuid"), QString::fromLatin1(kClient));
    QCOMPARE(param(set, "sn"), QString::fromStdString(g_sim->serial()));
    // A typed code stays one field.
    QCOMPARE(param(set, "code"), QStringLiteral("A1&code=2"));
    const QString key = QString::fromStdString(referenceKey(pin.toStdString(), salt.toStdString()));
    QCOMPARE(param(set, "key"), key);
    QVERIFY(!LogCapture::text().contains(key));
    QVERIFY(!LogCapture::text().contains(QString::fromStdString(g_alice.accessToken)));

    QCOMPARE(runSafebox(modeThread("get")),
             (QVariantList{QStringLiteral("get"), salt, QString::fromStdString(g_alice.uid), QStringLiteral("alice")}));
    const boxsim::RequestRecord get = lastRequest(kSafeboxPin);
    QCOMPARE(param(get, "uuid"), QString::fromLatin1(kClient));
    QCOMPARE(param(get, "sn"), QString::fromStdString(g_sim->serial()));

    QCOMPARE(runSafebox(modeThread("check", pin, salt)), QVariantList{QStringLiteral("finished")});
    QCOMPARE(param(lastRequest(kSafeboxVerify), "key"), key);

    // One more character gives a different key under the same salt, so the refusal comes from the
    // double's own comparison and not from a fault.
    QCOMPARE(runSafebox(modeThread("check", pin + "0", salt)),
             (QVariantList{QStringLiteral("error"), -45301, QStringLiteral("保险箱PIN码错误")}));
}

void PinBoxsimTest::safeboxSetSendsAFreshSaltEveryTime()
{
    QSet<QString> salts;
    // The anchors make the whole salt match: 8 to 15 ASCII letters and digits, nothing else.
    const QRegularExpression form(QStringLiteral("^[0-9A-Za-z]{8,15}$"));
    for (int i = 0; i < 6; ++i) {
        // Replacing the PIN takes a fresh ticket of the safebox's account each time.
        const QString ticket = QString::fromStdString(g_sim->issueTicket("alice"));
        QCOMPARE(runSafebox(setThread(QStringLiteral("1357"), ticket)), QVariantList{QStringLiteral("finished")});
        const boxsim::RequestRecord set = lastRequest(kSafeboxModify);
        const QString salt = param(set, "salt");
        QVERIFY2(form.match(salt).hasMatch(), qPrintable(salt));
        QCOMPARE(param(set, "key"), QString::fromStdString(referenceKey("1357", salt.toStdString())));
        salts.insert(salt);
    }
    // The set drops duplicates, so a single repeated salt would leave 5 entries.
    QCOMPARE(salts.size(), 6);
}

void PinBoxsimTest::safeboxWithoutPinRecord()
{
    // Has to come after init() and before the thread runs, since "get" takes its client id from
    // the session.
    g_config.sessionInfo.uuid = QStringLiteral("client-without-pin");
    // A client without a record gets an error with code 0 and no text, which sets it apart from
    // the failures below, whose texts are not empty.
    QCOMPARE(runSafebox(modeThread("get")), (QVariantList{QStringLiteral("error"), 0, QString()}));
    // Shows that the answer came from a real query and that the query was not repeated.
    QCOMPARE(countRequests(kSafeboxPin), 1);
}

void PinBoxsimTest::safeboxFailures_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("route");
    QTest::addColumn<int>("body");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<int>("dropAfter");
    QTest::addColumn<QVariantList>("expected");
    const int normal = int(boxsim::Fault::Body::Normal);
    const int empty = int(boxsim::Fault::Body::Empty);
    const int notJson = int(boxsim::Fault::Body::NotJson);
    const QString modify = QString::fromStdString(kSafeboxModify);
    const QString query = QString::fromStdString(kSafeboxPin);
    const QString verify = QString::fromStdString(kSafeboxVerify);
    // The part after the colon is the API method: the fault applies to "new" on the box route,
    // whose requests are recorded with the path "/nexum/v1/safebox".
    const QString box = QStringLiteral("/nexum/v1/safebox:new");
    // Builds the list runSafebox() returns for an error signal, so error(0, "x") equals {"error",
    // 0, "x"}.
    auto error = [](int code, const char *text) {
        return QVariantList{QStringLiteral("error"), code, QString::fromUtf8(text)};
    };
    // libcurl's code for a reply that ends before its announced length. The int copy gives the
    // lambda a plain number to store in the QVariant.
    const int partialFile = CURLE_PARTIAL_FILE;

    // The code tells the failures apart by mode: a reply that is not JSON gives -1 for "set" and
    // "get" but 0 for "check" and "new". An empty reply gives 0 in all four, and a refusal passes
    // the server's code through.
    QTest::newRow("set: cut") << "set" << modify << normal << 0 << 0 << error(partialFile, "网络连接失败");
    QTest::newRow("set: empty") << "set" << modify << empty << 0 << -1 << error(0, "设置保险箱PIN码信息失败");
    QTest::newRow("set: not JSON") << "set" << modify << notJson << 0 << -1 << error(-1, "设置保险箱PIN码信息失败");
    QTest::newRow("set: refused") << "set" << modify << normal << -40003 << -1 << error(-40003, "无权限");

    QTest::newRow("get: cut") << "get" << query << normal << 0 << 0 << error(partialFile, "网络连接失败");
    QTest::newRow("get: empty") << "get" << query << empty << 0 << -1 << error(0, "获取保险箱PIN码信息失败");
    QTest::newRow("get: not JSON") << "get" << query << notJson << 0 << -1 << error(-1, "获取保险箱PIN码信息失败");
    QTest::newRow("get: refused") << "get" << query << normal << -40003 << -1 << error(-40003, "无权限");

    QTest::newRow("check: cut") << "check" << verify << normal << 0 << 0
                                << error(partialFile, "验证保险箱PIN码连接失败");
    QTest::newRow("check: empty") << "check" << verify << empty << 0 << -1 << error(0, "验证保险箱PIN码信息失败");
    QTest::newRow("check: not JSON") << "check" << verify << notJson << 0 << -1
                                     << error(0, "设置保险箱PIN码信息失败");
    QTest::newRow("check: refused") << "check" << verify << normal << -40003 << -1
                                    << error(-40003, "验证保险箱PIN码信息失败");

    QTest::newRow("new: cut") << "new" << box << normal << 0 << 0 << error(partialFile, "新建客户端保险箱信息失败");
    QTest::newRow("new: empty") << "new" << box << empty << 0 << -1 << error(0, "新建客户端保险箱信息失败");
    QTest::newRow("new: not JSON") << "new" << box << notJson << 0 << -1 << error(0, "新建客户端保险箱信息失败");
    QTest::newRow("new: refused") << "new" << box << normal << -40005 << -1 << error(-40005, "已存在");
}

void PinBoxsimTest::safeboxFailures()
{
    QFETCH(QString, mode);
    QFETCH(QString, route);
    QFETCH(int, body);
    QFETCH(int, errorCode);
    QFETCH(int, dropAfter);
    QFETCH(QVariantList, expected);
    g_sim->setFault(route.toStdString(), faultOf(body, errorCode, dropAfter));
    // Only "set" needs a code and explicit ids. The text behind qPrintable() lives until the end
    // of this statement, long enough because modeThread() copies it into a QString.
    SafeBoxPinInfoThread *thread = mode == QLatin1String("set")
                                       ? setThread(QStringLiteral("1357"))
                                       : modeThread(qPrintable(mode), QStringLiteral("1357"), QStringLiteral("saltsalt"));
    QCOMPARE(runSafebox(thread), expected);
}

void PinBoxsimTest::newSafeboxOnTheBox()
{
    QCOMPARE(runSafebox(modeThread("new")), QVariantList{QStringLiteral("finished")});
    const boxsim::RequestRecord r = lastRequest("/nexum/v1/safebox");
    QCOMPARE(QString::fromStdString(r.apiMethod), QStringLiteral("new"));
    // The box names the directory after the client id, which modeThread() left empty, so this also
    // shows that the session's uuid was sent.
    QVERIFY(QDir(QString::fromStdString(g_sim->boxRoot()) + "/safebox/" + kClient).exists());
}

void PinBoxsimTest::unknownModeEndsWithoutSignal()
{
    // "none" still requires that the thread ran and deleted itself; otherwise runSafebox() would
    // answer "still running".
    QCOMPARE(runSafebox(modeThread("reset", QStringLiteral("1357"))), QVariantList{QStringLiteral("none")});
    QVERIFY(g_sim->requests().empty());
}

// Written out instead of using a QTEST macro because the double, the user and the session must
// exist before the first init(). The program object is declared first and so is destroyed last,
// after the test object that uses its double.
int main(int argc, char **argv)
{
    BoxDoubleProgram program(argc, argv);
    boxsim::BoxSim &sim = program.sim();
    g_sim = &sim;
    sim.addUser("alice");
    // Signs in under the same client id that init() puts into the session, so the token and the
    // uuid in the requests belong together.
    g_alice = sim.signIn("alice", kClient);
    program.pointCloudAtDouble();
    PinBoxsimTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_pin_boxsim.moc"
