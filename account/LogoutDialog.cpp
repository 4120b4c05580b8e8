/*
 * Builds and scales a fixed-size confirmation dialog with a question, a tick box and two buttons.
 * The constructor creates the widgets and reads the style sheets once; OnDpiChangedSlot() then
 * sets sizes, fonts and pictures, first from the constructor and again at each OnDpiChangeSignal.
 * OnOkBtnClickedSlot() copies the tick into m_nDeleteData before it accepts, while cancelling or
 * quitting closes the dialog and leaves that value alone. paintEvent() draws the frame and the
 * title band from the same scale.
 */
#include "LogoutDialog.h"

#include "CommonUtils.h"
#include "DialogFrame.h"
#include "DpiPicture.h"
#include "GlobalConfig.h"
#include "MyRelaySingleton.h"
#include "PlainText.h"
#include "SPushButton.h"
#include "AccountFont.h"
#include "TitleBar.h"

#include <QCheckBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const char kOkStyle[] =
    "QPushButton{padding: -2;color: #DFDCE1;border: none;background: #4A81FD;}QPushButton:hover{padding: -2;"
    "color: #DFDCE1;border: 1px solid #496DE8;background: #496DE8;}QPushButton:pressed{padding: -2;color: #DFDCE1;"
    "border: none;background: #478FFF;}";
const char kCancelStyle[] =
    "QPushButton{padding: -2;color: #FFFFFF;border: 1px solid #BEBEBE;background: #242326;}QPushButton:hover{"
    "padding: -2;color: #959595;border: 1px solid #959595;background: #212023;}QPushButton:pressed{padding: -2;"
    "color: #959595;border: 1px solid #959595;background: #242326;}";

// A resource that cannot be opened yields an empty string instead of an error, so the tick box
// then merely goes without a style sheet of its own.
QString readLogoutResource(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

LogoutDialog::LogoutDialog(QWidget *parent, const QString &serverName)
    : SDragableShadowWidget(parent), m_sServerName(serverName)
{
    setDragHeight(31);
    setShadowWidth(1);
    setAccessibleName(tr("注销"));
    // With a translucent background, whatever paintEvent() leaves unpainted stays see-through, so
    // the dialog depends on the frame drawn there.
    setAttribute(Qt::WA_TranslucentBackground);
    resize(424, 190);
    // Both variants stay in memory, so a change of scale only has to choose between them.
    m_sCheckBoxQss1x = readLogoutResource(QStringLiteral(":/qss/Qss/ChecekBox1x.qss"));
    m_sCheckBoxQss2x = readLogoutResource(QStringLiteral(":/qss/Qss/ChecekBox2x.qss"));

    TitleBar::Options title;
    title.title = tr("注销");
    const TitleBar bar = TitleBar::build(this, title);
    m_pTitleWidget = bar.bar;
    m_pTitleLabel = bar.title;
    m_pCloseBtn = bar.close;
    // The title reads light on the dark title band, as in the client's other dialogs (dark grey
    // on the band could hardly be read).
    m_pTitleLabel->setStyleSheet(QStringLiteral("color: #DFDCE1;"));

    m_pIconLabel = new QLabel(this);
    // The picture is stretched to the label less its margin: in a label of 60 by 60, the 10 on
    // each side leaves 40 by 40. The margin does not grow with the label.
    m_pIconLabel->setScaledContents(true);
    m_pIconLabel->setMargin(10);
    m_pIconLabel->setPixmap(QPixmap(QStringLiteral(":/common/Common/tip.png")));
    m_pTipLabel = PlainText::newLabel(tr("确定从 ") + PlainText::shown(m_sServerName) + tr("上注销吗?"), this);
    m_pTipLabel->setObjectName(QStringLiteral("question"));
    m_pTipLabel->setAlignment(Qt::AlignVCenter);
    m_pDeleteDataBox = new QCheckBox(QStringLiteral("删除本客户端已备份数据"), this);
    m_pDeleteDataBox->setObjectName(QStringLiteral("deleteData"));
    m_pDeleteDataBox->setChecked(true);
    auto *textColumn = new QVBoxLayout;
    textColumn->setSpacing(5);
    textColumn->setContentsMargins(10, 5, 10, 5);
    textColumn->addWidget(m_pTipLabel);
    textColumn->addWidget(m_pDeleteDataBox);
    auto *questionRow = new QHBoxLayout;
    questionRow->setSpacing(5);
    questionRow->setContentsMargins(40, 5, 20, 5);
    questionRow->addWidget(m_pIconLabel, 0, Qt::AlignVCenter);
    questionRow->addLayout(textColumn);

    m_pOkBtn = new QPushButton(tr("注销"), this);
    m_pOkBtn->setObjectName(QStringLiteral("ok"));
    m_pOkBtn->setStyleSheet(QString::fromLatin1(kOkStyle));
    connect(m_pOkBtn, &QPushButton::clicked, this, &LogoutDialog::OnOkBtnClickedSlot);
    m_pCancelBtn = new QPushButton(tr("取消"), this);
    m_pCancelBtn->setObjectName(QStringLiteral("cancel"));
    m_pCancelBtn->setStyleSheet(QString::fromLatin1(kCancelStyle));
    // close() ends exec() without accept(), so the caller must not act on isDeleteData(), which
    // still holds its initial 1.
    connect(m_pCancelBtn, &QPushButton::clicked, this, &QWidget::close);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(20);
    buttonRow->setContentsMargins(20, 5, 30, 20);
    buttonRow->addStretch();
    buttonRow->addWidget(m_pOkBtn);
    buttonRow->addWidget(m_pCancelBtn);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_pTitleWidget);
    layout->addStretch();
    layout->addLayout(questionRow);
    layout->addStretch();
    layout->addLayout(buttonRow);

    // The question and the tick box in the light text of the dark dialogs.
    setStyleSheet(QStringLiteral("QLabel, QCheckBox{color:#DFDCE1;}"));
    // Has to come after the widgets above are created, as the slot uses their pointers without a
    // check. It also replaces the size given by resize() above.
    OnDpiChangedSlot();
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this, &LogoutDialog::OnDpiChangedSlot);
    // A quit ends the question the way the cancel button does, so nothing is confirmed.
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnQuitSignal, this, &QWidget::close);
    m_nDeleteData = 1;
}

void LogoutDialog::OnDpiChangedSlot()
{
    const double s = g_config.dpiScale;
    setFixedSize(DpiScaled(424, s), DpiScaled(190, s));
    m_pDeleteDataBox->setFixedSize(DpiScaled(200, s), DpiScaled(20, s));
    m_pTitleWidget->setFixedHeight(DpiScaled(30, s));
    m_pTitleLabel->setFixedSize(DpiScaled(100, s), DpiScaled(20, s));
    m_pTitleLabel->setFont(GetDpiFont(s, 75, QString::fromUtf8(kFontFamily)));
    // The size is fixed, so a long server name does not widen the dialog.
    m_pTipLabel->setFixedSize(DpiScaled(260, s), DpiScaled(20, s));
    m_pIconLabel->setFixedSize(DpiScaled(60, s), DpiScaled(60, s));
    m_pOkBtn->setFixedSize(DpiScaled(90, s), DpiScaled(30, s));
    m_pCancelBtn->setFixedSize(DpiScaled(90, s), DpiScaled(30, s));
    // Only scales above 1.5 take the larger pictures: 1.5 itself keeps the normal ones, 1.75 and 2
    // get the _2x set. The tick box style follows the same test.
    const bool large = s > 1.5;
    m_pCloseBtn->setNormalPixmap(large ? QStringLiteral(":/login/Login/close_2x.png") : QStringLiteral(":/login/Login/close.png"));
    m_pCloseBtn->setHoverPixmap(large ? QStringLiteral(":/login/Login/close_h_2x.png") : QStringLiteral(":/login/Login/close_h.png"));
    m_pCloseBtn->setPressedPixmap(large ? QStringLiteral(":/login/Login/close_p_2x.png") : QStringLiteral(":/login/Login/close_p.png"));
    m_pDeleteDataBox->setStyleSheet(large ? m_sCheckBoxQss2x : m_sCheckBoxQss1x);
    const QFont font = GetDpiFont(s, 50, QString::fromUtf8(kFontFamily));
    m_pTipLabel->setFont(font);
    m_pDeleteDataBox->setFont(font);
}

void LogoutDialog::OnOkBtnClickedSlot()
{
    // The tick is stored before accept() lets exec() return, because the caller reads
    // isDeleteData() afterwards.
    m_nDeleteData = m_pDeleteDataBox->isChecked() ? 1 : 0;
    accept();
}

void LogoutDialog::paintEvent(QPaintEvent *event)
{
    SDragableShadowWidget::paintEvent(event);
    DialogFrame::Look look;
    look.outline = DialogFrame::Outline::HalfOutside;
    // The same 30 as the height of the title widget in OnDpiChangedSlot(); change both together,
    // or band and title bar no longer match.
    look.bandHeight = DpiScaled(30, g_config.dpiScale);
    DialogFrame::paint(this, look);
}
