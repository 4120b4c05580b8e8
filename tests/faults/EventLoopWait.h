#pragma once
// Waits of the test's own on the GUI thread that keep it in its event loop the whole time.
// QTest::qWait and the QTRY_* checks sleep 10 ms at a time between rounds of events; the stall
// probe cannot tell such a sleep (or a late wake from it) from a stall of the client, so while
// the probe runs the test waits in a QEventLoop, blocked only where the client's own events
// would block it.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace faults_test {

// How often the condition is looked at: as often as QTRY_* does.
constexpr int kConditionCheckMs = 50;

// Runs the thread's events until done() holds or timeoutMs have passed; true when it holds.
inline bool waitServingEvents(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setInterval(kConditionCheckMs);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    check.start();
    limit.start(timeoutMs);
    loop.exec();
    // What was deleted later meanwhile goes now, as after QTest::qWait.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return done();
}

// Runs the thread's events for ms milliseconds.
inline void serveEventsFor(int ms)
{
    waitServingEvents([] { return false; }, ms);
}

} // namespace faults_test

// QTRY_VERIFY_WITH_TIMEOUT, waiting in the event loop.
#define VERIFY_SERVING_EVENTS(expr, timeoutMs)                                                               \
    QVERIFY2(faults_test::waitServingEvents([&] { return bool(expr); }, (timeoutMs)),                         \
             "still false after " #timeoutMs " ms: " #expr)
