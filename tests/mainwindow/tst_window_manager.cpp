// The main window and the file views under real window managers (openbox and twm, the latter with
// focus following the pointer) on a private X server, against the box, cloud and tunnel doubles,
// with the pointer and buttons driven through the X server as a person's mouse drives them.
//
// Every road that shows the main window again (a new sign-in after log-out, the tray's entry and
// click, a second start of the program) brings it back mapped and normal, whatever state it was
// left in: minimised by the close button on a desktop without a tray, restored by the window
// manager, hidden by a log-out. The first show gives the window's position, centred on its screen,
// at every scale. At the scale of the screen's dots per inch the first show is mapped with nothing
// clicked also under twm as installed, the window with its frame on the screen, and a window
// manager that grants a size below the window's minimum neither keeps the window there nor lowers
// its minimum. A right click on a file, quick (press and release 12 ms apart, as xdotool's) or
// held, in the icon and the detail view and in search results, opens the file menu, which is still
// open a second later, and its "属性" opens the properties dialog. A row is skipped, with its
// reason, where its window manager is not installed.
#include "AttributeDialog.h"
#include "BoxSessionSteps.h"
#include "FileMenu.h"
#include "FileModel.h"
#include "FileView.h"
#include "GlobalConfig.h"
#include "LoginWidget.h"
#include "MaskWidget.h"
#include "MainWidget.h"
#include "MainWindowSteps.h"
#include "MetaTypes.h"
#include "SessionPerson.h"
#include "SigninPeersMain.h"
#include "SystemTray.h"
#include "TitleBarOverlaps.h"
#include "TitleWidget.h"
#include "TreeView.h"
#include "WebSocketClient.h"
#include "WindowManagerKit.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QtTest>

#include <chrono>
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

// Notes every properties dialog that shows, with the file name it shows, and closes it: the
// client runs the dialog in a loop of its own, which nothing else would end.
class DialogWatch : public QObject
{
public:
    DialogWatch()
    {
        connect(&m_timer, &QTimer::timeout, this, &DialogWatch::look);
        m_timer.start(10);
    }

    QString shotName;
    QStringList seen;

private:
    void look()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<AttributeDialog *>(w);
            if (!dialog || !dialog->isVisible() || dialog->property("noted").toBool())
                continue;
            dialog->setProperty("noted", true);
            QString name;
            for (QLabel *label : dialog->findChildren<QLabel *>())
                if (label->text() == QString::fromUtf8(kFileName))
                    name = label->text();
            QPointer<AttributeDialog> shown(dialog);
            const QString shot = shotName;
            QTimer::singleShot(200, this, [this, shown, name, shot] {
                if (shown) {
                    if (!shot.isEmpty())
                        shown->screen()->grabWindow(0).save(shotPath(shot + QStringLiteral("-properties")));
                    shown->reject();
                }
                seen << name;
            });
        }
    }

    QTimer m_timer;
};

// One right click on the file, followed while the client runs the menu in its own loop: whether
// the menu opened, whether it is still open (to Qt and to the X server) a second after the press,
// and when it went if it went early. The last try of a series then chooses "属性" with the mouse
// and notes the properties dialog; the others close the menu.
class MenuTry : public QObject
{
public:
    static constexpr int kOpenForMs = 1000;

    MenuTry(const wmkit::XProbe &x, const wmkit::XProbe &mouse, const DialogWatch &dialogs, int heldMs,
            bool chooseProperties)
        : m_x(x), m_mouse(mouse), m_dialogs(dialogs), m_dialogsBefore(dialogs.seen.size()), m_heldMs(heldMs),
          m_chooseProperties(chooseProperties)
    {
        connect(&m_timer, &QTimer::timeout, this, &MenuTry::look);
    }

    void click()
    {
        m_sincePress.start();
        m_mouse.click(3, m_heldMs);
        m_timer.start(10);
    }

    QString shotName;
    bool done = false;
    qint64 openedAfterMs = -1;
    qint64 closedAfterMs = -1;  // the menu went by itself before it was chosen from or closed
    bool openAfterASecond = false;
    QStringList menuEntries;
    QString dialogName;  // the name the properties dialog showed
    bool dialogSeen = false;

    QString outcome() const
    {
        const QString failure = failureText();
        return failure.isEmpty() ? failure : failure + QStringLiteral(" [") + m_story.join(QStringLiteral("; ")) + ']';
    }

private:
    QString failureText() const
    {
        if (openedAfterMs < 0)
            return QStringLiteral("the menu did not open");
        if (closedAfterMs >= 0)
            return QStringLiteral("the menu opened after %1 ms and closed by itself %2 ms after the press")
                .arg(openedAfterMs)
                .arg(closedAfterMs);
        if (!openAfterASecond)
            return QStringLiteral("the menu was not shown a second after the press");
        if (m_chooseProperties && dialogName != QString::fromUtf8(kFileName))
            return QStringLiteral("\"属性\" did not show the file's properties (entries %1, dialog %2)")
                .arg(menuEntries.join(QLatin1Char('|')), dialogSeen ? dialogName : QStringLiteral("not seen"));
        return QString();
    }

    // What Qt and the server make of the pop-up and the focus, noted at each change: the story of
    // a failed try.
    void noteState()
    {
        QWidget *popup = QApplication::activePopupWidget();
        QWidget *active = QApplication::activeWindow();
        const QString state
            = QStringLiteral("pop-up %1%2, active window %3")
                  .arg(QLatin1String(popup ? popup->metaObject()->className() : "none"))
                  .arg(popup ? (m_x.viewable(xcb_window_t(popup->winId())) ? QStringLiteral(" mapped")
                                                                            : QStringLiteral(" not mapped"))
                             : QString())
                  .arg(QLatin1String(active ? active->metaObject()->className() : "none"));
        if (state != m_lastState)
            m_story << QStringLiteral("%1 ms: %2").arg(m_sincePress.elapsed()).arg(state);
        m_lastState = state;
    }

    void finish()
    {
        m_timer.stop();
        done = true;
    }

    void look()
    {
        auto *menu = qobject_cast<FileMenu *>(QApplication::activePopupWidget());
        noteState();
        if (menu && !m_menu) {
            m_menu = menu;
            openedAfterMs = m_sincePress.elapsed();
            for (QAction *a : menu->actions())
                if (a->isVisible() && !a->text().isEmpty())
                    menuEntries << a->text();
        }
        if (!m_menu && openedAfterMs < 0) {
            if (m_sincePress.elapsed() > 5000)
                finish();
            return;
        }
        if (!m_checked) {
            if (!m_menu || !m_menu->isVisible() || QApplication::activePopupWidget() != m_menu) {
                closedAfterMs = m_sincePress.elapsed();
                finish();
                return;
            }
            if (m_sincePress.elapsed() < kOpenForMs)
                return;
            m_checked = true;
            openAfterASecond = m_x.viewable(xcb_window_t(m_menu->winId()));
            if (!m_chooseProperties) {
                m_menu->close();
                return;
            }
            if (!shotName.isEmpty())
                m_menu->screen()->grabWindow(0).save(shotPath(shotName + QStringLiteral("-menu")));
            for (QAction *a : m_menu->actions()) {
                if (a->text() != QStringLiteral("属性"))
                    continue;
                m_mouse.pointerTo(m_menu->mapToGlobal(m_menu->actionGeometry(a).center()));
                m_mouse.press(1);
                m_mouse.release(1);
            }
            return;
        }
        if (!m_chooseProperties) {
            if (QApplication::activePopupWidget() == nullptr)
                finish();
            return;
        }
        if (m_sincePress.elapsed() > kOpenForMs + 10000) {
            // The choice did not reach the menu or no dialog came: the try ends with what it saw.
            if (m_menu && m_menu->isVisible())
                m_menu->close();
            finish();
            return;
        }
        if (m_dialogs.seen.size() > m_dialogsBefore) {
            dialogSeen = true;
            dialogName = m_dialogs.seen.last();
            finish();
        }
    }

    const wmkit::XProbe &m_x;
    const wmkit::XProbe &m_mouse;
    const DialogWatch &m_dialogs;
    const int m_dialogsBefore;
    const int m_heldMs;
    const bool m_chooseProperties;
    QTimer m_timer;
    QPointer<FileMenu> m_menu;
    QElapsedTimer m_sincePress;
    bool m_checked = false;
    QString m_lastState;
    QStringList m_story;
};

// The sizes a window goes through, as its resize events give them.
class SizeTrail : public QObject
{
public:
    explicit SizeTrail(QWidget *window) { window->installEventFilter(this); }
    QList<QSize> sizes;
    QString text() const
    {
        QStringList out;
        for (const QSize &size : sizes)
            out << QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        return out.isEmpty() ? QStringLiteral("none") : out.join(QStringLiteral(" -> "));
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            sizes << static_cast<QResizeEvent *>(event)->size();
        return false;
    }
};

QString sizeText(const QSize &size)
{
    return size.isValid() ? QStringLiteral("%1x%2").arg(size.width()).arg(size.height()) : QStringLiteral("none");
}

// What the window manager was told and did, for the test's output and its failure messages.
QString hintsText(const wmkit::XProbe &x, QWidget *w)
{
    const xcb_window_t id = xcb_window_t(w->winId());
    const wmkit::XProbe::SizeHints hints = x.sizeHints(id);
    const QRect outline = x.outline(id);
    QString position = QStringLiteral("no position");
    if (hints.position.userSpecified || hints.position.programSpecified)
        position = QStringLiteral("%1 position %2,%3")
                       .arg(hints.position.userSpecified ? QStringLiteral("user-specified") : QStringLiteral("program-specified"))
                       .arg(hints.position.position.x())
                       .arg(hints.position.position.y());
    return QStringLiteral("WM_NORMAL_HINTS: %1, minimum %2, maximum %3; window %4, on screen %5 at %6,%7")
        .arg(position, sizeText(hints.minimum), sizeText(hints.maximum), sizeText(x.size(id)),
             sizeText(outline.size()))
        .arg(outline.x())
        .arg(outline.y());
}

} // namespace

// A row for each window manager at scale 1 and 2.
static void addWindowManagerAndScaleRows()
{
    wmkit::addWindowManagerAndScaleRows({"openbox", "twm"});
}

class WindowManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void shownAgainNormal_data();
    void shownAgainNormal();
    void placedCentred_data();
    void placedCentred();
    void fileMenuStaysOpen_data();
    void fileMenuStaysOpen();
    void titleBarFits_data();
    void titleBarFits();
    void firstShowPlaced_data();
    void firstShowPlaced();
    void narrowedByWindowManager_data();
    void narrowedByWindowManager();

private:
    // Starts the row's window manager and a main window under it; skips the row when it cannot.
    bool setUp(const QString &windowManager);
    void startSession();
    // setUp, then the window at the scale, a session in it, and the window manager showing it as
    // a normal window; false when the row was skipped or failed.
    bool showSignedIn(const wmkit::XProbe &x, const QString &windowManager, double scale);
    // setUp with the native window made before the first show, as the program makes it, at the
    // scale the screen's dots per inch give; then a session and the first show, which must be
    // mapped with nothing clicked. The window then stands as the window manager left it.
    bool showFirstAtScreenScale(const wmkit::XProbe &x, const QString &windowManager);
    // The screen's available size less the window manager's frame around the window.
    QSize roomForBody(const wmkit::XProbe &x) const;
    // The least size the window must keep at its scale: its content's minimum, or the room on the
    // screen where that is smaller.
    QSize leastSize(const wmkit::XProbe &x) const;
    // The whole screen saved under the window manager's name, the step and the scale; false when
    // it could not be saved.
    bool shootScreen(const QString &windowManager, const QString &step) const;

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
    if (!wmkit::startForRow(m_wm, windowManager))
        return false;
    m_window = startSignedOutMainWindow();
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

bool WindowManagerTest::showSignedIn(const wmkit::XProbe &x, const QString &windowManager, double scale)
{
    if (!setUp(windowManager))
        return false;
    if (!x.isOpen()) {
        QTest::qFail("no connection of the test's own to the X server", __FILE__, __LINE__);
        return false;
    }
    if (scale != 1.0)
        m_window->OnLogicalDotsPerInchChanged(96 * scale);
    startSession();
    if (QTest::currentTestFailed())
        return false;
    MainWidget *w = m_window.get();
    if (!QTest::qWaitFor([&] { return shownNormal(x, w); }, 10000)) {
        QTest::qFail(qPrintable(described(x, w)), __FILE__, __LINE__);
        return false;
    }
    return true;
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
    wmkit::XProbe x;
    if (!showSignedIn(x, wm, 1.0))
        return;
    MainWidget *w = m_window.get();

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

void WindowManagerTest::placedCentred_data()
{
    addWindowManagerAndScaleRows();
}

// The main window gives its position at every scale, as the user's, in the middle of its screen:
// twm as installed would otherwise wait for the user to place it by hand.
void WindowManagerTest::placedCentred()
{
    QFETCH(QString, wm);
    QFETCH(double, scale);
    wmkit::XProbe x;
    if (!showSignedIn(x, wm, scale))
        return;
    MainWidget *w = m_window.get();
    const xcb_window_t id = xcb_window_t(w->winId());
    const wmkit::XProbe::PositionHint hint = x.positionHint(id);
    QRect centred(QPoint(0, 0), w->size());
    centred.moveCenter(w->screen()->availableGeometry().center());
    std::fprintf(stderr, "%s, scale %g: %s position (%d, %d), centred (%d, %d), shown at (%d, %d)\n", qPrintable(wm),
                 scale, hint.userSpecified ? "user-specified" : "no user-specified", hint.position.x(),
                 hint.position.y(), centred.x(), centred.y(), x.toRoot(id, QPoint(0, 0)).x(),
                 x.toRoot(id, QPoint(0, 0)).y());
    QVERIFY(hint.userSpecified);
    QCOMPARE(hint.position, centred.topLeft());
    // Where the window manager put it: its frame's top left corner where the hint says.
    const QPoint shown = x.toRoot(id, QPoint(0, 0));
    QVERIFY2(shown.x() >= centred.x() && shown.y() >= centred.y() && (shown - centred.topLeft()).manhattanLength() < 80,
             qPrintable(QStringLiteral("shown at %1, %2").arg(shown.x()).arg(shown.y())));
    if (scale > 1)
        QVERIFY(w->screen()->grabWindow(0).save(shotPath(wm + QStringLiteral("-placed@2x"))));
}

void WindowManagerTest::fileMenuStaysOpen_data()
{
    addWindowManagerAndScaleRows();
}

// Ten clicks of each kind on the file in each place, as xdotool makes them: a click (press and
// release 12 ms apart) and a press held 100 ms, the pointer still. Every menu is still open a
// second after the press; the last of each ten chooses "属性", which shows the file's properties.
void WindowManagerTest::fileMenuStaysOpen()
{
    QFETCH(QString, wm);
    QFETCH(double, scale);
    wmkit::XProbe x;
    wmkit::XProbe mouse;
    if (!showSignedIn(x, wm, scale))
        return;
    QVERIFY(mouse.isOpen());
    MainWidget *w = m_window.get();

    struct Place {
        const char *name;
        bool detail;
        bool search;
    };
    const Place places[] = {
        {"icon view", false, false},
        {"detail view", true, false},
        {"search results in the icon view", false, true},
        {"search results in the detail view", true, true},
    };
    struct Click {
        const char *name;
        int heldMs;
    };
    const Click clicks[] = {{"click", 12}, {"100 ms press", 100}};
    const int kTries = 10;

    FileModel *model = w->getFileModel();
    const QString fileName = QString::fromUtf8(kFileName);
    DialogWatch dialogs;
    QStringList failures;
    for (const Place &place : places) {
        if (place.detail)
            w->onShowList();
        else
            w->onShowIcon();
        w->handlePathChanged(QString::fromUtf8(kFolder), QString::fromUtf8(kFolder), ShareStation, ReasonJump);
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(model, fileName) >= 0, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!w->getFileView()->isRefreshing() && !w->getTreeView()->isRefreshing(), 20000);
        if (place.search) {
            QLineEdit *edit = w->getTitleWidget()->searchEdit();
            edit->clear();
            // Chinese text comes through an input method, whole.
            edit->insert(QStringLiteral("周报"));
            QTest::keyClick(edit, Qt::Key_Return);
            QTRY_VERIFY_WITH_TIMEOUT(model->files().size() == 1 && rowOf(model, fileName) == 0, 20000);
            QTRY_VERIFY_WITH_TIMEOUT(!w->getFileView()->isRefreshing() && !w->getTreeView()->isRefreshing(), 20000);
        }
        QAbstractItemView *view = place.detail ? static_cast<QAbstractItemView *>(w->getTreeView())
                                               : static_cast<QAbstractItemView *>(w->getFileView());
        QTRY_VERIFY(view->isVisible());
        // The views lay the listed page out on a later turn of the loop: the click waits until the
        // file has its place, where the view finds it.
        const QModelIndex file = view->model()->index(rowOf(model, fileName), 0);
        QTRY_VERIFY(!view->visualRect(file).isEmpty() && view->indexAt(view->visualRect(file).center()) == file);
        const QPoint at
            = x.toRoot(xcb_window_t(w->winId()), view->viewport()->mapTo(w, view->visualRect(file).center()));

        // A point of the screen beside the window.
        const QRect screen = w->screen()->geometry();
        const QPoint outside(screen.right(), screen.bottom());
        QVERIFY(!w->frameGeometry().contains(outside));
        for (const Click &click : clicks) {
            int open = 0;
            QString firstFailure;
            for (int i = 0; i < kTries; ++i) {
                // The pointer comes to the file the way a person's does, and focus follows it where
                // the window manager says so.
                mouse.pointerTo(at);
                if (!w->isActiveWindow()) {
                    // Where focus follows the pointer, a closed dialog leaves it to the root until
                    // the pointer comes into the window again.
                    mouse.pointerTo(outside);
                    mouse.pointerTo(at);
                }
                QTRY_VERIFY2_WITH_TIMEOUT(w->isActiveWindow(), qPrintable(described(x, w)), 10000);
                const bool last = i == kTries - 1;
                MenuTry attempt(x, mouse, dialogs, click.heldMs, last);
                if (last) {
                    attempt.shotName = QStringLiteral("%1-%2-%3%4")
                                           .arg(wm, QString::fromLatin1(place.name).replace(QLatin1Char(' '), QLatin1Char('-')),
                                                QString::fromLatin1(click.name).replace(QLatin1Char(' '), QLatin1Char('-')),
                                                scale > 1 ? QStringLiteral("@2x") : QString());
                }
                dialogs.shotName = attempt.shotName;
                attempt.click();
                QTRY_VERIFY_WITH_TIMEOUT(attempt.done, 30000);
                const QString outcome = attempt.outcome();
                std::fprintf(stderr, "  try %d: %s\n", i + 1,
                             outcome.isEmpty() ? "open after a second" : qPrintable(outcome));
                if (outcome.isEmpty())
                    ++open;
                else if (firstFailure.isEmpty())
                    firstFailure = outcome;
                // The right click selected the file it was made on.
                QVERIFY2(model->selectedCount() == 1 && model->selectedFiles().value(0).name == fileName,
                         qPrintable(QStringLiteral("try %1: %2 selected").arg(i + 1).arg(model->selectedCount())));
            }
            const QString line = QStringLiteral("%1, scale %2, %3, %4: open after a second %5 of %6")
                                     .arg(wm)
                                     .arg(scale)
                                     .arg(QLatin1String(place.name), QLatin1String(click.name))
                                     .arg(open)
                                     .arg(kTries);
            std::fprintf(stderr, "%s\n", qPrintable(line));
            if (open != kTries)
                failures << line + QStringLiteral(" (first failure: %1)").arg(firstFailure);
        }
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QStringLiteral("; "))));
}

void WindowManagerTest::titleBarFits_data()
{
    QTest::addColumn<QString>("wm");
    for (const char *wm : {"openbox", "twm"})
        QTest::newRow(wm) << QString::fromLatin1(wm);
}

// At scale 2 on a screen narrower than the window's normal width, as the window manager leaves the
// window: no part of the title bar lies over another.
void WindowManagerTest::titleBarFits()
{
    QFETCH(QString, wm);
    wmkit::XProbe x;
    if (!showSignedIn(x, wm, 2.0))
        return;
    MainWidget *w = m_window.get();
    TitleWidget *title = w->getTitleWidget();
    QTRY_VERIFY(title->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QStringList found = titleBarOverlaps(title);
    std::fprintf(stderr, "%s, scale 2, window %d px wide on a %d px screen: %s\n", qPrintable(wm), w->width(),
                 w->screen()->geometry().width(), found.isEmpty() ? "no overlap" : qPrintable(found.join(QStringLiteral("; "))));
    QVERIFY(w->screen()->grabWindow(0).save(
        shotPath(wm + QStringLiteral("-title-%1@2x").arg(w->screen()->geometry().width()))));
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QStringLiteral("; "))));
}

bool WindowManagerTest::showFirstAtScreenScale(const wmkit::XProbe &x, const QString &windowManager)
{
    if (!setUp(windowManager))
        return false;
    if (!x.isOpen()) {
        QTest::qFail("no connection of the test's own to the X server", __FILE__, __LINE__);
        return false;
    }
    MainWidget *w = m_window.get();
    // The program titles its windows before their first show, which makes the native windows.
    w->winId();
    const QString failed = takeBoxSession(*g_peers, "alice", kClient);
    if (!failed.isEmpty()) {
        QTest::qFail(qPrintable(failed), __FILE__, __LINE__);
        return false;
    }
    QElapsedTimer sinceShow;
    sinceShow.start();
    bool mapped = false;
    {
        wmkit::HandPlacementWatch watch(m_wm->processId(), std::chrono::seconds(20));
        w->showWidgetFromLogin();
        mapped = QTest::qWaitFor([&] { return x.viewable(xcb_window_t(w->winId())); }, 30000);
        watch.stop();
        std::fprintf(stderr, "%s, %g dpi: the first show was %s after %lld ms%s\n", qPrintable(windowManager),
                     w->screen()->logicalDotsPerInch(), mapped ? "mapped" : "not mapped", sinceShow.elapsed(),
                     watch.fired() ? " (the window manager waited for a hand placement and was ended)" : "");
        if (watch.fired()) {
            QTest::qFail("the window manager asked for the window to be placed by hand", __FILE__, __LINE__);
            return false;
        }
    }
    if (!mapped || !QTest::qWaitFor([&] { return shownNormal(x, w); }, 10000)) {
        QTest::qFail(qPrintable(described(x, w)), __FILE__, __LINE__);
        return false;
    }
    if (!QTest::qWaitFor([&] { return w->getWebSocketClient()->state() == int(WebSocketClient::Connected); }, 15000)) {
        QTest::qFail("the event channel did not connect", __FILE__, __LINE__);
        return false;
    }
    return true;
}

QSize WindowManagerTest::roomForBody(const wmkit::XProbe &x) const
{
    const xcb_window_t id = xcb_window_t(m_window->winId());
    const QSize frame = x.outline(id).size() - x.size(id);
    return m_window->screen()->availableSize() - frame;
}

QSize WindowManagerTest::leastSize(const wmkit::XProbe &x) const
{
    const double scale = g_config.dpiScale;
    return QSize(int(MainWidget::kMinimumWidth * scale), int(MainWidget::kMinimumHeight * scale)).boundedTo(roomForBody(x));
}

bool WindowManagerTest::shootScreen(const QString &windowManager, const QString &step) const
{
    return m_window->screen()->grabWindow(0).save(
        shotPath(QStringLiteral("%1-%2%3").arg(QString(windowManager).replace(QLatin1Char(' '), QLatin1Char('-')), step,
                                               g_config.dpiScale > 1 ? QStringLiteral("@2x") : QString())));
}

void WindowManagerTest::firstShowPlaced_data()
{
    QTest::addColumn<QString>("wm");
    for (const char *wm : {"openbox", "stock twm"})
        QTest::newRow(wm) << QString::fromLatin1(wm);
}

// The first show at the scale of the screen's dots per inch: the window gives its position, so no
// window manager places it by hand; it is mapped with nothing clicked, lies with its frame wholly
// on the screen, and keeps the minimum of its content (or of the screen, where that is smaller).
void WindowManagerTest::firstShowPlaced()
{
    QFETCH(QString, wm);
    wmkit::XProbe x;
    if (!showFirstAtScreenScale(x, wm))
        return;
    MainWidget *w = m_window.get();
    const xcb_window_t id = xcb_window_t(w->winId());
    const double scale = g_config.dpiScale;
    QCOMPARE(scale, MainWidget::snapDpiScale(w->screen()->logicalDotsPerInch() / 96.0));
    const QRect screen = w->screen()->availableGeometry();
    // The window manager's frame, where it adds one, is on the screen too.
    QTRY_VERIFY2_WITH_TIMEOUT(screen.contains(x.outline(id)), qPrintable(hintsText(x, w)), 10000);
    const wmkit::XProbe::SizeHints hints = x.sizeHints(id);
    const QSize minimum = leastSize(x);
    std::fprintf(stderr, "%s, scale %g: %s\n", qPrintable(wm), scale, qPrintable(hintsText(x, w)));
    QVERIFY2(hints.position.userSpecified, qPrintable(hintsText(x, w)));
    QCOMPARE(w->minimumSize(), minimum);
    QCOMPARE(hints.minimum, minimum);
    QVERIFY(w->width() >= minimum.width() && w->height() >= minimum.height());
    if (w->size() == QSize(MainWidget::kNormalWidth, MainWidget::kNormalHeight) * scale) {
        // A window of its normal size stands in the middle of the screen.
        QRect centred(QPoint(0, 0), w->size());
        centred.moveCenter(screen.center());
        QCOMPARE(hints.position.position, centred.topLeft());
    }
    TitleWidget *title = w->getTitleWidget();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QStringList found = titleBarOverlaps(title);
    QVERIFY(shootScreen(wm, QStringLiteral("first-show")));
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QStringLiteral("; "))));
}

void WindowManagerTest::narrowedByWindowManager_data()
{
    QTest::addColumn<QString>("wm");
    for (const char *wm : {"openbox", "stock twm", "twm"})
        QTest::newRow(wm) << QString::fromLatin1(wm);
}

// Another program asks through the window manager for the window 200 px wide, as
// `xdotool windowsize` does. Whether the window manager grants it or not, the window ends at its
// minimum width or more, its minimum is still its content's, the window manager is told that
// minimum, and no part of the title bar lies over another at the width it ends at.
void WindowManagerTest::narrowedByWindowManager()
{
    QFETCH(QString, wm);
    wmkit::XProbe x;
    if (!showFirstAtScreenScale(x, wm))
        return;
    MainWidget *w = m_window.get();
    const xcb_window_t id = xcb_window_t(w->winId());
    const double scale = g_config.dpiScale;
    QTest::qWait(2000);
    const QSize minimum = leastSize(x);
    std::fprintf(stderr, "%s, scale %g, before: %s\n", qPrintable(wm), scale, qPrintable(hintsText(x, w)));

    SizeTrail trail(w);
    const QSize asked(200, std::min(969, w->screen()->availableSize().height()));
    x.askSize(id, asked);
    // The window manager answers with a new size, or with none where it refuses the ask whole.
    const bool answered = QTest::qWaitFor([&] { return !trail.sizes.isEmpty(); }, 3000);
    const bool ended = QTest::qWaitFor(
        [&] {
            return w->width() >= w->minimumWidth() && w->height() >= w->minimumHeight()
                && x.size(id).width() >= w->minimumWidth() && x.size(id).height() >= w->minimumHeight();
        },
        10000);
    std::fprintf(stderr, "%s, scale %g, after asking for %s: %s, sizes %s; %s; minimum %s\n", qPrintable(wm), scale,
                 qPrintable(sizeText(asked)), answered ? "answered" : "no answer", qPrintable(trail.text()), qPrintable(hintsText(x, w)),
                 qPrintable(sizeText(w->minimumSize())));
    QCOMPARE(w->minimumSize(), minimum);
    QCOMPARE(x.sizeHints(id).minimum, minimum);
    QVERIFY2(ended, qPrintable(hintsText(x, w)));
    TitleWidget *title = w->getTitleWidget();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QStringList found = titleBarOverlaps(title);
    std::fprintf(stderr, "%s, scale %g, title bar at %d px: %s\n", qPrintable(wm), scale, w->width(),
                 found.isEmpty() ? "no overlap" : qPrintable(found.join(QStringLiteral("; "))));
    QVERIFY(shootScreen(wm, QStringLiteral("narrowed")));
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QStringLiteral("; "))));
}

int main(int argc, char **argv)
{
    // The real pace: the log-out's limit is its ten seconds.
    return runWithSigninPeers<WindowManagerTest>(argc, argv, g_peers, 1);
}

#include "tst_window_manager.moc"
