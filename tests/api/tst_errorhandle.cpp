/*
 * Feeds server replies to the global g_errorHandle and checks the code it leaves, the text it
 * gives and the signals it raises. One test goes through reply shapes row by row on the main
 * thread; the other calls the same object from several plain threads and checks where the signal
 * is received. Since the object is shared, each test attaches its own spies or receiver before
 * calling handle.
 */
#include "ErrorCodeTable.h"
#include "ErrorHandle.h"

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

class ErrorHandleTest : public QObject
{
    Q_OBJECT

private slots:
    void codesAndSignals_data();
    void codesAndSignals();
    void signalsArriveOnTheGuiThread();
};

void ErrorHandleTest::codesAndSignals_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("initial");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("tokenTimeouts");
    QTest::addColumn<int>("backupMoves");
    QTest::addColumn<QString>("text");

    // Taken from the table rather than written out, so the session rows check that handle uses the
    // table's entry.
    const QString sessionText = ErrorCodeText(-40001);
    QTest::newRow("session as text") << QByteArray(R"({"result":false,"error":{"code":"-40001","msg":"x"}})")
                                     << 0 << -40001 << 1 << 0 << sessionText;
    QTest::newRow("session as number") << QByteArray(R"({"result":false,"error":{"code":-40001}})")
                                       << 0 << -40001 << 1 << 0 << sessionText;
    QTest::newRow("backup folder moving") << QByteArray(R"({"error":{"code":-40120}})") << 0
                                          << -40120 << 0 << 1 << QStringLiteral("文件迁移中");
    // Text that is no number still replaces the caller's 5 with 0, whereas the array in "code of
    // wrong type" leaves the caller's 7 alone.
    QTest::newRow("code not a number") << QByteArray(R"({"error":{"code":"abc"}})") << 5 << 0 << 0
                                       << 0 << QStringLiteral("网络连接失败");
    QTest::newRow("html page keeps caller's code") << QByteArray("<html><body>502</body></html>") << 28
                                                   << 28 << 0 << 0 << QStringLiteral("请求超时");
    QTest::newRow("no error object") << QByteArray(R"({"result":false})") << 0 << 0 << 0 << 0
                                     << QStringLiteral("网络连接失败");
    QTest::newRow("error not an object") << QByteArray(R"({"error":"-40001"})") << 0 << 0 << 0 << 0
                                         << QStringLiteral("网络连接失败");
    QTest::newRow("code of wrong type") << QByteArray(R"({"error":{"code":[-40001]}})") << 7 << 7
                                        << 0 << 0 << QStringLiteral("网络异常");
    // An unknown code is kept as it is and only its text falls back to a general one.
    QTest::newRow("unknown code") << QByteArray(R"({"error":{"code":-12345}})") << 0 << -12345 << 0
                                  << 0 << QStringLiteral("请求失败");
    // The two closing braces are missing, so nothing is parsed: -40001 is not picked up and no
    // session signal is raised.
    QTest::newRow("truncated reply") << QByteArray(R"({"error":{"code":-40001)") << 0 << 0 << 0 << 0
                                     << QStringLiteral("网络连接失败");
    // 1e300 does not fit an int; the expected result is 0.
    QTest::newRow("huge number") << QByteArray(R"({"error":{"code":1e300}})") << 0 << 0 << 0 << 0
                                 << QStringLiteral("网络连接失败");
    QTest::newRow("the message text is never shown") << QByteArray(R"({"error":{"code":-40005,"msg":"boom"}})")
                                                     << 0 << -40005 << 0 << 0 << QStringLiteral("已存在");
}

void ErrorHandleTest::codesAndSignals()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, initial);
    QFETCH(int, code);
    QFETCH(int, tokenTimeouts);
    QFETCH(int, backupMoves);
    QFETCH(QString, text);

    QSignalSpy tokens(&g_errorHandle, &ErrorHandle::tokentimeout);
    QSignalSpy moves(&g_errorHandle, &ErrorHandle::bakpathmodifying);
    // QtTest fails a test whose announced message never comes, so this also requires the debug
    // line for session errors. It has to be set up before handle runs.
    if (tokenTimeouts)
        QTest::ignoreMessage(QtDebugMsg, "Invalid session");
    // The code goes in as well as out: handle may leave the caller's value standing.
    int result = initial;
    QString message;
    g_errorHandle.handle(reply, &result, &message);
    QCOMPARE(result, code);
    QCOMPARE(message, text);
    QCOMPARE(tokens.count(), tokenTimeouts);
    QCOMPARE(moves.count(), backupMoves);
}

// Refusals checked on many worker threads at once each raise the event once, delivered to the
// GUI thread's receivers.
void ErrorHandleTest::signalsArriveOnTheGuiThread()
{
    QThread *const gui = QThread::currentThread();
    int received = 0;
    // Atomic because a wrong delivery would write it from several workers at once; received is a
    // plain int that only correct delivery keeps on one thread.
    std::atomic<int> wrongThread{0};
    QObject receiver;
    // The receiver lives on this thread, so an emission from a worker is queued to it. It is
    // declared after the counters and destroyed before them, which ends the connection while they
    // still exist.
    connect(&g_errorHandle, &ErrorHandle::tokentimeout, &receiver, [&] {
        if (QThread::currentThread() != gui)
            ++wrongThread;
        ++received;
    });
    // Drops the debug lines that the workers' refusals would print.
    QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &,
                                                          const QString &) {});
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i) {
        workers.emplace_back([] {
            for (int n = 0; n < 25; ++n) {
                int code = 0;
                QString message;
                g_errorHandle.handle(R"({"error":{"code":-40001}})", &code, &message);
            }
        });
    }
    // All workers must be done before the previous message handler returns, or late lines would
    // reach it.
    for (std::thread &worker : workers)
        worker.join();
    qInstallMessageHandler(previous);
    // The joins block this thread, so the queued calls wait until this macro runs the event loop:
    // 8 threads times 25 calls make 200.
    QTRY_COMPARE(received, 200);
    QCOMPARE(wrongThread.load(), 0);
}

QTEST_GUILESS_MAIN(ErrorHandleTest)
#include "tst_errorhandle.moc"
