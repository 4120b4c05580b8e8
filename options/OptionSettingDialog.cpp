/*
 * Edits the client's name on the box and a few local options, and leads the user through the reset
 * of a safebox PIN. The name travels through request threads whose slots update the editor;
 * m_confirmedName holds the last name the box reported or accepted and decides whether an entry is
 * checked and what is restored after a failure. The local options go into g_config and are saved
 * at each change. The PIN reset is one chain of modal dialogs, run while this one is hidden.
 */
#include "OptionSettingDialog.h"

#include "Analytics.h"
#include "ClientSafeboxDlg.h"
#include "CommonUtils.h"
#include "DeviceNameRules.h"
#include "DialogFrame.h"
#include "DialogLook.h"
#include "DpiPicture.h"
#include "GlobalConfig.h"
#include "GlobalReqMgrTools.h"
#include "ListRecords.h"
#include "LoginHost.h"
#include "LoginWidget.h"
#include "MaskInitialAccount.h"
#include "MyRelaySingleton.h"
#include "ResetSafeBoxPinAlertBox.h"
#include "SMessageBox.h"
#include "SPushButton.h"
#include "SafeBoxPasswordSet.h"
#include "getBackupMsgThread.h"
#include "StartRequest.h"
#include "TitleBar.h"
#include "updateBackupMsgThread.h"
#include "vistra.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFile>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

namespace {

// Ids in the close-choice button group; OnBtnGroupClicked compares against the quit id and takes
// any other as the tray choice.
constexpr int kQuitId = 1;
constexpr int kTrayId = 2;
// The same limit as kLongest in DeviceNameRules.cpp. The editor enforces this one and check() the
// other, so they have to change together.
constexpr int kLongestName = 20;
const char *const kSettingTipIcon = ":/common/Common/tip.png";
// What the box records as this client's kind; every client of this program sends the same.
const char *const kClientName = "windows";

// Gives an empty string when the file cannot be opened; used as a style sheet, that leaves the
// widget with its inherited look.
QString readResource(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace

// The parent is kept as m_mainWidget as well: runAccountCheck looks for the login host in it, and
// some of the dialogs are opened over it.
OptionSettingDialog::OptionSettingDialog(QWidget *parent) : SDragableShadowWidget(parent), m_mainWidget(parent)
{
    setDragHeight(31);
    setShadowWidth(1);
    setAccessibleName(tr("选项"));
    resize(424, 382);

    // Read once and kept, because OnDpiChange chooses between the two sizes at every change of
    // scale.
    m_circleBox1x = readResource(QStringLiteral(":/qss/Qss/CircleChecekBox1x.qss"));
    m_circleBox2x = readResource(QStringLiteral(":/qss/Qss/CircleChecekBox2x.qss"));
    m_checkBox1x = readResource(QStringLiteral(":/qss/Qss/ChecekBox1x.qss"));
    m_checkBox2x = readResource(QStringLiteral(":/qss/Qss/ChecekBox2x.qss"));
    setStyleSheet(QStringLiteral("color:%1;").arg(QStringLiteral("#DFDCE1")));

    buildTitleBar();
    buildRows();

    // The saved choices are shown before any option signal is connected: opening the dialog
    // writes nothing and calls neither the analytics library nor the autostart entry.
    m_quitBox->setChecked(true);
    // The group is exclusive, so checking this box clears the quit box; otherwise the quit choice
    // made just above stands.
    if (g_config.isShowTray)
        m_trayBox->setChecked(true);
    m_planBox->setChecked(g_config.currentUser.joinPlan);
    m_autoRunBox->setChecked(g_config.isAutoRun);
    updateTrayNote();

    connect(m_modifyButton, &QPushButton::clicked, this, &OptionSettingDialog::OnModifyNameBtnClickedSlot);
    connect(m_closeGroup, &QButtonGroup::idClicked, this, &OptionSettingDialog::OnBtnGroupClicked);
    connect(m_resetButton, &QPushButton::clicked, this, &OptionSettingDialog::OnResetPassBtnClickedSlot);
    connect(m_planBox, &QCheckBox::stateChanged, this, &OptionSettingDialog::OnUserPlanBoxChecked);
    connect(m_autoRunBox, &QCheckBox::stateChanged, this, &OptionSettingDialog::OnAutoRunBoxChecked);

    // Uses the widgets from buildRows and the style sheets read above, so it cannot move ahead of
    // either.
    OnDpiChange();
    applyTexts();
    // The editor has no name to show until the answer arrives in OnQueryHostNameSlot.
    startNameQuery();

    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this,
            &OptionSettingDialog::OnDpiChange);
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnQuitSignal, this, &QWidget::close);
}

void OptionSettingDialog::buildTitleBar()
{
    TitleBar::Options title;
    title.titleAlignment = title.closeAlignment = Qt::Alignment();
    const TitleBar bar = TitleBar::build(this, title);
    m_titleBar = bar.bar;
    m_titleLabel = bar.title;
    m_closeButton = bar.close;
}

void OptionSettingDialog::buildRows()
{
    const QString buttonStyle = DialogLook::greyButtonStyle();

    m_nameCaption = new QLabel(this);
    m_nameEdit = new QLineEdit(this);
    m_nameEdit->setObjectName(QStringLiteral("nameEdit"));
    m_nameEdit->setMaxLength(kLongestName);
    // The menu would offer a second way to paste, past the shortcut that eventFilter stops.
    m_nameEdit->setContextMenuPolicy(Qt::NoContextMenu);
    m_nameEdit->installEventFilter(this);
    m_nameEdit->setStyleSheet(
        QStringLiteral("QLineEdit{background:transparent;border:0px;border-bottom:1px solid #131214;}"));
    m_modifyButton = new QPushButton(this);
    m_modifyButton->setObjectName(QStringLiteral("modifyButton"));
    m_modifyButton->setStyleSheet(buttonStyle);
    m_nameHint = new QLabel(this);
    m_nameHint->setStyleSheet(QStringLiteral("QLabel{color: #939393;}"));

    m_closeCaption = new QLabel(this);
    m_quitBox = new QCheckBox(this);
    m_quitBox->setObjectName(QStringLiteral("quitBox"));
    m_trayBox = new QCheckBox(this);
    m_trayBox->setObjectName(QStringLiteral("trayBox"));
    m_closeGroup = new QButtonGroup(this);
    // Makes the two check boxes behave like radio buttons: one of them stays checked, and clicking
    // the checked one does not clear it.
    m_closeGroup->setExclusive(true);
    m_closeGroup->addButton(m_quitBox, kQuitId);
    m_closeGroup->addButton(m_trayBox, kTrayId);
    m_trayNote = new QLabel(this);
    m_trayNote->setObjectName(QStringLiteral("trayNote"));
    m_trayNote->setStyleSheet(QStringLiteral("QLabel{color: #939393;}"));
    // Hidden or shown with the choice it explains; its line stays, so the rows below never move.
    QSizePolicy notePolicy = m_trayNote->sizePolicy();
    notePolicy.setRetainSizeWhenHidden(true);
    m_trayNote->setSizePolicy(notePolicy);

    m_safeboxCaption = new QLabel(this);
    m_resetButton = new QPushButton(this);
    m_resetButton->setObjectName(QStringLiteral("resetButton"));
    m_resetButton->setStyleSheet(buttonStyle);

    m_planCaption = new QLabel(this);
    m_planBox = new QCheckBox(this);
    m_planBox->setObjectName(QStringLiteral("planBox"));

    m_autoRunCaption = new QLabel(this);
    m_autoRunBox = new QCheckBox(this);
    m_autoRunBox->setObjectName(QStringLiteral("autoRunBox"));

    auto *editRow = new QHBoxLayout;
    editRow->setContentsMargins(0, 0, 0, 0);
    editRow->setSpacing(0);
    editRow->addWidget(m_nameEdit);
    editRow->addSpacing(10);
    editRow->addWidget(m_modifyButton);
    editRow->addStretch();
    auto *nameColumn = new QVBoxLayout;
    nameColumn->setContentsMargins(0, 0, 0, 0);
    nameColumn->setSpacing(5);
    nameColumn->addLayout(editRow);
    nameColumn->addWidget(m_nameHint);
    auto *nameRow = new QHBoxLayout;
    nameRow->setContentsMargins(0, 0, 0, 0);
    nameRow->setSpacing(0);
    nameRow->addWidget(m_nameCaption, 0, Qt::AlignTop);
    nameRow->addLayout(nameColumn);

    // Puts a caption and its controls on one line. The stretch at the end takes the spare width,
    // which keeps the controls next to the caption. The layout is created without a parent and is
    // owned once addLayout puts it into a column.
    auto row = [](QLabel *caption, std::initializer_list<QWidget *> controls) {
        auto *layout = new QHBoxLayout;
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        layout->addWidget(caption);
        for (QWidget *control : controls)
            layout->addWidget(control, 0, Qt::AlignLeft);
        layout->addStretch();
        return layout;
    };

    // The spare height is shared by stretch weight: four gaps of 1 and a bottom of 2 make 6 parts,
    // so 60 spare pixels give 10 to each gap and 20 below the last row.
    auto *rows = new QVBoxLayout;
    rows->setContentsMargins(36, 0, 0, 0);
    rows->setSpacing(0);
    rows->addLayout(nameRow);
    rows->addStretch(1);
    auto *closeColumn = new QVBoxLayout;
    closeColumn->setContentsMargins(0, 0, 0, 0);
    closeColumn->setSpacing(5);
    closeColumn->addLayout(row(m_closeCaption, {m_quitBox, m_trayBox}));
    auto *noteRow = new QHBoxLayout;
    noteRow->setContentsMargins(0, 0, 0, 0);
    noteRow->addWidget(m_trayNote);
    noteRow->addStretch();
    // Kept so that OnDpiChange can move the note under the first choice: its left margin is the
    // scaled caption width plus 10, the spacing that row() leaves unscaled.
    m_trayNoteIndent = noteRow;
    closeColumn->addLayout(noteRow);
    rows->addLayout(closeColumn);
    rows->addStretch(1);
    rows->addLayout(row(m_safeboxCaption, {m_resetButton}));
    rows->addStretch(1);
    rows->addLayout(row(m_planCaption, {m_planBox}));
    rows->addStretch(1);
    rows->addLayout(row(m_autoRunCaption, {m_autoRunBox}));
    rows->addStretch(2);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 1);
    outer->setSpacing(0);
    outer->addWidget(m_titleBar);
    outer->addSpacing(30);
    outer->addLayout(rows);
}

// The texts go into widgets whose sizes OnDpiChange fixes, so a longer wording gets no extra room
// unless the width is raised there too.
void OptionSettingDialog::applyTexts()
{
    m_titleLabel->setText(tr("选项"));
    m_nameCaption->setText(tr("本机名称："));
    m_modifyButton->setText(tr("修改"));
    m_nameHint->setText(tr("客户端名称限制3-20字符，不支持特殊字符"));
    m_closeCaption->setText(tr("当窗口关闭时："));
    m_quitBox->setText(tr("退出程序"));
    m_trayBox->setText(tr("最小化托盘"));
    m_trayNote->setText(tr("未检测到系统托盘，关闭窗口时将最小化窗口"));
    m_safeboxCaption->setText(tr("保险箱密码："));
    m_resetButton->setText(tr("重置保险箱密码"));
    m_planCaption->setText(tr("用户体验计划："));
    m_planBox->setText(tr("参加Quorix用户体验计划"));
    m_autoRunCaption->setText(tr("开机启动："));
    m_autoRunBox->setText(tr("开机自启动"));
}

void OptionSettingDialog::startNameQuery()
{
    // The request is given a signal and slot pair for success and another for failure; the box is
    // asked by this client's uuid.
    startRequest(new getBackupMsgThread(g_config.sessionInfo.uuid), this, &getBackupMsgThread::mybackupmsg,
                 &OptionSettingDialog::OnQueryHostNameSlot, &getBackupMsgThread::myerror,
                 &OptionSettingDialog::OnQuerHostNameErrorSlot);
}

// The parent is an argument because runAccountCheck shows its message over the main window, not
// over this dialog.
void OptionSettingDialog::showTip(QWidget *parent, const QString &title, const QString &text)
{
    SMessageBox::showMessage(parent, title, text, SMessageBox::Confirm, QString::fromLatin1(kSettingTipIcon), QString());
}

// Recomputes each size from its value at scale 1 instead of from the current size, so repeated
// changes of scale do not add up rounding errors.
void OptionSettingDialog::OnDpiChange()
{
    const double s = g_config.dpiScale;
    const QString family = DialogLook::fontFamily();
    setFixedSize(DpiScaled(424, s), DpiScaled(382, s));
    m_titleBar->setFixedHeight(DpiScaled(30, s));
    m_titleLabel->setFixedSize(DpiScaled(100, s), DpiScaled(20, s));
    // One width for all captions makes the controls of the different rows start in the same
    // column.
    for (QLabel *caption : {m_nameCaption, m_closeCaption, m_safeboxCaption, m_planCaption, m_autoRunCaption})
        caption->setFixedSize(DpiScaled(100, s), DpiScaled(18, s));
    m_nameEdit->setFixedSize(DpiScaled(130, s), DpiScaled(20, s));
    m_modifyButton->setFixedSize(DpiScaled(66, s), DpiScaled(24, s));
    m_nameHint->setFixedSize(DpiScaled(225, s), DpiScaled(15, s));
    m_quitBox->setFixedSize(DpiScaled(100, s), DpiScaled(20, s));
    m_trayBox->setFixedSize(DpiScaled(100, s), DpiScaled(20, s));
    m_resetButton->setFixedSize(DpiScaled(120, s), DpiScaled(24, s));
    m_planBox->setFixedSize(DpiScaled(200, s), DpiScaled(20, s));
    m_autoRunBox->setFixedSize(DpiScaled(100, s), DpiScaled(20, s));

    DialogLook::setClosePictures(m_closeButton, s);
    // The 2x sheets start above 1.5; a scale of exactly 1.5 keeps the 1x ones.
    const bool large = s > 1.5;
    m_quitBox->setStyleSheet(large ? m_circleBox2x : m_circleBox1x);
    m_trayBox->setStyleSheet(large ? m_circleBox2x : m_circleBox1x);
    m_planBox->setStyleSheet(large ? m_checkBox2x : m_checkBox1x);
    m_autoRunBox->setStyleSheet(large ? m_checkBox2x : m_checkBox1x);

    const QFont font = GetDpiFont(s, 57, family);
    m_titleLabel->setFont(font);
    for (QWidget *w : std::initializer_list<QWidget *>{m_nameCaption, m_closeCaption, m_safeboxCaption, m_planCaption,
                                                       m_autoRunCaption, m_nameEdit, m_modifyButton, m_resetButton,
                                                       m_quitBox, m_trayBox, m_planBox, m_autoRunBox})
        w->setFont(font);
    // Half a scale step below the other texts, which makes the hint smaller than the captions.
    m_nameHint->setFont(GetDpiFont(s - 0.5, 25, family));
    // Copies the hint's font, so it has to follow the line that sets it.
    m_trayNote->setFont(m_nameHint->font());
    m_trayNote->setFixedSize(DpiScaled(278, s), DpiScaled(15, s));
    // Under the choices, not under their caption.
    m_trayNoteIndent->setContentsMargins(DpiScaled(100, s) + 10, 0, 0, 0);
}

// ---------------------------------------------------------------------------------------------
// The client's name on the box

void OptionSettingDialog::OnQueryHostNameSlot(QVariant record)
{
    const QString name = record.value<QuorixPC::BackupMsgInfo>().display_name;
    // Text set by the program does not pass through eventFilter, so a reported name may hold signs
    // that the user could not type.
    m_nameEdit->setText(name);
    // Remembered so that OnModifyNameBtnClickedSlot can recognise an untouched name and a refused
    // change can be undone.
    m_confirmedName = name;
}

void OptionSettingDialog::OnQuerHostNameErrorSlot(int code, QString text)
{
    Q_UNUSED(code);
    // m_confirmedName stays as it was; if no name was ever received, it matches no entry and
    // whatever the user types goes through the name check.
    showTip(this, tr("提示"), tr("查询设备名称失败:") + text);
}

// Returning true ends the event here and the editor does not receive it; what is not stopped goes
// on to the base class.
bool OptionSettingDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_nameEdit) {
        if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            // Tested apart from the key rules, which look at single keys and signs: a paste would
            // bring in a whole text at once.
            if (key->matches(QKeySequence::Paste)) {
                qDebug("Ctrl + V");
                return true;
            }
            if (DeviceNameRules::swallowsKey(key))
                return true;
        } else if (event->type() == QEvent::InputMethod) {
            // Only the committed text is compared. While a word is still being composed the commit
            // string is empty, which is not in the list, so composing works as usual.
            if (DeviceNameRules::swallowsCommit(static_cast<QInputMethodEvent *>(event)->commitString()))
                return true;
        }
    }
    return SDragableShadowWidget::eventFilter(watched, event);
}

void OptionSettingDialog::OnModifyNameBtnClickedSlot()
{
    QString name = m_nameEdit->text();
    // The name the box already has goes back as it is, also one the rule would refuse: the host
    // name this client was registered with ("vm", say) must not stop the user from confirming it.
    const bool unchanged = !name.isEmpty() && name == m_confirmedName;
    if (!unchanged) {
        // check() also rewrites name, so the tidied form is put back into the editor even when it
        // is refused: "  my-pc " turns into "my-pc", which is then sent.
        const QString refusal = DeviceNameRules::check(name);
        m_nameEdit->setText(name);
        if (!refusal.isEmpty()) {
            showTip(this, tr("提示"), refusal);
            return;
        }
    }
    // Locked until the answer comes, because OnSetHostNameSlot reads the accepted name back from
    // the editor instead of receiving it. Both answer slots unlock it.
    m_nameEdit->setReadOnly(true);
    startRequest(new updateBackupMsgThread(g_config.sessionInfo.uuid, QString::fromLatin1(kClientName), name), this,
                 &updateBackupMsgThread::myfinished, &OptionSettingDialog::OnSetHostNameSlot,
                 &updateBackupMsgThread::myerror, &OptionSettingDialog::OnSetHostNameErrorSlot);
}

void OptionSettingDialog::OnSetHostNameSlot()
{
    showTip(this, tr("提示"), tr("设置设备名称成功！"));
    // Taken over only now that the box has accepted it, and read before the editor is unlocked, so
    // it is still the name that was sent.
    m_confirmedName = m_nameEdit->text();
    m_nameEdit->setReadOnly(false);
    // Tells listeners outside this dialog the new name.
    emit OnDeviceIDModifySignal(m_confirmedName);
}

void OptionSettingDialog::OnSetHostNameErrorSlot(int code, QString text)
{
    Q_UNUSED(code);
    showTip(this, tr("提示"), tr("设置设备名称失败：") + text);
    // The refused entry is dropped in favour of the last name known to be on the box.
    m_nameEdit->setText(m_confirmedName);
    m_nameEdit->setReadOnly(false);
}

// ---------------------------------------------------------------------------------------------
// Local options

void OptionSettingDialog::OnBtnGroupClicked(int id)
{
    // idClicked comes from a user's click and not from setChecked, so restoring the saved choice
    // never gets here.
    g_config.isShowTray = id != kQuitId;
    g_config.save();
    // Has to follow the click at once, since the note depends on which box is checked.
    updateTrayNote();
}

void OptionSettingDialog::updateTrayNote()
{
    // Asked at every change, since a tray can come and go; closing itself asks again.
    m_trayNote->setVisible(m_trayBox->isChecked() && !QSystemTrayIcon::isSystemTrayAvailable());
}

void OptionSettingDialog::OnUserPlanBoxChecked(int state)
{
    // Qt sends 0 for unchecked and 2 for checked, hence the test against 0 and not against 1.
    g_config.currentUser.joinPlan = state != 0;
    g_config.save();
    // Tracking is switched immediately, not at the next start; the choice is already saved by
    // then.
    if (g_config.currentUser.joinPlan)
        vistra::enableTrack();
    else
        vistra::disableTrack();
}

void OptionSettingDialog::OnAutoRunBoxChecked(int state)
{
    // The setting follows the box whatever the entry's fate.
    if (state == 0) {
        DisableAutoStart();
        g_config.isAutoRun = false;
    } else {
        EnableAutoStart();
        g_config.isAutoRun = true;
    }
    g_config.save();
}

// ---------------------------------------------------------------------------------------------
// The safebox PIN reset

void OptionSettingDialog::OnResetPassBtnClickedSlot()
{
    // Hidden, not closed, because the dialogs that follow still use this object as their parent.
    // The close() at the end runs however the reset ended, so resetSafeboxPin may return early at
    // any step.
    hide();
    TrackAnalyticsEvent(QStringLiteral("pageview"), QStringLiteral("safe_pwd"),
                        {qMakePair(QStringLiteral("9"), QStringLiteral("保险箱密码"))});
    resetSafeboxPin();
    close();
}

// Runs the reset from top to bottom; each step that fails or is cancelled returns, and the new PIN
// is not asked for until all checks before it have passed. Failures are reported with a tip, while
// a cancelled dialog ends the run without a word.
void OptionSettingDialog::resetSafeboxPin()
{
    GlobalReqMgrTools *tools = GlobalReqMgrTools::instance();

    // 1. This client's own safebox, created when the box knows none.
    QString salt;
    QString uid;
    QString userName;
    // The result and the salt are read together. False with a salt is an error; false without one
    // means there is no safebox yet, so one is created; true without one means a safebox that has
    // no PIN. Creating a safebox leaves salt empty, so that path always goes on to step 2.
    if (!tools->getSafeBoxPinInfo(salt, uid, userName)) {
        if (!salt.isEmpty()) {
            showTip(this, tr("错误"), tr("获取保险箱状态出错"));
            return;
        }
        QString error;
        if (!tools->newSafeBox(error)) {
            showTip(this, tr("错误"), tr("创建保险箱出错"));
            return;
        }
    }

    // 2. A safebox without a PIN gets its first one before anything can be reset.
    if (salt.isEmpty()) {
        // Mode 1 sets a first PIN and needs no safebox, ticket or serial, unlike mode 2 in step 7.
        // Once it is accepted, the run goes on to the list instead of ending.
        SafeBoxPasswordSet first(m_mainWidget, 1, QString(), QString(), QString());
        if (first.exec() != QDialog::Accepted)
            return;
    }

    // 3. The safebox to reset. A refused list is said so, not shown as an empty one.
    QString listError;
    QuorixPC::ClientSafeboxList list;
    // listError is filled by the call and shown as it is, unlike the fixed texts of step 1.
    if (!tools->getUserSafeboxes(listError, list)) {
        showTip(this, tr("错误"), listError);
        return;
    }
    QuorixPC::ClientSafeboxInfo chosen;
    {
        // The inner block destroys the chooser before the next dialog opens, so the selection is
        // copied out while it still exists.
        ClientSafeboxDlg chooser(this);
        chooser.setSafeboxList(list);
        if (chooser.exec() != 1)
            return;
        chosen = chooser.selectedSafebox();
    }
    // The user sees only this shortened form, both here and in the mismatch message; the
    // comparison itself uses chosen.opid.
    const QString masked = MaskInitialAccount(chosen);

    // 4. Which account must prove itself.
    {
        ResetSafeBoxPinAlertBox alert(this);
        alert.setTexts(tr("重置该保险箱密码需要验证初始Quorix ID"), masked, false);
        if (alert.exec() != 1)
            return;
    }

    // 5 and 6. The signed-in account must be the safebox's initial one; its fresh ticket is the
    // cloud's proof of that.
    QString ticket;
    // On success ticket holds the proof for the matching account, which step 7 passes on together
    // with the chosen safebox.
    if (!runAccountCheck(masked, ticket, chosen.opid))
        return;

    // 7. The new PIN.
    SafeBoxPasswordSet reset(this, 2, chosen.uuid, ticket, chosen.sn);
    // Only success is announced here; any other result goes back without a message from this
    // method.
    if (reset.exec() == QDialog::Accepted)
        showTip(this, tr("提示"), tr("重置保险箱密码成功。"));
}

// Repeats the account window until the signed-in account is the initial one, the user gives up or
// the ticket call fails. With an initialUid of "100", signing in as "200" brings up the mismatch
// dialog; if its exec() gives 1 and the next sign-in is "100", the result is true with the ticket
// of that second round.
bool OptionSettingDialog::runAccountCheck(const QString &maskedAccount, QString &ticket, const QString &initialUid)
{
    // Both casts give null when the parent is missing or of another kind. The call below then
    // takes the branch that sets an error text and yields false through the comma operator.
    auto *host = dynamic_cast<LoginHost *>(m_mainWidget);
    auto *login = host ? qobject_cast<LoginWidget *>(host->getLoginWidget()) : nullptr;
    for (;;) {
        QString error;
        QString userId;
        // Cleared in every round, so that a failed call cannot leave the ticket of the account
        // refused in the round before.
        ticket.clear();
        const bool ok = login ? login->getSdkTicket(error, userId, ticket)
                              : (error = QStringLiteral("quorix sdk 初始化失败"), false);
        if (!ok) {
            // An empty text: the user closed the account window, which needs no word.
            if (!error.isEmpty())
                showTip(m_mainWidget, tr("提示"), error);
            return false;
        }
        // The ticket alone is not enough: it is issued for whoever signed in, so the id has to
        // match as well.
        if (userId == initialUid)
            return true;
        ResetSafeBoxPinAlertBox mismatch(this);
        mismatch.setTexts(tr("Quorix ID验证失败，\n验证账号与保险箱初始账号不一致！"), maskedAccount, true);
        // Any result other than 1 gives up, and the caller then drops the whole reset.
        if (mismatch.exec() != 1)
            return false;
    }
}

void OptionSettingDialog::paintEvent(QPaintEvent *event)
{
    // The base class paints first and the frame goes over it, drawn at the same scale that
    // OnDpiChange used for the sizes.
    SDragableShadowWidget::paintEvent(event);
    DialogFrame::paint(this, g_config.dpiScale);
}
