// Orders reaching the tunnel thread from the library's callbacks, and a stop while it is idle.
#include "M2mThread.h"

#include <p2p/P2PApi.h>

#include <QMutexLocker>
#include <QtTest>

#include <thread>

namespace {

// The order value is shared between threads, so reads and writes here take the same mutex. The
// copy is returned after the lock is gone, so a check must wait until the writer has finished.
int control()
{
    QMutexLocker lock(&g_m2mMutex);
    return g_m2mControl;
}

void setControl(int value)
{
    QMutexLocker lock(&g_m2mMutex);
    g_m2mControl = value;
}

} // namespace

class M2mThreadTest : public QObject
{
    Q_OBJECT

private slots:
    void messages_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("expected");
        QTest::newRow("state 1") << QStringLiteral("{\"state\":\"1,x\"}") << int(M2mReopen);
        QTest::newRow("state 2") << QStringLiteral("[\"2,\"]") << int(M2mReopen);
        // Here "1," and "2," follow a space, while in the two rows above they come directly after
        // a double quote. Finding the digits somewhere in the text is not enough for a reopen.
        QTest::newRow("other") << QStringLiteral("{\"state\":\"3,\"} 1, 2,") << int(M2mIdle);
    }
    void messages()
    {
        QFETCH(QString, message);
        QFETCH(int, expected);
        setControl(M2mIdle);
        std::thread library([&] { M2mThread::onClientMessage(message.toStdString()); });
        // Joining first means the callback has returned before the value is read.
        library.join();
        QCOMPARE(control(), expected);
    }

    void lostTunnelOrdersAReopen()
    {
        setControl(M2mIdle);
        std::thread library([] { M2mThread::onClientDisconnect(TunnelInfo()); });
        library.join();
        QCOMPARE(control(), int(M2mReopen));
    }

    void ordersWhileNotRunningOnlySetTheValue()
    {
        M2mThread thread;
        QSignalSpy reports(&thread, &M2mThread::connectstate);
        thread.ReConnect();
        QCOMPARE(control(), int(M2mReopen));
        thread.myexist();
        // The stop overwrites the reopen just set, as one value holds only the latest order.
        QCOMPARE(control(), int(M2mStop));
        QVERIFY(!thread.isRunning());
        QVERIFY(thread.stopAndWait(100));
        QCOMPARE(reports.count(), 0);
    }
};

QTEST_GUILESS_MAIN(M2mThreadTest)
#include "tst_m2mthread.moc"
