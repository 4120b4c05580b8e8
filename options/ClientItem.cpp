/*
 * Shows one client safebox as a list row and passes its whole record on when the reset button is
 * clicked. The constructor builds the widgets and layouts, then calls OnDpiChangedSlot() for the
 * first fonts and sizes; later scale changes reach the same slot through the relay's signal.
 */
#include "ClientItem.h"

#include "CommonUtils.h"
#include "DialogLook.h"
#include "DpiPicture.h"
#include "GlobalConfig.h"
#include "MaskInitialAccount.h"
#include "MyRelaySingleton.h"
#include "PlainText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// info is moved from here, so the body must read m_info.
ClientItem::ClientItem(QWidget *parent, QuorixPC::ClientSafeboxInfo info)
    : QWidget(parent), m_info(std::move(info))
{
    const QString labelStyle = QStringLiteral("QLabel{color:#DFDCE1;  background-color: transparent;}");
    m_iconLabel = new QLabel(this);
    m_iconLabel->setObjectName(QStringLiteral("icon"));
    // The picture stretches to the label, so a scale change needs only a new label size and no new
    // pixmap.
    m_iconLabel->setScaledContents(true);
    m_iconLabel->setPixmap(QPixmap(iconPath()));
    m_nameLabel = PlainText::newLabel(PlainText::shown(m_info.display_name), this);
    m_nameLabel->setObjectName(QStringLiteral("name"));
    m_nameLabel->setStyleSheet(labelStyle);
    m_accountLabel = PlainText::newLabel(tr("初始保险箱账号:") + MaskInitialAccount(m_info), this);
    m_accountLabel->setObjectName(QStringLiteral("account"));
    m_accountLabel->setStyleSheet(labelStyle);
    m_resetButton = new QPushButton(tr("重置"), this);
    m_resetButton->setObjectName(QStringLiteral("resetButton"));
    m_resetButton->setStyleSheet(QStringLiteral(
        "QPushButton{background: transparent;color: #4A81FD}QPushButton::hover{color: #496DE8; border: none;}"));
    m_resetButton->setCursor(Qt::PointingHandCursor);
    connect(m_resetButton, &QPushButton::clicked, this, &ClientItem::OnResetBtnClicked);

    m_textColumn = new QVBoxLayout;
    m_textColumn->setContentsMargins(0, 0, 0, 0);
    m_textColumn->setSpacing(5);
    m_textColumn->addWidget(m_nameLabel);
    m_textColumn->addWidget(m_accountLabel);

    m_rowLayout = new QHBoxLayout(this);
    m_rowLayout->setContentsMargins(10, 5, 10, 5);
    m_rowLayout->setSpacing(5);
    m_rowLayout->addWidget(m_iconLabel);
    m_rowLayout->addSpacing(10);
    // The stretch gives spare width to the texts and keeps the button at the right edge.
    m_rowLayout->addLayout(m_textColumn, 1);
    m_rowLayout->addWidget(m_resetButton);

    OnDpiChangedSlot();
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this, &ClientItem::OnDpiChangedSlot);
}

// Only the exact value "win" gets the PC icon; any other client type, an empty one included, gets
// the phone.
QString ClientItem::iconPath() const
{
    return m_info.client == QLatin1String("win") ? QStringLiteral(":/set/Set/dev_pc.png")
                                                 : QStringLiteral(":/set/Set/dev_phone.png");
}

void ClientItem::OnDpiChangedSlot()
{
    const double s = g_config.dpiScale;
    const QString family = DialogLook::fontFamily();
    m_iconLabel->setFixedSize(DpiScaled(30, s), DpiScaled(30, s));
    m_nameLabel->setFont(GetDpiFont(s, 75, family));
    // A quarter step below the name's scale: 0.75 at scale 1.0 and 1.25 at 1.5.
    m_accountLabel->setFont(GetDpiFont(s - 0.25, 50, family));
    m_resetButton->setFont(GetDpiFont(s, 57, family));
    m_resetButton->setFixedSize(DpiScaled(75, s), DpiScaled(30, s));
}

// The receiver must unpack the variant as the same type, as ClientSafeboxDlg::OnResetSlot() does.
void ClientItem::OnResetBtnClicked()
{
    emit OnResetSignal(QVariant::fromValue(m_info));
}
