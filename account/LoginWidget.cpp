/*
 * Builds the sign-in window and carries signals between the account SDK, the tunnel thread, the
 * main window and the sign-in flow. The constructor works out the client's identity, creates the
 * widgets, points the SDK at the account server and only then creates the SignInFlow. Clicks on
 * the sign-in buttons and the public sign-in calls go to the flow, which in turn uses this window
 * to show pages and warnings and to ask for a box, a password or a code. Those questions run modal
 * dialogs in nested event loops, during which this window may be destroyed; the answer is then
 * Gone.
 */
#include "LoginWidget.h"

#include "ClickedLabel.h"
#include "ClientFolders.h"
#include "CommonUtils.h"
#include "DialogFrame.h"
#include "DpiPicture.h"
#include "GlobalConfig.h"
#include "LoginDevWidget.h"
#include "LoginHost.h"
#include "M2mThread.h"
#include "MyPasswordDialog.h"
#include "NoNetworkMessageBox.h"
#include "SMessageBox.h"
#include "SPushButton.h"
#include "SdkAnswers.h"
#include "SdkListeners.h"
#include "SignInFlow.h"
#include "TessaroSettings.h"
#include "WindowRestorer.h"
#include "AccountFont.h"

#include <QApplication>
#include <QCheckBox>
#include <QDebug>
#include <QFile>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const char kTipIcon[] = ":/common/Common/tip.png";
constexpr int kFirstUpdateCheckMs = 10000;

QFont dpiFont(double scale, int weight)
{
    return GetDpiFont(scale, weight, QString::fromUtf8(kFontFamily));
}

QString productName()
{
    return QStringLiteral("Tessaro");
}

QString readLoginResource(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The address the SDK's sign-in window posts to: the account server of the settings, with the
// login path when the setting names the server only.
QString accountLoginUrl()
{
    // A setting with no path, or just "/", gets /account/v1/login; one with a path of its own,
    // such as /sso/login, is used unchanged.
    QUrl url(TessaroSettings::get().accountServer);
    if (url.path().isEmpty() || url.path() == QLatin1String("/"))
        url.setPath(QStringLiteral("/account/v1/login"));
    return url.toString();
}

void fitToText(QLabel *label, const QFont &font, int height)
{
    // The width is measured from the label's present text in the given font, so the text must be
    // set first and a new font needs a new call: a text 60 px wide gives a label of 62.
    label->setFont(font);
    label->setFixedSize(QFontMetrics(font).horizontalAdvance(label->text()) + 2, height);
}

} // namespace

SmbiosReader LoginWidget::firmwareFromSettings()
{
    // Runs before any member is set up, because the public constructor calls it for an argument of
    // the one it delegates to; it must not use instance members.
    const TessaroSettings &settings = TessaroSettings::get();
    // main() has checked the base folder already; a test may start without it.
    QString folderError;
    // A missing base folder is only logged; the reader is still made and gets the client-id path
    // below it.
    if (!ClientFolders::ensureBase(&folderError))
        qWarning("the client id cannot be kept: %s", qUtf8Printable(folderError));
    return SmbiosReader(settings.dmiFolder, settings.machineIdFiles,
                        ClientFolders::basePath() + QStringLiteral("/client-id"));
}

LoginWidget::LoginWidget(QWidget *parent, LoginHost *host) : LoginWidget(parent, host, firmwareFromSettings())
{
}

LoginWidget::LoginWidget(QWidget *parent, LoginHost *host, const SmbiosReader &firmware)
    : SDragableShadowWidget(parent), mainWidget(host)
{
    scale = 1.0;
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QStringLiteral("loginwidget"));
    setAccessibleName(tr("Tessaro(客户端)") + tr("登录"));
    // The client's name, as a window manager lists the window.
    setWindowTitle(tr("Tessaro(客户端)"));
    // loginDescriptionHtml() puts this text on the page, so it has to be set before setupUi().
    description = tr("可以帮您随时快速、安全地访问服务器端设备上的文档，还可以进行自动备份和快速分享。");

    // The client's identity towards the cloud and the box.
    const QString serial = firmware.serial();
    m_sBios = firmware.biosVersion();
    m_sBoard = firmware.boardProduct();
    if (serial.isEmpty())
        qDebug("load smbios.dll error");
    else
        qDebug("client identity from %s", qUtf8Printable(firmware.lastSource()));
    g_config.sessionInfo.uuid = SmbiosReader::clientUuid(serial);
    qDebug() << "uuid" << g_config.sessionInfo.uuid;
    qDebug() << "m_sBios" << m_sBios;
    qDebug() << "m_sBoard" << m_sBoard;

    // setupUi() already uses scale for its fonts and the description's line height, and
    // updateDpi() needs the widgets setupUi() creates, so the order is fixed.
    scale = g_config.dpiScale;
    setupUi();
    applyStyleSheet();
    updateDpi(scale);

    // Drops the address and port of an earlier session; the device dialog writes them again when
    // it opens a tunnel.
    g_config.sessionInfo.ip.clear();
    g_config.sessionInfo.port.clear();
    // Done before the flow exists, so that it cannot start a sign-in with an unconfigured SDK.
    g_idraSdk->configure(accountLoginUrl(), TessaroSettings::get().caBundle);

    flow = new SignInFlow(this, mainWidget, this);
    // The SDK's answers, also as this window's signals.
    connect(SdkAnswers::instance(), &SdkAnswers::loginover, this, &LoginWidget::loginover);
    connect(SdkAnswers::instance(), &SdkAnswers::loginerror, this, &LoginWidget::loginerror);
    connect(SdkAnswers::instance(), &SdkAnswers::logoutover, this, &LoginWidget::logoutover);
    connect(SdkAnswers::instance(), &SdkAnswers::logouterror, this, &LoginWidget::logouterror);
    connect(flow, &SignInFlow::sdkLoginAnswered, this, &LoginWidget::quorixloginover);
    // The host may be null; the two signals are then simply not forwarded.
    if (mainWidget) {
        connect(this, &LoginWidget::OnLinkOpenUrlSignal, this,
                [this](const QString &url) { mainWidget->showCode2Widget(url); });
        connect(this, &SDragableShadowWidget::MouseReleaseSignal, this, [this] { mainWidget->MouseReleaseSlot(); });
    }

    // One tunnel thread per process; it outlives every window.
    if (!g_m2mThread)
        g_m2mThread = new M2mThread;
    // A tunnel state goes from the thread through OnM2mConnectSlot() and m2mconnected to the
    // device dialog that askDevice() has open.
    connect(g_m2mThread, &TunnelControl::connectstate, this, &LoginWidget::OnM2mConnectSlot);

    // With this window as context the timer's call is dropped if the window is destroyed before it
    // fires.
    QTimer::singleShot(TessaroSettings::get().waitMs(kFirstUpdateCheckMs), this, [this] {
        if (mainWidget)
            mainWidget->OnStartAppUpdateCheck();
    });
}

LoginWidget::~LoginWidget() = default;

// ---------------------------------------------------------------------------------------------
// Layout

void LoginWidget::setupUi()
{
    // Creates the widgets and their connections once; most pixel sizes are left to updateDpi(),
    // which the constructor calls afterwards and which can run again for a new scale.
    const QFont fontA = dpiFont(scale + 0.25, 63);
    const QFont fontB = dpiFont(scale, 57);

    titleBar = new QWidget(this);
    titleBar->setObjectName(QStringLiteral("titleBar"));
    logoLabel = new QLabel(titleBar);
    logoLabel->setScaledContents(true);
    logoLabel->setPixmap(QPixmap(QStringLiteral(":/title/Title/LOGO_2x.png")));
    minButton = new SPushButton(titleBar);
    minButton->setObjectName(QStringLiteral("minButton"));
    minButton->setAccessibleName(tr("最小化"));
    closeButton = new SPushButton(titleBar);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    closeButton->setAccessibleName(tr("关闭"));
    auto *titleLayout = new QHBoxLayout(titleBar);
    titleLayout->setSpacing(10);
    titleLayout->setContentsMargins(11, 1, 10, 0);
    titleLayout->addWidget(logoLabel, 0, Qt::AlignVCenter);
    titleLayout->addStretch();
    titleLayout->addWidget(minButton, 0, Qt::AlignVCenter);
    titleLayout->addWidget(closeButton, 0, Qt::AlignVCenter);
    connect(closeButton, &QPushButton::clicked, this, [this](bool) { onClose(); });
    // Hides the window instead of minimising it, so it has no taskbar entry and isWindowHidden()
    // reports true until present() brings it back.
    connect(minButton, &QPushButton::clicked, this, [this](bool) { hide(); });

    pages = new QStackedWidget(this);
    auto *loginPage = new QWidget(pages);

    pictureLabel = new QLabel(loginPage);
    pictureLabel->setScaledContents(true);
    welcomeLabel = new QLabel(tr("欢迎使用") + tr("Tessaro(客户端)"), loginPage);
    welcomeLabel->setObjectName(QStringLiteral("welcomeLabel"));
    welcomeLabel->setFont(fontA);
    descriptionLabel = new QLabel(loginPage);
    descriptionLabel->setObjectName(QStringLiteral("descriptionLabel"));
    descriptionLabel->setWordWrap(true);
    descriptionLabel->setFont(fontB);
    descriptionLabel->setText(loginDescriptionHtml());

    auto *textColumn = new QVBoxLayout;
    textColumn->setSpacing(5);
    textColumn->setContentsMargins(0, 20, 0, 0);
    textColumn->addStretch(1);
    textColumn->addWidget(welcomeLabel);
    textColumn->addStretch(1);
    textColumn->addWidget(descriptionLabel);
    textColumn->addStretch(4);
    auto *pictureRow = new QHBoxLayout;
    pictureRow->setSpacing(20);
    pictureRow->setContentsMargins(50, 0, 0, 0);
    pictureRow->addWidget(pictureLabel);
    pictureRow->addLayout(textColumn);
    pictureRow->addStretch();

    agreeBox = new QCheckBox(loginPage);
    agreeBox->setObjectName(QStringLiteral("agreeBox"));
    agreeBox->setFocusPolicy(Qt::NoFocus);
    // Ticked before stateChanged is connected, so this does not yet reach loginButton.
    agreeBox->setChecked(true);
    agreeLabel = new ClickedLabel(loginPage);
    agreeLabel->setObjectName(QStringLiteral("agreeLabel"));
    agreeLabel->setText(tr("阅读并同意"));
    agreeLabel->setAlignment(Qt::AlignCenter);
    licenceLink = new ClickedLabel(loginPage);
    // OpenUrlSlot() tells the two links apart by these object names, LinkLabel and PrivacyLbl;
    // renaming one here breaks its link.
    licenceLink->setObjectName(QStringLiteral("LinkLabel"));
    licenceLink->setText(tr("Quorix许可和服务协议"));
    andLabel = new QLabel(tr("及"), loginPage);
    andLabel->setObjectName(QStringLiteral("andLabel"));
    privacyLink = new ClickedLabel(loginPage);
    privacyLink->setObjectName(QStringLiteral("PrivacyLbl"));
    privacyLink->setText(tr("隐私政策"));
    const QString linkStyle = QStringLiteral("QLabel{text-decoration: underline;color: #4A81FD;}");
    licenceLink->setStyleSheet(linkStyle);
    privacyLink->setStyleSheet(linkStyle);
    licenceLink->setCursor(Qt::PointingHandCursor);
    privacyLink->setCursor(Qt::PointingHandCursor);

    auto *agreementRow = new QHBoxLayout;
    agreementRow->setSpacing(0);
    agreementRow->addWidget(agreeBox);
    agreementRow->addSpacing(1);
    agreementRow->addWidget(agreeLabel);
    agreementRow->addSpacing(2);
    agreementRow->addWidget(licenceLink);
    agreementRow->addSpacing(2);
    agreementRow->addWidget(andLabel);
    agreementRow->addSpacing(2);
    agreementRow->addWidget(privacyLink);
    agreementRow->addStretch();

    loginButton = new QPushButton(tr("登录使用"), loginPage);
    loginButton->setObjectName(QStringLiteral("loginButton"));
    loginButton->setFont(fontB);
    connect(loginButton, &QPushButton::clicked, this, [this](bool) { onLoginClicked(); });
    auto *bottomRow = new QHBoxLayout;
    bottomRow->setSpacing(0);
    bottomRow->setContentsMargins(40, 0, 40, 0);
    bottomRow->addLayout(agreementRow);
    bottomRow->addStretch();
    bottomRow->addWidget(loginButton);

    auto *loginLayout = new QVBoxLayout(loginPage);
    loginLayout->setSpacing(0);
    loginLayout->setContentsMargins(0, 0, 0, 40);
    loginLayout->addStretch();
    loginLayout->addLayout(pictureRow);
    loginLayout->addStretch();
    loginLayout->addLayout(bottomRow);

    connect(agreeBox, &QCheckBox::stateChanged, this, [this](int state) { loginButton->setEnabled(state != 0); });
    connect(agreeLabel, &ClickedLabel::clicked, agreeBox, [this] { agreeBox->toggle(); });
    connect(licenceLink, &ClickedLabel::clicked, this, &LoginWidget::OpenUrlSlot);
    connect(privacyLink, &ClickedLabel::clicked, this, &LoginWidget::OpenUrlSlot);

    // Needs the connection above: on first use clearing the tick also disables loginButton. Later
    // the row is hidden, which setAgreementVisible(false) treats as agreed, so the button is ready
    // at once.
    if (g_config.isFirstUse)
        agreeBox->setChecked(false);
    else
        setAgreementVisible(false);

    auto *windowLayout = new QVBoxLayout(this);
    windowLayout->setSpacing(0);
    windowLayout->setContentsMargins(1, 1, 1, 1);
    windowLayout->addWidget(titleBar);
    windowLayout->addWidget(pages);
    // The order of the addWidget() calls sets the page numbers: the login page is 0 and the page
    // without devices, added below, is 1. showLoginPage() and showNoDevicePage() count on it.
    pages->addWidget(loginPage);

    // Belongs to no layout, so that it can lie over both pages; showLoading(), resizeEvent() and
    // updateDpi() set its geometry by hand.
    loadingOverlay = new QWidget(this);
    loadingOverlay->setObjectName(QStringLiteral("loadingOverlay"));
    loadingOverlay->setAttribute(Qt::WA_StyledBackground);
    loadingLabel = new QLabel(loadingOverlay);
    loadingLabel->setScaledContents(true);
    loadingLabel->setStyleSheet(QStringLiteral("background: transparent;"));
    loadingMovie = new QMovie(QStringLiteral(":/common/Common/gif-2.gif"), QByteArray(), this);
    loadingLabel->setMovie(loadingMovie);
    auto *overlayLayout = new QVBoxLayout(loadingOverlay);
    overlayLayout->addWidget(loadingLabel, 0, Qt::AlignCenter);
    loadingOverlay->hide();

    auto *noDevicePage = new QWidget(pages);
    setupNoDevicePage(noDevicePage);
    pages->addWidget(noDevicePage);
    pages->setCurrentIndex(0);
}

void LoginWidget::setupNoDevicePage(QWidget *page)
{
    const QFont titleFont = dpiFont(g_config.dpiScale, 75);
    const QFont lineFont = dpiFont(g_config.dpiScale, 57);

    noDevicePicture = new QLabel(page);
    noDevicePicture->setScaledContents(true);
    noDeviceTitle = new QLabel(tr("抱歉，暂无设备"), page);
    noDeviceTitle->setObjectName(QStringLiteral("noDeviceTitle"));
    noDeviceTitle->setFont(titleFont);
    noDeviceLine1 = new QLabel(tr("如已购买设备并且设备开机， 请联系设备"), page);
    // The notice is broken into labels of one line each, and the name of the button is split
    // between the second and third. A changed wording has to be divided again to fit the 260-wide
    // labels.
    noDeviceLine2 = new QLabel(tr("管理员获取使用权限，然后点击下方“输"), page);
    noDeviceLine3 = new QLabel(tr("入邀请码”加入") + productName() + QStringLiteral("。"), page);
    noDeviceLine4 = new QLabel(tr("如未购买设备， 需先购买设备方可使用"), page);
    for (QLabel *line : {noDeviceLine1, noDeviceLine2, noDeviceLine3, noDeviceLine4})
        line->setFont(lineFont);
    m_pLogoutBtn = new QPushButton(tr("退出"), page);
    m_pLogoutBtn->setObjectName(QStringLiteral("m_pLogoutBtn"));
    m_pLogoutBtn->setFont(lineFont);
    joinButton = new QPushButton(tr("输入邀请码"), page);
    joinButton->setObjectName(QStringLiteral("joinButton"));
    joinButton->setFont(lineFont);

    auto *column = new QVBoxLayout;
    column->setSpacing(5);
    column->setContentsMargins(0, 20, 0, 0);
    column->addWidget(noDeviceTitle);
    column->addSpacing(30);
    column->addWidget(noDeviceLine1);
    column->addWidget(noDeviceLine2);
    column->addWidget(noDeviceLine3);
    column->addWidget(noDeviceLine4);
    column->addStretch();
    auto *row = new QHBoxLayout;
    row->setSpacing(20);
    row->setContentsMargins(50, 0, 0, 0);
    row->addWidget(noDevicePicture);
    row->addLayout(column);
    row->addStretch();
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(15);
    buttons->setContentsMargins(40, 0, 40, 0);
    buttons->addStretch();
    buttons->addWidget(m_pLogoutBtn, 0, Qt::AlignRight);
    buttons->addWidget(joinButton, 0, Qt::AlignRight);
    auto *layout = new QVBoxLayout(page);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addSpacing(35);
    layout->addLayout(row);
    layout->addSpacing(25);
    layout->addLayout(buttons);
    layout->addStretch();

    // Going back also asks for consent again: setAgreementVisible(true) clears the tick and
    // disables loginButton.
    connect(m_pLogoutBtn, &QPushButton::clicked, this, [this] {
        setAgreementVisible(true);
        pages->setCurrentIndex(0);
    });
    connect(joinButton, &QPushButton::clicked, this, [this] { OnJoinBtnClickedSlot(); });
}

void LoginWidget::applyStyleSheet()
{
    setStyleSheet(readLoginResource(QStringLiteral(":/qss/Qss/Login.qss")));
}

QString LoginWidget::loginDescriptionHtml() const
{
    // The line height is cut to whole pixels, 25 at scale 1.0 and 37 at 1.5, and is written into
    // the text, so updateDpi() has to build the text again. arg() applies to the first literal
    // only; a % in the translated texts is left alone.
    return QStringLiteral("<p style = 'line-height:%1px'>").arg(int(25 * scale)) + tr("Tessaro(客户端)")
           + description + QStringLiteral("</p>");
}

void LoginWidget::updateDpi(double s)
{
    // Stored first because loginDescriptionHtml() and paintEvent() read the member and not s.
    // Sizes are computed from s and fixed base values, so repeated calls do not add up.
    scale = s;
    setFixedSize(DpiScaled(660, s), DpiScaled(450, s));
    setDragHeight(DpiScaled(36, s));
    logoLabel->setFixedSize(DpiScaled(120, s), DpiScaled(20, s));
    titleBar->setFixedHeight(DpiScaled(35, s));
    const QPixmap picture(QStringLiteral(":/login/Login/pic2.png"));
    pictureLabel->setPixmap(picture);
    pictureLabel->setFixedSize(DpiScaled(280, s), DpiScaled(280, s));
    noDevicePicture->setPixmap(picture);
    noDevicePicture->setFixedSize(DpiScaled(280, s), DpiScaled(280, s));
    welcomeLabel->setFixedSize(DpiScaled(240, s), DpiScaled(25, s));
    // A quarter step above the current scale: at 1.5 the heading's font is made for 1.75.
    welcomeLabel->setFont(dpiFont(s + 0.25, 63));
    descriptionLabel->setFixedSize(DpiScaled(260, s), DpiScaled(80, s));
    descriptionLabel->setFont(dpiFont(s, 57));
    descriptionLabel->setText(loginDescriptionHtml());

    const QFont rowFont = dpiFont(s, 57);
    QFont linkFont = rowFont;
    linkFont.setUnderline(true);
    fitToText(agreeLabel, rowFont, DpiScaled(20, s));
    fitToText(andLabel, rowFont, DpiScaled(20, s));
    fitToText(licenceLink, linkFont, DpiScaled(20, s));
    fitToText(privacyLink, linkFont, DpiScaled(20, s));
    loginButton->setFixedSize(DpiScaled(100, s), DpiScaled(25, s));
    loginButton->setFont(rowFont);
    if (loadingOverlay->isVisible())
        loadingOverlay->setGeometry(rect().adjusted(1, 1, -1, -1));
    loadingLabel->setFixedSize(DpiScaled(300, s), DpiScaled(190, s));
    noDeviceTitle->setFixedSize(DpiScaled(200, s), DpiScaled(25, s));
    noDeviceTitle->setFont(dpiFont(s, 75));
    for (QLabel *line : {noDeviceLine1, noDeviceLine2, noDeviceLine3, noDeviceLine4}) {
        line->setFixedSize(DpiScaled(260, s), DpiScaled(20, s));
        line->setFont(rowFont);
    }
    for (QPushButton *button : {m_pLogoutBtn, joinButton}) {
        button->setFixedSize(DpiScaled(100, s), DpiScaled(25, s));
        button->setFont(rowFont);
    }

    // The pictures come in two sets, so they do not scale gradually: 1.5 still takes the small
    // set, 1.75 the large one. The check box switches between 20 and 30 px at the same point.
    const bool large = s > 1.5;
    agreeBox->setFixedSize(large ? 30 : 20, large ? 30 : 20);
    agreeBox->setStyleSheet(readLoginResource(large ? QStringLiteral(":/qss/Qss/ChecekBox2x.qss")
                                               : QStringLiteral(":/qss/Qss/ChecekBox1x.qss")));
    if (large) {
        closeButton->setNormalPixmap(QStringLiteral(":/title/Title/close_2x.png"));
        closeButton->setHoverPixmap(QStringLiteral(":/title/Title/close_h_2x.png"));
        closeButton->setPressedPixmap(QStringLiteral(":/title/Title/close_p_2x.png"));
        minButton->setNormalPixmap(QStringLiteral(":/login/Login/Minimize_2x.png"));
        minButton->setHoverPixmap(QStringLiteral(":/login/Login/Minimize_h_2x.png"));
        minButton->setPressedPixmap(QStringLiteral(":/login/Login/Minimize_p_2x.png"));
    } else {
        closeButton->setNormalPixmap(QStringLiteral(":/title/Title/close.png"));
        closeButton->setHoverPixmap(QStringLiteral(":/title/Title/close_h.png"));
        closeButton->setPressedPixmap(QStringLiteral(":/title/Title/close_p.png"));
        minButton->setNormalPixmap(QStringLiteral(":/login/Login/min.png"));
        minButton->setHoverPixmap(QStringLiteral(":/login/Login/min_h.png"));
        minButton->setPressedPixmap(QStringLiteral(":/login/Login/min_p.png"));
    }
    // The painted band depends on scale, so the frame is drawn again even if no size has changed.
    update();
}

void LoginWidget::paintEvent(QPaintEvent *event)
{
    SDragableShadowWidget::paintEvent(event);
    DialogFrame::Look look;
    look.outline = DialogFrame::Outline::OnePixelIn;
    look.body = QColor(QStringLiteral("#272629"));
    look.bandHeight = DpiScaled(35, scale);
    DialogFrame::paint(this, look);
}

bool LoginWidget::eventFilter(QObject *watched, QEvent *event)
{
    return SDragableShadowWidget::eventFilter(watched, event);
}

void LoginWidget::resizeEvent(QResizeEvent *event)
{
    SDragableShadowWidget::resizeEvent(event);
    // Keeps the overlay over the whole window; a gap would let clicks through to the pages.
    if (loadingOverlay && loadingOverlay->isVisible())
        loadingOverlay->setGeometry(rect().adjusted(1, 1, -1, -1));
}

// ---------------------------------------------------------------------------------------------
// Window state

int LoginWidget::currentPage() const
{
    return pages->currentIndex();
}

bool LoginWidget::isLoadingShown() const
{
    return loadingOverlay->isVisible();
}

void LoginWidget::showLoading(bool show, bool animated)
{
    // Hiding is handled before the startHidden test, so an overlay shown earlier can still be
    // taken away.
    if (!show) {
        if (loadingMovie->state() == QMovie::Running)
            loadingMovie->stop();
        loadingOverlay->hide();
        return;
    }
    // While the client counts as started hidden no overlay is put up; showAfterLogout() and
    // onNetworkRestored() can clear the flag.
    if (g_config.startHidden)
        return;
    // One pixel is left free on each side for the outline: a 660 x 450 window gets an overlay of
    // 658 x 448.
    loadingOverlay->setGeometry(rect().adjusted(1, 1, -1, -1));
    if (animated) {
        loadingOverlay->setStyleSheet(QStringLiteral("QWidget{background-color:rgba(255,255,255,10)}"));
        loadingLabel->show();
        loadingMovie->start();
    } else {
        // A dark veil that takes every click: nothing behind it can start a second sign-in.
        loadingOverlay->setStyleSheet(QStringLiteral("QWidget{background-color: #50050505;}"));
        loadingLabel->hide();
    }
    // Brought above the pages, which share its parent, or it might neither cover them nor catch
    // the clicks meant for them.
    loadingOverlay->raise();
    loadingOverlay->show();
}

void LoginWidget::setAgreementVisible(bool visible)
{
    // Visible means consent is still to be given, so the box is cleared; hidden means it counts as
    // given, so the box is ticked.
    for (QWidget *w : std::initializer_list<QWidget *>{licenceLink, agreeBox, privacyLink, andLabel, agreeLabel})
        w->setVisible(visible);
    agreeBox->setChecked(!visible);
    // Set directly as well, because setChecked() sends stateChanged only when the state really
    // changes and the button could otherwise keep its old state.
    loginButton->setEnabled(!visible);
}

void LoginWidget::hideNoNetworkBox()
{
    if (noNetworkBox && noNetworkBox->isVisible())
        noNetworkBox->hide();
}

void LoginWidget::showNoNetworkBox()
{
    // Made on first need and kept for later. It is modal but opened with show(), so the caller
    // goes on at once and hideNoNetworkBox() can take it away.
    if (!noNetworkBox) {
        noNetworkBox = new NoNetworkMessageBox(this);
        noNetworkBox->setModal(true);
    }
    noNetworkBox->moveToParentCenter();
    noNetworkBox->show();
}

void LoginWidget::onClose()
{
    // Set before reject(), so that Qt can end the application when this was the last window open.
    QApplication::setQuitOnLastWindowClosed(true);
    reject();
}

void LoginWidget::OpenUrlSlot()
{
    // Both links share this slot, so it needs the sender's object name. The licence address is put
    // together from webHost, the privacy one is taken whole from the settings.
    const QString name = sender() ? sender()->objectName() : QString();
    QString address;
    if (name == QLatin1String("LinkLabel"))
        address = QStringLiteral("https://%1:443/doc/allowance.html").arg(TessaroSettings::get().webHost);
    else if (name == QLatin1String("PrivacyLbl"))
        address = TessaroSettings::get().privacyUrl;
    emit OnLinkOpenUrlSignal(address);
}

void LoginWidget::OnM2mConnectSlot(int state)
{
    emit m2mconnected(state);
}

// ---------------------------------------------------------------------------------------------
// Showing and signing in: the flow's

void LoginWidget::MyFirstLoginShow()
{
    flow->firstShow();
}

void LoginWidget::showLoginWidget()
{
    qDebug("LoginWidget: Show");
    // Has to be tested before present(), which makes the window visible; windowOpened() is for a
    // window that was hidden, and calling it again would tell the flow of a second opening.
    if (isVisible()) {
        // Shown already, perhaps as an icon: it comes back to the front, the flow goes on.
        present();
        return;
    }
    present();
    flow->windowOpened();
}

void LoginWidget::showAfterLogout()
{
    g_config.clearSession();
    for (QWidget *w : std::initializer_list<QWidget *>{licenceLink, agreeBox, privacyLink, andLabel, agreeLabel})
        w->show();
    agreeBox->setChecked(false);
    loginButton->setEnabled(false);
    g_config.startHidden = false;
    // Only present(), without windowOpened(): the flow is not told that the window opened, so
    // showing it after a logout does not by itself start a sign-in.
    present();
}

void LoginWidget::backToDeviceList()
{
    flow->backToDeviceList();
}

void LoginWidget::onNetworkRestored()
{
    // A window that is on show no longer counts as started hidden; this is settled before the flow
    // goes on, so that its overlay can appear.
    if (!isHidden())
        g_config.startHidden = false;
    flow->onNetworkRestored();
}

void LoginWidget::onLoginClicked()
{
    flow->onLoginClicked();
}

void LoginWidget::OnJoinBtnClickedSlot()
{
    flow->join();
}

bool LoginWidget::doLogin()
{
    return flow->doLogin();
}

bool LoginWidget::doAutoLogin()
{
    return flow->doAutoLogin();
}

bool LoginWidget::tryAutoLogin()
{
    return flow->tryAutoLogin();
}

void LoginWidget::enterMainWindow(bool startTracking)
{
    flow->enterMainWindow(startTracking);
}

bool LoginWidget::refreshDeviceList()
{
    return flow->refreshDeviceList();
}

bool LoginWidget::chooseDevice()
{
    return flow->chooseDevice();
}

bool LoginWidget::getSdkTicket(QString &error, QString &userId, QString &ticket)
{
    return flow->getSdkTicket(error, userId, ticket);
}

const QList<QuorixPC::DevInfo> &LoginWidget::deviceList() const
{
    return flow->devices();
}

bool LoginWidget::isRetryOnShow() const
{
    return flow->isRetryOnShow();
}

// ---------------------------------------------------------------------------------------------
// What the flow shows and asks

void LoginWidget::showWindow()
{
    present();
}

void LoginWidget::present()
{
    if (!isVisible()) {
        // Nothing places a frameless window for us where no window manager does: a window that
        // appears stands in the middle of the available part of its screen.
        if (const QScreen *shownOn = screen()) {
            // The size is final here, as updateDpi() fixed it. On an available area of 1920 x 1040
            // at 0,0 the centre is 959,519 and a 660 x 450 window lands at 630,295. A visible
            // window is not moved, so it stays where it was dragged.
            QRect placed(QPoint(0, 0), size());
            placed.moveCenter(shownOn->availableGeometry().center());
            move(placed.topLeft());
        }
    }
    WindowRestorer::bringBack(this);
}

bool LoginWidget::isWindowHidden() const
{
    // A minimised window does not count as hidden to Qt; this is true before the first show and
    // after a hide() or close.
    return isHidden();
}

void LoginWidget::showLoginPage()
{
    pages->setCurrentIndex(0);
}

void LoginWidget::showNoDevicePage()
{
    pages->setCurrentIndex(1);
}

void LoginWidget::showWarning(const QString &title, const QString &text)
{
    SMessageBox::showMessage(this, title, text, SMessageBox::Confirm, QString::fromLatin1(kTipIcon));
}

SignInView::Answer LoginWidget::askDevice(const QList<QuorixPC::DevInfo> &devices, const QuorixPC::M2mInfo *tunnel,
                                          QString &connected)
{
    // On the heap: a parent that goes away during exec() takes the dialog with it.
    QPointer<LoginWidget> self(this);
    QPointer<LoginDevWidget> dialog = new LoginDevWidget(this, devices, LoginDevWidget::LoginUse, mainWidget);
    if (tunnel)
        dialog->setConnectedTunnel(*tunnel);
    connect(this, &LoginWidget::m2mconnected, dialog.data(), &LoginDevWidget::m2mconnected);
    const int result = dialog->exec();
    // Read before the delete, and for a rejected dialog too: the tunnel may have been moved
    // although the choice failed. It is the serial of the last box whose tunnel step passed; a
    // tunnel given through setConnectedTunnel() alone adds no serial.
    connected = dialog ? dialog->connectedDevice().sn : QString();
    delete dialog.data();
    // The window may have been destroyed during exec(), so no member is touched before this test;
    // a dialog that went with it left a null QPointer, and the delete above did nothing.
    if (!self)
        return Answer::Gone;
    return result == QDialog::Accepted ? Answer::Accepted : Answer::Rejected;
}

SignInView::Answer LoginWidget::askAccessPassword(const QString &sn, const QString &salt)
{
    QPointer<LoginWidget> self(this);
    QPointer<MyPasswordDialog> password = new MyPasswordDialog(this, MyPasswordDialog::AccessPassword, sn);
    password->setSalt(salt);
    password->showAndFocus();
    const bool passed = password->exec() == QDialog::Accepted;
    delete password.data();
    // Tells a destroyed window from a refused password: the caller must not touch this view after
    // Gone.
    if (!self)
        return Answer::Gone;
    return passed ? Answer::Accepted : Answer::Rejected;
}

SignInView::Answer LoginWidget::askInvitationCode()
{
    QPointer<LoginWidget> self(this);
    QPointer<MyPasswordDialog> dialog = new MyPasswordDialog(this, MyPasswordDialog::InvitationCode, QString());
    const int result = dialog->exec();
    delete dialog.data();
    if (!self)
        return Answer::Gone;
    return result == QDialog::Accepted ? Answer::Accepted : Answer::Rejected;
}

void LoginWidget::closeForMainWindow()
{
    // Ends this window only; unlike onClose() it does not ask Qt to quit with the last window.
    reject();
}
