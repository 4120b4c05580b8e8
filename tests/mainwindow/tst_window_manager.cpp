// The main window and the file views under real window managers (openbox and twm, the latter with
// focus following the pointer) on a private X server, against the box, cloud and tunnel doubles,
// with the pointer and buttons driven through the X server as a person's mouse drives them.
//
// Every road that shows the main window again (a new sign-in after log-out, the tray's entry and
// click, a second start of the program) brings it back mapped and normal, whatever state it was
// left in: minimised by the close button on a desktop without a tray, restored by the window
// manager, hidden by a log-out. A right click in the icon and the detail view opens the file menu,
// which stays open, and its "属性" opens the properties dialog. A row is skipped, with its reason,
// where its window manager is not installed.
#include "AttributeDialog.h"
#include "BoxSessionSteps.h"
#include "FileMenu.h"
#include "FileModel.h"
#include "FileView.h"
#include "GlobalConfig.h"
#include "LoginWidget.h"
#include "MaskWidget.h"
#include "MainWidget.h"
#include "MetaTypes.h"
#include "SessionPerson.h"
#include "SigninPeers.h"
#include "SystemTray.h"
#include "TreeView.h"
#include "WebSocketClient.h"
#include "WindowManagerKit.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QtTest>

#include <cstdio>
#include <memory>

using wmkit::WmState;

namespace {

SigninPeers *g_peers = nullptr;
const char kClient[] = "wm-client";
const char kFolder[] = "share/窗口管理/";
const char kFileName[] = "周报.txt";

QString shotPath(const QString &name)
{
    const QString folder = QStringLiteral(SHELL_SCREENSHOT_DIR "/window-manager");
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name + QStringLiteral(".png");
}

int rowOf(FileModel *model, const QString &name)
{
    const QuorixPC::FileInfoList files = model->files();
    for (int i = 0; i < files.size(); ++i)
        if (files.at(i).name == name)
            return i;
    return -1;
}

// What the window manager and the server make of the main window, for a failure message.
QString described(const wmkit::XProbe &x, QWidget *w)
{
    const xcb_window_t id = xcb_window_t(w->winId());
    return QStringLiteral("%1, %2, %3%4, Qt state 0x%5")
        .arg(QLatin1String(wmkit::stateName(x.wmState(id))))
        .arg(x.viewable(id) ? QStringLiteral("viewable") : QStringLiteral("not viewable"))
        .arg(x.netHidden(id) ? QStringLiteral("_NET_WM_STATE_HIDDEN") : QStringLiteral("not hidden"))
        .arg(x.startsIconic(id) ? QStringLiteral(", starts iconic") : QString())
        .arg(int(w->windowState()), 0, 16);
}

bool shownNormal(const wmkit::XProbe &x, QWidget *w)
{
    const xcb_window_t id = xcb_window_t(w->winId());
    return w->isVisible() && x.viewable(id) && x.wmState(id) == WmState::Normal && !x.netHidden(id);
}

bool iconic(const wmkit::XProbe &x, QWidget *w)
{
    const xcb_window_t id = xcb_window_t(w->winId());
    return x.wmState(id) == WmState::Iconic && !x.viewable(id);
}

// Watches the file menu while the client runs it in its own loop: notes how long it stayed open,
// and once it has been open for the asked time chooses "属性" with the mouse; then notes the
// properties dialog and closes it.
class MenuWatch : public QObject
{
public:
    MenuWatch(const wmkit::XProbe &x, int holdMs) : m_x(x), m_holdMs(holdMs)
    {
        connect(&m_timer, &QTimer::timeout, this, &MenuWatch::look);
        m_timer.start(10);
        m_sincePress.start();
    }

    // The right button goes down over the file and stays down until the menu shows (or, where a
    // menu waits for the release, for a while), as a person's click does.
    void rightClick()
    {
        m_x.press(3);
        m_rightHeld = true;
    }

    QString shotName;
    qint64 closedEarlyAfterMs = -1;  // the menu went before it was chosen from
    bool chosen = false;
    QStringList menuEntries;
    QString dialogName;  // the name the properties dialog showed
    bool dialogSeen = false;

private:
    void look()
    {
        auto *menu = qobject_cast<FileMenu *>(QApplication::activePopupWidget());
        if (m_rightHeld && (menu || m_sincePress.elapsed() > 5000)) {
            m_rightHeld = false;
            m_x.release(3);
        }
        if (menu && !m_menu) {
            m_menu = menu;
            m_open.start();
            for (QAction *a : menu->actions())
                if (a->isVisible() && !a->text().isEmpty())
                    menuEntries << a->text();
        }
        if (m_menu && chosen && m_menu->isVisible() && m_open.elapsed() > m_holdMs + 5000) {
            // The choice did not reach the menu: closed, so the test ends with what it saw.
            std::fprintf(stderr, "the menu did not take the choice\n");
            m_menu->close();
            return;
        }
        if (m_menu && !chosen) {
            if (!m_menu->isVisible() || QApplication::activePopupWidget() != m_menu) {
                if (closedEarlyAfterMs < 0)
                    closedEarlyAfterMs = m_open.elapsed();
                return;
            }
            if (m_open.elapsed() < m_holdMs)
                return;
            chosen = true;
            if (!shotName.isEmpty())
                m_menu->screen()->grabWindow(0).save(shotPath(shotName + QStringLiteral("-menu")));
            for (QAction *a : m_menu->actions()) {
                if (a->text() != QStringLiteral("属性"))
                    continue;
                const QPoint at = m_menu->mapToGlobal(m_menu->actionGeometry(a).center());
                m_x.pointerTo(at);
                m_x.press(1);
                m_x.release(1);
            }
            return;
        }
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<AttributeDialog *>(w);
            if (!dialog || !dialog->isVisible() || dialogSeen)
                continue;
            dialogSeen = true;
            for (QLabel *label : dialog->findChildren<QLabel *>())
                if (label->text() == QString::fromUtf8(kFileName))
                    dialogName = label->text();
            QPointer<AttributeDialog> shown(dialog);
            QTimer::singleShot(200, this, [this, shown] {
                if (!shown)
                    return;
                if (!shotName.isEmpty())
                    shown->screen()->grabWindow(0).save(shotPath(shotName + QStringLiteral("-properties")));
                shown->reject();
            });
        }
    }

    const wmkit::XProbe &m_x;
    const int m_holdMs;
    QTimer m_timer;
    QPointer<FileMenu> m_menu;
    QElapsedTimer m_open;
    QElapsedTimer m_sincePress;
    bool m_rightHeld = false;
};

} // namespace

class WindowManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void shownAgainNormal_data();
    void shownAgainNormal();
    void fileMenuStaysOpen_data();
    void fileMenuStaysOpen();

private:
    // Starts the row's window manager and a main window under it; skips the row when it cannot.
    bool setUp(const QString &windowManager);
    void startSession();

    std::unique_ptr<wmkit::WindowManager> m_wm;
    std::unique_ptr<MainWidget> m_window;
};

void WindowManagerTest::initTestCase()
{
    g_peers->box().addUser("alice", "pw", "Alice", true);
    g_peers->box().putFile(std::string(kFolder) + kFileName, std::string(4096, 'w'));
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

void WindowManagerTest::cleanup()
{
    m_window.reset();
    m_wm.reset();
    g_config.dpiScale = 1.0;
}

bool WindowManagerTest::setUp(const QString &windowManager)
{
    const QString unavailable = wmkit::WindowManager::unavailable(windowManager);
    if (!unavailable.isEmpty()) {
        QTest::qSkip(qPrintable(unavailable), __FILE__, __LINE__);
        return false;
    }
    m_wm = std::make_unique<wmkit::WindowManager>(windowManager);
    if (!m_wm->start()) {
        QTest::qFail(qPrintable(m_wm->error()), __FILE__, __LINE__);
        return false;
    }
    g_config.isFirstUse = false;
    g_config.isShowTray = true;
    g_config.isFirstUseMini = false;
    g_config.isLoggedIn = false;
    g_config.startHidden = false;
    g_config.showMode = 0;
    m_window = std::make_unique<MainWidget>();
    g_config.isFirstUse = false;
    g_config.isFirstUseMini = false;
    g_config.isShowTray = true;
    m_window->OnNetWorkStatusChanged(true);
    g_config.isOnline = true;
    return true;
}

// What the login window does once the user picked the box, then its hand-over to the main window.
void WindowManagerTest::startSession()
{
    const QString failed = takeBoxSession(*g_peers, "alice", kClient);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    m_window->showWidgetFromLogin();
    QVERIFY(g_config.isLoggedIn);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->getWebSocketClient()->state(), int(WebSocketClient::Connected), 15000);
}

void WindowManagerTest::shownAgainNormal_data()
{
    QTest::addColumn<QString>("wm");
    QTest::addColumn<QString>("road");
    for (const char *wm : {"openbox", "twm"}) {
        for (const char *road : {"sign-in after a restore", "sign-in after log-out while minimised", "tray entry",
                                 "tray click", "second start"})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(wm), QLatin1String(road))))
                << QString::fromLatin1(wm) << QString::fromLatin1(road);
    }
}

void WindowManagerTest::shownAgainNormal()
{
    QFETCH(QString, wm);
    QFETCH(QString, road);
    if (!setUp(wm))
        return;
    wmkit::XProbe x;
    QVERIFY(x.isOpen());
    startSession();
    if (QTest::currentTestFailed())
        return;
    MainWidget *w = m_window.get();
    QTRY_VERIFY2_WITH_TIMEOUT(shownNormal(x, w), qPrintable(described(x, w)), 10000);

    // No tray on this desktop: the close button minimises.
    QTRY_VERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    w->closeWidget();
    QTRY_VERIFY2_WITH_TIMEOUT(iconic(x, w), qPrintable(described(x, w)), 10000);

    if (road.startsWith(QLatin1String("sign-in"))) {
        if (road == QLatin1String("sign-in after a restore")) {
            // The user brings the icon back through the window manager, not through the client.
            x.restoreThroughWindowManager(xcb_window_t(w->winId()));
            QTRY_VERIFY2_WITH_TIMEOUT(shownNormal(x, w), qPrintable(described(x, w)), 10000);
        }
        // Log-out with nothing running: over within a second of its overlay, against a limit of
        // ten (the doubles run at the real pace here). Measured where the user sees it.
        const bool shown = road == QLatin1String("sign-in after a restore");
        Person person(w);
        QElapsedTimer leaving;
        // The teardown begins: every dialog of the session is told to close.
        connect(w, &MainWidget::OnLogoutSignal, this, [&leaving] { leaving.start(); });
        w->onUnBind();
        auto *login = static_cast<LoginWidget *>(w->getLoginWidget());
        QTRY_VERIFY_WITH_TIMEOUT(!g_config.isLoggedIn && login->isVisible() && !w->getMaskWidget()->isVisible(),
                                 20000);
        if (shown) {
            QVERIFY(leaving.isValid());
            const qint64 tookMs = leaving.elapsed();
            std::fprintf(stderr, "log-out took %lld ms\n", tookMs);
            QVERIFY2(tookMs < 1000, qPrintable(QStringLiteral("log-out took %1 ms").arg(tookMs)));
        }
        disconnect(w, &MainWidget::OnLogoutSignal, this, nullptr);
        QVERIFY(w->isHidden());
        QTRY_VERIFY2_WITH_TIMEOUT(!x.viewable(xcb_window_t(w->winId())), qPrintable(described(x, w)), 10000);
        startSession();
        if (QTest::currentTestFailed())
            return;
    } else if (road == QLatin1String("tray entry")) {
        emit w->getSystemTray()->showWidget();
    } else if (road == QLatin1String("tray click")) {
        w->systemTrayActived(QSystemTrayIcon::Trigger);
    } else {
        // What the first instance hears when the program is started again.
        w->messageReceived(QStringLiteral("show"));
    }

    QTRY_VERIFY2_WITH_TIMEOUT(shownNormal(x, w), qPrintable(described(x, w)), 10000);
    QVERIFY2(!x.startsIconic(xcb_window_t(w->winId())), qPrintable(described(x, w)));
    // Qt hears of the window manager's change after the server has it.
    QTRY_VERIFY(!w->isMinimized());
    QTRY_VERIFY2_WITH_TIMEOUT(w->isActiveWindow(), qPrintable(described(x, w)), 10000);
    // Still so a moment later: nothing minimises it again behind the road's back.
    QTest::qWait(300);
    QVERIFY2(shownNormal(x, w), qPrintable(described(x, w)));
    if (road == QLatin1String("sign-in after a restore"))
        QVERIFY(w->screen()->grabWindow(0).save(shotPath(wm + QStringLiteral("-signed-in-again"))));
}

void WindowManagerTest::fileMenuStaysOpen_data()
{
    QTest::addColumn<QString>("wm");
    QTest::addColumn<bool>("detail");
    QTest::addColumn<double>("scale");
    for (const char *wm : {"openbox", "twm"}) {
        for (const bool detail : {false, true})
            for (const double scale : {1.0, 2.0})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2 view, scale %3")
                                             .arg(QLatin1String(wm), detail ? QStringLiteral("detail") : QStringLiteral("icon"))
                                             .arg(scale)))
                    << QString::fromLatin1(wm) << detail << scale;
    }
}

void WindowManagerTest::fileMenuStaysOpen()
{
    QFETCH(QString, wm);
    QFETCH(bool, detail);
    QFETCH(double, scale);
    if (!setUp(wm))
        return;
    wmkit::XProbe x;
    QVERIFY(x.isOpen());
    MainWidget *w = m_window.get();
    if (scale != 1.0)
        w->OnLogicalDotsPerInchChanged(96 * scale);
    startSession();
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY2_WITH_TIMEOUT(shownNormal(x, w), qPrintable(described(x, w)), 10000);
    // The view as the row asks, whatever an earlier row saved.
    if (detail)
        w->onShowList();
    else
        w->onShowIcon();
    w->handlePathChanged(QString::fromUtf8(kFolder), QString::fromUtf8(kFolder), ShareStation, ReasonJump);

    FileModel *model = w->getFileModel();
    const QString fileName = QString::fromUtf8(kFileName);
    QTRY_VERIFY_WITH_TIMEOUT(rowOf(model, fileName) >= 0, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!w->getFileView()->isRefreshing(), 20000);
    const int row = rowOf(model, fileName);
    QAbstractItemView *view = detail ? static_cast<QAbstractItemView *>(w->getTreeView())
                                     : static_cast<QAbstractItemView *>(w->getFileView());
    QTRY_VERIFY(view->isVisible());
    // The views lay the listed page out on a later turn of the loop: the click waits until the
    // file has its place, where the view finds it.
    const QModelIndex file = view->model()->index(row, 0);
    QTRY_VERIFY(!view->visualRect(file).isEmpty() && view->indexAt(view->visualRect(file).center()) == file);
    const QRect item = view->visualRect(file);
    const QPoint at = x.toRoot(xcb_window_t(w->winId()), view->viewport()->mapTo(w, item.center()));

    // The pointer comes to the file the way a person's does, and focus follows it where the
    // window manager says so.
    x.pointerTo(at);
    QTRY_VERIFY_WITH_TIMEOUT(w->isActiveWindow(), 10000);

    MenuWatch watch(x, 1000);
    watch.shotName = QStringLiteral("%1-%2%3").arg(wm, detail ? QStringLiteral("detail") : QStringLiteral("icon"),
                                                   scale > 1 ? QStringLiteral("@2x") : QString());
    watch.rightClick();
    QTRY_VERIFY2_WITH_TIMEOUT(watch.dialogSeen || watch.closedEarlyAfterMs >= 0,
                              "the file menu did not open", 20000);
    QVERIFY2(watch.closedEarlyAfterMs < 0,
             qPrintable(QStringLiteral("the menu closed by itself after %1 ms").arg(watch.closedEarlyAfterMs)));
    QVERIFY(watch.chosen);
    QVERIFY2(watch.menuEntries.contains(QStringLiteral("属性")), qPrintable(watch.menuEntries.join('|')));
    QCOMPARE(watch.dialogName, QString::fromUtf8(kFileName));
    // The right click selected the file it was made on.
    QCOMPARE(model->selectedCount(), 1);
    QCOMPARE(model->selectedFiles().value(0).name, QString::fromUtf8(kFileName));
}

int main(int argc, char **argv)
{
    SigninPeers peers;
    // The real pace: the log-out's limit is its ten seconds.
    if (!peers.start(1))
        qFatal("the peers did not start");
    g_peers = &peers;
    QApplication app(argc, argv);
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
    QuorixPC::registerMetaTypes();
    WindowManagerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_manager.moc"
