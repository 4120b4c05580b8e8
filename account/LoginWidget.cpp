#include "LoginWidget.h"

#include "ApiLog.h"
#include "Analytics.h"
#include "ClickedLabel.h"
#include "ClientFolders.h"
#include "CommonUtils.h"
#include "DpiPicture.h"
#include "GlobalConfig.h"
#include "GlobalReqMgrTools.h"
#include "HttpThread.h"
#include "LoginDevWidget.h"
#include "LoginHost.h"
#include "M2mThread.h"
#include "MyPasswordDialog.h"
#include "NestedWait.h"
#include "NoNetworkMessageBox.h"
#include "OAuthExchange.h"
#include "SMessageBox.h"
#include "SPushButton.h"
#include "StartRequest.h"
#include "SdkListeners.h"
#include "TessaroSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHostInfo>
#include <QSystemTrayIcon>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSharedPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

LoginWidget *g_loginWidget = nullptr;

namespace {

const char kFontFamily[] = "微软雅黑";
const char kTipIcon[] = ":/common/Common/tip.png";
constexpr int kExchangeLimitMs = 10000;
constexpr int kExchangeSeconds = 10;
constexpr int kSdkSignOutLimitMs = 2000;
constexpr int kFirstUpdateCheckMs = 10000;

const IdraSdk::LoginOptions kLoginOptions = {"", "", "1", "", "1", "1", "1", "", "", ""};

std::string realm()
{
    return TessaroSettings::get().sdkRealm.toStdString();
}

QFont dpiFont(double scale, int weight)
{
    return GetDpiFont(scale, weight, QString::fromUtf8(kFontFamily));
}

QString productName()
{
    return QStringLiteral("Tessaro");
}

QString readResource(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The address the SDK's sign-in window posts to: the account server of the settings, with the
// login path when the setting names the server only.
QString accountLoginUrl()
{
    QUrl url(TessaroSettings::get().accountServer);
    if (url.path().isEmpty() || url.path() == QLatin1String("/"))
        url.setPath(QStringLiteral("/account/v1/login"));
    return url.toString();
}

void fitToText(QLabel *label, const QFont &font, int height)
{
    label->setFont(font);
    label->setFixedSize(QFontMetrics(font).horizontalAdvance(label->text()) + 2, height);
}

} // namespace

SmbiosReader LoginWidget::firmwareFromSettings()
{
    const TessaroSettings &settings = TessaroSettings::get();
    // main() has checked the base folder already; a test may start without it.
    QString folderError;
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

    scale = g_config.dpiScale;
    setupUi();
    applyStyleSheet();
    updateDpi(scale);

    g_loginWidget = this;
    g_config.sessionInfo.ip.clear();
    g_config.sessionInfo.port.clear();
    g_idraSdk->configure(accountLoginUrl(), TessaroSettings::get().caBundle);

    connect(this, &LoginWidget::loginover, this, &LoginWidget::onSdkLoginOver);
    connect(this, &LoginWidget::loginerror, this, &LoginWidget::onSdkLoginError);
    if (mainWidget) {
        connect(this, &LoginWidget::OnLinkOpenUrlSignal, this,
                [this](const QString &url) { mainWidget->showCode2Widget(url); });
        connect(this, &SDragableShadowWidget::MouseReleaseSignal, this, [this] { mainWidget->MouseReleaseSlot(); });
    }

    // One tunnel thread per process; it outlives every window.
    if (!g_m2mThread)
        g_m2mThread = new M2mThread;
    connect(g_m2mThread, &TunnelControl::connectstate, this, &LoginWidget::OnM2mConnectSlot);

    QTimer::singleShot(TessaroSettings::get().waitMs(kFirstUpdateCheckMs), this, [this] {
        if (mainWidget)
            mainWidget->OnStartAppUpdateCheck();
    });
}

LoginWidget::~LoginWidget()
{
    if (g_loginWidget == this)
        g_loginWidget = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Layout

void LoginWidget::setupUi()
{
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
    agreeBox->setChecked(true);
    agreeLabel = new ClickedLabel(loginPage);
    agreeLabel->setObjectName(QStringLiteral("agreeLabel"));
    agreeLabel->setText(tr("阅读并同意"));
    agreeLabel->setAlignment(Qt::AlignCenter);
    licenceLink = new ClickedLabel(loginPage);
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

    if (g_config.isFirstUse)
        agreeBox->setChecked(false);
    else
        setAgreementVisible(false);

    auto *windowLayout = new QVBoxLayout(this);
    windowLayout->setSpacing(0);
    windowLayout->setContentsMargins(1, 1, 1, 1);
    windowLayout->addWidget(titleBar);
    windowLayout->addWidget(pages);
    pages->addWidget(loginPage);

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

    connect(m_pLogoutBtn, &QPushButton::clicked, this, [this] {
        setAgreementVisible(true);
        pages->setCurrentIndex(0);
    });
    connect(joinButton, &QPushButton::clicked, this, [this] { OnJoinBtnClickedSlot(); });
}

void LoginWidget::applyStyleSheet()
{
    setStyleSheet(readResource(QStringLiteral(":/qss/Qss/Login.qss")));
}

QString LoginWidget::loginDescriptionHtml() const
{
    return QStringLiteral("<p style = 'line-height:%1px'>").arg(int(25 * scale)) + tr("Tessaro(客户端)")
           + description + QStringLiteral("</p>");
}

void LoginWidget::updateDpi(double s)
{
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

    const bool large = s > 1.5;
    agreeBox->setFixedSize(large ? 30 : 20, large ? 30 : 20);
    agreeBox->setStyleSheet(readResource(large ? QStringLiteral(":/qss/Qss/ChecekBox2x.qss")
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
    update();
}

void LoginWidget::paintEvent(QPaintEvent *event)
{
    SDragableShadowWidget::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(QStringLiteral("#000000")));
    painter.setBrush(QColor(QStringLiteral("#272629")));
    painter.drawRect(rect().adjusted(1, 1, -1, -1));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(QStringLiteral("#0E0E0E")));
    painter.drawRect(QRect(1, 1, width() - 2, DpiScaled(35, scale)));
}

bool LoginWidget::eventFilter(QObject *watched, QEvent *event)
{
    return SDragableShadowWidget::eventFilter(watched, event);
}

void LoginWidget::resizeEvent(QResizeEvent *event)
{
    SDragableShadowWidget::resizeEvent(event);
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
    if (!show) {
        if (loadingMovie->state() == QMovie::Running)
            loadingMovie->stop();
        loadingOverlay->hide();
        return;
    }
    if (g_config.startHidden)
        return;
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
    loadingOverlay->raise();
    loadingOverlay->show();
}

void LoginWidget::setAgreementVisible(bool visible)
{
    for (QWidget *w : std::initializer_list<QWidget *>{licenceLink, agreeBox, privacyLink, andLabel, agreeLabel})
        w->setVisible(visible);
    agreeBox->setChecked(!visible);
    loginButton->setEnabled(!visible);
}

void LoginWidget::hideNoNetworkBox()
{
    if (noNetworkBox && noNetworkBox->isVisible())
        noNetworkBox->hide();
}

void LoginWidget::showNoNetworkBox()
{
    if (!noNetworkBox) {
        noNetworkBox = new NoNetworkMessageBox(this);
        noNetworkBox->setModal(true);
    }
    noNetworkBox->moveToParentCenter();
    noNetworkBox->show();
}

void LoginWidget::onClose()
{
    QApplication::setQuitOnLastWindowClosed(true);
    reject();
}

void LoginWidget::OpenUrlSlot()
{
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
// Showing

void LoginWidget::MyFirstLoginShow()
{
    qDebug("MyFirstLoginShow");
    showLoading(true, true);
    bool offlineNotice = false;
    const bool online = mainWidget ? mainWidget->isOnline() : g_config.isOnline;
    if (online) {
        if (!g_config.startHidden)
            show();
        autoLoginRunning = true;
        const bool entered = tryAutoLogin();
        autoLoginRunning = false;
        showLoading(false);
        if (entered) {
            qDebug("MyFirstLoginShow: AutoLogin  return");
            return;
        }
        setAgreementVisible(true);
    } else {
        qDebug("MyFirstLoginShow:No NetWork");
        const QuorixPC::UserConfig &saved = g_config.currentUser;
        if (saved.device.sn.isEmpty() || saved.refreshToken.isEmpty() || saved.session.isEmpty())
            setAgreementVisible(true);
        else
            offlineNotice = true;
    }
    showLoading(false);
    if (g_config.startHidden) {
        qDebug("MyFirstLoginShow: return");
        return;
    }
    show();
    g_config.startHidden = false;
    if (offlineNotice)
        showNoNetworkBox();
}

void LoginWidget::showLoginWidget()
{
    qDebug("LoginWidget: Show");
    if (isVisible())
        return;
    show();
    if (autoLoginRunning) {
        if (!loadingOverlay->isVisible())
            showLoading(true, true);
    } else if (retryOnShow) {
        retryOnShow = false;
        setAgreementVisible(false);
        MyFirstLoginShow();
    }
}

void LoginWidget::showAfterLogout()
{
    g_config.clearSession();
    for (QWidget *w : std::initializer_list<QWidget *>{licenceLink, agreeBox, privacyLink, andLabel, agreeLabel})
        w->show();
    agreeBox->setChecked(false);
    loginButton->setEnabled(false);
    g_config.startHidden = false;
    show();
}

void LoginWidget::backToDeviceList()
{
    setAgreementVisible(false);
    g_config.startHidden = false;
    show();
    if (!refreshDeviceList())
        return;
    if (devices.isEmpty()) {
        pages->setCurrentIndex(1);
        return;
    }
    g_config.sessionInfo.isLogin = chooseDevice();
    if (g_config.sessionInfo.isLogin)
        enterMainWindow(false);
    else
        showLoading(false);
}

void LoginWidget::onNetworkRestored()
{
    if (!isHidden())
        g_config.startHidden = false;
    if (tryAutoLogin())
        hideNoNetworkBox();
}

void LoginWidget::onLoginClicked()
{
    const bool online = mainWidget ? mainWidget->isOnline() : g_config.isOnline;
    if (!online) {
        showNoNetworkBox();
        return;
    }
    showLoading(true, false);
    QuorixPC::UserConfig &saved = g_config.currentUser;
    bool signedIn = false;
    if (!saved.device.sn.isEmpty() && !saved.device.sid.isEmpty() && !saved.device.domain.isEmpty()
        && !saved.refreshToken.isEmpty() && !saved.session.isEmpty()) {
        g_config.sessionInfo.refreshToken = saved.refreshToken;
        g_config.sessionInfo.token = saved.session;
        bool found = false;
        if (refreshDeviceList()) {
            for (const QuorixPC::DevInfo &device : qAsConst(devices))
                found = found || device.sn == saved.device.sn;
        }
        signedIn = found && doAutoLogin();
    }
    if (!signedIn) {
        clearSavedSession();
        signedIn = doLogin();
    }
    g_config.sessionInfo.isLogin = signedIn;
    if (signedIn)
        enterMainWindow(true);
    else
        showLoading(false);
}

void LoginWidget::clearSavedSession()
{
    g_config.currentUser.device.sn.clear();
    g_config.currentUser.refreshToken.clear();
    g_config.currentUser.session.clear();
}

bool LoginWidget::refreshDeviceList()
{
    devices.clear();
    QString unshown;
    return GlobalReqMgrTools::instance()->getDeviceList(devices, unshown);
}

bool LoginWidget::chooseDevice()
{
    // On the heap: a parent that goes away during exec() takes the dialog with it.
    QPointer<LoginDevWidget> dialog = new LoginDevWidget(this, devices, LoginDevWidget::LoginUse, mainWidget);
    connect(this, &LoginWidget::m2mconnected, dialog.data(), &LoginDevWidget::m2mconnected);
    const int result = dialog->exec();
    const QString connected = dialog ? dialog->connectedDevice().sn : QString();
    delete dialog.data();
    if (result != QDialog::Accepted || connected.isEmpty())
        return false;
    QString unshown;
    return GlobalReqMgrTools::instance()->checkBackupClient(unshown);
}

void LoginWidget::OnJoinBtnClickedSlot()
{
    showLoading(true, false);
    QPointer<LoginWidget> self(this);
    QPointer<MyPasswordDialog> dialog = new MyPasswordDialog(this, MyPasswordDialog::InvitationCode, QString());
    const int result = dialog->exec();
    delete dialog.data();
    if (!self)
        return;
    if (result != QDialog::Accepted) {
        showLoading(false);
        return;
    }
    refreshDeviceList();
    setAgreementVisible(false);
    pages->setCurrentIndex(0);
    g_config.sessionInfo.isLogin = chooseDevice();
    if (g_config.sessionInfo.isLogin)
        enterMainWindow(false);
    else
        showLoading(false);
}

// ---------------------------------------------------------------------------------------------
// The account SDK

void LoginWidget::onSdkLoginOver(const QString &)
{
    sdkLoginOk = true;
    emit quorixloginover();
}

void LoginWidget::onSdkLoginError(const QString &error)
{
    sdkLoginOk = false;
    sdkLoginError = error;
    emit quorixloginover();
}

bool LoginWidget::runSdkLogin(QString &error)
{
    const int init = g_idraSdk->Init(realm(), nullptr, nullptr, nullptr);
    if (init != 0) {
        qDebug() << QStringLiteral("quorix sdk 初始化失败 code: %1").arg(init);
        error = QStringLiteral("quorix sdk 初始化失败");
        return false;
    }
    if (g_idraSdk->GetLoginStatus(realm()) == 1) {
        sdkLoginOk = true;
    } else {
        // Connected before Login(): a scripted or fast SDK may answer before we start waiting.
        QEventLoop loop;
        connect(this, &LoginWidget::quorixloginover, &loop, &QEventLoop::quit);
        bool answered = false;
        const QMetaObject::Connection seen =
            connect(this, &LoginWidget::quorixloginover, this, [&answered] { answered = true; });
        const int login = g_idraSdk->Login(realm(), g_loginListener, kLoginOptions);
        if (login != 0) {
            disconnect(seen);
            qDebug() << QStringLiteral("quorix sdk 登录失败 %1").arg(login);
            error = QStringLiteral("quorix sdk 登录失败");
            return false;
        }
        // The SDK answers exactly once, also when its window is closed; there is no time limit:
        // the window is the user's to finish.
        if (!answered)
            loop.exec();
        disconnect(seen);
    }
    if (!sdkLoginOk) {
        if (sdkLoginError.endsWith(QString::fromLatin1(IdraSdk::closedSuffix()))) {
            error.clear();
            return false;
        }
        qDebug() << "quorix login " << sdkLoginError;
        error = QStringLiteral("quorix sdk 登录失败");
        return false;
    }
    return true;
}

void LoginWidget::signOutSdk()
{
    if (g_idraSdk->GetLoginStatus(realm()) != 1)
        return;
    // Both ends of the wait are armed before Logout(): an SDK may answer at once. The wait lasts
    // 2 s at most, also when the SDK never answers.
    QEventLoop loop;
    bool answered = false;
    connect(this, &LoginWidget::logoutover, &loop, [&loop, &answered] {
        answered = true;
        loop.quit();
    });
    QTimer::singleShot(kSdkSignOutLimitMs, &loop, &QEventLoop::quit);
    g_idraSdk->Logout(realm(), g_logoutListener);
    if (!answered)
        loop.exec();
}

void LoginWidget::logoutSdk(const QString &error)
{
    signOutSdk();
    if (error.isEmpty())
        return;
    qDebug() << "login error " << error;
    SMessageBox::showMessage(this, QStringLiteral("登录异常"), error, SMessageBox::Confirm,
                             QString::fromLatin1(kTipIcon));
}

bool LoginWidget::doLogin()
{
    QString pending;
    // Whatever happens below, the SDK is signed out again and the pending error shown.
    struct ExitAction {
        LoginWidget *window;
        QString &pending;
        ~ExitAction() { window->logoutSdk(pending); }
    } exitAction{this, pending};

    if (!runSdkLogin(pending))
        return false;
    const std::string ticket = g_idraSdk->GetST(realm(), false);
    if (ticket.empty()) {
        pending = QStringLiteral("quorix sdk get st error");
        return false;
    }

    OAuthExchange::Request request;
    request.ticket = QString::fromStdString(ticket);
    request.nickname = QString::fromLocal8Bit(g_idraSdk->GetNickName(realm(), ticket).c_str());
    request.clientUuid = g_config.sessionInfo.uuid;
    request.hostName = QHostInfo::localHostName();
    request.nonce = RandomDigits(6);
    if (TessaroSettings::get().oauthSigningKey.isEmpty())
        qWarning("TESSARO_OAUTH_SIGNING_KEY is not set: the cloud will refuse the sign-in");
    const QByteArray address = OAuthExchange::url(request);

    auto reply = QSharedPointer<QByteArray>::create();
    // -1 while the request has not ended; an abandoned request writes only into the shared buffer.
    int resultCode = -1;
    int httpStatus = -1;
    {
        NestedWait wait(TessaroSettings::get().waitMs(kExchangeLimitMs));
        auto *exchange = new HttpThread(address, QByteArray(), reply, kExchangeSeconds, true);
        startRequest(exchange, wait.context(), &HttpThread::hfinished, [&, exchange] {
            resultCode = exchange->curlCode;
            httpStatus = exchange->httpStatus;
            wait.done();
        });
        wait.run();
    }
    ApiLog::line(QStringLiteral("登录服务器 ") + QString::fromUtf8(address));
    ApiLog::line(QStringLiteral("登录服务器 ") + QString::fromUtf8(*reply));
    const QByteArray body = *reply;

    if (body.isEmpty()) {
        if (resultCode == -1)
            qDebug() << QStringLiteral("连接服务器超时(1)");
        else if (resultCode == 0)
            qDebug() << QStringLiteral("连接服务器失败(1)：http:%1").arg(httpStatus);
        else
            qDebug() << QStringLiteral("连接服务器失败(1)：%1").arg(resultCode);
        pending = QStringLiteral("网络连接失败，请稍后重试");
        return false;
    }
    QString refusal;
    switch (OAuthExchange::readReply(body, g_config.sessionInfo, &refusal)) {
    case OAuthExchange::Outcome::Unreadable:
        qDebug() << QStringLiteral("连接服务器失败(1)，无法解析:%1").arg(httpStatus);
        pending = QStringLiteral("网络连接失败，请稍后重试");
        return false;
    case OAuthExchange::Outcome::Refused:
        qDebug() << refusal;
        pending = QStringLiteral("网络连接失败，请稍后重试");
        return false;
    case OAuthExchange::Outcome::Success:
        break;
    }

    QuorixPC::UserConfig &user = g_config.currentUser;
    user.userName = g_config.sessionInfo.userName;
    user.uid = g_config.sessionInfo.uid;
    user.refreshToken = g_config.sessionInfo.refreshToken;
    user.session = g_config.sessionInfo.token;

    if (!refreshDeviceList())
        return false;
    if (devices.isEmpty()) {
        pages->setCurrentIndex(1);
        return false;
    }
    return chooseDevice();
}

bool LoginWidget::getSdkTicket(QString &error, QString &userId, QString &ticket)
{
    struct SignOut {
        LoginWidget *window;
        ~SignOut() { window->signOutSdk(); }
    } signOut{this};

    if (!runSdkLogin(error))
        return false;
    ticket = QString::fromStdString(g_idraSdk->GetST(realm(), false));
    if (ticket.isEmpty()) {
        error = QStringLiteral("quorix sdk get st error");
        return false;
    }
    userId = QString::fromLocal8Bit(g_idraSdk->GetUserId(realm()).c_str()).remove(QLatin1Char('\n'));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Automatic sign-in

bool LoginWidget::tryAutoLogin()
{
    const QuorixPC::UserConfig &saved = g_config.currentUser;
    if (saved.device.sn.isEmpty() || saved.refreshToken.isEmpty() || saved.session.isEmpty())
        return false;
    g_config.sessionInfo.refreshToken = saved.refreshToken;
    g_config.sessionInfo.token = saved.session;
    if (refreshDeviceList()) {
        bool found = false;
        for (const QuorixPC::DevInfo &device : qAsConst(devices))
            found = found || device.sn == saved.device.sn;
        if (!found)
            return false;
    }
    g_config.sessionInfo.isLogin = doAutoLogin();
    if (g_config.sessionInfo.isLogin) {
        enterMainWindow(true);
        return true;
    }
    if (!g_config.startHidden)
        clearSavedSession();
    return false;
}

void LoginWidget::autoLoginFailed(const QString &message)
{
    if (g_config.startHidden) {
        retryOnShow = true;
        return;
    }
    SMessageBox::showMessage(this, QStringLiteral("警告"), message, SMessageBox::Confirm,
                             QString::fromLatin1(kTipIcon));
}

bool LoginWidget::doAutoLogin()
{
    GlobalReqMgrTools *tools = GlobalReqMgrTools::instance();
    const QuorixPC::M2mInfo saved = g_config.currentUser.device;
    if (!tools->m2mConnect(saved.sid, saved.domain)) {
        autoLoginFailed(QStringLiteral("连接设备失败"));
        return false;
    }
    g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
    g_config.sessionInfo.port = QString::number(TessaroSettings::get().tunnelLocalPort);

    QString message;
    if (!tools->loginDevice(message))
        return false;
    if (!tools->checkBackupClient(message)) {
        autoLoginFailed(message);
        return false;
    }

    QString salt;
    if (!tools->getPinInfo(salt, saved.sn)) {
        autoLoginFailed(QStringLiteral("获取设备pin码信息失败"));
        return false;
    }
    if (!salt.isEmpty()) {
        if (g_config.startHidden) {
            retryOnShow = true;
            return false;
        }
        show();
        showLoading(true, false);
        QPointer<LoginWidget> self(this);
        QPointer<MyPasswordDialog> password = new MyPasswordDialog(this, MyPasswordDialog::AccessPassword, saved.sn);
        password->setSalt(salt);
        password->showAndFocus();
        const bool passed = password->exec() == QDialog::Accepted;
        delete password.data();
        if (!self)
            return false;
        if (!passed) {
            if (!refreshDeviceList()) {
                showLoading(false);
                return false;
            }
            QPointer<LoginDevWidget> dialog = new LoginDevWidget(this, devices, LoginDevWidget::LoginUse, mainWidget);
            dialog->setConnectedTunnel(saved);
            connect(this, &LoginWidget::m2mconnected, dialog.data(), &LoginDevWidget::m2mconnected);
            const int result = dialog->exec();
            delete dialog.data();
            if (!self)
                return false;
            if (result != QDialog::Accepted) {
                showLoading(false);
                return false;
            }
        }
    }
    if (!tools->checkBackupClient(message)) {
        autoLoginFailed(message);
        return false;
    }
    return true;
}

void LoginWidget::enterMainWindow(bool startTracking)
{
    if (startTracking && g_config.currentUser.joinPlan)
        EnableAnalyticsTracking();
    g_config.saveCurrentUser();
    g_config.lastUser = g_config.currentUser.userName;
    g_config.lastSN = g_config.currentUser.device.sn;
    g_config.sessionInfo.device.sn = g_config.currentUser.device.sn;
    g_config.save();
    GlobalReqMgrTools::instance()->getUserList();
    showLoading(false);
    if (mainWidget)
        mainWidget->startAccountInfo();
    // A client started hidden stays in the tray, and closing it later keeps it there.
    if (g_config.startHidden && mainWidget) {
        if (QSystemTrayIcon *tray = mainWidget->systemTray()) {
            tray->show();
            tray->setVisible(true);
        }
        g_config.isShowTray = true;
    }
    if (mainWidget)
        mainWidget->enterStartLocation();
    reject();
    if (mainWidget)
        mainWidget->showWidgetFromLogin();
}
