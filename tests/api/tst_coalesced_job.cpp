// The coalescing of a job that many requests ask for: at most one runs and at most one more waits,
// whatever the number of requests; a late or repeated end changes nothing; a job that outlives
// the engine ends harmlessly. Then the same with request threads that really run.
#include "CoalescedJob.h"

#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

// Starts nothing by itself: each start is noted with the call that ends it, which the test makes.
struct Jobs
{
    CoalescedJob::Starter starter()
    {
        return [this](CoalescedJob::Ended ended) {
            ++started;
            pending.push_back(std::move(ended));
        };
    }
    int started = 0;
    std::vector<CoalescedJob::Ended> pending;
};

} // namespace

class CoalescedJobTest : public QObject
{
    Q_OBJECT

private slots:
    void steps_data();
    void steps();
    void staleEndsChangeNothing();
    void jobThatEndsAtOnce();
    void jobOutlivesTheEngine();
    void floodOfRequestsOnRealThreads();
};

// Each step: "r" a request, "e" the end of the job started last. After the steps: how many jobs
// were started, and whether one runs and one waits.
void CoalescedJobTest::steps_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("started");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("queued");

    QTest::newRow("nothing asked") << "" << 0 << false << false;
    QTest::newRow("one request") << "r" << 1 << true << false;
    QTest::newRow("two requests") << "rr" << 1 << true << true;
    QTest::newRow("many requests while one runs") << QString(1000, QLatin1Char('r')) << 1 << true << true;
    QTest::newRow("the waiting one runs after the first")
        << QString(1000, QLatin1Char('r')) + QLatin1Char('e') << 2 << true << false;
    QTest::newRow("a burst costs two jobs") << QString(1000, QLatin1Char('r')) + QStringLiteral("ee") << 2 << false
                                            << false;
    QTest::newRow("requests during the second run wait again")
        << QStringLiteral("rrerre") << 3 << true << false;
    QTest::newRow("one at a time") << "rerere" << 3 << false << false;
}

void CoalescedJobTest::steps()
{
    QFETCH(QString, steps);
    QFETCH(int, started);
    QFETCH(bool, running);
    QFETCH(bool, queued);

    Jobs jobs;
    CoalescedJob job(jobs.starter());
    int ends = 0;
    int mostAtOnce = 0;
    for (const QChar step : steps) {
        if (step == QLatin1Char('r')) {
            job.request();
        } else {
            QVERIFY(!jobs.pending.empty());
            const CoalescedJob::Ended ended = jobs.pending.back();
            ++ends;
            ended();
        }
        // Jobs started and not ended: never more than one.
        mostAtOnce = std::max(mostAtOnce, jobs.started - ends);
    }
    QCOMPARE(jobs.started, started);
    QCOMPARE(job.isRunning(), running);
    QCOMPARE(job.isQueued(), queued);
    QVERIFY(mostAtOnce <= 1);
}

void CoalescedJobTest::staleEndsChangeNothing()
{
    Jobs jobs;
    CoalescedJob job(jobs.starter());
    job.request();
    job.request();
    jobs.pending.at(0)();  // the first ends: the waiting one starts
    QCOMPARE(jobs.started, 2);
    // The first job's end told again, even many times, ends neither the second job nor starts one.
    for (int i = 0; i < 5; ++i)
        jobs.pending.at(0)();
    QVERIFY(job.isRunning());
    QCOMPARE(jobs.started, 2);
    jobs.pending.at(1)();
    QVERIFY(!job.isRunning());
    jobs.pending.at(1)();
    QCOMPARE(jobs.started, 2);
}

void CoalescedJobTest::jobThatEndsAtOnce()
{
    int started = 0;
    CoalescedJob job([&](CoalescedJob::Ended ended) {
        ++started;
        ended();
    });
    for (int i = 0; i < 3; ++i)
        job.request();
    QCOMPARE(started, 3);
    QVERIFY(!job.isRunning());
    QVERIFY(!job.isQueued());
}

void CoalescedJobTest::jobOutlivesTheEngine()
{
    Jobs jobs;
    auto job = std::make_unique<CoalescedJob>(jobs.starter());
    job->request();
    job->request();
    job.reset();
    jobs.pending.at(0)();  // nothing left to start it again
    QCOMPARE(jobs.started, 1);
}

// Each job a thread that waits until the test lets it go; its end comes queued from that thread.
void CoalescedJobTest::floodOfRequestsOnRealThreads()
{
    QSemaphore release;
    int started = 0;
    int alive = 0;
    int mostAlive = 0;
    CoalescedJob job([&](CoalescedJob::Ended ended) {
        ++started;
        QThread *thread = QThread::create([&release] { release.acquire(); });
        connect(thread, &QThread::finished, this, [&alive, ended] {
            --alive;
            ended();
        });
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        ++alive;
        mostAlive = std::max(mostAlive, alive);
        thread->start();
    });
    for (int i = 0; i < 100000; ++i)
        job.request();
    QCOMPARE(started, 1);
    release.release();
    QTRY_COMPARE_WITH_TIMEOUT(started, 2, 30000);
    for (int i = 0; i < 100000; ++i)
        job.request();
    release.release(2);
    QTRY_VERIFY_WITH_TIMEOUT(!job.isRunning(), 30000);
    QCOMPARE(started, 3);
    QCOMPARE(mostAlive, 1);
    QTRY_COMPARE_WITH_TIMEOUT(alive, 0, 30000);
}

QTEST_GUILESS_MAIN(CoalescedJobTest)
#include "tst_coalesced_job.moc"
