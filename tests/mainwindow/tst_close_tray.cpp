// Closing the main window on a private X server, with and without a notification area: the tray
// is our own small selection owner (TrayHost), which comes and goes within a test as a desktop's
// tray can. With a tray the window hides to it (the hint once); without one it is minimised, so the
// user can still reach it.
#include "GlobalConfig.h"
#include "MainWidget.h"
#include "MetaTypes.h"
#include "ModalDialogDriver.h"
#include "ShellTestKit.h"
#include "SigninPeersMain.h"
#include "SystemTray.h"
#include "TrayHost.h"

#include <QCloseEvent>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QtTest>

#include <memory>

namespace {

SigninPeers *g_peers = nullptr;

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

} // namespace

class CloseTrayTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void withTrayCloseHidesWithOneHint();
    void withoutTrayCloseMinimises();
    void trayThatComesAndGoes();

private:
    void showInSession();
    std::unique_ptr<MainWidget> m_window;
};

void CloseTrayTest::init()
{
    g_config.isShowTray = true;
    g_config.isFirstUse = false;
    g_config.isFirstUseMini = true;
    g_config.isLoggedIn = false;
    g_config.startHidden = false;
    QGuiApplication::setQuitOnLastWindowClosed(false);
    m_window = std::make_unique<MainWidget>();
    // The constructor reads the saved settings; every test starts from the same state.
    g_config.isShowTray = true;
    g_config.isFirstUse = false;
    g_config.isFirstUseMini = true;
    QVERIFY(g_config.save());
}

void CloseTrayTest::cleanup()
{
    m_window.reset();
}

void CloseTrayTest::showInSession()
{
    g_config.isLoggedIn = true;
    m_window->showWidget();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QVERIFY(!m_window->isMinimized());
}

void CloseTrayTest::withTrayCloseHidesWithOneHint()
{
    TrayHost tray;
    QVERIFY(tray.owns());
    QTRY_VERIFY(QSystemTrayIcon::isSystemTrayAvailable());
    showInSession();
    const std::shared_ptr<QStringList> hint = answerNextBox();
    m_window->closeWidget();
    QVERIFY(m_window->isHidden());
    QVERIFY2(hint->contains(QStringLiteral("关闭后最小化到托盘")), qPrintable(hint->join('|')));
    QVERIFY(hint->contains(QStringLiteral("该功能可在设置中修改")));
    QCOMPARE(savedSettings(g_config.configPath).value("isfirstusemini").toBool(true), false);
    QVERIFY(m_window->getSystemTray()->isVisible());

    // Later closes hide silently; a window manager's close hides too.
    m_window->showWidget();
    m_window->closeWidget();
    QVERIFY(m_window->isHidden());
    QVERIFY(!ModalDialogDriver::waitForModal(300));
    m_window->showWidget();
    QVERIFY(m_window->isVisible());
    QCloseEvent close;
    QApplication::sendEvent(m_window.get(), &close);
    QVERIFY(!close.isAccepted());
    QVERIFY(m_window->isHidden());
    QVERIFY(!QGuiApplication::quitOnLastWindowClosed());
}

void CloseTrayTest::withoutTrayCloseMinimises()
{
    // The tray of an earlier test is gone once the client has heard that its window went.
    QTRY_VERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    showInSession();
    m_window->closeWidget();
    QVERIFY(!m_window->isHidden());
    QVERIFY(m_window->isMinimized());
    // No tray hint: it would tell of a tray that is not there. It waits for one.
    QVERIFY(!ModalDialogDriver::waitForModal(300));
    QCOMPARE(savedSettings(g_config.configPath).value("isfirstusemini").toBool(false), true);

    // The window manager's close: the same. A second start of the program brings the window back.
    m_window->showWidget();
    QCloseEvent close;
    QApplication::sendEvent(m_window.get(), &close);
    QVERIFY(!close.isAccepted());
    QVERIFY(!m_window->isHidden());
    QVERIFY(m_window->isMinimized());
    m_window->messageReceived(QStringLiteral("show"));
    QVERIFY(m_window->isVisible());
    QVERIFY(!m_window->isMinimized());

    // Quitting on close still quits.
    g_config.isShowTray = false;
    m_window->closeWidget();
    QVERIFY(m_window->isHidden());
    QVERIFY(closingEndsTheProgram());
}

void CloseTrayTest::trayThatComesAndGoes()
{
    g_config.isFirstUseMini = false;
    QTRY_VERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    showInSession();
    {
        // The desktop's tray starts after the client: the next close goes to it.
        TrayHost tray;
        QVERIFY(tray.owns());
        QTRY_VERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        m_window->closeWidget();
        QVERIFY(m_window->isHidden());
        m_window->showWidget();
        QVERIFY(m_window->isVisible());
    }
    // And it goes away again: the next close keeps the window in reach.
    QTRY_VERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    m_window->closeWidget();
    QVERIFY(!m_window->isHidden());
    QVERIFY(m_window->isMinimized());
}

int main(int argc, char **argv)
{
    return runWithSigninPeers<CloseTrayTest>(argc, argv, g_peers, 200);
}

#include "tst_close_tray.moc"
