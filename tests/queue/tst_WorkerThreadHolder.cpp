// The holder of the long-lived workers: what it creates, starts and stops.
#include "WorkerThreadHolder.h"

#include <QElapsedTimer>
#include <QPointer>

#include "BakCheckLocalDirThread.h"
#include "BakFileListThread.h"
#include "TransfControlThread.h"
#include "getSpaceTaskThread.h"

#include <QtTest>

// Follows the worker holder through its life: workers created but not started, a poller that
// starts on first request, a stop with nothing running, then release and creation anew. The holder
// is one instance shared by all the tests, which run in the order declared, so the first finds its
// workers idle and the last ends the poller an earlier one started.
class WorkerThreadHolderTest : public QObject
{
    Q_OBJECT

private slots:
    void createsTheControllerUnstarted();
    void spaceTaskPollerIsMadeAndStartedOnce();
    void stopAllWorkWithNothingRunning();
    void stopThreadsThenCreateAgain();
};

void WorkerThreadHolderTest::createsTheControllerUnstarted()
{
    WorkerThreadHolder *holder = WorkerThreadHolder::instance();
    QCOMPARE(WorkerThreadHolder::instance(), holder);
    QVERIFY(holder->transfControlThread());
    QVERIFY(!holder->transfControlThread()->isRunning());
    // A type has to be registered with Qt before a queued signal can carry it between threads.
    QVERIFY(QMetaType::type("TransferState") != QMetaType::UnknownType);
    QVERIFY(holder->bakCheckLocalDirThread());
    QVERIFY(!holder->bakCheckLocalDirThread()->isRunning());
    QCOMPARE(holder->bakCheckLocalDirThread()->queueSize(), 0);
    QVERIFY(holder->bakFileListThread());
    QVERIFY(!holder->bakFileListThread()->isRunning());
    TransfControlThread *before = holder->transfControlThread();
    BakCheckLocalDirThread *full = holder->bakCheckLocalDirThread();
    BakFileListThread *incremental = holder->bakFileListThread();
    // Calling it again must keep the existing workers; new objects would leave pointers held
    // elsewhere dangling or split the work.
    holder->createThreads();
    QCOMPARE(holder->transfControlThread(), before);
    QCOMPARE(holder->bakCheckLocalDirThread(), full);
    QCOMPARE(holder->bakFileListThread(), incremental);
}

void WorkerThreadHolderTest::spaceTaskPollerIsMadeAndStartedOnce()
{
    WorkerThreadHolder *holder = WorkerThreadHolder::instance();
    getSpaceTaskThread *poller = holder->spaceTaskThread();
    QVERIFY(poller);
    // The poller's thread runs from the first request but begins paused, unlike the other workers,
    // which exist without running.
    QVERIFY(poller->isRunning());
    QVERIFY(poller->isPaused());
    QCOMPARE(holder->spaceTaskThread(), poller);
}

void WorkerThreadHolderTest::stopAllWorkWithNothingRunning()
{
    WorkerThreadHolder *holder = WorkerThreadHolder::instance();
    QCOMPARE(holder->stopAllWork(), false);
    // With nothing to stop, the four list kinds, 0 to 3, all report state 2.
    for (int kind = 0; kind < 4; ++kind)
        QCOMPARE(int(holder->transfControlThread()->transferState(TransferListKind(kind))), 2);
    QCOMPARE(holder->bakCheckLocalDirThread()->backupState(), PassState::Idle);
    QCOMPARE(holder->bakFileListThread()->backupState(), PassState::Idle);
}

void WorkerThreadHolderTest::stopThreadsThenCreateAgain()
{
    WorkerThreadHolder *holder = WorkerThreadHolder::instance();
    // The poller started by the test before is ended (paused, it ends at once) and released, so
    // no thread of ours outlives the exit.
    QPointer<getSpaceTaskThread> poller = holder->spaceTaskThread();
    QVERIFY(poller->isRunning());
    QElapsedTimer stopping;
    stopping.start();
    holder->stopThreads();
    QVERIFY(!poller);
    QVERIFY(stopping.elapsed() < 5000);
    QVERIFY(!holder->transfControlThread());
    QVERIFY(!holder->bakCheckLocalDirThread());
    QVERIFY(!holder->bakFileListThread());
    // With the workers gone, these calls have to cope with null pointers.
    holder->pauseAllTransfers();
    holder->startAllTransfers();
    QCOMPARE(holder->stopAllWork(), false);
    holder->createThreads();
    QVERIFY(holder->transfControlThread());
    QVERIFY(!holder->transfControlThread()->isRunning());
    QVERIFY(holder->bakCheckLocalDirThread() && !holder->bakCheckLocalDirThread()->isRunning());
    QVERIFY(holder->bakFileListThread() && !holder->bakFileListThread()->isRunning());
    // The old poller was deleted, so this request makes a new one, which is told to stop at once.
    holder->spaceTaskThread()->stop();
}

QTEST_GUILESS_MAIN(WorkerThreadHolderTest)
#include "tst_WorkerThreadHolder.moc"
