/*
 * Asks the user to confirm a logout and reports only the answer: the dialog does no logging out
 * and cancels no transfer itself. The constructor creates the title bar, texts and buttons once
 * and lays them out. OnDpiChangeSlot then sets the sizes, fonts and close pictures, both at the
 * end of construction and again on each scale change relayed by MyRelaySingleton. Painting takes
 * the band height from the same global scale, so a scale change needs a repaint as well as new
 * sizes.
 */
#include "UnBindWidget.h"

#include "CommonUtils.h"
#include "DialogFrame.h"
#include "DpiPicture.h"
#include "GlobalConfig.h"
#include "MyRelaySingleton.h"
#include "SPushButton.h"
#include "TitleBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const char kUnbindFontFamily[] = "微软雅黑";
const char kLogoutStyle[] =
    "QPushButton{padding: -2;color: #DFDCE1;border: none;background: #4A81FD;}QPushButton:hover{padding: -2;"
    "color: #DFDCE1;border: 1px solid #496DE8;background: #496DE8;}QPushButton:pressed{padding: -2;color: #DFDCE1;"
    "border: none;background: #478FFF;}";
const char kCancelStyle[] =
    "QPushButton{padding: -2;color: #FFFFFF;border: 1px solid #BEBEBE;background: #242326;}QPushButton:hover{"
    "padding: -2;color: #959595;border: 1px solid #959595;background: #212023;}QPushButton:pressed{padding: -2;"
    "color: #959595;border: 1px solid #959595;background: #242326;}";

} // namespace

UnBindWidget::UnBindWidget(QWidget *parent) : SDragableShadowWidget(parent)
{
    const double s = g_config.dpiScale;
    setWindowFlags(windowFlags() | Qt::Popup);
    // The window gets no opaque background of its own, so the visible body depends on what
    // paintEvent draws.
    setAttribute(Qt::WA_TranslucentBackground);
    setShadowWidth(1);
    setFixedSize(DpiScaled(420, s), DpiScaled(190, s));
    setMouseTracking(true);
    setDragHeight(DpiScaled(30, s));

    TitleBar::Options title;
    title.titleColour = QColor(QStringLiteral("#333333"));
    const TitleBar bar = TitleBar::build(this, title);
    m_headingBand = bar.bar;
    m_title = bar.title;
    m_closeButton = bar.close;
    m_title->setFont(GetDpiFont(s, 75, QString::fromUtf8(kUnbindFontFamily)));

    m_icon = new QLabel(this);
    m_icon->setScaledContents(true);
    m_question = new QLabel(this);
    m_question->setObjectName(QStringLiteral("question"));
    // A QLabel takes no focus by default; this puts the question, and below it the note, in the
    // Tab order.
    m_question->setFocusPolicy(Qt::TabFocus);
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("note"));
    m_note->setFocusPolicy(Qt::TabFocus);
    auto *textColumn = new QVBoxLayout;
    textColumn->addStretch();
    textColumn->addWidget(m_question);
    textColumn->addStretch();
    textColumn->addWidget(m_note);
    textColumn->addStretch();
    auto *iconRow = new QHBoxLayout;
    iconRow->setContentsMargins(50, 0, 20, 0);
    iconRow->addWidget(m_icon);
    iconRow->addSpacing(10);
    iconRow->addLayout(textColumn);

    m_logoutButton = new QPushButton(this);
    m_logoutButton->setObjectName(QStringLiteral("logout"));
    m_logoutButton->setStyleSheet(QString::fromLatin1(kLogoutStyle));
    m_logoutButton->setDefault(true);
    // Confirming ends the dialog with QDialog's accepted result, while cancel merely closes it, so
    // the caller must act on the result.
    connect(m_logoutButton, &QPushButton::clicked, this, &QDialog::accept);
    m_cancelButton = new QPushButton(this);
    m_cancelButton->setObjectName(QStringLiteral("cancel"));
    m_cancelButton->setStyleSheet(QString::fromLatin1(kCancelStyle));
    connect(m_cancelButton, &QPushButton::clicked, this, &QWidget::close);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(20);
    buttonRow->setContentsMargins(0, 0, 30, 0);
    buttonRow->addStretch();
    buttonRow->addWidget(m_logoutButton);
    buttonRow->addWidget(m_cancelButton);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 20);
    layout->addWidget(m_headingBand, 0, Qt::AlignTop);
    // Spare height is split 1 to 2 around the question: of 60 spare pixels, 20 go above it and 40
    // below.
    layout->addStretch(1);
    layout->addLayout(iconRow);
    layout->addStretch(2);
    layout->addLayout(buttonRow);

    // The slot uses the child pointers without null checks, so it can run only after all of them
    // are created.
    OnDpiChangeSlot();

    m_title->setText(tr("登出"));
    setAccessibleName(tr("登出账户"));
    m_question->setText(tr("确定登出吗？"));
    m_note->setText(tr("正在进行的传输任务将直接取消"));
    m_logoutButton->setText(tr("登出"));
    m_cancelButton->setText(tr("取消"));
    // This colour reaches the children too, but the two buttons keep the colours of their own
    // style sheets.
    setStyleSheet(QStringLiteral("color:%1;").arg(QStringLiteral("#DFDCE1")));
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this, &UnBindWidget::OnDpiChangeSlot);
    // With the focus here, Enter or Space confirms the logout as soon as the dialog opens.
    m_logoutButton->setFocus();
}

// Takes no scale argument: g_config.dpiScale must already hold the new value when the signal
// arrives.
void UnBindWidget::OnDpiChangeSlot()
{
    const double s = g_config.dpiScale;
    setFixedSize(DpiScaled(420, s), DpiScaled(190, s));
    m_title->setFixedSize(DpiScaled(100, s), DpiScaled(20, s));
    m_question->setFixedSize(DpiScaled(350, s), DpiScaled(20, s));
    m_note->setFixedSize(DpiScaled(350, s), DpiScaled(20, s));
    m_logoutButton->setFixedSize(DpiScaled(85, s), DpiScaled(25, s));
    m_cancelButton->setFixedSize(DpiScaled(85, s), DpiScaled(25, s));
    m_headingBand->setFixedHeight(DpiScaled(30, s));
    // The limit is exclusive: a scale of 1.5 keeps the small close pictures, 1.75 takes the _2x
    // ones.
    const bool large = s > 1.5;
    m_closeButton->setNormalPixmap(large ? QStringLiteral(":/title/Title/close_2x.png") : QStringLiteral(":/title/Title/close.png"));
    m_closeButton->setHoverPixmap(large ? QStringLiteral(":/title/Title/close_h_2x.png") : QStringLiteral(":/title/Title/close_h.png"));
    m_closeButton->setPressedPixmap(large ? QStringLiteral(":/title/Title/close_p_2x.png") : QStringLiteral(":/title/Title/close_p.png"));
    m_icon->setFixedSize(DpiScaled(44, s), DpiScaled(44, s));
    m_icon->setPixmap(QPixmap(QStringLiteral(":/common/Common/tip.png")));
    const QFont font = GetDpiFont(s, 57, QString::fromUtf8(kUnbindFontFamily));
    // The list type is spelled out because labels and buttons are different pointer types, from
    // which no common type is deduced.
    for (QWidget *w : std::initializer_list<QWidget *>{m_title, m_question, m_note, m_logoutButton, m_cancelButton})
        w->setFont(font);
    update();
}

void UnBindWidget::enterEvent(QEvent *event)
{
    setCursor(Qt::ArrowCursor);
    SDragableShadowWidget::enterEvent(event);
}

void UnBindWidget::paintEvent(QPaintEvent *event)
{
    // The base paints first, so the frame lands on top of it.
    SDragableShadowWidget::paintEvent(event);
    DialogFrame::Look look;
    look.outline = DialogFrame::Outline::OnePixelIn;
    // The same 30 units as the heading band's fixed height; change both together or the painted
    // band and the title bar no longer match.
    look.bandHeight = DpiScaled(30, g_config.dpiScale);
    DialogFrame::paint(this, look);
}
