/*
 * Drives the shared NetworkMonitor through an injected source instead of a real connection. Before
 * a test runs, init() hands the monitor a fresh source; the test then changes its values, and a
 * QSignalSpy counts what the monitor emits in response. Plain status and change of network are
 * reported by separate signals and tested apart. The last test follows the status one step
 * further, through MainWidget into g_config.isOnline.
 */
#include "GlobalConfig.h"
#include "MainWidget.h"
#include "NetworkMonitor.h"
#include "NetworkStateSource.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

// The state is injected: what the kernel would say, switched by the test.
class InjectedState : public NetworkStateSource
{
    Q_OBJECT
public:
    bool online = false;
    QString path;
    bool isConnectedToInternet() override { return online; }
    QString networkPath() override { return path; }
    void set(bool value)
    {
        online = value;
        emit connectivityChanged();
    }
    // Both fields are written before the single emit, so a slot called directly never sees the new
    // status with the old path.
    void set(bool value, const QString &way)
    {
        online = value;
        path = way;
        emit connectivityChanged();
    }
};

class NetworkMonitorTest : public QObject
{
    Q_OBJECT
private:
    InjectedState *state = nullptr;

private slots:
    // Qt Test calls this before each data row too. One row ends on eth1 and the next opens on eth0
    // with no move expected, so a new source must make the monitor forget the last path.
    void init()
    {
        state = new InjectedState;
        NetworkMonitor::instance()->setStateSource(state);
    }

    void checkReportsTheCurrentState()
    {
        QSignalSpy spy(NetworkMonitor::instance(), &NetworkMonitor::OnNetworkStatusChangeSignal);
        NetworkMonitor::instance()->checkNetworkStatus();
        // Set directly, not through set(), whose signal could add a report to the two expected
        // from the explicit checks.
        state->online = true;
        NetworkMonitor::instance()->checkNetworkStatus();
        QCOMPARE(spy.size(), 2);
        QCOMPARE(spy.at(0).at(0).toBool(), false);
        QCOMPARE(spy.at(1).at(0).toBool(), true);
    }

    void reportsEveryChange()
    {
        QSignalSpy spy(NetworkMonitor::instance(), &NetworkMonitor::OnNetworkStatusChangeSignal);
        state->set(true);
        state->set(false);
        state->set(true);
        QCOMPARE(spy.size(), 3);
        QCOMPARE(spy.at(0).at(0).toBool(), true);
        QCOMPARE(spy.at(1).at(0).toBool(), false);
        QCOMPARE(spy.at(2).at(0).toBool(), true);
    }

    void changesFromAnotherThreadArriveQueued()
    {
        QSignalSpy spy(NetworkMonitor::instance(), &NetworkMonitor::OnNetworkStatusChangeSignal);
        QThread *thread = QThread::create([this] { state->set(true); });
        thread->start();
        thread->wait();
        delete thread;
        // wait() blocked this thread without running its event loop, so a queued report arrives
        // only while QTRY_COMPARE processes events.
        QTRY_COMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), true);
    }

    // Each step: online or not, the way out, and whether it counts as another network.
    void anotherNetworkIsToldApartFromTheSameOneComingBack_data()
    {
        QTest::addColumn<QList<bool>>("online");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QList<bool>>("moved");
        QTest::newRow("first network seen") << QList<bool>{true} << QStringList{"eth0 10.1.0.2"}
                                            << QList<bool>{false};
        QTest::newRow("a cable out and back")
            << QList<bool>{true, false, true} << QStringList{"eth0 10.1.0.2", "", "eth0 10.1.0.2"}
            << QList<bool>{false, false, false};
        QTest::newRow("link down, then another network")
            << QList<bool>{true, false, true} << QStringList{"eth0 10.1.0.2", "", "eth1 10.3.0.2"}
            << QList<bool>{false, false, true};
        QTest::newRow("a new address while online")
            << QList<bool>{true, true, true}
            << QStringList{"eth0 10.1.0.2", "eth0 10.1.0.9", "eth0 10.1.0.9"} << QList<bool>{false, true, false};
        // Comparison is with the last network seen online, not with all earlier ones: eth0 counts
        // as a move again after eth1.
        QTest::newRow("away and back to the first")
            << QList<bool>{true, false, true, false, true}
            << QStringList{"eth0 10.1.0.2", "", "eth1 10.3.0.2", "", "eth0 10.1.0.2"}
            << QList<bool>{false, false, true, false, true};
    }

    void anotherNetworkIsToldApartFromTheSameOneComingBack()
    {
        QFETCH(QList<bool>, online);
        QFETCH(QStringList, paths);
        QFETCH(QList<bool>, moved);
        QSignalSpy spy(NetworkMonitor::instance(), &NetworkMonitor::OnNetworkPathChangeSignal);
        for (int step = 0; step < online.size(); ++step) {
            // Counting per step lets a failure name the step that went wrong.
            const int before = spy.size();
            state->set(online.at(step), paths.at(step));
            QVERIFY2(spy.size() - before == (moved.at(step) ? 1 : 0), qPrintable(QString::number(step)));
        }
    }

    void mainWindowFollowsTheMonitor()
    {
        // Set before the window exists and without a signal, so the window has to pick up the
        // status while it is constructed.
        state->online = true;
        MainWidget window;
        QCOMPARE(g_config.isOnline, true);
        QSignalSpy update(&window, &MainWidget::delayappupdate);
        state->set(false);
        QCOMPARE(g_config.isOnline, false);
        // Flipped by hand as a marker: if the repeated false were passed on, it would be
        // overwritten.
        g_config.isOnline = true;
        // The same value again changes nothing.
        state->set(false);
        QCOMPARE(g_config.isOnline, true);
        state->set(true);
        QCOMPARE(g_config.isOnline, true);
        QCOMPARE(update.size(), 0);
    }
};

QTEST_MAIN(NetworkMonitorTest)
#include "NetworkMonitorTest.moc"
