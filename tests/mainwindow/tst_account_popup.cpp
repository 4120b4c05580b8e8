// The account pop-up against the box, cloud and tunnel doubles: its size per role and scale, the
// 10 s throttle of its information threads, when it closes, one analytics event per entry, the
// device entry's failure and cancel, the deregister entry's full name, the about entry's badge,
// and the log-out entry. Screenshots at scale 1 and 2 land in the build folder.
#include "../account/AccountTestKit.h"
#include "GlobalConfig.h"
#include "MainWidget.h"
#include "MetaTypes.h"
#include "SigninPeersMain.h"
#include "UserMsgPopup.h"
#include "vistra.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace accountkit;

namespace {

SigninPeers *g_peers = nullptr;
boxsim::SimUser g_admin;
boxsim::SimUser g_member;
const std::string kDevices = "/corehub/api/v1/user/devices";

// The title bar as the pop-up sees it: the avatar's hot flag, the two slots the information
// threads deliver to, and the log-out signal.
class TitleStub : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool avatarHot MEMBER avatarHot)
public:
    bool avatarHot = false;
    QStringList boxNames;
    int pictures = 0;
signals:
    void onUnBind();
public slots:
    void loadPicOver(QByteArray) { ++pictures; }
    void loadHostNameOver(QString name) { boxNames << name; }
};

QPushButton *entry(UserMsgPopup &popup, const char *name)
{
    return popup.findChild<QPushButton *>(QString::fromLatin1(name));
}

QStringList pageViews()
{
    QStringList out;
    for (const vistra::RecordedCall &call : vistra::recordedCalls())
        if (call.name == QLatin1String("trackEvent2") && call.arguments.value(0) == QLatin1String("pageview"))
            out << call.arguments.mid(1).join(QLatin1Char(','));
    return out;
}

void useRole(bool admin)
{
    useSession(g_peers->box(), admin ? g_admin.account : g_member.account,
               admin ? QStringLiteral("admin-pc") : QStringLiteral("member-pc"), admin);
}

} // namespace

class AccountPopupTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void sizePerRoleAndScale_data();
    void sizePerRoleAndScale();
    void informationThreadsAtMostEveryTenSeconds();
    void closesAfterTheMouseLeftBoth();
    void closesWhenTheMainWindowMoves();
    void oneAnalyticsEventPerEntry();
    void deviceListFailureOpensNothing();
    void deregisterSendsTheFullName();
    void aboutTakesTheBadge();
    void logOutHidesAndAsks();
    void screenshots();

private:
    std::unique_ptr<MainWidget> m_window;
    std::unique_ptr<TitleStub> m_title;
    std::unique_ptr<UserMsgPopup> m_popup;
};

void AccountPopupTest::initTestCase()
{
    g_admin = g_peers->box().addUser("alice", "pw", "Alice", true);
    g_member = g_peers->box().addUser("bob", "pw", "Bob");
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

void AccountPopupTest::init()
{
    g_peers->box().clearFaults();
    g_peers->box().clearRequests();
    g_config.dpiScale = 1.0;
    useRole(true);
    m_window = std::make_unique<MainWidget>();
    m_title = std::make_unique<TitleStub>();
    m_popup = std::make_unique<UserMsgPopup>(m_title.get(), m_window.get());
    vistra::enableTrack();
    vistra::clearRecordedCalls();
}

void AccountPopupTest::cleanup()
{
    m_popup.reset();
    m_title.reset();
    m_window.reset();
    g_config.dpiScale = 1.0;
}

void AccountPopupTest::sizePerRoleAndScale_data()
{
    QTest::addColumn<bool>("admin");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSize>("size");
    QTest::newRow("member, 1") << false << 1.0 << QSize(182, 402);
    QTest::newRow("administrator, 1") << true << 1.0 << QSize(182, 352);
    QTest::newRow("member, 2") << false << 2.0 << QSize(362, 752);
    QTest::newRow("administrator, 2") << true << 2.0 << QSize(362, 652);
    QTest::newRow("member, 1.25") << false << 1.25 << QSize(227, 489);
}

void AccountPopupTest::sizePerRoleAndScale()
{
    QFETCH(bool, admin);
    QFETCH(double, scale);
    QFETCH(QSize, size);
    useRole(admin);
    g_config.dpiScale = scale;
    m_popup->showAt(QPoint(100, 100));
    QCOMPARE(m_popup->size(), size);
    QCOMPARE(entry(*m_popup, "deregister")->isVisible(), !admin);
    QCOMPARE(entry(*m_popup, "deregister")->text(), QStringLiteral("注销"));
    QCOMPARE(entry(*m_popup, "myDevices")->text(), QStringLiteral("我的Tessaro"));
}

void AccountPopupTest::informationThreadsAtMostEveryTenSeconds()
{
    qint64 now = 1700000000000;
    m_popup->setClock([&] { return now; });
    QSignalSpy started(m_popup.get(), &UserMsgPopup::informationRefreshStarted);
    const qint64 start = now;
    for (int offset : {0, 5, 10, 11}) {
        now = start + offset * 1000;
        m_popup->showAt(QPoint(50, 50));
    }
    QCOMPARE(started.count(), 2);
    // The threads deliver: the box's name reaches the title bar.
    QVERIFY(QTest::qWaitFor([&] { return m_title->boxNames.size() == 2; }, 20000));
    QCOMPARE(m_title->boxNames.first(), QStringLiteral("NVX-PRO"));
}

void AccountPopupTest::closesAfterTheMouseLeftBoth()
{
    m_title->avatarHot = true;
    m_popup->showAt(QPoint(50, 50));
    // From the avatar into the pop-up: the avatar's flag holds it open until the mouse is inside.
    QTest::qWait(300);
    QVERIFY(m_popup->isVisible());
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(m_popup.get(), &enter);
    m_title->avatarHot = false;
    QTest::qWait(400);
    QVERIFY(m_popup->isVisible());
    QEvent leave(QEvent::Leave);
    QElapsedTimer clock;
    clock.start();
    QApplication::sendEvent(m_popup.get(), &leave);
    QVERIFY(QTest::qWaitFor([&] { return !m_popup->isVisible(); }, 2000));
    const qint64 took = clock.elapsed();
    QVERIFY2(took >= 190 && took <= 600, qPrintable(QString::number(took)));
    QVERIFY(!m_popup->hideCheckTimer()->isActive());
}

void AccountPopupTest::closesWhenTheMainWindowMoves()
{
    m_window->show();
    m_title->avatarHot = true;
    // The offscreen platform does not move windows: the window's own signals of a drag and a
    // resize stand for them.
    m_popup->showAt(QPoint(50, 50));
    QVERIFY(m_popup->isVisible());
    emit m_window->positionChanged(QPoint(80, 70));
    QVERIFY(!m_popup->isVisible());
    m_popup->showAt(QPoint(50, 50));
    emit m_window->sizeChanged(m_window->size() + QSize(40, 40));
    QVERIFY(!m_popup->isVisible());
}

void AccountPopupTest::oneAnalyticsEventPerEntry()
{
    ModalWatcher watcher;
    m_popup->showAt(QPoint(50, 50));
    for (const char *name : {"myDevices", "users", "options", "about"}) {
        QTest::mouseClick(entry(*m_popup, name), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !QApplication::activeModalWidget(); }, 20000));
    }
    // The options dialog asks the box for this computer's name through the tunnel, which these
    // tests do not open: its message is not the pop-up's business.
    watcher.dialogs.removeAll(QStringLiteral("SMessageBox"));
    QVERIFY2(watcher.dialogs.size() == 4,
             qPrintable(watcher.dialogs.join(QLatin1Char(',')) + QStringLiteral(" | messages: ") +
                        watcher.texts().join(QLatin1Char(','))));
    QCOMPARE(watcher.dialogs, (QStringList{QStringLiteral("LoginDevWidget"), QStringLiteral("UserManageDialog"),
                                           QStringLiteral("OptionSettingDialog"), QStringLiteral("AboutDialog")}));
    // Help opens the page in the browser; the view is counted all the same.
    m_popup->OnHelpBtnBtnClickedSlot();
    QCOMPARE(pageViews(), (QStringList{QStringLiteral("device,0,1,1,9,设备"), QStringLiteral("user,0,1,1,9,用户"),
                                       QStringLiteral("setting,0,1,1,9,设置"), QStringLiteral("about,0,1,1,9,关于"),
                                       QStringLiteral("help,0,1,1,9,帮助")}));
}

void AccountPopupTest::deviceListFailureOpensNothing()
{
    boxsim::Fault fault;
    fault.errorCode = -45002;
    g_peers->box().setFault(kDevices, fault);
    ModalWatcher watcher;
    m_popup->showAt(QPoint(50, 50));
    QTest::mouseClick(entry(*m_popup, "myDevices"), Qt::LeftButton);
    QVERIFY(watcher.waitForMessages(1));
    QCOMPARE(watcher.messages.first().title, QStringLiteral("错误"));
    QVERIFY(QTest::qWaitFor([&] { return !QApplication::activeModalWidget(); }, 5000));
    QCOMPARE(watcher.dialogs, QStringList{QStringLiteral("SMessageBox")});
}

void AccountPopupTest::deregisterSendsTheFullName()
{
    useRole(false);
    m_popup->showAt(QPoint(50, 50));
    const QString longName = QStringLiteral("一个名字很长很长很长很长的盒子 NVX-PRO-0001");
    m_popup->serverValue()->setToolTip(longName);
    m_popup->updateDpi(1.0);
    QVERIFY(m_popup->serverValue()->text() != longName);
    QSignalSpy spy(m_popup.get(), &UserMsgPopup::OnDeleteOwnSignal);
    // The main window asks before it deregisters; the question is closed here.
    ModalWatcher watcher;
    QTest::mouseClick(entry(*m_popup, "deregister"), Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.first().first().toString(), longName);
    // No analytics for deregistering.
    QVERIFY(pageViews().isEmpty());
}

void AccountPopupTest::aboutTakesTheBadge()
{
    g_config.showRedDotVersion.clear();
    m_popup->setUpdateNotice(true, QStringLiteral("9.1.2"));
    m_popup->showAt(QPoint(50, 50));
    QVERIFY(m_popup->redDot()->isVisible());
    ModalWatcher watcher;
    for (int i = 0; i < 2; ++i) {
        QTest::mouseClick(entry(*m_popup, "about"), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !QApplication::activeModalWidget(); }, 20000));
        QCOMPARE(g_config.showRedDotVersion, QStringLiteral("9.1.2"));
        QVERIFY(!m_popup->redDot()->isVisible());
        g_config.showRedDotVersion.clear();
    }
    QVERIFY(m_popup->isUpdatePending());
}

void AccountPopupTest::logOutHidesAndAsks()
{
    QSignalSpy unbind(m_title.get(), &TitleStub::onUnBind);
    m_popup->showAt(QPoint(50, 50));
    QTest::mouseClick(entry(*m_popup, "logout"), Qt::LeftButton);
    QVERIFY(!m_popup->isVisible());
    QCOMPARE(unbind.count(), 1);
    QCOMPARE(entry(*m_popup, "logout")->text(), QStringLiteral("登出"));
}

void AccountPopupTest::screenshots()
{
    for (bool admin : {false, true}) {
        for (double scale : {1.0, 2.0}) {
            useRole(admin);
            g_config.dpiScale = scale;
            m_popup->serverValue()->setToolTip(QStringLiteral("NVX-PRO"));
            m_popup->userValue()->setToolTip(admin ? QStringLiteral("Alice") : QStringLiteral("Bob"));
            m_popup->roleValue()->setText(admin ? QStringLiteral("管理员") : QStringLiteral("普通用户"));
            m_popup->setThisPcName(QStringLiteral("本机"));
            m_popup->setUpdateNotice(true, QStringLiteral("9.1.2"));
            m_popup->showAt(QPoint(50, 50));
            QTest::qWait(100);
            QDir().mkpath(QStringLiteral(SHELL_SCREENSHOT_DIR));
            m_popup->grab().save(QStringLiteral(SHELL_SCREENSHOT_DIR "/popup_%1_%2x.png")
                                     .arg(admin ? QStringLiteral("admin") : QStringLiteral("member"))
                                     .arg(scale));
        }
    }
}

int main(int argc, char **argv)
{
    // Waits a tenth of their length: the pop-up's pauses stay short, and a cloud request keeps a
    // second to answer on a busy machine (a hundredth left it 100 ms, handshake included).
    return runWithSigninPeers<AccountPopupTest>(argc, argv, g_peers, 10);
}

#include "tst_account_popup.moc"
