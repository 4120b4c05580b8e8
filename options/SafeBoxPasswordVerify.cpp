/*
 * Asks for the safebox PIN and has it checked on a request thread before the dialog is accepted.
 * OnOkBtnClickedSlot tests only the length and starts the request with the salt given to the
 * constructor; checkSafeBoxOver then ends exec() with Accepted, while checkSafeBoxError shows the
 * reason and keeps the dialog open. Quitting the client closes the dialog, which counts as a
 * rejection.
 */
#include "SafeBoxPasswordVerify.h"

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

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegExp>
#include <QRegExpValidator>
#include <QVBoxLayout>

namespace {

// The same limits as in SafeBoxPasswordSet.cpp. They have to move together: with a lower maximum
// here, a PIN of 20 characters could be set but no longer entered.
constexpr int kShortestVerifiedPin = 6;
constexpr int kLongestVerifiedPin = 20;

} // namespace

SafeBoxPasswordVerify::SafeBoxPasswordVerify(QWidget *parent, QString salt)
    : SDragableShadowWidget(parent), m_salt(std::move(salt))
{
    // Covers the outer margin of 1 and the title bar's 30 at scale 1.
    setDragHeight(31);
    setShadowWidth(1);
    setAccessibleName(tr("保险箱密码"));

    TitleBar::Options title;
    title.titleColour = QColor("#333333");
    const TitleBar bar = TitleBar::build(this, title);
    m_titleBar = bar.bar;
    m_titleLabel = bar.title;
    m_closeButton = bar.close;
    m_titleLabel->setFont(GetDpiFont(g_config.dpiScale, 75, DialogLook::fontFamily()));

    // Loaded once from the double-size picture; the label scales it to its own fixed size, so a
    // change of scale needs no new pixmap.
    m_pictureLabel = new QLabel(this);
    m_pictureLabel->setPixmap(QPixmap(QStringLiteral(":/iconview/IconView/FolderLock_2x.png")));
    m_pictureLabel->setScaledContents(true);
    m_captionLabel = new QLabel(this);
    m_captionLabel->setAlignment(Qt::AlignCenter);
    m_pinEdit = new QLineEdit(this);
    m_pinEdit->setObjectName(QStringLiteral("pinEdit"));
    m_pinEdit->setEchoMode(QLineEdit::Password);
    // The whole text must match, so other characters cannot be typed or pasted. The dialog owns
    // the validator as its parent.
    m_pinEdit->setValidator(new QRegExpValidator(QRegExp(QStringLiteral("[a-zA-Z0-9]+$")), this));
    m_pinEdit->setStyleSheet(QStringLiteral("QLineEdit{background: #333134;border: 1px solid #131214;}"));
    m_okButton = new QPushButton(this);
    m_okButton->setObjectName(QStringLiteral("okButton"));
    m_okButton->setStyleSheet(DialogLook::blueButtonStyle());
    connect(m_okButton, &QPushButton::clicked, this, &SafeBoxPasswordVerify::OnOkBtnClickedSlot);

    auto *body = new QVBoxLayout;
    body->setContentsMargins(20, 0, 20, 20);
    body->setSpacing(10);
    body->addStretch();
    body->addWidget(m_pictureLabel, 0, Qt::AlignCenter);
    body->addWidget(m_captionLabel, 0, Qt::AlignCenter);
    body->addWidget(m_pinEdit, 0, Qt::AlignCenter);
    body->addStretch();
    body->addWidget(m_okButton, 0, Qt::AlignCenter);
    body->addStretch();

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 1);
    outer->setSpacing(0);
    outer->addWidget(m_titleBar);
    outer->addLayout(body);

    // May run before the texts are set because the sizes here are fixed numbers times the scale;
    // no label is measured by its text, as the tip in SafeBoxPasswordSet is.
    OnDpiChanged();
    m_titleLabel->setText(tr("保险箱密码"));
    m_captionLabel->setText(tr("保险箱密码"));
    m_pinEdit->setPlaceholderText(tr("输入保险箱密码"));
    m_okButton->setText(tr("进入保险箱"));
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnQuitSignal, this, &QWidget::close);
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this,
            &SafeBoxPasswordVerify::OnDpiChanged);
    setStyleSheet(QStringLiteral("color:%1;").arg(QStringLiteral("#DFDCE1")));
    // The focus is remembered until the window becomes active, so the user can type the PIN at
    // once.
    m_pinEdit->setFocus();
}

// Takes the scale from g_config.dpiScale, which therefore has to be up to date before
// OnDpiChangeSignal is sent.
void SafeBoxPasswordVerify::OnDpiChanged()
{
    const double s = g_config.dpiScale;
    setFixedSize(DpiScaled(364, s), DpiScaled(313, s));
    m_titleBar->setFixedHeight(DpiScaled(30, s));
    m_titleLabel->setFixedSize(DpiScaled(200, s), DpiScaled(30, s));
    DialogLook::setClosePictures(m_closeButton, s);
    m_pictureLabel->setFixedSize(DpiScaled(72, s), DpiScaled(60, s));
    m_captionLabel->setFixedSize(DpiScaled(180, s), DpiScaled(20, s));
    m_pinEdit->setFixedSize(DpiScaled(180, s), DpiScaled(30, s));
    // The text keeps clear of the frame.
    m_pinEdit->setTextMargins(DpiScaled(6, s), 0, DpiScaled(6, s), 0);
    m_okButton->setFixedSize(DpiScaled(180, s), DpiScaled(30, s));
}

void SafeBoxPasswordVerify::showTip(const QString &text)
{
    SMessageBox::showMessage(this, tr("提示"), text, SMessageBox::Confirm, QStringLiteral(":/common/Common/tip.png"),
                             QString());
}

// An empty or short entry is stopped here and costs no request. The mix of letters and digits is
// not tested as it is when a PIN is set, so "abcdef" is sent and the cloud decides. Code, uuid and
// sn stay empty, since this check passes only the PIN and the salt.
void SafeBoxPasswordVerify::OnOkBtnClickedSlot()
{
    const QString pin = m_pinEdit->text();
    if (pin.size() < kShortestVerifiedPin || pin.size() > kLongestVerifiedPin) {
        showTip(tr("请输入6-20位字母、数字。"));
        return;
    }
    // The key is derived from the PIN on the request's own thread; the PIN goes nowhere else.
    startRequest(new SafeBoxPinInfoThread(QStringLiteral("check"), pin, m_salt, QString(), QString(), QString()), this,
                 &SafeBoxPinInfoThread::myfinished, &SafeBoxPasswordVerify::checkSafeBoxOver,
                 &SafeBoxPinInfoThread::myerror, &SafeBoxPasswordVerify::checkSafeBoxError);
}

// The only place in this class that accepts the dialog, so Accepted means that the request
// reported success.
void SafeBoxPasswordVerify::checkSafeBoxOver()
{
    accept();
}

// The typed PIN stays in the field, and the OK button can start another request.
void SafeBoxPasswordVerify::checkSafeBoxError(int code, QString text)
{
    Q_UNUSED(code);
    // The user closed the dialog while the request ran: nobody waits for this answer any more.
    if (!isVisible())
        return;
    showTip(tr("进入保险箱失败：%1").arg(text));
}

// The frame is drawn after the base class so that it ends up on top.
void SafeBoxPasswordVerify::paintEvent(QPaintEvent *event)
{
    SDragableShadowWidget::paintEvent(event);
    DialogFrame::paint(this, g_config.dpiScale);
}
