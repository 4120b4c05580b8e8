// Stopping a wake-up: with the real pauses (3 s) and time-outs (30 s), a stop request ends the
// wake-up during a pause and during a request that gets no answer, long before either would end.
// What shows it is what the box saw, not a clock: no further wake request, at most the one status
// query already on its way, and a held request still held when the thread is gone.
#include "GlobalConfig.h"
#include "GlobalReqMgrTools.h"
#include "ThreadRun.h"
#include "WakeUpThread.h"

#include <boxsim/BoxSim.h>

#include <QTimer>
#include <QtTest>

#include <curl/curl.h>

namespace {

boxsim::BoxSim *g_sim = nullptr;
const std::string kStatus = "/corehub/api/v2/device/status";
const std::string kWake = "/corehub/api/v2/device/wakeup";

int countRoute(const std::string &route)
{
    int n = 0;
    for (const auto &r : g_sim->requests())
        n += r.route == route ? 1 : 0;
    return n;
}

} // namespace

class WakeUpStopTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup() { g_sim->clearFaults(); }
    void stopDuringAPause();
    void stopDuringARequestWithoutAnswer();
    void facadeWakeUpStops();
};

void WakeUpStopTest::init()
{
    g_sim->clearFaults();
    g_sim->clearRequests();
    g_sim->setAsleep(g_sim->serial(), 1000);
}

void WakeUpStopTest::stopDuringAPause()
{
    auto *thread = new WakeUpThread(QString::fromStdString(g_sim->serial()));
    QSignalSpy failed(thread, &WakeUpThread::myerror);
    QSignalSpy destroyed(thread, &QObject::destroyed);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    // The first wake request has gone out and the first 3 s pause of its series has begun.
    QTRY_COMPARE_WITH_TIMEOUT(countRoute(kWake), 1, 5000);
    QTest::qWait(500);
    const int queries = countRoute(kStatus);
    thread->requestInterruption();
    QVERIFY(destroyed.wait(10000));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first(), (QVariantList{0, QStringLiteral("唤醒设备失败。")}));
    QCOMPARE(countRoute(kWake), 1);
    QVERIFY(countRoute(kStatus) <= queries + 1);
}

void WakeUpStopTest::stopDuringARequestWithoutAnswer()
{
    boxsim::Fault stall;
    stall.stall = true;
    g_sim->setFault(kStatus, stall);
    auto *thread = new WakeUpThread(QString::fromStdString(g_sim->serial()));
    QSignalSpy failed(thread, &WakeUpThread::myerror);
    QSignalSpy destroyed(thread, &QObject::destroyed);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    // The double logs a stalled request only once it lets go of it.
    QTest::qWait(500);
    QVERIFY(thread->isRunning());
    QTRY_COMPARE_WITH_TIMEOUT(g_sim->stalledRequests(), size_t(1), 10000);
    thread->requestInterruption();
    // Its time-out is 30 s: the thread is gone while the box still holds the request.
    QVERIFY(destroyed.wait(10000));
    QCOMPARE(g_sim->stalledRequests(), size_t(1));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(countRoute(kWake), 0);
}

void WakeUpStopTest::facadeWakeUpStops()
{
    QTimer::singleShot(1500, [] { GlobalReqMgrTools::instance()->stopWakeUp(); });
    QVERIFY(!GlobalReqMgrTools::instance()->wakeUp(QString::fromStdString(g_sim->serial())));
    QCOMPARE(countRoute(kWake), 1);

    // The next wake-up is not stopped by the earlier order.
    g_sim->setAsleep(g_sim->serial(), 1);
    QVERIFY(GlobalReqMgrTools::instance()->wakeUp(QString::fromStdString(g_sim->serial())));
}

int main(int argc, char **argv)
{
    curl_global_init(CURL_GLOBAL_ALL);
    QCoreApplication app(argc, argv);
    boxsim::BoxSim sim;
    if (!sim.start())
        qFatal("the box double did not start");
    g_sim = &sim;
    const boxsim::SimUser alice = sim.addUser("alice");
    const boxsim::SimSession session = sim.signIn("alice");
    g_config.sessionInfo.token = QString::fromStdString(session.accessToken);
    qputenv("TESSARO_CLOUD_HOST", QByteArray("127.0.0.1:") + QByteArray::number(sim.cloudPort()));
    qputenv("TESSARO_CA_BUNDLE", QByteArray::fromStdString(sim.caCertFile()));
    WakeUpStopTest test;
    const int result = QTest::qExec(&test, argc, argv);
    sim.stop();
    curl_global_cleanup();
    return result;
}
#include "tst_wakeup_stop.moc"
