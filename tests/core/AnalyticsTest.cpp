/*
 * Checks what the analytics functions pass on to the vistra library by reading back the calls it
 * recorded, and how durations are turned into text. The record is cleared before each test, so
 * positions such as first() and mid(4) refer to that test's own calls. The text cases are
 * table-driven, while the random variant is checked only against a range.
 */
#include "Analytics.h"
#include "vistra.h"

#include <QtTest>

namespace {

QStringList names()
{
    QStringList out;
    for (const auto &call : vistra::recordedCalls())
        out << call.name;
    return out;
}

}  // namespace

class AnalyticsTest : public QObject
{
    Q_OBJECT
private slots:
    void init() { vistra::clearRecordedCalls(); }

    void startInitialisesThenSwitchesTrackingOff()
    {
        StartAnalytics(4242);
        // The whole list is compared, so an extra, missing or reordered call fails.
        QCOMPARE(names(), (QStringList{"initialize", "getDeviceID", "isTrackerInitialized", "disableTrack"}));
        QCOMPARE(vistra::recordedCalls().first().arguments,
                 (QStringList{"4242", "PWRMTE318724", "1.0.0.5", "1000005", "C:\\ProgramData\\Quorix\\TessaroApp",
                              "PRELOAD", "", "0", "2", "0"}));
        QVERIFY(!vistra::isTracking());
        EnableAnalyticsTracking();
        QVERIFY(vistra::isTracking());
        // Skips the four start-up calls checked above and leaves only what enabling added.
        QCOMPARE(names().mid(4), (QStringList{"enableTrack", "trackAppStart"}));
    }

    void stop()
    {
        StopAnalytics(true);
        StopAnalytics(false);
        // Stopping with true records trackAppStop before finish, while false records finish alone,
        // which makes three calls for the two stops.
        QCOMPARE(names(), (QStringList{"trackAppStop", "finish", "finish"}));
        QCOMPARE(vistra::recordedCalls().last().arguments, QStringList{"1"});
    }

    void eventPairsInKeyOrder()
    {
        TrackAnalyticsEvent(QStringLiteral("task"), QStringLiteral("upload_time"),
                            {{QStringLiteral("upload_time"), QStringLiteral("1003")}, {QStringLiteral("11"), QStringLiteral("上传")}});
        // The pairs come out sorted by key as text, not in the order given: "11" precedes
        // "upload_time" because digits sort before letters.
        QCOMPARE(vistra::recordedCalls().first().arguments,
                 (QStringList{"task", "upload_time", "0", "1", "2", "11", "上传", "upload_time", "1003"}));
    }

    void recordStaysBoundedOverALongRun()
    {
        // A client that runs for days: the record keeps the latest calls, not all of them.
        vistra::enableTrack();
        for (int i = 0; i < 10000; ++i)
            TrackAnalyticsEvent(QStringLiteral("nav"), QString::number(i), {});
        const QList<vistra::RecordedCall> calls = vistra::recordedCalls();
        QCOMPARE(calls.size(), 4096);
        QCOMPARE(calls.last().arguments.value(1), QStringLiteral("9999"));
        // Calls 0 to 5903 have been dropped, so the oldest one kept is 10000 - 4096 = 5904 and the
        // newest is 9999.
        QCOMPARE(calls.first().arguments.value(1), QString::number(10000 - 4096));
    }

    void timeText_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<int>("blur");
        QTest::addColumn<QString>("text");
        // The parity of the blur picks the direction: 3 is odd, so 1000 + 3 = 1003, while 4 is
        // even, so 1000 - 4 = 996.
        QTest::newRow("odd adds") << qint64(1000) << 3 << "1003";
        QTest::newRow("even subtracts") << qint64(1000) << 4 << "996";
        QTest::newRow("zero blur") << qint64(250) << 0 << "250";
        // An even blur larger than the time goes below zero and loses its sign: 2 - 50 = -48
        // becomes 48.
        QTest::newRow("negative becomes positive") << qint64(2) << 50 << "48";
        QTest::newRow("below zero") << qint64(0) << 8 << "8";
        // The sum 1234568 has seven digits, but the text keeps six significant ones and so
        // switches to exponent form.
        QTest::newRow("six digits") << qint64(1234567) << 1 << "1.23457e+06";
    }
    void timeText()
    {
        QFETCH(qint64, ms);
        QFETCH(int, blur);
        QFETCH(QString, text);
        QCOMPARE(AnalyticsTimeText(ms, blur), text);
    }

    void randomTimeTextStaysNear()
    {
        for (int i = 0; i < 200; ++i) {
            const double v = AnalyticsTimeText(5000).toDouble();
            // The blur is random here, so each of the 200 results may lie at most 99 from 5000 on
            // either side.
            QVERIFY(v >= 4901 && v <= 5099);
        }
    }
};

QTEST_GUILESS_MAIN(AnalyticsTest)
#include "AnalyticsTest.moc"
