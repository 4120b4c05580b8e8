// The main window's update checks with an injected clock, against the update server of the box
// and cloud double: the periodic check's throttle, what blocks it, the first check, the badge,
// the prompt (shown, waiting while the window is hidden, declined, closed), and the forced update
// with an installer start that is refused.
#include "../account/AccountTestKit.h"
#include "AppUpdateWidget.h"
#include "GlobalConfig.h"
#include "MainWidget.h"
#include "MetaTypes.h"
#include "SigninPeers.h"
#include "SystemTray.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace accountkit;

namespace {

SigninPeers *g_peers = nullptr;
const char kNewer[] = "99.1.0.0";

int manifestFetches()
{
    const std::string path = QUrl(QString::fromStdString(g_peers->box().updateManifestUrl())).path().toStdString();
    int n = 0;
    for (const auto &r : g_peers->box().requests())
        n += r.path == path ? 1 : 0;
    return n;
}

QImage iconImage(const QIcon &icon)
{
    return icon.pixmap(32, 32).toImage();
}

} // namespace

class MainUpdateTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void periodicCheckThrottle();
    void suspendedOrOfflineBlockOnlyThePeriodicCheck();
    void resultWhileHiddenWaitsForTheWindow();
    void promptDeclinedOrClosed_data();
    void promptDeclinedOrClosed();
    void declinedVersionGetsTheBadgeOnly();
    void firstCheckDownloadsAndPrompts();
    void forcedUpdateWithARefusedInstaller();

private:
    void showLoggedIn();
    std::unique_ptr<MainWidget> m_window;
    qint64 m_now = 0;
};

void MainUpdateTest::initTestCase()
{
    QGuiApplication::setQuitOnLastWindowClosed(false);
    g_peers->box().setUpdate(kNewer, std::string(4096, 'p'), false, "新版本");
}

void MainUpdateTest::init()
{
    g_peers->box().clearFaults();
    g_peers->box().clearRequests();
    g_config.appUpdateHour = 24;
    g_config.appUpdateVersion.clear();
    g_config.showRedDotVersion.clear();
    g_config.isLoggedIn = false;
    m_window = std::make_unique<MainWidget>();
    // The window reads the saved settings; every case starts with nothing declined or seen.
    g_config.appUpdateVersion.clear();
    g_config.showRedDotVersion.clear();
    m_now = m_window->lastUpdateCheck() * 1000;
    m_window->setUpdateClock([this] { return m_now; });
}

void MainUpdateTest::cleanup()
{
    m_window.reset();
    g_config.isLoggedIn = false;
}

void MainUpdateTest::showLoggedIn()
{
    g_config.isLoggedIn = true;
    m_window->showWidget();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void MainUpdateTest::periodicCheckThrottle()
{
    QSignalSpy started(m_window.get(), &MainWidget::appUpdateCheckStarted);
    const qint64 last = m_window->lastUpdateCheck();
    m_now = (last + 86339) * 1000;
    m_window->OnCheckAppUpdate();  // the timer's tick
    QCOMPARE(started.count(), 0);
    m_now = (last + 86340) * 1000;
    m_window->OnCheckAppUpdate();  // the timer's tick
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.first().first().toBool(), false);
    QCOMPARE(m_window->lastUpdateCheck(), last + 86340);
    // The check really asks the update server.
    QVERIFY(QTest::qWaitFor([] { return manifestFetches() >= 1; }, 30000));
    // The next tick is throttled again from the new time.
    m_now += 60 * 1000;
    m_window->OnCheckAppUpdate();  // the timer's tick
    QCOMPARE(started.count(), 1);
    // A shorter setting shortens the wait.
    g_config.appUpdateHour = 1;
    m_now = (last + 86340 + 3540) * 1000;
    m_window->OnCheckAppUpdate();  // the timer's tick
    QCOMPARE(started.count(), 2);
}

void MainUpdateTest::suspendedOrOfflineBlockOnlyThePeriodicCheck()
{
    QSignalSpy started(m_window.get(), &MainWidget::appUpdateCheckStarted);
    m_now = (m_window->lastUpdateCheck() + 200000) * 1000;
    m_window->OnSystemSuspend(true);
    m_window->OnCheckAppUpdate();  // the timer's tick
    QCOMPARE(started.count(), 0);
    m_window->OnSystemSuspend(false);
    m_window->OnNetWorkStatusChanged(false);
    emit m_window->delayappupdate();
    QCOMPARE(started.count(), 0);
    // The first check after start looks at neither, and starts the timer.
    m_window->OnSystemSuspend(true);
    m_window->OnStartAppUpdateCheck();
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.first().first().toBool(), true);
    QVERIFY(m_window->getUpdateTimer()->isActive());
    m_window->OnSystemSuspend(false);
    m_window->OnNetWorkStatusChanged(true);
    m_window->OnCheckAppUpdate();  // the timer's tick
    QCOMPARE(started.count(), 2);
    QCOMPARE(started.last().first().toBool(), false);
}

void MainUpdateTest::resultWhileHiddenWaitsForTheWindow()
{
    ModalWatcher watcher;
    QStringList prompts;
    watcher.onDialog = [&](QWidget *modal) {
        prompts << modal->findChild<QLabel *>(QStringLiteral("textLabel"))->text();
        QTest::mouseClick(modal->findChild<QPushButton *>(QStringLiteral("closeButton")), Qt::LeftButton);
    };
    m_window->hide();
    m_window->OnAutoCheckAppVersion(QStringLiteral("9.2.0"), QStringLiteral("/nowhere/x.run"));
    QVERIFY(m_window->hasPendingUpdatePrompt());
    QCOMPARE(m_window->pendingUpdateVersion(), QStringLiteral("9.2.0"));
    QTest::qWait(100);
    QVERIFY(watcher.dialogs.isEmpty());
    QCOMPARE(iconImage(m_window->getSystemTray()->icon()), iconImage(QIcon(QStringLiteral(":/appIcon2.ico"))));

    showLoggedIn();
    QVERIFY(QTest::qWaitFor([&] { return prompts.size() == 1; }, 5000));
    QVERIFY(!m_window->hasPendingUpdatePrompt());
    QVERIFY(prompts.first().contains(QStringLiteral("9.2.0")));
    // The close button declines: the version is remembered.
    QCOMPARE(g_config.appUpdateVersion, QStringLiteral("9.2.0"));
}

void MainUpdateTest::promptDeclinedOrClosed_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("saved");
    QTest::newRow("declined") << "closeButton" << "9.3.0";
    QTest::newRow("closed otherwise") << "" << "";
}

void MainUpdateTest::promptDeclinedOrClosed()
{
    QFETCH(QString, how);
    QFETCH(QString, saved);
    showLoggedIn();
    ModalWatcher watcher;
    watcher.onDialog = [&](QWidget *modal) {
        if (how.isEmpty())
            modal->close();
        else
            QTest::mouseClick(modal->findChild<QPushButton *>(how), Qt::LeftButton);
    };
    m_window->OnAutoCheckAppVersion(QStringLiteral("9.3.0"), QStringLiteral("/nowhere/x.run"));
    QCOMPARE(watcher.dialogs, QStringList{QStringLiteral("AppUpdateWidget")});
    QCOMPARE(g_config.appUpdateVersion, saved);
    QVERIFY(!m_window->isQuitting());
}

void MainUpdateTest::declinedVersionGetsTheBadgeOnly()
{
    showLoggedIn();
    g_config.appUpdateVersion = QStringLiteral("9.4.0");
    ModalWatcher watcher;
    QSignalSpy notice(m_window.get(), &MainWidget::updateNoticeChanged);
    m_window->OnAutoCheckAppVersion(QStringLiteral("9.4.0"), QStringLiteral("/nowhere/x.run"));
    QTest::qWait(100);
    QVERIFY(watcher.dialogs.isEmpty());
    QCOMPARE(notice.count(), 1);
    QCOMPARE(iconImage(m_window->getSystemTray()->icon()), iconImage(QIcon(QStringLiteral(":/appIcon2.ico"))));
    // A version whose badge was seen changes neither.
    g_config.showRedDotVersion = QStringLiteral("9.4.0");
    m_window->OnAutoCheckAppVersion(QStringLiteral("9.4.0"), QStringLiteral("/nowhere/x.run"));
    QCOMPARE(notice.count(), 1);
}

void MainUpdateTest::firstCheckDownloadsAndPrompts()
{
    showLoggedIn();
    ModalWatcher watcher;
    QString prompt;
    watcher.onDialog = [&](QWidget *modal) {
        prompt = modal->findChild<QLabel *>(QStringLiteral("textLabel"))->text();
        modal->close();
    };
    m_window->OnStartAppUpdateCheck();
    QVERIFY(QTest::qWaitFor([&] { return !watcher.dialogs.isEmpty(); }, 60000));
    QVERIFY2(prompt.contains(QLatin1String(kNewer)), qPrintable(prompt));
    m_window->getUpdateTimer()->stop();
}

void MainUpdateTest::forcedUpdateWithARefusedInstaller()
{
    showLoggedIn();
    ModalWatcher watcher;
    // The forced dialog downloads the package itself (it cannot be closed meanwhile) and ends with
    // result 0; the installer start then refuses a path no check of this run verified, and the
    // client keeps running.
    m_window->OnAppUpdateForce(QString::fromLatin1(kNewer), QStringLiteral("/nowhere/x.run"));
    AppUpdateWidget *dialog = m_window->getAppUpdateWidget();
    QCOMPARE(dialog->result(), 0);
    QVERIFY(!dialog->findChild<QWidget *>(QStringLiteral("closeButton"))->isEnabled());
    QVERIFY(!m_window->isQuitting());
    QVERIFY(g_config.appUpdateVersion.isEmpty());
}

int main(int argc, char **argv)
{
    SigninPeers peers;
    if (!peers.start(10))
        qFatal("the peers did not start");
    g_peers = &peers;
    qputenv("TESSARO_UPDATE_MANIFEST_URL", QByteArray::fromStdString(peers.box().updateManifestUrl()));
    QApplication app(argc, argv);
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
    QuorixPC::registerMetaTypes();
    MainUpdateTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_main_update.moc"
