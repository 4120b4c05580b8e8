#include "UserItem.h"

#include "CommonUtils.h"
#include "DpiPicture.h"
#include "GlobalConfig.h"
#include "MyRelaySingleton.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const char kFontFamily[] = "微软雅黑";
}

const QString &UserItem::styleSheetRules()
{
    static const QString rules = QStringLiteral(
        "UserItem QLabel{ background-color: transparent;}"
        "UserItem QLabel#current{ background-color: transparent;color: #1BB501;}"
        "UserItem QPushButton#open{border:none; background-color: transparent;}");
    return rules;
}

UserItem::UserItem(QWidget *parent, const QuorixPC::ServerUserInfo &info)
    : HoverOutlineRow(parent), m_info(info)
{
    setObjectName(QStringLiteral("UserItem"));

    m_avatarLabel = new QLabel(this);
    m_avatarLabel->setObjectName(QStringLiteral("avatar"));
    m_avatarLabel->setFixedSize(30, 30);
    m_avatarLabel->setScaledContents(true);
    m_avatarLabel->setPixmap(QPixmap(QStringLiteral(":/title/Title/icon_head.png")));
    // The round frame over the square picture makes every avatar a circle.
    m_avatarFrame = new QLabel(m_avatarLabel);
    m_avatarFrame->setGeometry(0, 0, 30, 30);
    m_avatarFrame->setScaledContents(true);
    m_avatarFrame->setPixmap(QPixmap(QStringLiteral(":/title/Title/icon_head_1.png")));
    m_nameLabel = new QLabel(this);
    m_nameLabel->setObjectName(QStringLiteral("name"));
    m_currentLabel = new QLabel(this);
    m_currentLabel->setObjectName(QStringLiteral("current"));
    m_currentLabel->hide();
    m_roleLabel = new QLabel(this);
    m_roleLabel->setObjectName(QStringLiteral("role"));
    m_openButton = new QPushButton(QStringLiteral(">"), this);
    m_openButton->setObjectName(QStringLiteral("open"));
    m_openButton->setFixedSize(30, 30);
    m_openButton->setFocusPolicy(Qt::NoFocus);
    connect(m_openButton, &QPushButton::clicked, this, &UserItem::onRightBtnSlot);
    m_openButton->hide();

    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(20);
    nameRow->setContentsMargins(0, 0, 0, 0);
    nameRow->addWidget(m_nameLabel);
    nameRow->addWidget(m_currentLabel);
    nameRow->addStretch();
    auto *textBlock = new QVBoxLayout;
    textBlock->addLayout(nameRow);
    textBlock->addWidget(m_roleLabel, 0, Qt::AlignLeft);
    auto *row = new QHBoxLayout(this);
    row->addWidget(m_avatarLabel);
    row->addLayout(textBlock);
    row->addStretch();
    row->addWidget(m_openButton);

    OnDpiChangedSlot();
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this, &UserItem::OnDpiChangedSlot);

    if (m_info.admin) {
        m_roleLabel->setText(tr("管理员"));
    } else {
        m_roleLabel->setText(m_info.is_delete ? tr("已注销") : tr("用户"));
        m_openButton->setVisible(g_config.sessionInfo.isAdmin);
    }
    m_nameLabel->setText(m_nameLabel->fontMetrics().elidedText(m_info.userName, Qt::ElideMiddle, m_nameLabel->width()));
    m_nameLabel->setAccessibleName(m_info.userName);
    setAccessibleName(m_info.userName);
    if (m_info.uid == g_config.currentUser.uid) {
        m_currentLabel->setText(tr("当前使用"));
        m_currentLabel->show();
    }
    installEventFilter(this);
}

bool UserItem::opensMember() const
{
    return !m_info.admin && g_config.sessionInfo.isAdmin;
}

void UserItem::OnDpiChangedSlot()
{
    const double s = g_config.dpiScale;
    m_avatarLabel->setFixedSize(DpiScaled(30, s), DpiScaled(30, s));
    m_avatarFrame->setGeometry(0, 0, DpiScaled(30, s), DpiScaled(30, s));
    m_nameLabel->setFixedSize(DpiScaled(150, s), DpiScaled(18, s));
    m_currentLabel->setFixedSize(DpiScaled(60, s), DpiScaled(18, s));
    m_roleLabel->setFixedSize(DpiScaled(100, s), DpiScaled(18, s));
    m_openButton->setFixedSize(DpiScaled(30, s), DpiScaled(30, s));
    m_nameLabel->setFont(GetDpiFont(s, 50, QString::fromUtf8(kFontFamily)));
    m_roleLabel->setFont(GetDpiFont(s - 0.25, 50, QString::fromUtf8(kFontFamily)));
    m_currentLabel->setFont(GetDpiFont(s - 0.25, 50, QString::fromUtf8(kFontFamily)));
    m_nameLabel->setText(m_nameLabel->fontMetrics().elidedText(m_info.userName, Qt::ElideMiddle, m_nameLabel->width()));
}

void UserItem::onGetUserAvaterOver(QByteArray picture)
{
    if (picture.isEmpty())
        return;
    QPixmap pixmap;
    if (pixmap.loadFromData(picture))
        m_avatarLabel->setPixmap(pixmap);
}

void UserItem::onRightBtnSlot()
{
    emit rightbtnclicked(m_info.uid, m_info.userName, m_info.is_delete);
}

bool UserItem::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == this && event->type() == QEvent::MouseButtonRelease && opensMember())
        m_openButton->click();
    return QWidget::eventFilter(watched, event);
}
