/*
 * Paints one member row and turns a click on it into rightbtnclicked. The constructor settles the
 * role text, the current-user text and the button's visibility once, from the member record and
 * g_config. OnDpiChangedSlot() derives the fonts, the elided name and the button size from the
 * scale, so it runs at construction and again on each scale signal. Avatar bytes or images end in
 * setAvatar(), which keeps the picture unscaled; paintEvent() makes the scaled copy when it finds
 * none and lays out everything from the row's current height.
 */
#include "UserItem.h"

#include "CommonUtils.h"
#include "DpiPicture.h"
#include "GlobalConfig.h"
#include "MyRelaySingleton.h"
#include "downloadUserAvatat.h"
#include "AccountFont.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHash>
#include <QPainter>
#include <QPushButton>
#include <QStyle>

namespace {

const char kDefaultHead[] = ":/title/Title/icon_head.png";
const char kRoundFrame[] = ":/title/Title/icon_head_1.png";
const QColor kTextColor(0xDF, 0xDC, 0xE1);
const QColor kCurrentColor(0x1B, 0xB5, 0x01);

// The row's places, before scaling, as the row has always laid them out: a margin of 9 and a
// spacing of 6 around the avatar, the name and "当前使用" 20 apart, the name over the role.
constexpr int kMargin = 9;
constexpr int kSpacing = 6;
// The avatar side, the widths and the text height go through DpiScaled() where they are used; the
// margin, the spacing and kNameToCurrent are added as plain pixels.
constexpr int kAvatarSide = 30;
constexpr int kNameWidth = 150;
constexpr int kCurrentWidth = 60;
constexpr int kRoleWidth = 100;
constexpr int kTextHeight = 18;
constexpr int kNameToCurrent = 20;

QPixmap scaledSmooth(const QPixmap &picture, int side)
{
    // The aspect ratio is ignored so that the result is exactly side x side; a picture that isn't
    // square is stretched.
    return QPixmap::fromImage(
        picture.toImage().scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

// The default head and the round frame, scaled once per size for all rows.
const QPixmap &sharedPicture(const char *path, int side)
{
    // Entries stay for the life of the process, one per path and size. Use the returned reference
    // at once, as paintEvent() does: a later insertion may move the entries.
    static QHash<QString, QPixmap> cache;
    const QString key = QString::fromLatin1(path) + QLatin1Char('@') + QString::number(side);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.insert(key, scaledSmooth(QPixmap(QString::fromLatin1(path)), side));
    return it.value();
}

} // namespace

// The ">" of a row: its text alone, without frame or panel in any state.
class OpenButton : public QPushButton
{
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        style()->drawItemText(&painter, rect(), Qt::AlignCenter | Qt::TextShowMnemonic, palette(), isEnabled(), text(),
                              QPalette::ButtonText);
    }
};

UserItem::UserItem(QWidget *parent, const QuorixPC::ServerUserInfo &info)
    : HoverOutlineRow(parent), m_info(info)
{
    setObjectName(QStringLiteral("UserItem"));
    m_openButton = new OpenButton(QStringLiteral(">"), this);
    m_openButton->setObjectName(QStringLiteral("open"));
    m_openButton->setFocusPolicy(Qt::NoFocus);
    connect(m_openButton, &QPushButton::clicked, this, &UserItem::onRightBtnSlot);
    m_openButton->hide();

    if (m_info.admin) {
        m_roleText = tr("管理员");
    } else {
        // Only a non-administrator's row shows the deregistered state; for an administrator
        // is_delete doesn't affect the text.
        m_roleText = m_info.is_delete ? tr("已注销") : tr("用户");
        m_openButton->setVisible(g_config.sessionInfo.isAdmin);
    }
    if (m_info.uid == g_config.currentUser.uid)
        m_currentText = tr("当前使用");
    setAccessibleName(m_info.userName);

    // Needs m_openButton and m_info, and must run here because the signal reports only later
    // changes.
    OnDpiChangedSlot();
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this, &UserItem::OnDpiChangedSlot);
    installEventFilter(this);
}

bool UserItem::opensMember() const
{
    return !m_info.admin && g_config.sessionInfo.isAdmin;
}

void UserItem::OnDpiChangedSlot()
{
    const double s = g_config.dpiScale;
    m_openButton->setFixedSize(DpiScaled(kAvatarSide, s), DpiScaled(kAvatarSide, s));
    m_nameFont = GetDpiFont(s, 50, QString::fromUtf8(kFontFamily));
    m_smallFont = GetDpiFont(s - 0.25, 50, QString::fromUtf8(kFontFamily));
    // Plain text whatever the name holds: a member's name is not markup.
    m_shownName = QFontMetrics(m_nameFont).elidedText(m_info.userName, Qt::ElideMiddle, DpiScaled(kNameWidth, s));
    // The copy has the old scale's size; dropping it makes the next paint scale m_avatar afresh.
    m_scaledAvatar = QPixmap();
    placeOpenButton();
    update();
}

void UserItem::onGetUserAvaterOver(QByteArray picture)
{
    if (picture.isEmpty())
        return;
    // The same checked decoding as the list's own downloads.
    setAvatar(downloadUserAvatat::decode(picture));
}

void UserItem::setAvatar(const QImage &picture)
{
    if (picture.isNull())
        return;
    m_avatar = QPixmap::fromImage(picture);
    m_scaledAvatar = QPixmap();
    update();
}

void UserItem::onRightBtnSlot()
{
    emit rightbtnclicked(m_info.uid, m_info.userName, m_info.is_delete);
}

bool UserItem::eventFilter(QObject *watched, QEvent *event)
{
    // A left click on the button is consumed there and doesn't reach the row, so the member opens
    // once. Going through click() gives both ways the same path to onRightBtnSlot().
    if (watched == this && event->type() == QEvent::MouseButtonRelease && opensMember())
        m_openButton->click();
    return QWidget::eventFilter(watched, event);
}

void UserItem::resizeEvent(QResizeEvent *event)
{
    HoverOutlineRow::resizeEvent(event);
    placeOpenButton();
}

void UserItem::placeOpenButton()
{
    // Uses the button's present width, so it must follow setFixedSize(). A 30 px button in a 400 x
    // 60 row lands at x = 400 - 9 - 30 = 361, y = 15.
    const int side = m_openButton->width();
    m_openButton->move(width() - kMargin - side, (height() - side) / 2);
}

void UserItem::paintEvent(QPaintEvent *event)
{
    HoverOutlineRow::paintEvent(event);
    const double s = g_config.dpiScale;
    const int avatarSide = DpiScaled(kAvatarSide, s);
    const int textHeight = DpiScaled(kTextHeight, s);
    QPainter painter(this);

    const QRect avatarRect(kMargin, (height() - avatarSide) / 2, avatarSide, avatarSide);
    if (m_avatar.isNull()) {
        painter.drawPixmap(avatarRect.topLeft(), sharedPicture(kDefaultHead, avatarSide));
    } else {
        if (m_scaledAvatar.isNull())
            m_scaledAvatar = scaledSmooth(m_avatar, avatarSide);
        painter.drawPixmap(avatarRect.topLeft(), m_scaledAvatar);
    }
    // Drawn after the picture, so the frame lies on top of it.
    painter.drawPixmap(avatarRect.topLeft(), sharedPicture(kRoundFrame, avatarSide));

    // The name and the role share the height left by the margins; what they leave over goes in
    // equal parts above, between and below them.
    const int spare = height() - 2 * kMargin - 2 * textHeight - kSpacing;
    const int textX = kMargin + avatarSide + kSpacing;
    // With 18 px texts a 60 px row leaves spare = 0: name at 9, role at 33. At 66 px spare is 6:
    // name at 11, role at 37, ending at 55 with 11 left below.
    const int nameY = kMargin + spare / 3;
    const int roleY = nameY + textHeight + kSpacing + spare / 3;
    painter.setPen(kTextColor);
    painter.setFont(m_nameFont);
    painter.drawText(QRect(textX, nameY, DpiScaled(kNameWidth, s), textHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     m_shownName);
    painter.setFont(m_smallFont);
    painter.drawText(QRect(textX, roleY, DpiScaled(kRoleWidth, s), textHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     m_roleText);
    if (!m_currentText.isEmpty()) {
        painter.setPen(kCurrentColor);
        // Starts after the full name column, however short the name is, so the text lines up
        // across rows.
        painter.drawText(QRect(textX + DpiScaled(kNameWidth, s) + kNameToCurrent, nameY, DpiScaled(kCurrentWidth, s),
                               textHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, m_currentText);
    }
}
