// The one JSON reader: documents with a repeated key anywhere are refused before Qt's parser sees
// them, deep nesting is refused early, and every other document reads exactly as Qt reads it.
#include "StrictJson.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class StrictJsonTest : public QObject
{
    Q_OBJECT

private slots:
    void documents_data();
    void documents();
    void largeObjects();
    void deepNesting();
};

void StrictJsonTest::documents_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QByteArray>("repeated");

    auto row = [](const char *name, const QByteArray &text, bool readable, const QByteArray &repeated = {}) {
        QTest::newRow(name) << text << readable << repeated;
    };
    row("plain reply", R"({"result":true,"data":{"pages":1,"files":[{"name":"a"},{"name":"b"}]}})", true);
    row("same key in sibling objects", R"([{"a":1},{"a":2},{"b":{"a":3}}])", true);
    row("same key at two depths", R"({"a":{"a":{"a":1}}})", true);
    row("value equal to a key", R"({"a":"a","b":"a"})", true);
    row("repeated at the top", R"({"result":true,"result":false})", false, "result");
    row("repeated deep inside", R"({"data":{"files":[{"n":1},{"n":2,"x":{"k":1,"k":2}}]}})", false, "k");
    row("repeated after a nested object", R"({"a":{"b":1,"c":2},"d":[1,{}],"a":3})", false, "a");
    row("repeated with an object value", R"({"k":{"a":1,"b":2},"k":{"a":1,"b":2}})", false, "k");
    row("the same key spelled with an escape", R"({"ab":1,"\u0061b":2})", false, "ab");
    row("escaped quote inside a key", R"({"a\"b":1,"a\"c":2})", true);
    row("escaped backslash before the quote", R"({"a\\":1,"b":2})", true);
    row("braces and commas inside strings", R"({"a":"}{,\"","b":"[,]"})", true);
    row("key-like text inside a value", R"({"a":"\"a\":1","b":1})", true);
    row("not JSON", "<html>bad gateway</html>", false);
    row("truncated", R"({"a":{"b":1)", false);
    row("mismatched brackets", R"({"a":[1,2}])", false);
    row("unterminated string", R"({"a":"b)", false);
    row("empty", "", false);

    // Objects around the sizes where the scanner changes how it keeps an object's keys: a repeat
    // of the first, a middle and the last key is found at every size, and distinct keys pass.
    for (const int keys : {7, 8, 9, 12, 16, 31, 32, 33, 40}) {
        QByteArray body;
        for (int k = 0; k < keys; ++k)
            body += "\"field" + QByteArray::number(k) + "\":" + QByteArray::number(k) + ',';
        const QByteArray size = QByteArray::number(keys);
        QTest::newRow(QByteArray(size + " distinct keys").constData())
            << QByteArray("[{" + body + "\"end\":0}]") << true << QByteArray();
        for (const int again : {0, keys / 2, keys - 1}) {
            const QByteArray key = "field" + QByteArray::number(again);
            QTest::newRow(QByteArray(size + " keys, " + key + " again").constData())
                << QByteArray("[{" + body + '"' + key + "\":0}]") << false << key;
        }
    }
}

void StrictJsonTest::documents()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, readable);
    QFETCH(QByteArray, repeated);
    QString error;
    const QJsonDocument document = StrictJson::parse(text, &error);
    QCOMPARE(!document.isNull(), readable);
    QCOMPARE(error.isEmpty(), readable);
    QCOMPARE(StrictJson::firstRepeatedKey(text), repeated);
    if (readable)
        QCOMPARE(document, QJsonDocument::fromJson(text));
}

// Objects with many keys use the scanner's hash set: a repeat at the very end is still found, and
// 100,000 distinct keys are read.
void StrictJsonTest::largeObjects()
{
    QByteArray text("{");
    for (int i = 0; i < 100000; ++i)
        text += "\"key" + QByteArray::number(i) + "\":{\"a\":1,\"b\":2},";
    QByteArray distinct = text;
    distinct.chop(1);
    distinct += '}';
    const QJsonDocument document = StrictJson::parse(distinct);
    QVERIFY(document.isObject());
    QCOMPARE(document.object().size(), 100000);

    text += "\"key99999\":0}";
    QVERIFY(StrictJson::parse(text).isNull());
    QCOMPARE(StrictJson::firstRepeatedKey(text), QByteArray("key99999"));
}

void StrictJsonTest::deepNesting()
{
    for (const QByteArray &open : {QByteArray("["), QByteArray("{\"a\":")}) {
        const QByteArray deep = open.repeated(100000) + "1" + QByteArray(open == "[" ? "]" : "}").repeated(100000);
        bool tooDeep = false;
        QCOMPARE(StrictJson::firstRepeatedKey(deep, &tooDeep), QByteArray());
        QVERIFY(tooDeep);
        QString error;
        QVERIFY(StrictJson::parse(deep, &error).isNull());
        QVERIFY(error.contains(QStringLiteral("deeper")));
    }
    // Just inside the limit the document reads as Qt reads it.
    const QByteArray inside = QByteArray("[").repeated(StrictJson::kMaxDepth - 1) + QByteArray("]").repeated(StrictJson::kMaxDepth - 1);
    QCOMPARE(StrictJson::parse(inside), QJsonDocument::fromJson(inside));
}

QTEST_GUILESS_MAIN(StrictJsonTest)
#include "StrictJsonTest.moc"
