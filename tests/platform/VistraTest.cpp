/*
 * Drives the vistra calls and reads back the record they leave. The record and the tracking switch
 * outlive a single test, so the tests that read the record clear it first and set the switch
 * themselves before sending events.
 */
#include "vistra.h"

#include <QtTest>

class VistraTest : public QObject
{
    Q_OBJECT
private slots:
    void recordsCallsInOrder()
    {
        vistra::clearRecordedCalls();
        QVERIFY(!vistra::isTracking());
        QCOMPARE(vistra::initialize(7, QStringLiteral("KEY"), QStringLiteral("1.0"), 1, QStringLiteral("dir"),
                                    QStringLiteral("PRELOAD"), QString(), 0, 2, 0),
                 0);
        QVERIFY(vistra::isTrackerInitialized());
        vistra::disableTrack();
        QVERIFY(!vistra::isTracking());
        vistra::enableTrack();
        QVERIFY(vistra::isTracking());
        const vistra::KeyValue pairs[] = {{QStringLiteral("12"), QStringLiteral("下载")}};
        vistra::trackEvent2(QStringLiteral("task"), QStringLiteral("download_time"), 0, 1, 1, pairs);
        vistra::finish(1);
        const QList<vistra::RecordedCall> calls = vistra::recordedCalls();
        QStringList names;
        for (const auto &c : calls)
            names << c.name;
        // The isTracking calls made above leave no entry, while isTrackerInitialized does.
        QCOMPARE(names, (QStringList{"initialize", "isTrackerInitialized", "disableTrack", "enableTrack",
                                     "trackEvent2", "finish"}));
        QCOMPARE(calls[0].arguments.at(1), QStringLiteral("KEY"));
        // Entry 4 is trackEvent2: numbers are kept as decimal text, and the pair is flattened to
        // its key, then its value, after the five arguments before it.
        QCOMPARE(calls[4].arguments, (QStringList{"task", "download_time", "0", "1", "1", "12", "下载"}));
    }

    void noEventWithoutConsent()
    {
        vistra::clearRecordedCalls();
        vistra::disableTrack();
        const vistra::KeyValue pairs[] = {{QStringLiteral("9"), QStringLiteral("保险箱密码")}};
        vistra::trackEvent2(QStringLiteral("pageview"), QStringLiteral("safe_pwd"), 0, 1, 1, pairs);
        vistra::enableTrack();
        // The arguments are the same as in the call made while tracking was off, so the switch
        // alone decides that one trackEvent2 is recorded, not two.
        vistra::trackEvent2(QStringLiteral("pageview"), QStringLiteral("safe_pwd"), 0, 1, 1, pairs);
        const QList<vistra::RecordedCall> calls = vistra::recordedCalls();
        QStringList names;
        for (const auto &c : calls)
            names << c.name;
        QCOMPARE(names, (QStringList{"disableTrack", "enableTrack", "trackEvent2"}));
    }

    void deviceIdIsStable()
    {
        const QString id = vistra::getDeviceID();
        QCOMPARE(id.size(), 32);
        QCOMPARE(vistra::getDeviceID(), id);
    }
};

QTEST_GUILESS_MAIN(VistraTest)
#include "VistraTest.moc"
