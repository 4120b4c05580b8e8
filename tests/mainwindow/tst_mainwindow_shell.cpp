// The main window shell under the offscreen platform, against the box, cloud and tunnel doubles:
// construction, icon tables, the device-space check, the destructor's order, keys, closing to the
// tray, network and power reactions, the tray icon and the overlay.
#include "CodeWidget.h"
#include "GlobalConfig.h"
#include "LoginWidget.h"
#include "MainWidget.h"
#include "MaskWidget.h"
#include "MetaTypes.h"
#include "ModalDialogDriver.h"
#include "PowerEvents.h"
#include "SPushButton.h"
#include "ShellTestKit.h"
#include "SigninPeers.h"
#include "SigninPeersMain.h"
#include "SystemTray.h"
#include "TessaroSettings.h"
#include "ClickedLabel.h"
#include "DebugLog.h"
#include "vistra.h"

#include <QAction>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

SigninPeers *g_peers = nullptr;
QStringList g_logged;
QtMessageHandler g_previous = nullptr;

void keepMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_logged << message;
    if (g_previous)
        g_previous(type, context, message);
}

// Catches what the window logs, whatever handler the window installs meanwhile.
struct LogCapture {
    LogCapture()
    {
        g_logged.clear();
        g_previous = qInstallMessageHandler(keepMessage);
    }
    ~LogCapture() { qInstallMessageHandler(g_previous); }
};

// The texts of the next modal box, which is then closed. The answer holds the list too: a box
// that shows only after its test has ended (within the driver's 5 s) must not write into freed
// memory.
std::shared_ptr<QStringList> answerNextBox()
{
    auto texts = std::make_shared<QStringList>();
    ModalDialogDriver::whenModal([texts](QWidget *modal) {
        for (QLabel *label : modal->findChildren<QLabel *>())
            if (!label->text().isEmpty())
                *texts << label->text();
        ModalDialogDriver::clickButton(modal, QStringLiteral("0"));
    });
    return texts;
}

int countRequests(const std::string &path)
{
    int n = 0;
    for (const boxsim::RequestRecord &r : g_peers->box().requests())
        n += r.path == path ? 1 : 0;
    return n;
}

// Device-list requests the client has started, read from its request log (the line that names
// the address; the reply's line follows it).
int deviceListAttempts()
{
    int n = 0;
    for (const QString &line : qAsConst(g_logged))
        n += line.startsWith(QStringLiteral("获取设备列表 ")) && line.contains(QStringLiteral("/v1/user/devices?")) ? 1 : 0;
    return n;
}

} // namespace

// Stands in for the desktop's URL handlers.
class UrlSink : public QObject
{
    Q_OBJECT
public:
    QStringList urls;
public slots:
    void noteUrl(const QUrl &url) { urls << url.toString(); }
};

class MainWindowShellTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void dpiSnapping_data();
    void dpiSnapping();
    void iconTables_data();
    void iconTables();
    void construction_data();
    void construction();
    void deviceSpace_data();
    void deviceSpace();
    void destructorOrder_data();
    void destructorOrder();
    void keysGoToTheViewOfTheMode();
    void f2IsThrottledInDetailsMode();
    void closeMinimisesWithoutATray();
    void closeQuitsWithoutTheTray();
    void networkStateChanges();
    void powerEvents();
    void trayClicksAndMenu();
    void trayQuitEndsEvenWithCloseToTray();
    void guideWalksFourPages();
    void guideSkip();
    void overlaySwallowsPresses();
    void moveProgressOnHiddenOverlay();
    void movePanelPictures_data();
    void movePanelPictures();
    void overlayPaintsOnlyOnChange();
    void linksAreHttpsOnly();

private:
    std::unique_ptr<MainWidget> m_window;
    boxsim::SimSession m_session;
};

void MainWindowShellTest::initTestCase()
{
    g_peers->box().addUser("alice", "pw", "Alice", true);
    m_session = g_peers->box().signIn("alice");
}

void MainWindowShellTest::init()
{
    g_config.showMode = 0;
    g_config.isShowTray = true;
    g_config.isFirstUse = true;
    g_config.isFirstUseMini = true;
    g_config.isLoggedIn = false;
    g_config.startHidden = false;
    g_config.sessionInfo.isLogin = false;
    g_config.currentUser = QuorixPC::UserConfig();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    g_peers->box().clearFaults();
    g_peers->box().clearRequests();
    m_window = std::make_unique<MainWidget>();
    // The login window starts without a box; these tests talk to the box double directly.
    g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
    g_config.sessionInfo.port = QString::number(g_peers->box().port());
    g_config.sessionInfo.token = QString::fromStdString(m_session.accessToken);
    // The constructor reads the saved settings; the tests start from the same state every time.
    g_config.showMode = 0;
    g_config.isShowTray = true;
    g_config.isFirstUse = true;
    g_config.isFirstUseMini = true;
    QVERIFY(g_config.save());
}

void MainWindowShellTest::cleanup()
{
    m_window.reset();
}

void MainWindowShellTest::dpiSnapping_data()
{
    QTest::addColumn<double>("dpi");
    QTest::addColumn<double>("scale");
    QTest::newRow("96") << 96.0 << 1.0;
    QTest::newRow("105") << 105.0 << 1.0;
    QTest::newRow("110") << 110.0 << 1.25;
    QTest::newRow("120") << 120.0 << 1.25;
    QTest::newRow("144") << 144.0 << 1.5;
    QTest::newRow("168") << 168.0 << 1.75;
    QTest::newRow("172") << 172.0 << 1.75;
    QTest::newRow("173") << 173.0 << 2.0;
    QTest::newRow("288") << 288.0 << 2.0;
}

void MainWindowShellTest::dpiSnapping()
{
    QFETCH(double, dpi);
    QFETCH(double, scale);
    QCOMPARE(MainWidget::snapDpiScale(double(float(dpi) / 96.0f)), scale);
}

void MainWindowShellTest::iconTables_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("list");
    QTest::newRow("apk") << "apk" << ":/iconview/IconView/apk.png" << ":/listview/ListView/file.png";
    QTest::newRow("PNG is not png") << "PNG" << ":/iconview/IconView/file.png" << ":/listview/ListView/file.png";
    QTest::newRow("png") << "png" << ":/iconview/IconView/pic.png" << ":/listview/ListView/pic.png";
    QTest::newRow("flac") << "flac" << ":/iconview/IconView/audio.png" << ":/listview/ListView/audio.png";
    QTest::newRow("xvid") << "xvid" << ":/iconview/IconView/video.png" << ":/listview/ListView/video.png";
    QTest::newRow("dll") << "dll" << ":/iconview/IconView/file.png" << ":/listview/ListView/file.png";
    QTest::newRow("csv") << "csv" << ":/iconview/IconView/xls.png" << ":/listview/ListView/xls.png";
    QTest::newRow("jar") << "jar" << ":/iconview/IconView/zip.png" << ":/listview/ListView/zip.png";
    QTest::newRow("torrent") << "torrent" << ":/iconview/IconView/torrent.png" << ":/listview/ListView/torrent.png";
    QTest::newRow("empty") << "" << ":/iconview/IconView/file.png" << ":/listview/ListView/file.png";
}

void MainWindowShellTest::iconTables()
{
    QFETCH(QString, suffix);
    QFETCH(QString, icon);
    QFETCH(QString, list);
    QCOMPARE(m_window->getIconViewIcon(suffix), icon);
    QCOMPARE(m_window->getListViewIcon(suffix), list);
    // Every picture the tables name is in the program's resources.
    QVERIFY(!QPixmap(icon).isNull());
    QVERIFY(!QPixmap(list).isNull());
}

void MainWindowShellTest::construction_data()
{
    QTest::addColumn<int>("showMode");
    QTest::newRow("icons") << 0;
    QTest::newRow("details") << 1;
}

void MainWindowShellTest::construction()
{
    QFETCH(int, showMode);
    m_window.reset();
    g_config.showMode = showMode;
    QVERIFY(g_config.save());
    m_window = std::make_unique<MainWidget>();
    MainWidget &w = *m_window;

    QVERIFY(QFileInfo(g_config.configPath).absoluteDir().exists());
    QVERIFY(QFile::exists(g_config.configPath));
    QVERIFY(w.getTokenTimer()->isActive());
    QCOMPARE(w.getTokenTimer()->interval(), 6000000);
    QCOMPARE(w.getTokenTimer()->parent(), &w);
    QVERIFY(!w.getUpdateTimer()->isActive());
    QCOMPARE(w.getUpdateTimer()->interval(), 60000);
    QCOMPARE(w.getStackedWidget()->currentIndex(), showMode);
    QCOMPARE(w.getCurrentPath(), QStringLiteral("backup/"));
    QVERIFY(w.getCurrentRoot().isEmpty());
    QCOMPARE(w.normalSize(), QSize(1040, 690));
    QCOMPARE(w.dragHeight(), 65);
    QCOMPARE(w.shadowWidth(), 1);
    QCOMPARE(w.resizeMargins(), QRect(1, 1, 1, 1));
    QVERIFY(!w.getFileLoadWidget());
    QVERIFY(w.getStatusBar());
    QCOMPARE(w.getSizeGrip()->size(), QSize(30, 30));
    QVERIFY(w.getSizeGrip()->isSizeGripEnabled());
    QCOMPARE(w.toastArea(), w.getStackedWidget());
    QVERIFY(w.isHidden());
    QVERIFY(w.getLoginWidget()->isHidden());
    QVERIFY(!w.getLoginWidget()->parent());
    QVERIFY(w.getMaskWidget()->isHidden());
    const auto notices = w.findChildren<CodeWidget *>();
    QCOMPARE(notices.size(), 1);
    QVERIFY(notices.first()->isHidden());
    QCOMPARE(g_config.isOnline, true);
    QVERIFY(!w.isSuspended());
    QCOMPARE(w.getSystemTray()->toolTip(), QStringLiteral("Tessaro(客户端)"));
    QVERIFY(!w.getSystemTray()->icon().isNull());
    QVERIFY(!w.styleSheet().isEmpty());
}

void MainWindowShellTest::deviceSpace_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");
    const char *body = R"({"result":true,"data":{"total":%1,"used":%2,"available":%3}})";
    auto reply = [body](int total, int available) {
        return QString::fromLatin1(body).arg(total).arg(total - available).arg(available).toLatin1();
    };
    QTest::newRow("19 %") << reply(1000, 199) << false << "设备空间不足！";
    QTest::newRow("20 %") << reply(1000, 200) << true << "";
    QTest::newRow("total 0") << reply(0, 0) << false << "设备空间不足！";
    QTest::newRow("nothing available") << reply(1000, 0) << false << "设备空间不足！";
    QTest::newRow("not JSON") << QByteArray() << false << "获取空间失败";
}

void MainWindowShellTest::deviceSpace()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, ok);
    QFETCH(QString, text);
    boxsim::Fault fault;
    if (reply.isEmpty())
        fault.body = boxsim::Fault::Body::NotJson;
    else
        fault.replyBody = reply.toStdString();
    g_peers->box().setFault("/nexum/v1/sys:space", fault);

    const std::shared_ptr<QStringList> shown = ok ? nullptr : answerNextBox();
    QCOMPARE(m_window->checkDeviceSpace(), ok);
    if (!ok) {
        QVERIFY2(shown->contains(QStringLiteral("警告")), qPrintable(shown->join('|')));
        QVERIFY2(shown->contains(text), qPrintable(shown->join('|')));
    }
    QCOMPARE(countRequests("/nexum/v1/sys"), 1);
}

void MainWindowShellTest::destructorOrder_data()
{
    QTest::addColumn<bool>("joinPlan");
    QTest::addColumn<bool>("shown");
    QTest::newRow("consent, never shown") << true << false;
    QTest::newRow("no consent, shown") << false << true;
}

void MainWindowShellTest::destructorOrder()
{
    QFETCH(bool, joinPlan);
    QFETCH(bool, shown);
    if (shown) {
        g_config.isLoggedIn = true;
        m_window->showWidget();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    g_config.currentUser.joinPlan = joinPlan;
    // Changed in memory only: the destructor's save must write it.
    g_config.isFirstUseMini = false;
    QCOMPARE(savedSettings(g_config.configPath).value("isfirstusemini").toBool(true), true);
    QPointer<QWidget> login = m_window->getLoginWidget();
    vistra::clearRecordedCalls();
    m_window.reset();

    QVERIFY(!login);
    QStringList names;
    for (const vistra::RecordedCall &call : vistra::recordedCalls())
        names << call.name;
    QCOMPARE(names, joinPlan ? QStringList({"trackAppStop", "finish"}) : QStringList({"finish"}));
    QCOMPARE(vistra::recordedCalls().last().arguments, QStringList{"1"});
    QCOMPARE(savedSettings(g_config.configPath).value("isfirstusemini").toBool(true), false);
    // The debug log's handler is gone: messages no longer reach debug.log.
    const QString log = DebugLog::folder() + QStringLiteral("/debug.log");
    const qint64 before = QFileInfo(log).size();
    qDebug("after the window");
    QCOMPARE(QFileInfo(log).size(), before);
}

void MainWindowShellTest::keysGoToTheViewOfTheMode()
{
    m_window->showWidget();
    g_config.isLoggedIn = true;
    m_window->showWidget();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QWidget *iconPage = m_window->getStackedWidget()->widget(0);
    QWidget *detailsPage = m_window->getStackedWidget()->widget(1);
    EventCounter icons(iconPage, {QEvent::KeyPress, QEvent::KeyRelease});
    EventCounter details(detailsPage, {QEvent::KeyPress, QEvent::KeyRelease});
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter, Qt::Key_A})
        QTest::keyClick(m_window.get(), key);
    QTest::qWait(50);
    QVERIFY(m_window->isVisible());
    QCOMPARE(icons.keys, QList<int>({Qt::Key_A, Qt::Key_A}));
    QCOMPARE(details.count, 0);

    g_config.showMode = 1;
    QTest::keyClick(m_window.get(), Qt::Key_Delete);
    QTest::qWait(50);
    QCOMPARE(details.keys, QList<int>({Qt::Key_Delete, Qt::Key_Delete}));
}

void MainWindowShellTest::f2IsThrottledInDetailsMode()
{
    g_config.isLoggedIn = true;
    m_window->showWidget();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    g_config.showMode = 1;
    EventCounter details(m_window->getStackedWidget()->widget(1), {QEvent::KeyPress});
    // Each press restarts the one-second window, so presses 500 or 600 ms apart pass once. The
    // gaps are measured, so a slow machine is judged by what really happened.
    for (int gap : {500, 600}) {
        details.count = 0;
        QTest::qWait(1100);
        int expected = 0;
        QElapsedTimer sinceLast;
        for (int i = 0; i < 3; ++i) {
            if (i > 0)
                QTest::qWait(gap);
            expected += (i == 0 || sinceLast.elapsed() >= 1000) ? 1 : 0;
            sinceLast.start();
            QTest::keyPress(m_window.get(), Qt::Key_F2);
        }
        QTest::qWait(50);
        QCOMPARE(details.count, expected);
        QVERIFY(expected < 3);
    }
    // In icon mode every F2 goes through.
    g_config.showMode = 0;
    EventCounter icons(m_window->getStackedWidget()->widget(0), {QEvent::KeyPress});
    QTest::keyPress(m_window.get(), Qt::Key_F2);
    QTest::keyPress(m_window.get(), Qt::Key_F2);
    QTest::qWait(50);
    QCOMPARE(icons.count, 2);
}

void MainWindowShellTest::closeMinimisesWithoutATray()
{
    // The offscreen platform has no notification area, like many desktops: closing to the tray
    // leaves the window minimised, in reach, and keeps the tray hint for a desktop with a tray.
    // With a tray, see tst_close_tray.
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    g_config.isLoggedIn = true;
    m_window->showWidget();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->closeWidget();
    QVERIFY(!m_window->isHidden());
    QVERIFY(m_window->isMinimized());
    QVERIFY(!ModalDialogDriver::waitForModal(300));
    QVERIFY(g_config.isFirstUseMini);
    QCOMPARE(savedSettings(g_config.configPath).value("isfirstusemini").toBool(false), true);

    // A window manager's close does the same; a second start of the program brings it back.
    m_window->showWidget();
    QVERIFY(!m_window->isMinimized());
    QCloseEvent close;
    QApplication::sendEvent(m_window.get(), &close);
    QVERIFY(!close.isAccepted());
    QVERIFY(!m_window->isHidden());
    QVERIFY(m_window->isMinimized());
    QVERIFY(!QGuiApplication::quitOnLastWindowClosed());
    m_window->messageReceived(QStringLiteral("show"));
    QVERIFY(!m_window->isMinimized());
    QVERIFY(m_window->isVisible());
}

void MainWindowShellTest::closeQuitsWithoutTheTray()
{
    g_config.isShowTray = false;
    g_config.isLoggedIn = true;
    m_window->showWidget();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->closeWidget();
    QVERIFY(m_window->isHidden());
    QVERIFY(closingEndsTheProgram());
    QVERIFY(!ModalDialogDriver::waitForModal(200));
}

void MainWindowShellTest::networkStateChanges()
{
    // A saved session, and a cloud that refuses its device list: coming back online while signed
    // out retries the automatic sign-in, which asks for the list first and then goes on to the box.
    // (A list that came back without the saved box would end the attempt quietly; which of the two
    // a slow reply gives would depend on the machine's speed.)
    g_config.currentUser.device.sn = QStringLiteral("NOT-ON-THE-ACCOUNT");
    g_config.currentUser.session = QString::fromStdString(m_session.accessToken);
    g_config.currentUser.refreshToken = QString::fromStdString(m_session.refreshToken);
    boxsim::Fault refused;
    refused.errorCode = -40003;
    g_peers->box().setFault("/corehub/api/v1/user/devices", refused);
    QSignalSpy update(m_window.get(), &MainWidget::delayappupdate);
    LogCapture log;

    m_window->OnNetWorkStatusChanged(true);  // the same state: nothing
    QCOMPARE(deviceListAttempts(), 0);
    m_window->OnNetWorkStatusChanged(false);
    QCOMPARE(g_config.isOnline, false);
    QVERIFY(!m_window->isOnline());
    m_window->OnNetWorkStatusChanged(false);
    QCOMPARE(deviceListAttempts(), 0);
    // The attempt goes on to the tunnel, which has nowhere to go (the saved entry names no tunnel
    // address, so nothing is looked up): its message is answered before the test goes on.
    const std::shared_ptr<QStringList> shown = answerNextBox();
    m_window->OnNetWorkStatusChanged(true);
    QCOMPARE(g_config.isOnline, true);
    // Counted where the client asks, not at the cloud: the tests' shortened request time-out may
    // give up before a loaded machine has sent the request.
    QTRY_COMPARE(deviceListAttempts(), 1);
    QTRY_VERIFY2(shown->contains(QStringLiteral("连接设备失败")), qPrintable(shown->join('|')));
    // The update check follows (180 s, shortened for the tests).
    QVERIFY(update.wait(TessaroSettings::get().waitMs(180000) * 20 + 2000));
    QCOMPARE(update.count(), 1);

    // Signed in: no sign-in attempt.
    g_config.isLoggedIn = true;
    m_window->OnNetWorkStatusChanged(false);
    m_window->OnNetWorkStatusChanged(true);
    QCOMPARE(deviceListAttempts(), 1);
}

void MainWindowShellTest::powerEvents()
{
    auto *power = m_window->findChild<PowerEvents *>();
    QVERIFY(power);
    QSignalSpy update(m_window.get(), &MainWidget::delayappupdate);
    const int delay = TessaroSettings::get().waitMs(180000);
    LogCapture log;
    emit power->suspendChanged(true);
    QVERIFY(m_window->isSuspended());
    QVERIFY(g_logged.contains(QStringLiteral("系统休眠")));
    QTest::qWait(delay * 3 + 200);
    QCOMPARE(update.count(), 0);

    emit power->suspendChanged(false);
    QVERIFY(!m_window->isSuspended());
    QVERIFY(g_logged.contains(QStringLiteral("系统休眠唤醒")));
    QVERIFY(update.wait(delay * 20 + 2000));
    QTest::qWait(delay * 2);
    QCOMPARE(update.count(), 1);

    emit power->shuttingDown();
    QVERIFY(g_logged.contains(QStringLiteral("系统关机")));
}

void MainWindowShellTest::trayClicksAndMenu()
{
    SystemTray *tray = m_window->getSystemTray();
    LoginWidget *login = static_cast<LoginWidget *>(m_window->getLoginWidget());
    QCOMPARE(tray->menu()->actions().size(), 2);
    QCOMPARE(tray->openAction()->text(), QStringLiteral("打开面板"));
    QCOMPARE(tray->quitAction()->text(), QStringLiteral("退出"));
    QVERIFY(!tray->contextMenu());

    // Signed out: a left click brings the login window; a right click only opens the menu.
    emit tray->activated(QSystemTrayIcon::Context);
    QTRY_VERIFY(tray->menu()->isVisible());
    QVERIFY(login->isHidden());
    tray->menu()->hide();
    emit tray->activated(QSystemTrayIcon::Trigger);
    QVERIFY(login->isVisible());
    QVERIFY(!tray->menu()->isVisible());
    login->hide();

    // In a session and hidden to the tray: a left click shows the window, and so does the menu.
    g_config.isLoggedIn = true;
    g_config.sessionInfo.isLogin = true;
    g_config.startHidden = true;
    emit tray->activated(QSystemTrayIcon::Trigger);
    QVERIFY(m_window->isVisible());
    QVERIFY(!g_config.startHidden);
    m_window->hide();
    tray->openAction()->trigger();
    QVERIFY(m_window->isVisible());
    QVERIFY(login->isHidden());

    // A DPI change above 1.5 switches the menu to the double-size style sheet; 1.5 keeps 1x.
    QCOMPARE(SystemTray::styleSheetPath(1.5), QStringLiteral(":/qss/Qss/SystemTray.qss"));
    QCOMPARE(SystemTray::styleSheetPath(1.75), QStringLiteral(":/qss/Qss/SystemTray2x.qss"));
    tray->applyDpiScale(2.0);
    QVERIFY(tray->menu()->styleSheet().contains(QStringLiteral("12px 56px")));
    tray->applyDpiScale(1.5);
    QVERIFY(!tray->menu()->styleSheet().contains(QStringLiteral("12px 56px")));
    QVERIFY(!tray->menu()->styleSheet().isEmpty());
}

void MainWindowShellTest::trayQuitEndsEvenWithCloseToTray()
{
    g_config.isShowTray = true;
    g_config.isLoggedIn = true;
    m_window->showWidget();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // An open notice viewer is closed with the window.
    auto *notices = m_window->findChild<CodeWidget *>();
    QVERIFY(notices);
    notices->show();
    m_window->getSystemTray()->quitAction()->trigger();
    QVERIFY(m_window->isQuitting());
    QVERIFY(m_window->isHidden());
    QVERIFY(notices->isHidden());
    QCOMPARE(notices->result(), int(QDialog::Rejected));
    QVERIFY(closingEndsTheProgram());

    // Signed out, with only the login window up: the same.
    m_window.reset();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    g_config.isLoggedIn = false;
    m_window = std::make_unique<MainWidget>();
    QWidget *login = m_window->getLoginWidget();
    login->show();
    QVERIFY(QTest::qWaitForWindowExposed(login));
    m_window->getSystemTray()->quitAction()->trigger();
    QVERIFY(login->isHidden());
    QVERIFY(closingEndsTheProgram());
}

void MainWindowShellTest::guideWalksFourPages()
{
    g_config.isLoggedIn = true;
    m_window->showWidgetFromLogin();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    MaskWidget *mask = m_window->getMaskWidget();
    QVERIFY(mask->isVisible());
    QCOMPARE(mask->geometry(), m_window->rect());
    QCOMPARE(m_window->resizeMargins(), QRect(0, 0, 0, 0));
    QCOMPARE(mask->mode(), 0);
    QVERIFY(mask->skipLink()->isVisible());
    QCOMPARE(mask->nextButton()->text(), QStringLiteral("下一页"));
    for (int page = 1; page <= 3; ++page) {
        QTest::mouseClick(mask->nextButton(), Qt::LeftButton);
        QCOMPARE(mask->mode(), page);
        QVERIFY(mask->isVisible());
    }
    QCOMPARE(mask->nextButton()->text(), QStringLiteral("我知道了"));
    QVERIFY(!mask->skipLink()->isVisible());
    QCOMPARE(savedSettings(g_config.configPath).value("isfirstuse").toBool(), true);
    QTest::mouseClick(mask->nextButton(), Qt::LeftButton);
    QVERIFY(mask->isHidden());
    QCOMPARE(g_config.isFirstUse, false);
    QCOMPARE(savedSettings(g_config.configPath).value("isfirstuse").toBool(true), false);
    QCOMPARE(m_window->resizeMargins(), QRect(1, 1, 1, 1));

    // The guide does not come back with the next session's window.
    m_window->hide();
    m_window->showWidgetFromLogin();
    QVERIFY(mask->isHidden());
}

void MainWindowShellTest::guideSkip()
{
    g_config.isLoggedIn = true;
    m_window->showWidgetFromLogin();
    MaskWidget *mask = m_window->getMaskWidget();
    QTest::mouseClick(mask->nextButton(), Qt::LeftButton);
    QCOMPARE(mask->mode(), 1);
    QTest::mouseClick(mask->skipLink(), Qt::LeftButton);
    QVERIFY(mask->isHidden());
    QCOMPARE(m_window->resizeMargins(), QRect(1, 1, 1, 1));
    QCOMPARE(savedSettings(g_config.configPath).value("isfirstuse").toBool(true), false);
}

void MainWindowShellTest::overlaySwallowsPresses()
{
    g_config.isLoggedIn = true;
    m_window->showWidgetFromLogin();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    MaskWidget *mask = m_window->getMaskWidget();
    QVERIFY(mask->isVisible());
    EventCounter windowPresses(m_window.get(), {QEvent::MouseButtonPress});
    // A press in the window's drag band, through the overlay, neither reaches nor moves it.
    const QPoint before = m_window->pos();
    QTest::mousePress(mask, Qt::LeftButton, Qt::NoModifier, QPoint(300, 20));
    QTest::mouseMove(mask, QPoint(400, 80));
    QTest::mouseRelease(mask, Qt::LeftButton, Qt::NoModifier, QPoint(400, 80));
    QCOMPARE(windowPresses.count, 0);
    QCOMPARE(m_window->mouseAction(), int(SDragableShadowWidget::NoAction));
    QCOMPARE(m_window->pos(), before);
    QVERIFY(mask->isVisible());
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(mask, &enter);
    QCOMPARE(mask->cursor().shape(), Qt::ArrowCursor);
}

void MainWindowShellTest::moveProgressOnHiddenOverlay()
{
    g_config.isLoggedIn = true;
    g_config.isFirstUse = false;
    m_window->showWidgetFromLogin();
    MaskWidget *mask = m_window->getMaskWidget();
    QVERIFY(mask->isHidden());
    emit mask->mybackmovevaluchanged(40);
    QVERIFY(mask->isHidden());  // queued: it acts in the next pass of the event loop
    QTRY_VERIFY(mask->isVisible());
    QCOMPARE(mask->mode(), 5);
    QVERIFY(mask->movePanel()->isVisible());
    QVERIFY(!mask->guidePanel()->isVisible());
    QCOMPARE(mask->progressBar()->value(), 40);
    QCOMPARE(mask->progressLabel()->text(), QStringLiteral("备份目录迁移进度：40%"));
    QCOMPARE(m_window->resizeMargins(), QRect(0, 0, 0, 0));
    QCOMPARE(mask->geometry(), m_window->rect().adjusted(1, 1, -1, -1));

    // A new move starts from nothing.
    mask->myBackMoveShow();
    QCOMPARE(mask->progressBar()->value(), 0);
    QVERIFY(mask->progressLabel()->text().isEmpty());

    // The panel's buttons minimise the window and run its close handling (here, without a tray,
    // the window is minimised); the overlay stays.
    QSignalSpy hint(m_window.get(), &MainWidget::onMaximized);
    const std::shared_ptr<QStringList> box = answerNextBox();
    QTest::mouseClick(mask->closeButton(), Qt::LeftButton);
    QVERIFY(m_window->isMinimized());
    QVERIFY(mask->isVisibleTo(m_window.get()));

    emit mask->myhide();
    QTRY_VERIFY(mask->isHidden());
    QCOMPARE(m_window->resizeMargins(), QRect(1, 1, 1, 1));

    mask->myUnBindShow(QStringLiteral("登出中，请稍候。。。"));
    QCOMPARE(mask->mode(), 4);
    QCOMPARE(mask->noticeText(), QStringLiteral("登出中，请稍候。。。"));
    QVERIFY(!mask->guidePanel()->isVisibleTo(mask));
    QVERIFY(!mask->movePanel()->isVisibleTo(mask));
}

void MainWindowShellTest::movePanelPictures_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("side");
    QTest::addColumn<QSize>("panel");
    QTest::newRow("1.5: 1x pictures") << 1.5 << 16 << QSize(600, 262);
    QTest::newRow("1.75: 2x pictures") << 1.75 << 32 << QSize(700, 306);
}

void MainWindowShellTest::movePanelPictures()
{
    QFETCH(double, scale);
    QFETCH(int, side);
    QFETCH(QSize, panel);
    g_config.isLoggedIn = true;
    g_config.isFirstUse = false;
    m_window->showWidgetFromLogin();
    m_window->OnLogicalDotsPerInchChanged(96 * scale);
    MaskWidget *mask = m_window->getMaskWidget();
    mask->myBackMoveShow();
    QCOMPARE(mask->minimizeButton()->currentPixmap().size(), QSize(side, side));
    QCOMPARE(mask->closeButton()->currentPixmap().size(), QSize(side, side));
    QCOMPARE(mask->movePanel()->size(), panel);
    QCOMPARE(mask->movePanel()->pos(),
             QPoint(int((mask->width() - 400 * scale) / 2), int((mask->height() - 175 * scale) / 2)));
    m_window->OnLogicalDotsPerInchChanged(96);
}

void MainWindowShellTest::overlayPaintsOnlyOnChange()
{
    g_config.isLoggedIn = true;
    m_window->showWidgetFromLogin();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    MaskWidget *mask = m_window->getMaskWidget();
    QVERIFY(mask->isVisible());
    EventCounter paints(mask, {QEvent::Paint});
    // Past the DPI refresh that follows the window's construction, which re-lays the overlay.
    QTest::qWait(MainWidget::kDpiRefreshMs + 1000);
    // An overlay that repainted itself from every paint would be painted dozens of times a second;
    // left alone it is painted only when the window below it repaints (rarely, and not at all here
    // most of the time).
    paints.count = 0;
    QTest::qWait(2000);
    QVERIFY2(paints.count <= 2, qPrintable(QString::number(paints.count)));

    // A new page, a new size and new progress each repaint it.
    QTest::mouseClick(mask->nextButton(), Qt::LeftButton);
    QTRY_VERIFY(paints.count > 0);
    paints.count = 0;
    mask->resize(mask->width() - 10, mask->height());
    QTRY_VERIFY(paints.count > 0);
    mask->myBackMoveShow();
    QTest::qWait(100);
    paints.count = 0;
    mask->myBackMoveValueChanged(55);
    QTRY_VERIFY(paints.count > 0);
    paints.count = 0;
    QTest::qWait(1000);
    QVERIFY2(paints.count <= 2, qPrintable(QString::number(paints.count)));
}

void MainWindowShellTest::linksAreHttpsOnly()
{
    // Nothing but a web page is ever opened from a link of the sign-in windows.
    UrlSink sink;
    for (const char *scheme : {"https", "http", "file"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &sink, "noteUrl");
    m_window->showCode2Widget(QStringLiteral("file:///bin/sh"));
    m_window->showCode2Widget(QStringLiteral("http://example.com/"));
    m_window->showCode2Widget(QStringLiteral("https://example.com/doc"));
    QCOMPARE(sink.urls, QStringList{QStringLiteral("https://example.com/doc")});
    for (const char *scheme : {"https", "http", "file"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

int main(int argc, char **argv)
{
    // Long waits of the client (the 180 s update delay) are cut for the tests.
    return runWithSigninPeers<MainWindowShellTest>(argc, argv, g_peers, 200);
}

#include "tst_mainwindow_shell.moc"
