// What the update download reads of a reply's header lines: the first byte of the last reply's
// Content-Range, as libcurl hands the lines over (redirects and interim answers first).
#include "UpcastReplyHeaders.h"

#include <QtTest>

// Each row feeds the lines of one reply, or of several in a row, to a fresh UpcastReplyHeaders and
// compares the start it ends up with. An expected -1 means no readable start, which keeps it apart
// from 0, a valid first byte.
class UpcastReplyHeadersTest : public QObject
{
    Q_OBJECT
private slots:
    void rangeStart_data()
    {
        // Column names and types must match the QFETCH calls in rangeStart; a row streams its
        // lines first, then the expected start.
        QTest::addColumn<QByteArrayList>("lines");
        QTest::addColumn<qint64>("start");
        const QByteArray ok = "HTTP/1.1 206 Partial Content\r\n";
        QTest::newRow("none") << QByteArrayList{ok, "Content-Length: 5\r\n", "\r\n"} << qint64(-1);
        QTest::newRow("plain") << QByteArrayList{ok, "Content-Range: bytes 500-999/1000\r\n", "\r\n"} << qint64(500);
        QTest::newRow("from 0") << QByteArrayList{ok, "Content-Range: bytes 0-9/10\r\n"} << qint64(0);
        QTest::newRow("any case, no blank") << QByteArrayList{ok, "CONTENT-RANGE:bytes 7-9/10\r\n"} << qint64(7);
        QTest::newRow("blanks around") << QByteArrayList{ok, "content-range: \t bytes 7-9/*  \r\n"} << qint64(7);
        QTest::newRow("no line end") << QByteArrayList{ok, "Content-Range: bytes 12-20/21"} << qint64(12);
        QTest::newRow("leading zeros") << QByteArrayList{ok, "Content-Range: bytes 0012-20/21\r\n"} << qint64(12);
        // 2^63 - 1 is the largest qint64 and must come through whole; the next row is one higher
        // and must give -1, not a wrapped or clamped number.
        QTest::newRow("largest") << QByteArrayList{ok, "Content-Range: bytes 9223372036854775807-9223372036854775807/*\r\n"}
                                 << qint64(Q_INT64_C(9223372036854775807));
        QTest::newRow("too large") << QByteArrayList{ok, "Content-Range: bytes 9223372036854775808-9/10\r\n"} << qint64(-1);
        // Reading a signed number here would yield -5; the start has to be digits alone.
        QTest::newRow("negative") << QByteArrayList{ok, "Content-Range: bytes -5-9/10\r\n"} << qint64(-1);
        QTest::newRow("no first") << QByteArrayList{ok, "Content-Range: bytes -9/10\r\n"} << qint64(-1);
        QTest::newRow("no dash") << QByteArrayList{ok, "Content-Range: bytes 5/10\r\n"} << qint64(-1);
        QTest::newRow("unsatisfied") << QByteArrayList{ok, "Content-Range: bytes */1000\r\n"} << qint64(-1);
        QTest::newRow("letters") << QByteArrayList{ok, "Content-Range: bytes 5a-9/10\r\n"} << qint64(-1);
        QTest::newRow("other unit") << QByteArrayList{ok, "Content-Range: items 5-9/10\r\n"} << qint64(-1);
        QTest::newRow("name only") << QByteArrayList{ok, "Content-Range:\r\n"} << qint64(-1);
        // Searching for the name anywhere in the line would give 5 here; it has to match from the
        // line's start.
        QTest::newRow("another name") << QByteArrayList{ok, "X-Content-Range: bytes 5-9/10\r\n"} << qint64(-1);
        QTest::newRow("the later one counts")
            << QByteArrayList{ok, "Content-Range: bytes 5-9/10\r\n", "Content-Range: bytes 7-9/10\r\n"} << qint64(7);
        QTest::newRow("a later unreadable one clears it")
            << QByteArrayList{ok, "Content-Range: bytes 5-9/10\r\n", "Content-Range: bytes x-9/10\r\n"} << qint64(-1);
        // The 5 belongs to the 302; the 200 after it names no range, so the answer is -1.
        QTest::newRow("a redirect's range does not carry over")
            << QByteArrayList{"HTTP/1.1 302 Found\r\n", "Content-Range: bytes 5-9/10\r\n", "Location: https://b/p\r\n",
                              "\r\n", "HTTP/1.1 200 OK\r\n", "Content-Length: 10\r\n", "\r\n"}
            << qint64(-1);
        QTest::newRow("the last reply's range")
            << QByteArrayList{"HTTP/1.1 100 Continue\r\n", "\r\n", ok, "Content-Range: bytes 3-9/10\r\n", "\r\n"} << qint64(3);
    }

    void rangeStart()
    {
        QFETCH(QByteArrayList, lines);
        QFETCH(qint64, start);
        UpcastReplyHeaders headers;
        // One object takes the whole sequence, so a later line can replace or clear what an
        // earlier one set. The length goes with the pointer, as in a libcurl header callback,
        // whose data need not end in a zero byte.
        for (const QByteArray &line : lines)
            headers.addLine(line.constData(), size_t(line.size()));
        QCOMPARE(headers.rangeStart(), start);
    }
};

QTEST_GUILESS_MAIN(UpcastReplyHeadersTest)
#include "UpcastReplyHeadersTest.moc"
