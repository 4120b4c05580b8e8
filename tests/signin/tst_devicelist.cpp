// How one element of the cloud's device list becomes a box record, and which elements are kept.
#include "DeviceListReply.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Feeds hand-written JSON straight to DeviceListReply and compares the records that come out, so
// neither a server nor a window is needed. The data-driven tests splice each row's raw text into
// an object, which makes the JSON type itself the thing under test. The last two tests take a full
// element and then a mixed array, to check field placement and the filter.
class DeviceListReplyTest : public QObject
{
    Q_OBJECT

private slots:
    void adminForms_data()
    {
        QTest::addColumn<QByteArray>("admin");
        QTest::addColumn<bool>("expected");
        QTest::newRow("true") << QByteArray("true") << true;
        QTest::newRow("1") << QByteArray("1") << true;
        // Shows that a number need not be exactly 1 to count as true.
        QTest::newRow("2") << QByteArray("2") << true;
        QTest::newRow("false") << QByteArray("false") << false;
        QTest::newRow("0") << QByteArray("0") << false;
        // The inner quotes make this a JSON string, so the type decides and the text is not
        // converted.
        QTest::newRow("text 1 is no number") << QByteArray("\"1\"") << false;
        QTest::newRow("null") << QByteArray("null") << false;
    }
    void adminForms()
    {
        QFETCH(QByteArray, admin);
        QFETCH(bool, expected);
        // The row's bytes go in unquoted: 2 gives {"admin":2}, while the text row gives
        // {"admin":"1"}.
        const QJsonObject element = QJsonDocument::fromJson("{\"admin\":" + admin + "}").object();
        QCOMPARE(DeviceListReply::devInfoFromJson(element).admin, expected);
    }

    void vernoAsTextOrNumber_data()
    {
        QTest::addColumn<QByteArray>("verno");
        QTest::addColumn<int>("expected");
        QTest::newRow("number") << QByteArray("40312") << 40312;
        QTest::newRow("text") << QByteArray("\"40312\"") << 40312;
        // Text that is not one whole integer gives 0, not its leading 4.
        QTest::newRow("not a number") << QByteArray("\"4.3.12\"") << 0;
        // The key is present here with a JSON null, which also reads as 0.
        QTest::newRow("missing") << QByteArray("null") << 0;
    }
    void vernoAsTextOrNumber()
    {
        QFETCH(QByteArray, verno);
        QFETCH(int, expected);
        // Unlike admin, verno is read from inside the nested device object.
        const QJsonObject element =
            QJsonDocument::fromJson("{\"device\":{\"verno\":" + verno + "}}").object();
        QCOMPARE(DeviceListReply::devInfoFromJson(element).verno, expected);
    }

    void fieldsAreTaken()
    {
        // sn, create_at and update_at occur in both nested objects; the times differ (1.5 and 2
        // against 6 and 7), so a value taken from the wrong object shows up below.
        const QJsonObject element = QJsonDocument::fromJson(R"({
            "admin": true,
            "device": {"sn": "SN1", "mac": "aa", "name": "客厅", "brand": "b", "product": "p",
                       "model": "NVX-PRO", "max_users": 10, "version": "4.3", "build": "x",
                       "addr": "a", "lanip": "10.0.0.2", "capacity": 100, "available": 40,
                       "create_at": 1.5, "update_at": 2, "access_at": 3, "online_at": 4,
                       "offline_at": 5},
            "m2m": {"sid": "s", "domain": "d.example", "sn": "SN1", "tag": "t", "state": 1,
                    "create_at": 6, "update_at": 7}})")
                                        .object();
        const QuorixPC::DevInfo d = DeviceListReply::devInfoFromJson(element);
        QCOMPARE(d.sn, QStringLiteral("SN1"));
        QCOMPARE(d.name, QStringLiteral("客厅"));
        QCOMPARE(d.max_users, 10);
        QCOMPARE(d.lanip, QStringLiteral("10.0.0.2"));
        QCOMPARE(d.capacity, 100);
        QCOMPARE(d.available, 40);
        // The fraction must survive, so the times cannot pass through an integer.
        QCOMPARE(d.create_at, 1.5);
        QCOMPARE(d.offline_at, 5.0);
        QCOMPARE(d.m2m.sid, QStringLiteral("s"));
        QCOMPARE(d.m2m.domain, QStringLiteral("d.example"));
        QCOMPARE(d.m2m.state, 1);
        QCOMPARE(d.m2m.update_at, 7.0);
    }

    void onlyTheSupportedModelIsAppended()
    {
        // Only A and E match the model exactly. The lower-case spelling, the other model, the
        // absent model and the bare string must each be skipped without ending the loop.
        const QJsonArray data = QJsonDocument::fromJson(R"([
            {"device": {"sn": "A", "model": "NVX-PRO"}},
            {"device": {"sn": "B", "model": "nvx-pro"}},
            {"device": {"sn": "C", "model": "NVX-MINI"}},
            {"device": {"sn": "D"}},
            "not an object",
            {"device": {"sn": "E", "model": "NVX-PRO"}}])")
                                    .array();
        QList<QuorixPC::DevInfo> list;
        // An entry already in the list shows that appending does not clear it.
        list.append(QuorixPC::DevInfo());
        list.first().sn = QStringLiteral("kept");
        DeviceListReply::appendSupported(data, list);
        // One earlier entry plus A and E, in the order of the array.
        QCOMPARE(list.size(), 3);
        QCOMPARE(list.at(0).sn, QStringLiteral("kept"));
        QCOMPARE(list.at(1).sn, QStringLiteral("A"));
        QCOMPARE(list.at(2).sn, QStringLiteral("E"));
    }
};

QTEST_GUILESS_MAIN(DeviceListReplyTest)
#include "tst_devicelist.moc"
