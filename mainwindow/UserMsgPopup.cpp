/*
 * Builds and runs a small menu window for the avatar, shows session details in it and sends each
 * menu click to a dialog, the title bar or the main window. showAt scales the window, starts the
 * information requests when the last ones are old enough, and then shows it. From then on a poll
 * timer hides it once neither m_inside nor the title bar's avatarHot flag holds. Long names appear
 * shortened in the value labels, and the tooltips keep the full text that later code reads back.
 * g_config supplies the scale and role and stores which version notice was seen.
 */
#include "UserMsgPopup.h"

#include "AboutDialog.h"
#include "Analytics.h"
#include "CommonUtils.h"
#include "DialogFrame.h"
#include "GlobalConfig.h"
#include "GlobalReqMgrTools.h"
#include "HostInfoThread.h"
#include "ListRecords.h"
#include "LoginDevWidget.h"
#include "MainWidget.h"
#include "MaskWidget.h"
#include "OptionSettingDialog.h"
#include "PlainText.h"
#include "SMessageBox.h"
#include "SessionLifecycle.h"
#include "StartRequest.h"
#include "SystemTray.h"
#include "TessaroSettings.h"
#include "UpdateLinks.h"
#include "UserManageDialog.h"
#include "WorkerThreadHolder.h"
#include "downloadUserAvatat.h"
#include "getBackupMsgThread.h"

#include <QDateTime>
#include <QEventLoop>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHostInfo>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const char kPopupFontFamily[] = "微软雅黑";
const char kEntryStyle[] =
    "QPushButton{padding:-2; color:#DFDCE1; padding: 0px 0px 0px 15px; text-align:left; border:none; "
    "background:#272629;}\t\t\t\t\tQPushButton:hover{padding:-2; padding: 0px 0px 0px 15px; text-align:left; "
    "color:#DFDCE1; border:none; background:#28324D;}\t\t\t\t\tQPushButton:pressed{padding:-2; padding: 0px 0px "
    "0px 15px; text-align:left; color:#DFDCE1; border:none; background:#28324D;}\t\t\t\t\tQPushButton:focus{"
    "outline: none;}";
constexpr int kRefreshThrottleSeconds = 10;
constexpr int kSwitchPauseMs = 10000;

void trackPageView(const QString &action, const QString &value)
{
    TrackAnalyticsEvent(QStringLiteral("pageview"), action, {{QStringLiteral("9"), value}});
}

QFont dpiFont(double scale)
{
    return GetDpiFont(scale, 57, QString::fromUtf8(kPopupFontFamily));
}

} // namespace

UserMsgPopup::UserMsgPopup(QObject *titleBar, MainWidget *mainWidget)
    : SDragableShadowWidget(nullptr)
{
    setWindowFlags(windowFlags() | Qt::WindowFlags(0x12));
    m_titleBar = titleBar;
    m_mainWidget = mainWidget;
    connect(this, &UserMsgPopup::OnDeleteOwnSignal, m_mainWidget, &MainWidget::OnDeleteOwnSlot);

    setAttribute(Qt::WA_TranslucentBackground);
    setShadowWidth(1);
    hide();
    setAccessibleName(tr("设置"));
    // Managed by the window manager like any window, it needs a title of its own to be listed by.
    setWindowTitle(accessibleName());
    setFixedSize(182, 382);
    setMouseTracking(true);

    // The pop-up has no parent window to move with, so a move or resize of the main window would
    // leave it standing away from the avatar.
    connect(m_mainWidget, &SDragableShadowWidget::positionChanged, this, &UserMsgPopup::onMyQuit);
    connect(m_mainWidget, &SDragableShadowWidget::sizeChanged, this, &UserMsgPopup::onMyQuit);

    buildContent();
    updateDpi(g_config.dpiScale);

    m_serverCaption->setText(tr("服务端:"));
    m_thisPcCaption->setText(tr("本机:"));
    m_userCaption->setText(tr("用户:"));
    m_roleCaption->setText(tr("权限:"));
    m_myDevicesButton->setText(tr("我的") + tr("Tessaro"));
    m_usersButton->setText(tr("用户管理"));
    m_optionsButton->setText(tr("选项"));
    m_aboutButton->setText(tr("关于"));
    m_helpButton->setText(tr("帮助"));
    m_deregisterButton->setText(tr("注销"));
    m_logoutButton->setText(tr("登出"));

    m_inside = false;
    // Polls every 100 ms instead of closing on the leave event, because the mouse may be on its
    // way between the avatar and the pop-up. After leaving for good, the 200 ms of m_leaveTimer
    // come first, so the window goes roughly 200 to 300 ms later.
    m_hideCheckTimer = new QTimer(this);
    m_hideCheckTimer->setInterval(100);
    connect(m_hideCheckTimer, &QTimer::timeout, this, [this] {
        if (!m_inside && !titleAvatarHot()) {
            hide();
            m_hideCheckTimer->stop();
        }
    });
    // Works as a one-shot: its first tick clears m_inside and stops it, unless enterEvent stopped
    // it before.
    m_leaveTimer = new QTimer(this);
    m_leaveTimer->setInterval(200);
    connect(m_leaveTimer, &QTimer::timeout, this, [this] {
        m_inside = false;
        m_leaveTimer->stop();
    });
    m_lastRefresh = 0;
    m_updatePending = false;
}

UserMsgPopup::~UserMsgPopup() = default;

void UserMsgPopup::buildContent()
{
    QPalette light = palette();
    light.setColor(QPalette::WindowText, QColor(QStringLiteral("#FBF9FD")));
    QPalette dim = palette();
    dim.setColor(QPalette::WindowText, QColor(QStringLiteral("#838185")));

    auto label = [this](const QString &name, const QPalette &look) {
        auto *l = new QLabel(this);
        l->setObjectName(name);
        l->setPalette(look);
        return l;
    };
    m_serverCaption = label(QStringLiteral("serverCaption"), light);
    m_serverValue = label(QStringLiteral("serverValue"), light);
    m_thisPcCaption = label(QStringLiteral("thisPcCaption"), dim);
    m_thisPcValue = label(QStringLiteral("thisPcValue"), dim);
    m_userCaption = label(QStringLiteral("userCaption"), dim);
    m_userValue = label(QStringLiteral("userValue"), dim);
    m_roleCaption = label(QStringLiteral("roleCaption"), dim);
    m_roleValue = label(QStringLiteral("roleValue"), dim);
    // Reachable with Tab so the keyboard gets to the values too; a click does not focus them.
    for (QLabel *value : {m_serverValue, m_thisPcValue, m_userValue, m_roleValue})
        value->setFocusPolicy(Qt::TabFocus);
    PlainText::setToolTip(m_thisPcValue, QHostInfo::localHostName());

    auto row = [](QLabel *caption, QLabel *value, int bottom) {
        auto *r = new QHBoxLayout;
        r->setSpacing(10);
        r->setContentsMargins(15, 5, 0, bottom);
        r->addWidget(caption);
        r->addWidget(value);
        r->addStretch();
        return r;
    };

    auto *separator = new QWidget(this);
    separator->setFixedHeight(1);
    separator->setStyleSheet(QStringLiteral("QWidget{background-color:#1F1E21;}"));

    auto entry = [this](const QString &name) {
        auto *b = new QPushButton(this);
        b->setObjectName(name);
        b->setFocusPolicy(Qt::StrongFocus);
        b->setStyleSheet(QString::fromUtf8(kEntryStyle));
        return b;
    };
    m_myDevicesButton = entry(QStringLiteral("myDevices"));
    m_usersButton = entry(QStringLiteral("users"));
    m_optionsButton = entry(QStringLiteral("options"));
    m_aboutButton = entry(QStringLiteral("about"));
    m_helpButton = entry(QStringLiteral("help"));
    m_logoutButton = entry(QStringLiteral("logout"));
    m_deregisterButton = entry(QStringLiteral("deregister"));
    connect(m_myDevicesButton, &QPushButton::clicked, this, &UserMsgPopup::OnMyClientBtnClickedSlot);
    connect(m_usersButton, &QPushButton::clicked, this, &UserMsgPopup::OnUsersBtnClickedSlot);
    connect(m_optionsButton, &QPushButton::clicked, this, &UserMsgPopup::OnOptionBtnBtnClickedSlot);
    connect(m_aboutButton, &QPushButton::clicked, this, &UserMsgPopup::OnAboutBtnBtnClickedSlot);
    connect(m_helpButton, &QPushButton::clicked, this, &UserMsgPopup::OnHelpBtnBtnClickedSlot);
    connect(m_deregisterButton, &QPushButton::clicked, this, &UserMsgPopup::OnDeleteOwnSlot);
    connect(m_logoutButton, &QPushButton::clicked, this, &UserMsgPopup::logOut);

    m_redDot = new QLabel(m_aboutButton);
    m_redDot->setObjectName(QStringLiteral("redDot"));
    m_redDot->setPixmap(QPixmap(QStringLiteral(":/set/Set/red.png")));
    m_redDot->hide();
    m_redDot->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_redDot->setScaledContents(true);
    m_redDot->setFixedSize(10, 10);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addLayout(row(m_serverCaption, m_serverValue, 0));
    layout->addLayout(row(m_thisPcCaption, m_thisPcValue, 0));
    layout->addLayout(row(m_userCaption, m_userValue, 0));
    layout->addLayout(row(m_roleCaption, m_roleValue, 10));
    layout->addSpacing(5);
    layout->addWidget(separator);
    // The stretches before, between and after the entries share out the spare height of the
    // fixed-size window.
    layout->addStretch();
    for (QPushButton *b : {m_myDevicesButton, m_usersButton, m_optionsButton, m_aboutButton, m_helpButton,
                           m_deregisterButton, m_logoutButton}) {
        layout->addWidget(b);
        layout->addStretch();
    }

    // The chain is set pair by pair from top to bottom, since creation order differs: the log-out
    // button is created before the deregister button but stands below it.
    setTabOrder(m_serverValue, m_thisPcValue);
    setTabOrder(m_thisPcValue, m_userValue);
    setTabOrder(m_userValue, m_roleValue);
    setTabOrder(m_roleValue, m_myDevicesButton);
    setTabOrder(m_myDevicesButton, m_usersButton);
    setTabOrder(m_usersButton, m_optionsButton);
    setTabOrder(m_optionsButton, m_aboutButton);
    setTabOrder(m_aboutButton, m_helpButton);
    setTabOrder(m_helpButton, m_deregisterButton);
    setTabOrder(m_deregisterButton, m_logoutButton);
}

void UserMsgPopup::updateDpi(double s)
{
    const bool admin = g_config.sessionInfo.isAdmin;
    // At scale 1.5 the width is 272; the height is 577, or 502 for an administrator, whose menu
    // has no deregister entry.
    setFixedSize(int(180 * s + 2), (admin ? int(300 * s + 2) : int(350 * s + 2)) + 50);
    m_deregisterButton->setVisible(!admin);
    const QFont large = dpiFont(s);
    const QFont small = dpiFont(s - 0.25);
    m_serverCaption->setFixedSize(int(60 * s), int(20 * s));
    m_serverValue->setFixedSize(int(90 * s), int(20 * s));
    m_serverCaption->setFont(large);
    m_serverValue->setFont(large);
    for (QLabel *caption : {m_thisPcCaption, m_userCaption, m_roleCaption}) {
        caption->setFixedSize(int(40 * s), int(18 * s));
        caption->setFont(small);
    }
    for (QLabel *value : {m_thisPcValue, m_userValue, m_roleValue}) {
        value->setFixedSize(int(100 * s), int(18 * s));
        value->setFont(small);
    }
    for (QPushButton *b : {m_myDevicesButton, m_usersButton, m_optionsButton, m_helpButton, m_aboutButton,
                           m_deregisterButton, m_logoutButton}) {
        b->setFixedSize(int(180 * s), int(30 * s));
        b->setFont(large);
    }
    m_redDot->setFixedSize(int(6 * s), int(6 * s));
    // Measured after the font is set. The entry style pads the text by 15 px, so 20 puts the dot 5
    // px after it: a text 30 px wide gives x = 50. For y, a 30 px button and a 16 px font give 7,
    // the top of the text line.
    const QFontMetrics metrics(m_aboutButton->font());
    m_redDot->move(metrics.horizontalAdvance(m_aboutButton->text()) + 20,
                   (m_aboutButton->height() - metrics.height()) / 2);
    // Comes last because the shortening depends on the label widths and fonts set above.
    elideValueLabels();
}

void UserMsgPopup::elideValueLabels()
{
    // Starts from the tooltip, not the visible text, since shortening an already shortened name
    // would lose the full one for good after a scale change. The role label is left out and keeps
    // its text as written.
    for (QLabel *value : {m_thisPcValue, m_serverValue, m_userValue})
        PlainText::setText(value,
                           value->fontMetrics().elidedText(PlainText::shown(PlainText::toolTipText(value)), Qt::ElideMiddle, value->width()));
}

void UserMsgPopup::setThisPcName(const QString &name)
{
    // The tooltip must hold the full name, because elideValueLabels rebuilds the visible text from
    // it. The accessible name is also unshortened, so a screen reader gets all of it.
    PlainText::setToolTip(m_thisPcValue, name);
    m_thisPcValue->setAccessibleName(name);
    PlainText::setText(m_thisPcValue,
                       m_thisPcValue->fontMetrics().elidedText(PlainText::shown(name), Qt::ElideMiddle, m_thisPcValue->width()));
}

void UserMsgPopup::setUpdateNotice(bool pending, const QString &version)
{
    m_redDot->show();
    const QFontMetrics metrics(m_aboutButton->font());
    m_redDot->move(metrics.horizontalAdvance(m_aboutButton->text()) + 20,
                   (m_aboutButton->height() - metrics.height()) / 2);
    m_updatePending = pending;
    m_pendingVersion = version;
}

void UserMsgPopup::updateDeregisterButton()
{
    m_deregisterButton->setVisible(!g_config.sessionInfo.isAdmin);
}

void UserMsgPopup::showAt(QPoint globalTopLeft)
{
    // Repeated at each opening so that a changed scale or role takes effect, and so that the dot
    // is measured against the About text, which the constructor sets only after its own updateDpi
    // call.
    updateDpi(g_config.dpiScale);
    const qint64 now = (m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch()) / 1000;
    // Compared in whole seconds and strictly: after a refresh at second 100, an opening at 110
    // starts nothing and one at 111 does. The stamp is taken before the requests answer, so failed
    // ones wait as well.
    if (m_lastRefresh + kRefreshThrottleSeconds < now) {
        m_lastRefresh = now;
        emit informationRefreshStarted();
        // The title bar takes the picture and the box's name while it exists.
        QObject *const titleBar = m_titleBar ? m_titleBar.data() : this;
        startRequest(new downloadUserAvatat(g_config.currentUser.uid), titleBar, &downloadUserAvatat::loadover,
                     [titleBar, this](const QByteArray &picture) {
                         // With no title bar left, the pop-up merely receives the picture and
                         // drops it. The slot is found by name at run time, so renaming it there
                         // would still compile but stop the call.
                         if (titleBar != this)
                             QMetaObject::invokeMethod(titleBar, "loadPicOver", Q_ARG(QByteArray, picture));
                     });
        startRequest(new getBackupMsgThread(g_config.sessionInfo.uuid), this, &getBackupMsgThread::mybackupmsg,
                     &UserMsgPopup::OnQueryHostNameSlot, &getBackupMsgThread::myerror,
                     &UserMsgPopup::OnQuerHostNameErrorSlot);
        startRequest(new HostInfoThread(QString()), titleBar, &HostInfoThread::myQueryFinished,
                     [titleBar, this](const QString &name) {
                         if (titleBar != this)
                             QMetaObject::invokeMethod(titleBar, "loadHostNameOver", Q_ARG(QString, name));
                     });
    }
    // show() does nothing on a window already visible; hiding first makes each call a new showing
    // at the new place.
    hide();
    move(globalTopLeft);
    show();
    // Without a window manager a new top-level window is not put above the one the user just
    // clicked; the pop-up raises itself and takes the keyboard so it is seen and can be used.
    raise();
    activateWindow();
    // From the next tick on the window stays only while the avatar is hot or the mouse is inside,
    // so a caller needs one of them to hold when opening it.
    m_hideCheckTimer->start();
}

bool UserMsgPopup::titleAvatarHot() const
{
    return m_titleBar && m_titleBar->property("avatarHot").toBool();
}

void UserMsgPopup::mouseMoveEvent(QMouseEvent *event)
{
    SDragableShadowWidget::mouseMoveEvent(event);
}

void UserMsgPopup::enterEvent(QEvent *event)
{
    setCursor(Qt::ArrowCursor);
    SDragableShadowWidget::enterEvent(event);
    // A return within the 200 ms must cancel the pending tick, or it would clear m_inside with the
    // mouse over the window.
    m_leaveTimer->stop();
    m_inside = true;
}

void UserMsgPopup::leaveEvent(QEvent *event)
{
    SDragableShadowWidget::leaveEvent(event);
    m_leaveTimer->start();
}

void UserMsgPopup::paintEvent(QPaintEvent *event)
{
    SDragableShadowWidget::paintEvent(event);
    DialogFrame::Look look;
    look.outline = DialogFrame::Outline::HalfOutside;
    look.body = QColor(0x27, 0x26, 0x29);
    DialogFrame::paint(this, look);
}

void UserMsgPopup::onMyQuit()
{
    hide();
}

void UserMsgPopup::logOut()
{
    hide();
    // Nothing is logged out here; the title bar's slot takes over, and without a title bar the
    // click only closes the pop-up.
    if (m_titleBar)
        QMetaObject::invokeMethod(m_titleBar, "onUnBind");
}

bool UserMsgPopup::loadDevices()
{
    m_devices.clear();
    QString message;
    if (!GlobalReqMgrTools::instance()->getDeviceList(m_devices, message)) {
        SMessageBox::showMessage(this, tr("错误"), message, SMessageBox::Confirm,
                                 QStringLiteral(":/common/Common/tip.png"));
        return false;
    }
    return true;
}

void UserMsgPopup::OnMyClientBtnClickedSlot()
{
    trackPageView(QStringLiteral("device"), QStringLiteral("设备"));
    if (!loadDevices())
        return;
    int result = 0;
    {
        // The inner block destroys the dialog before the switch begins; only its result is needed
        // afterwards.
        LoginDevWidget devices(m_mainWidget, m_devices, LoginDevWidget::ChangeUse, m_mainWidget);
        devices.setObjectName(QStringLiteral("ChangeUse"));
        result = devices.exec();
    }
    // A session that is ending meanwhile (an unbinding, a removal) wins over the switch.
    if (result != QDialog::Accepted || !m_mainWidget->session()->beginDeviceSwitch())
        return;
    // The switch has begun by now: work is stopped first, then comes the pause, and only then does
    // showDevice run. The mask may be missing, so each use is checked.
    MaskWidget *mask = m_mainWidget->getMaskWidget();
    if (mask)
        mask->myUnBindShow(tr("正在切换中。。。"));
    WorkerThreadHolder::instance()->stopAllWork();
    // The old box's transfers and backup passes need a moment to wind down before the new box's
    // stores open; the window stays live meanwhile.
    QEventLoop pause;
    QTimer::singleShot(TessaroSettings::get().waitMs(kSwitchPauseMs), &pause, &QEventLoop::quit);
    pause.exec();
    m_mainWidget->showDevice();
    if (mask)
        mask->myHide();
}

void UserMsgPopup::OnUsersBtnClickedSlot()
{
    trackPageView(QStringLiteral("user"), QStringLiteral("用户"));
    UserManageDialog users(m_mainWidget);
    users.exec();
}

void UserMsgPopup::OnOptionBtnBtnClickedSlot()
{
    trackPageView(QStringLiteral("setting"), QStringLiteral("设置"));
    OptionSettingDialog options(m_mainWidget);
    // Connected for the lifetime of this dialog only, so a rename reaches the label as soon as the
    // dialog reports it.
    connect(&options, &OptionSettingDialog::OnDeviceIDModifySignal, this, &UserMsgPopup::OnDeviceIDModifySlot);
    options.exec();
}

void UserMsgPopup::OnAboutBtnBtnClickedSlot()
{
    // Opening About counts as having seen the notice, so both reminders, the tray icon and the
    // dot, go before the dialog shows.
    if (SystemTray *tray = m_mainWidget->getSystemTray())
        tray->setIcon(QIcon(QStringLiteral(":/appIcon.ico")));
    m_redDot->hide();
    trackPageView(QStringLiteral("about"), QStringLiteral("关于"));
    AboutDialog about(m_mainWidget);
    if (m_updatePending) {
        // UpdateSchedule::offer compares against this value: once 2.1 is stored, a further result
        // for 2.1 raises no badge. The pending flag stays set, so later openings of About still
        // show the version.
        g_config.showRedDotVersion = m_pendingVersion;
        g_config.save();
        about.showNewVersion(m_pendingVersion);
    }
    about.exec();
}

void UserMsgPopup::OnHelpBtnBtnClickedSlot()
{
    trackPageView(QStringLiteral("help"), QStringLiteral("帮助"));
    UpdateLinks::openOrTell(m_mainWidget,
                            QStringLiteral("https://%1/banner/brv/help/page.html").arg(TessaroSettings::get().webHost));
}

void UserMsgPopup::OnDeleteOwnSlot()
{
    // Reads the tooltip because the visible server name may be shortened, and the signal has to
    // carry the whole name.
    emit OnDeleteOwnSignal(PlainText::toolTipText(m_serverValue));
}

void UserMsgPopup::OnDeviceIDModifySlot(QString name)
{
    setThisPcName(name);
}

void UserMsgPopup::OnQueryHostNameSlot(QVariant record)
{
    // A variant that holds another, unconvertible type would give a default-made record here
    // instead of an error.
    setThisPcName(record.value<QuorixPC::BackupMsgInfo>().display_name);
}

void UserMsgPopup::OnQuerHostNameErrorSlot(int, QString)
{
    // The name shown before stays.
}
