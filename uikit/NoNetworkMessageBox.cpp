/*
 * Builds a frameless, translucent black dialog with an icon, one line of text and a close button,
 * and keeps its size in step with the display scale. The constructor creates the widgets and
 * layouts once; applyScale() then sets everything that depends on g_config.dpiScale and runs again
 * on each OnDpiChangeSignal. Placement is separate: construction does not centre the dialog, so
 * the caller does that through moveToParentCenter().
 */
#include "NoNetworkMessageBox.h"

#include "CommonUtils.h"
#include "GlobalConfig.h"
#include "MyRelaySingleton.h"
#include "SPushButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

NoNetworkMessageBox::NoNetworkMessageBox(QWidget *parent) : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::Tool);
    setWindowOpacity(0.8);
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(0, 0, 0, 255));
    setPalette(background);
    setAutoFillBackground(true);

    m_iconLabel = new QLabel(this);
    m_iconLabel->setScaledContents(true);

    m_textLabel = new QLabel(this);
    m_textLabel->setText(QStringLiteral("该软件在联网状态下才能使用"));
    m_textLabel->setStyleSheet(QStringLiteral("color: rgb(255, 255, 255);"));
    m_textLabel->setAlignment(Qt::AlignVCenter);

    m_closeBtn = new SPushButton(this);
    connect(m_closeBtn, &QPushButton::clicked, this, &NoNetworkMessageBox::OnCloseBtnClickedSlot);

    m_closeLayout = new QVBoxLayout;
    m_closeLayout->addWidget(m_closeBtn, 0, Qt::AlignTop);
    m_closeLayout->addStretch();
    m_mainLayout = new QHBoxLayout(this);
    m_mainLayout->addWidget(m_iconLabel);
    m_mainLayout->addWidget(m_textLabel);
    m_mainLayout->addStretch();
    m_mainLayout->addLayout(m_closeLayout);

    // Must come after the widgets and layouts are created, because applyScale() dereferences them
    // all.
    applyScale();
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this,
            &NoNetworkMessageBox::OnDpiChangeSlot);
}

void NoNetworkMessageBox::applyScale()
{
    // Sizes are computed from the base values, not the current ones, so repeated changes do not
    // accumulate rounding. int() truncates: at 1.25 the dialog is 425 x 125 and the 5-pixel
    // margins become 6.
    const double s = g_config.dpiScale;
    setFixedSize(int(340 * s), int(100 * s));
    m_iconLabel->setFixedSize(int(60 * s), int(60 * s));
    m_iconLabel->setPixmap(QPixmap(QStringLiteral(":/login/Login/NoNetwork_2x.png")));
    m_textLabel->setFixedSize(int(200 * s), int(20 * s));
    m_textLabel->setFont(GetDpiFont(s, 57, QStringLiteral("微软雅黑")));
    if (s <= 1.5) {
        m_closeBtn->setNormalPixmap(QStringLiteral(":/appupdate/AppUpdate/close.png"));
        m_closeBtn->setHoverPixmap(QStringLiteral(":/appupdate/AppUpdate/close_h.png"));
        m_closeBtn->setPressedPixmap(QStringLiteral(":/appupdate/AppUpdate/close_p.png"));
    } else {
        m_closeBtn->setNormalPixmap(QStringLiteral(":/appupdate/AppUpdate/close_2x.png"));
        m_closeBtn->setHoverPixmap(QStringLiteral(":/appupdate/AppUpdate/close_h_2x.png"));
        m_closeBtn->setPressedPixmap(QStringLiteral(":/appupdate/AppUpdate/close_p_2x.png"));
    }
    m_mainLayout->setSpacing(int(25 * s));
    m_mainLayout->setContentsMargins(int(20 * s), int(5 * s), int(5 * s), 0);
}

void NoNetworkMessageBox::moveToParentCenter()
{
    const QWidget *parent = parentWidget();
    if (!parent)
        return;
    // The dialog is a window, so move() takes screen coordinates, which geometry() gives when the
    // parent is a window too. A parent at x = 100, 800 wide, puts a 340-wide dialog at 100 + 400 -
    // 170 = 330.
    const QRect area = parent->geometry();
    move(area.x() + area.width() / 2 - width() / 2, area.y() + area.height() / 2 - height() / 2);
}

void NoNetworkMessageBox::OnDpiChangeSlot()
{
    // Resize first: centring reads the dialog's own width and height.
    applyScale();
    moveToParentCenter();
}

void NoNetworkMessageBox::OnCloseBtnClickedSlot()
{
    // Only hidden, so the same object can be shown again and still follows scale changes.
    hide();
}
