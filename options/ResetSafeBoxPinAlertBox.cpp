/*
 * Builds and paints the box that names the account to sign in with and lets the user go on or give
 * up. The constructor creates the widgets once and leaves sizes and fonts to OnDpiChangeSlots,
 * which runs again when the relay announces a new scale. setTexts fills in the wording and picks
 * the icon; the icon's path stays in m_iconPath so that applyIcon can load it again for another
 * scale. Both text labels start empty, so setTexts belongs before exec().
 */
#include "ResetSafeBoxPinAlertBox.h"

#include "CommonUtils.h"
#include "DialogFrame.h"
#include "DialogLook.h"
#include "DpiPicture.h"
#include "GlobalConfig.h"
#include "MyRelaySingleton.h"
#include "PlainText.h"
#include "SPushButton.h"
#include "TitleBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ResetSafeBoxPinAlertBox::ResetSafeBoxPinAlertBox(QWidget *parent)
    : SDragableShadowWidget(parent), m_iconPath(QStringLiteral(":/common/Common/tip.png"))
{
    // Pixels that no paint code covers stay see-through instead of being filled with a window
    // background.
    setAttribute(Qt::WA_TranslucentBackground);
    setShadowWidth(1);
    // 31 is the outer margin of 1 plus the title bar's 30, so at scale 1 the drag area ends where
    // the bar does.
    setDragHeight(31);
    resize(425, 200);
    // Quitting the client closes the box like a cancel, so a caller waiting in exec() gets 0 and
    // can unwind.
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnQuitSignal, this, &QWidget::close);
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this,
            &ResetSafeBoxPinAlertBox::OnDpiChangeSlots);

    TitleBar::Options title;
    title.title = tr("重置保险箱密码");
    title.margins = QMargins(15, 0, 15, 0);
    title.spacing = 20;
    title.titleAlignment = title.closeAlignment = Qt::Alignment();
    const TitleBar bar = TitleBar::build(this, title);
    m_titleBar = bar.bar;
    m_titleLabel = bar.title;
    m_closeButton = bar.close;
    m_titleLabel->setStyleSheet(QStringLiteral("color:#FBF9FD;"));

    m_iconLabel = new QLabel(this);
    m_iconLabel->setObjectName(QStringLiteral("icon"));
    // The picture is stretched to the label less 10 pixels on each side, so its size follows the
    // fixed size set in OnDpiChangeSlots.
    m_iconLabel->setScaledContents(true);
    m_iconLabel->setMargin(10);
    m_messageLabel = new QLabel(this);
    m_messageLabel->setObjectName(QStringLiteral("message"));
    m_messageLabel->setStyleSheet(QStringLiteral("color:#DFDCE1;"));
    m_accountLabel = new QLabel(this);
    m_accountLabel->setObjectName(QStringLiteral("account"));
    QPalette accountPalette = m_accountLabel->palette();
    accountPalette.setColor(QPalette::WindowText, QColor("#ff0000"));
    m_accountLabel->setPalette(accountPalette);

    // The inner layouts are made without a parent and get one through addLayout, so none of them
    // has to be deleted by hand.
    auto *textColumn = new QVBoxLayout;
    textColumn->setSpacing(5);
    textColumn->setContentsMargins(10, 5, 10, 5);
    textColumn->addWidget(m_messageLabel, 0, Qt::AlignVCenter);
    textColumn->addWidget(m_accountLabel, 0, Qt::AlignVCenter);
    auto *body = new QHBoxLayout;
    body->setContentsMargins(40, 5, 20, 5);
    body->addWidget(m_iconLabel, 0, Qt::AlignVCenter);
    body->addLayout(textColumn);

    m_okButton = new QPushButton(tr("验证"), this);
    m_okButton->setObjectName(QStringLiteral("okButton"));
    m_okButton->setStyleSheet(DialogLook::blueButtonStyle());
    connect(m_okButton, &QPushButton::clicked, this, &QDialog::accept);
    m_cancelButton = new QPushButton(tr("取消"), this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setStyleSheet(DialogLook::greyButtonStyle());
    connect(m_cancelButton, &QPushButton::clicked, this, &QWidget::close);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(20);
    buttons->setContentsMargins(20, 5, 30, 20);
    buttons->addStretch();
    buttons->addWidget(m_okButton);
    buttons->addWidget(m_cancelButton);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 1);
    outer->setSpacing(10);
    outer->addWidget(m_titleBar);
    // The equal stretches above and below keep the body centred in the height that the title bar
    // and the buttons leave.
    outer->addStretch();
    outer->addLayout(body);
    outer->addStretch();
    outer->addLayout(buttons);
    outer->addSpacing(20);

    applyIcon();
    OnDpiChangeSlots();
}

// The flag failed decides the prefix before the account and the icon; on a mismatch the left
// button also turns into a retry. That button still ends exec() with 1, so the caller has to
// remember which of the two it offered.
void ResetSafeBoxPinAlertBox::setTexts(const QString &message, const QString &account, bool failed)
{
    PlainText::setText(m_messageLabel, message);
    if (failed) {
        PlainText::setText(m_accountLabel, tr("请验证：") + account);
        m_okButton->setText(tr("重试"));
        m_iconPath = QStringLiteral(":/common/Common/tip_fail.png");
    } else {
        PlainText::setText(m_accountLabel, tr("验证：") + account);
        m_iconPath = QStringLiteral(":/common/Common/tip.png");
    }
    applyIcon();
}

void ResetSafeBoxPinAlertBox::applyIcon()
{
    m_iconLabel->setPixmap(DpiPicture(m_iconPath, g_config.dpiScale));
}

// Reads the scale from g_config and not from the signal, so g_config.dpiScale must hold the new
// value before OnDpiChangeSignal is sent. The icon is loaded again here because its picture
// depends on the scale too.
void ResetSafeBoxPinAlertBox::OnDpiChangeSlots()
{
    const double s = g_config.dpiScale;
    const QString family = DialogLook::fontFamily();
    setFixedSize(DpiScaled(425, s), DpiScaled(200, s));
    m_titleBar->setFixedHeight(DpiScaled(30, s));
    m_titleLabel->setFixedSize(DpiScaled(100, s), DpiScaled(20, s));
    m_titleLabel->setFont(GetDpiFont(s, 75, family));
    DialogLook::setClosePictures(m_closeButton, s);
    m_iconLabel->setFixedSize(DpiScaled(60, s), DpiScaled(60, s));
    applyIcon();
    m_messageLabel->setFixedSize(DpiScaled(300, s), DpiScaled(38, s));
    m_messageLabel->setFont(GetDpiFont(s, 57, family));
    m_accountLabel->setFixedSize(DpiScaled(300, s), DpiScaled(20, s));
    m_accountLabel->setFont(GetDpiFont(s, 57, family));
    for (QPushButton *button : {m_okButton, m_cancelButton}) {
        button->setFixedSize(DpiScaled(90, s), DpiScaled(30, s));
        button->setFont(GetDpiFont(s, 57, family));
    }
}

// The base class paints first; the frame goes on top and would be painted over in the other order.
void ResetSafeBoxPinAlertBox::paintEvent(QPaintEvent *event)
{
    SDragableShadowWidget::paintEvent(event);
    DialogFrame::paint(this, g_config.dpiScale);
}
