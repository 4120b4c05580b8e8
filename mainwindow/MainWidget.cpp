#include "MainWidget.h"

#include "Analytics.h"
#include "AppUpdateWidget.h"
#include "BrowserNavigation.h"
#include "BakDB.h"
#include "CodeWidget.h"
#include "CommonUtils.h"
#include "DebugLog.h"
#include "ErrorHandle.h"
#include "ImageCodecs.h"
#include "GlobalConfig.h"
#include "GlobalReqMgrTools.h"
#include "LeftWidget.h"
#include "LoginWidget.h"
#include "M2mThread.h"
#include "MaskWidget.h"
#include "MediaPlayer.h"
#include "MinimumSizeGuard.h"
#include "MyRelaySingleton.h"
#include "NavigationHistory.h"
#include "FileModel.h"
#include "NetworkMonitor.h"
#include "SessionLifecycle.h"
#include "TunnelWatch.h"
#include "PathWidget.h"
#include "PowerEvents.h"
#include "SMessageBox.h"
#include "StoreNoticeBox.h"
#include "StatusBar.h"
#include "SystemTray.h"
#include "TitleWidget.h"
#include "TransfDB.h"
#include "UpdateLinks.h"
#include "UpDirErrorDB.h"
#include "UpdateSchedule.h"
#include "WindowRestorer.h"
#include "QuitRequest.h"
#include "WorkerThreadHolder.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopWidget>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

bool MainWidget::s_suspended = false;

namespace {

// The window's own background, inside its one-pixel outline.
const QColor kWindowBackground(0x27, 0x26, 0x29);

// The copy of a key the window hands to the file view. A view that does not take a key passes it
// back up to the window, which must not hand it on again.
class ForwardedKeyEvent : public QKeyEvent
{
public:
    explicit ForwardedKeyEvent(const QKeyEvent &e)
        : QKeyEvent(e.type(), e.key(), e.modifiers(), e.text(), e.isAutoRepeat(), ushort(e.count()))
    {
    }
};

const char kTipIcon[] = ":/common/Common/tip.png";
// How long the tunnel thread may take to end when the program quits: a tunnel gets its time to
// close; a first opening that has not come back (a box or network that does not answer) has
// nothing to close and ends at its own limit, after the program.
const int kTunnelStopMs = 3000;
const int kOpeningTunnelStopMs = 200;

QWidget *makeSeparator()
{
    auto *line = new QWidget;
    line->setFixedHeight(1);
    line->setCursor(Qt::ArrowCursor);
    line->setStyleSheet(QStringLiteral("QWidget{background-color:#1F1E21;}"));
    line->setAttribute(Qt::WA_StyledBackground);
    return line;
}

}  // namespace

MainWidget::MainWidget(QWidget *parent) : SDragableShadowWidget(parent)
{
    initDpiScale();

    // An ordinary top-level window, not a dialog, for the window manager and the task bar.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinMaxButtonsHint);
    // The client's name, as a window manager and the task bar list the window.
    setWindowTitle(tr("Tessaro(客户端)"));
    setDragHeight(65);
    setShadowWidth(1);
    setResizeMargins(1, 1, 1, 1);
    resize(kNormalWidth, kNormalHeight);
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    new MinimumSizeGuard(this);
    m_normalSize = QSize(kNormalWidth, kNormalHeight);

    WorkerThreadHolder::instance()->createThreads();

    // The log before the settings, so that a damaged settings file is reported in it. The base
    // folder itself is made (and checked) by main before the window is built.
    installMessageHandler(true);
    // Before the first save: a settings file or store that cannot be written is told, not only logged.
    new StoreNoticeBox(this);
    g_config.init();

    m_browserNavigation = new BrowserNavigation(*this, this);
    setupUpdateSchedule();
    m_netStatus = true;
    g_config.isOnline = true;
    s_suspended = false;

    initIconViewIcons();
    initListViewIcons();
    loadStyleSheet();

    setupUi();
    createAuxiliaryWidgets();

    m_loginWidget = new LoginWidget(parent, this);

    MyRelaySingleton *relay = MyRelaySingleton::instance();
    connect(this, &MainWidget::OnDpiChangeSignal, relay, &MyRelaySingleton::OnDpiChangeSlot);
    connect(this, &MainWidget::OnLogoutSignal, relay, &MyRelaySingleton::OnQuitSlot);
    // A stream's playlist holds the session: it goes with the session.
    connect(this, &MainWidget::OnLogoutSignal, this, [] { MediaPlayer::removePlaylists(); });

    m_stackedWidget->setCurrentIndex(g_config.showMode != 0 ? 1 : 0);

    if (g_config.isAutoRun)
        EnableAutoStart();
    else
        DisableAutoStart();

    installEventFilter(this);

    m_tokenTimer = new QTimer(this);
    connect(m_tokenTimer, &QTimer::timeout, this, &MainWidget::OnTokenTimeOut);
    m_tokenTimer->setInterval(kTokenIntervalMs);
    m_tokenTimer->start();

    connect(&g_errorHandle, &ErrorHandle::tokentimeout, this, &MainWidget::OnTokenTimeOut);
    connect(&g_errorHandle, &ErrorHandle::bakpathmodifying, this, &MainWidget::OnBakPathModifying);

    initWebSocket();

    connect(this, &MainWidget::delayappupdate, this, [this] { OnCheckAppUpdate(); });

    m_networkMonitor = NetworkMonitor::instance();
    connect(m_networkMonitor, &NetworkMonitor::OnNetworkStatusChangeSignal, this,
            &MainWidget::OnNetWorkStatusChanged);
    // A change of network makes the session check its tunnel at once.
    TunnelWatch *tunnelWatch = m_session->tunnelWatch();
    connect(m_networkMonitor, &NetworkMonitor::OnNetworkStatusChangeSignal, tunnelWatch,
            &TunnelWatch::onNetworkStatus);
    connect(m_networkMonitor, &NetworkMonitor::OnNetworkPathChangeSignal, tunnelWatch, &TunnelWatch::onNetworkPath);
    connect(m_session, &SessionLifecycle::boxReachedChanged, this, [this](bool reached) {
        qDebug("box %s", reached ? "reached again" : "not reached: the tunnel is opened again");
        showNetworkState();
        if (reached)
            m_fileModel->boxReachedAgain();
    });
    m_networkMonitor->checkNetworkStatus();

    // Sleep, wake-up and shutdown as the session manager announces them.
    m_powerEvents = new PowerEvents(this);
    connect(m_powerEvents, &PowerEvents::suspendChanged, this, &MainWidget::OnSystemSuspend);
    connect(m_powerEvents, &PowerEvents::shuttingDown, this, &MainWidget::OnSystemShutdown);

    OnLogicalDotsPerInchChanged(m_dpiScale * 96);
    resize(int(kNormalWidth * g_config.dpiScale), int(kNormalHeight * g_config.dpiScale));

    connect(this, &SDragableShadowWidget::MouseReleaseSignal, this, &MainWidget::MouseReleaseSlot);
}

MainWidget::~MainWidget()
{
    qDebug("程序退出");
    // Transfers end first: cut off by the tunnel's end they would count as failed and drop
    // what arrived, where stopped they keep it, and the stores they report to are still open.
    WorkerThreadHolder::instance()->abortTransfers();
    // The tunnel thread gets a bounded time to close the tunnel, so the process never ends while
    // the tunnel library still works for it, and never hangs on it either.
    if (g_m2mThread) {
        const int limitMs = g_m2mThread->isOpening() ? kOpeningTunnelStopMs : kTunnelStopMs;
        if (!g_m2mThread->stopAndWait(limitMs))
            qWarning("the tunnel thread did not end within %d ms", limitMs);
    }
    TransfDB::instance()->closeDb();
    UpDirErrorDB::instance()->closeDb();
    BakDB::instance()->closeDb();
    delete m_loginWidget;
    m_loginWidget = nullptr;
    WorkerThreadHolder::instance()->stopThreads();
    installMessageHandler(false);
    StopAnalytics(g_config.currentUser.joinPlan);
    g_config.save();
    MediaPlayer::removePlaylists();
}

void MainWidget::initDpiScale()
{
    m_dpiScale = 1.0;
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const float mean = (float(screen->logicalDotsPerInchX()) + float(screen->logicalDotsPerInchY())) / 2.0f;
        m_dpiScale = snapDpiScale(double(mean / 96.0f));
    }
    g_config.dpiScale = m_dpiScale;

    const QList<QScreen *> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return;
    m_screen = screens.first();
    m_screenIndex = 0;
    setMaximumSize(m_screen->availableSize());
    connectScreen(m_screen);
}

void MainWidget::connectScreen(QScreen *screen)
{
    connect(screen, &QScreen::logicalDotsPerInchChanged, this, &MainWidget::OnLogicalDotsPerInchChanged,
            Qt::QueuedConnection);
    connect(screen, &QScreen::availableGeometryChanged, this, &MainWidget::OnAvailableGeometryChanged,
            Qt::QueuedConnection);
}

void MainWidget::disconnectScreen(QScreen *screen)
{
    if (!screen)
        return;
    disconnect(screen, &QScreen::logicalDotsPerInchChanged, this, &MainWidget::OnLogicalDotsPerInchChanged);
    disconnect(screen, &QScreen::availableGeometryChanged, this, &MainWidget::OnAvailableGeometryChanged);
}

double MainWidget::snapDpiScale(double ratio)
{
    if (ratio < 1.1)
        return 1.0;
    if (ratio < 1.4)
        return 1.25;
    if (ratio < 1.6)
        return 1.5;
    if (ratio < 1.8)
        return 1.75;
    return 2.0;
}

void MainWidget::followCurrentScreen()
{
    QWidget *shown = (m_loginWidget && m_loginWidget->isVisible()) ? static_cast<QWidget *>(m_loginWidget) : this;
    const int n = QApplication::desktop()->screenNumber(shown);
    if (n == m_screenIndex)
        return;
    m_screenIndex = n;
    disconnectScreen(m_screen);
    const QList<QScreen *> screens = QGuiApplication::screens();
    if (n < 0 || n >= screens.size())
        return;
    m_screen = screens.at(n);
    setMaximumSize(m_screen->availableSize());
    OnLogicalDotsPerInchChanged(m_screen->logicalDotsPerInch());
    connectScreen(m_screen);
}

namespace {

// The file-type pictures: one file name for both views, and the suffixes that show it.
struct IconRow {
    const char *picture;
    bool iconViewOnly;
    std::initializer_list<const char *> suffixes;
};

const IconRow kIconRows[] = {
    {"apk.png", true, {"apk"}},
    {"exe.png", false, {"exe"}},
    {"audio.png", false, {"aac", "ac3", "aiff", "au", "dts", "mp3", "m4a", "mpc", "ogg", "wma", "ape", "flac", "tak",
                          "tta", "wav", "wv"}},
    {"file.png", false, {"dll", "com", "out"}},
    {"pdf.png", false, {"pdf"}},
    {"pic.png", false, {"jpg", "jpeg", "jpe", "gif", "tif", "png", "wmf", "tga", "psd", "pcx", "heic", "bmp"}},
    {"ppt.png", false, {"ppt", "pptx", "pot", "pps", "dps", "dpt", "wpt"}},
    {"txt.png", false, {"txt", "ini", "c", "cpp", "cxx", "h", "hpp"}},
    {"video.png", false, {"avi", "rm", "rmvb", "mkv", "wmv", "mpg", "mp4", "flv", "f4v", "dat", "3gp", "swf", "asf",
                          "divx", "h264", "vcd", "dvd", "mov", "qt", "xvid"}},
    {"word.png", false, {"doc", "docx", "wps", "dot", "rtf", "docm", "dotm"}},
    {"xls.png", false, {"xls", "xlsx", "xlt", "et", "ett", "csv", "xlsm"}},
    {"zip.png", false, {"zip", "rar", "iso", "7z", "tar", "gz", "bz2", "lzma", "cab", "jar"}},
    {"torrent.png", false, {"torrent"}},
};

QMap<QString, QString> iconTable(const QString &folder, bool iconView)
{
    QMap<QString, QString> table;
    for (const IconRow &row : kIconRows) {
        if (row.iconViewOnly && !iconView)
            continue;
        for (const char *suffix : row.suffixes)
            table.insert(QString::fromLatin1(suffix), folder + QLatin1String(row.picture));
    }
    return table;
}

}  // namespace

void MainWidget::initIconViewIcons()
{
    m_iconViewIcons = iconTable(QStringLiteral(":/iconview/IconView/"), true);
}

void MainWidget::initListViewIcons()
{
    m_listViewIcons = iconTable(QStringLiteral(":/listview/ListView/"), false);
}

QString MainWidget::getIconViewIcon(const QString &suffix) const
{
    return m_iconViewIcons.value(suffix, QStringLiteral(":/iconview/IconView/file.png"));
}

QString MainWidget::getListViewIcon(const QString &suffix) const
{
    return m_listViewIcons.value(suffix, QStringLiteral(":/listview/ListView/file.png"));
}

void MainWidget::loadStyleSheet()
{
    QFile file(QStringLiteral(":/qss/Qss/QuorixPC.qss"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    setStyleSheet(QString::fromUtf8(file.readAll()));
}

void MainWidget::setupUi()
{
    // The title bar and both file views are added here by their own parts of the client; the
    // stack keeps two empty pages in the file views' places.
    m_leftWidget = new LeftWidget(this, this);
    m_pathWidget = new PathWidget(this, this);
    m_stackedWidget = new QStackedWidget(this);
    m_stackedWidget->setStyleSheet(QStringLiteral("QStackedWidget{background-color: #272629;}"));
    m_stackedWidget->setCursor(Qt::ArrowCursor);
    m_iconPage = new QWidget(m_stackedWidget);
    m_iconPage->setObjectName(QStringLiteral("iconViewPage"));
    m_detailsPage = new QWidget(m_stackedWidget);
    m_detailsPage->setObjectName(QStringLiteral("detailsViewPage"));
    m_stackedWidget->addWidget(m_iconPage);
    m_stackedWidget->addWidget(m_detailsPage);
    setupFileBrowser();
    setupDetailView();
    setupTimeAxis();

    m_statusBar = new StatusBar(this);
    m_sizeGrip = new QStatusBar(this);
    m_sizeGrip->setSizeGripEnabled(true);
    m_sizeGrip->setFixedSize(30, 30);

    QWidget *topSeparator = makeSeparator();
    QWidget *bottomSeparator = makeSeparator();
    m_contentFrame = new QFrame(this);

    auto *content = new QVBoxLayout(m_contentFrame);
    content->setSpacing(0);
    content->setContentsMargins(0, 0, 0, 0);
    content->addWidget(m_pathWidget);
    content->addWidget(topSeparator);
    content->addWidget(m_stackedWidget);
    content->addWidget(bottomSeparator);
    auto *statusRow = new QHBoxLayout;
    statusRow->addWidget(m_statusBar);
    statusRow->addWidget(m_sizeGrip, 0, Qt::AlignRight);
    content->addLayout(statusRow);

    auto *right = new QVBoxLayout;
    right->setSpacing(0);
    right->setContentsMargins(0, 0, 0, 0);
    right->addWidget(m_contentFrame);

    auto *body = new QHBoxLayout;
    body->setSpacing(0);
    body->setContentsMargins(0, 0, 0, 0);
    body->addWidget(m_leftWidget);
    body->addLayout(right);

    m_windowLayout = new QVBoxLayout;
    m_windowLayout->setSpacing(0);
    m_windowLayout->setContentsMargins(1, 1, 1, 1);
    createTitleWidget();
    m_windowLayout->addWidget(m_titleWidget);
    m_windowLayout->addLayout(body);
    setLayout(m_windowLayout);

    connect(this, &SDragableShadowWidget::sizeChanged, this, &SDragableShadowWidget::SizeChangedSignal);
    setupNavigation();
}

void MainWidget::createAuxiliaryWidgets()
{
    m_systemTray = new SystemTray(this);
    connect(m_systemTray, &QSystemTrayIcon::activated, this, &MainWidget::systemTrayActived);
    connect(m_systemTray, &SystemTray::showWidget, this, &MainWidget::showWidget);
    connect(m_systemTray, &SystemTray::trayquit, this, [this] {
        m_quitting = true;
        quitApp();
    });

    m_maskWidget = new MaskWidget(this);
    connect(m_maskWidget, &MaskWidget::OnMoveMiniMize, this, &MainWidget::minimumWidget);
    connect(m_maskWidget, &MaskWidget::OnMoveClose, this, &MainWidget::closeWidget);

    m_appUpdateWidget = new AppUpdateWidget(this);
    m_appUpdateWidget->hide();
    m_codeWidget = new CodeWidget(this);
    m_codeWidget->hide();
}

QWidget *MainWidget::getLoginWidget() const
{
    return m_loginWidget;
}

QWidget *MainWidget::toastArea() const
{
    return m_stackedWidget;
}

QSystemTrayIcon *MainWidget::systemTray() const
{
    return m_systemTray;
}

QRect MainWidget::guideRect(int page) const
{
    switch (page) {
    case 0:
        return m_leftWidget->pcBackupGuideRect();
    case 1: {
        const QRect title = m_titleWidget->guideRect();
        return QRect(m_titleWidget->mapTo(this, title.topLeft()), title.size());
    }
    case 2:
        return m_leftWidget->mobileBackupGuideRect();
    case 3:
        return m_leftWidget->serverShareGuideRect();
    default:
        return QRect();
    }
}

void MainWidget::showFirstLogin()
{
    m_systemTray->show();
    m_loginWidget->MyFirstLoginShow();
}

bool MainWidget::isOnline() const
{
    return m_netStatus;
}

bool MainWidget::isQuitting() const
{
    return m_quitting;
}

void MainWidget::showCode2Widget(const QString &url)
{
    // Only web pages: an address of any other scheme could start a local program, and is dropped.
    if (UpdateLinks::tryOpen(url) != UpdateLinks::Result::NoBrowser)
        return;
    QWidget *over = m_loginWidget && m_loginWidget->isVisible() ? static_cast<QWidget *>(m_loginWidget) : this;
    SMessageBox::showMessage(over, tr("提示"), UpdateLinks::noBrowserText(), 0, QString::fromLatin1(kTipIcon));
}

void MainWidget::OnBakPathModifying()
{
}

void MainWidget::MessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    DebugLog::messageHandler(type, context, message);
}

void MainWidget::installMessageHandler(bool on)
{
    DebugLog::install(on);
}

bool MainWidget::checkDeviceSpace()
{
    QString errorText;
    qint64 total = 0;
    qint64 available = 0;
    const bool ok = GlobalReqMgrTools::instance()->deviceSpace(errorText, total, available);
    if (errorText.isEmpty())
        errorText = QStringLiteral("操作失败，请稍后重试");

    const qint64 percent = total != 0 ? available * 100 / total : 0;
    const QString icon = QString::fromLatin1(kTipIcon);
    if (!ok) {
        SMessageBox::showMessage(this, QStringLiteral("警告"), errorText, 0, icon);
        return false;
    }
    if (total <= 0 || available <= 0 || percent < 20) {
        SMessageBox::showMessage(this, QStringLiteral("警告"), tr("设备空间不足！"), 0, icon);
        return false;
    }
    return true;
}

// ---- Window behaviour ----

QWidget *MainWidget::currentModeView() const
{
    // The file views take these pages' places when they are part of the window.
    return g_config.showMode == 0 ? m_iconPage : m_detailsPage;
}


void MainWidget::keyPressEvent(QKeyEvent *event)
{
    if (dynamic_cast<ForwardedKeyEvent *>(event)) {
        event->accept();
        return;
    }
    const int key = event->key();
    if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter)
        return;
    if (key == Qt::Key_F2) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const bool tooSoon = g_config.showMode == 1 && now - m_lastF2Time < kF2GapMs;
        m_lastF2Time = now;
        if (tooSoon)
            return;
    }
    if (g_config.showMode == 0 || g_config.showMode == 1) {
        QCoreApplication::postEvent(currentModeView(), new ForwardedKeyEvent(*event));
    }
    SDragableShadowWidget::keyPressEvent(event);
}

void MainWidget::keyReleaseEvent(QKeyEvent *event)
{
    if (dynamic_cast<ForwardedKeyEvent *>(event)) {
        event->accept();
        return;
    }
    const int key = event->key();
    if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter)
        return;
    if (g_config.showMode == 0 || g_config.showMode == 1) {
        QCoreApplication::postEvent(currentModeView(), new ForwardedKeyEvent(*event));
    }
    qDebug("keyReleaseEvent");
    event->ignore();
}

bool MainWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease && watched->property("ignore").toInt() == 1
        && isCurrentViewListing())
        return true;
    return SDragableShadowWidget::eventFilter(watched, event);
}

void MainWidget::paintEvent(QPaintEvent *event)
{
    // Most repaints lie inside the window's outermost pixels, where the outline and the shadow
    // below leave nothing but the background colour: there a plain fill paints the same pixels
    // without drawing the window-sized outline and shadow rings through the clip.
    const QRect inside = rect().adjusted(1, 1, -1, -1);
    if (inside.contains(event->region().boundingRect())) {
        QPainter painter(this);
        painter.fillRect(event->region().boundingRect(), kWindowBackground);
        return;
    }
    SDragableShadowWidget::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor(QStringLiteral("#000000")), 1));
    painter.setBrush(kWindowBackground);
    painter.drawRect(rect());
}

QRect MainWidget::screenAvailableGeometry() const
{
    if (QScreen *shown = screen())
        return shown->availableGeometry();
    return QApplication::desktop()->availableGeometry(this);
}

// A window shown with no position of its own leaves the placing to the window manager, and one
// that lets the user place new windows by hand (twm as installed) waits for the mouse and holds the
// display meanwhile. The position given here is a user-specified one in the window's size hints;
// later shows keep wherever the user has moved the window since.
void MainWidget::placeOnFirstShow()
{
    if (m_placed || isVisible())
        return;
    m_placed = true;
    if (m_maximized)
        return;
    QRect placed(QPoint(0, 0), size());
    placed.moveCenter(screenAvailableGeometry().center());
    const QRect available = screenAvailableGeometry();
    // Larger than the screen: its top left corner stays on it.
    placed.moveTopLeft(QPoint(std::max(placed.left(), available.left()), std::max(placed.top(), available.top())));
    move(placed.topLeft());
    // A window that exists already and stands where it is to go (at 0,0, as one as large as the
    // screen does) tells the window system nothing on a move to its own place: the position goes
    // to the native window itself, so that its hints carry it all the same.
    if (QWindow *native = windowHandle())
        native->setPosition(placed.topLeft());
}

void MainWidget::setLayoutMargins(int margin)
{
    m_windowLayout->setContentsMargins(margin, margin, margin, margin);
}

void MainWidget::maximumWidget()
{
    if (!m_maximized) {
        m_maximized = true;
        m_dragRestoreArmed = false;
        QTimer::singleShot(kDragRestoreArmMs, this, [this] { m_dragRestoreArmed = true; });
        m_normalGeometry = geometry();
        const QRect available = screenAvailableGeometry();
        setLayoutMargins(0);
        setGeometry(available);
        setResizeMargins(QRect());
        m_sizeGrip->setSizeGripEnabled(false);
        emit onMaximized(true);
        emit sizeChanged(size());
    } else {
        m_maximized = false;
        setGeometry(m_normalGeometry);
        setResizeMargins(1, 1, 1, 1);
        emit onMaximized(false);
        emit sizeChanged(size());
        m_sizeGrip->setSizeGripEnabled(true);
        setLayoutMargins(1);
    }
}

void MainWidget::ReSetMaximumWidget()
{
    const QRect available = screenAvailableGeometry();
    setLayoutMargins(0);
    setGeometry(available);
    setResizeMargins(QRect());
    emit onMaximized(true);
    emit sizeChanged(size());
}

void MainWidget::minimumWidget()
{
    showMinimized();
}

void MainWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (!(m_maximized && mouseAction() == Moving && m_dragRestoreArmed)) {
        SDragableShadowWidget::mouseMoveEvent(event);
        return;
    }
    m_maximized = false;
    const int w = screenAvailableGeometry().width();
    const int x = event->pos().x();
    const int normalWidth = m_normalGeometry.width();
    int left;
    if (x < w / 3)
        left = 0;
    else if (x < 2 * w / 3)
        left = (w - normalWidth) / 2;
    else
        left = w - normalWidth;
    qDebug("mouseMoveEvent x: %d", left);
    const QPoint topLeft(left, pos().y());
    setDragOffset(event->globalPos() - topLeft);
    setGeometry(QRect(topLeft, m_normalGeometry.size()));
    setResizeMargins(1, 1, 1, 1);
    emit onMaximized(false);
    emit sizeChanged(size());
    m_sizeGrip->setSizeGripEnabled(true);
    setLayoutMargins(1);
}

void MainWidget::closeWidget()
{
    if (!g_config.isShowTray) {
        // The window's close ends the program as the tray's 退出 does, by the same road.
        quitApp();
        return;
    }
    if (minimiseWithoutTray())
        return;
    if (g_config.isFirstUseMini) {
        g_config.isFirstUseMini = false;
        g_config.save();
        SMessageBox::showMessageWithHint(this, tr("提示"), tr("关闭后最小化到托盘"), tr("该功能可在设置中修改"), 0,
                                         QString::fromLatin1(kTipIcon));
    }
    hide();
}

void MainWidget::closeEvent(QCloseEvent *event)
{
    if (!g_config.isShowTray || m_quitting) {
        QGuiApplication::setQuitOnLastWindowClosed(true);
        event->accept();
        // A close from outside (the window manager, a keyboard shortcut) with "退出程序" chosen
        // ends the program as 退出 does, where the program has its quit request to raise.
        if (!m_quitting && QuitRequest::current())
            quitApp();
        return;
    }
    event->ignore();
    if (!minimiseWithoutTray())
        hide();
}

bool MainWidget::minimiseWithoutTray()
{
    // Asked at every close: a desktop's tray can come and go while the client runs. Without one a
    // hidden window could only come back by starting the program again, so it stays in reach,
    // minimised; the tray hint waits for a desktop that has a tray.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    qDebug("close: no system tray, minimised");
    showMinimized();
    return true;
}

void MainWidget::showLoginFromTray()
{
    m_loginWidget->showLoginWidget();
    const QuorixPC::UserConfig &user = g_config.currentUser;
    if (!user.device.sn.isEmpty() && !user.refreshToken.isEmpty() && !user.session.isEmpty() && !m_netStatus)
        m_loginWidget->showNoNetworkBox();
}

void MainWidget::showWidget()
{
    qDebug("showWidget: %d", int(g_config.isLoggedIn));
    g_config.startHidden = false;
    if (!g_config.isLoggedIn) {
        showLoginFromTray();
        return;
    }
    placeOnFirstShow();
    WindowRestorer::bringBack(this);
    m_systemTray->show();
    showPendingUpdatePrompt();
    // The codecs load off the GUI thread now that the window is up, rather than inside the time
    // line's first paint.
    if (!m_codecPreload.valid())
        m_codecPreload = std::async(std::launch::async, [] { ImageCodecs::load(); });
}

void MainWidget::systemTrayActived(QSystemTrayIcon::ActivationReason reason)
{
    qDebug("systemTrayActived");
    g_config.startHidden = false;
    if (reason != QSystemTrayIcon::Trigger)
        return;
    if (!g_config.sessionInfo.isLogin) {
        showLoginFromTray();
        return;
    }
    if (isHidden() || isMinimized())
        showWidget();
    else
        WindowRestorer::bringBack(this);
}

void MainWidget::messageReceived(const QString &message)
{
    qDebug("messageReceived %s", qUtf8Printable(message));
    if (g_config.isLoggedIn) {
        qDebug("messageReceived login");
        WindowRestorer::bringBack(this);
        return;
    }
    g_config.startHidden = false;
    qDebug("messageReceived no login");
    m_loginWidget->showLoginWidget();
    m_loginWidget->activateWindow();
}

void MainWidget::OnNetWorkStatusChanged(bool online)
{
    if (online == m_netStatus)
        return;
    m_netStatus = online;
    g_config.isOnline = online;
    showNetworkState();
    if (!online)
        return;
    if (!g_config.isLoggedIn)
        m_loginWidget->onNetworkRestored();
    qDebug("NetWork Status: %d", int(online));
    m_updateSchedule->checkAfterSettling();
}

void MainWidget::showNetworkState()
{
    const bool online = m_netStatus && m_session->tunnelWatch()->boxReached();
    if (online == m_shownOnline)
        return;
    m_shownOnline = online;
    m_titleWidget->setOnline(online);
}

void MainWidget::OnSystemSuspend(bool suspending)
{
    if (suspending) {
        qDebug("系统休眠");
        s_suspended = true;
        return;
    }
    qDebug("系统休眠唤醒");
    s_suspended = false;
    m_updateSchedule->checkAfterSettling();
}

void MainWidget::OnSystemShutdown()
{
    qDebug("系统关机");
}

void MainWidget::OnLogicalDotsPerInchChanged(double dpi)
{
    const double scale = dpi / 96.0;
    m_dpiScale = scale;
    g_config.dpiScale = scale;

    setMinimumSize(std::min(int(kMinimumWidth * scale), maximumWidth()),
                   std::min(int(kMinimumHeight * scale), maximumHeight()));
    // The normal size at the new scale. (Dividing by the previous scale as well would shrink the
    // window below its normal size whenever the scale goes down, and undersize it going up from
    // anything but 1.)
    if (m_maximized)
        ReSetMaximumWidget();
    else
        resize(int(m_normalSize.width() * scale), int(m_normalSize.height() * scale));

    // Each component follows in this order (the file area's views follow OnDpiChangeSignal).
    m_statusBar->applyDpiScale(scale);
    m_sizeGrip->setFixedSize(int(30 * scale), int(30 * scale));
    m_systemTray->applyDpiScale(scale);
    m_leftWidget->applyDpiScale(scale);
    m_titleWidget->updateDpi(scale);
    m_pathWidget->applyDpiScale(scale);
    m_appUpdateWidget->applyDpiScale(scale);
    QTimer::singleShot(kDpiRefreshMs, this, &MainWidget::DpiChangeRefreshUi);
    m_codeWidget->applyDpiScale(scale);
    m_loginWidget->updateDpi(scale);

    emit OnDpiChangeSignal();
}

void MainWidget::DpiChangeRefreshUi()
{
    if (!m_maskWidget->isVisible())
        return;
    m_maskWidget->setFixedSize(size());
    m_maskWidget->applyDpiScale(m_dpiScale);
}

void MainWidget::OnAvailableGeometryChanged(const QRect &rect)
{
    setMaximumSize(rect.width(), rect.height());
    if (m_maximized)
        ReSetMaximumWidget();
}

void MainWidget::MouseReleaseSlot()
{
    followCurrentScreen();
}

void MainWidget::showMaskWidget()
{
    setResizeMargins(0, 0, 0, 0);
    m_maskWidget->setGeometry(rect());
    m_maskWidget->myShow();
}
