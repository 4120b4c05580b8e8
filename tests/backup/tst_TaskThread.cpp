// The kept thread a pass reads ahead on: tasks run in their order on one thread, their results
// and failures come back through their futures, and none handed in is lost at the end.
#include "TaskThread.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <pthread.h>

class TaskThreadTest : public QObject
{
    Q_OBJECT

private slots:
    void tasksRunInTheirOrderOnOneNamedThread();
    void resultsAndFailuresComeThroughTheFutures_data();
    void resultsAndFailuresComeThroughTheFutures();
    void tasksHandedInBeforeTheEndAllRun();
    void nothingStartsAThreadUntilATaskComes();
};

void TaskThreadTest::tasksRunInTheirOrderOnOneNamedThread()
{
    TaskThread worker("TaskThreadTest");
    std::vector<int> order;  // written by the worker only, read after the last future
    std::vector<std::future<std::thread::id>> ran;
    std::vector<std::future<std::string>> names;
    for (int i = 0; i < 50; ++i) {
        ran.push_back(worker.run<std::thread::id>([&order, i] {
            order.push_back(i);
            return std::this_thread::get_id();
        }));
        names.push_back(worker.run<std::string>([] {
            char name[16] = {};
            ::pthread_getname_np(::pthread_self(), name, sizeof name);
            return std::string(name);
        }));
    }
    const std::thread::id first = ran.front().get();
    QVERIFY(first != std::this_thread::get_id());
    for (size_t i = 1; i < ran.size(); ++i)
        QVERIFY(ran[i].get() == first);
    for (auto &one : names)
        QCOMPARE(QString::fromStdString(one.get()), QStringLiteral("TaskThreadTest"));
    QCOMPARE(int(order.size()), 50);
    for (int i = 0; i < 50; ++i)
        QCOMPARE(order[size_t(i)], i);
}

void TaskThreadTest::resultsAndFailuresComeThroughTheFutures_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("fails");
    QTest::newRow("a result") << 42 << false;
    QTest::newRow("zero") << 0 << false;
    QTest::newRow("a failure") << 7 << true;
}

void TaskThreadTest::resultsAndFailuresComeThroughTheFutures()
{
    QFETCH(int, value);
    QFETCH(bool, fails);
    TaskThread worker("TaskThreadTest");
    std::future<int> result = worker.run<int>([value, fails]() -> int {
        if (fails)
            throw std::runtime_error("read failed");
        return value;
    });
    // The worker goes on after a failed task.
    std::future<int> next = worker.run<int>([] { return 1; });
    if (fails) {
        QVERIFY_EXCEPTION_THROWN(result.get(), std::runtime_error);
    } else {
        QCOMPARE(result.get(), value);
    }
    QCOMPARE(next.get(), 1);
}

void TaskThreadTest::tasksHandedInBeforeTheEndAllRun()
{
    std::atomic<int> done{0};
    std::vector<std::future<void>> results;
    {
        TaskThread worker("TaskThreadTest");
        // The first task holds the thread while the others queue behind it.
        results.push_back(worker.run<void>([&done] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ++done;
        }));
        for (int i = 0; i < 20; ++i)
            results.push_back(worker.run<void>([&done] { ++done; }));
    }
    QCOMPARE(done.load(), 21);
    for (auto &one : results)
        QVERIFY(one.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
}

void TaskThreadTest::nothingStartsAThreadUntilATaskComes()
{
    // The threads of this process with the given name, as the kernel shows them.
    const auto named = [](const QByteArray &name) {
        int found = 0;
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
                ++found;
        }
        return found;
    };
    TaskThread idle("TaskThreadIdle");
    QCOMPARE(named("TaskThreadIdle"), 0);
    TaskThread worker("TaskThreadBusy");
    worker.run<int>([] { return 0; }).get();
    worker.run<int>([] { return 1; }).get();
    QCOMPARE(named("TaskThreadBusy"), 1);
    QCOMPARE(named("TaskThreadIdle"), 0);
}

QTEST_GUILESS_MAIN(TaskThreadTest)
#include "tst_TaskThread.moc"
