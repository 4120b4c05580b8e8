// The road a person takes after start-up, through the real windows on a private X server,
// against the box, cloud and tunnel doubles: sign in through the account window, pick the box,
// land in the main window with its first-use guide, use the tray icon, close to the tray and
// quit; then the automatic sign-in of a client started hidden. Screenshots of the window, a guide
// page, the notice and the move panel are saved at scale 1 and 2.
#include "DevItem.h"
#include "GlobalConfig.h"
#include "IdraLoginDialog.h"
#include "LoginDevWidget.h"
#include "LoginWidget.h"
#include "M2mThread.h"
#include "MainWidget.h"
#include "MaskWidget.h"
#include "MetaTypes.h"
#include "ModalDialogDriver.h"
#include "SdkListeners.h"
#include "ShellTestKit.h"
#include "SigninPeersMain.h"
#include "SystemTray.h"
#include "vistra.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

SigninPeers *g_peers = nullptr;

// Answers the account SDK's sign-in window with the demo account.
class SdkUser : public QObject
{
public:
    SdkUser()
    {
        connect(&m_timer, &QTimer::timeout, this, [] {
            IdraLoginDialog *dialog = g_idraSdk->loginDialog();
            if (!dialog || !dialog->isVisible() || !dialog->submitButton()->isEnabled())
                return;
            dialog->accountEdit()->setText(QStringLiteral("alice"));
            dialog->passwordEdit()->setText(QStringLiteral("pw"));
            dialog->submitButton()->click();
        });
        m_timer.start(20);
    }

private:
    QTimer m_timer;
};

void saveShot(QWidget *w, const QString &name)
{
    QVERIFY(w->grab().save(shellScreenshotPath(name)));
}

} // namespace

class MainWindowRoadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void signInToTheMainWindowAndQuit();
    void hiddenStartSignsInToTheTray();

private:
    void shootAtScale(MainWidget &window, const QString &suffix);
};

void MainWindowRoadTest::initTestCase()
{
    g_peers->box().addUser("alice", "pw", "Alice 张", true);
}

void MainWindowRoadTest::shootAtScale(MainWidget &window, const QString &suffix)
{
    MaskWidget *mask = window.getMaskWidget();
    saveShot(&window, "window-guide-page1" + suffix + ".png");
    QTest::mouseClick(mask->nextButton(), Qt::LeftButton);
    saveShot(&window, "window-guide-page2" + suffix + ".png");
    mask->hide();
    saveShot(&window, "window" + suffix + ".png");
    mask->myUnBindShow(QStringLiteral("正在切换中。。。"));
    saveShot(&window, "window-notice" + suffix + ".png");
    mask->myHide();
    mask->myBackMoveValueChanged(40);
    QCOMPARE(mask->mode(), int(MaskWidget::MoveMode));
    saveShot(&window, "window-move" + suffix + ".png");
    mask->myHide();
}

void MainWindowRoadTest::signInToTheMainWindowAndQuit()
{
    g_config.isFirstUse = true;
    g_config.isShowTray = true;
    g_config.isFirstUseMini = true;
    auto window = std::make_unique<MainWidget>();
    g_config.isFirstUse = true;
    g_config.isShowTray = true;
    g_config.isFirstUseMini = true;
    // This machine's own connectivity is not the test's business: the doubles are on loopback.
    window->OnNetWorkStatusChanged(true);
    window->showFirstLogin();
    auto *login = static_cast<LoginWidget *>(window->getLoginWidget());
    QVERIFY(login->isVisible());
    QVERIFY(window->isHidden());
    QVERIFY(window->getSystemTray()->isVisible());

    // The account window, then the device list's "使用".
    SdkUser sdkUser;
    QTimer deviceUser;
    bool used = false;
    connect(&deviceUser, &QTimer::timeout, this, [&used] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *devices = qobject_cast<LoginDevWidget *>(w);
            if (used || !devices || !devices->isVisible() || devices->rows().isEmpty())
                continue;
            DevItem *row = devices->rows().value(0);
            if (!row || row->useButton()->text() != QStringLiteral("使用"))
                continue;
            used = true;
            QTest::mouseClick(row->useButton(), Qt::LeftButton);
        }
    });
    deviceUser.start(50);
    // A first use asks for the agreement before the login button works.
    auto *agree = login->findChild<QCheckBox *>(QStringLiteral("agreeBox"));
    QVERIFY(agree);
    QVERIFY(!login->loginButtonWidget()->isEnabled());
    QTest::mouseClick(agree, Qt::LeftButton, Qt::NoModifier, QPoint(4, agree->height() / 2));
    QVERIFY(login->loginButtonWidget()->isEnabled());
    QTest::mouseClick(login->loginButtonWidget(), Qt::LeftButton);

    // The main window replaces the login window, with the first-use guide over it.
    QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 60000);
    QVERIFY(login->isHidden());
    QVERIFY(g_config.isLoggedIn);
    QVERIFY(g_config.sessionInfo.isLogin);
    QVERIFY(g_m2mThread && g_m2mThread->isRunning());
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(window->getMaskWidget()->isVisible());

    shootAtScale(*window, QString());
    window->OnLogicalDotsPerInchChanged(192);
    window->showMaskWidget();
    QTRY_VERIFY(window->getMaskWidget()->isVisible());
    shootAtScale(*window, QStringLiteral("@2x"));
    window->OnLogicalDotsPerInchChanged(96);

    // The tray: the window hides to it on close (the hint once), comes back from its menu and
    // from a left click, and its "退出" ends the program even though closing only hides.
    SystemTray *tray = window->getSystemTray();
    ModalDialogDriver::clickWhenModal(QStringLiteral("0"));
    window->closeWidget();
    QVERIFY(window->isHidden());
    QVERIFY(tray->isVisible());
    tray->openAction()->trigger();
    QVERIFY(window->isVisible());
    QCloseEvent close;
    QApplication::sendEvent(window.get(), &close);  // the window manager's close (Alt+F4)
    QVERIFY(window->isHidden());
    emit tray->activated(QSystemTrayIcon::Trigger);
    QVERIFY(window->isVisible());

    tray->quitAction()->trigger();
    QVERIFY(window->isQuitting());
    QVERIFY(window->isHidden());
    QVERIFY(closingEndsTheProgram());

    // main() returns: the tunnel thread has ended within its bound, the settings are saved.
    M2mThread *tunnel = g_m2mThread;
    vistra::clearRecordedCalls();
    QElapsedTimer quitting;
    quitting.start();
    window.reset();
    QVERIFY(quitting.elapsed() < 5000);
    QVERIFY(tunnel->isFinished());
    QCOMPARE(vistra::recordedCalls().last().name, QStringLiteral("finish"));
    const QJsonObject saved = savedSettings(g_config.configPath);
    QCOMPARE(saved.value("isfirstusemini").toBool(true), false);
    QCOMPARE(saved.value("lastSN").toString(), g_peers->serial());
}

void MainWindowRoadTest::hiddenStartSignsInToTheTray()
{
    // The saved session of the first test signs in by itself; started hidden, the client stays in
    // the tray and closing keeps it there from now on.
    QuorixPC::registerMetaTypes();
    g_config.isLoggedIn = false;
    auto window = std::make_unique<MainWidget>();
    QVERIFY(!g_config.currentUser.session.isEmpty());
    g_config.isShowTray = false;
    g_config.startHidden = true;
    window->OnNetWorkStatusChanged(true);
    window->showFirstLogin();
    QTRY_VERIFY_WITH_TIMEOUT(g_config.isLoggedIn, 60000);
    QVERIFY(window->isHidden());
    QVERIFY(window->getLoginWidget()->isHidden());
    QVERIFY(window->getSystemTray()->isVisible());
    QVERIFY(g_config.isShowTray);

    // A left click brings the window up.
    emit window->getSystemTray()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(window->isVisible());
    QVERIFY(!g_config.startHidden);
}

int main(int argc, char **argv)
{
    return runWithSigninPeers<MainWindowRoadTest>(argc, argv, g_peers);
}

#include "tst_mainwindow_road.moc"
