/*
 * Shows the account's boxes as rows in a modal dialog and connects the client to the one chosen. A
 * row's touse signal starts OnToUse(), which drives the connection steps one after another and
 * ends by writing the box to g_config and accepting the dialog. The steps wait in nested event
 * loops, so after each wait the code checks that the dialog still exists before it touches a
 * member. m_bConnecting keeps a second choice and an ordinary close out during a run, and
 * m_bRestoreTunnel makes mayClose() send the tunnel back after a failed switch.
 */
#include "LoginDevWidget.h"

#include "CommonUtils.h"
#include "DarkScrollBar.h"
#include "DevItem.h"
#include "DialogFrame.h"
#include "DpiPicture.h"
#include "GlobalConfig.h"
#include "GlobalReqMgrTools.h"
#include "LoginHost.h"
#include "M2mThread.h"
#include "MyPasswordDialog.h"
#include "MyRelaySingleton.h"
#include "SPushButton.h"
#include "AccountFont.h"
#include "TitleBar.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

const char kJoinStyle[] =
    "QPushButton{text-align:right; padding-right:5px; border: none; color: #267FF7;background-color:transparent;"
    "text-decoration: underline; }QPushButton:hover { border: none; color: #267FF7;background-color: transparent;"
    "text-decoration: underline; }QPushButton:pressed{  border: none;color: #267FF7;background-color: transparent;"
    "text-decoration: underline; }QPushButton:!enabled{color: #9a9a9a;border:none;}";

bool sameTunnel(const QuorixPC::M2mInfo &a, const QuorixPC::M2mInfo &b)
{
    // Only sid and domain decide: two records with the same pair count as one tunnel even when
    // other fields, such as sn, differ.
    return a.sid == b.sid && a.domain == b.domain;
}

} // namespace

LoginDevWidget::LoginDevWidget(QWidget *parent, QList<QuorixPC::DevInfo> devices, int mode, LoginHost *mainWidget)
    : SDragableShadowWidget(parent), m_devList(std::move(devices)), m_nUseMode(qint8(mode)), m_pMainWidget(mainWidget)
{
    setDragHeight(31);
    setShadowWidth(1);
    setAccessibleName(tr("设备列表"));
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(mode == LoginUse ? QStringLiteral("LoginUse") : QStringLiteral("ChangeUse"));
    resize(450, 280);

    TitleBar::Options title;
    title.margins = QMargins(11, 1, 10, 0);
    title.spacing = 10;
    const TitleBar bar = TitleBar::build(this, title);
    m_pTitleWidget = bar.bar;
    m_pTitleLabel = bar.title;
    m_pCloseBtn = bar.close;
    m_pTitleLabel->setStyleSheet(QStringLiteral("color: #DFDCE1;"));

    m_pDevListWidget = new QListWidget(this);
    m_pDevListWidget->setObjectName(QStringLiteral("devices"));
    m_pDevListWidget->setFrameShape(QFrame::NoFrame);
    m_pDevListWidget->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // OnDpiResize() reads this spacing back for the list's height, so a change here also changes
    // how tall the dialog gets.
    m_pDevListWidget->setSpacing(5);
    m_pDevListWidget->setFocusPolicy(Qt::NoFocus);
    m_pDevListWidget->verticalScrollBar()->setContextMenuPolicy(Qt::NoContextMenu);
    buildRows();

    m_pJoinOtherBtn = new QPushButton(this);
    m_pJoinOtherBtn->setObjectName(QStringLiteral("joinOther"));
    m_pJoinOtherBtn->setFlat(false);
    m_pJoinOtherBtn->setFixedHeight(30);
    m_pJoinOtherBtn->setStyleSheet(QString::fromLatin1(kJoinStyle));
    connect(m_pJoinOtherBtn, &QPushButton::clicked, this, &LoginDevWidget::OnJoinOtherBtnClickedSlot);

    auto *listLayout = new QVBoxLayout;
    listLayout->setSpacing(10);
    listLayout->setContentsMargins(10, 5, 10, 5);
    listLayout->addWidget(m_pDevListWidget);
    auto *buttonLayout = new QHBoxLayout;
    buttonLayout->setContentsMargins(10, 0, 20, 5);
    buttonLayout->addStretch();
    buttonLayout->addWidget(m_pJoinOtherBtn, 0, Qt::AlignRight);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_pTitleWidget);
    layout->addLayout(listLayout);
    layout->addStretch();
    layout->addLayout(buttonLayout);

    m_pTitleLabel->setText(tr("我的") + QStringLiteral("Tessaro"));
    m_pJoinOtherBtn->setText(tr("加入其他%1服务器").arg(QStringLiteral("Tessaro")));

    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnQuitSignal, this, &LoginDevWidget::OnForceCloseSlot);
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this, &LoginDevWidget::OnDpiResize);
    // Comes last because it sizes and styles the widgets created above and counts the rows already
    // in the list.
    OnDpiResize();
}

LoginDevWidget::~LoginDevWidget() = default;

void LoginDevWidget::buildRows()
{
    // The box in use is compared by tunnel, and only in ChangeUse: after sign-in no row starts out
    // marked as current.
    const QuorixPC::M2mInfo &inUse = g_config.currentUser.device;
    for (const QuorixPC::DevInfo &device : qAsConst(m_devList)) {
        auto *row = new DevItem(this, device, m_nUseMode);
        connect(row, &DevItem::touse, this, &LoginDevWidget::OnToUse);
        auto *item = new QListWidgetItem(m_pDevListWidget);
        m_pDevListWidget->setItemWidget(item, row);
        if (m_nUseMode == ChangeUse && sameTunnel(device.m2m, inUse)) {
            row->setCurrent(true);
            m_pCurrentItem = row;
        }
    }
}

QList<DevItem *> LoginDevWidget::rows() const
{
    QList<DevItem *> result;
    for (int i = 0; i < m_pDevListWidget->count(); ++i)
        result << qobject_cast<DevItem *>(m_pDevListWidget->itemWidget(m_pDevListWidget->item(i)));
    return result;
}

void LoginDevWidget::setConnectedTunnel(const QuorixPC::M2mInfo &tunnel)
{
    // Only the tunnel part is filled in, which is enough for OnToUse() to skip m2mConnect(); the
    // serial in connectedDevice() is not set by it.
    m_curDevInfo.m2m = tunnel;
}

void LoginDevWidget::OnDpiResize()
{
    const double s = g_config.dpiScale;
    // The list is as tall as the rows it shows (two at most; more scroll), each row with the
    // list's spacing above and below it; the dialog grows with it, never below its usual height.
    const int rowHeight = int(97 * s);
    // An empty list still takes the height of one row. At scale 1.0 with spacing 5 a row needs 97
    // + 2 * 5 = 107, so two or more rows give a list of 214.
    const int rowsInSight = qBound(1, m_pDevListWidget->count(), kRowsInSight);
    const int listHeight = rowsInSight * (rowHeight + 2 * m_pDevListWidget->spacing());
    // The outer margins, the title bar, the list's margins, and the join button with its margin.
    const int aroundList = 2 + DpiScaled(35, s) + 10 + DpiScaled(20, s) + 5;
    // At scale 1.0, if DpiScaled() leaves values as they are, the surroundings take 2 + 35 + 10 +
    // 20 + 5 = 72. One row gives 72 + 107 = 179 and the height stays 280; two give 72 + 214 = 286
    // and the dialog grows.
    setFixedSize(DpiScaled(424, s), qMax(DpiScaled(280, s), aroundList + listHeight));
    m_pTitleWidget->setFixedHeight(DpiScaled(35, s));
    m_pTitleLabel->setFixedSize(DpiScaled(200, s), DpiScaled(20, s));
    m_pJoinOtherBtn->setFixedSize(DpiScaled(200, s), DpiScaled(20, s));
    m_pDevListWidget->setFixedHeight(listHeight);
    m_pDevListWidget->setStyleSheet(
        QStringLiteral("QListWidget{ background-color:#333134; } QListWidget::item{ background-color:#242224;height:%1px; }")
            .arg(rowHeight));
    // The scroll bar in the dialog's dark colours, as in the main window's lists. Its own sheet:
    // given through the list's, it stayed light once the login window's sheet was above it.
    m_pDevListWidget->verticalScrollBar()->setStyleSheet(DarkScrollBar::styleSheet(s));
    for (int i = 0; i < m_pDevListWidget->count(); ++i)
        m_pDevListWidget->item(i)->setSizeHint(QSize(0, rowHeight));
    const bool large = s > 1.5;
    m_pCloseBtn->setNormalPixmap(large ? QStringLiteral(":/title/Title/close_2x.png") : QStringLiteral(":/title/Title/close.png"));
    m_pCloseBtn->setHoverPixmap(large ? QStringLiteral(":/title/Title/close_h_2x.png") : QStringLiteral(":/title/Title/close_h.png"));
    m_pCloseBtn->setPressedPixmap(large ? QStringLiteral(":/title/Title/close_p_2x.png") : QStringLiteral(":/title/Title/close_p.png"));
    const QFont font = GetDpiFont(s, 57, QString::fromUtf8(kFontFamily));
    m_pTitleLabel->setFont(font);
    m_pJoinOtherBtn->setFont(font);
}

void LoginDevWidget::paintEvent(QPaintEvent *event)
{
    SDragableShadowWidget::paintEvent(event);
    DialogFrame::Look look;
    look.outline = DialogFrame::Outline::OnePixelIn;
    look.bandHeight = DpiScaled(35, g_config.dpiScale);
    DialogFrame::paint(this, look);
}

void LoginDevWidget::setConnecting(bool busy)
{
    // The flag does more than the disabled widgets: OnToUse() returns on it and mayClose()
    // refuses, which also covers the Esc key.
    m_bConnecting = busy;
    m_pCloseBtn->setEnabled(!busy);
    m_pJoinOtherBtn->setEnabled(!busy);
    m_pDevListWidget->setEnabled(!busy);
}

void LoginDevWidget::OnToUse(QVariant v)
{
    // The row comes from sender(), so this slot works only when a DevItem's signal calls it; a
    // direct call returns here.
    auto *row = qobject_cast<DevItem *>(sender());
    if (!row || m_bConnecting)
        return;
    // Every step below waits in a nested event loop; the dialog's owner may go away meanwhile.
    QPointer<LoginDevWidget> self(this);
    QPointer<DevItem> rowAlive(row);
    GlobalReqMgrTools *tools = GlobalReqMgrTools::instance();
    setConnecting(true);
    const QuorixPC::DevInfo device = v.value<QuorixPC::DevInfo>();

    // Tunnel step.
    row->setStatusText(tr("正在连接设备……"));
    // Choosing the same box again after a failed login or password goes straight to the login,
    // because m_curDevInfo already names its tunnel.
    if (!sameTunnel(device.m2m, m_curDevInfo.m2m)) {
        const bool opened = tools->m2mConnect(device.m2m.sid, device.m2m.domain);
        if (!self || m_bForceClosed)
            return;
        if (!opened) {
            // After sign-in the remembered tunnel is forgotten, so the next choice does not skip
            // m2mConnect(). When switching, the flag makes mayClose() return to the box in use.
            if (m_nUseMode == LoginUse) {
                m_curDevInfo.m2m.sid.clear();
                m_curDevInfo.m2m.domain.clear();
            } else {
                m_bRestoreTunnel = true;
            }
            if (rowAlive)
                row->showResult(false, QString());
            setConnecting(false);
            return;
        }
        // Requests to the box now go to this machine's end of the tunnel. A skipped tunnel step
        // leaves the address and port from the earlier opening in place.
        g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
        // The port the tunnel thread holds: the preferred one unless another program had it.
        g_config.sessionInfo.port = QString::number(TunnelControl::current()->localPort());
    }
    // Remembered before the login, as checkAccessPassword() takes the serial from here and a retry
    // compares its tunnel with this one.
    m_curDevInfo = device;

    // Device login step.
    row->setStatusText(tr("正在登录设备……"));
    QString message;
    const bool loggedIn = tools->loginDevice(message);
    if (!self)
        return;
    if (!loggedIn) {
        setConnecting(false);
        if (rowAlive)
            row->showResult(false, QString());
        // The tunnel points at the new box although the switch has failed, so closing has to bring
        // the old one back.
        if (m_nUseMode == ChangeUse)
            m_bRestoreTunnel = true;
        return;
    }
    // A forced close leaves m_bConnecting set; that holds nothing up, because mayClose() looks at
    // m_bForceClosed first.
    if (m_bForceClosed)
        return;

    // Access-password step.
    const bool passed = checkAccessPassword(row);
    if (!self)
        return;
    if (!passed) {
        if (m_nUseMode == ChangeUse)
            m_bRestoreTunnel = true;
        setConnecting(false);
        if (rowAlive)
            row->showResult(false, QString());
        return;
    }

    // Backup-client step.
    message.clear();
    QString whatToDo;
    const bool registered = tools->checkBackupClient(message, &whatToDo);
    if (!self)
        return;
    if (!registered) {
        if (m_nUseMode == ChangeUse)
            m_bRestoreTunnel = true;
        if (rowAlive)
            row->showResult(false, message, whatToDo);
        setConnecting(false);
        return;
    }
    if (m_bForceClosed)
        return;

    // Commit.
    if (rowAlive)
        row->showResult(true, QString());
    setConnecting(false);
    // An earlier failed try may have set this; the new box is now the one in use, so nothing is to
    // be restored.
    m_bRestoreTunnel = false;
    g_config.currentUser.device = device.m2m;
    // The device list's entry names the box by its own serial; keep it when the tunnel part lacks it.
    if (g_config.currentUser.device.sn.isEmpty())
        g_config.currentUser.device.sn = device.sn;
    // Read after the fallback above, so lastSN is the serial that was filled in when the tunnel
    // part had none.
    g_config.lastSN = g_config.currentUser.device.sn;
    g_config.sessionInfo.device = device;
    g_config.loadUserBackupSettings();
    g_config.saveCurrentUser();
    g_config.save();
    // The answer is not looked at: the dialog is accepted whether or not the user list could be
    // read.
    tools->getUserList();
    if (!self)
        return;
    accept();
}

bool LoginDevWidget::checkAccessPassword(DevItem *row)
{
    QPointer<LoginDevWidget> self(this);
    QPointer<DevItem> rowAlive(row);
    QString salt;
    const bool read = GlobalReqMgrTools::instance()->getPinInfo(salt, m_curDevInfo.sn);
    // An unreadable password state counts as not passed; only a successful read with an empty salt
    // lets the box through without asking.
    if (!self || m_bForceClosed || !read)
        return false;
    if (salt.isEmpty())
        return true;
    QPointer<MyPasswordDialog> password = new MyPasswordDialog(this, MyPasswordDialog::AccessPassword, m_curDevInfo.sn);
    password->setSalt(salt);
    const bool accepted = password->exec() == QDialog::Accepted;
    delete password.data();
    if (!self || m_bForceClosed || !accepted)
        return false;
    // The old mark goes first, so choosing the row that is already current leaves it marked in the
    // end.
    if (m_nUseMode == ChangeUse && rowAlive) {
        if (m_pCurrentItem)
            m_pCurrentItem->setCurrent(false);
        m_pCurrentItem = row;
        m_pCurrentItem->setCurrent(true);
    }
    return true;
}

void LoginDevWidget::OnJoinOtherBtnClickedSlot()
{
    QPointer<LoginDevWidget> self(this);
    QPointer<MyPasswordDialog> dialog = new MyPasswordDialog(this, MyPasswordDialog::InvitationCode, QString());
    const int result = dialog->exec();
    delete dialog.data();
    if (!self)
        return;
    if (result == QDialog::Accepted)
        reloadDevices();
}

void LoginDevWidget::reloadDevices()
{
    m_devList.clear();
    // Cleared before the rows go, or checkAccessPassword() would later call setCurrent() on a
    // deleted row.
    m_pCurrentItem = nullptr;
    while (m_pDevListWidget->count() > 0) {
        QListWidgetItem *item = m_pDevListWidget->takeItem(0);
        delete m_pDevListWidget->itemWidget(item);
        delete item;
    }
    QString unused;
    QPointer<LoginDevWidget> self(this);
    GlobalReqMgrTools::instance()->getDeviceList(m_devList, unused);
    if (!self)
        return;
    // The new count of rows can change the dialog's height, so OnDpiResize() follows and also
    // gives the new items their size hints.
    buildRows();
    OnDpiResize();
}

void LoginDevWidget::OnForceCloseSlot()
{
    // Set before close(), since closeEvent() asks mayClose(); a sequence still waiting sees it
    // when its call returns.
    m_bForceClosed = true;
    close();
}

bool LoginDevWidget::mayClose()
{
    // The order matters: a forced close or a quitting application wins over a running sequence and
    // leaves the tunnel as it is.
    if (m_bForceClosed || (m_pMainWidget && m_pMainWidget->isQuitting()))
        return true;
    if (m_bConnecting)
        return false;
    if (m_bRestoreTunnel) {
        // Back to the box in use; the tunnel thread carries out one re-open for both orders a
        // window close gives.
        if (TunnelControl *tunnel = TunnelControl::current()) {
            tunnel->setServer(g_config.currentUser.device.sid, g_config.currentUser.device.domain);
            tunnel->ReConnect();
        }
    }
    return true;
}

void LoginDevWidget::closeEvent(QCloseEvent *event)
{
    if (!mayClose()) {
        event->ignore();
        return;
    }
    SDragableShadowWidget::closeEvent(event);
}

void LoginDevWidget::reject()
{
    // Esc arrives here without a close event, so the check is needed in both places.
    if (!mayClose())
        return;
    SDragableShadowWidget::reject();
}
