// The sign-in flow without a window: each row starts one of the flow's entries (first showing,
// the login button, the invitation code, back to the device list, network back) from a saved
// state, against the box, cloud and tunnel doubles and a scripted account SDK, with the user's
// answers to the device list, the access password and the invitation code given by the row. It
// checks what the window is told, in order, what the main window is asked, and what stays stored.
#include "DerivePinKey.h"
#include "GlobalConfig.h"
#include "GlobalReqMgrTools.h"
#include "LoginHost.h"
#include "M2mThread.h"
#include "MetaTypes.h"
#include "ScriptedIdraSdk.h"
#include "SdkListeners.h"
#include "SignInFlow.h"
#include "SigninPeers.h"
#include "TessaroSettings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// Set by main() to an object on its stack before any test runs, so the tests and RecordingView use
// it without a null check.
SigninPeers *g_peers = nullptr;

// Faults are attached to the box double by route text, so this and the backup record route must
// match the paths the client really requests, or the refusal rows would see a normal answer.
const char kExchangeRoute[] = "/corehub/api/v2/oauth/quorix";
// Used only to count requests. A path that matched nothing would count 0 and satisfy the refused
// rows, but the "honest" row expects exactly 1 and would fail.
const char kDeviceListRoute[] = "/corehub/api/v1/user/devices";
const char kBackupRecordRoute[] = "/nexum/v1/backup:info";
// The same text goes to the box and into DerivePinKey, because the stored key only fits the salt
// it was derived with.
const char kPinSalt[] = "c2FsdC1vZi10aGUtYm94";
// The client's identity, which the login window sets from the machine before any sign-in.
const char kClientUuid[] = "5f0e7a3c9b1d4e2f8a6c0b3d7e9f1a2c4b6d8e0f1a3c5e7f9b2d4f6a8c0e2a4c";

// What the user answers when asked.
struct Answers {
    // Every answer defaults to refusal, so a test that sets nothing plays a user who closes each
    // dialog.
    bool connectDevice = false;
    bool acceptPassword = false;
    bool acceptInvitation = false;
};

// The login window as the flow sees it: every call is one line of the record. Choosing a box
// does what the device list does for it: tunnel, device login, backup record, current box.
class RecordingView : public SignInView
{
public:
    // RecordingHost appends to this list too, by reference, which is what puts window calls and
    // main window calls into one sequence.
    QStringList told;
    Answers answers;

    // The line is added on each call, even when the window is already shown; the access password
    // rows count on seeing "window" twice.
    void showWindow() override
    {
        told << QStringLiteral("window");
        m_hidden = false;
    }
    bool isWindowHidden() const override { return m_hidden; }
    void showLoading(bool show, bool animated) override
    {
        // The show flag is tested first, so animated matters only when showing: (true, true) is
        // "loading", (true, false) is "veil", and (false, either) is "loading off".
        told << (!show ? QStringLiteral("loading off") : animated ? QStringLiteral("loading") : QStringLiteral("veil"));
        m_loading = show;
    }
    bool isLoadingShown() const override { return m_loading; }
    void setAgreementVisible(bool visible) override
    {
        told << (visible ? QStringLiteral("agreement") : QStringLiteral("no agreement"));
    }
    void showLoginPage() override { told << QStringLiteral("login page"); }
    void showNoDevicePage() override { told << QStringLiteral("no-device page"); }
    void showNoNetworkBox() override { told << QStringLiteral("no-network box"); }
    void hideNoNetworkBox() override { told << QStringLiteral("no-network box hidden"); }
    void showWarning(const QString &title, const QString &text) override
    {
        told << QStringLiteral("warning %1: %2").arg(title, text);
    }
    // Stands in for the device list dialog, but does its real work against the doubles, so the
    // flow finds the same global state afterwards as it would after a user's choice. The line is
    // recorded before the answer is looked at, so a refused list shows in the record as well.
    Answer askDevice(const QList<QuorixPC::DevInfo> &devices, const QuorixPC::M2mInfo *tunnel,
                     QString &connected) override
    {
        told << (tunnel ? QStringLiteral("devices, tunnel kept") : QStringLiteral("devices"));
        if (!answers.connectDevice)
            return Answer::Rejected;
        // Only the peers' own box is ever picked. A list without that serial ends in Rejected,
        // just like a closed dialog.
        for (const QuorixPC::DevInfo &device : devices) {
            if (device.sn != g_peers->serial())
                continue;
            GlobalReqMgrTools *tools = GlobalReqMgrTools::instance();
            QString message;
            // A tunnel passed in is already up, so connecting and setting the address are skipped
            // and only the device login and backup record are repeated.
            if (!tunnel) {
                if (!tools->m2mConnect(device.m2m.sid, device.m2m.domain))
                    return Answer::Rejected;
                // The near end of the tunnel is a port on this machine, hence loopback and
                // tunnelLocalPort. This is written before the device login below.
                g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
                g_config.sessionInfo.port = QString::number(TessaroSettings::get().tunnelLocalPort);
            }
            // The order matters: the backup record is asked for only once the device login has
            // succeeded. If either fails, currentUser.device and connected keep their old values.
            if (!tools->loginDevice(message) || !tools->checkBackupClient(message))
                return Answer::Rejected;
            g_config.currentUser.device = device.m2m;
            // The serial is written after the whole-structure copy, which would otherwise
            // overwrite it.
            g_config.currentUser.device.sn = device.sn;
            connected = device.sn;
            return Answer::Accepted;
        }
        return Answer::Rejected;
    }
    // Nothing is derived or sent here: the row alone decides, and the two arguments are ignored.
    Answer askAccessPassword(const QString &, const QString &) override
    {
        told << QStringLiteral("access password");
        return answers.acceptPassword ? Answer::Accepted : Answer::Rejected;
    }
    Answer askInvitationCode() override
    {
        told << QStringLiteral("invitation code");
        return answers.acceptInvitation ? Answer::Accepted : Answer::Rejected;
    }
    void closeForMainWindow() override
    {
        told << QStringLiteral("close");
        // Hides the window again, so isWindowHidden() answers true after a completed sign-in, as
        // it does before the first showWindow().
        m_hidden = true;
    }

private:
    bool m_hidden = true;
    bool m_loading = false;
};

// The main window as the flow sees it; its calls go into the same record.
class RecordingHost : public LoginHost
{
public:
    // Keeps a reference to the view's list, so the view has to be declared before the host and
    // outlive it.
    explicit RecordingHost(QStringList &told) : m_told(told) {}
    bool online = true;

    bool isOnline() const override { return online; }
    bool isQuitting() const override { return false; }
    // This call and the two after it leave no line in the record, so a row cannot notice whether
    // the flow made them.
    void showCode2Widget(const QString &) override {}
    void OnStartAppUpdateCheck() override {}
    void MouseReleaseSlot() override {}
    void showWidgetFromLogin() override { m_told << QStringLiteral("host: main window"); }
    void enterStartLocation() override { m_told << QStringLiteral("host: start location"); }
    void startAccountInfo() override { m_told << QStringLiteral("host: account info"); }

private:
    QStringList &m_told;
};

// Nothing skips saveSession() altogether. The other three store a real session of alice, and the
// last two then spoil one field each: the tunnel's sid or the box's serial.
enum class Saved { Nothing, Session, UnreachableTunnel, UnlistedBox };
enum class Entry { FirstShow, LoginClicked, Join, BackToDevices, NetworkRestored };

// Appends the five calls that finish a successful sign-in. For example, entered({"veil"}) is six
// lines, from "veil" to "host: main window". The loading display goes off first and the login
// window closes before the main window is shown.
QStringList entered(const QStringList &before)
{
    return before + QStringList{QStringLiteral("loading off"), QStringLiteral("host: account info"),
                                QStringLiteral("host: start location"), QStringLiteral("close"),
                                QStringLiteral("host: main window")};
}

} // namespace

// Qt Test keeps column values in QVariant, which needs these declarations. The macro specializes a
// Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Saved)
Q_DECLARE_METATYPE(Entry)
Q_DECLARE_METATYPE(ScriptedIdraSdk::LoginAnswer)

class SignInFlowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    // Qt Test calls this before each data row, not just once for each test function, so every row
    // starts from the same state.
    void init();
    void flow_data();
    void flow();
    // Qt Test pairs this with the slot of the same name without _data and runs that slot once for
    // each row added here.
    void exchangeRepliesWithoutUsableTokens_data();
    void exchangeRepliesWithoutUsableTokens();

private:
    // The box and tokens of a previous run of alice on this box, in the settings.
    void saveSession(Saved saved);
};

void SignInFlowTest::initTestCase()
{
    g_config.init();
    g_config.isFirstUse = false;
    g_peers->box().addUser("alice", "pw", "Alice 张", true);
    // The second box is added before carol, whose account is tied to its serial. The rows that use
    // carol expect the no-device page, even though this box exists.
    g_peers->box().addBox("NVXMINI21", "只有小盒子", "NVX-MINI");
    g_peers->box().addUser("carol", "pw", "Carol", false, "NVXMINI21");
    if (!g_m2mThread)
        new M2mThread;
}

void SignInFlowTest::cleanupTestCase()
{
    // A thread that does not stop in the allowed time fails the run instead of passing unnoticed.
    if (g_m2mThread)
        QVERIFY(g_m2mThread->stopAndWait(5000));
}

void SignInFlowTest::init()
{
    // The box double lives through the whole run, so a fault or pin left by one row would change
    // the next one.
    g_peers->box().clearFaults();
    g_peers->box().setDevicePin(g_peers->serial().toStdString(), "", "");
    g_config.currentUser = QuorixPC::UserConfig();
    g_config.sessionInfo = QuorixPC::SessionInfo();
    // Must follow the assignment of a fresh SessionInfo, which would wipe the uuid.
    g_config.sessionInfo.uuid = QLatin1String(kClientUuid);
    g_config.startHidden = false;
    // Rows that do not sign in check that lastSN is empty, so a serial from an earlier successful
    // row has to go.
    g_config.lastSN.clear();
}

// Signs alice in at the double, fetches the device list to learn the box's real tunnel data,
// copies that into the saved user, spoils one field if asked, and finally empties the running
// session again.
void SignInFlowTest::saveSession(Saved saved)
{
    const boxsim::SimSession session = g_peers->box().signIn("alice", "flow-client");
    // These tokens are lent to the running session only for the device list request below; the
    // reset at the end removes them.
    g_config.sessionInfo.token = QString::fromStdString(session.accessToken);
    g_config.sessionInfo.refreshToken = QString::fromStdString(session.refreshToken);
    QList<QuorixPC::DevInfo> devices;
    QString message;
    QVERIFY(GlobalReqMgrTools::instance()->getDeviceList(devices, message));
    for (const QuorixPC::DevInfo &d : devices)
        if (d.sn == g_peers->serial())
            g_config.currentUser.device = d.m2m;
    g_config.currentUser.device.sn = g_peers->serial();
    // The serial stays correct, so the box is still in the account's list and only the tunnel
    // connection can fail.
    if (saved == Saved::UnreachableTunnel)
        g_config.currentUser.device.sid = QStringLiteral("sid-gone");
    // Here the tunnel data stays real and only the serial is unknown, so the row tests the lookup
    // in the device list and not the connection.
    if (saved == Saved::UnlistedBox)
        g_config.currentUser.device.sn = QStringLiteral("NVXGONE99");
    g_config.currentUser.userName = QStringLiteral("alice");
    // This is the field that sessionKept looks at after the flow has run.
    g_config.currentUser.session = QString::fromStdString(session.accessToken);
    g_config.currentUser.refreshToken = QString::fromStdString(session.refreshToken);
    // A fresh start: the session comes from the saved user only.
    g_config.sessionInfo = QuorixPC::SessionInfo();
    g_config.sessionInfo.uuid = QLatin1String(kClientUuid);
}

// Each row streams its 15 values in the order of the columns, with matching types. Plain literals
// such as "carol" or "pin" are fine for QString columns, because Qt Test stores a char pointer as
// a QString.
void SignInFlowTest::flow_data()
{
    QTest::addColumn<Entry>("entry");
    QTest::addColumn<Saved>("saved");
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<QString>("account");          // whose ticket the SDK hands out
    QTest::addColumn<ScriptedIdraSdk::LoginAnswer>("sdkAnswer");
    QTest::addColumn<QString>("sdkFault");         // "init", "login", "no ticket"
    QTest::addColumn<QString>("boxFault");         // "record refused", "exchange refused", "pin"
    QTest::addColumn<bool>("connectDevice");
    QTest::addColumn<bool>("acceptPassword");
    QTest::addColumn<bool>("acceptInvitation");
    // What the window and the main window were told, in order.
    QTest::addColumn<QStringList>("told");
    QTest::addColumn<bool>("isLogin");
    QTest::addColumn<bool>("sessionKept");
    QTest::addColumn<bool>("retryOnShow");

    using A = ScriptedIdraSdk::LoginAnswer;
    const QString alice = QStringLiteral("alice");
    const QString none;
    const QStringList opened = {"loading", "window"};
    // The record is compared exactly, so both "loading off" lines belong: one comes before the
    // agreement and one after it. Removing a seemingly repeated call in the flow would fail these
    // rows.
    const QStringList loginPage = {"loading off", "agreement", "loading off", "window"};
    // Spelled out: "loading", "window", "window", "veil", "access password". The window is shown
    // again before the question is asked.
    const QStringList passwordAsked = opened + QStringList{"window", "veil", "access password"};

    // First showing at start-up.
    QTest::newRow("first show, nothing saved")
        << Entry::FirstShow << Saved::Nothing << true << false << alice << A::Ticket << none << none
        << false << false << false << opened + loginPage << false << false << false;
    // Eight lines in all: the two of opened, the five of entered(), and one more "loading off"
    // after the main window is up.
    QTest::newRow("first show, saved session")
        << Entry::FirstShow << Saved::Session << true << false << alice << A::Ticket << none << none
        << false << false << false << entered(opened) + QStringList{"loading off"} << true << true << false;
    QTest::newRow("first show, saved tunnel unreachable")
        << Entry::FirstShow << Saved::UnreachableTunnel << true << false << alice << A::Ticket << none << none
        << false << false << false << opened + QStringList{"warning 警告: 连接设备失败"} + loginPage
        << false << false << false;
    // Same broken tunnel as the row above, but started hidden: no warning and no window, the saved
    // session stays, and the flow remembers to try again when it is shown.
    QTest::newRow("first show hidden, saved tunnel unreachable")
        << Entry::FirstShow << Saved::UnreachableTunnel << true << true << alice << A::Ticket << none << none
        << false << false << false << QStringList{"loading", "loading off", "agreement", "loading off"}
        << false << true << true;
    // Unlike an unreachable tunnel, a box missing from the list brings no warning, and the saved
    // session is kept.
    QTest::newRow("first show, saved box no longer listed")
        << Entry::FirstShow << Saved::UnlistedBox << true << false << alice << A::Ticket << none << none
        << false << false << false << opened + loginPage << false << true << false;
    // A refusal by the box costs the saved session: sessionKept is false, where the offline row
    // below keeps it.
    QTest::newRow("first show, box refuses the backup record")
        << Entry::FirstShow << Saved::Session << true << false << alice << A::Ticket << none << "record refused"
        << false << false << false << opened + QStringList{"warning 警告: 参数错误"} + loginPage
        << false << false << false;
    QTest::newRow("first show offline, saved session")
        << Entry::FirstShow << Saved::Session << false << false << alice << A::Ticket << none << none
        << false << false << false << QStringList{"loading", "loading off", "window", "no-network box"}
        << false << true << false;
    QTest::newRow("first show offline, nothing saved")
        << Entry::FirstShow << Saved::Nothing << false << false << alice << A::Ticket << none << none
        << false << false << false << QStringList{"loading", "agreement", "loading off", "window"}
        << false << false << false;
    QTest::newRow("first show, access password given")
        << Entry::FirstShow << Saved::Session << true << false << alice << A::Ticket << none << "pin"
        << false << true << false << entered(passwordAsked) + QStringList{"loading off"} << true << true << false;
    // Refusing the password does not end the flow: the device list opens with the tunnel kept, and
    // only closing that too leads to the login page and drops the session.
    QTest::newRow("first show, access password refused, list closed")
        << Entry::FirstShow << Saved::Session << true << false << alice << A::Ticket << none << "pin"
        << false << false << false
        << passwordAsked + QStringList{"devices, tunnel kept", "loading off"} + loginPage << false << false << false;
    // Choosing the box from the list signs in without a second password question, over the tunnel
    // that is already up.
    QTest::newRow("first show, access password refused, box chosen again")
        << Entry::FirstShow << Saved::Session << true << false << alice << A::Ticket << none << "pin"
        << true << false << false
        << entered(passwordAsked + QStringList{"devices, tunnel kept"}) + QStringList{"loading off"}
        << true << true << false;
    // A hidden start must not open a dialog, so the password question is put off: retryOnShow is
    // true and the session stays.
    QTest::newRow("first show hidden, access password asked later")
        << Entry::FirstShow << Saved::Session << true << true << alice << A::Ticket << none << "pin"
        << false << false << false << QStringList{"loading", "loading off", "agreement", "loading off"}
        << false << true << true;

    // The login button.
    QTest::newRow("login offline")
        << Entry::LoginClicked << Saved::Nothing << false << false << alice << A::Ticket << none << none
        << false << false << false << QStringList{"no-network box"} << false << false << false;
    QTest::newRow("login, box chosen")
        << Entry::LoginClicked << Saved::Nothing << true << false << alice << A::Ticket << none << none
        << true << false << false << entered({"veil", "devices"}) << true << true << false;
    // The cloud sign-in is complete before the list appears, so closing the list leaves isLogin
    // false but the session stored.
    QTest::newRow("login, device list closed")
        << Entry::LoginClicked << Saved::Nothing << true << false << alice << A::Ticket << none << none
        << false << false << false << QStringList{"veil", "devices", "loading off"} << false << true << false;
    // Closing the SDK's window is the user's choice and brings no warning; the SDK error in the
    // next row does.
    QTest::newRow("login, SDK window closed")
        << Entry::LoginClicked << Saved::Nothing << true << false << alice << A::Closed << none << none
        << false << false << false << QStringList{"veil", "loading off"} << false << false << false;
    QTest::newRow("login, SDK refuses")
        << Entry::LoginClicked << Saved::Nothing << true << false << alice << A::Error << none << none
        << false << false << false
        << QStringList{"veil", "warning 登录异常: quorix sdk 登录失败", "loading off"} << false << false << false;
    QTest::newRow("login, SDK does not start")
        << Entry::LoginClicked << Saved::Nothing << true << false << alice << A::Ticket << "init" << none
        << false << false << false
        << QStringList{"veil", "warning 登录异常: quorix sdk 初始化失败", "loading off"} << false << false << false;
    QTest::newRow("login, SDK login call fails")
        << Entry::LoginClicked << Saved::Nothing << true << false << alice << A::Ticket << "login" << none
        << false << false << false
        << QStringList{"veil", "warning 登录异常: quorix sdk 登录失败", "loading off"} << false << false << false;
    QTest::newRow("login, SDK gives no ticket")
        << Entry::LoginClicked << Saved::Nothing << true << false << alice << A::Ticket << "no ticket" << none
        << false << false << false
        << QStringList{"veil", "warning 登录异常: quorix sdk get st error", "loading off"} << false << false << false;
    QTest::newRow("login, cloud refuses the exchange")
        << Entry::LoginClicked << Saved::Nothing << true << false << alice << A::Ticket << none << "exchange refused"
        << false << false << false
        << QStringList{"veil", "warning 登录异常: 网络连接失败，请稍后重试", "loading off"} << false << false << false;
    QTest::newRow("login, account without a box")
        << Entry::LoginClicked << Saved::Nothing << true << false << "carol" << A::Ticket << none << none
        << false << false << false << QStringList{"veil", "no-device page", "loading off"} << false << true << false;
    // The SDK is scripted to fail here. Since the row expects no warning, it passes only if the
    // saved session is used without asking the SDK to log in.
    QTest::newRow("login, saved session reused")
        << Entry::LoginClicked << Saved::Session << true << false << alice << A::Error << none << none
        << false << false << false << entered({"veil"}) << true << true << false;

    // The invitation code and the way back to the device list.
    QTest::newRow("join, box chosen")
        << Entry::Join << Saved::Nothing << true << false << alice << A::Ticket << none << none
        << true << false << true
        << entered({"veil", "invitation code", "no agreement", "login page", "devices"}) << true << false << false;
    QTest::newRow("join, code dialog closed")
        << Entry::Join << Saved::Nothing << true << false << alice << A::Ticket << none << none
        << false << false << false << QStringList{"veil", "invitation code", "loading off"} << false << false << false;
    // The session is not kept although sign-in succeeds, because flow() puts the tokens into the
    // running session only and this entry does not store them for the user.
    QTest::newRow("back to devices, box chosen")
        << Entry::BackToDevices << Saved::Nothing << true << false << alice << A::Ticket << none << none
        << true << false << false << entered({"no agreement", "window", "devices"}) << true << false << false;
    QTest::newRow("back to devices, list closed")
        << Entry::BackToDevices << Saved::Nothing << true << false << alice << A::Ticket << none << none
        << false << false << false << QStringList{"no agreement", "window", "devices", "loading off"}
        << false << false << false;
    QTest::newRow("back to devices, account without a box")
        << Entry::BackToDevices << Saved::Nothing << true << false << "carol" << A::Ticket << none << none
        << false << false << false << QStringList{"no agreement", "window", "no-device page"} << false << false << false;
    // The no-network box is hidden last, after the main window has appeared. In the next row,
    // where sign-in fails, it is not hidden at all.
    QTest::newRow("network back, saved session")
        << Entry::NetworkRestored << Saved::Session << true << false << alice << A::Ticket << none << none
        << false << false << false << entered({}) + QStringList{"no-network box hidden"} << true << true << false;
    QTest::newRow("network back, saved tunnel unreachable")
        << Entry::NetworkRestored << Saved::UnreachableTunnel << true << false << alice << A::Ticket << none << none
        << false << false << false << QStringList{"warning 警告: 连接设备失败"} << false << false << false;
}

void SignInFlowTest::flow()
{
    QFETCH(Entry, entry);
    QFETCH(Saved, saved);
    QFETCH(bool, online);
    QFETCH(bool, hidden);
    QFETCH(QString, account);
    QFETCH(ScriptedIdraSdk::LoginAnswer, sdkAnswer);
    QFETCH(QString, sdkFault);
    QFETCH(QString, boxFault);
    QFETCH(bool, connectDevice);
    QFETCH(bool, acceptPassword);
    QFETCH(bool, acceptInvitation);
    QFETCH(QStringList, told);
    QFETCH(bool, isLogin);
    QFETCH(bool, sessionKept);
    QFETCH(bool, retryOnShow);

    if (saved != Saved::Nothing)
        saveSession(saved);
    if (entry == Entry::Join || entry == Entry::BackToDevices) {
        // A session with the cloud exists already: the account's own, or the one just joined.
        const boxsim::SimSession session = account == QLatin1String("carol")
                                               ? g_peers->box().signIn("carol", "flow-client", "NVXMINI21")
                                               : g_peers->box().signIn("alice", "flow-client");
        g_config.sessionInfo.token = QString::fromStdString(session.accessToken);
        g_config.sessionInfo.refreshToken = QString::fromStdString(session.refreshToken);
    }
    g_config.startHidden = hidden;
    if (boxFault == QLatin1String("record refused")) {
        boxsim::Fault refusal;
        refusal.errorCode = -40002;
        g_peers->box().setFault(kBackupRecordRoute, refusal);
    } else if (boxFault == QLatin1String("exchange refused")) {
        boxsim::Fault refusal;
        refusal.errorCode = -40003;
        // Limits the refusal to one exchange, so a flow that quietly tried again would get a
        // normal answer and no longer match the row.
        refusal.times = 1;
        g_peers->box().setFault(kExchangeRoute, refusal);
    } else if (boxFault == QLatin1String("pin")) {
        // The box receives the salt and derived key, never the pin itself. This only makes the
        // flow ask for a password; the recording view answers without typing one.
        g_peers->box().setDevicePin(g_peers->serial().toStdString(), kPinSalt,
                                    DerivePinKey(QStringLiteral("246810"), QLatin1String(kPinSalt)).toStdString());
    }

    // The flow reaches the SDK through this global, so the scripted one is swapped in for the row
    // and the real one put back before the local object goes away.
    IdraSdk *real = g_idraSdk;
    ScriptedIdraSdk sdk;
    // The ticket decides who signs in: the exchange answers for the account it was issued to.
    sdk.ticket = g_peers->box().issueTicket(account.toStdString());
    sdk.loginAnswer = sdkAnswer;
    // The non-zero values just mean failure; the rows compare the warning text, which does not
    // contain them.
    sdk.initResult = sdkFault == QLatin1String("init") ? 3 : 0;
    sdk.loginResult = sdkFault == QLatin1String("login") ? 5 : 0;
    sdk.stEmpty = sdkFault == QLatin1String("no ticket");
    g_idraSdk = &sdk;

    RecordingView view;
    view.answers.connectDevice = connectDevice;
    view.answers.acceptPassword = acceptPassword;
    view.answers.acceptInvitation = acceptInvitation;
    RecordingHost host(view.told);
    host.online = online;
    {
        // The inner scope destroys the flow while the scripted SDK, the view and the host it uses
        // are still there.
        SignInFlow flow(&view, &host);
        switch (entry) {
        case Entry::FirstShow:
            flow.firstShow();
            break;
        case Entry::LoginClicked:
            flow.onLoginClicked();
            break;
        case Entry::Join:
            flow.join();
            break;
        case Entry::BackToDevices:
            flow.backToDeviceList();
            break;
        case Entry::NetworkRestored:
            flow.onNetworkRestored();
            break;
        }
        QCOMPARE(flow.isRetryOnShow(), retryOnShow);
    }
    g_idraSdk = real;
    // The SDK's threads must be finished before its signedIn flag is read and before the object is
    // destroyed.
    sdk.joinThreads();

    QCOMPARE(view.told, told);
    QCOMPARE(g_config.sessionInfo.isLogin, isLogin);
    // Looks at the stored user, not at the running session, so a row can be signed in with nothing
    // kept, as "join, box chosen" is.
    QCOMPARE(!g_config.currentUser.session.isEmpty(), sessionKept);
    // Every use of the SDK ends signed out.
    QVERIFY(!sdk.signedIn);
    if (isLogin) {
        QCOMPARE(g_config.lastSN, g_peers->serial());
        QCOMPARE(g_config.sessionInfo.device.sn, g_peers->serial());
    } else {
        QVERIFY(g_config.lastSN.isEmpty());
    }
}

// A cloud that says yes to the exchange but hands out no usable tokens: the reply is refused where
// it arrives, the window shows its sign-in warning, the device list is never asked for and the
// settings file is not written. An honest reply still signs in.
void SignInFlowTest::exchangeRepliesWithoutUsableTokens_data()
{
    QTest::addColumn<QByteArray>("reply");  // empty: the double's own answer
    QTest::addColumn<bool>("signsIn");

    const QJsonObject user{{"uid", "u-42"}, {"username", "alice"}, {"nickname", "Alice"}};
    const QJsonObject data{{"access_token", "a-token"}, {"refresh_token", "r-token"}, {"user", user}};
    // Builds a reply whose result is always true, so only the content can be at fault. An
    // undefined value leaves the key out: "no data" becomes {"result":true}, while "data {}"
    // becomes {"data":{},"result":true}.
    auto reply = [](const QJsonValue &data) {
        QJsonObject root{{"result", true}};
        if (!data.isUndefined())
            root.insert(QStringLiteral("data"), data);
        return QJsonDocument(root).toJson(QJsonDocument::Compact);
    };
    QTest::newRow("honest") << QByteArray() << true;
    QTest::newRow("data {}") << reply(QJsonObject()) << false;
    QTest::newRow("no data") << reply(QJsonValue(QJsonValue::Undefined)) << false;
    QTest::newRow("data a text") << reply(QStringLiteral("a-token")) << false;

    // Covers a field that is absent, empty, of the wrong JSON type, or text with control
    // characters, white space or non-ASCII letters. CR and LF matter because they end a header
    // line in HTTP.
    const QList<QPair<const char *, QJsonValue>> bad = {
        {"missing", QJsonValue(QJsonValue::Undefined)},
        {"empty", QString()},
        {"a number", 12345},
        {"an object", QJsonObject{{"t", "a"}}},
        {"with CR", QStringLiteral("abc\r")},
        {"with LF", QStringLiteral("abc\nX-Evil: 1")},
        {"with CR LF", QStringLiteral("abc\r\nX-Evil: 1")},
        {"with NUL", QString(QStringLiteral("ab")) + QChar(0) + QStringLiteral("c")},
        {"with a space", QStringLiteral("ab c")},
        {"with a tab", QStringLiteral("ab\tc")},
        {"with a non-ASCII letter", QStringLiteral("abé")},
        {"with DEL", QStringLiteral("ab\x7f")},
    };
    // Three fields times twelve bad values give 36 rows, which with the four above makes 40.
    for (const char *field : {"access_token", "refresh_token", "uid"}) {
        for (const auto &value : bad) {
            // Fresh copies for every row, so exactly one field is bad and the others stay usable.
            QJsonObject rowUser = user;
            QJsonObject rowData = data;
            // The uid sits in the nested user object, the two tokens directly in data, so the
            // change goes to whichever object holds the field.
            QJsonObject &holder = QLatin1String(field) == QLatin1String("uid") ? rowUser : rowData;
            if (value.second.isUndefined())
                holder.remove(QLatin1String(field));
            else
                holder.insert(QLatin1String(field), value.second);
            // rowData holds its own copy of the user, so the changed one has to be put back;
            // without this the uid rows would send an honest reply.
            rowData.insert(QStringLiteral("user"), rowUser);
            QTest::addRow("%s %s", field, value.first) << reply(rowData) << false;
        }
    }
}

void SignInFlowTest::exchangeRepliesWithoutUsableTokens()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, signsIn);
    if (!reply.isEmpty()) {
        boxsim::Fault fault;
        fault.replyBody = reply.toStdString();
        fault.times = 1;
        g_peers->box().setFault(kExchangeRoute, fault);
    }
    // Writes the current settings first, so the file exists and any later difference in its bytes
    // comes from the sign-in.
    QVERIFY(g_config.save());
    QFile settings(g_config.configPath);
    QVERIFY(settings.open(QIODevice::ReadOnly));
    const QByteArray savedBefore = settings.readAll();
    settings.close();
    // The device list count below must cover this login only, not requests from earlier rows.
    g_peers->box().clearRequests();

    IdraSdk *real = g_idraSdk;
    ScriptedIdraSdk sdk;
    sdk.ticket = g_peers->box().issueTicket("alice");
    g_idraSdk = &sdk;
    RecordingView view;
    // The user would accept a box, so if a bad reply got through, the flow would go on to the list
    // and sign in instead of stopping at a closed dialog.
    view.answers.connectDevice = true;
    RecordingHost host(view.told);
    {
        SignInFlow flow(&view, &host);
        flow.onLoginClicked();
    }
    g_idraSdk = real;
    sdk.joinThreads();

    int deviceLists = 0;
    for (const boxsim::RequestRecord &r : g_peers->box().requests())
        deviceLists += r.route == kDeviceListRoute ? 1 : 0;
    QCOMPARE(g_config.sessionInfo.isLogin, signsIn);
    if (signsIn) {
        QCOMPARE(view.told, entered({"veil", "devices"}));
        QCOMPARE(deviceLists, 1);
        QVERIFY(!g_config.sessionInfo.token.isEmpty());
        // The checks that follow hold for refused replies only; a successful sign-in may store new
        // values.
        return;
    }
    QCOMPARE(view.told, (QStringList{"veil", "warning 登录异常: 网络连接失败，请稍后重试", "loading off"}));
    QCOMPARE(deviceLists, 0);
    // Nothing may be stored in part: with a good access_token and a bad refresh_token, both must
    // still be empty, in the running session as well as in the saved user.
    QVERIFY(g_config.sessionInfo.token.isEmpty());
    QVERIFY(g_config.sessionInfo.refreshToken.isEmpty());
    QVERIFY(g_config.sessionInfo.uid.isEmpty());
    QVERIFY(g_config.currentUser.session.isEmpty());
    QVERIFY(g_config.currentUser.refreshToken.isEmpty());
    // Opening again reads the file from the start, and the byte comparison catches any rewrite
    // that changed its content.
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QCOMPARE(settings.readAll(), savedBefore);
}

int main(int argc, char **argv)
{
    // Declared first and so destroyed last, after the test object and the application that use it.
    SigninPeers peers;
    if (!peers.start(10))
        qFatal("the peers did not start");
    g_peers = &peers;
    QCoreApplication app(argc, argv);
    QuorixPC::registerMetaTypes();
    SignInFlowTest test;
    // The exit code is the result of qExec, which is 0 only if no test failed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_signin_flow.moc"
