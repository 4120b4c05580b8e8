// The safebox PIN dialogs end to end: offscreen, driven through their widgets, against the cloud
// double, which keeps the salt and key the client sends and compares keys.
#include "OptionsTestKit.h"

#include "LogCapture.h"
#include "MetaTypes.h"
#include "MyRelaySingleton.h"
#include "SafeBoxPasswordSet.h"
#include "SafeBoxPasswordVerify.h"
#include "SafeBoxPinInfoThread.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

using namespace optionskit;

namespace {

// Borrowed pointer to the BoxSim on main's stack. main sets it once the double has started and
// before QTest::qExec runs, so the tests and helpers use it without a null check.
boxsim::BoxSim *g_sim = nullptr;
const std::string kModify = "/corehub/api/v2/client/safebox/pin/modify";
const std::string kVerify = "/corehub/api/v2/client/safebox/pin/verify";

// Returns copies of the records for one route, in the order the double lists them, so a result
// stays usable after later requests or a clearRequests(). With no match it is empty, and callers
// must know there is a record before calling front() or back().
std::vector<boxsim::RequestRecord> requestsTo(const std::string &route)
{
    std::vector<boxsim::RequestRecord> found;
    for (const boxsim::RequestRecord &r : g_sim->requests())
        if (r.route == route)
            found.push_back(r);
    return found;
}

// A missing parameter yields a null QString, which compares equal to an empty one. Comparing with
// an empty string therefore cannot tell "not sent" from "sent empty".
QString param(const boxsim::RequestRecord &r, const char *name)
{
    auto it = r.params.find(name);
    return it == r.params.end() ? QString() : QString::fromStdString(it->second);
}

// Serves both dialogs: the set dialog has a confirmEdit, while the verify dialog has only pinEdit,
// so confirm is ignored there. pinEdit is used unchecked and must exist. Clearing first makes a
// second call replace the earlier entry instead of appending to it.
void fill(QWidget *dialog, const QString &pin, const QString &confirm)
{
    auto *pinEdit = dialog->findChild<QLineEdit *>(QStringLiteral("pinEdit"));
    auto *confirmEdit = dialog->findChild<QLineEdit *>(QStringLiteral("confirmEdit"));
    pinEdit->clear();
    type(pinEdit, pin);
    if (confirmEdit) {
        confirmEdit->clear();
        type(confirmEdit, confirm);
    }
}

// The salt of this client's PIN record, as the cloud answers the PIN state query.
QString storedSalt()
{
    auto *get = new SafeBoxPinInfoThread(QStringLiteral("get"), QString(), QString(), QString(), QString(), QString());
    // Both spies are attached before start(), so neither the answer nor the destruction can slip
    // by unseen.
    QSignalSpy got(get, &SafeBoxPinInfoThread::mygetfinished);
    QSignalSpy gone(get, &QObject::destroyed);
    QObject::connect(get, &QThread::finished, get, &QObject::deleteLater);
    get->start();
    // Waiting for destruction rather than for the answer means the thread has ended and its object
    // is gone before the test goes on. The wait also runs the event loop that deleteLater needs.
    // If no answer arrived, the result is an empty string.
    gone.wait(10000);
    return got.isEmpty() ? QString() : got.first().first().toString();
}

} // namespace

// QtTest runs the private slots in declaration order and calls init() and cleanup() around each
// data row as well as each plain test. Every row thus starts with its own client, no faults, an
// empty request list and a new ModalScript.
class SafeboxPinTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void setChecks_data();
    void setChecks();
    void onlyLettersAndDigitsCanBeTyped();
    void firstPinIsStoredAndSetsTheFlag();
    void resetPinLeavesTheFlagAndNeedsTheTicket();
    void setFailureTextsByMode_data();
    void setFailureTextsByMode();
    void verifyWrongPinThenRight();
    void verifyLengthCheck();
    void closedWhileTheRequestRunsIsRejected();
    void quitRelayRejects();
    void screenshots();

private:
    // A client of its own per test: its safebox starts without a PIN.
    QString freshClient();

    boxsim::SimUser m_alice;
    // Signed in once in initTestCase() and reused by every test; freshClient() pairs it with a new
    // client id each time.
    boxsim::SimSession m_session;
    // Answers the modal windows of the running test: it collects message boxes in messages, runs
    // the actions queued with then(), and lists in unexpected what cleanup() must find empty.
    std::unique_ptr<ModalScript> m_script;
    int m_clients = 0;
};

void SafeboxPinTest::initTestCase()
{
    QuorixPC::registerMetaTypes();
    m_alice = g_sim->addUser("alice", "pw", "Alice", true);
    m_session = g_sim->signIn("alice", "pin-client-0");
}

QString SafeboxPinTest::freshClient()
{
    // The counter is raised before use, so the first test gets "pin-client-1" and never shares the
    // "pin-client-0" that initTestCase() signed in with.
    const QString uuid = QStringLiteral("pin-client-%1").arg(++m_clients);
    useSession(*g_sim, m_session, uuid);
    g_sim->createSafebox(m_alice.uid, uuid.toStdString());
    return uuid;
}

void SafeboxPinTest::init()
{
    // closedWhileTheRequestRunsIsRejected() leaves its delay fault in place; clearing here keeps
    // it out of whatever runs next.
    g_sim->clearFaults();
    g_sim->clearRequests();
    // screenshots() ends with a scale of 2.0, so the scale is set back for each test.
    g_config.dpiScale = 1.0;
    g_config.hasSafeboxPin = false;
    freshClient();
    m_script = std::make_unique<ModalScript>();
}

void SafeboxPinTest::cleanup()
{
    // A modal window that no test step accounted for fails the test here, even if all of its own
    // checks passed.
    QVERIFY2(m_script->unexpected.isEmpty(), qPrintable(m_script->unexpected.join(',')));
    m_script.reset();
}

void SafeboxPinTest::setChecks_data()
{
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("message");
    const QString length = QStringLiteral("密码由6-20位数字、字母组合而成。");
    const QString mismatch = QStringLiteral("两次输入密码不一致，请重新输入。");
    const QString mix = QStringLiteral("密码必须包含数字和字母。");
    // Two empty entries are equal, so they get past the comparison and fail on length.
    QTest::newRow("both empty") << "" << "" << length;
    // Both entries are three characters long and also differ. Expecting the mismatch text pins the
    // order of the checks: comparison first, then length.
    QTest::newRow("different and short") << "ab1" << "cd2" << mismatch;
    QTest::newRow("five") << "abc12" << "abc12" << length;
    // 10 letters, 10 digits and one more letter make 21. The test also expects the full text to
    // remain in the field, so the limit has to come from the check on OK and not from the line
    // edit cutting the input.
    QTest::newRow("twenty-one") << "abcdefghij1234567890k" << "abcdefghij1234567890k" << length;
    // Six characters satisfy the length rule, so this row and the next reach the last check, the
    // one for mixed content.
    QTest::newRow("letters only") << "abcdef" << "abcdef" << mix;
    QTest::newRow("digits only") << "123456" << "123456" << mix;
}

void SafeboxPinTest::setChecks()
{
    QFETCH(QString, pin);
    QFETCH(QString, confirm);
    QFETCH(QString, message);
    SafeBoxPasswordSet dialog(nullptr, 1, QString(), QString(), QString());
    // show() instead of exec() returns at once, which lets the test drive the dialog and inspect
    // it while it is still open.
    dialog.show();
    fill(&dialog, pin, confirm);
    click(&dialog, QStringLiteral("okButton"));
    QTRY_COMPARE(m_script->messages.size(), 1);
    QCOMPARE(m_script->messages.first().title, QStringLiteral("提示"));
    QCOMPARE(m_script->messages.first().text, message);
    QVERIFY(dialog.isVisible());
    // The entries stay for another try.
    QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("pinEdit"))->text(), pin);
    // Proving that nothing was sent needs some time in which a wrongly started request could
    // arrive.
    QTest::qWait(100);
    QVERIFY(requestsTo(kModify).empty());
}

void SafeboxPinTest::onlyLettersAndDigitsCanBeTyped()
{
    SafeBoxPasswordSet set(nullptr, 1, QString(), QString(), QString());
    SafeBoxPasswordVerify verify(nullptr, QStringLiteral("salt"));
    for (QWidget *dialog : {static_cast<QWidget *>(&set), static_cast<QWidget *>(&verify)}) {
        dialog->show();
        for (QLineEdit *edit : dialog->findChildren<QLineEdit *>()) {
            QCOMPARE(edit->echoMode(), QLineEdit::Password);
            // The space, underscore, Chinese character and hyphen are dropped and "ab1Z" remains.
            // The Chinese character shows that the filter means Latin letters, not anything
            // Unicode calls a letter.
            type(edit, QStringLiteral("a b_中-1Z"));
            QCOMPARE(edit->text(), QStringLiteral("ab1Z"));
        }
        dialog->close();
    }
    // Without these counts the loop above would pass even if a dialog had no line edits to check.
    QCOMPARE(set.findChildren<QLineEdit *>().size(), 2);
    QCOMPARE(verify.findChildren<QLineEdit *>().size(), 1);
}

void SafeboxPinTest::firstPinIsStoredAndSetsTheFlag()
{
    // Created before the dialog so that the log checks further down cover the whole exchange.
    LogCapture log;
    // Mode 1 gets empty strings for client, code and serial; the next checks show that the dialog
    // supplies the serial and the client id itself.
    SafeBoxPasswordSet dialog(nullptr, 1, QString(), QString(), QString());
    QCOMPARE(dialog.sn(), QString::fromStdString(g_sim->serial()));
    QCOMPARE(dialog.uuid(), g_config.sessionInfo.uuid);
    QCOMPARE(dialog.accessibleName(), QStringLiteral("保险箱密码设置"));
    // The action must be queued before exec(), which blocks until the dialog closes.
    m_script->then([](QWidget *modal) {
        fill(modal, QStringLiteral("abc123"), QStringLiteral("abc123"));
        click(modal, QStringLiteral("okButton"));
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QVERIFY(g_config.hasSafeboxPin);
    QVERIFY(m_script->messages.isEmpty());

    const auto sent = requestsTo(kModify);
    QCOMPARE(sent.size(), size_t(1));
    // Refers into the local copy, so it stays valid while storedSalt() and the verify dialog send
    // more requests.
    const boxsim::RequestRecord &r = sent.front();
    QCOMPARE(param(r, "sn"), QString::fromStdString(g_sim->serial()));
    QCOMPARE(param(r, "uuid"), g_config.sessionInfo.uuid);
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-Za-z]{8,15}$")).match(param(r, "salt")).hasMatch());
    // The key must be 64 lowercase hex digits, and the next check makes sure the PIN itself is
    // nowhere in the request body.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(param(r, "key")).hasMatch());
    QCOMPARE(r.body.find("abc123"), std::string::npos);
    QCOMPARE(storedSalt(), param(r, "salt"));
    // Neither the PIN nor its key reaches the log.
    QVERIFY(!LogCapture::text().contains(QStringLiteral("abc123")));
    QVERIFY(!LogCapture::text().contains(param(r, "key")));

    // The stored PIN opens the safebox.
    SafeBoxPasswordVerify verify(nullptr, param(r, "salt"));
    m_script->then([](QWidget *modal) {
        fill(modal, QStringLiteral("abc123"), QString());
        click(modal, QStringLiteral("okButton"));
    });
    QCOMPARE(verify.exec(), int(QDialog::Accepted));
    QCOMPARE(requestsTo(kVerify).size(), size_t(1));
}

void SafeboxPinTest::resetPinLeavesTheFlagAndNeedsTheTicket()
{
    const QString uuid = g_config.sessionInfo.uuid;
    {
        SafeBoxPasswordSet first(nullptr, 1, QString(), QString(), QString());
        m_script->then([](QWidget *modal) {
            fill(modal, QStringLiteral("first1"), QStringLiteral("first1"));
            click(modal, QStringLiteral("okButton"));
        });
        QCOMPARE(first.exec(), int(QDialog::Accepted));
    }
    // The first dialog has just set the flag. Lowering it by hand lets the check near the end
    // prove that a reset in mode 2 does not raise it.
    g_config.hasSafeboxPin = false;
    g_sim->clearRequests();

    // A spent or forged code is refused by the cloud; the dialog stays for another try.
    const QString ticket = QString::fromStdString(g_sim->issueTicket("alice"));
    SafeBoxPasswordSet reset(nullptr, 2, uuid, QStringLiteral("ST-forged"), QString::fromStdString(g_sim->serial()));
    QCOMPARE(reset.accessibleName(), QStringLiteral("保险箱密码设置"));
    reset.show();
    fill(&reset, QStringLiteral("second2"), QStringLiteral("second2"));
    click(&reset, QStringLiteral("okButton"));
    QTRY_COMPARE_WITH_TIMEOUT(m_script->messages.size(), 1, 10000);
    QCOMPARE(m_script->messages.first().text, QStringLiteral("重置保险箱密码失败：授权码已过期"));
    QVERIFY(reset.isVisible());

    SafeBoxPasswordSet withTicket(nullptr, 2, uuid, ticket, QString::fromStdString(g_sim->serial()));
    // The dialog is shown without exec(), so its result code can only be read from the finished
    // signal.
    QSignalSpy done(&withTicket, &QDialog::finished);
    withTicket.show();
    fill(&withTicket, QStringLiteral("second2"), QStringLiteral("second2"));
    click(&withTicket, QStringLiteral("okButton"));
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 10000);
    QCOMPARE(done.first().first().toInt(), int(QDialog::Accepted));
    QVERIFY(!g_config.hasSafeboxPin);
    // back() is needed because the list still holds the refused request with the forged code in
    // front of this one.
    QCOMPARE(param(requestsTo(kModify).back(), "code"), ticket);
    QCOMPARE(param(requestsTo(kModify).back(), "uuid"), uuid);
    QCOMPARE(storedSalt(), param(requestsTo(kModify).back(), "salt"));
}

void SafeboxPinTest::setFailureTextsByMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("message");
    QTest::newRow("set") << 1 << "设置保险箱密码失败：无权限";
    QTest::newRow("reset") << 2 << "重置保险箱密码失败：无权限";
}

void SafeboxPinTest::setFailureTextsByMode()
{
    QFETCH(int, mode);
    QFETCH(QString, message);
    boxsim::Fault fault;
    // Both rows expect the same reason for this code; only the beginning of the text changes with
    // the mode.
    fault.errorCode = -40003;
    g_sim->setFault(kModify, fault);
    SafeBoxPasswordSet dialog(nullptr, mode, g_config.sessionInfo.uuid, QStringLiteral("code"), QString());
    dialog.show();
    fill(&dialog, QStringLiteral("abc123"), QStringLiteral("abc123"));
    click(&dialog, QStringLiteral("okButton"));
    QTRY_COMPARE_WITH_TIMEOUT(m_script->messages.size(), 1, 10000);
    QCOMPARE(m_script->messages.first().text, message);
    QVERIFY(dialog.isVisible());
    QVERIFY(!g_config.hasSafeboxPin);
    // A new click retries.
    g_sim->clearFaults();
    QSignalSpy done(&dialog, &QDialog::finished);
    click(&dialog, QStringLiteral("okButton"));
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 10000);
    QCOMPARE(done.first().first().toInt(), int(QDialog::Accepted));
    // Only mode 1 raises the flag: after the successful retry it is true for the "set" row and
    // still false for "reset".
    QCOMPARE(g_config.hasSafeboxPin, mode == 1);
}

void SafeboxPinTest::verifyWrongPinThenRight()
{
    SafeBoxPasswordSet set(nullptr, 1, QString(), QString(), QString());
    m_script->then([](QWidget *modal) {
        fill(modal, QStringLiteral("abc123"), QStringLiteral("abc123"));
        click(modal, QStringLiteral("okButton"));
    });
    QCOMPARE(set.exec(), int(QDialog::Accepted));
    // Drops the requests made while setting the PIN, so the counts below concern the verify dialog
    // alone.
    g_sim->clearRequests();

    // The salt has to be the stored one: the double compares keys, so the right PIN with another
    // salt would be refused too.
    SafeBoxPasswordVerify verify(nullptr, storedSalt());
    QCOMPARE(verify.accessibleName(), QStringLiteral("保险箱密码"));
    verify.show();
    QSignalSpy done(&verify, &QDialog::finished);
    // Six digits: no composition test here, the request goes out.
    fill(&verify, QStringLiteral("123456"), QString());
    click(&verify, QStringLiteral("okButton"));
    QTRY_COMPARE_WITH_TIMEOUT(m_script->messages.size(), 1, 10000);
    QCOMPARE(m_script->messages.first().text, QStringLiteral("进入保险箱失败：保险箱PIN码错误"));
    QVERIFY(verify.isVisible());
    QCOMPARE(done.size(), 0);
    QCOMPARE(requestsTo(kVerify).size(), size_t(1));
    QCOMPARE(param(requestsTo(kVerify).front(), "uuid"), g_config.sessionInfo.uuid);

    fill(&verify, QStringLiteral("abc123"), QString());
    click(&verify, QStringLiteral("okButton"));
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 10000);
    QCOMPARE(done.first().first().toInt(), int(QDialog::Accepted));
    // Still the one message from the wrong PIN, so the successful attempt showed none.
    QCOMPARE(m_script->messages.size(), 1);
}

void SafeboxPinTest::verifyLengthCheck()
{
    SafeBoxPasswordVerify verify(nullptr, QStringLiteral("salt1234"));
    verify.show();
    // 5 and 21 characters, the nearest lengths outside the allowed 6 to 20.
    for (const QString &pin : {QStringLiteral("12345"), QStringLiteral("123456789012345678901")}) {
        // Emptied on each pass so that waiting for a size of 1 detects this pass's message and not
        // the previous one.
        m_script->messages.clear();
        fill(&verify, pin, QString());
        click(&verify, QStringLiteral("okButton"));
        QTRY_COMPARE(m_script->messages.size(), 1);
        QCOMPARE(m_script->messages.first().text, QStringLiteral("请输入6-20位字母、数字。"));
    }
    QTest::qWait(100);
    QVERIFY(requestsTo(kVerify).empty());
}

void SafeboxPinTest::closedWhileTheRequestRunsIsRejected()
{
    boxsim::Fault slow;
    // Long enough for the click on close to come well before the answer.
    slow.delayMs = 1500;
    g_sim->setFault(kModify, slow);
    {
        // The inner scope destroys the dialog while its request is still running, which is the
        // situation under test.
        SafeBoxPasswordSet dialog(nullptr, 1, QString(), QString(), QString());
        m_script->then([](QWidget *modal) {
            fill(modal, QStringLiteral("abc123"), QStringLiteral("abc123"));
            click(modal, QStringLiteral("okButton"));
            click(modal, QStringLiteral("close"));
        });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    }
    // The request ends on its own thread and its answer finds nobody.
    QTRY_VERIFY_WITH_TIMEOUT(!requestsTo(kModify).empty() && requestsTo(kModify).front().status != 0, 10000);
    // The record already has a status here; the extra wait gives a late answer time to reach the
    // client before checking that it caused no message and left the flag down.
    QTest::qWait(300);
    QVERIFY(m_script->messages.isEmpty());
    QVERIFY(!g_config.hasSafeboxPin);
}

void SafeboxPinTest::quitRelayRejects()
{
    SafeBoxPasswordVerify verify(nullptr, QStringLiteral("salt1234"));
    // Emitted from inside exec(), when the dialog is open and its event loop is running.
    m_script->then([](QWidget *) { emit MyRelaySingleton::instance()->OnQuitSignal(); });
    QCOMPARE(verify.exec(), int(QDialog::Rejected));
    // Placeholder arguments are enough, since the dialog is rejected before anything is submitted.
    SafeBoxPasswordSet set(nullptr, 2, QStringLiteral("u"), QStringLiteral("c"), QStringLiteral("s"));
    m_script->then([](QWidget *) { emit MyRelaySingleton::instance()->OnQuitSignal(); });
    QCOMPARE(set.exec(), int(QDialog::Rejected));
}

void SafeboxPinTest::screenshots()
{
    for (double scale : {1.0, 2.0}) {
        // Set before the dialogs are constructed, so that they are built at this scale.
        g_config.dpiScale = scale;
        for (int mode : {1, 2}) {
            SafeBoxPasswordSet set(nullptr, mode, QString(), QString(), QString());
            set.show();
            QVERIFY(QTest::qWaitForWindowExposed(&set));
            // At scale 2.0 this expects 728 by 626.
            QCOMPARE(set.size(), QSize(int(364 * scale), int(313 * scale)));
            QVERIFY(set.grab().save(screenshotPath(QStringLiteral("pin-set-mode%1-%2x.png").arg(mode).arg(scale))));
        }
        SafeBoxPasswordVerify verify(nullptr, QStringLiteral("salt"));
        verify.show();
        QVERIFY(QTest::qWaitForWindowExposed(&verify));
        QVERIFY(verify.grab().save(screenshotPath(QStringLiteral("pin-verify-%1x.png").arg(scale))));
    }
}

int main(int argc, char **argv)
{
    // Declared first and so destroyed last: the double outlives the application and the test
    // object that use it.
    boxsim::BoxSim sim;
    if (!sim.start())
        qFatal("the box double did not start");
    g_sim = &sim;
    pointAtCloud(sim);
    QApplication app(argc, argv);
    // Lets the Chinese text be drawn with the substitute where the first font is not installed; it
    // has to be in place before any dialog is built.
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
    SafeboxPinTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_safebox_pin.moc"
