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
    bool isConnectedToInternet() override { return online; }
    void set(bool value)
    {
        online = value;
        emit connectivityChanged();
    }
};

class NetworkMonitorTest : public QObject
{
    Q_OBJECT
private:
    InjectedState *state = nullptr;

private slots:
    void init()
    {
        state = new InjectedState;
        NetworkMonitor::instance()->setStateSource(state);
    }

    void checkReportsTheCurrentState()
    {
        QSignalSpy spy(NetworkMonitor::instance(), &NetworkMonitor::OnNetworkStatusChangeSignal);
        NetworkMonitor::instance()->checkNetworkStatus();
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
        QTRY_COMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), true);
    }

    void mainWindowFollowsTheMonitor()
    {
        state->online = true;
        MainWidget window;
        QCOMPARE(g_config.isOnline, true);
        QSignalSpy update(&window, &MainWidget::delayappupdate);
        state->set(false);
        QCOMPARE(g_config.isOnline, false);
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
