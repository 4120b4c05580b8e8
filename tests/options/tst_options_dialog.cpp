// The options dialog end to end: offscreen, driven through its widgets, against the box double for
// the client's name; settings in a file of the test's own, autostart entries in its own XDG folder.
#include "OptionsTestKit.h"

#include "CommonUtils.h"
#include "MetaTypes.h"
#include "MyRelaySingleton.h"
#include "OptionSettingDialog.h"
#include "XdgAutostart.h"
#include "vistra.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QInputMethodEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QtTest>

using namespace optionskit;

namespace {

// Drives the options dialog through its own widgets against a box double and compares what it
// shows, saves to the settings file, reports to the analytics library and sends to the box. main
// starts the double and leaves its address in g_sim; initTestCase signs alice in once, and init
// puts the double, g_config and the settings file back to a known state before each test. Tests
// get their dialog from openDialog, m_dialog owns it, and m_script answers the message boxes and
// keeps their texts. The name query is answered asynchronously, so the rename tests wait for
// confirmedName first; the one about late replies skips that wait on purpose.
boxsim::BoxSim *g_sim = nullptr;
// The uuid alice signs in with and also the one her backup client is registered under. The two
// have to agree, or the box would be asked about a client whose name init did not set.
const char kClient[] = "c1d2e3f4a5b6c7d8e9f0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9b0c1d2";
// Holds UTF-8 bytes, so its uses go through QString::fromUtf8; reading it as Latin-1 would garble
// the Chinese part and give a different file name.
const char kAutostartEntry[] = "Tessaro(客户端).desktop";

// Global because a Qt message handler is a plain function pointer and cannot carry a list of its
// own.
QStringList g_log;
// Keeps the text alone and does not pass it on, so messages logged while this handler is installed
// are missing from the test output.
void captureLog(QtMsgType, const QMessageLogContext &, const QString &text)
{
    g_log << text;
}

// A file that cannot be opened gives the same empty array as an empty file, so a caller comparing
// two reads has to check first that one of them is not empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Names come in call order with repeats kept, so comparing the list checks order and number of the
// calls at once.
QStringList callNames()
{
    QStringList names;
    for (const vistra::RecordedCall &call : vistra::recordedCalls())
        names << call.name;
    return names;
}

// Copies the matching records, so a caller can go on reading them while further requests reach the
// double.
std::vector<boxsim::RequestRecord> updates()
{
    std::vector<boxsim::RequestRecord> found;
    for (const boxsim::RequestRecord &r : g_sim->requests())
        if (r.route == "/nexum/v1/backup:update")
            found.push_back(r);
    return found;
}

// The display name the box holds for this client, read the way the dialog reads it.
QString nameOnTheBox(QWidget *mainWindow)
{
    // A second dialog that is not shown and sends a name query of its own. Its answer is what the
    // box stores, not what the dialog under test remembers.
    OptionSettingDialog reader(mainWindow);
    // Waits in steps of 20 ms up to 10000 ms, that is at most 500 rounds. qWait runs the event
    // loop, without which the reply could not be delivered. With no reply the name stays empty and
    // the caller's comparison fails.
    for (int waited = 0; reader.confirmedName().isEmpty() && waited < 10000; waited += 20)
        QTest::qWait(20);
    return reader.confirmedName();
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with init and cleanup round each
// one.
class OptionsDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void openingAndClosingWritesNothing();
    void closeBehaviourIsSavedAtOnce();
    void consentSwitchesTheAnalyticsLibrary();
    void autostartEntryFollowsTheBox();
    void nameQueryFillsTheEditor();
    void nameQueryErrorIsShown();
    // Qt Test pairs a slot ending in _data with the slot of the same name and runs that once per
    // row, with init and cleanup round each row as well.
    void renameChecks_data();
    void renameChecks();
    void renameToTheBoxsOwnNameIsSent_data();
    void renameToTheBoxsOwnNameIsSent();
    void twentyChineseCharactersAreAcceptedAndStored();
    void pasteAndSignsAreSwallowed();
    void refusedRenameRestoresTheName();
    void quitRelayClosesTheDialog();
    void scaleChangeRelaysOut();
    void repliesAfterTheDialogIsGoneAreDropped();
    void trayNoteOnlyBesideTheTrayChoice();
    void screenshots();

private:
    OptionSettingDialog *openDialog();

    // Holds the settings file and the firmware folder, and removes both when the test object is
    // destroyed.
    QTemporaryDir m_dir;
    QString m_configPath;
    // Declared before m_dialog because members are destroyed in reverse order: the dialog has to
    // go before the window it was given as parent, or the parent would delete it and the
    // unique_ptr would delete it again.
    std::unique_ptr<TestMainWindow> m_main;
    std::unique_ptr<OptionSettingDialog> m_dialog;
    // Made anew in init, so a message count in a test starts at zero.
    std::unique_ptr<ModalScript> m_script;
    boxsim::SimUser m_alice;
    boxsim::SimSession m_session;
};

void OptionsDialogTest::initTestCase()
{
    QuorixPC::registerMetaTypes();
    m_alice = g_sim->addUser("alice", "pw", "Alice", true);
    m_session = g_sim->signIn("alice", kClient);
    m_configPath = m_dir.filePath(QStringLiteral("configure.ini"));
    // Binds the global settings to a file in the temporary folder, so that each later save lands
    // there.
    g_config.initWithPath(m_configPath);
    m_main = std::make_unique<TestMainWindow>(m_dir.filePath(QStringLiteral("dmi")));
}

void OptionsDialogTest::init()
{
    g_sim->clearFaults();
    g_sim->clearRequests();
    // Registering the same uid and uuid again sets the name back to "my-pc", which undoes the
    // rename of an earlier test.
    g_sim->addBackupClient(m_alice.uid, kClient, "windows", "my-pc");
    useSession(*g_sim, m_session, QString::fromLatin1(kClient));
    g_config.dpiScale = 1.0;
    g_config.isShowTray = true;
    g_config.isAutoRun = true;
    g_config.currentUser.userName = QStringLiteral("alice");
    g_config.currentUser.joinPlan = true;
    // The saved user list carries its own copy of joinPlan, and the consent test reads it from
    // there, so the list has to be filled from currentUser after its fields are set.
    g_config.userList = {g_config.currentUser};
    // Saving here gives the file a known content, against which a test can tell whether the dialog
    // wrote to it.
    QVERIFY(g_config.save());
    // isAutoRun is true while the entry is gone. Opening the dialog must show the box checked and
    // still not create the entry.
    XdgAutostart::remove(QString::fromUtf8(kAutostartEntry));
    vistra::clearRecordedCalls();
    m_script = std::make_unique<ModalScript>();
}

// The dialog is destroyed while the script still exists. A box the script did not expect then
// fails the test even if its own checks passed.
void OptionsDialogTest::cleanup()
{
    m_dialog.reset();
    QVERIFY2(m_script->unexpected.isEmpty(), qPrintable(m_script->unexpected.join(',')));
    m_script.reset();
}

// Builds the new dialog before the assignment destroys the former one, so a pointer from an
// earlier call is dead after this returns. Set the g_config values the dialog is to open with
// before calling.
OptionSettingDialog *OptionsDialogTest::openDialog()
{
    m_dialog = std::make_unique<OptionSettingDialog>(m_main.get());
    m_dialog->show();
    // An unexposed window gives just a warning; the checks of the calling test decide whether that
    // matters.
    if (!QTest::qWaitForWindowExposed(m_dialog.get()))
        qWarning("the options dialog was not exposed");
    return m_dialog.get();
}

void OptionsDialogTest::openingAndClosingWritesNothing()
{
    const QByteArray before = readAll(m_configPath);
    // Without this a missing file would read as empty both times and the later comparison would
    // pass for nothing.
    QVERIFY(!before.isEmpty());
    OptionSettingDialog *dialog = openDialog();
    QCOMPARE(dialog->accessibleName(), QStringLiteral("选项"));
    QCOMPARE(dialog->size(), QSize(424, 382));
    QVERIFY(dialog->findChild<QCheckBox *>(QStringLiteral("trayBox"))->isChecked());
    QVERIFY(!dialog->findChild<QCheckBox *>(QStringLiteral("quitBox"))->isChecked());
    QVERIFY(dialog->findChild<QCheckBox *>(QStringLiteral("planBox"))->isChecked());
    QVERIFY(dialog->findChild<QCheckBox *>(QStringLiteral("autoRunBox"))->isChecked());
    QTRY_COMPARE_WITH_TIMEOUT(dialog->confirmedName(), QStringLiteral("my-pc"), 10000);
    click(dialog, QStringLiteral("close"));
    QVERIFY(!dialog->isVisible());
    QCOMPARE(readAll(m_configPath), before);
    // The consent is on in this state, yet opening and closing must not call the analytics
    // library.
    QVERIFY2(vistra::recordedCalls().isEmpty(), qPrintable(callNames().join(',')));
    QVERIFY(!XdgAutostart::exists(QString::fromUtf8(kAutostartEntry)));
    QVERIFY(m_script->messages.isEmpty());

    // The other saved states open as saved, still without writing.
    g_config.isShowTray = false;
    g_config.isAutoRun = false;
    g_config.currentUser.joinPlan = false;
    dialog = openDialog();
    QVERIFY(dialog->findChild<QCheckBox *>(QStringLiteral("quitBox"))->isChecked());
    QVERIFY(!dialog->findChild<QCheckBox *>(QStringLiteral("trayBox"))->isChecked());
    QVERIFY(!dialog->findChild<QCheckBox *>(QStringLiteral("planBox"))->isChecked());
    QVERIFY(!dialog->findChild<QCheckBox *>(QStringLiteral("autoRunBox"))->isChecked());
    dialog->close();
    // The three flags were changed in memory and not saved, so the file still holds the values
    // from init. A dialog that saved on opening or closing would write the new ones and differ
    // here.
    QCOMPARE(readAll(m_configPath), before);
    QVERIFY(vistra::recordedCalls().isEmpty());
}

void OptionsDialogTest::closeBehaviourIsSavedAtOnce()
{
    OptionSettingDialog *dialog = openDialog();
    click(dialog, QStringLiteral("quitBox"));
    QCOMPARE(g_config.isShowTray, false);
    {
        // A fresh GlobalConfig reads the file from disk, which shows that the click saved and did
        // not just change g_config. The dialog is still open at this point.
        GlobalConfig saved;
        saved.initWithPath(m_configPath);
        QCOMPARE(saved.isShowTray, false);
    }
    click(dialog, QStringLiteral("trayBox"));
    QCOMPARE(g_config.isShowTray, true);
    // The checked box clicked again saves again, with the same value.
    QVERIFY(QFile::remove(m_configPath));
    click(dialog, QStringLiteral("trayBox"));
    // The two close choices exclude each other, and a click on the one already chosen leaves it
    // checked, unlike a lone check box.
    QVERIFY(dialog->findChild<QCheckBox *>(QStringLiteral("trayBox"))->isChecked());
    GlobalConfig saved;
    saved.initWithPath(m_configPath);
    QCOMPARE(saved.isShowTray, true);
    QVERIFY(vistra::recordedCalls().isEmpty());
}

void OptionsDialogTest::consentSwitchesTheAnalyticsLibrary()
{
    OptionSettingDialog *dialog = openDialog();
    click(dialog, QStringLiteral("planBox"));
    // The box starts checked because init set joinPlan, so the first click withdraws the consent.
    // The recorded calls are not cleared in between, which is why the second comparison lists both
    // names.
    QCOMPARE(callNames(), QStringList{QStringLiteral("disableTrack")});
    QVERIFY(!g_config.currentUser.joinPlan);
    {
        GlobalConfig saved;
        saved.initWithPath(m_configPath);
        // The user's entry is changed in place: a second entry would mean that the dialog appended
        // one.
        QCOMPARE(saved.userList.size(), 1);
        QCOMPARE(saved.userList.first().joinPlan, false);
    }
    click(dialog, QStringLiteral("planBox"));
    QCOMPARE(callNames(), (QStringList{QStringLiteral("disableTrack"), QStringLiteral("enableTrack")}));
    GlobalConfig saved;
    saved.initWithPath(m_configPath);
    QCOMPARE(saved.userList.first().joinPlan, true);
}

void OptionsDialogTest::autostartEntryFollowsTheBox()
{
    const QString entry = QString::fromUtf8(kAutostartEntry);
    // The expected path is built from XDG_CONFIG_HOME, so the run must have that variable set;
    // unset, it would begin at "/autostart/".
    QCOMPARE(XdgAutostart::entryPath(entry),
             QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/autostart/") + entry);
    OptionSettingDialog *dialog = openDialog();
    click(dialog, QStringLiteral("autoRunBox"));  // checked -> unchecked
    QVERIFY(!XdgAutostart::exists(entry));
    QCOMPARE(g_config.isAutoRun, false);
    click(dialog, QStringLiteral("autoRunBox"));
    QVERIFY(XdgAutostart::exists(entry));
    const QByteArray desktop = readAll(XdgAutostart::entryPath(entry));
    // Matches one whole line such as "Exec=/usr/bin/app hide". The excluded newline keeps the
    // match from running on to a later line that happens to end in "hide".
    QVERIFY2(QRegularExpression(QStringLiteral("\\nExec=[^\\n]* hide\\n")).match(QString::fromUtf8(desktop)).hasMatch(),
             desktop.constData());
    QCOMPARE(g_config.isAutoRun, true);
    {
        GlobalConfig saved;
        saved.initWithPath(m_configPath);
        QCOMPARE(saved.isAutoRun, true);
    }
    // This click is the one that proves removal, as the entry exists now; before the first click
    // init had already removed it.
    click(dialog, QStringLiteral("autoRunBox"));
    QVERIFY(!XdgAutostart::exists(entry));
    GlobalConfig saved;
    saved.initWithPath(m_configPath);
    QCOMPARE(saved.isAutoRun, false);
}

void OptionsDialogTest::nameQueryFillsTheEditor()
{
    OptionSettingDialog *dialog = openDialog();
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("nameEdit"));
    QTRY_COMPARE_WITH_TIMEOUT(edit->text(), QStringLiteral("my-pc"), 10000);
    // The editor's limit equals the upper end of the 3-20 range named in the refusal text.
    QCOMPARE(edit->maxLength(), 20);
    QCOMPARE(edit->contextMenuPolicy(), Qt::NoContextMenu);
    // One matching request is enough; the loop does not count them. Looking for the uuid in the
    // body shows that the dialog asked about this client.
    bool asked = false;
    for (const boxsim::RequestRecord &r : g_sim->requests())
        asked = asked || (r.route == "/nexum/v1/backup:info" && r.body.find(kClient) != std::string::npos);
    QVERIFY(asked);
}

void OptionsDialogTest::nameQueryErrorIsShown()
{
    boxsim::Fault fault;
    fault.errorCode = -40004;
    // Has to be set before openDialog, because the dialog sends its name query by itself on
    // opening.
    g_sim->setFault("/nexum/v1/backup:info", fault);
    OptionSettingDialog *dialog = openDialog();
    QTRY_COMPARE_WITH_TIMEOUT(m_script->messages.size(), 1, 10000);
    QCOMPARE(m_script->messages.first().title, QStringLiteral("提示"));
    // The text is a fixed beginning plus the wording for the error code, here -40004.
    QCOMPARE(m_script->messages.first().text, QStringLiteral("查询设备名称失败:不存在"));
    QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("nameEdit"))->text(), QString());
}

// The column "left" is the editor's text after the refusal. "  ab  " loses its outer spaces and is
// refused with 2 characters, below the minimum of 3; "a b c" has 5, passes the length check and is
// refused for its inner spaces.
void OptionsDialogTest::renameChecks_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("left");
    QTest::newRow("two letters in spaces") << "  ab  " << "请输入3-20位的字符！" << "ab";
    QTest::newRow("spaces only") << "    " << "设备名不能为空！" << "";
    QTest::newRow("nothing") << "" << "设备名不能为空！" << "";
    QTest::newRow("inner space") << "a b c" << "设备名称不支持特殊字符" << "a b c";
    QTest::newRow("full-width sign") << "书房！" << "设备名称不支持特殊字符" << "书房！";
}

void OptionsDialogTest::renameChecks()
{
    QFETCH(QString, typed);
    QFETCH(QString, message);
    QFETCH(QString, left);
    OptionSettingDialog *dialog = openDialog();
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("nameEdit"));
    // The reply to the query fills the editor, so text set before it arrives could be overwritten.
    QTRY_COMPARE_WITH_TIMEOUT(dialog->confirmedName(), QStringLiteral("my-pc"), 10000);
    // setText goes past the key and input-method filters, which is how signs that cannot be typed
    // get as far as the button's check.
    edit->setText(typed);
    click(dialog, QStringLiteral("modifyButton"));
    QTRY_COMPARE(m_script->messages.size(), 1);
    QCOMPARE(m_script->messages.first().text, message);
    QCOMPARE(edit->text(), left);
    QVERIFY(!edit->isReadOnly());
    // These names are refused in the dialog itself: the box gets no request.
    QVERIFY(updates().empty());
}

void OptionsDialogTest::renameToTheBoxsOwnNameIsSent_data()
{
    QTest::addColumn<QString>("boxName");
    // A hyphen cannot be typed; a host name of two letters or with a space is what a client was
    // registered with: the name the box has goes back unchanged all the same.
    QTest::newRow("hyphen") << "my-pc";
    QTest::newRow("short host name") << "vm";
    QTest::newRow("inner space") << "study pc";
}

void OptionsDialogTest::renameToTheBoxsOwnNameIsSent()
{
    QFETCH(QString, boxName);
    // Replaces the name init registered. It has to come before openDialog, whose query reads it.
    g_sim->addBackupClient(m_alice.uid, kClient, "windows", boxName.toStdString());
    OptionSettingDialog *dialog = openDialog();
    QSignalSpy renamed(dialog, &OptionSettingDialog::OnDeviceIDModifySignal);
    QTRY_COMPARE_WITH_TIMEOUT(dialog->confirmedName(), boxName, 10000);
    click(dialog, QStringLiteral("modifyButton"));
    // The editor is locked from the click until the answer arrives, and the check below sees it
    // unlocked again.
    QVERIFY(dialog->findChild<QLineEdit *>(QStringLiteral("nameEdit"))->isReadOnly());
    QTRY_COMPARE_WITH_TIMEOUT(renamed.size(), 1, 10000);
    QCOMPARE(renamed.first().first().toString(), boxName);
    QCOMPARE(m_script->messageTexts(), QStringList{QStringLiteral("设置设备名称成功！")});
    QVERIFY(!dialog->findChild<QLineEdit *>(QStringLiteral("nameEdit"))->isReadOnly());
    // One click sends one update, and its body is a JSON object with the values under "params".
    const auto sent = updates();
    QCOMPARE(sent.size(), size_t(1));
    const QJsonObject params = QJsonDocument::fromJson(QByteArray::fromStdString(sent.front().body))
                                   .object()
                                   .value(QStringLiteral("params"))
                                   .toObject();
    QCOMPARE(params.value(QStringLiteral("client_name")).toString(), QStringLiteral("windows"));
    QCOMPARE(params.value(QStringLiteral("display_name")).toString(), boxName);
    QCOMPARE(params.value(QStringLiteral("uuid")).toString(), QString::fromLatin1(kClient));
}

void OptionsDialogTest::twentyChineseCharactersAreAcceptedAndStored()
{
    OptionSettingDialog *dialog = openDialog();
    QSignalSpy renamed(dialog, &OptionSettingDialog::OnDeviceIDModifySignal);
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("nameEdit"));
    QTRY_COMPARE_WITH_TIMEOUT(dialog->confirmedName(), QStringLiteral("my-pc"), 10000);
    // With "my-pc" left in place, the limit of 20 would leave room for 15 characters.
    edit->clear();
    const QString twenty = QStringLiteral("书房里的那台电脑是我们全家一起用的老机器");
    // QString counts UTF-16 units; each of these characters takes one, so size and character count
    // agree.
    QCOMPARE(twenty.size(), 20);
    type(edit, twenty + QStringLiteral("啊"));
    QCOMPARE(edit->text(), twenty);  // a 21st cannot be typed
    click(dialog, QStringLiteral("modifyButton"));
    QTRY_COMPARE_WITH_TIMEOUT(renamed.size(), 1, 10000);
    QCOMPARE(renamed.first().first().toString(), twenty);
    QCOMPARE(dialog->confirmedName(), twenty);
    // The check before this reads what the dialog remembers, while this one asks the box through a
    // dialog of its own.
    QCOMPARE(nameOnTheBox(m_main.get()), twenty);
}

void OptionsDialogTest::pasteAndSignsAreSwallowed()
{
    OptionSettingDialog *dialog = openDialog();
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("nameEdit"));
    QTRY_COMPARE_WITH_TIMEOUT(dialog->confirmedName(), QStringLiteral("my-pc"), 10000);
    edit->clear();
    edit->setFocus();

    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    g_log.clear();
    // Installed round the one key press and put back before the checks, since a failing check
    // returns at once and would leave the handler in place.
    QtMessageHandler previous = qInstallMessageHandler(captureLog);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    qInstallMessageHandler(previous);
    QCOMPARE(edit->text(), QString());
    // The logged line shows that the key press reached the dialog's filter. The empty editor alone
    // could also mean that the press got lost.
    QVERIFY2(g_log.contains(QStringLiteral("Ctrl + V")), qPrintable(g_log.join('|')));

    type(edit, QStringLiteral("ab-c d/e!f"));
    // The hyphen, the slash and the bang are dropped, while letters and the space stay: "ab-c
    // d/e!f" becomes "abc def".
    QCOMPARE(edit->text(), QStringLiteral("abc def"));

    edit->clear();
    // Sends the text as an input method commits it, as one event without key presses, so it meets
    // the commit filter and not the key filter.
    auto commit = [edit](const QString &text) {
        QInputMethodEvent event;
        event.setCommitString(text);
        QApplication::sendEvent(edit, &event);
    };
    commit(QStringLiteral("！"));
    QCOMPARE(edit->text(), QString());
    commit(QStringLiteral("——"));
    QCOMPARE(edit->text(), QString());
    // The commit filter compares the whole committed text, so a sign at the end of a word gets in,
    // and the check behind the button has to refuse it.
    commit(QStringLiteral("你好！"));
    QCOMPARE(edit->text(), QStringLiteral("你好！"));
    click(dialog, QStringLiteral("modifyButton"));
    QTRY_COMPARE(m_script->messages.size(), 1);
    QCOMPARE(m_script->messages.first().text, QStringLiteral("设备名称不支持特殊字符"));
    QVERIFY(updates().empty());
}

void OptionsDialogTest::refusedRenameRestoresTheName()
{
    boxsim::Fault fault;
    fault.errorCode = -40003;
    // The fault is on the update route alone; the name query still answers, which the last check
    // of this test needs.
    g_sim->setFault("/nexum/v1/backup:update", fault);
    OptionSettingDialog *dialog = openDialog();
    QSignalSpy renamed(dialog, &OptionSettingDialog::OnDeviceIDModifySignal);
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("nameEdit"));
    QTRY_COMPARE_WITH_TIMEOUT(dialog->confirmedName(), QStringLiteral("my-pc"), 10000);
    edit->setText(QStringLiteral("书房电脑"));
    click(dialog, QStringLiteral("modifyButton"));
    QTRY_COMPARE_WITH_TIMEOUT(m_script->messages.size(), 1, 10000);
    QCOMPARE(m_script->messages.first().text, QStringLiteral("设置设备名称失败：无权限"));
    // The editor goes back to the name the box last confirmed, not to the refused text.
    QTRY_COMPARE(edit->text(), QStringLiteral("my-pc"));
    QVERIFY(!edit->isReadOnly());
    QCOMPARE(renamed.size(), 0);
    QCOMPARE(nameOnTheBox(m_main.get()), QStringLiteral("my-pc"));
}

void OptionsDialogTest::quitRelayClosesTheDialog()
{
    OptionSettingDialog *dialog = openDialog();
    emit MyRelaySingleton::instance()->OnQuitSignal();
    // Checked straight after the emit with no wait, so closing has to happen within the signal
    // call itself.
    QVERIFY(!dialog->isVisible());
}

void OptionsDialogTest::scaleChangeRelaysOut()
{
    OptionSettingDialog *dialog = openDialog();
    g_config.dpiScale = 1.5;
    emit MyRelaySingleton::instance()->OnDpiChangeSignal();
    // The open dialog takes the new scale without being reopened: 424 x 1.5 = 636 and 382 x 1.5 =
    // 573.
    QCOMPARE(dialog->size(), QSize(636, 573));
    QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("nameEdit"))->size(), QSize(195, 30));
    QCOMPARE(dialog->findChild<QPushButton *>(QStringLiteral("resetButton"))->size(), QSize(180, 36));
}

void OptionsDialogTest::repliesAfterTheDialogIsGoneAreDropped()
{
    boxsim::Fault slow;
    // Long enough for the dialog to be destroyed below while both requests are still under way.
    slow.delayMs = 800;
    g_sim->setFault("/nexum/v1/backup:info", slow);
    g_sim->setFault("/nexum/v1/backup:update", slow);
    {
        OptionSettingDialog *dialog = openDialog();
        dialog->findChild<QLineEdit *>(QStringLiteral("nameEdit"))->setText(QStringLiteral("书房电脑"));
        click(dialog, QStringLiteral("modifyButton"));
        m_dialog.reset();
    }
    // Both requests end on their threads; their answers find nobody and change nothing.
    QTRY_VERIFY_WITH_TIMEOUT(updates().size() == 1 && updates().front().status != 0, 10000);
    // Runs the event loop a little longer, so an answer still queued has time to arrive and would
    // show itself as a message box.
    QTest::qWait(300);
    QVERIFY(m_script->messages.isEmpty());
    // Without the delay the next query answers at once. The rename itself reached the box although
    // the dialog was gone.
    g_sim->clearFaults();
    QCOMPARE(nameOnTheBox(m_main.get()), QStringLiteral("书房电脑"));
}

// Without a tray (none under offscreen) the note explains what "最小化托盘" does there: it is shown
// only while that choice is made, and its line is kept so the rows below do not move.
void OptionsDialogTest::trayNoteOnlyBesideTheTrayChoice()
{
    // A precondition: with a tray present the note would have no reason to appear and the checks
    // below would not apply.
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    for (double scale : {1.0, 2.0}) {
        g_config.dpiScale = scale;
        g_config.isShowTray = false;
        OptionSettingDialog *dialog = openDialog();
        auto *note = dialog->findChild<QLabel *>(QStringLiteral("trayNote"));
        QVERIFY(note);
        QCOMPARE(note->text(), QStringLiteral("未检测到系统托盘，关闭窗口时将最小化窗口"));
        auto *reset = dialog->findChild<QPushButton *>(QStringLiteral("resetButton"));
        // Taken while the note is hidden and compared after it appears, which catches a layout
        // that gives the hidden line no room.
        const QPoint resetAt = reset->pos();
        QVERIFY(!note->isVisible());
        // A whole scale prints without decimals, so the files are named "options-quit-1x.png" and
        // "options-quit-2x.png".
        QVERIFY(dialog->grab().save(screenshotPath(QStringLiteral("options-quit-%1x.png").arg(scale))));
        click(dialog, QStringLiteral("trayBox"));
        QVERIFY(note->isVisible());
        QCOMPARE(reset->pos(), resetAt);
        QVERIFY(dialog->grab().save(screenshotPath(QStringLiteral("options-tray-%1x.png").arg(scale))));
        click(dialog, QStringLiteral("quitBox"));
        QVERIFY(!note->isVisible());
        dialog->close();
        // Opened with the tray choice saved: shown from the start.
        g_config.isShowTray = true;
        dialog = openDialog();
        QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("trayNote"))->isVisible());
        dialog->close();
    }
}

void OptionsDialogTest::screenshots()
{
    for (double scale : {1.0, 2.0}) {
        g_config.dpiScale = scale;
        OptionSettingDialog *dialog = openDialog();
        // Waiting for the name keeps the picture from showing an empty editor on a slow run.
        QTRY_COMPARE_WITH_TIMEOUT(dialog->confirmedName(), QStringLiteral("my-pc"), 10000);
        QCOMPARE(dialog->size(), QSize(int(424 * scale), int(382 * scale)));
        QVERIFY(dialog->grab().save(screenshotPath(QStringLiteral("options-%1x.png").arg(scale))));
        dialog->close();
    }
}

// Locals are destroyed in reverse order: the test with its widgets goes first, then the
// QApplication they need, and the double last.
int main(int argc, char **argv)
{
    boxsim::BoxSim sim;
    if (!sim.start())
        qFatal("the box double did not start");
    g_sim = &sim;
    pointAtCloud(sim);
    QApplication app(argc, argv);
    // Lets Qt fall back to a font with Chinese glyphs where the family named first is not
    // installed, so the pictures show text instead of boxes.
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
    OptionsDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_options_dialog.moc"
