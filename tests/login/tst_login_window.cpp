// The login window and the small sign-in dialogs without a cloud: the client's identity, the
// agreement row, the scale rules, every account-SDK failure of a sign-in and its message, the
// bounded SDK sign-out, the re-verification ticket, the six-box keyboard rules and the two log-out
// questions. A screenshot of the login window is saved for a look.
#include "ClientFolders.h"
#include "DpiPicture.h"
#include "GlobalConfig.h"
#include "LoginTestKit.h"
#include "LoginWidget.h"
#include "LogoutDialog.h"
#include "MyPasswordDialog.h"
#include "SMessageBox.h"
#include "ScriptedIdraSdk.h"
#include "SdkListeners.h"
#include "TessaroSettings.h"
#include "UnBindWidget.h"
#include "IdraLoginDialog.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Returns 64 lowercase hex digits, since QByteArray::toHex writes a to f in lower case. The
// identity tests match their ids against that form.
QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Creates or overwrites the file. The QFile closes when it goes out of scope, so the bytes are on
// disk before the caller builds a reader over the folder.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Types one key into whatever box of the dialog has the focus, as a user would.
void typeKey(MyPasswordDialog &dialog, Qt::Key key, const QString &text)
{
    // The target is looked up once per key, so press and release reach the same box even though
    // the press may already have moved the focus. Without a focused child the dialog itself gets
    // the key.
    QWidget *target = dialog.focusWidget() ? dialog.focusWidget() : &dialog;
    QTest::sendKeyEvent(QTest::Press, target, key, text, Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, target, key, text, Qt::NoModifier);
}

// Joins the boxes from left to right with "_" for an empty one, so a gap stays visible in a
// comparison: "73910_" means that the last of six boxes is empty.
QString boxTexts(const MyPasswordDialog &dialog)
{
    QString all;
    for (QLineEdit *box : dialog.boxes())
        all += box->text().isEmpty() ? QStringLiteral("_") : box->text();
    return all;
}

} // namespace

// Qt Test runs the private slots as tests in the order of declaration. A slot with a _data partner
// runs once per row of that table, and init and cleanup surround each row, so rows don't share a
// scripted SDK or a host.
class LoginWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void clientIdentityFromFirmware_data();
    void clientIdentityFromFirmware();
    void clientIdentityOnABareMachine();
    void agreementRowGatesTheLoginButton();
    void scaleSwitchesPicturesAboveOnePointFive();
    void linksOpenTheirAddresses();
    void sdkFailuresShowTheirTexts_data();
    void sdkFailuresShowTheirTexts();
    void signedInSdkOpensNoWindow();
    void closingTheSdkWindowEndsTheWaitQuietly();
    void sdkSignOutWaitsTwoSecondsAtMost();
    void reverificationTicket();
    void accessPasswordTakesDigitsOnly();
    void invitationCodeTakesLettersAndDigits();
    void confirmChecksOnlineAndCompleteInput();
    void logoutDialogReportsTheTickBox();
    void unbindAcceptsOnlyThroughItsButton();
    void offlineStartShowsTheNotice();
    void showAfterLogoutClearsTheSession();
    void shownCentredOnItsScreen_data();
    void shownCentredOnItsScreen();
    void loginWindowScreenshot();

private:
    // Owned by the fixture: built in init and deleted in cleanup, with a fresh call count for each
    // run.
    ScriptedIdraSdk *m_sdk = nullptr;
    // What g_idraSdk pointed to before init replaced it. It is borrowed and never deleted here;
    // cleanup puts it back.
    IdraSdk *m_realSdk = nullptr;
    // Stands in for the surroundings of the login window. The tests set its online flag and read
    // the addresses it was asked to open, so no browser is needed.
    TestLoginHost m_host;
};

// Swaps the global SDK for the scripted one and puts back the settings that tests change.
// currentUser and sessionInfo are not reset here, so a test that depends on them has to set them
// itself.
void LoginWindowTest::init()
{
    m_realSdk = g_idraSdk;
    m_sdk = new ScriptedIdraSdk;
    g_idraSdk = m_sdk;
    g_config.isFirstUse = false;
    g_config.isOnline = true;
    g_config.dpiScale = 1.0;
    g_config.startHidden = false;
    // Assigning a new host drops the addresses and the offline flag left by an earlier test.
    m_host = TestLoginHost();
}

// The order matters: the global pointer is restored first so that it never points to a deleted
// object, and the threads are joined before the delete because they may still be using the
// scripted SDK. Qt Test calls this after a failed test too.
void LoginWindowTest::cleanup()
{
    g_idraSdk = m_realSdk;
    m_sdk->joinThreads();
    delete m_sdk;
    m_sdk = nullptr;
}

void LoginWindowTest::clientIdentityFromFirmware_data()
{
    QTest::addColumn<QByteArray>("productSerial");
    QTest::addColumn<QByteArray>("boardSerial");
    QTest::addColumn<QByteArray>("machineId");
    QTest::addColumn<QString>("uuid");  // empty: the generated id's

    const QByteArray id = "0123456789abcdef0123456789abcdef";
    // The file ends in a newline but the expected hash is of "ABC" alone, so the reader has to
    // trim what it reads. A board serial and a machine id are present as well, which shows that
    // the product serial wins.
    QTest::newRow("product serial") << QByteArray("ABC\n") << QByteArray("BRD") << id << sha256Hex("ABC");
    QTest::newRow("board serial when the product's is unreadable")
        << QByteArray() << QByteArray("BRD-7") << id << sha256Hex("BRD-7");
    QTest::newRow("machine id") << QByteArray() << QByteArray() << id + '\n' << sha256Hex(id);
    QTest::newRow("nothing readable: generated once") << QByteArray() << QByteArray() << QByteArray() << QString();
}

// Builds a firmware folder in a temporary directory, lets a LoginWidget constructor work out the
// id, and then repeats this with a second window over the same files. An empty column means that
// its file is not written at all.
void LoginWindowTest::clientIdentityFromFirmware()
{
    QFETCH(QByteArray, productSerial);
    QFETCH(QByteArray, boardSerial);
    QFETCH(QByteArray, machineId);
    QFETCH(QString, uuid);
    QTemporaryDir dir;
    const QString dmi = dir.filePath(QStringLiteral("dmi"));
    QDir().mkpath(dmi);
    writeFile(dmi + QStringLiteral("/bios_version"), "1.2.3\n");
    writeFile(dmi + QStringLiteral("/board_name"), "TB-9\n");
    if (!productSerial.isEmpty())
        writeFile(dmi + QStringLiteral("/product_serial"), productSerial);
    if (!boardSerial.isEmpty())
        writeFile(dmi + QStringLiteral("/board_serial"), boardSerial);
    const QString machineIdPath = dir.filePath(QStringLiteral("machine-id"));
    if (!machineId.isEmpty())
        writeFile(machineIdPath, machineId);
    const QString stored = dir.filePath(QStringLiteral("client-id"));
    const SmbiosReader firmware(dmi, {machineIdPath}, stored);

    // A leftover value shows that the constructor overwrites the id and doesn't just fill an empty
    // one.
    g_config.sessionInfo.uuid = QStringLiteral("stale");
    {
        LoginWidget window(nullptr, &m_host, firmware);
    }
    // The generated id can't be known beforehand, so the expected value is derived from the file
    // the window left behind: the hash of its trimmed content.
    if (uuid.isEmpty()) {
        QFile file(stored);
        QVERIFY(file.open(QIODevice::ReadOnly));
        uuid = sha256Hex(file.readAll().trimmed());
    } else {
        // With a readable serial or machine id nothing may be generated, so the client-id file
        // must not appear.
        QVERIFY(!QFile::exists(stored));
    }
    QCOMPARE(g_config.sessionInfo.uuid, uuid);
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(uuid).hasMatch());

    // The next start comes to the same identity.
    g_config.sessionInfo.uuid.clear();
    // For the generated row this is the real check: the second window has to read the kept file,
    // as a newly generated value would give another hash.
    LoginWidget again(nullptr, &m_host, firmware);
    QCOMPARE(g_config.sessionInfo.uuid, uuid);
}

// The window the main window builds reads the sources the settings name; this test's settings
// name none (a minimal system), so the id is generated in the base folder and kept.
void LoginWindowTest::clientIdentityOnABareMachine()
{
    // Stops the test where the settings point to the machine's own firmware folder. A serial read
    // from there would make the generated id, and the file checked below, meaningless.
    QVERIFY2(!TessaroSettings::get().dmiFolder.startsWith(QLatin1String("/sys/")),
             "run through ctest: scripts/run-isolated points the identity sources at nothing");
    g_config.sessionInfo.uuid.clear();
    QString first;
    {
        LoginWidget window(nullptr, &m_host);
        first = g_config.sessionInfo.uuid;
    }
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(first).hasMatch());
    QFile stored(ClientFolders::basePath() + QStringLiteral("/client-id"));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(sha256Hex(stored.readAll().trimmed()), first);
    // The mask keeps the group and other read bits. Zero means that neither may read the file from
    // which the identity is derived.
    QCOMPARE(int(stored.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)), 0);
    g_config.sessionInfo.uuid.clear();
    // The cleared uuid has to be filled again from the kept file and come out the same as the
    // first time.
    LoginWidget window(nullptr, &m_host);
    QCOMPARE(g_config.sessionInfo.uuid, first);
}

// Covers both ways to an enabled login button: a ticked box, or a hidden agreement row. The window
// starts as on first use, with the row shown and unticked.
void LoginWindowTest::agreementRowGatesTheLoginButton()
{
    g_config.isFirstUse = true;
    LoginWidget window(nullptr, &m_host);
    window.show();
    auto *agreeBox = window.findChild<QCheckBox *>(QStringLiteral("agreeBox"));
    auto *agreeLabel = window.findChild<QLabel *>(QStringLiteral("agreeLabel"));
    QVERIFY(agreeBox && agreeLabel);
    QVERIFY(agreeBox->isVisible());
    QVERIFY(!agreeBox->isChecked());
    QVERIFY(!window.loginButtonWidget()->isEnabled());

    // The click goes to the text, not to the box, so the label has to toggle the box itself. A
    // second click takes the tick back and disables the button again.
    QTest::mouseClick(agreeLabel, Qt::LeftButton);
    QVERIFY(agreeBox->isChecked());
    QVERIFY(window.loginButtonWidget()->isEnabled());
    QTest::mouseClick(agreeLabel, Qt::LeftButton);
    QVERIFY(!window.loginButtonWidget()->isEnabled());

    // Hidden row: the button works without a tick; a shown row always starts unticked.
    window.setAgreementVisible(false);
    QVERIFY(!agreeBox->isVisible());
    QVERIFY(window.loginButtonWidget()->isEnabled());
    window.setAgreementVisible(true);
    QVERIFY(!agreeBox->isChecked());
    QVERIFY(!window.loginButtonWidget()->isEnabled());
}

// The window size follows the scale, while the tick box changes in a step: 20 pixels up to and
// including 1.5, 30 at 1.75.
void LoginWindowTest::scaleSwitchesPicturesAboveOnePointFive()
{
    LoginWidget window(nullptr, &m_host);
    auto *agreeBox = window.findChild<QCheckBox *>(QStringLiteral("agreeBox"));
    window.updateDpi(1.5);
    QCOMPARE(window.size(), QSize(990, 675));
    QCOMPARE(agreeBox->size(), QSize(20, 20));
    window.updateDpi(1.75);
    // 660 × 1.75 is 1155 and 450 × 1.75 is 787.5, which is cut to 787 and not rounded up.
    QCOMPARE(window.size(), QSize(1155, 787));
    QCOMPARE(agreeBox->size(), QSize(30, 30));
    window.updateDpi(1.0);
    // Returning to 1.0 gives exactly 660 by 450, so sizes must be worked out from the unscaled
    // values. Rescaling the current size would carry the lost half pixel along.
    QCOMPARE(window.size(), QSize(660, 450));
}

void LoginWindowTest::linksOpenTheirAddresses()
{
    g_config.isFirstUse = true;
    LoginWidget window(nullptr, &m_host);
    window.show();
    QTest::mouseClick(window.findChild<QLabel *>(QStringLiteral("LinkLabel")), Qt::LeftButton);
    QTest::mouseClick(window.findChild<QLabel *>(QStringLiteral("PrivacyLbl")), Qt::LeftButton);
    // The list is compared in order, so the agreement address has to come from the first click and
    // the privacy address from the second.
    QCOMPARE(m_host.openedUrls,
             QStringList({QStringLiteral("https://%1:443/doc/allowance.html").arg(TessaroSettings::get().webHost),
                          TessaroSettings::get().privacyUrl}));
}

// Each row fails the sign-in at a later stage than a plain success would. A nonzero initResult or
// loginResult is a refusal, an empty message means that no box may appear, and signOuts is the
// expected number of SDK log-out calls.
void LoginWindowTest::sdkFailuresShowTheirTexts_data()
{
    QTest::addColumn<int>("initResult");
    QTest::addColumn<int>("loginResult");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("stEmpty");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("signOuts");

    using A = ScriptedIdraSdk::LoginAnswer;
    // The login answer is filled in but never reached, because the refusal at initialisation ends
    // the sign-in first.
    QTest::newRow("initialisation refused") << 4 << 0 << int(A::Ticket) << false
                                            << QStringLiteral("quorix sdk 初始化失败") << 0;
    QTest::newRow("login call refused") << 0 << 5 << int(A::Ticket) << false << QStringLiteral("quorix sdk 登录失败")
                                        << 0;
    QTest::newRow("SDK reports an error") << 0 << 0 << int(A::Error) << false
                                          << QStringLiteral("quorix sdk 登录失败") << 0;
    QTest::newRow("user closed the SDK's window") << 0 << 0 << int(A::Closed) << false << QString() << 0;
    // The one row with a sign-out: the SDK did sign the user in and just the ticket is missing, so
    // that sign-in has to be ended again.
    QTest::newRow("no service ticket") << 0 << 0 << int(A::Ticket) << true
                                       << QStringLiteral("quorix sdk get st error") << 1;
}

void LoginWindowTest::sdkFailuresShowTheirTexts()
{
    QFETCH(int, initResult);
    QFETCH(int, loginResult);
    QFETCH(int, answer);
    QFETCH(bool, stEmpty);
    QFETCH(QString, message);
    QFETCH(int, signOuts);
    m_sdk->initResult = initResult;
    m_sdk->loginResult = loginResult;
    // The table carries the answer as a plain int, which QTest can store without registering the
    // enum; here it becomes the enum again.
    m_sdk->loginAnswer = ScriptedIdraSdk::LoginAnswer(answer);
    m_sdk->stEmpty = stEmpty;

    LoginWidget window(nullptr, &m_host);
    window.show();
    QStringList shown;
    // Notes the label texts of a message box and closes it, so that doLogin isn't held up by a box
    // nobody answers.
    ModalWatcher watcher([&shown](QWidget *modal) {
        shown << labelTexts(modal);
        modal->close();
    });
    QVERIFY(!window.doLogin());
    // Runs the event loop a little longer, so a box that was queued and comes up after doLogin
    // returned is also noted.
    QTest::qWait(50);
    if (message.isEmpty()) {
        QVERIFY2(shown.isEmpty(), qPrintable(shown.join(QLatin1Char('|'))));
    } else {
        QVERIFY2(shown.contains(QStringLiteral("登录异常")), qPrintable(shown.join(QLatin1Char('|'))));
        QVERIFY2(shown.contains(message), qPrintable(shown.join(QLatin1Char('|'))));
    }
    // The SDK is left signed out whatever happened.
    QCOMPARE(m_sdk->GetLoginStatus("x"), 0);
    // Counts the calls as well as the state, since a sign-out after a refused login would leave
    // the same status but be one call too many.
    QCOMPARE(m_sdk->logoutCalls.load(), signOuts);
    // The options are compared where both calls were accepted. The ten strings are positional, so
    // a change of order in the struct or in the window's call shows up here.
    if (loginResult == 0 && initResult == 0) {
        const IdraSdk::LoginOptions expected = {"", "", "1", "", "1", "1", "1", "", "", ""};
        QVERIFY(m_sdk->lastOptions == expected);
    }
}

// With the SDK already signed in, its login call must be skipped, so loginCalls stays 0. The
// sign-in still goes on to the cloud exchange, and its failure has to show the network message and
// sign the SDK out once.
void LoginWindowTest::signedInSdkOpensNoWindow()
{
    // The cloud of this test refuses connections: the exchange fails at once.
    m_sdk->signedIn = true;
    LoginWidget window(nullptr, &m_host);
    window.show();
    QStringList shown;
    ModalWatcher watcher([&shown](QWidget *modal) {
        shown << labelTexts(modal);
        modal->close();
    });
    QVERIFY(!window.doLogin());
    QCOMPARE(m_sdk->loginCalls.load(), 0);
    QCOMPARE(m_sdk->logoutCalls.load(), 1);
    QVERIFY(shown.contains(QStringLiteral("网络连接失败，请稍后重试")));
}

void LoginWindowTest::closingTheSdkWindowEndsTheWaitQuietly()
{
    // The stand-in itself: its window is closed by the user, and the sign-in ends without a box.
    g_idraSdk = m_realSdk;
    LoginWidget window(nullptr, &m_host);
    window.show();
    int closes = 0;
    // doLogin doesn't return until the sign-in has ended, so the closing has to come from a timer
    // that fires in the event loop running meanwhile.
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&closes] {
        // The dialog may not exist yet on the first ticks. The visibility check keeps later ticks
        // from counting a dialog that is already closed.
        if (QWidget *dialog = g_idraSdk->loginDialog()) {
            if (dialog->isVisible()) {
                ++closes;
                dialog->close();
            }
        }
    });
    user.start(20);
    QStringList shown;
    ModalWatcher watcher([&shown](QWidget *modal) {
        shown << labelTexts(modal);
        modal->close();
    });
    // Exactly one answer is expected: none would leave the wait hanging, and a second could be
    // taken for the answer to a later sign-in.
    QSignalSpy answers(&window, &LoginWidget::quorixloginover);
    QVERIFY(!window.doLogin());
    QTest::qWait(50);
    QCOMPARE(closes, 1);
    QCOMPARE(answers.count(), 1);
    QVERIFY(shown.isEmpty());
    // The suffix in the error text is what tells a window closed by the user from a true login
    // failure.
    QVERIFY(g_idraSdk->GetLastError().find(IdraSdk::closedSuffix()) != std::string::npos);
}

// The empty ticket makes the sign-in fail after the SDK has signed in, which forces a sign-out,
// and the scripted SDK never answers that sign-out. doLogin must still return.
void LoginWindowTest::sdkSignOutWaitsTwoSecondsAtMost()
{
    m_sdk->stEmpty = true;
    m_sdk->logoutAnswer = ScriptedIdraSdk::LogoutAnswer::Never;
    LoginWidget window(nullptr, &m_host);
    ModalWatcher watcher([](QWidget *modal) { modal->close(); });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!window.doLogin());
    // The lower bound shows that the answer was really waited for, with some room below two
    // seconds for timer tolerance. The upper bound leaves a slow machine plenty of time and still
    // catches an endless wait.
    QVERIFY(clock.elapsed() >= 1800);
    QVERIFY(clock.elapsed() < 6000);
    QCOMPARE(m_sdk->logoutCalls.load(), 1);
}

// getSdkTicket is called three times on one window, and each step builds on the state the step
// before left: a new sign-in, one already present, and one closed by the user.
void LoginWindowTest::reverificationTicket()
{
    LoginWidget window(nullptr, &m_host);
    QString error;
    QString userId;
    QString ticket;
    QVERIFY(window.getSdkTicket(error, userId, ticket));
    QCOMPARE(ticket, QStringLiteral("ST-scripted"));
    QCOMPARE(userId, QStringLiteral("uid-1"));
    QCOMPARE(m_sdk->logoutCalls.load(), 1);

    // Still signed in elsewhere: no window, a fresh ticket, signed out afterwards.
    m_sdk->signedIn = true;
    QVERIFY(window.getSdkTicket(error, userId, ticket));
    // Still 1 from the first call, so the second ticket came without another login call.
    QCOMPARE(m_sdk->loginCalls.load(), 1);
    QCOMPARE(m_sdk->GetLoginStatus("x"), 0);

    // The previous step left the SDK signed out, so this call has to ask for a login again and
    // gets the closed answer.
    m_sdk->loginAnswer = ScriptedIdraSdk::LoginAnswer::Closed;
    error = QStringLiteral("untouched");
    QVERIFY(!window.getSdkTicket(error, userId, ticket));
    // The placeholder text must be gone: the call fails, but with an empty error, so the caller
    // has nothing to show.
    QVERIFY(error.isEmpty());
}

// Follows one password through the boxes: a refused letter, six digits, two backspaces and a click
// that starts over. The later checks rely on the text and focus left by the earlier ones.
void LoginWindowTest::accessPasswordTakesDigitsOnly()
{
    MyPasswordDialog dialog(nullptr, MyPasswordDialog::AccessPassword, QStringLiteral("SN1"));
    dialog.showAndFocus();
    // Focus and key handling depend on the window being active, so nothing is typed before that.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QCOMPARE(dialog.focusWidget(), dialog.boxes().at(0));
    QCOMPARE(dialog.boxes().at(0)->echoMode(), QLineEdit::Password);

    typeKey(dialog, Qt::Key_A, QStringLiteral("a"));
    QCOMPARE(dialog.errorText(), QStringLiteral("密码仅限6位数字"));
    QCOMPARE(boxTexts(dialog), QStringLiteral("______"));

    const QString digits = QStringLiteral("739104");
    for (int i = 0; i < digits.size(); ++i) {
        // The digit keys have consecutive codes, so Key_0 plus 7 is Key_7 for the first digit.
        typeKey(dialog, Qt::Key(Qt::Key_0 + digits.at(i).digitValue()), digits.mid(i, 1));
        if (i == 0)
            QVERIFY(dialog.errorText().isEmpty());
        // After digits 0 to 4 the focus is on the next box. After the last, i = 5, there is no
        // next box and it goes to the OK button, so Return can confirm.
        QCOMPARE(dialog.focusWidget(), i < 5 ? static_cast<QWidget *>(dialog.boxes().at(i + 1)) : dialog.okButton());
    }
    QCOMPARE(boxTexts(dialog), digits);

    // The focus is on the OK button by now, yet Backspace still has to remove the last digit, the
    // 4.
    typeKey(dialog, Qt::Key_Backspace, QString());
    QCOMPARE(boxTexts(dialog), QStringLiteral("73910_"));
    // The second Backspace takes the 0 from the fifth box, and the focus ends up there, at index
    // 4, ready for a new digit.
    typeKey(dialog, Qt::Key_Backspace, QString());
    QCOMPARE(boxTexts(dialog), QStringLiteral("7391__"));
    QCOMPARE(dialog.focusWidget(), dialog.boxes().at(4));

    // A click into any box empties all six.
    QTest::mouseClick(dialog.boxes().at(2), Qt::LeftButton);
    QCOMPARE(boxTexts(dialog), QStringLiteral("______"));
    QCOMPARE(dialog.focusWidget(), dialog.boxes().at(0));
}

// The code is shown in clear, unlike the password, and keeps upper and lower case as typed. The
// accepted keys after the refused hyphen also have to clear the error text.
void LoginWindowTest::invitationCodeTakesLettersAndDigits()
{
    MyPasswordDialog dialog(nullptr, MyPasswordDialog::InvitationCode, QString());
    dialog.showAndFocus();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QCOMPARE(dialog.boxes().at(0)->echoMode(), QLineEdit::Normal);
    typeKey(dialog, Qt::Key_Minus, QStringLiteral("-"));
    QCOMPARE(dialog.errorText(), QStringLiteral("邀请码仅限6位数字和字母"));
    const QList<QPair<Qt::Key, QString>> keys = {{Qt::Key_A, QStringLiteral("a")}, {Qt::Key_B, QStringLiteral("B")},
                                                 {Qt::Key_3, QStringLiteral("3")}, {Qt::Key_Z, QStringLiteral("z")},
                                                 {Qt::Key_0, QStringLiteral("0")}, {Qt::Key_Q, QStringLiteral("Q")}};
    for (const auto &key : keys)
        typeKey(dialog, key.first, key.second);
    QCOMPARE(boxTexts(dialog), QStringLiteral("aB3z0Q"));
    QVERIFY(dialog.errorText().isEmpty());
    QCOMPARE(dialog.focusWidget(), dialog.okButton());
}

// Five of six boxes are filled, so the input is incomplete throughout. Offline, the network
// message has to win; back online, the same click gives the message about the missing character
// for the mode in use.
void LoginWindowTest::confirmChecksOnlineAndCompleteInput()
{
    for (int mode : {int(MyPasswordDialog::InvitationCode), int(MyPasswordDialog::AccessPassword)}) {
        MyPasswordDialog dialog(nullptr, mode, QStringLiteral("SN1"));
        dialog.showAndFocus();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        for (int i = 0; i < 5; ++i)
            typeKey(dialog, Qt::Key_1, QStringLiteral("1"));
        g_config.isOnline = false;
        QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
        QCOMPARE(dialog.errorText(), QStringLiteral("网络未连接，请先检查您的网络!"));
        g_config.isOnline = true;
        QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
        QCOMPARE(dialog.errorText(), mode == MyPasswordDialog::InvitationCode ? QStringLiteral("请输入6位邀请码")
                                                                             : QStringLiteral("请输入6位数字密码"));
        // Neither refusal may close the dialog, so the user can go on typing.
        QVERIFY(dialog.isVisible());
    }
}

// exec blocks until the dialog is closed, so the click is queued beforehand with a zero timer and
// runs inside the dialog's own event loop.
void LoginWindowTest::logoutDialogReportsTheTickBox()
{
    {
        LogoutDialog dialog(nullptr, QStringLiteral("NVX-PRO"));
        QVERIFY(labelTexts(&dialog).contains(QStringLiteral("确定从 NVX-PRO上注销吗?")));
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.findChild<QPushButton *>(QStringLiteral("ok"))->click(); });
        QCOMPARE(dialog.exec(), 1);
        // The box was not touched, so this also fixes the default: deleting the data is ticked
        // from the start.
        QCOMPARE(dialog.isDeleteData(), 1);
    }
    {
        LogoutDialog dialog(nullptr, QStringLiteral("NVX-PRO"));
        QTimer::singleShot(0, &dialog, [&dialog] {
            // The box is unticked before the click because the click ends exec.
            dialog.deleteDataBox()->setChecked(false);
            dialog.findChild<QPushButton *>(QStringLiteral("ok"))->click();
        });
        QCOMPARE(dialog.exec(), 1);
        QCOMPARE(dialog.isDeleteData(), 0);
    }
    {
        LogoutDialog dialog(nullptr, QStringLiteral("NVX-PRO"));
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.findChild<QPushButton *>(QStringLiteral("cancel"))->click(); });
        QCOMPARE(dialog.exec(), 0);
    }
}

// Runs one way of leaving the box per case and compares the result of exec: 1 for logging out, 0
// for the rest.
void LoginWindowTest::unbindAcceptsOnlyThroughItsButton()
{
    struct Case {
        const char *name;
        std::function<void(UnBindWidget &)> act;
        int result;
    };
    // The Return case finds the log-out button through the focus, so it also checks that this
    // button is the one focused when the box opens.
    const QList<Case> cases = {
        {"Return on the focused log-out button",
         [](UnBindWidget &w) { QTest::keyClick(w.focusWidget() ? w.focusWidget() : &w, Qt::Key_Return); }, 1},
        {"cancel", [](UnBindWidget &w) { w.findChild<QPushButton *>(QStringLiteral("cancel"))->click(); }, 0},
        {"close button", [](UnBindWidget &w) { w.findChild<QPushButton *>(QStringLiteral("close"))->click(); }, 0},
        {"Escape", [](UnBindWidget &w) { QTest::keyClick(&w, Qt::Key_Escape); }, 0},
    };
    for (const Case &c : cases) {
        UnBindWidget box(nullptr);
        QCOMPARE(box.size(), QSize(420, 190));
        QVERIFY(labelTexts(&box).contains(QStringLiteral("确定登出吗？")));
        // The delay gives the box time to be shown and take the focus before the action runs.
        // Capturing c by reference holds because exec returns within the same pass of the loop.
        QTimer::singleShot(50, &box, [&box, &c] { c.act(box); });
        QCOMPARE(box.exec(), c.result);
    }
}

// Checks the first show without a network for a complete saved session, which brings the notice at
// once and no agreement row, and for an empty one, which brings the row and no notice.
void LoginWindowTest::offlineStartShowsTheNotice()
{
    struct Case {
        const char *name;
        bool completeSession;
    };
    for (const Case &c : {Case{"complete saved session", true}, Case{"nothing saved", false}}) {
        g_config.currentUser = QuorixPC::UserConfig();
        // Serial number, session and refresh token are filled together; the other case leaves all
        // three empty.
        if (c.completeSession) {
            g_config.currentUser.device.sn = QStringLiteral("SN1");
            g_config.currentUser.session = QStringLiteral("token");
            g_config.currentUser.refreshToken = QStringLiteral("refresh");
        }
        m_host.online = false;
        LoginWidget window(nullptr, &m_host);
        window.MyFirstLoginShow();
        QVERIFY2(window.isVisible(), c.name);
        QCOMPARE(window.findChild<QCheckBox *>(QStringLiteral("agreeBox"))->isVisible(), !c.completeSession);
        // findChild gives null while no notice has been created, so the pointer is tested before
        // its visibility.
        QDialog *notice = window.findChild<QDialog *>();
        QCOMPARE(notice != nullptr && notice->isVisible(), c.completeSession);
        // The login button offline: only the notice, no sign-in.
        window.setAgreementVisible(false);
        // The agreement row was hidden just before, as otherwise the unticked box would keep the
        // button disabled in the case with nothing saved.
        QTest::mouseClick(window.loginButtonWidget(), Qt::LeftButton);
        QVERIFY(window.findChild<QDialog *>()->isVisible());
        // The SDK's initialisation was not even started, so the click stopped at the network
        // check.
        QCOMPARE(m_sdk->initCalls.load(), 0);
    }
    // init leaves currentUser alone, so the saved session of this test is removed here.
    g_config.currentUser = QuorixPC::UserConfig();
}

// Fills both places that hold the token and sets startHidden, then expects all of it cleared.
// isFirstUse is false here, so the agreement row has to come back because of the log-out.
void LoginWindowTest::showAfterLogoutClearsTheSession()
{
    g_config.currentUser.session = QStringLiteral("token");
    g_config.currentUser.refreshToken = QStringLiteral("refresh");
    g_config.sessionInfo.token = QStringLiteral("token");
    g_config.startHidden = true;
    LoginWidget window(nullptr, &m_host);
    window.showAfterLogout();
    QVERIFY(window.isVisible());
    QVERIFY(!g_config.startHidden);
    QVERIFY(g_config.currentUser.session.isEmpty());
    QVERIFY(g_config.currentUser.refreshToken.isEmpty());
    QVERIFY(g_config.sessionInfo.token.isEmpty());
    auto *agreeBox = window.findChild<QCheckBox *>(QStringLiteral("agreeBox"));
    QVERIFY(agreeBox->isVisible());
    QVERIFY(!agreeBox->isChecked());
    QVERIFY(!window.loginButtonWidget()->isEnabled());
}

// Two scales times three ways of showing the window give six rows.
void LoginWindowTest::shownCentredOnItsScreen_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<QString>("road");
    for (const double scale : {1.0, 2.0})
        for (const char *road : {"after log-out", "from the tray", "again after a drag"})
            QTest::newRow(qPrintable(QStringLiteral("scale %1, %2").arg(scale).arg(QLatin1String(road))))
                << scale << QString::fromLatin1(road);
}

void LoginWindowTest::shownCentredOnItsScreen()
{
    QFETCH(double, scale);
    QFETCH(QString, road);
    // Set before the window is built, so the window comes up at this scale without a call to
    // updateDpi.
    g_config.dpiScale = scale;
    LoginWidget window(nullptr, &m_host);
    // Where a window without any placement of its own was seen to come up.
    window.move(0, 10);
    if (road == QLatin1String("from the tray")) {
        window.showLoginWidget();
    } else {
        window.showAfterLogout();
        if (road == QLatin1String("again after a drag")) {
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            // The window is moved off centre and hidden. Showing it again has to centre it anew
            // and not bring back the dragged position.
            window.move(window.pos() + QPoint(-40, 30));
            window.hide();
            window.showAfterLogout();
        }
    }
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.size(), QSize(DpiScaled(660, scale), DpiScaled(450, scale)));
    // The available area leaves out panels and docks, so the centre can differ from that of the
    // whole screen.
    const QRect area = window.screen()->availableGeometry();
    // The frame is compared, not the client area, so a title bar drawn by the window manager
    // counts towards the centre.
    QCOMPARE(window.frameGeometry().center(), area.center());
    QVERIFY(!window.isMinimized());
    // One picture per scale is enough; the scale in the file name keeps the two apart.
    if (road == QLatin1String("after log-out"))
        QVERIFY(window.grab().save(screenshotPath(QStringLiteral("login-window-centred_x%1.png").arg(scale))));
    g_config.dpiScale = 1.0;
}

// First use is switched on so that the agreement row is in the picture. Apart from the window
// size, the pictures are saved and not compared with anything.
void LoginWindowTest::loginWindowScreenshot()
{
    g_config.isFirstUse = true;
    LoginWidget window(nullptr, &m_host);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.size(), QSize(660, 450));
    QVERIFY(window.grab().save(screenshotPath(QStringLiteral("login-window.png"))));

    MyPasswordDialog code(&window, MyPasswordDialog::InvitationCode, QString());
    code.show();
    QVERIFY(QTest::qWaitForWindowExposed(&code));
    QVERIFY(code.grab().save(screenshotPath(QStringLiteral("invitation-code.png"))));
}

// Written out instead of using QTEST_MAIN because the environment has to be set before the
// application and the settings can read it, and the font before any widget is drawn.
int main(int argc, char **argv)
{
    // A cloud that refuses every connection, so no test here reaches a network.
    qputenv("TESSARO_CLOUD_HOST", "127.0.0.1:1");
    QApplication app(argc, argv);
    // Where the first font is not installed, Qt draws with the second, so Chinese text in the
    // screenshots has glyphs.
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
    LoginWindowTest test;
    // The exit code is the number of failed tests, so 0 tells the test runner that all passed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_login_window.moc"
