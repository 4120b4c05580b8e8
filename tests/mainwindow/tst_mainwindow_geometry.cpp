// The main window's sizes on a 1920 x 1080 screen at 96 dpi (a private X server): the first size,
// maximising and restoring, the restore by dragging a maximised window, and a DPI change.
#include "CodeWidget.h"
#include "GlobalConfig.h"
#include "MainWidget.h"
#include "MetaTypes.h"

#include <QLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QtTest>

#include <memory>

namespace {

// Delivers one mouse event straight to the widget, without moving the real pointer. The global
// position is worked out from where the widget is at the time of the call, so the same local point
// means another screen point once the window has moved.
void sendMouse(QWidget *w, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons held)
{
    // The event can live on the stack because sendEvent handles it before returning and takes no
    // ownership.
    QMouseEvent event(type, local, w->mapToGlobal(local), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

} // namespace

// Qt Test runs the private slots in the order declared, with init() and cleanup() around each one
// and around each data row of dragRestore(). Every case therefore gets a fresh MainWidget, but
// g_config is global and carries over from one case to the next.
class MainWindowGeometryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup() { m_window.reset(); }

    void firstSize();
    void maximiseAndRestore();
    void dragRestore_data();
    void dragRestore();
    void dragRightAfterMaximisingMovesOnly();
    void dpiChangeRescales();
    void availableGeometryChange();

private:
    QRect available() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

    std::unique_ptr<MainWidget> m_window;
};

void MainWindowGeometryTest::initTestCase()
{
    // The expected positions below are written for this screen width. A failure here makes Qt Test
    // skip the remaining cases.
    QCOMPARE(QGuiApplication::primaryScreen()->geometry().size(), QSize(1920, 1080));
}

void MainWindowGeometryTest::init()
{
    // The constructor runs before the two flags below are set, so it sees whatever g_config held
    // until then.
    m_window = std::make_unique<MainWidget>();
    g_config.isLoggedIn = true;
    g_config.isFirstUse = false;
}

void MainWindowGeometryTest::firstSize()
{
    QCOMPARE(g_config.dpiScale, 1.0);
    // The window has not been shown yet, so these are the sizes it has straight from construction.
    QCOMPARE(m_window->size(), QSize(1040, 690));
    QCOMPARE(m_window->minimumSize(), QSize(940, 650));
    QCOMPARE(m_window->maximumSize(), available().size());
    QCOMPARE(m_window->followedScreen(), QGuiApplication::primaryScreen());
}

void MainWindowGeometryTest::maximiseAndRestore()
{
    m_window->showWidget();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->move(100, 120);
    // The X server applies a move asynchronously. Without this wait, the geometry saved below
    // could still be the old one.
    QTRY_COMPARE(m_window->pos(), QPoint(100, 120));
    const QRect normal = m_window->geometry();
    QSignalSpy maximised(m_window.get(), &MainWidget::onMaximized);

    m_window->maximumWidget();
    QVERIFY(m_window->getMaximized());
    QTRY_COMPARE(m_window->geometry(), available());
    QCOMPARE(m_window->resizeMargins(), QRect());
    QVERIFY(!m_window->getSizeGrip()->isSizeGripEnabled());
    QCOMPARE(m_window->layout()->contentsMargins(), QMargins(0, 0, 0, 0));

    // maximumWidget() is a toggle: the first call maximised, this one restores. The spy therefore
    // holds two signals, true and then false.
    m_window->maximumWidget();
    QVERIFY(!m_window->getMaximized());
    QTRY_COMPARE(m_window->geometry(), normal);
    QCOMPARE(m_window->resizeMargins(), QRect(1, 1, 1, 1));
    QVERIFY(m_window->getSizeGrip()->isSizeGripEnabled());
    QCOMPARE(m_window->layout()->contentsMargins(), QMargins(1, 1, 1, 1));
    QCOMPARE(maximised.count(), 2);
    QCOMPARE(maximised.at(0).at(0).toBool(), true);
    QCOMPARE(maximised.at(1).at(0).toBool(), false);
}

void MainWindowGeometryTest::dragRestore_data()
{
    QTest::addColumn<int>("cursorX");
    QTest::addColumn<int>("left");
    QTest::newRow("left third") << 300 << 0;
    // The restored window is placed by the third of the screen the cursor is in, with bounds at
    // 640 and 1280. Here 960 lies between them, so the 1040 wide window is centred at 440; the
    // right row gives 880.
    QTest::newRow("middle third") << 960 << (1920 - 1040) / 2;
    QTest::newRow("right third") << 1700 << 1920 - 1040;
}

void MainWindowGeometryTest::dragRestore()
{
    QFETCH(int, cursorX);
    QFETCH(int, left);
    m_window->showWidget();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->maximumWidget();
    QTRY_COMPARE(m_window->geometry(), available());
    QVERIFY(!m_window->isDragRestoreArmed());
    // Arming comes some time after maximising, so the test polls for it. A drag sent earlier would
    // leave the window maximised.
    QTRY_VERIFY(m_window->isDragRestoreArmed());
    QVERIFY(m_window->getMaximized());
    // Created after maximising, so the restore is the only signal it should count.
    QSignalSpy maximised(m_window.get(), &MainWidget::onMaximized);

    sendMouse(m_window.get(), QEvent::MouseButtonPress, QPoint(cursorX, 30), Qt::LeftButton, Qt::LeftButton);
    sendMouse(m_window.get(), QEvent::MouseMove, QPoint(cursorX + 4, 34), Qt::NoButton, Qt::LeftButton);
    QVERIFY(!m_window->getMaximized());
    QTRY_COMPARE(m_window->geometry().left(), left);
    QCOMPARE(m_window->size(), QSize(1040, 690));
    QCOMPARE(maximised.count(), 1);
    QCOMPARE(maximised.at(0).at(0).toBool(), false);
    QCOMPARE(m_window->resizeMargins(), QRect(1, 1, 1, 1));

    // The drag goes on from the restored window: the cursor keeps its place on it.
    const QPoint grip = QCursor::pos();
    Q_UNUSED(grip);
    const QPoint before = m_window->pos();
    // The window's left edge is taken off because the point is local to the restored window. In
    // the middle row 964 - 440 + 20 = 544, which maps to 984 on the screen, 20 to the right of the
    // last move.
    sendMouse(m_window.get(), QEvent::MouseMove, QPoint(cursorX + 4 - before.x() + 20, 34 + 10),
              Qt::NoButton, Qt::LeftButton);
    QTRY_COMPARE(m_window->pos(), before + QPoint(20, 10));
    sendMouse(m_window.get(), QEvent::MouseButtonRelease, QPoint(100, 44), Qt::LeftButton, Qt::NoButton);
}

void MainWindowGeometryTest::dragRightAfterMaximisingMovesOnly()
{
    // Within 200 ms of maximising a drag does not restore the window.
    m_window->showWidget();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->maximumWidget();
    // Nothing waits between maximising and these events, which keeps them inside the 200 ms.
    sendMouse(m_window.get(), QEvent::MouseButtonPress, QPoint(960, 30), Qt::LeftButton, Qt::LeftButton);
    sendMouse(m_window.get(), QEvent::MouseMove, QPoint(964, 34), Qt::NoButton, Qt::LeftButton);
    QVERIFY(m_window->getMaximized());
    sendMouse(m_window.get(), QEvent::MouseButtonRelease, QPoint(964, 34), Qt::LeftButton, Qt::NoButton);
}

void MainWindowGeometryTest::dpiChangeRescales()
{
    QSignalSpy relayed(m_window.get(), &MainWidget::OnDpiChangeSignal);
    m_window->OnLogicalDotsPerInchChanged(144);
    // 144 / 96 = 1.5, so 1040 x 690 becomes 1560 x 1035 and the minimum 940 x 650 becomes 1410 x
    // 975.
    QCOMPARE(g_config.dpiScale, 1.5);
    QCOMPARE(m_window->size(), QSize(1560, 1035));
    QCOMPARE(m_window->minimumSize(), QSize(1410, 975));
    QCOMPARE(m_window->getSizeGrip()->size(), QSize(45, 45));
    QCOMPARE(relayed.count(), 1);
    auto *notices = m_window->findChild<CodeWidget *>();
    QVERIFY(notices);
    QCOMPARE(notices->size(), QSize(1200, 900));
    m_window->OnLogicalDotsPerInchChanged(96);
    QCOMPARE(m_window->size(), QSize(1040, 690));
    // The same child widget is checked again, so it must be resized in both directions.
    QCOMPARE(notices->size(), QSize(800, 600));
    QCOMPARE(m_window->minimumSize(), QSize(940, 650));

    // A maximised window stays maximised over the screen.
    m_window->showWidget();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->maximumWidget();
    m_window->OnLogicalDotsPerInchChanged(192);
    QVERIFY(m_window->getMaximized());
    QTRY_COMPARE(m_window->geometry(), available());
    // The minimum never exceeds what the screen offers.
    QCOMPARE(m_window->minimumSize(), QSize(std::min(1880, available().width()), std::min(1300, available().height())));
    // Puts the scale in the global g_config back, since it outlives this window.
    m_window->OnLogicalDotsPerInchChanged(96);
}

void MainWindowGeometryTest::availableGeometryChange()
{
    // The real screen keeps its size, so the new maximum can come only from the rectangle passed
    // in.
    m_window->OnAvailableGeometryChanged(QRect(0, 0, 1600, 900));
    QCOMPARE(m_window->maximumSize(), QSize(1600, 900));
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The substitution and the meta types must be in place before qExec, which is where the
    // windows are built.
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
    QuorixPC::registerMetaTypes();
    MainWindowGeometryTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow_geometry.moc"
