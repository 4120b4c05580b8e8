#include "MainWidget.h"

#include "Analytics.h"
#include "CommonUtils.h"
#include "DebugLog.h"
#include "GlobalConfig.h"
#include "LoginWidget.h"
#include "NetworkMonitor.h"

#include <QDesktopServices>
#include <QUrl>

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

MainWidget::MainWidget(QWidget *parent) : QWidget(parent)
{
    initDpiScale();
    setWindowFlags(Qt::FramelessWindowHint | Qt::Window);

    // The log first, so that a damaged settings file is reported in it.
    installMessageHandler(true);
    g_config.init();

    if (g_config.isAutoRun)
        EnableAutoStart();
    else
        DisableAutoStart();

    g_config.isOnline = true;
    NetworkMonitor *monitor = NetworkMonitor::instance();
    connect(monitor, &NetworkMonitor::OnNetworkStatusChangeSignal, this, &MainWidget::OnNetWorkStatusChanged);
    monitor->checkNetworkStatus();

    resize(int(1040 * g_config.dpiScale), int(690 * g_config.dpiScale));

    m_loginWidget = new LoginWidget(nullptr, this);
}

MainWidget::~MainWidget()
{
    qDebug("程序退出");
    delete m_loginWidget;
    installMessageHandler(false);
    StopAnalytics(g_config.currentUser.joinPlan);
    g_config.save();
}

QWidget *MainWidget::getLoginWidget() const
{
    return m_loginWidget;
}

void MainWidget::showFirstLogin()
{
    m_loginWidget->MyFirstLoginShow();
}

bool MainWidget::isOnline() const
{
    return m_netStatus;
}

bool MainWidget::isQuitting() const
{
    return false;
}

void MainWidget::showCode2Widget(const QString &url)
{
    if (url.startsWith(QLatin1String("https://")))
        QDesktopServices::openUrl(QUrl(url));
}

void MainWidget::OnStartAppUpdateCheck()
{
}

void MainWidget::MouseReleaseSlot()
{
}

void MainWidget::showWidgetFromLogin()
{
    g_config.isLoggedIn = true;
    raiseWindow();
}

void MainWidget::MessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    DebugLog::messageHandler(type, context, message);
}

void MainWidget::installMessageHandler(bool on)
{
    DebugLog::install(on);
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

void MainWidget::initDpiScale()
{
    m_dpiScale = 1.0;
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const float mean = (float(screen->logicalDotsPerInchX()) + float(screen->logicalDotsPerInchY())) / 2.0f;
        m_dpiScale = snapDpiScale(double(mean / 96.0f));
    }
    g_config.dpiScale = m_dpiScale;
}

void MainWidget::messageReceived(const QString &message)
{
    qDebug("messageReceived %s", qUtf8Printable(message));
    if (!g_config.isLoggedIn)
        g_config.startHidden = false;
    raiseWindow();
}

void MainWidget::raiseWindow()
{
    if (isMaximized())
        showMaximized();
    else
        showNormal();
    activateWindow();
    raise();
}

void MainWidget::OnNetWorkStatusChanged(bool online)
{
    if (online == m_netStatus)
        return;
    m_netStatus = online;
    g_config.isOnline = online;
    qDebug("NetWork Status: %d", int(online));
    QTimer::singleShot(180000, this, &MainWidget::delayappupdate);
}
