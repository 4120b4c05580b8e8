// The account pop-up's roads that change the session, through the real windows against the box,
// cloud and tunnel doubles: signed in as the administrator of two boxes (each with its own end of
// the tunnel), "我的Tessaro" switches to the other box behind "正在切换中。。。"; "登出" asks
// "确定登出吗？" and returns to the login window. The box-task poller that the safebox transfer
// window's move tab resumed asks no box anything after the switch or the log-out; its close button
// leaves it running, Escape pauses it.
#include "../account/AccountTestKit.h"
#include "DevItem.h"
#include "GlobalConfig.h"
#include "SessionLifecycle.h"
#include "IdraLoginDialog.h"
#include "IdraSdk.h"
#include "LoginDevWidget.h"
#include "LoginWidget.h"
#include "MainWidget.h"
#include "MaskWidget.h"
#include "MetaTypes.h"
#include "SdkListeners.h"
#include "SigninPeersMain.h"
#include "TessaroSettings.h"
#include "TitleWidget.h"
#include "TransferDialog.h"
#include "UserMsgPopup.h"
#include "WorkerThreadHolder.h"
#include "getSpaceTaskThread.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <p2psim/BoxPeer.h>
#include <p2psim/Directory.h>

using namespace accountkit;

namespace {

SigninPeers *g_peers = nullptr;
const std::string kSecondSerial = "NVX20240002";

// The title bar's side of the pop-up: its log-out signal goes to the main window as the title
// bar's does.
class TitleStub : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool avatarHot MEMBER avatarHot)
public:
    bool avatarHot = false;
signals:
    void onUnBind();
public slots:
    void loadPicOver(QByteArray) {}
    void loadHostNameOver(QString) {}
};

// Answers the account SDK's sign-in window.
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

// Presses a row's button of the first box dialog that shows it with the given text.
DevItem *rowWithButton(LoginDevWidget *devices, const QString &text)
{
    for (DevItem *row : devices->rows())
        if (row && row->useButton()->text() == text)
            return row;
    return nullptr;
}

QStringList maskTexts(MaskWidget *mask)
{
    return {mask->noticeText()};
}

// Move-task list requests that reached either box so far.
int moveTaskPolls()
{
    int polls = 0;
    for (const boxsim::RequestRecord &r : g_peers->box().requests())
        polls += r.route == "/nexum/v1/file/task:list";
    return polls;
}

// A paused poller asks nothing more. A request that was under way when it paused may still
// arrive, so one is allowed; a poller that runs on would ask once per cycle.
void expectNoMorePolls(const char *when)
{
    QVERIFY2(WorkerThreadHolder::instance()->spaceTaskThread()->isPaused(), when);
    const int atPause = moveTaskPolls();
    QTest::qWait(8 * TessaroSettings::get().waitMs(3000));
    QVERIFY2(moveTaskPolls() <= atPause + 1, when);
}

// The safebox transfer window on its move tab, as its title-bar button opens it.
TransferDialog *openMoveTab(MainWidget &window)
{
    TransferDialog *safebox = window.getTitleWidget()->safeboxTransferDialog();
    safebox->showCentered();
    QTest::mouseClick(safebox->tabButton(3), Qt::LeftButton);
    return safebox;
}

} // namespace

class AccountSwitchTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void switchBoxesThenLogOut();

private:
    std::unique_ptr<p2psim::BoxPeer> m_secondPeer;
};

void AccountSwitchTest::initTestCase()
{
    boxsim::BoxSim &box = g_peers->box();
    const boxsim::SimUser alice = box.addUser("alice", "pw", "Alice", true);
    box.addBox(kSecondSerial, "NVX-HOME");
    box.addMember(alice.uid, kSecondSerial, true);
    box.putFile("share/第二个盒子.txt", "second box\n", kSecondSerial);
    p2psim::BoxPeerConfig config = g_peers->boxPeer()->config();
    config.sessionId = "sid-" + kSecondSerial;
    config.services[80] = p2psim::ServiceTarget{"127.0.0.1", box.port(kSecondSerial)};
    // One directory and rendezvous serve both boxes, each with its own end of the tunnel.
    g_peers->tunnel().directory().addDevice(config.sessionId);
    m_secondPeer = std::make_unique<p2psim::BoxPeer>(config);
    m_secondPeer->start();
    QVERIFY(m_secondPeer->waitFor([](const p2psim::BoxPeerStats &s) { return s.registered; }, std::chrono::seconds(10)));
    box.setTunnel(kSecondSerial, config.sessionId, g_peers->tunnel().directoryDomain());
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

void AccountSwitchTest::cleanupTestCase()
{
    if (m_secondPeer)
        m_secondPeer->stop();
}

void AccountSwitchTest::switchBoxesThenLogOut()
{
    g_config.isFirstUse = false;
    g_config.isFirstUseMini = false;
    auto window = std::make_unique<MainWidget>();
    g_config.isFirstUse = false;
    g_config.isFirstUseMini = false;
    window->OnNetWorkStatusChanged(true);
    window->showFirstLogin();
    auto *login = static_cast<LoginWidget *>(window->getLoginWidget());

    // Signed in on the default box.
    SdkUser sdkUser;
    QTimer deviceUser;
    bool used = false;
    connect(&deviceUser, &QTimer::timeout, this, [&used] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *devices = qobject_cast<LoginDevWidget *>(w);
            if (used || !devices || !devices->isVisible() || devices->objectName() != QLatin1String("LoginUse"))
                continue;
            for (DevItem *row : devices->rows()) {
                if (row && row->device().sn == g_peers->serial() && row->useButton()->text() == QStringLiteral("使用")) {
                    used = true;
                    QTest::mouseClick(row->useButton(), Qt::LeftButton);
                }
            }
        }
    });
    deviceUser.start(50);
    auto *agree = login->findChild<QCheckBox *>(QStringLiteral("agreeBox"));
    if (agree && !agree->isChecked())
        QTest::mouseClick(agree, Qt::LeftButton, Qt::NoModifier, QPoint(4, agree->height() / 2));
    QTest::mouseClick(login->loginButtonWidget(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 60000);
    deviceUser.stop();
    QCOMPARE(g_config.sessionInfo.device.sn, g_peers->serial());

    // The move tab resumes the poller; the close button hides the window and leaves it running.
    TransferDialog *safebox = openMoveTab(*window);
    QTRY_VERIFY_WITH_TIMEOUT(moveTaskPolls() >= 1, 20000);
    QTest::mouseClick(safebox->findChild<QWidget *>(QStringLiteral("close")), Qt::LeftButton);
    QVERIFY(!safebox->isVisible());
    const int closed = moveTaskPolls();
    QTRY_VERIFY_WITH_TIMEOUT(moveTaskPolls() >= closed + 2, 20000);
    QVERIFY(!WorkerThreadHolder::instance()->spaceTaskThread()->isPaused());

    TitleStub title;
    connect(&title, &TitleStub::onUnBind, window.get(), &MainWidget::onUnBind);
    UserMsgPopup popup(&title, window.get());
    popup.showAt(QPoint(100, 60));

    // "我的Tessaro": the other box's "切换", the warning confirmed, then the overlay for the pause.
    ModalWatcher watcher;
    watcher.onDialog = [](QWidget *modal) {
        auto *devices = qobject_cast<LoginDevWidget *>(modal);
        if (!devices) {
            modal->close();
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!devices->rows().isEmpty(), 20000);
        DevItem *other = rowWithButton(devices, QStringLiteral("切换"));
        QVERIFY(other);
        QCOMPARE(other->device().sn, QString::fromStdString(kSecondSerial));
        QTest::mouseClick(other->useButton(), Qt::LeftButton);
    };
    QStringList overlay;
    QTimer maskWatch;
    connect(&maskWatch, &QTimer::timeout, this, [&] {
        if (window->getMaskWidget()->isVisible())
            overlay << maskTexts(window->getMaskWidget());
    });
    maskWatch.start(20);
    QSignalSpy boxName(window.get(), &MainWidget::hostNameChanged);
    QTest::mouseClick(popup.findChild<QPushButton *>(QStringLiteral("myDevices")), Qt::LeftButton);
    maskWatch.stop();
    QCOMPARE(g_config.sessionInfo.device.sn, QString::fromStdString(kSecondSerial));
    QCOMPARE(g_config.currentUser.device.sn, QString::fromStdString(kSecondSerial));
    QVERIFY2(overlay.contains(QStringLiteral("正在切换中。。。")), qPrintable(overlay.join(QLatin1Char('|'))));
    QVERIFY(!window->getMaskWidget()->isVisible());
    QVERIFY(!window->session()->isChanging());
    // The new box's name goes to the title bar.
    QTRY_VERIFY_WITH_TIMEOUT(!boxName.isEmpty(), 20000);
    QCOMPARE(boxName.last().first().toString(), QStringLiteral("NVX-HOME"));
    // The old box is asked nothing more; the move tab resumes the poller for the new one, and
    // Escape pauses it.
    expectNoMorePolls("after the switch");
    const int switched = moveTaskPolls();
    openMoveTab(*window);
    QTRY_VERIFY_WITH_TIMEOUT(moveTaskPolls() >= switched + 1, 20000);
    QTest::keyClick(safebox, Qt::Key_Escape);
    QVERIFY(!safebox->isVisible());
    expectNoMorePolls("after Escape");
    const int escaped = moveTaskPolls();
    openMoveTab(*window);
    QTRY_VERIFY_WITH_TIMEOUT(moveTaskPolls() >= escaped + 1, 20000);

    // "登出": asked, then back at the login window.
    QStringList questions;
    watcher.onDialog = [&](QWidget *modal) {
        if (auto *q = modal->findChild<QLabel *>(QStringLiteral("question")))
            questions << q->text();
        if (auto *logout = modal->findChild<QPushButton *>(QStringLiteral("logout")))
            QTest::mouseClick(logout, Qt::LeftButton);
        else
            modal->close();
    };
    popup.showAt(QPoint(100, 60));
    QTest::mouseClick(popup.findChild<QPushButton *>(QStringLiteral("logout")), Qt::LeftButton);
    QVERIFY(!popup.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(login->isVisible(), 30000);
    QCOMPARE(questions, QStringList{QStringLiteral("确定登出吗？")});
    QVERIFY(!window->isVisible());
    QVERIFY(!g_config.isLoggedIn);
    // The window was left open on its move tab: the log-out paused the poller all the same.
    expectNoMorePolls("after the log-out");
    window->quitApp();
}

int main(int argc, char **argv)
{
    return runWithSigninPeers<AccountSwitchTest>(argc, argv, g_peers);
}

#include "tst_account_switch.moc"
