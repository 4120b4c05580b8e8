// The safebox PIN reset end to end: the options dialog's flow against the box and cloud double,
// with the account SDK scripted to hand out real tickets of the double's account server.
#include "OptionsTestKit.h"

#include "ClientItem.h"
#include "ClientSafeboxDlg.h"
#include "MetaTypes.h"
#include "MyRelaySingleton.h"
#include "OptionSettingDialog.h"
#include "ResetSafeBoxPinAlertBox.h"
#include "SafeBoxPasswordSet.h"
#include "SafeBoxPinInfoThread.h"
#include "ScriptedIdraSdk.h"
#include "SdkListeners.h"
#include "vistra.h"

#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QSignalSpy>
#include <QtTest>

using namespace optionskit;

namespace {

// Runs the safebox PIN reset from the options dialog to the stored key, against the box and cloud
// double. resetSafeboxPin blocks until the flow has ended, so a test queues its steps on m_script
// first, one per dialog in the order they open, then calls it and checks the dialogs seen, the
// messages, the request counts and the salt. Bob is set up once with a PIN, while alice gets a new
// client and session before each test, so she starts without one. The account SDK is swapped
// through g_idraSdk for a scripted one, and cleanup puts the real one back.
boxsim::BoxSim *g_sim = nullptr;
// The same strings name the route a fault is set on and the route countRequests looks for, so both
// mean the same request.
const std::string kPinQuery = "/corehub/api/v2/client/safebox/pin";
const std::string kModify = "/corehub/api/v2/client/safebox/pin/modify";
const std::string kList = "/corehub/api/v2/device/user/safebox";
const std::string kNewSafebox = "/nexum/v1/safebox:new";

// Counts since the last clearRequests, and refused requests count too: the test of the refused
// list expects 1.
int countRequests(const std::string &route)
{
    int n = 0;
    for (const boxsim::RequestRecord &r : g_sim->requests())
        n += r.route == route ? 1 : 0;
    return n;
}

// Sets a PIN the way a client does, straight through the request thread; "" on success.
QString setPin(const QString &pin, const QString &code, const QString &uuid)
{
    // Nobody else owns the thread object: deleteLater frees it once it has finished. The code
    // argument is empty for a first PIN and an account ticket when a PIN is being replaced.
    auto *set = new SafeBoxPinInfoThread(QStringLiteral("set"), pin, QString(), code, uuid,
                                         QString::fromStdString(g_sim->serial()));
    // The spies are attached before start, so a quick answer cannot slip by unseen.
    QSignalSpy done(set, &SafeBoxPinInfoThread::myfinished);
    QSignalSpy failed(set, &SafeBoxPinInfoThread::myerror);
    QSignalSpy gone(set, &QObject::destroyed);
    QObject::connect(set, &QThread::finished, set, &QObject::deleteLater);
    set->start();
    // Waits for the object's destruction, which follows the end of the thread, so the result is in
    // by then. The thread must not be touched after this line.
    gone.wait(10000);
    if (!done.isEmpty())
        return QString();
    // The second argument of the error signal is its text. With neither signal inside 10 seconds
    // the fixed text comes back, so a lost answer is not taken for success.
    return failed.isEmpty() ? QStringLiteral("no answer") : failed.first().at(1).toString();
}

// The PIN state the cloud keeps for the session's client: its salt.
QString saltOfSessionClient()
{
    // Takes no uuid, so the answer is about the client the current session belongs to. To read
    // bob's salt a test has to switch with useSession first.
    auto *get = new SafeBoxPinInfoThread(QStringLiteral("get"), QString(), QString(), QString(), QString(), QString());
    QSignalSpy got(get, &SafeBoxPinInfoThread::mygetfinished);
    QSignalSpy gone(get, &QObject::destroyed);
    QObject::connect(get, &QThread::finished, get, &QObject::deleteLater);
    get->start();
    gone.wait(10000);
    // Empty stands both for a client without a PIN and for no answer.
    return got.isEmpty() ? QString() : got.first().first().toString();
}

void fillPins(QWidget *dialog, const QString &pin)
{
    // Types the same PIN into each editor found under the dialog, so a field that repeats the PIN
    // agrees with the first.
    for (QLineEdit *edit : dialog->findChildren<QLineEdit *>()) {
        edit->clear();
        type(edit, pin);
    }
}

// Presses "重置" on the row of the given client.
void chooseRow(QWidget *modal, const QString &uuid)
{
    for (ClientItem *row : modal->findChildren<ClientItem *>())
        if (row->info().uuid == uuid) {
            // The click ends the list dialog, so the loop must not go on over its rows.
            click(row, QStringLiteral("resetButton"));
            return;
        }
    // Marks the test as failed, but returns from this helper alone.
    QFAIL(qPrintable(QStringLiteral("no row for ") + uuid));
}

QString labelText(QWidget *root, const char *name)
{
    auto *label = root->findChild<QLabel *>(QString::fromLatin1(name));
    // A missing label gives an empty string, so a wrong object name shows as a failed comparison
    // and not as a crash.
    return label ? label->text() : QString();
}

} // namespace

class PinResetTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void noSafeboxIsCreatedAndGetsItsFirstPin();
    void firstPinCancelledEndsTheFlow();
    void stateErrors_data();
    void stateErrors();
    void refusedListIsSaid();
    void emptyListEndsSilently();
    void initialAccountResetsItsOwnSafebox();
    void administratorResetsAMembersSafeboxWithTheirAccount();
    void anotherAccountIsRefusedUntilCancelled();
    void closedSdkWindowEndsSilently();
    void quitRelayEndsTheFlow();
    void sdkErrorTexts_data();
    void sdkErrorTexts();
    void resetEntryTracksOnlyWithConsent();
    void rowIconsAndMaskedAccounts();
    void screenshots();

private:
    // alice's client with a fresh uuid and a box session of its own.
    QString newAliceClient();
    void signInSdk(const boxsim::SimUser &user);

    QTemporaryDir m_dir;
    std::unique_ptr<TestMainWindow> m_main;
    std::unique_ptr<ModalScript> m_script;
    // Owned here by hand: created in init and deleted in cleanup once its threads are joined.
    ScriptedIdraSdk *m_sdk = nullptr;
    // Saved before the first init replaces the global pointer; cleanup restores it from here.
    IdraSdk *m_realSdk = nullptr;
    boxsim::SimUser m_alice;
    boxsim::SimUser m_bob;
    boxsim::SimSession m_bobSession;
    // Counts on over the whole run, so the uuids "alice-client-1", "alice-client-2" and so on do
    // not repeat and a client's PIN cannot leak into a later test.
    int m_clients = 0;
};

void PinResetTest::initTestCase()
{
    QuorixPC::registerMetaTypes();
    g_config.initWithPath(m_dir.filePath(QStringLiteral("configure.ini")));
    // The last argument sets alice apart from bob: her session may list the safeboxes of other
    // users, which the cloud refuses to his.
    m_alice = g_sim->addUser("alice@example.com", "pw", "Alice", true);
    m_bob = g_sim->addUser("13812345678", "pw", "Bob", false);
    m_bobSession = g_sim->signIn("13812345678", "bob-client");
    // Bob's client safebox, set up by Bob with a PIN.
    g_sim->createSafebox(m_bob.uid, "bob-client");
    // setPin sends its request with the current session, so bob's has to be in place before his
    // PIN is set.
    useSession(*g_sim, m_bobSession, QStringLiteral("bob-client"));
    QCOMPARE(setPin(QStringLiteral("bob123"), QString(), QStringLiteral("bob-client")), QString());
    m_realSdk = g_idraSdk;
    m_main = std::make_unique<TestMainWindow>(m_dir.filePath(QStringLiteral("dmi")));
}

// Makes the new session the current one, so g_config.sessionInfo.uuid names this client
// afterwards. The client has no safebox yet; tests that need a PIN set it themselves.
QString PinResetTest::newAliceClient()
{
    const QString uuid = QStringLiteral("alice-client-%1").arg(++m_clients);
    const boxsim::SimSession session = g_sim->signIn("alice@example.com", uuid.toStdString());
    useSession(*g_sim, session, uuid);
    return uuid;
}

void PinResetTest::signInSdk(const boxsim::SimUser &user)
{
    m_sdk->signedIn = true;
    // A real ticket of the double's account server, which the cloud side can check and which is
    // used up by a reset.
    m_sdk->ticket = g_sim->issueTicket(user.account);
    // The id is handed out with a newline at its end, and the resets have to succeed with it
    // there.
    m_sdk->userId = user.uid + "\n";
}

void PinResetTest::init()
{
    g_sim->clearFaults();
    g_config.dpiScale = 1.0;
    // Cleared so that a true value after the flow can come from the flow alone.
    g_config.hasSafeboxPin = false;
    m_sdk = new ScriptedIdraSdk;
    g_idraSdk = m_sdk;
    newAliceClient();
    // Comes after the sign-in, so what newAliceClient sends does not show up in a test's counts.
    g_sim->clearRequests();
    vistra::clearRecordedCalls();
    m_script = std::make_unique<ModalScript>();
}

void PinResetTest::cleanup()
{
    QVERIFY2(m_script->unexpected.isEmpty(), qPrintable(m_script->unexpected.join(',')));
    // A step left over means that an expected dialog did not open, which fails the test.
    QCOMPARE(m_script->pendingActions(), 0);
    m_script.reset();
    // The global pointer is restored before the delete, so it does not point at a destroyed
    // object.
    g_idraSdk = m_realSdk;
    // Threads of the scripted SDK may still be using it, so they have to end before it is deleted.
    m_sdk->joinThreads();
    delete m_sdk;
    m_sdk = nullptr;
}

void PinResetTest::noSafeboxIsCreatedAndGetsItsFirstPin()
{
    const QString uuid = g_config.sessionInfo.uuid;
    OptionSettingDialog options(m_main.get());
    QWidget *main = m_main.get();
    m_script->then([main, uuid](QWidget *modal) {
        auto *set = qobject_cast<SafeBoxPasswordSet *>(modal);
        QVERIFY(set);
        // Mode 1 is the first PIN, as opposed to the 2 expected in the reset of an existing one.
        QCOMPARE(int(set->mode()), 1);
        // The first PIN dialog hangs on the main window, whereas the reset dialog further down
        // hangs on the options dialog.
        QCOMPARE(set->parentWidget(), main);
        QCOMPARE(set->uuid(), uuid);
        fillPins(modal, QStringLiteral("first1"));
        click(modal, QStringLiteral("okButton"));
    });
    // Starts at -1, so a step that did not run cannot pass for an empty list. Capturing it by
    // reference is sound because resetSafeboxPin returns before it goes out of scope.
    int rows = -1;
    m_script->then([&rows](QWidget *modal) {
        auto *list = qobject_cast<ClientSafeboxDlg *>(modal);
        QVERIFY(list);
        rows = list->listWidget()->count();
        // Closing without choosing a row ends the flow, so no alert follows.
        modal->close();
    });
    options.resetSafeboxPin();
    QCOMPARE(m_script->dialogsSeen, (QStringList{"SafeBoxPasswordSet", "ClientSafeboxDlg"}));
    QVERIFY(m_script->messages.isEmpty());
    QCOMPARE(countRequests(kNewSafebox), 1);
    // Looks at the double's disk for the folder named by the uuid, so the creation is checked by
    // its effect as well as by its request.
    QVERIFY(QDir(QString::fromStdString(g_sim->boxRoot()) + "/safebox/" + uuid).exists());
    QVERIFY(g_config.hasSafeboxPin);
    QVERIFY(!saltOfSessionClient().isEmpty());
    // The count relies on this test running before the others, which set up safeboxes for further
    // clients of alice.
    QCOMPARE(rows, 2);  // bob's and this client's
}

void PinResetTest::firstPinCancelledEndsTheFlow()
{
    // The cloud reports this client's safebox without a PIN: no creation, the first PIN first.
    boxsim::Fault noSalt;
    // An empty salt in an otherwise successful reply means a safebox without a PIN. The raw string
    // is split so that alice's uid can be put in.
    noSalt.replyBody = R"({"result":true,"data":{"salt":"","oauth":{"uid":")" + m_alice.uid +
                       R"(","plat_username":"alice@example.com"}}})";
    g_sim->setFault(kPinQuery, noSalt);
    OptionSettingDialog options(m_main.get());
    m_script->then([](QWidget *modal) {
        QVERIFY(qobject_cast<SafeBoxPasswordSet *>(modal));
        click(modal, QStringLiteral("close"));
    });
    options.resetSafeboxPin();
    QCOMPARE(m_script->dialogsSeen, QStringList{"SafeBoxPasswordSet"});
    // No request on either route: the safebox is not created again, and cancelling ends the flow
    // before the list is asked for.
    QCOMPARE(countRequests(kNewSafebox), 0);
    QCOMPARE(countRequests(kList), 0);
}

void PinResetTest::stateErrors_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("message");
    QTest::newRow("state refused") << QString::fromStdString(kPinQuery) << "获取保险箱状态出错";
    // The state query still answers in this row. The fresh client has no safebox, so the flow goes
    // on to create one and fails there.
    QTest::newRow("creation refused") << QString::fromStdString(kNewSafebox) << "创建保险箱出错";
}

void PinResetTest::stateErrors()
{
    QFETCH(QString, route);
    QFETCH(QString, message);
    boxsim::Fault fault;
    fault.errorCode = -40003;
    g_sim->setFault(route.toStdString(), fault);
    OptionSettingDialog options(m_main.get());
    // No step is queued: the script deals with message boxes by itself and records their title and
    // text.
    options.resetSafeboxPin();
    QCOMPARE(m_script->messages.size(), 1);
    QCOMPARE(m_script->messages.first().title, QStringLiteral("错误"));
    QCOMPARE(m_script->messages.first().text, message);
    QCOMPARE(m_script->dialogsSeen, QStringList{"SMessageBox"});
    // Both errors stop the flow before the list is requested.
    QCOMPARE(countRequests(kList), 0);
}

void PinResetTest::refusedListIsSaid()
{
    // Bob is a member: the cloud keeps the list of all safeboxes from him.
    useSession(*g_sim, m_bobSession, QStringLiteral("bob-client"));
    OptionSettingDialog options(m_main.get());
    options.resetSafeboxPin();
    // Bob already has a PIN, so the flow gets as far as the list. The request goes out and is
    // refused, unlike the state errors above, where it is not sent.
    QCOMPARE(countRequests(kList), 1);
    QCOMPARE(m_script->messages.size(), 1);
    QCOMPARE(m_script->messages.first().title, QStringLiteral("错误"));
    QCOMPARE(m_script->messages.first().text, QStringLiteral("获取保险箱列表失败"));
    QCOMPARE(m_script->dialogsSeen, QStringList{"SMessageBox"});
}

void PinResetTest::emptyListEndsSilently()
{
    // With a PIN in place the flow skips both creation and first PIN and goes straight to the
    // list.
    QCOMPARE(setPin(QStringLiteral("abc123"), QString(), g_config.sessionInfo.uuid), QString());
    boxsim::Fault empty;
    // A successful reply with no entries: the dialog opens empty and no error is shown, which sets
    // it apart from the refused list.
    empty.replyBody = R"({"result":true,"data":[]})";
    g_sim->setFault(kList, empty);
    OptionSettingDialog options(m_main.get());
    OptionSettingDialog *optionsPointer = &options;
    m_script->then([optionsPointer](QWidget *modal) {
        auto *list = qobject_cast<ClientSafeboxDlg *>(modal);
        QVERIFY(list);
        QCOMPARE(list->parentWidget(), optionsPointer);
        QCOMPARE(list->listWidget()->count(), 0);
        click(modal, QStringLiteral("close"));
    });
    options.resetSafeboxPin();
    QCOMPARE(m_script->dialogsSeen, QStringList{"ClientSafeboxDlg"});
    QVERIFY(m_script->messages.isEmpty());
}

void PinResetTest::initialAccountResetsItsOwnSafebox()
{
    const QString uuid = g_config.sessionInfo.uuid;
    g_sim->createSafebox(m_alice.uid, uuid.toStdString());
    QCOMPARE(setPin(QStringLiteral("old123"), QString(), uuid), QString());
    // Kept to show after the reset that the stored key really changed.
    const QString oldSalt = saltOfSessionClient();
    signInSdk(m_alice);
    // Copied now so that the same ticket can be offered a second time at the end.
    const QString ticket = QString::fromStdString(m_sdk->ticket);

    OptionSettingDialog options(m_main.get());
    OptionSettingDialog *optionsPointer = &options;
    // One step per dialog in the order they open: the list, the alert that asks for the account,
    // then the new PIN.
    m_script->then([uuid](QWidget *modal) { chooseRow(modal, uuid); });
    m_script->then([](QWidget *modal) {
        QCOMPARE(labelText(modal, "message"), QStringLiteral("重置该保险箱密码需要验证初始Quorix ID"));
        QCOMPARE(labelText(modal, "account"), QStringLiteral("验证：a****e@example.com"));
        QCOMPARE(qobject_cast<ResetSafeBoxPinAlertBox *>(modal)->iconPath(), QStringLiteral(":/common/Common/tip.png"));
        QCOMPARE(modal->findChild<QPushButton *>(QStringLiteral("okButton"))->text(), QStringLiteral("验证"));
        click(modal, QStringLiteral("okButton"));
    });
    m_script->then([optionsPointer, uuid](QWidget *modal) {
        auto *set = qobject_cast<SafeBoxPasswordSet *>(modal);
        QVERIFY(set);
        QCOMPARE(int(set->mode()), 2);
        QCOMPARE(set->parentWidget(), optionsPointer);
        QCOMPARE(set->uuid(), uuid);
        // The reset dialog gets the box's serial number together with the uuid, since both go into
        // the request that stores the PIN.
        QCOMPARE(set->sn(), QString::fromStdString(g_sim->serial()));
        fillPins(modal, QStringLiteral("new456"));
        click(modal, QStringLiteral("okButton"));
    });
    options.resetSafeboxPin();
    QCOMPARE(m_script->dialogsSeen,
             (QStringList{"ClientSafeboxDlg", "ResetSafeBoxPinAlertBox", "SafeBoxPasswordSet", "SMessageBox"}));
    QCOMPARE(m_script->messages.size(), 1);
    QCOMPARE(m_script->messages.first().title, QStringLiteral("提示"));
    QCOMPARE(m_script->messages.first().text, QStringLiteral("重置保险箱密码成功。"));
    QCOMPARE(m_sdk->loginCalls.load(), 0);  // signed in already: no sign-in window
    // The flow's first step asked the box for this client's PIN record and found it; the reset
    // itself leaves the flag as that query set it.
    QVERIFY(g_config.hasSafeboxPin);

    // The new PIN's key is stored, and the ticket was spent.
    const QString newSalt = saltOfSessionClient();
    QVERIFY(!newSalt.isEmpty());
    QVERIFY(newSalt != oldSalt);
    // The PIN and the uuid are fine here; the refusal comes from the ticket, which the reset has
    // already spent.
    QCOMPARE(setPin(QStringLiteral("again1"), ticket, uuid), QStringLiteral("授权码已过期"));
}

void PinResetTest::administratorResetsAMembersSafeboxWithTheirAccount()
{
    QCOMPARE(setPin(QStringLiteral("abc123"), QString(), g_config.sessionInfo.uuid), QString());
    // The box session stays alice's while the SDK is signed in as bob. That is the point of the
    // case: the administrator picks the row, and the owner's account proves the right to reset it.
    signInSdk(m_bob);
    OptionSettingDialog options(m_main.get());
    m_script->then([](QWidget *modal) { chooseRow(modal, QStringLiteral("bob-client")); });
    m_script->then([](QWidget *modal) {
        QCOMPARE(labelText(modal, "account"), QStringLiteral("验证：138****5678"));
        click(modal, QStringLiteral("okButton"));
    });
    m_script->then([](QWidget *modal) {
        QCOMPARE(qobject_cast<SafeBoxPasswordSet *>(modal)->uuid(), QStringLiteral("bob-client"));
        fillPins(modal, QStringLiteral("bob456"));
        click(modal, QStringLiteral("okButton"));
    });
    options.resetSafeboxPin();
    QCOMPARE(m_script->messageTexts(), QStringList{QStringLiteral("重置保险箱密码成功。")});
    // Bob's client now opens with the new PIN only.
    useSession(*g_sim, m_bobSession, QStringLiteral("bob-client"));
    QVERIFY(!saltOfSessionClient().isEmpty());
    // Needs a new ticket because a PIN is already stored. It leaves bob with yet another PIN, so
    // later tests must not count on a given one.
    QCOMPARE(setPin(QStringLiteral("bob999"), QString::fromStdString(g_sim->issueTicket("13812345678")),
                    QStringLiteral("bob-client")),
             QString());
}

void PinResetTest::anotherAccountIsRefusedUntilCancelled()
{
    QCOMPARE(setPin(QStringLiteral("abc123"), QString(), g_config.sessionInfo.uuid), QString());
    useSession(*g_sim, m_bobSession, QStringLiteral("bob-client"));
    // Read through bob's own session, because saltOfSessionClient answers for the current client.
    // After it, alice gets a new client with a PIN of its own.
    const QString bobSalt = saltOfSessionClient();
    newAliceClient();
    QCOMPARE(setPin(QStringLiteral("abc123"), QString(), g_config.sessionInfo.uuid), QString());
    signInSdk(m_alice);
    // The preparation sent requests of its own, and the count at the end must cover the flow
    // alone.
    g_sim->clearRequests();

    OptionSettingDialog options(m_main.get());
    m_script->then([](QWidget *modal) { chooseRow(modal, QStringLiteral("bob-client")); });
    m_script->then([](QWidget *modal) { click(modal, QStringLiteral("okButton")); });
    ScriptedIdraSdk *sdk = m_sdk;
    // Builds one step for the mismatch alert; again decides whether it presses retry or cancel.
    // The pointer and the flag are captured by value, since the step runs later.
    auto mismatch = [sdk](bool again) {
        return [sdk, again](QWidget *modal) {
            QCOMPARE(labelText(modal, "message"), QStringLiteral("Quorix ID验证失败，\n验证账号与保险箱初始账号不一致！"));
            QCOMPARE(labelText(modal, "account"), QStringLiteral("请验证：138****5678"));
            QCOMPARE(qobject_cast<ResetSafeBoxPinAlertBox *>(modal)->iconPath(),
                     QStringLiteral(":/common/Common/tip_fail.png"));
            QCOMPARE(modal->findChild<QPushButton *>(QStringLiteral("okButton"))->text(), QStringLiteral("重试"));
            // Still the same account on the next try.
            sdk->signedIn = true;
            click(modal, again ? QStringLiteral("okButton") : QStringLiteral("cancelButton"));
        };
    };
    // Two retries and a cancel. With the alert that first asks for the account this makes the four
    // alert boxes expected below.
    m_script->then(mismatch(true));
    m_script->then(mismatch(true));
    m_script->then(mismatch(false));
    options.resetSafeboxPin();
    QCOMPARE(m_script->dialogsSeen, (QStringList{"ClientSafeboxDlg", "ResetSafeBoxPinAlertBox", "ResetSafeBoxPinAlertBox",
                                                 "ResetSafeBoxPinAlertBox", "ResetSafeBoxPinAlertBox"}));
    QVERIFY(m_script->messages.isEmpty());
    // The mismatch is found before anything is sent, so the cloud gets no modify request from the
    // flow.
    QCOMPARE(countRequests(kModify), 0);

    // The cloud does not take alice's ticket for bob's safebox either.
    const QString forged = setPin(QStringLiteral("evil99"), QString::fromStdString(g_sim->issueTicket("alice@example.com")),
                                  QStringLiteral("bob-client"));
    QCOMPARE(forged, QStringLiteral("无权限"));
    useSession(*g_sim, m_bobSession, QStringLiteral("bob-client"));
    // The same salt as at the start shows that neither the flow nor the direct attempt changed
    // bob's PIN.
    QCOMPARE(saltOfSessionClient(), bobSalt);
}

void PinResetTest::closedSdkWindowEndsSilently()
{
    QCOMPARE(setPin(QStringLiteral("abc123"), QString(), g_config.sessionInfo.uuid), QString());
    // Not signed in, so the flow has to open the sign-in window, which is what the one login call
    // below counts.
    m_sdk->signedIn = false;
    m_sdk->loginAnswer = ScriptedIdraSdk::LoginAnswer::Closed;
    OptionSettingDialog options(m_main.get());
    m_script->then([](QWidget *modal) { chooseRow(modal, QStringLiteral("bob-client")); });
    m_script->then([](QWidget *modal) { click(modal, QStringLiteral("okButton")); });
    options.resetSafeboxPin();
    QCOMPARE(m_sdk->loginCalls.load(), 1);
    QCOMPARE(m_script->dialogsSeen, (QStringList{"ClientSafeboxDlg", "ResetSafeBoxPinAlertBox"}));
    // Closing the window counts as giving up and not as an error: no message and no PIN dialog
    // follow.
    QVERIFY(m_script->messages.isEmpty());
}

void PinResetTest::quitRelayEndsTheFlow()
{
    QCOMPARE(setPin(QStringLiteral("abc123"), QString(), g_config.sessionInfo.uuid), QString());
    OptionSettingDialog options(m_main.get());
    // The step does not close the dialog itself. The quit signal has to do that, or the blocking
    // call below would not return.
    m_script->then([](QWidget *) { emit MyRelaySingleton::instance()->OnQuitSignal(); });
    options.resetSafeboxPin();
    m_script->then([](QWidget *modal) { chooseRow(modal, QStringLiteral("bob-client")); });
    // The second run quits one dialog later, at the alert, and still before the SDK is started.
    m_script->then([](QWidget *) { emit MyRelaySingleton::instance()->OnQuitSignal(); });
    options.resetSafeboxPin();
    QCOMPARE(m_script->dialogsSeen,
             (QStringList{"ClientSafeboxDlg", "ClientSafeboxDlg", "ResetSafeBoxPinAlertBox"}));
    QCOMPARE(m_sdk->initCalls.load(), 0);
    QVERIFY(m_script->messages.isEmpty());
}

void PinResetTest::sdkErrorTexts_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("message");
    QTest::newRow("no start") << 0 << "quorix sdk 初始化失败";
    QTest::newRow("no sign-in") << 1 << "quorix sdk 登录失败";
    QTest::newRow("no ticket") << 2 << "quorix sdk get st error";
}

void PinResetTest::sdkErrorTexts()
{
    QFETCH(int, fault);
    QFETCH(QString, message);
    QCOMPARE(setPin(QStringLiteral("abc123"), QString(), g_config.sessionInfo.uuid), QString());
    // Each value breaks a different stage. The stages before the broken one have to succeed, which
    // is why the ticket case signs in first.
    if (fault == 0) {
        m_sdk->initResult = 5;
    } else if (fault == 1) {
        m_sdk->loginResult = 3;
    } else {
        signInSdk(m_alice);
        m_sdk->stEmpty = true;
    }
    OptionSettingDialog options(m_main.get());
    m_script->then([](QWidget *modal) { chooseRow(modal, QStringLiteral("bob-client")); });
    m_script->then([](QWidget *modal) { click(modal, QStringLiteral("okButton")); });
    options.resetSafeboxPin();
    QCOMPARE(m_script->messages.size(), 1);
    QCOMPARE(m_script->messages.first().title, QStringLiteral("提示"));
    QCOMPARE(m_script->messages.first().text, message);
    // The flow ends after the message, without going back to the alert or on to the PIN dialog.
    QCOMPARE(m_script->dialogsSeen, (QStringList{"ClientSafeboxDlg", "ResetSafeBoxPinAlertBox", "SMessageBox"}));
}

void PinResetTest::resetEntryTracksOnlyWithConsent()
{
    boxsim::Fault fault;
    fault.errorCode = -40003;
    // Makes the flow end at its first query with one message, which is enough to see the entry
    // event.
    g_sim->setFault(kPinQuery, fault);
    for (bool consent : {false, true}) {
        vistra::clearRecordedCalls();
        if (consent)
            vistra::enableTrack();
        else
            vistra::disableTrack();
        // Drops the switch call just made, leaving the records to what the dialog causes.
        vistra::clearRecordedCalls();
        OptionSettingDialog options(m_main.get());
        bool hiddenDuringTheFlow = false;
        OptionSettingDialog *optionsPointer = &options;
        // exec makes the options dialog itself modal, so it is the first window the script meets,
        // and this step starts the flow from its button.
        m_script->then([](QWidget *modal) { click(modal, QStringLiteral("resetButton")); });
        // Captures locals of this loop round by reference, so it has to be taken off again before
        // the round ends.
        m_script->onMessage = [&](SMessageBox *) { hiddenDuringTheFlow = !optionsPointer->isVisible(); };
        // The modal run returns once the flow has ended.
        QCOMPARE(options.exec(), int(QDialog::Rejected));
        m_script->onMessage = nullptr;
        QVERIFY(hiddenDuringTheFlow);
        QVERIFY(!options.isVisible());
        QList<vistra::RecordedCall> events;
        for (const vistra::RecordedCall &call : vistra::recordedCalls())
            if (call.name == QLatin1String("trackEvent2"))
                events << call;
        if (!consent) {
            QVERIFY(events.isEmpty());
            continue;
        }
        // With consent one entry event is recorded; without it the loop has already checked that
        // there is none.
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().arguments,
                 (QStringList{"pageview", "safe_pwd", "0", "1", "1", "9", QStringLiteral("保险箱密码")}));
    }
    QCOMPARE(m_script->messageTexts(),
             (QStringList{QStringLiteral("获取保险箱状态出错"), QStringLiteral("获取保险箱状态出错")}));
}

void PinResetTest::rowIconsAndMaskedAccounts()
{
    QuorixPC::ClientSafeboxInfo pc;
    pc.client = QStringLiteral("win");
    pc.display_name = QStringLiteral("书房电脑");
    pc.ouname = QStringLiteral("a@b.c");
    // A copy of pc in which just the differing fields are changed, so the icon must depend on
    // client and the masked text on ouname.
    QuorixPC::ClientSafeboxInfo phone = pc;
    phone.client = QStringLiteral("android");
    phone.ouname = QStringLiteral("13812345678");
    ClientSafeboxDlg list(nullptr);
    list.setSafeboxList({pc, phone});
    QCOMPARE(list.listWidget()->count(), 2);
    // Children are found in the order they were created, so row 0 is the computer and row 1 the
    // phone.
    const QList<ClientItem *> rows = list.findChildren<ClientItem *>();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0)->iconPath(), QStringLiteral(":/set/Set/dev_pc.png"));
    QCOMPARE(rows.at(1)->iconPath(), QStringLiteral(":/set/Set/dev_phone.png"));
    // The path alone would match even if the picture were not built into the program; a pixmap
    // that is not null shows that it loads.
    QVERIFY(!rows.at(0)->findChild<QLabel *>(QStringLiteral("icon"))->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(labelText(rows.at(0), "name"), QStringLiteral("书房电脑"));
    QCOMPARE(labelText(rows.at(0), "account"), QStringLiteral("初始保险箱账号:a****a@b.c"));
    QCOMPARE(labelText(rows.at(1), "account"), QStringLiteral("初始保险箱账号:138****5678"));
    QSignalSpy finished(&list, &QDialog::finished);
    list.show();
    click(rows.at(1), QStringLiteral("resetButton"));
    QCOMPARE(finished.size(), 1);
    // Result 1 is QDialog::Accepted. The choice is read from selectedSafebox after the dialog has
    // finished.
    QCOMPARE(finished.first().first().toInt(), 1);
    QCOMPARE(list.selectedSafebox().client, QStringLiteral("android"));
}

void PinResetTest::screenshots()
{
    QuorixPC::ClientSafeboxInfo pc;
    pc.client = QStringLiteral("win");
    pc.display_name = QStringLiteral("书房电脑");
    pc.ouname = QStringLiteral("alice@example.com");
    QuorixPC::ClientSafeboxInfo phone = pc;
    phone.client = QStringLiteral("android");
    phone.display_name = QStringLiteral("my-phone");
    phone.ouname = QStringLiteral("13812345678");
    for (double scale : {1.0, 2.0}) {
        // Set before the dialogs are built, because they take their size from it.
        g_config.dpiScale = scale;
        ClientSafeboxDlg list(nullptr);
        list.setSafeboxList({pc, phone});
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        // At scale 2.0 the list is 848 x 568, and the alert below is 850 x 400.
        QCOMPARE(list.size(), QSize(int(424 * scale), int(284 * scale)));
        QVERIFY(list.grab().save(screenshotPath(QStringLiteral("reset-list-%1x.png").arg(scale))));
        // The first request and the failure share one dialog class and differ in the text and the
        // flag, so both looks are saved.
        for (bool failed : {false, true}) {
            ResetSafeBoxPinAlertBox alert(nullptr);
            alert.setTexts(failed ? QStringLiteral("Quorix ID验证失败，\n验证账号与保险箱初始账号不一致！")
                                  : QStringLiteral("重置该保险箱密码需要验证初始Quorix ID"),
                           QStringLiteral("a****e@example.com"), failed);
            alert.show();
            QVERIFY(QTest::qWaitForWindowExposed(&alert));
            QCOMPARE(alert.size(), QSize(int(425 * scale), int(200 * scale)));
            QVERIFY(alert.grab().save(
                screenshotPath(QStringLiteral("reset-alert-%1-%2x.png").arg(failed ? "failed" : "first").arg(scale))));
        }
    }
}

// Declaration order matters: the double has to outlive the test, and the main window held by the
// test has to be destroyed before the QApplication.
int main(int argc, char **argv)
{
    boxsim::BoxSim sim;
    if (!sim.start())
        qFatal("the box double did not start");
    g_sim = &sim;
    // Comes before any test code, so that the very first request already goes to the double.
    pointAtCloud(sim);
    QApplication app(argc, argv);
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
    PinResetTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pin_reset.moc"
