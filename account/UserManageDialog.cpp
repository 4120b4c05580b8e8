#include "UserManageDialog.h"

#include "Analytics.h"
#include "AvatarDownloadQueue.h"
#include "AppDownWidget.h"
#include "CommonUtils.h"
#include "DeviceItem.h"
#include "DialogFrame.h"
#include "DpiPicture.h"
#include "GetUserListFromServer.h"
#include "GlobalConfig.h"
#include "ListRecords.h"
#include "MyRelaySingleton.h"
#include "PlainText.h"
#include "SMessageBox.h"
#include "SPushButton.h"
#include "StartRequest.h"
#include "TitleBar.h"
#include "UserItem.h"
#include "delDeviceUser.h"
#include "delUserDevices.h"
#include "getUserDevices.h"
#include "AccountFont.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QPushButton>
#include <QScrollBar>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const char kUserManageTipIcon[] = ":/common/Common/tip.png";
const char kLinkStyle[] =
    "QPushButton{text-align:right; padding-right:5px; border: none; color: #267FF7;background-color:transparent;"
    "text-decoration: underline; }"
    "QPushButton:hover{text-align:right; padding-right:5px; border: none; color: #267FF7;"
    "background-color:transparent;text-decoration: underline; }"
    "QPushButton:pressed{text-align:right; padding-right:5px; border: none; color: #267FF7;"
    "background-color:transparent;text-decoration: underline; }"
    "QPushButton:!enabled{color: #9a9a9a;border:none;}";
const char kBlueStyle[] =
    "QPushButton{padding: -2;color: #DFDCE1;border: none;background: #4A81FD;}QPushButton:hover{padding: -2;"
    "color: #DFDCE1;border: 1px solid #496DE8;background: #496DE8;}QPushButton:pressed{padding: -2;color: #DFDCE1;"
    "border: none;background: #478FFF;}";
const char kDisabledStyle[] = "QPushButton:disabled{padding: -2;color: #DFDCE1;border: none;background: #403E42;}";
// The list's item spacing (around each item, so twice between two rows) and row height (before
// scaling), which place the rows.
constexpr int kListSpacing = 5;
constexpr int kRowHeight = 60;
// The dialog's text colour, and the member list's background and item panels.
const QColor kUserManageTextColor(0xDF, 0xDC, 0xE1);
const QColor kListColor(0x33, 0x31, 0x34);
const QColor kItemColor(0x24, 0x22, 0x24);
const char kUserManageLabelStyle[] = "QLabel{color:#DFDCE1;}";

// Time given to making rows per turn of the event loop once the visible ones are in, and the pause
// between two turns (the first comes right after the first paint): the window keeps answering
// while a box with hundreds of members fills its list, an avatar that arrives meanwhile waits at
// most a turn to be shown, and on a busy machine the rows nobody sees yet leave the processor to
// the avatar downloads most of the time.
constexpr qint64 kRowsPerTurnNs = 500 * 1000;
constexpr int kPauseBetweenTurnsMs = 3;

QListWidget *makeList(QWidget *parent, const QString &name)
{
    auto *list = new QListWidget(parent);
    list->setObjectName(name);
    list->setFrameShape(QFrame::NoFrame);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setSpacing(kListSpacing);
    list->setFocusPolicy(Qt::NoFocus);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->verticalScrollBar()->setContextMenuPolicy(Qt::NoContextMenu);
    return list;
}

// Deletes every row widget with its item; QListWidget::clear() would leave the widgets to the
// viewport until the dialog goes.
void emptyList(QListWidget *list)
{
    while (list->count() > 0) {
        QListWidgetItem *item = list->takeItem(0);
        delete list->itemWidget(item);
        delete item;
    }
}

} // namespace

// Paints each member item's panel and gives it the row height. The member list has no style
// sheet: under one, every row widget made for hundreds of members (and its button) would be
// styled through the sheet's rules, which made a row three times as costly to make.
class MemberItemPanel : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    int rowHeight = 60;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        painter->fillRect(option.rect, kItemColor);
    }
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(rowHeight);
        return size;
    }
};

UserManageDialog::UserManageDialog(QWidget *parent)
    : SDragableShadowWidget(parent)
{
    setDragHeight(31);
    setShadowWidth(1);
    resize(424, 284);
    setAccessibleName(tr("用户管理"));
    setAttribute(Qt::WA_TranslucentBackground);

    TitleBar::Options title;
    title.titleName = QStringLiteral("title");
    title.titleColour = kUserManageTextColor;
    title.closeAlignment = Qt::Alignment();
    title.closeFocus = Qt::NoFocus;
    const TitleBar bar = TitleBar::build(this, title);
    m_titleBand = bar.bar;
    m_titleLabel = bar.title;
    m_closeButton = bar.close;

    m_userList = makeList(this, QStringLiteral("members"));
    QPalette listPalette = m_userList->palette();
    listPalette.setColor(QPalette::Base, kListColor);
    m_userList->setPalette(listPalette);
    m_memberPanel = new MemberItemPanel(m_userList);
    m_userList->setItemDelegate(m_memberPanel);
    // Every member row has the same size: the list lays out hundreds of them without asking each.
    m_userList->setUniformItemSizes(true);
    m_rowTimer = new QTimer(this);
    m_rowTimer->setInterval(kPauseBetweenTurnsMs);
    connect(m_rowTimer, &QTimer::timeout, this, &UserManageDialog::makeNextRows);
    m_userList->viewport()->installEventFilter(this);
    connect(m_userList->verticalScrollBar(), &QScrollBar::valueChanged, this, &UserManageDialog::makeRowsInView);
    m_deviceList = makeList(this, QStringLiteral("clients"));
    m_deviceList->hide();
    auto *listLayout = new QVBoxLayout;
    listLayout->setSpacing(10);
    listLayout->setContentsMargins(10, 0, 10, 10);
    listLayout->addWidget(m_userList, 1);
    listLayout->addWidget(m_deviceList, 1);

    m_inviteButton = new QPushButton(this);
    m_inviteButton->setObjectName(QStringLiteral("invite"));
    m_inviteButton->setFlat(false);
    m_inviteButton->setStyleSheet(QString::fromUtf8(kLinkStyle));
    connect(m_inviteButton, &QPushButton::clicked, this, &UserManageDialog::OnInviteBtnClickedSlot);
    m_hintLabel = new QLabel(tr("选择需要删除数据的客户端,需要保留数据则不勾选"), this);
    m_hintLabel->setPalette(m_titleLabel->palette());
    m_hintLabel->setObjectName(QStringLiteral("hint"));
    m_hintLabel->setContentsMargins(20, 0, 0, 0);
    m_hintLabel->setAlignment(Qt::AlignVCenter);
    m_hintLabel->hide();
    m_deregisterButton = new QPushButton(tr("注销该用户"), this);
    m_deregisterButton->setObjectName(QStringLiteral("deregister"));
    m_deregisterButton->setStyleSheet(QString::fromUtf8(kBlueStyle));
    m_deregisterButton->hide();
    connect(m_deregisterButton, &QPushButton::clicked, this, &UserManageDialog::onDelUserDev);
    m_deleteButton = new QPushButton(this);
    m_deleteButton->setObjectName(QStringLiteral("delete"));
    m_deleteButton->setStyleSheet(QString::fromUtf8(kBlueStyle) + QString::fromUtf8(kDisabledStyle));
    m_deleteButton->hide();
    connect(m_deleteButton, &QPushButton::clicked, this, &UserManageDialog::onDelData);
    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(10, 0, 20, 10);
    bottom->addWidget(m_deregisterButton);
    bottom->addStretch();
    bottom->addWidget(m_inviteButton);
    bottom->addWidget(m_deleteButton);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_titleBand, 0, Qt::AlignTop);
    layout->addStretch(1);
    layout->addWidget(m_hintLabel);
    layout->addLayout(listLayout);
    layout->addStretch(2);
    layout->addLayout(bottom);

    OnDipChangedSlot();
    m_inviteButton->setText(tr("邀请其他用户"));
    m_titleLabel->setText(tr("用户管理"));

    startRequest(new GetUserListFromServer, this, &GetUserListFromServer::myfinished,
                 &UserManageDialog::onUpDateUserListOver, &GetUserListFromServer::myerror,
                 &UserManageDialog::onUpDateUserListError);

    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this,
            &UserManageDialog::OnDipChangedSlot);
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnQuitSignal, this, &QWidget::close);
    if (!g_config.sessionInfo.isAdmin)
        m_inviteButton->hide();
}

QList<UserItem *> UserManageDialog::userRows() const
{
    QList<UserItem *> rows;
    for (int i = 0; i < m_userList->count(); ++i)
        rows << qobject_cast<UserItem *>(m_userList->itemWidget(m_userList->item(i)));
    return rows;
}

QList<DeviceItem *> UserManageDialog::deviceRows() const
{
    QList<DeviceItem *> rows;
    for (int i = 0; i < m_deviceList->count(); ++i)
        rows << qobject_cast<DeviceItem *>(m_deviceList->itemWidget(m_deviceList->item(i)));
    return rows;
}

void UserManageDialog::OnDipChangedSlot()
{
    const double s = g_config.dpiScale;
    m_titleBand->setFixedHeight(DpiScaled(30, s));
    m_titleLabel->setFixedSize(DpiScaled(200, s), DpiScaled(20, s));
    setFixedSize(DpiScaled(424, s), DpiScaled(284, s));
    m_userList->setFixedSize(DpiScaled(404, s), DpiScaled(200, s));
    m_deviceList->setFixedSize(DpiScaled(404, s), DpiScaled(180, s));
    for (QPushButton *button : {m_inviteButton, m_deregisterButton, m_deleteButton})
        button->setFixedSize(DpiScaled(100, s), DpiScaled(30, s));
    m_hintLabel->setFixedSize(DpiScaled(360, s), DpiScaled(18, s));
    m_memberPanel->rowHeight = DpiScaled(kRowHeight, s);
    // The list asks its items' height again.
    emit m_memberPanel->sizeHintChanged(QModelIndex());
    const QString listStyle = QStringLiteral("QListWidget{ background-color:#333134; } QListWidget::item{ "
                                             "background-color:#242224;height:%1px; }")
                                  .arg(DpiScaled(kRowHeight, s));
    m_deviceList->setStyleSheet(listStyle + QString::fromLatin1(kUserManageLabelStyle));
    const bool small = s <= 1.5;
    m_closeButton->setNormalPixmap(small ? QStringLiteral(":/title/Title/close.png") : QStringLiteral(":/title/Title/close_2x.png"));
    m_closeButton->setHoverPixmap(small ? QStringLiteral(":/title/Title/close_h.png") : QStringLiteral(":/title/Title/close_h_2x.png"));
    m_closeButton->setPressedPixmap(small ? QStringLiteral(":/title/Title/close_p.png") : QStringLiteral(":/title/Title/close_p_2x.png"));
    const QFont buttonFont = GetDpiFont(s, 57, QString::fromUtf8(kFontFamily));
    for (QWidget *w : std::initializer_list<QWidget *>{m_inviteButton, m_deregisterButton, m_deleteButton, m_titleLabel})
        w->setFont(buttonFont);
    m_hintLabel->setFont(GetDpiFont(s, 50, QString::fromUtf8(kFontFamily)));
}

void UserManageDialog::OnInviteBtnClickedSlot()
{
    TrackAnalyticsEvent(QStringLiteral("appaction"), QStringLiteral("invite"),
                        {{QStringLiteral("13"), QStringLiteral("邀请")}});
    AppDownWidget invitation(this);
    // Its texts in the dialog's colour.
    invitation.setStyleSheet(QString::fromLatin1(kUserManageLabelStyle));
    invitation.exec();
}

void UserManageDialog::onUpDateUserListOver(QVariant list)
{
    m_rowTimer->stop();
    m_restAfterPaint = false;
    emptyList(m_userList);
    const QuorixPC::ServerUserList members = list.value<QuorixPC::ServerUserList>();
    m_members.clear();
    m_members.reserve(members.size());
    for (const QuorixPC::ServerUserInfo &member : members)
        if (member.admin)
            m_members << member;
    for (const QuorixPC::ServerUserInfo &member : members)
        if (!member.admin)
            m_members << member;
    m_rowsMade = 0;
    m_rowOfMember.clear();
    m_earlyAvatars.clear();
    // The avatars are asked for now, in list order, not as the rows are made: the downloads run
    // while the rows are being made, and a row made later takes its picture from those that came.
    for (int i = 0; i < m_members.size(); ++i) {
        const QString memberUid = m_members.at(i).uid;
        m_rowOfMember.insert(memberUid, i);
        AvatarDownloadQueue::instance()->fetch(memberUid, this, [this, memberUid](QImage picture) {
            avatarArrived(memberUid, picture);
        });
    }
    // Every member gets its item at once, so the scroll bar is right from the start; a row's
    // widget (its labels, fonts and avatar download) is what costs, so only the rows in view and
    // one view more are made before the list shows. The list paints once, when they are in.
    m_userList->setUpdatesEnabled(false);
    for (int i = 0; i < m_members.size(); ++i)
        new QListWidgetItem(m_userList);
    makeRowsUpTo(2 * rowsPerView());
    m_userList->setUpdatesEnabled(true);
    m_restAfterPaint = !allRowsMade();
}

bool UserManageDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Seen before the paint itself: the first turn comes right after it, the next ones a pause
    // apart.
    if (watched == m_userList->viewport() && event->type() == QEvent::Paint && m_restAfterPaint) {
        m_restAfterPaint = false;
        QTimer::singleShot(0, this, [this] {
            if (!allRowsMade())
                makeNextRows();
        });
        m_rowTimer->start();
    }
    return SDragableShadowWidget::eventFilter(watched, event);
}

int UserManageDialog::rowPitch()
{
    return DpiScaled(kRowHeight, g_config.dpiScale) + 2 * kListSpacing;
}

int UserManageDialog::rowsPerView() const
{
    // The list's own height: its viewport is laid out only once the dialog shows, and the reply
    // may come first.
    return m_userList->height() / rowPitch() + 2;
}

void UserManageDialog::makeRowsUpTo(int end)
{
    end = std::min(end, int(m_members.size()));
    for (; m_rowsMade < end; ++m_rowsMade) {
        // Made in the list's viewport, where they stay: made elsewhere, each would be styled
        // twice.
        auto *row = new UserItem(m_userList->viewport(), m_members.at(m_rowsMade));
        connect(row, &UserItem::rightbtnclicked, this, &UserManageDialog::onRightClicked);
        m_userList->setItemWidget(m_userList->item(m_rowsMade), row);
        const auto early = m_earlyAvatars.find(m_members.at(m_rowsMade).uid);
        if (early != m_earlyAvatars.end()) {
            row->setAvatar(early.value());
            m_earlyAvatars.erase(early);
        }
    }
    if (allRowsMade())
        m_rowTimer->stop();
}

void UserManageDialog::avatarArrived(const QString &memberUid, const QImage &picture)
{
    const int row = m_rowOfMember.value(memberUid, -1);
    if (row < 0 || picture.isNull())
        return;
    if (row < m_rowsMade) {
        if (auto *item = qobject_cast<UserItem *>(m_userList->itemWidget(m_userList->item(row))))
            item->setAvatar(picture);
    } else {
        m_earlyAvatars.insert(memberUid, picture);
    }
}

void UserManageDialog::makeNextRows()
{
    QElapsedTimer turn;
    turn.start();
    do
        makeRowsUpTo(m_rowsMade + 1);
    while (!allRowsMade() && turn.nsecsElapsed() < kRowsPerTurnNs);
}

void UserManageDialog::makeRowsInView()
{
    if (allRowsMade())
        return;
    const int bottom = m_userList->verticalScrollBar()->value() + m_userList->height();
    makeRowsUpTo(bottom / rowPitch() + 2);
}

void UserManageDialog::onUpDateUserListError(int, QString)
{
    // The list stays empty; the dialog has nothing better to offer than an empty page.
}

void UserManageDialog::onRightClicked(QString memberUid, QString name, bool isDeleted)
{
    uid = memberUid;
    userName = name;
    isDelete = isDeleted;
    startRequest(new getUserDevices(memberUid), this, &getUserDevices::myfinished, &UserManageDialog::onGetUserDevices,
                 &getUserDevices::myerror, &UserManageDialog::onGetUserDeviceError);
}

void UserManageDialog::onGetUserDevices(QVariant list)
{
    emptyList(m_deviceList);
    for (const QuorixPC::UserDeviceInfo &client : list.value<QuorixPC::UserDeviceInfoList>()) {
        auto *row = new DeviceItem(this, client);
        auto *item = new QListWidgetItem(m_deviceList);
        m_deviceList->setItemWidget(item, row);
    }
    m_inviteButton->hide();
    m_userList->hide();
    m_deviceList->show();
    m_deleteButton->show();
    m_hintLabel->show();
    if (isDelete) {
        PlainText::setText(m_titleLabel, PlainText::shown(userName) + tr("(已注销)"));
        m_deleteButton->setText(tr("删除数据"));
        m_deregisterButton->hide();
    } else {
        PlainText::setText(m_titleLabel, PlainText::shown(userName));
        m_deregisterButton->show();
        m_deleteButton->setText(tr("仅删除客户端"));
    }
}

void UserManageDialog::onGetUserDeviceError(QString)
{
    SMessageBox::showMessage(this, tr("提示"), tr("获取用户设备列表失败。"), SMessageBox::Confirm,
                             QString::fromLatin1(kUserManageTipIcon));
}

QStringList UserManageDialog::collectCheckedClients(bool *ownChecked)
{
    QStringList uuids;
    m_isShift = true;
    *ownChecked = false;
    for (DeviceItem *row : deviceRows()) {
        if (!row)
            continue;
        if (!row->isChecked()) {
            m_isShift = false;
        } else if (row->uuid() == g_config.sessionInfo.uuid) {
            // This computer's own data is never deleted from here: the box would pull the
            // ground from under the running client.
            *ownChecked = true;
            m_isShift = false;
        } else {
            uuids << row->uuid();
        }
    }
    return uuids;
}

int UserManageDialog::ask(const QString &title, const QString &text)
{
    return SMessageBox::showMessage(this, title, text, SMessageBox::Confirm, QString::fromLatin1(kUserManageTipIcon));
}

void UserManageDialog::onDelUserDev()
{
    bool own = false;
    const QStringList uuids = collectCheckedClients(&own);
    QString text;
    if (own)
        text = tr("确定注销用户“%1”，并删除所选客户端的数据？已忽略当前客户端");
    else if (uuids.isEmpty())
        text = tr("确定注销用户“%1”？");
    else
        text = tr("确定注销用户“%1”，并删除所选客户端的数据？");
    if (ask(tr("注销用户"), text.arg(userName)) != 0)
        return;
    deregister(uuids);
}

void UserManageDialog::deregister(const QStringList &uuids)
{
    startClientDeletion(QStringLiteral("del_user"), uuids, true);
}

void UserManageDialog::startClientDeletion(const QString &cmd, const QStringList &uuids, bool thenRemoveInCloud)
{
    startRequest(new delUserDevices(uid, uuids, cmd), this, &delUserDevices::myfinished,
                 thenRemoveInCloud ? &UserManageDialog::onDelUserDevOver : &UserManageDialog::OnOnlyDelDevOver,
                 &delUserDevices::myerror, &UserManageDialog::onDelUserDevError);
}

void UserManageDialog::onDelData()
{
    bool own = false;
    const QStringList uuids = collectCheckedClients(&own);
    if (uuids.isEmpty()) {
        ask(tr("删除客户端"), own ? tr("您无法删除当前客户端。") : tr("请选择要删除的用户客户端。"));
        return;
    }
    QString title;
    QString text;
    if (isDelete) {
        title = tr("删除数据");
        text = own ? tr("确定删除所选客户端的数据？已忽略当前客户端") : tr("确定删除所选客户端的数据？");
    } else if (m_isShift) {
        // Without clients the member has no way left onto the box: this is a deregistration.
        if (ask(tr("注销用户"), tr("删除所有客户端后用户将被注销")) == 0)
            deregister(uuids);
        return;
    } else {
        title = tr("仅删除客户端");
        text = tr("仅删除客户端不会注销该用户!") + QLatin1Char('\n') +
               (own ? tr("确定删除所选客户端的数据？已忽略当前客户端") : tr("确定删除所选客户端的数据"));
    }
    if (ask(title, text) != 0)
        return;
    startClientDeletion(QStringLiteral("del_uuid"), uuids, m_isShift);
}

void UserManageDialog::onDelUserDevOver()
{
    startRequest(new delDeviceUser(uid, m_isShift ? QStringLiteral("1") : QStringLiteral("0")), this,
                 &delDeviceUser::myfinished, &UserManageDialog::onDelUserDevOver2, &delDeviceUser::myerror,
                 &UserManageDialog::onDelUserDevError2);
}

void UserManageDialog::onDelUserDevError(int, QString)
{
    ask(tr("提示"), tr("删除用户客户端失败。"));
}

void UserManageDialog::onDelUserDevOver2()
{
    ask(tr("提示"), tr("删除设备用户成功。"));
    reject();
}

void UserManageDialog::onDelUserDevError2(int, QString)
{
    ask(tr("提示"), tr("删除用户失败。"));
}

void UserManageDialog::OnOnlyDelDevOver()
{
    onRightClicked(uid, userName, isDelete);
    ask(tr("提示"), tr("删除客户端数据成功。"));
}

void UserManageDialog::paintEvent(QPaintEvent *event)
{
    SDragableShadowWidget::paintEvent(event);
    DialogFrame::Look look;
    look.outline = DialogFrame::Outline::HalfOutside;
    look.bandHeight = DpiScaled(30, g_config.dpiScale);
    DialogFrame::paint(this, look);
}
