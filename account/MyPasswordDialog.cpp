/*
 * Takes six characters in single-character boxes and either joins a box with them or checks them
 * as its access password. Key presses pass eventFilter(), which stops unsuitable ones; a typed
 * character then reaches OnPassEditSlot(), which moves the focus on. OnOkBtnClickedSlot() collects
 * the text and hands it to joinWithCode() or verifyPassword(); both wait in a nested wait and
 * check afterwards that the dialog still exists. A join turns to the second page, after which
 * closeEvent() and reject() end the dialog as accepted; a verified password closes it at once.
 */
#include "MyPasswordDialog.h"

#include "CommonUtils.h"
#include "DialogFrame.h"
#include "DpiPicture.h"
#include "GlobalConfig.h"
#include "JoinDeviceThread.h"
#include "MyRelaySingleton.h"
#include "NestedWait.h"
#include "PinInfoThread.h"
#include "PlainText.h"
#include "SPushButton.h"
#include "StartRequest.h"
#include "AccountFont.h"
#include "TitleBar.h"

#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegExpValidator>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// The messages to the user speak of six characters in their own words, so a change here needs
// those texts changed too.
constexpr int kBoxCount = 6;

QFont passwordDpiFont(double scale, int weight)
{
    return GetDpiFont(scale, weight, QString::fromUtf8(kFontFamily));
}

bool isDigitKey(int key)
{
    return key >= Qt::Key_0 && key <= Qt::Key_9;
}

// Qt reports the same key code for a small and a capital letter, so this one range covers both.
bool isLetterKey(int key)
{
    return key >= Qt::Key_A && key <= Qt::Key_Z;
}

// Space and the special keys from Escape to ScrollLock pass unchanged.
bool isPassThroughKey(int key)
{
    // Shift and CapsLock lie inside this range, so typing a capital letter raises no error. The
    // function keys from F1 on lie above ScrollLock and are refused.
    return key == Qt::Key_Space || (key >= Qt::Key_Escape && key <= Qt::Key_ScrollLock);
}

} // namespace

// Builds both pages whatever the mode is; the mode decides the echo of the boxes, the accepted
// keys and the texts. A mode other than InvitationCode gets the access password texts.
MyPasswordDialog::MyPasswordDialog(QWidget *parent, int mode, const QString &sn)
    : SDragableShadowWidget(parent), m_nMode(qint8(mode)), m_dScale(g_config.dpiScale), m_sSn(sn)
{
    setObjectName(QStringLiteral("MyPasswordDialog"));
    setAttribute(Qt::WA_TranslucentBackground);
    installEventFilter(this);

    const TitleBar bar = TitleBar::build(this, TitleBar::Options());
    m_pTitleWidget = bar.bar;
    m_pTitleLabel = bar.title;
    m_pCloseBtn = bar.close;
    // The title reads light on the dark title band, as in the client's other dialogs (dark grey
    // on the band could hardly be read).
    m_pTitleLabel->setStyleSheet(QStringLiteral("color: #DFDCE1;"));

    m_pStackedWidget = new QStackedWidget(this);
    m_pInputPage = new QWidget(m_pStackedWidget);
    m_pHeadLabel = new QLabel(m_pInputPage);
    m_pHeadLabel->setObjectName(QStringLiteral("head"));
    m_pHeadLabel->setAlignment(Qt::AlignCenter);
    m_pHintLabel = new QLabel(m_pInputPage);
    m_pHintLabel->setObjectName(QStringLiteral("hint"));
    m_pHintLabel->setAlignment(Qt::AlignCenter);
    m_pHintLabel->setStyleSheet(QStringLiteral("QLabel{color: rgb(183, 183, 183);}"));
    auto *boxRow = new QHBoxLayout;
    boxRow->setSpacing(10);
    boxRow->setContentsMargins(50, 5, 50, 0);
    for (int i = 0; i < kBoxCount; ++i) {
        auto *box = new QLineEdit(m_pInputPage);
        // The object name is the box's position, "0" to "5"; OnPassEditSlot() turns it back into
        // an index to find the next box.
        box->setObjectName(QString::number(i));
        box->setAlignment(Qt::AlignCenter);
        box->setStyleSheet(QStringLiteral("QLineEdit{background:transparent;border:0px;border-bottom:1px solid #131214;}"));
        // Letters pass the validator in both modes. The restriction to digits for an access
        // password is made in eventFilter(), by key code.
        box->setValidator(new QRegExpValidator(QRegExp(QStringLiteral("[a-zA-Z0-9]+$")), box));
        box->setMaxLength(1);
        if (m_nMode == AccessPassword)
            box->setEchoMode(QLineEdit::Password);
        box->installEventFilter(this);
        // The focus moves only under the dialog's control.
        box->setFocusPolicy(Qt::NoFocus);
        connect(box, &QLineEdit::textEdited, this, &MyPasswordDialog::OnPassEditSlot);
        m_editList.append(box);
        boxRow->addWidget(box);
        boxRow->addStretch();
    }
    auto *inputColumn = new QVBoxLayout;
    inputColumn->setSpacing(20);
    inputColumn->setContentsMargins(40, 20, 40, 5);
    inputColumn->addWidget(m_pHeadLabel);
    inputColumn->addWidget(m_pHintLabel);
    inputColumn->addLayout(boxRow);
    m_pErrorLabel = new QLabel(m_pInputPage);
    m_pErrorLabel->setObjectName(QStringLiteral("error"));
    m_pErrorLabel->setAlignment(Qt::AlignCenter);
    m_pErrorLabel->setStyleSheet(QStringLiteral("color: rgb(255, 42, 42);"));
    m_pOkBtn = new QPushButton(tr("确定"), m_pInputPage);
    m_pOkBtn->setObjectName(QStringLiteral("ok"));
    m_pOkBtn->setAccessibleName(tr("确认"));
    connect(m_pOkBtn, &QPushButton::clicked, this, &MyPasswordDialog::OnOkBtnClickedSlot);
    auto *bottomColumn = new QVBoxLayout;
    bottomColumn->setContentsMargins(10, 20, 20, 5);
    bottomColumn->addWidget(m_pErrorLabel, 0, Qt::AlignCenter);
    bottomColumn->addWidget(m_pOkBtn, 0, Qt::AlignCenter);
    auto *inputLayout = new QVBoxLayout(m_pInputPage);
    inputLayout->addLayout(inputColumn);
    inputLayout->addLayout(bottomColumn);

    m_pSuccessPage = new QWidget(m_pStackedWidget);
    m_pSuccessLabel = new QLabel(m_pSuccessPage);
    m_pSuccessLabel->setObjectName(QStringLiteral("joinedHead"));
    m_pServerNameLabel = new QLabel(m_pSuccessPage);
    m_pServerNameLabel->setObjectName(QStringLiteral("joinedName"));
    m_pTipLabel = new QLabel(m_pSuccessPage);
    m_pTipLabel->setWordWrap(true);
    m_pKnowBtn = new QPushButton(m_pSuccessPage);
    m_pKnowBtn->setObjectName(QStringLiteral("know"));
    connect(m_pKnowBtn, &QPushButton::clicked, this, &QDialog::accept);
    auto *successLayout = new QVBoxLayout(m_pSuccessPage);
    for (QWidget *w : std::initializer_list<QWidget *>{m_pSuccessLabel, m_pServerNameLabel, m_pTipLabel, m_pKnowBtn})
        successLayout->addWidget(w, 0, Qt::AlignCenter);
    for (QLabel *l : {m_pSuccessLabel, m_pServerNameLabel, m_pTipLabel})
        l->setAlignment(Qt::AlignCenter);

    // The order fixes the page numbers: input is 0, joined is 1. isJoined() and joinWithCode()
    // rely on the 1.
    m_pStackedWidget->addWidget(m_pInputPage);
    m_pStackedWidget->addWidget(m_pSuccessPage);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(m_pTitleWidget);
    layout->addWidget(m_pStackedWidget, 1);
    setDragHeight(31);
    setShadowWidth(1);
    QFile qss(QStringLiteral(":/qss/Qss/QuorixPC.qss"));
    if (qss.open(QIODevice::ReadOnly))
        setStyleSheet(QString::fromUtf8(qss.readAll()));

    // Closing goes through closeEvent(), so a quit while the joined page is shown still ends the
    // dialog as accepted.
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnQuitSignal, this, &QWidget::close);
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this, &MyPasswordDialog::OnDpiChanged);
    // Gives the widgets their first sizes, fonts and title icons. It has to come after all of them
    // are created, since it uses the pointers unchecked.
    OnDpiChanged();

    const QString product = QStringLiteral("Tessaro");
    if (m_nMode == InvitationCode) {
        m_pTitleLabel->setText(tr("输入邀请码"));
        m_pHeadLabel->setText(tr("加入%1服务器").arg(product));
        m_pHintLabel->setText(tr("请输入6位邀请码，加入") + product);
    } else {
        m_pTitleLabel->setText(tr("输入访问密码"));
        m_pHeadLabel->setText(tr("请输入访问密码"));
        m_pHintLabel->setText(tr("普通用户请联系管理员获取密码"));
    }
    setAccessibleName(m_pTitleLabel->text());
    m_pErrorLabel->clear();
    m_pSuccessLabel->setText(tr("加入%1服务器成功").arg(product));
    m_pServerNameLabel->setText(tr("服务器名："));
    m_pTipLabel->setText(tr("您可以点击右上角头像处-“我的%1”-切换当前服务器").arg(product));
    m_pKnowBtn->setText(tr("我知道了"));
    m_editList.first()->setFocus();
}

MyPasswordDialog::~MyPasswordDialog() = default;

// Has to be called before OK is pressed in AccessPassword mode: verifyPassword() hands the value
// held at that moment to its request.
void MyPasswordDialog::setSalt(const QString &salt)
{
    m_sSalt = salt;
}

// The first box is focused last, so that it and not the dialog itself receives the typing.
void MyPasswordDialog::showAndFocus()
{
    show();
    activateWindow();
    setFocus();
    m_editList.first()->setFocus();
}

QString MyPasswordDialog::errorText() const
{
    return m_pErrorLabel->text();
}

// 0 is the input page, 1 the joined page.
int MyPasswordDialog::currentPage() const
{
    return m_pStackedWidget->currentIndex();
}

// Reads the scale afresh from g_config and sets every size from its unscaled base value, so
// repeated changes do not add up rounding errors.
void MyPasswordDialog::OnDpiChanged()
{
    m_dScale = g_config.dpiScale;
    const double s = m_dScale;
    setFixedSize(DpiScaled(426, s), DpiScaled(286, s));
    m_pTitleWidget->setFixedHeight(DpiScaled(30, s));
    m_pTitleLabel->setFixedSize(DpiScaled(200, s), DpiScaled(35, s));
    m_pOkBtn->setFixedSize(DpiScaled(140, s), DpiScaled(36, s));
    for (QLineEdit *box : qAsConst(m_editList)) {
        box->setFixedSize(DpiScaled(24, s), DpiScaled(32, s));
        box->setFont(passwordDpiFont(s, 57));
    }
    m_pHintLabel->setFixedHeight(DpiScaled(20, s));
    m_pHeadLabel->setFixedHeight(DpiScaled(40, s));
    m_pErrorLabel->setFixedHeight(DpiScaled(20, s));
    // The double-size icons start above 1.5, not at it: a scale of 1.5 still takes close.png, 1.75
    // takes close_2x.png.
    const bool large = s > 1.5;
    m_pCloseBtn->setNormalPixmap(large ? QStringLiteral(":/title/Title/close_2x.png") : QStringLiteral(":/title/Title/close.png"));
    m_pCloseBtn->setHoverPixmap(large ? QStringLiteral(":/title/Title/close_h_2x.png") : QStringLiteral(":/title/Title/close_h.png"));
    m_pCloseBtn->setPressedPixmap(large ? QStringLiteral(":/title/Title/close_p_2x.png") : QStringLiteral(":/title/Title/close_p.png"));
    m_pTitleLabel->setFont(passwordDpiFont(s, 75));
    for (QWidget *w : std::initializer_list<QWidget *>{m_pOkBtn, m_pHeadLabel, m_pErrorLabel, m_pSuccessLabel,
                                                       m_pServerNameLabel, m_pTipLabel, m_pKnowBtn})
        w->setFont(passwordDpiFont(s, 57));
    m_pHintLabel->setFont(passwordDpiFont(s, 50));
}

void MyPasswordDialog::paintEvent(QPaintEvent *event)
{
    SDragableShadowWidget::paintEvent(event);
    DialogFrame::Look look;
    look.outline = DialogFrame::Outline::HalfOutside;
    // The same 30 units as the title widget's height in OnDpiChanged(); the two must stay equal
    // for the painted band to end where the title bar does.
    look.bandHeight = DpiScaled(30, m_dScale);
    DialogFrame::paint(this, look);
}

// Sees the events of the dialog itself and of the six boxes. Returning true swallows the event,
// returning false lets it reach its target.
bool MyPasswordDialog::eventFilter(QObject *watched, QEvent *event)
{
    auto *box = qobject_cast<QLineEdit *>(watched);
    // For events of the dialog itself the cast gives null and onBox is false; then just the
    // Backspace and Tab handling below applies.
    const bool onBox = box && m_editList.contains(box);
    if (onBox && event->type() == QEvent::MouseButtonPress
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        // A click on a box starts the entry over, whichever box was hit. This keeps the filled
        // boxes a gapless run from the first one.
        for (QLineEdit *edit : qAsConst(m_editList))
            edit->clear();
        m_editList.first()->setFocus();
        m_pErrorLabel->clear();
        return SDragableShadowWidget::eventFilter(watched, event);
    }
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Backspace) {
            // Backspace removes the last filled box's character, wherever the focus is. After six
            // characters the OK button has the focus; it ignores the key, which travels up to the
            // dialog and arrives here, so box 5 is emptied and focused. With all boxes empty the
            // loop finds nothing and the key is handled like any other.
            for (int i = m_editList.size() - 1; i >= 0; --i) {
                if (!m_editList.at(i)->text().isEmpty()) {
                    m_editList.at(i)->clear();
                    m_editList.at(i)->setFocus();
                    return true;
                }
            }
        } else if (key == Qt::Key_Tab) {
            // Tab would move the focus out of the typing order, so it goes no further.
            return true;
        }
        if (onBox) {
            // The letter K shows the difference: in InvitationCode mode it is allowed and reaches
            // the box, in AccessPassword mode it fails this test and the next one, so the message
            // appears and the key is swallowed.
            const bool allowed = m_nMode == AccessPassword ? isDigitKey(key) : (isDigitKey(key) || isLetterKey(key));
            if (allowed) {
                m_pErrorLabel->clear();
                return false;
            }
            if (isPassThroughKey(key))
                return false;
            m_pErrorLabel->setText(m_nMode == AccessPassword ? tr("密码仅限6位数字") : tr("邀请码仅限6位数字和字母"));
            return true;
        }
    }
    return SDragableShadowWidget::eventFilter(watched, event);
}

// Runs on the user's edits only, not when the code clears a box. From box 2 the focus goes to box
// 3; from box 5, index + 1 is 6, not below the size, and the OK button gets it.
void MyPasswordDialog::OnPassEditSlot(const QString &text)
{
    // The user emptied the box, for instance with Delete: the focus stays for the replacement.
    if (text.isEmpty())
        return;
    const int index = sender() ? sender()->objectName().toInt() : -1;
    if (index >= 0 && index + 1 < m_editList.size())
        m_editList.at(index + 1)->setFocus();
    else
        m_pOkBtn->setFocus();
}

// The checks run from cheap to costly: network, request under way, six filled boxes. Nothing is
// sent until all three pass, and the first empty box ends the collection with a message.
void MyPasswordDialog::OnOkBtnClickedSlot()
{
    if (!g_config.isOnline) {
        m_pErrorLabel->setText(tr("网络未连接，请先检查您的网络!"));
        return;
    }
    // The nested wait keeps delivering clicks, so a second press of OK can arrive while the first
    // request is still running; it is ignored without a message.
    if (m_bBusy)
        return;
    QString text;
    for (QLineEdit *box : qAsConst(m_editList)) {
        if (box->text().isEmpty()) {
            m_pErrorLabel->setText(m_nMode == InvitationCode ? tr("请输入6位邀请码") : tr("请输入6位数字密码"));
            return;
        }
        text += box->text();
    }
    m_bBusy = true;
    // The dialog can be destroyed during the nested wait. The flag may be reset only when the
    // guard still points to it; otherwise the write would hit freed memory.
    QPointer<MyPasswordDialog> self(this);
    if (m_nMode == InvitationCode)
        joinWithCode(text);
    else
        verifyPassword(text);
    if (self)
        m_bBusy = false;
}

// Blocks in a nested wait until the thread reports an error or a name. The results live in locals
// outside the inner block, so they outlast the wait and the thread and can be read without
// touching the dialog before the guard is checked.
void MyPasswordDialog::joinWithCode(const QString &code)
{
    QPointer<MyPasswordDialog> self(this);
    bool failed = false;
    QString failure;
    QString name;
    {
        // Declared before the wait, so it is destroyed after it: the handlers are gone by the time
        // the thread object goes.
        JoinDeviceThread thread(code);
        // The handlers belong to the wait: a dialog that went away meanwhile receives nothing.
        NestedWait wait;
        connect(&thread, &JoinDeviceThread::myerror, wait.context(), [&](int, const QString &message) {
            failure = message;
            failed = true;
            wait.done();
        });
        connect(&thread, &JoinDeviceThread::myfinished, wait.context(), [&](const QString &joined) {
            name = joined;
            wait.done();
        });
        wait.run(&thread);
    }
    if (!self)
        return;
    if (failed) {
        // The message comes from outside the program, so it goes through PlainText and not
        // straight into the label, which could take markup in it for rich text.
        PlainText::setText(m_pErrorLabel, failure);
        return;
    }
    m_sServerName = name;
    PlainText::setText(m_pServerNameLabel, QStringLiteral("服务器名：") + PlainText::shown(m_sServerName));
    // From here on isJoined() is true, and the dialog can no longer end as rejected.
    m_pStackedWidget->setCurrentIndex(1);
}

// Success needs both a finish without an error and the thread's own verdict. A failed request
// therefore ends in the same message as a wrong password, and the dialog stays open for another
// try.
void MyPasswordDialog::verifyPassword(const QString &pin)
{
    QPointer<MyPasswordDialog> self(this);
    bool failed = false;
    bool verified = false;
    {
        NestedWait wait;
        auto *thread = new PinInfoThread(m_sSn, pin, m_sSalt);
        // The outcome is read when the thread says it has ended, before it goes.
        startRequest(
            thread, wait.context(), &PinInfoThread::myfinished,
            [&, thread] {
                verified = !failed && thread->verified();
                wait.done();
            },
            &PinInfoThread::myerrormsg,
            [&](const QString &) {
                failed = true;
                wait.done();
            });
        wait.run();
    }
    if (!self)
        return;
    if (verified) {
        accept();
        return;
    }
    m_pErrorLabel->setText(tr("访问密码错误， 请检查您的输入是否正确"));
}

bool MyPasswordDialog::isJoined() const
{
    return m_nMode == InvitationCode && m_pStackedWidget->currentIndex() == 1;
}

void MyPasswordDialog::closeEvent(QCloseEvent *event)
{
    if (isJoined()) {
        // The box is joined already: any way out is a success.
        event->accept();
        accept();
        return;
    }
    SDragableShadowWidget::closeEvent(event);
}

// QDialog calls this directly for Escape, without a close event, so the joined case has to be
// handled here as well as in closeEvent().
void MyPasswordDialog::reject()
{
    if (isJoined()) {
        accept();
        return;
    }
    SDragableShadowWidget::reject();
}
