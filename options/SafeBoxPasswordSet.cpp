/*
 * Lets the user type a safebox PIN twice, checks it locally and sends it to the cloud on a request
 * thread. The mode picks the wording, and for mode 1 a success also sets the shared
 * g_config.hasSafeboxPin. The OK button leads to OnOkBtnClickedSlot, which starts the request; the
 * answer comes back in onSetSafeBoxOver, which ends the dialog, or in onSetSafeBoxError, which
 * leaves it open. Texts have to be set before OnDpiChanged runs, because it measures one of them.
 */
#include "SafeBoxPasswordSet.h"

#include "CommonUtils.h"
#include "DialogFrame.h"
#include "DialogLook.h"
#include "DpiPicture.h"
#include "GlobalConfig.h"
#include "MyRelaySingleton.h"
#include "SMessageBox.h"
#include "SPushButton.h"
#include "SafeBoxPinInfoThread.h"
#include "StartRequest.h"
#include "TitleBar.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegExp>
#include <QRegExpValidator>
#include <QVBoxLayout>

namespace {

// The limits are also written out as "6-20" in the hint label and in the length message, so a
// change here has to be made in those texts too.
constexpr int kShortestPin = 6;
constexpr int kLongestPin = 20;
const char *const kEditStyle = "QLineEdit{background: #333134;border: 1px solid #131214;}";

} // namespace

// An empty uuid or sn is replaced once, here, from the session in g_config; a session that changes
// later does not alter the target of an open dialog. Only mode 2 selects the reset wording, and
// other values get the first-time texts.
SafeBoxPasswordSet::SafeBoxPasswordSet(QWidget *parent, int mode, QString uuid, QString code, QString sn)
    : SDragableShadowWidget(parent),
      m_mode(char(mode)),
      // The first PIN is this client's own: the cloud files it under this client's uuid, which is
      // what the PIN state query and the verify request name.
      m_uuid(uuid.isEmpty() ? g_config.sessionInfo.uuid : std::move(uuid)),
      m_code(std::move(code)),
      m_sn(sn.isEmpty() ? g_config.sessionInfo.device.sn : std::move(sn))
{
    setDragHeight(31);
    setShadowWidth(1);
    setAccessibleName(tr("保险箱密码设置"));

    TitleBar::Options title;
    title.titleColour = QColor("#333333");
    title.closeFocus = Qt::NoFocus;
    const TitleBar bar = TitleBar::build(this, title);
    m_titleBar = bar.bar;
    m_titleLabel = bar.title;
    m_closeButton = bar.close;
    m_titleLabel->setFont(GetDpiFont(g_config.dpiScale, 75, DialogLook::fontFamily()));

    // Hidden until the end of the constructor, where mode 2 shows it. A hidden widget takes no
    // room in the row, so in the other modes the text stands centred alone between the two
    // stretches.
    m_tipPicture = new QLabel(this);
    m_tipPicture->setPixmap(QPixmap(QStringLiteral(":/common/Common/tip_succeed.png")));
    m_tipPicture->setScaledContents(true);
    m_tipPicture->hide();
    m_tipText = new QLabel(this);
    m_tipText->setAlignment(Qt::AlignCenter);

    // Letters and digits only, typed or pasted.
    auto *validator = new QRegExpValidator(QRegExp(QStringLiteral("[a-zA-Z0-9]+$")), this);
    m_pinEdit = new QLineEdit(this);
    m_pinEdit->setObjectName(QStringLiteral("pinEdit"));
    m_pinEdit->setPlaceholderText(tr("输入保险箱密码"));
    m_confirmEdit = new QLineEdit(this);
    m_confirmEdit->setObjectName(QStringLiteral("confirmEdit"));
    m_confirmEdit->setPlaceholderText(tr("确定保险箱密码"));
    // Both fields share one validator, which the dialog owns, since setValidator does not take
    // ownership. It refuses other characters but lets a field stay empty, so the length is still
    // checked on OK.
    for (QLineEdit *edit : {m_pinEdit, m_confirmEdit}) {
        edit->setEchoMode(QLineEdit::Password);
        edit->setValidator(validator);
        edit->setStyleSheet(QString::fromLatin1(kEditStyle));
    }
    m_hintLabel = new QLabel(tr("密码由6-20位数字、字母组合而成"), this);
    m_hintLabel->setAlignment(Qt::AlignCenter);
    m_okButton = new QPushButton(tr("确定密码"), this);
    m_okButton->setObjectName(QStringLiteral("okButton"));
    m_okButton->setStyleSheet(DialogLook::blueButtonStyle());
    connect(m_okButton, &QPushButton::clicked, this, &SafeBoxPasswordSet::OnOkBtnClickedSlot);

    auto *tipRow = new QHBoxLayout;
    tipRow->setSpacing(10);
    tipRow->setContentsMargins(0, 0, 0, 0);
    tipRow->addStretch();
    tipRow->addWidget(m_tipPicture);
    tipRow->addWidget(m_tipText);
    tipRow->addStretch();

    auto *body = new QVBoxLayout;
    body->setContentsMargins(10, 30, 10, 50);
    body->addStretch();
    body->addSpacing(10);
    body->addLayout(tipRow);
    body->addSpacing(10);
    body->addWidget(m_pinEdit, 0, Qt::AlignCenter);
    body->addWidget(m_confirmEdit, 0, Qt::AlignCenter);
    body->addWidget(m_hintLabel, 0, Qt::AlignCenter);
    body->addStretch();
    body->addWidget(m_okButton, 0, Qt::AlignCenter);
    body->addStretch();

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 1);
    outer->setSpacing(0);
    outer->addWidget(m_titleBar, 0, Qt::AlignTop);
    outer->addLayout(body);

    // Set before OnDpiChanged, which takes the tip label's fixed width from its text; in the other
    // order the width would be that of an empty string and the tip would not show.
    m_titleLabel->setText(m_mode == 2 ? tr("重置保险箱密码") : tr("设置保险箱密码"));
    m_tipText->setText(m_mode == 2 ? tr("重置保险箱密码") : tr("初次使用请先设置保险箱密码"));

    OnDpiChanged();
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnQuitSignal, this, &QWidget::close);
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this,
            &SafeBoxPasswordSet::OnDpiChanged);
    m_tipPicture->setVisible(m_mode == 2);
    // Applies to the child widgets as well: the line edits' own style names no text colour, so
    // they take this one.
    setStyleSheet(QStringLiteral("color:%1;").arg(QStringLiteral("#DFDCE1")));
}

// Sets fonts and sizes again from g_config.dpiScale, once in the constructor and then on each
// OnDpiChangeSignal, so it must stay free of anything that may happen only once.
void SafeBoxPasswordSet::OnDpiChanged()
{
    const double s = g_config.dpiScale;
    const QString family = DialogLook::fontFamily();
    const QFont font = GetDpiFont(s, 50, family);
    m_titleLabel->setFont(GetDpiFont(s, 57, family));
    m_tipText->setFont(font);
    m_pinEdit->setFont(font);
    m_confirmEdit->setFont(font);
    // The hint uses a scale 0.25 below the rest: at 1.5 its font is requested for 1.25.
    m_hintLabel->setFont(GetDpiFont(s - 0.25, 50, family));
    m_okButton->setFont(font);

    setFixedSize(DpiScaled(364, s), DpiScaled(313, s));
    m_titleBar->setFixedHeight(DpiScaled(30, s));
    m_titleLabel->setFixedSize(DpiScaled(100, s), DpiScaled(20, s));
    DialogLook::setClosePictures(m_closeButton, s);
    m_tipPicture->setFixedSize(DpiScaled(21, s), DpiScaled(21, s));
    m_tipPicture->setPixmap(DpiPicture(QStringLiteral(":/common/Common/tip_succeed.png"), s));
    // The width is measured with the font already made for this scale, so it is not scaled a
    // second time; the height is.
    m_tipText->setFixedSize(QFontMetrics(font).horizontalAdvance(m_tipText->text()), DpiScaled(20, s));
    m_pinEdit->setFixedSize(DpiScaled(180, s), DpiScaled(30, s));
    m_confirmEdit->setFixedSize(DpiScaled(180, s), DpiScaled(30, s));
    // The text keeps clear of the frame, as in every boxed field of the client.
    for (QLineEdit *edit : {m_pinEdit, m_confirmEdit})
        edit->setTextMargins(DpiScaled(6, s), 0, DpiScaled(6, s), 0);
    m_hintLabel->setFixedSize(DpiScaled(200, s), DpiScaled(20, s));
    m_okButton->setFixedSize(DpiScaled(180, s), DpiScaled(30, s));
}

void SafeBoxPasswordSet::showTip(const QString &text)
{
    SMessageBox::showMessage(this, tr("提示"), text, SMessageBox::Confirm, QStringLiteral(":/common/Common/tip.png"),
                             QString());
}

// The first check that fails shows its message and ends the attempt with both fields left as
// typed. The request gets an empty third argument, the place where SafeBoxPasswordVerify passes
// its salt.
void SafeBoxPasswordSet::OnOkBtnClickedSlot()
{
    const QString pin = m_pinEdit->text();
    // Compared before the length, so "abc" against "abd" is reported as a mismatch and not as too
    // short.
    if (pin != m_confirmEdit->text()) {
        showTip(tr("两次输入密码不一致，请重新输入。"));
        return;
    }
    // Two empty fields are equal and get this far; their size 0 is below 6 and stops them here.
    if (pin.size() < kShortestPin || pin.size() > kLongestPin) {
        showTip(tr("密码由6-20位数字、字母组合而成。"));
        return;
    }
    // The validator admits letters alone or digits alone, so the mix is tested here: "abcdef" and
    // "123456" are refused, "abc123" goes on.
    if (!pin.contains(QRegExp(QStringLiteral("[A-Za-z]"))) || !pin.contains(QRegExp(QStringLiteral("[0-9]")))) {
        showTip(tr("密码必须包含数字和字母。"));
        return;
    }
    // The key is derived from the PIN on the request's own thread; the PIN goes nowhere else.
    startRequest(new SafeBoxPinInfoThread(QStringLiteral("set"), pin, QString(), m_code, m_uuid, m_sn), this,
                 &SafeBoxPinInfoThread::myfinished, &SafeBoxPasswordSet::onSetSafeBoxOver,
                 &SafeBoxPinInfoThread::myerror, &SafeBoxPasswordSet::onSetSafeBoxError);
}

// Unlike the error handler it does not ask whether the dialog is visible: a PIN the cloud took
// after the user closed the dialog exists all the same and has to be recorded. Mode 2 leaves the
// flag as it is.
void SafeBoxPasswordSet::onSetSafeBoxOver()
{
    if (m_mode == 1)
        g_config.hasSafeboxPin = true;
    accept();
}

// Does not close the dialog, so the user can press OK again with the same or another PIN.
void SafeBoxPasswordSet::onSetSafeBoxError(int code, QString text)
{
    Q_UNUSED(code);
    // The user closed the dialog while the request ran: nobody waits for this answer any more.
    if (!isVisible())
        return;
    showTip((m_mode == 2 ? tr("重置保险箱密码失败：%1") : tr("设置保险箱密码失败：%1")).arg(text));
}

void SafeBoxPasswordSet::paintEvent(QPaintEvent *event)
{
    SDragableShadowWidget::paintEvent(event);
    DialogFrame::paint(this, g_config.dpiScale);
}
