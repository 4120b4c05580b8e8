// The sign-in windows against the box, cloud and tunnel doubles, through a real tunnel: the whole
// road from the account window to the connected box, the cloud exchange's request and its failures,
// the device dialog's failure, access password and invitation code, and the automatic sign-in with
// saved tokens. A screenshot of the device list is saved for a look.
#include "ClientFolders.h"
#include "DerivePinKey.h"
#include "DevItem.h"
#include "DpiPicture.h"
#include "GlobalConfig.h"
#include "IdraLoginDialog.h"
#include "InvitateThread.h"
#include "LoginDevWidget.h"
#include "LoginTestKit.h"
#include "LoginWidget.h"
#include "M2mThread.h"
#include "MyPasswordDialog.h"
#include "MyRelaySingleton.h"
#include "ScriptedIdraSdk.h"
#include "SdkListeners.h"
#include "SigninPeersMain.h"
#include "MetaTypes.h"
#include "TessaroSettings.h"
#include "GlobalReqMgrTools.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

namespace {

// main() passes this pointer to runWithSigninPeers(), and the tests reach the box and tunnel
// doubles through it.
SigninPeers *g_peers = nullptr;
QStringList g_logged;
QtMessageHandler g_previousHandler = nullptr;

// Keeps each message and passes it on, so the test log still shows it. The null check covers a
// message that arrives after the handler is installed but before g_previousHandler gets its first
// value.
void keepMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_logged << message;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}
const char kExchangeRoute[] = "/corehub/api/v2/oauth/quorix";

// Returns copies in the order the box holds its requests, so front() and back() are the first and
// the last of them. The path has to match whole: "/nexum/v1/backup" does not pick up
// "/nexum/v1/backup:info".
std::vector<boxsim::RequestRecord> requestsTo(const std::string &path)
{
    std::vector<boxsim::RequestRecord> found;
    for (const boxsim::RequestRecord &r : g_peers->box().requests())
        if (r.path == path)
            found.push_back(r);
    return found;
}

// "<absent>" keeps a parameter that was not sent apart from one that was sent empty.
QString param(const boxsim::RequestRecord &r, const char *name)
{
    const auto it = r.params.find(name);
    return it == r.params.end() ? QStringLiteral("<absent>") : QString::fromStdString(it->second);
}

// Looks up the focus again for each character, because a dialog may move it from box to box while
// typing. Only digits and Latin letters map to the right key: '7' gives Key_0 + 7, and 'b' becomes
// 'B' - 'A' = 1, so Key_A + 1.
void typeInto(QWidget *dialog, const QString &text)
{
    for (const QChar c : text) {
        QWidget *target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
        const Qt::Key key = c.isDigit() ? Qt::Key(Qt::Key_0 + c.digitValue()) : Qt::Key(Qt::Key_A + (c.toUpper().unicode() - 'A'));
        QTest::sendKeyEvent(QTest::Press, target, key, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, target, key, QString(c), Qt::NoModifier);
    }
}

// Clicks the first visible button of that name and skips hidden ones that share it. False means
// nothing was clicked, so callers check the result.
bool clickVisibleButton(QWidget *modal, const QString &name)
{
    for (QPushButton *button : modal->findChildren<QPushButton *>(name)) {
        if (button->isVisible()) {
            button->click();
            return true;
        }
    }
    return false;
}

// The first row with that device name, or null when there is none. Tests give the boxes in one
// list different names, since a second row of the same name could not be reached.
DevItem *rowNamed(LoginDevWidget *dialog, const QString &name)
{
    for (DevItem *row : dialog->rows())
        if (row && row->device().name == name)
            return row;
    return nullptr;
}

} // namespace

// QtTest runs the slots in the order they are declared, and that order matters: boxes, users and
// memberships added to the box double stay for the tests that follow. The class is defined in a
// .cpp file, so the moc include at the end is needed for Q_OBJECT.
class LoginRoadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void wholeRoadThroughTheSdkWindow();
    void cloudFailuresShowOneText_data();
    void cloudFailuresShowOneText();
    void tunnelFailureOffersRetry();
    void failedSwitchSendsTheTunnelBackOnClose();
    void quitRelayStopsASequenceWithoutCommitting();
    void hiddenStartRetriesWhenTheWindowOpens();
    void accessPasswordIsCheckedWithTheDerivedKey();
    void invitationCodeJoinsAnotherBox();
    void manyBoxesScrollInTheDarkList_data();
    void manyBoxesScrollInTheDarkList();
    void twoBoxesShowWholeWithoutScrolling_data();
    void twoBoxesShowWholeWithoutScrolling();
    void savedSessionSignsInWithoutTheSdk();
    void accountWithoutABoxShowsTheNoDevicePage();
    void refusedOrSilentStepEndsTheSequence_data();
    void refusedOrSilentStepEndsTheSequence();
    void refusedStepLeavesTheTunnelQuiet();
    void computerOfAnotherAccountIsNamedAsTheCause_data();
    void computerOfAnotherAccountIsNamedAsTheCause();
    void savedSessionRefusedByTheBoxShowsItsMessage();

private:
    void useSession(const boxsim::SimSession &session);
    // What a previous run of alice on this box leaves in the settings: her box and tokens.
    void saveSessionOfAPreviousRun(const char *clientName);

    // Shared by the tests and replaced in init(), so its counters start at zero for each of them.
    TestLoginHost m_host;
    boxsim::SimUser m_alice;
};

void LoginRoadTest::initTestCase()
{
    g_config.init();
    g_config.isOnline = true;
    g_config.isFirstUse = false;
    m_alice = g_peers->box().addUser("alice", "pw", "Alice 张", true);
    // Another model on the same account: the device list leaves it out.
    g_peers->box().addBox("NVXMINI01", "小盒子", "NVX-MINI");
    // tunnelFailureOffersRetry() counts on this box being filtered out: alice belongs to three
    // boxes there, and the list is expected to hold two.
    g_peers->box().addMember(m_alice.uid, "NVXMINI01", true);
    // The one tunnel thread, as the first login window makes it, for tests that start with the
    // device dialog.
    if (!g_m2mThread)
        new M2mThread;
}

void LoginRoadTest::cleanupTestCase()
{
    // Gives the tunnel thread up to 5 s to end, and fails the run if it is still going by then.
    if (g_m2mThread)
        QVERIFY(g_m2mThread->stopAndWait(5000));
}

// QtTest calls this before each test and before each data row. Clearing the requests here is what
// lets a test demand an exact number of them.
void LoginRoadTest::init()
{
    m_host = TestLoginHost();
    g_peers->box().clearFaults();
    g_peers->box().clearRequests();
    g_config.currentUser = QuorixPC::UserConfig();
    // Only the token is emptied. Other session fields, such as uuid, carry over from the test
    // before, and so do access passwords on the box and faults of the tunnel directory, which the
    // tests undo themselves.
    g_config.sessionInfo.token.clear();
}

// Puts the program in the state after a cloud sign-in: tokens and user are known, but no box is
// chosen. Tests that begin at the device dialog need this before getDeviceList().
void LoginRoadTest::useSession(const boxsim::SimSession &session)
{
    g_config.sessionInfo.token = QString::fromStdString(session.accessToken);
    g_config.sessionInfo.refreshToken = QString::fromStdString(session.refreshToken);
    g_config.currentUser.uid = QString::fromStdString(session.uid);
}

// A failing QVERIFY returns from this helper only, not from the test that called it. Callers
// therefore check QTest::currentTestFailed() straight afterwards.
void LoginRoadTest::saveSessionOfAPreviousRun(const char *clientName)
{
    QList<QuorixPC::DevInfo> devices;
    QString message;
    const boxsim::SimSession saved = g_peers->box().signIn("alice", clientName);
    // The device list is asked for with this session's tokens, so the session has to be in place
    // first.
    useSession(saved);
    QVERIFY(GlobalReqMgrTools::instance()->getDeviceList(devices, message));
    for (const QuorixPC::DevInfo &d : devices)
        if (d.sn == g_peers->serial())
            g_config.currentUser.device = d.m2m;
    // Comes after the loop because assigning d.m2m replaces the whole device, its serial included.
    g_config.currentUser.device.sn = g_peers->serial();
    g_config.currentUser.session = QString::fromStdString(saved.accessToken);
    g_config.currentUser.refreshToken = QString::fromStdString(saved.refreshToken);
}

// One click drives everything: the call at the login button returns only when the sign-in has
// ended. Until then the timer and the watcher below play the user from inside the event loops that
// the windows run, so both have to be set up before the click.
void LoginRoadTest::wholeRoadThroughTheSdkWindow()
{
    // Over the login window, as signing in shows it: its style sheet is above the list's.
    LoginWidget window(nullptr, &m_host);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The account SDK's own window: a wrong password first, then the right one.
    QStringList sdkErrors;
    int submits = 0;
    QTimer sdkUser;
    QObject::connect(&sdkUser, &QTimer::timeout, [&] {
        IdraLoginDialog *dialog = g_idraSdk->loginDialog();
        // Ticks are skipped until the window is up and its button is enabled, so nothing is typed
        // while an earlier submit is still being worked on.
        if (!dialog || !dialog->isVisible() || !dialog->submitButton()->isEnabled())
            return;
        // Tick by tick: with submits at 0 the wrong password goes in and the count becomes 1.
        // Ticks then pass until the error text appears. It is recorded, the right password goes
        // in, and the count becomes 2.
        if (submits == 1 && dialog->errorText().isEmpty())
            return;
        if (submits == 1)
            sdkErrors << dialog->errorText();
        dialog->accountEdit()->setText(QStringLiteral("alice"));
        dialog->passwordEdit()->setText(submits == 0 ? QStringLiteral("wrong") : QStringLiteral("pw"));
        // Counted before the click: should the click run an event loop, the timer can fire inside
        // it and has to see the new count.
        ++submits;
        dialog->submitButton()->click();
    });
    sdkUser.start(20);

    QStringList rowNames;
    QString screenshot;
    ModalWatcher watcher([&](QWidget *modal) {
        auto *devices = qobject_cast<LoginDevWidget *>(modal);
        // No other modal window belongs on this road. Its text goes to the test log, and it is
        // closed so that the click on the login button can return.
        if (!devices) {
            QWARN(qPrintable(labelTexts(modal).join(QLatin1Char('|'))));
            modal->close();
            return;
        }
        for (DevItem *row : devices->rows())
            rowNames << row->device().name;
        screenshot = screenshotPath(QStringLiteral("device-list.png"));
        QVERIFY(devices->grab().save(screenshot));
        QCOMPARE(devices->size(), QSize(424, 280));
        // The one row carries the default name, and its button has to read "使用" before it is
        // clicked. That click starts the connection to the box.
        DevItem *row = rowNamed(devices, QStringLiteral("NVX-PRO"));
        QVERIFY(row);
        QCOMPARE(row->useButton()->text(), QStringLiteral("使用"));
        QTest::mouseClick(row->useButton(), Qt::LeftButton);
    });

    // The handler is in place for the sign-in alone, so g_logged holds what the client logged on
    // this road and nothing from the setup or the checks.
    g_logged.clear();
    g_previousHandler = qInstallMessageHandler(keepMessage);
    QTest::mouseClick(window.loginButtonWidget(), Qt::LeftButton);
    qInstallMessageHandler(g_previousHandler);

    QCOMPARE(sdkErrors, QStringList{QStringLiteral("密码错误")});
    QCOMPARE(rowNames, QStringList{QStringLiteral("NVX-PRO")});
    QCOMPARE(m_host.entered, 1);
    QVERIFY(window.isHidden());
    QVERIFY(!window.isLoadingShown());
    // Zero is the answer for nobody signed in, as in ScriptedIdraSdk: the account sign-in does not
    // outlast the exchange for the box's session.
    QCOMPARE(g_idraSdk->GetLoginStatus(TessaroSettings::get().sdkRealm.toStdString()), 0);

    // The session points at the tunnel's local end and the box is the user's current box, saved.
    QCOMPARE(g_config.sessionInfo.ip, QStringLiteral("127.0.0.1"));
    QCOMPARE(g_config.sessionInfo.port, QString::number(g_peers->localPort()));
    QCOMPARE(g_config.sessionInfo.uid, QString::fromStdString(m_alice.uid));
    QCOMPARE(g_config.sessionInfo.userName, QStringLiteral("alice"));
    QCOMPARE(g_config.currentUser.device.sn, g_peers->serial());
    QCOMPARE(g_config.lastSN, g_peers->serial());
    QVERIFY(g_config.sessionInfo.isAdmin);
    // Reads the file back from disk, since the checks on g_config above would pass even if nothing
    // had been saved.
    QFile settings(g_config.configPath);
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QVERIFY(settings.readAll().contains(g_peers->serial().toUtf8()));

    // The exchange: six-digit nonce, the signature over nonce, appid and key, the nickname.
    const auto exchanges = requestsTo(kExchangeRoute);
    // Exactly one: the wrong password was turned down in the SDK window and caused no exchange.
    QCOMPARE(int(exchanges.size()), 1);
    const boxsim::RequestRecord &exchange = exchanges.front();
    const QString nonce = param(exchange, "nonce");
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9]{6}$")).match(nonce).hasMatch());
    const TessaroSettings &s = TessaroSettings::get();
    // For the nonce 123456 the signed text is "123456#veltrana@", the app id, a dot and the key.
    // The cloud gets its SHA-256 as lower-case hex.
    const QByteArray signText = (nonce + QStringLiteral("#veltrana@") + s.oauthAppId + QLatin1Char('.') + s.oauthSigningKey).toUtf8();
    QCOMPARE(param(exchange, "sign"),
             QString::fromLatin1(QCryptographicHash::hash(signText, QCryptographicHash::Sha256).toHex()));
    QCOMPARE(param(exchange, "appid"), s.oauthAppId);
    QCOMPARE(param(exchange, "plat_nick"), QStringLiteral("Alice 张"));
    QCOMPARE(param(exchange, "client_uuid"), g_config.sessionInfo.uuid);
    QCOMPARE(param(exchange, "client_model"), QStringLiteral("windows"));
    QCOMPARE(param(exchange, "client_name"), QHostInfo::localHostName());
    QVERIFY(!screenshot.isEmpty());

    // This machine offers no serial and no machine id: the client's id was generated, kept in
    // the base folder, and the box took it for the backup record.
    QFile stored(ClientFolders::basePath() + QStringLiteral("/client-id"));
    // The stored id is trimmed before it is hashed, so a line end in the file does not change the
    // client's id.
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(g_config.sessionInfo.uuid,
             QString::fromLatin1(QCryptographicHash::hash(stored.readAll().trimmed(), QCryptographicHash::Sha256).toHex()));
    const auto records = requestsTo("/nexum/v1/backup");
    QVERIFY(!records.empty());
    for (const boxsim::RequestRecord &r : records)
        QVERIFY2(r.body.find(g_config.sessionInfo.uuid.toStdString()) != std::string::npos, r.body.c_str());
    // Only the last record request has to succeed.
    QCOMPARE(records.back().errorCode, 0);

    // No ticket, token or signing key reached the log.
    const QStringList secrets = {param(exchange, "code"), g_config.sessionInfo.token,
                                 g_config.sessionInfo.refreshToken, s.oauthSigningKey};
    // With an empty log the loop below would pass without having checked a line.
    QVERIFY(!g_logged.isEmpty());
    for (const QString &line : qAsConst(g_logged))
        for (const QString &secret : secrets)
            QVERIFY2(secret.isEmpty() || !line.contains(secret), qPrintable(line));
}

void LoginRoadTest::cloudFailuresShowOneText_data()
{
    QTest::addColumn<int>("errorCode");
    // The enum travels as an int and is cast back in the test, which spares registering it as a
    // metatype for the data table.
    QTest::addColumn<int>("body");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QString>("nickname");

    // The reply itself is normal. What fails is the wait: 2500 ms is longer than the client's
    // limit in this setup.
    QTest::newRow("no answer within the limit") << 0 << int(boxsim::Fault::Body::Normal) << 2500 << QString();
    QTest::newRow("empty reply") << 0 << int(boxsim::Fault::Body::Empty) << 0 << QString();
    // The nickname also tests the encoding: sent raw, "a b&c=d" would end at the ampersand, and
    // "c" would arrive as a parameter of its own.
    QTest::newRow("not JSON") << 0 << int(boxsim::Fault::Body::NotJson) << 0 << QStringLiteral("a b&c=d");
    QTest::newRow("refused") << -40003 << int(boxsim::Fault::Body::Normal) << 0 << QString();
}

// Four different failures of the exchange have to look the same to the user: one title, one text,
// no session, and the account signed out again.
void LoginRoadTest::cloudFailuresShowOneText()
{
    QFETCH(int, errorCode);
    QFETCH(int, body);
    QFETCH(int, delayMs);
    QFETCH(QString, nickname);
    boxsim::Fault fault;
    fault.errorCode = errorCode;
    fault.body = boxsim::Fault::Body(body);
    fault.delayMs = delayMs;
    fault.times = 1;
    g_peers->box().setFault(kExchangeRoute, fault);

    IdraSdk *real = g_idraSdk;
    ScriptedIdraSdk sdk;
    sdk.ticket = g_peers->box().issueTicket("alice");
    sdk.nickname = nickname.toStdString();
    g_idraSdk = &sdk;
    const QuorixPC::SessionInfo before = g_config.sessionInfo;
    {
        LoginWidget window(nullptr, &m_host);
        window.show();
        QStringList shown;
        ModalWatcher watcher([&shown](QWidget *modal) {
            shown << labelTexts(modal);
            modal->close();
        });
        // Called directly rather than through a click, so the return value can be checked. It
        // comes back once the watcher has closed the message.
        QVERIFY(!window.doLogin());
        QVERIFY2(shown.contains(QStringLiteral("登录异常")), qPrintable(shown.join(QLatin1Char('|'))));
        QVERIFY(shown.contains(QStringLiteral("网络连接失败，请稍后重试")));
    }
    g_idraSdk = real;
    sdk.joinThreads();
    // The account sign-in had worked, so the failed exchange has to undo it, and only once.
    QCOMPARE(sdk.logoutCalls.load(), 1);
    // init() emptied the token, so this also says that a failed exchange leaves none behind.
    QCOMPARE(g_config.sessionInfo.token, before.token);
    // A delayed exchange is recorded when the double answers it, after the client gave up.
    QTRY_COMPARE_WITH_TIMEOUT(int(requestsTo(kExchangeRoute).size()), 1, 5000);
    const auto exchanges = requestsTo(kExchangeRoute);
    // Every value percent-encoded; the nickname is left out when there is none.
    QCOMPARE(param(exchanges.front(), "plat_nick"), nickname.isEmpty() ? QStringLiteral("<absent>") : nickname);
    QCOMPARE(param(exchanges.front(), "code"), QString::fromStdString(sdk.ticket));
}

void LoginRoadTest::tunnelFailureOffersRetry()
{
    boxsim::BoxSim &box = g_peers->box();
    box.addBox("NVX20240003", "远方的盒子", "NVX-PRO");
    box.addMember(m_alice.uid, "NVX20240003", true);
    // The box is on alice's account, so the list shows it, but its tunnel id is one the directory
    // does not know. Connecting therefore fails at the tunnel, before any request to the box.
    box.setTunnel("NVX20240003", "sid-unknown", g_peers->tunnel().directoryDomain());
    useSession(box.signIn("alice", "tunnel-failure-client"));
    QList<QuorixPC::DevInfo> devices;
    QString message;
    QVERIFY(GlobalReqMgrTools::instance()->getDeviceList(devices, message));
    // Her usual box and the far one. NVXMINI01 is of another model and is left out.
    QCOMPARE(devices.size(), 2);

    LoginDevWidget dialog(nullptr, devices, LoginDevWidget::LoginUse, &m_host);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    DevItem *far = rowNamed(&dialog, QStringLiteral("远方的盒子"));
    QVERIFY(far);
    // The click returns when the connection attempt has ended, so the texts can be compared
    // without waiting.
    QTest::mouseClick(far->useButton(), Qt::LeftButton);
    QCOMPARE(far->useButton()->text(), QStringLiteral("重试"));
    QCOMPARE(far->firstTip(), QStringLiteral("请确认您的Tessaro服务端"));
    QCOMPARE(far->secondTip(), QStringLiteral("处于联机状态，再尝试连接"));
    QVERIFY(dialog.isVisible());
    QVERIFY(!dialog.isConnecting());
    // QDialog::Rejected is 0 as well, so this line alone would not tell an open dialog from a
    // rejected one. The isVisible() check above does.
    QCOMPARE(dialog.result(), 0);

    // The box that answers connects, and the dialog is accepted; the row says what it is doing.
    DevItem *near = rowNamed(&dialog, QStringLiteral("NVX-PRO"));
    QStringList progress;
    QTimer watch;
    // Samples the row while the click below is still running. A text is kept once, in the order of
    // first sight, and the 2 ms period is there to catch a step that lasts only briefly.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QString text = near->secondTip();
        if (!text.isEmpty() && !progress.contains(text))
            progress << text;
    });
    watch.start(2);
    QTest::mouseClick(near->useButton(), Qt::LeftButton);
    watch.stop();
    QCOMPARE(progress, QStringList({QStringLiteral("正在连接设备……"), QStringLiteral("正在登录设备……")}));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.connectedDevice().sn, g_peers->serial());
}

void LoginRoadTest::failedSwitchSendsTheTunnelBackOnClose()
{
    useSession(g_peers->box().signIn("alice", "switching-client"));
    QList<QuorixPC::DevInfo> devices;
    QString message;
    QVERIFY(GlobalReqMgrTools::instance()->getDeviceList(devices, message));
    DevItem *inUse = nullptr;
    for (const QuorixPC::DevInfo &d : devices)
        if (d.sn == g_peers->serial())
            g_config.currentUser.device = d.m2m;
    // Opens the tunnel to the box in use, so that the failed switch has a connection to lose and
    // closing has one to bring back.
    QVERIFY(GlobalReqMgrTools::instance()->m2mConnect(g_config.currentUser.device.sid, g_config.currentUser.device.domain));

    LoginDevWidget dialog(nullptr, devices, LoginDevWidget::ChangeUse, &m_host);
    dialog.show();
    inUse = rowNamed(&dialog, QStringLiteral("NVX-PRO"));
    QCOMPARE(inUse->useButton()->text(), QStringLiteral("当前使用"));
    QVERIFY(!inUse->useButton()->isEnabled());
    // This row exists because tunnelFailureOffersRetry() added the box with its unknown tunnel id,
    // so that test has to run first.
    DevItem *far = rowNamed(&dialog, QStringLiteral("远方的盒子"));
    QCOMPARE(far->useButton()->text(), QStringLiteral("切换"));

    QStringList asked;
    ModalWatcher watcher([&asked](QWidget *modal) {
        asked << labelTexts(modal);
        // Answers the question about cancelling transfers so that the switch goes on. The retry
        // text below shows that it was then tried and failed.
        QVERIFY(clickVisibleButton(modal, QStringLiteral("0")));
    });
    QTest::mouseClick(far->useButton(), Qt::LeftButton);
    QVERIFY(asked.contains(QStringLiteral("切换设备将会取消正在传输的所有任务!")));
    QCOMPARE(far->useButton()->text(), QStringLiteral("重试"));

    // Closing sends the tunnel back to the box in use, without waiting for it.
    QSignalSpy reports(g_m2mThread, &M2mThread::connectstate);
    dialog.close();
    QVERIFY(!dialog.isVisible());
    // Earlier reports may carry other states. What counts is that the latest one reaches 0, the
    // state for a tunnel that is up.
    QTRY_VERIFY_WITH_TIMEOUT(!reports.isEmpty() && reports.last().at(0).toInt() == 0, 8000);
    QCOMPARE(g_config.currentUser.device.sn, g_peers->serial());
}

void LoginRoadTest::quitRelayStopsASequenceWithoutCommitting()
{
    useSession(g_peers->box().signIn("alice", "quitting-client"));
    QList<QuorixPC::DevInfo> devices;
    QString message;
    QVERIFY(GlobalReqMgrTools::instance()->getDeviceList(devices, message));
    g_config.currentUser.device = QuorixPC::M2mInfo();
    // A marker that no box has as its serial. If the stopped sequence stored its device after all,
    // the comparison at the end would see another value.
    g_config.currentUser.device.sn = QStringLiteral("unchanged");
    p2psim::DirectoryFaults slow;
    // Holds the tunnel step for 1.5 s, so the timers at 200 ms and 400 ms both fire while the
    // sequence is running.
    slow.delayMs = 1500;
    g_peers->tunnel().directory().setFaults(slow);

    // On the heap with a QPointer, so the test can tell whether quitting destroyed the dialog
    // before it looks at it again.
    auto *dialog = new LoginDevWidget(nullptr, devices, LoginDevWidget::LoginUse, &m_host);
    QPointer<LoginDevWidget> alive(dialog);
    dialog->show();
    // Closing is refused while the sequence runs; the quit relay closes anyway.
    bool stayedOpen = false;
    QTimer::singleShot(200, dialog, [dialog, &stayedOpen] {
        // Tries both ways out, the window's close and the dialog's reject, since they take
        // different paths in Qt.
        dialog->close();
        dialog->reject();
        stayedOpen = dialog->isVisible();
    });
    // Both timers are started before the click, which blocks until the sequence has stopped.
    QTimer::singleShot(400, [] { MyRelaySingleton::instance()->OnQuitSlot(); });
    QTest::mouseClick(rowNamed(dialog, QStringLiteral("NVX-PRO"))->useButton(), Qt::LeftButton);
    QVERIFY(alive);
    QVERIFY(stayedOpen);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), 0);
    QCOMPARE(g_config.currentUser.device.sn, QStringLiteral("unchanged"));
    // init() clears the box's faults but not the directory's, so a delay left here would slow the
    // tests that follow.
    g_peers->tunnel().directory().setFaults(p2psim::DirectoryFaults());
    delete dialog;
}

void LoginRoadTest::hiddenStartRetriesWhenTheWindowOpens()
{
    const boxsim::SimSession saved = g_peers->box().signIn("alice", "hidden-client");
    g_config.currentUser.device.sn = g_peers->serial();
    // The domain is the real directory's, but the tunnel id is unknown there, so the saved session
    // is good and only the connection fails.
    g_config.currentUser.device.sid = QStringLiteral("sid-gone");
    g_config.currentUser.device.domain = QString::fromStdString(g_peers->tunnel().directoryDomain());
    g_config.currentUser.session = QString::fromStdString(saved.accessToken);
    g_config.currentUser.refreshToken = QString::fromStdString(saved.refreshToken);
    g_config.startHidden = true;

    LoginWidget window(nullptr, &m_host);
    QStringList shown;
    ModalWatcher watcher([&shown](QWidget *modal) {
        shown << labelTexts(modal);
        modal->close();
    });
    // Started hidden, the failure has to stay silent: no window, no message, the tokens kept, and
    // a note to try again when the window opens.
    window.MyFirstLoginShow();
    QVERIFY(window.isHidden());
    QVERIFY(window.isRetryOnShow());
    QVERIFY(shown.isEmpty());
    QCOMPARE(g_config.currentUser.session, QString::fromStdString(saved.accessToken));

    // Opening the window from the tray runs the first showing again, now with its message.
    g_config.startHidden = false;
    window.showLoginWidget();
    QVERIFY(window.isVisible());
    QVERIFY(!window.isRetryOnShow());
    QVERIFY2(shown.contains(QStringLiteral("连接设备失败")), qPrintable(shown.join(QLatin1Char('|'))));
    // This time the user has seen the message, and the saved session is dropped. The hidden
    // attempt above had kept it.
    QVERIFY(g_config.currentUser.session.isEmpty());
    QCOMPARE(m_host.entered, 0);
    // The first update check follows the window's construction (10 s, shortened here).
    QTRY_COMPARE_WITH_TIMEOUT(m_host.updateChecks, 1, 5000);
}

void LoginRoadTest::accessPasswordIsCheckedWithTheDerivedKey()
{
    const QString salt = QStringLiteral("c2FsdC1vZi10aGUtYm94");
    const QString pin = QStringLiteral("246810");
    // The box is given the derived key, not the PIN, and so compares keys. The same PIN with
    // another salt would give another key.
    g_peers->box().setDevicePin(g_peers->serial().toStdString(), salt.toStdString(),
                                DerivePinKey(pin, salt).toStdString());
    useSession(g_peers->box().signIn("alice", "pin-client"));
    QList<QuorixPC::DevInfo> devices;
    QString message;
    QVERIFY(GlobalReqMgrTools::instance()->getDeviceList(devices, message));

    LoginDevWidget dialog(nullptr, devices, LoginDevWidget::LoginUse, &m_host);
    dialog.show();
    QStringList errors;
    int attempts = 0;
    // The watcher reports a dialog once while it stays open, so the wrong and the right attempt
    // both happen in this one call. attempts being 1 at the end shows that the dialog was not
    // closed and opened again between them.
    ModalWatcher watcher([&](QWidget *modal) {
        auto *password = qobject_cast<MyPasswordDialog *>(modal);
        QVERIFY(password);
        QCOMPARE(password->boxes().at(0)->echoMode(), QLineEdit::Password);
        typeInto(password, QStringLiteral("135790"));
        QTest::mouseClick(password->okButton(), Qt::LeftButton);
        // Read right after the click, which therefore has to come back with the box's answer
        // already shown.
        errors << password->errorText();
        ++attempts;
        // Type again after the click that empties the boxes.
        QTest::mouseClick(password->boxes().at(0), Qt::LeftButton);
        typeInto(password, pin);
        QTest::mouseClick(password->okButton(), Qt::LeftButton);
    });
    QTest::mouseClick(rowNamed(&dialog, QStringLiteral("NVX-PRO"))->useButton(), Qt::LeftButton);
    QCOMPARE(attempts, 1);
    QCOMPARE(errors, QStringList{QStringLiteral("访问密码错误， 请检查您的输入是否正确")});
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    const auto verifications = requestsTo("/corehub/api/v2/device/pin/verify");
    // One request for each attempt. The last one carries the key derived from the right PIN.
    QCOMPARE(int(verifications.size()), 2);
    QCOMPARE(param(verifications.back(), "key"), DerivePinKey(pin, salt));
    QCOMPARE(param(verifications.back(), "sn"), g_peers->serial());
    // The PIN itself never leaves the client.
    for (const auto &r : g_peers->box().requests())
        QVERIFY(r.body.find("246810") == std::string::npos && r.params.count("pin") == 0);
    // An access password stays on the box across init(). Without this line later tests on the same
    // box would be asked for it.
    g_peers->box().setDevicePin(g_peers->serial().toStdString(), "", "");
}

void LoginRoadTest::invitationCodeJoinsAnotherBox()
{
    boxsim::BoxSim &box = g_peers->box();
    box.addBox("NVXMINI09", "别的型号", "NVX-MINI");
    // Bob's only box is of the model that the device list leaves out, so he begins with an empty
    // list and has to join one by code.
    box.addUser("bob", "pw", "Bob", false, "NVXMINI09");

    // Alice, the administrator, hands out a code for her box.
    useSession(box.signIn("alice", "inviting-client"));
    // Set by hand because no device dialog has connected this session to a box.
    g_config.sessionInfo.device.sn = g_peers->serial();
    auto *invite = new InvitateThread;
    QSignalSpy code(invite, &InvitateThread::myfinished);
    // Connected before start(), so the end of the thread cannot be missed. The thread object
    // deletes itself, and the test does not touch it again.
    QObject::connect(invite, &QThread::finished, invite, &QObject::deleteLater);
    invite->start();
    QVERIFY(code.wait(10000));
    const QString invitation = code.first().at(0).toString();
    QCOMPARE(invitation.size(), 6);

    // Bob has no box of the supported model yet.
    useSession(box.signIn("bob", "bob-client", "NVXMINI09"));
    // The empty list stands for what bob would be shown, so the first row can only come from
    // joining.
    LoginDevWidget dialog(nullptr, {}, LoginDevWidget::LoginUse, &m_host);
    dialog.show();
    QCOMPARE(dialog.rows().size(), 0);
    QString joinedName;
    int joinedPage = -1;
    ModalWatcher watcher([&](QWidget *modal) {
        auto *join = qobject_cast<MyPasswordDialog *>(modal);
        QVERIFY(join);
        typeInto(join, invitation);
        QTest::mouseClick(join->okButton(), Qt::LeftButton);
        // Read while the dialog is open, because the handler is the only place that sees it.
        joinedPage = join->currentPage();
        joinedName = labelTexts(join).filter(QStringLiteral("服务器名：")).value(0);
        // The box is joined: even Escape counts as done.
        QTest::keyClick(join, Qt::Key_Escape);
    });
    QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("joinOther")), Qt::LeftButton);
    QCOMPARE(joinedPage, 1);
    QCOMPARE(joinedName, QStringLiteral("服务器名：NVX-PRO"));
    // The dialog fetched or added the joined box by itself: nothing here passes it a new list.
    QCOMPARE(dialog.rows().size(), 1);
    QCOMPARE(dialog.rows().first()->device().name, QStringLiteral("NVX-PRO"));
}

void LoginRoadTest::manyBoxesScrollInTheDarkList_data()
{
    QTest::addColumn<double>("scale");
    QTest::newRow("1") << 1.0;
    QTest::newRow("2") << 2.0;
}

void LoginRoadTest::manyBoxesScrollInTheDarkList()
{
    QFETCH(double, scale);
    // A family with more boxes than the list has room for: the scroll bar comes, in the
    // dialog's dark colours.
    boxsim::BoxSim &box = g_peers->box();
    // The test runs once for each scale, but the box double keeps its users and boxes, so they are
    // registered on the first run only and reused on the second.
    static boxsim::SimUser dora;
    if (dora.uid.empty()) {
        const char *const names[] = {"客厅的盒子", "书房的盒子", "父母家的盒子", "办公室的盒子"};
        for (int i = 0; i < 4; ++i) {
            const std::string serial = "NVX2024100" + std::to_string(i);
            box.addBox(serial, names[i], "NVX-PRO");
            // The first box comes with the user, whose uid the other three memberships need. The
            // serials run from NVX20241000 to NVX20241003, and the sign-in below uses the first.
            if (i == 0)
                dora = box.addUser("dora", "pw", "Dora", true, serial);
            else
                box.addMember(dora.uid, serial, true);
        }
    }
    useSession(box.signIn("dora", "many-boxes-client", "NVX20241000"));
    QList<QuorixPC::DevInfo> devices;
    QString message;
    QVERIFY(GlobalReqMgrTools::instance()->getDeviceList(devices, message));
    QCOMPARE(devices.size(), 4);

    const double before = g_config.dpiScale;
    // Set before the windows are built, so that they are laid out at this scale.
    g_config.dpiScale = scale;
    // Over the login window, as signing in shows it: its style sheet is above the list's.
    LoginWidget window(nullptr, &m_host);
    window.show();
    LoginDevWidget dialog(&window, devices, LoginDevWidget::LoginUse, &m_host);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *list = dialog.findChild<QListWidget *>(QStringLiteral("devices"));
    QVERIFY(list);
    QScrollBar *bar = list->verticalScrollBar();
    QTRY_VERIFY(bar->isVisible());
    // A positive maximum means that part of the list really is out of view, not just that the bar
    // is drawn.
    QVERIFY(bar->maximum() > 0);
    QTest::qWait(100);
    const QImage shot = dialog.grab().toImage();
    QVERIFY(shot.save(screenshotPath(QStringLiteral("device-list-many_x%1.png").arg(scale))));
    // The groove below the handle and the handle itself, as drawn: dark, not the light default.
    const qreal ratio = shot.devicePixelRatio();
    // The list is at its top, so the handle sits at the upper end and a point 3 pixels above the
    // bottom shows the bare groove.
    const QPoint groove = bar->mapTo(&dialog, QPoint(bar->width() / 2, bar->height() - 3));
    const QColor grooveColour = shot.pixelColor(groove * ratio);
    QVERIFY2(grooveColour.lightness() < 64, qPrintable(grooveColour.name()));
    // Ten scaled pixels from the top: 10 at scale 1 and 20 at scale 2, which stays inside the
    // handle at both.
    const QPoint handle = bar->mapTo(&dialog, QPoint(bar->width() / 2, DpiScaled(10, scale)));
    const QColor handleColour = shot.pixelColor(handle * ratio);
    // Dark is not enough: a handle of the groove's colour could not be seen, so the two also have
    // to differ.
    QVERIFY2(handleColour.lightness() < 100 && handleColour != grooveColour, qPrintable(handleColour.name()));
    dialog.close();
    g_config.dpiScale = before;
}

void LoginRoadTest::twoBoxesShowWholeWithoutScrolling_data()
{
    QTest::addColumn<double>("scale");
    QTest::newRow("1") << 1.0;
    QTest::newRow("2") << 2.0;
}

// An account with two boxes, as the demo's: both rows whole in the list, no scroll bar.
void LoginRoadTest::twoBoxesShowWholeWithoutScrolling()
{
    QFETCH(double, scale);
    boxsim::BoxSim &box = g_peers->box();
    // Registered on the first data row only, like dora above. The second box is the one that
    // alice's tests use, with ben as a plain member.
    static boxsim::SimUser ben;
    if (ben.uid.empty()) {
        box.addBox("NVX20242000", "书房的盒子", "NVX-PRO");
        ben = box.addUser("ben", "pw", "Ben", true, "NVX20242000");
        box.addMember(ben.uid, g_peers->serial().toStdString(), false);
    }
    useSession(box.signIn("ben", "two-boxes-client", "NVX20242000"));
    QList<QuorixPC::DevInfo> devices;
    QString message;
    QVERIFY(GlobalReqMgrTools::instance()->getDeviceList(devices, message));
    QCOMPARE(devices.size(), 2);

    const double before = g_config.dpiScale;
    g_config.dpiScale = scale;
    LoginWidget window(nullptr, &m_host);
    window.show();
    LoginDevWidget dialog(&window, devices, LoginDevWidget::LoginUse, &m_host);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *list = dialog.findChild<QListWidget *>(QStringLiteral("devices"));
    QVERIFY(list);
    QTRY_COMPARE(list->count(), 2);
    QVERIFY(!list->verticalScrollBar()->isVisible());
    // Checked besides visibility, since a bar can be hidden while rows are still cut off. Zero
    // means that there is nothing to scroll to.
    QCOMPARE(list->verticalScrollBar()->maximum(), 0);
    for (int i = 0; i < 2; ++i) {
        // visualItemRect() is in viewport coordinates, so the row is compared with the viewport
        // and not with the list widget, which includes its frame.
        const QRect row = list->visualItemRect(list->item(i));
        QVERIFY2(list->viewport()->rect().contains(row), qPrintable(QStringLiteral("row %1 cut").arg(i)));
    }
    // Inside the dialog, above the join button.
    const QRect listArea(list->mapTo(&dialog, QPoint(0, 0)), list->size());
    auto *join = dialog.findChild<QPushButton *>(QStringLiteral("joinOther"));
    QVERIFY(dialog.rect().contains(listArea));
    QVERIFY(listArea.bottom() < join->mapTo(&dialog, QPoint(0, 0)).y());
    QCOMPARE(dialog.width(), DpiScaled(424, scale));
    // The width is fixed, but the height may grow beyond the 280 of a one-row list to fit the
    // second row.
    QVERIFY(dialog.height() >= DpiScaled(280, scale));
    QVERIFY(dialog.grab().save(screenshotPath(QStringLiteral("device-list-two_x%1.png").arg(scale))));
    dialog.close();
    g_config.dpiScale = before;
}

void LoginRoadTest::savedSessionSignsInWithoutTheSdk()
{
    IdraSdk *real = g_idraSdk;
    // Put in place only to count calls: the saved tokens have to be enough, so both counters stay
    // at 0.
    ScriptedIdraSdk sdk;
    g_idraSdk = &sdk;
    // What a previous run left in the settings.
    saveSessionOfAPreviousRun("returning-client");
    QVERIFY(!QTest::currentTestFailed());
    g_config.currentUser.userName = QStringLiteral("alice");
    // A fresh start knows only the saved settings. Emptying the session makes sure that the tokens
    // come from currentUser, and it has to follow the helper, which needs a live session for the
    // device list.
    g_config.sessionInfo = QuorixPC::SessionInfo();
    {
        LoginWidget window(nullptr, &m_host);
        window.MyFirstLoginShow();
        QCOMPARE(m_host.entered, 1);
    }
    g_idraSdk = real;
    QCOMPARE(sdk.initCalls.load(), 0);
    QCOMPARE(sdk.loginCalls.load(), 0);
    QVERIFY(g_config.sessionInfo.isLogin);
    QCOMPARE(g_config.sessionInfo.port, QString::number(g_peers->localPort()));
    QCOMPARE(g_config.lastSN, g_peers->serial());
}

void LoginRoadTest::accountWithoutABoxShowsTheNoDevicePage()
{
    g_peers->box().addBox("NVXMINI11", "只有小盒子", "NVX-MINI");
    // Carol's account works, but her only box is of the model that the list leaves out. The
    // exchange succeeds and then finds no device.
    g_peers->box().addUser("carol", "pw", "Carol", false, "NVXMINI11");
    IdraSdk *real = g_idraSdk;
    ScriptedIdraSdk sdk;
    sdk.ticket = g_peers->box().issueTicket("carol");
    g_idraSdk = &sdk;
    {
        LoginWidget window(nullptr, &m_host);
        window.show();
        QStringList shown;
        ModalWatcher watcher([&shown](QWidget *modal) {
            shown << labelTexts(modal);
            modal->close();
        });
        QTest::mouseClick(window.loginButtonWidget(), Qt::LeftButton);
        QCOMPARE(window.currentPage(), 1);
        QVERIFY(labelTexts(&window).contains(QStringLiteral("抱歉，暂无设备")));
        // Having no device is a page of the window and not an error, so no message box may appear.
        QVERIFY2(shown.isEmpty(), qPrintable(shown.join(QLatin1Char('|'))));
        QVERIFY(!window.isLoadingShown());
        QCOMPARE(m_host.entered, 0);
        // "退出" goes back to the login page with the agreement row to tick again.
        QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("m_pLogoutBtn")), Qt::LeftButton);
        QCOMPARE(window.currentPage(), 0);
        QVERIFY(!window.loginButtonWidget()->isEnabled());
    }
    g_idraSdk = real;
    // One sign-out for the whole visit, the exit button included.
    QCOMPARE(sdk.logoutCalls.load(), 1);
}

void LoginRoadTest::refusedOrSilentStepEndsTheSequence_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<int>("errorCode");  // 0: the route never answers
    QTest::addColumn<QString>("firstRoute");  // a fault before it, when not empty
    QTest::addColumn<int>("firstCode");
    QTest::addColumn<QString>("firstTip");
    QTest::addColumn<QString>("secondTip");

    const QString online = QStringLiteral("请确认您的Tessaro服务端");
    const QString again = QStringLiteral("处于联机状态，再尝试连接");
    const QString later = QStringLiteral("请稍后重试");
    const QString login = QStringLiteral("/nexum/user:access");
    const QString pin = QStringLiteral("/corehub/api/v2/device/pin");
    const QString info = QStringLiteral("/nexum/v1/backup:info");
    // The first tip tells the steps apart: a failed device login or PIN query asks the user to
    // check the box, while a failed backup step names its own reason.
    QTest::newRow("device login refused") << login << -40003 << QString() << 0 << online << again;
    QTest::newRow("device login silent") << login << 0 << QString() << 0 << online << again;
    QTest::newRow("PIN state refused") << pin << -40002 << QString() << 0 << online << again;
    QTest::newRow("PIN state silent") << pin << 0 << QString() << 0 << online << again;
    QTest::newRow("backup client refused") << info << -40002 << QString() << 0 << QStringLiteral("参数错误") << later;
    QTest::newRow("backup client silent") << info << 0 << QString() << 0 << QStringLiteral("网络连接失败") << later;
    // Two faults are needed here: backup:info answering -40004 leads the client on to backup:new,
    // and the refusal of that request is what the row shows.
    QTest::newRow("backup record refused") << QStringLiteral("/nexum/v1/backup:new") << -40005 << info << -40004
                                           << QStringLiteral("已存在") << later;
}

// A refusal or a silent box at any step after the tunnel ends the sequence on the device page
// with its text, within the step's time limit, and the dialog stays open for another try.
void LoginRoadTest::refusedOrSilentStepEndsTheSequence()
{
    QFETCH(QString, route);
    QFETCH(int, errorCode);
    QFETCH(QString, firstRoute);
    QFETCH(int, firstCode);
    QFETCH(QString, firstTip);
    QFETCH(QString, secondTip);
    useSession(g_peers->box().signIn("alice", "refusal-client"));
    QList<QuorixPC::DevInfo> devices;
    QString message;
    QVERIFY(GlobalReqMgrTools::instance()->getDeviceList(devices, message));
    boxsim::Fault fault;
    fault.errorCode = errorCode;
    // An errorCode of 0 in the table stands for a box that takes the request and does not answer
    // it.
    fault.stall = errorCode == 0;
    g_peers->box().setFault(route.toStdString(), fault);
    if (!firstRoute.isEmpty()) {
        boxsim::Fault first;
        first.errorCode = firstCode;
        g_peers->box().setFault(firstRoute.toStdString(), first);
    }

    LoginDevWidget dialog(nullptr, devices, LoginDevWidget::LoginUse, &m_host);
    dialog.show();
    DevItem *row = rowNamed(&dialog, QStringLiteral("NVX-PRO"));
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(row->useButton(), Qt::LeftButton);
    // The click returns when the sequence has given up, so this is the time of the whole attempt,
    // the silent step included.
    const qint64 tookMs = clock.elapsed();
    g_peers->box().clearFaults();
    QCOMPARE(row->firstTip(), firstTip);
    QCOMPARE(row->secondTip(), secondTip);
    QCOMPARE(row->useButton()->text(), QStringLiteral("重试"));
    QVERIFY(dialog.isVisible());
    QVERIFY(!dialog.isConnecting());
    QCOMPARE(dialog.result(), 0);
    // Each step's limit is 10 s (shortened tenfold here); the tunnel was open already.
    QVERIFY2(tookMs < 10000, qPrintable(QString::number(tookMs)));
    // init() emptied the device, so a serial here would mean that the refused box had been stored
    // as the current one.
    QVERIFY(g_config.currentUser.device.sn.isEmpty());
}

// After a refused step the tunnel thread re-opens nothing while the dialog waits for the user,
// and the next try on the same box goes through the tunnel already open.
void LoginRoadTest::refusedStepLeavesTheTunnelQuiet()
{
    // No login window runs in this test, so the id is set here the way the program derives it. The
    // last loop looks for it in each record, and an id without characters would be found in any
    // body.
    g_config.sessionInfo.uuid = SmbiosReader::clientUuid(LoginWidget::firmwareFromSettings().serial());
    useSession(g_peers->box().signIn("alice", "quiet-client"));
    QList<QuorixPC::DevInfo> devices;
    QString message;
    QVERIFY(GlobalReqMgrTools::instance()->getDeviceList(devices, message));
    boxsim::Fault refusal;
    refusal.errorCode = -40002;
    // Used up by the first click, so the second try on the same row can go through.
    refusal.times = 1;
    g_peers->box().setFault("/nexum/v1/backup:info", refusal);

    LoginDevWidget dialog(nullptr, devices, LoginDevWidget::LoginUse, &m_host);
    dialog.show();
    DevItem *row = rowNamed(&dialog, QStringLiteral("NVX-PRO"));
    QTest::mouseClick(row->useButton(), Qt::LeftButton);
    QCOMPARE(row->firstTip(), QStringLiteral("参数错误"));

    // Twice the tunnel's silence limit (five missed alive periods of 8 s, shortened tenfold).
    QSignalSpy reports(g_m2mThread, &M2mThread::connectstate);
    g_logged.clear();
    g_previousHandler = qInstallMessageHandler(keepMessage);
    // Five periods of 8 s are 40 s, shortened tenfold to 4 s, and twice that is the 8000 ms waited
    // here.
    QTest::qWait(8000);
    qInstallMessageHandler(g_previousHandler);
    QCOMPARE(reports.count(), 0);
    QVERIFY2(g_logged.filter(QStringLiteral("reconnecting")).isEmpty(), qPrintable(g_logged.join('|')));

    // Only the second try's requests are to be judged, so those of the refused one are dropped.
    g_peers->box().clearRequests();
    QTest::mouseClick(row->useButton(), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // The spy has been watching since the first refusal: still no report after a successful
    // sign-in means that the tunnel was not opened again.
    QCOMPARE(reports.count(), 0);
    const auto records = requestsTo("/nexum/v1/backup");
    QVERIFY(!records.empty());
    QCOMPARE(records.back().errorCode, 0);
    for (const boxsim::RequestRecord &r : records)
        QVERIFY(r.body.find(g_config.sessionInfo.uuid.toStdString()) != std::string::npos);
}

void LoginRoadTest::computerOfAnotherAccountIsNamedAsTheCause_data()
{
    QTest::addColumn<double>("scale");
    QTest::newRow("1") << 1.0;
    QTest::newRow("2") << 2.0;
}

// A member signs in on a computer that the box's administrator registered: the box refuses this
// client's record to anyone else (-40003), which no retry changes, and the row says why.
void LoginRoadTest::computerOfAnotherAccountIsNamedAsTheCause()
{
    QFETCH(double, scale);
    boxsim::BoxSim &box = g_peers->box();
    static boxsim::SimUser mia;
    if (mia.uid.empty())
        mia = box.addUser("mia", "pw", "Mia", false);
    const QString uuidBefore = g_config.sessionInfo.uuid;
    // One id for each scale, "shared-computer-1" and "shared-computer-2", because the box keeps
    // the record added below from one data row to the next.
    g_config.sessionInfo.uuid = QStringLiteral("shared-computer-%1").arg(scale);
    // Registers this computer under alice, so the record that mia's client sends for the same id
    // belongs to someone else.
    box.addBackupClient(m_alice.uid, g_config.sessionInfo.uuid.toStdString(), "windows", "Alice 的电脑");
    useSession(box.signIn("mia", "mia-own-client"));
    QList<QuorixPC::DevInfo> devices;
    QString message;
    QVERIFY(GlobalReqMgrTools::instance()->getDeviceList(devices, message));

    const double before = g_config.dpiScale;
    g_config.dpiScale = scale;
    LoginDevWidget dialog(nullptr, devices, LoginDevWidget::LoginUse, &m_host);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    DevItem *row = rowNamed(&dialog, QStringLiteral("NVX-PRO"));
    QVERIFY(row);
    QTest::mouseClick(row->useButton(), Qt::LeftButton);
    const auto records = requestsTo("/nexum/v1/backup");
    QVERIFY(!records.empty());
    QCOMPARE(records.back().errorCode, -40003);
    QCOMPARE(row->firstTip(), QStringLiteral("本机已被此设备的其他账号注册"));
    QCOMPARE(row->secondTip(), QStringLiteral("请使用该账号登录"));
    QCOMPARE(row->useButton()->text(), QStringLiteral("重试"));
    // Both lines whole in their labels.
    for (const char *name : {"tip1", "tip2"}) {
        auto *tip = row->findChild<QLabel *>(QLatin1String(name));
        QVERIFY(tip);
        // Measures the text in the label's own font against the room inside it, which catches a
        // line that is cut at one of the two scales.
        QVERIFY2(QFontMetrics(tip->font()).horizontalAdvance(tip->text()) <= tip->contentsRect().width(),
                 qPrintable(tip->text()));
    }
    QVERIFY(dialog.grab().save(screenshotPath(QStringLiteral("device-list-another-account_x%1.png").arg(scale))));
    dialog.close();
    g_config.dpiScale = before;
    // The made-up id would otherwise stay in the session, which init() does not reset as a whole.
    g_config.sessionInfo.uuid = uuidBefore;
    QVERIFY(g_config.currentUser.device.sn.isEmpty());
}

// The automatic sign-in ends on the box's refusal with a warning that carries its text.
void LoginRoadTest::savedSessionRefusedByTheBoxShowsItsMessage()
{
    IdraSdk *real = g_idraSdk;
    ScriptedIdraSdk sdk;
    g_idraSdk = &sdk;
    saveSessionOfAPreviousRun("refused-returning-client");
    QVERIFY(!QTest::currentTestFailed());
    boxsim::Fault refusal;
    refusal.errorCode = -40002;
    g_peers->box().setFault("/nexum/v1/backup:info", refusal);
    QStringList shown;
    {
        LoginWidget window(nullptr, &m_host);
        // Has to exist before MyFirstLoginShow(), which comes back only after the warning has been
        // answered.
        ModalWatcher watcher([&shown](QWidget *modal) {
            shown << labelTexts(modal);
            modal->close();
        });
        QElapsedTimer clock;
        clock.start();
        window.MyFirstLoginShow();
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        // After the refusal the user is left at the login window, with the waiting display gone,
        // and can sign in by hand.
        QVERIFY(window.isVisible());
        QVERIFY(!window.isLoadingShown());
    }
    // The window is gone by now, so nothing built on the scripted SDK is left when the real one
    // returns.
    g_idraSdk = real;
    QCOMPARE(m_host.entered, 0);
    QVERIFY2(shown.contains(QStringLiteral("警告")) && shown.contains(QStringLiteral("参数错误")),
             qPrintable(shown.join(QLatin1Char('|'))));
    QVERIFY(!g_config.sessionInfo.isLogin);
}

int main(int argc, char **argv)
{
    // Hands the test class and g_peers to the shared runner, whose result becomes the exit code.
    return runWithSigninPeers<LoginRoadTest>(argc, argv, g_peers);
}

#include "tst_login_road.moc"
