// The one-pass JSON cursor against the one JSON reader: every text the cursor reads to its end
// reads the same through StrictJson::parse, value for value and type for type; texts with a
// repeated key, too deep, malformed, or in a form the cursor does not vouch for make it fail.
#include "RandomEdits.h"
#include "StrictJson.h"
#include "StrictJsonCursor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>

#include <cstring>
#include <optional>

namespace {

// Strings in arrays are read as text, everywhere else as values: both ways are compared.
std::optional<QJsonValue> readValue(StrictJsonCursor &cursor, bool inArray = false)
{
    // Numbers, literals and a type that opens no container all end up in readScalar, so text that
    // is no value at all is refused there. A failure at any depth comes back as nullopt and is
    // passed up unchanged through the recursion.
    switch (cursor.nextType()) {
    case QJsonValue::Object: {
        if (!cursor.beginObject())
            return std::nullopt;
        QJsonObject object;
        // Each level of the recursion has its own view, because the key is used only after the
        // nested readValue has moved the cursor on.
        std::string_view key;
        while (cursor.nextKey(&key)) {
            std::optional<QJsonValue> member = readValue(cursor);
            if (!member)
                return std::nullopt;
            // The length is passed because a string_view has no terminating zero. insert replaces
            // an earlier value under the same key without a word, so a repeated key has to show up
            // as a cursor failure and not here.
            object.insert(QString::fromUtf8(key.data(), int(key.size())), *member);
        }
        // nextKey returns false both at the closing brace and on an error. Without this check an
        // object cut short, such as {"a":1 with no brace, would be returned as if complete.
        if (cursor.failed())
            return std::nullopt;
        return QJsonValue(object);
    }
    case QJsonValue::Array: {
        if (!cursor.beginArray())
            return std::nullopt;
        QJsonArray array;
        while (cursor.nextElement()) {
            // The flag is set here and nowhere else: the string in ["b"] goes through readText,
            // the one in {"a":"b"} through readScalar.
            std::optional<QJsonValue> element = readValue(cursor, true);
            if (!element)
                return std::nullopt;
            array.append(*element);
        }
        if (cursor.failed())
            return std::nullopt;
        return QJsonValue(array);
    }
    case QJsonValue::String:
        if (inArray) {
            QString text;
            if (!cursor.readText(&text))
                return std::nullopt;
            return QJsonValue(text);
        }
        Q_FALLTHROUGH();
    default: {
        QJsonValue value;
        if (!cursor.readScalar(&value))
            return std::nullopt;
        return value;
    }
    }
}

// The whole text through the cursor, or nothing when it fails anywhere.
std::optional<QJsonValue> cursorRead(const QByteArray &text)
{
    StrictJsonCursor cursor(text);
    // nextType only looks ahead, since readValue asks again before it opens the container. The
    // top-level scalar "a" is refused by this check, although readValue could read it.
    const QJsonValue::Type top = cursor.nextType();
    if (top != QJsonValue::Object && top != QJsonValue::Array)
        return std::nullopt;
    std::optional<QJsonValue> value = readValue(cursor);
    // A complete value is not yet a complete text: in {"a":1}x the object reads well and finish is
    // what refuses the x.
    if (!value || !cursor.finish())
        return std::nullopt;
    return value;
}

// Equal as the readers of replies see them: the same types, integers kept as integers, doubles
// equal to the bit (a -0.0 is not a 0).
bool sameValue(const QJsonValue &a, const QJsonValue &b, QString *where, const QString &path = {})
{
    // Types are compared first, so the conversions below suit both sides and cannot hide a
    // mismatch behind a default value.
    if (a.type() != b.type()) {
        *where = path + QStringLiteral(": types differ");
        return false;
    }
    switch (a.type()) {
    case QJsonValue::Object: {
        const QJsonObject x = a.toObject(), y = b.toObject();
        // QJsonObject returns its keys sorted, so the order of members in the text plays no part
        // in the comparison.
        if (x.keys() != y.keys()) {
            *where = path + QStringLiteral(": keys differ");
            return false;
        }
        for (const QString &key : x.keys()) {
            // The path grows with the recursion, so a mismatch deep inside is reported like
            // ".data.files[0].size: numbers differ".
            if (!sameValue(x.value(key), y.value(key), where, path + QLatin1Char('.') + key))
                return false;
        }
        return true;
    }
    case QJsonValue::Array: {
        const QJsonArray x = a.toArray(), y = b.toArray();
        if (x.size() != y.size()) {
            *where = path + QStringLiteral(": sizes differ");
            return false;
        }
        for (int i = 0; i < x.size(); ++i) {
            if (!sameValue(x.at(i), y.at(i), where, path + QStringLiteral("[%1]").arg(i)))
                return false;
        }
        return true;
    }
    case QJsonValue::Double: {
        const QVariant v = a.toVariant(), w = b.toVariant();
        const double d = a.toDouble(), e = b.toDouble();
        if (v.userType() != w.userType() || std::memcmp(&d, &e, sizeof d) != 0
            || (v.userType() == QMetaType::LongLong && v.toLongLong() != w.toLongLong())) {
            *where = path + QStringLiteral(": numbers differ (%1 %2, %3 %4)")
                                .arg(v.typeName()).arg(v.toString()).arg(w.typeName()).arg(w.toString());
            return false;
        }
        return true;
    }
    default:
        if (a != b) {
            *where = path + QStringLiteral(": values differ");
            return false;
        }
        return true;
    }
}

} // namespace

// Qt Test runs the private slots as tests, except documents_data: it supplies the rows, and
// documents runs once for each of them.
class StrictJsonCursorTest : public QObject
{
    Q_OBJECT

private slots:
    void documents_data();
    void documents();
    void mutatedReplies();
    void keysAfterTheirObject();
};

void StrictJsonCursorTest::documents_data()
{
    // The column names and types must match the QFETCH lines in documents().
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("vouched");

    auto row = [](const char *name, const QByteArray &text, bool vouched) {
        QTest::newRow(name) << text << vouched;
    };
    // What the box sends, and the loosely typed forms some boxes send.
    row("listing page", R"({"data":{"files":[{"fdelete":0,"gid":0,"id":7,"modtime":1765843200.0,)"
                        R"("name":"a.txt","path":"share/a.txt","size":1.0,"type":"doc","udelete":0,"uid":1000}],)"
                        R"("pages":3},"result":true})", true);
    row("white space everywhere", " \r\n\t{ \"a\" : [ 1 , { } , [ ] ] , \"b\" : null } \n", true);
    row("empty object", "{}", true);
    row("empty array", "[]", true);
    // 9007199254740992 is 2^53, the largest plain integer expected to pass in this row; one more
    // is refused further down. 9223372036854775808 is one past the largest signed 64-bit integer,
    // so it can only be read as a double and passes again.
    row("numbers", R"([0,-0,7,-7,123456789012345,9007199254740992,-9007199254740992,1.0,-0.0,)"
                   R"(12.000,1.5,-2.25e3,1E2,1e-2,0.1,9223372036854775808,1234567890123456.0,)"
                   R"(12345678901234567890,1.0e0, 4.9e-324])", true);
    row("literals", R"([true,false,null])", true);
    row("text in UTF-8", "{\"name\":\"\xe7\x85\xa7\xe7\x89\x87 \xf0\x9f\x98\x80 \xc3\xa9\"}", true);
    row("escapes", R"(["a\"b\\c\/d\be\ff\ng\rh\ti","\u00e9\u7167\uD83D\uDE00","\u0041"])", true);
    row("key with UTF-8", "{\"\xe5\x90\x8d\":1,\"\xe5\x90\x8e\":2}", true);
    row("same key in sibling objects", R"([{"a":1},{"a":2},{"b":{"a":3}}])", true);
    row("same key at two depths", R"({"a":{"a":{"a":1}}})", true);
    row("key equal to a value", R"({"a":"a","b":"a"})", true);
    // Four of these keys share "abcdefgh", so a comparison that stopped after eight bytes would
    // report a repeat that is not there. "abcdefg" is shorter than eight, and "bbcdefghij" differs
    // in its first byte.
    row("long keys alike in their first eight bytes",
        R"({"abcdefghij":1,"abcdefghik":2,"abcdefgh":3,"abcdefghijk":4,"abcdefg":5,"bbcdefghij":6})", true);
    row("keys that are each other's beginning", R"({"a":1,"ab":2,"abc":3,"":4,"abcdefgh":5,"abcdefghi":6})", true);
    // The two keys differ in their ninth byte alone, A9 against A8, which is the second half of
    // one character.
    row("key with UTF-8 beyond its eighth byte", "{\"abcdefg\xc3\xa9\":1,\"abcdefg\xc3\xa8\":2}", true);
    // Refused by the one reader as well.
    row("repeated at the top", R"({"result":true,"result":false})", false);
    row("repeated deep inside", R"({"data":{"files":[{"n":1},{"n":2,"x":{"k":1,"k":2}}]}})", false);
    row("repeated after a nested object", R"({"a":{"b":1,"c":2},"d":[1,{}],"a":3})", false);
    row("repeated long key", R"({"abcdefghij":1,"abcdefghik":2,"abcdefghij":3})", false);
    row("repeated key of eight bytes", R"({"abcdefgh":1,"abcdefghi":2,"abcdefgh":3})", false);
    row("repeated empty key", R"({"":1,"a":2,"":3})", false);
    row("repeated key with UTF-8", "{\"abcdefg\xc3\xa9\":1,\"abcdefg\xc3\xa9\":2}", false);
    row("trailing comma in an object", R"({"a":1,})", false);
    row("trailing comma in an array", R"([1,2,])", false);
    row("missing comma", R"({"a":1 "b":2})", false);
    row("missing colon", R"({"a" 1})", false);
    row("unclosed object", R"({"a":1)", false);
    row("unclosed string", R"({"a":"b})", false);
    row("garbage after the end", R"({"a":1}x)", false);
    row("two documents", R"({"a":1}{"b":2})", false);
    row("scalar at the top", R"("a")", false);
    row("leading zero", R"([01])", false);
    row("bare minus", R"([-])", false);
    row("fraction without digits", R"([1.])", false);
    row("exponent without digits", R"([1e])", false);
    row("plus sign", R"([+1])", false);
    row("infinite number", R"([1e999])", false);
    row("bad literal", R"([tru])", false);
    row("bad escape", R"(["\x41"])", false);
    row("short unicode escape", R"(["\u00e"])", false);
    row("lone high surrogate", R"(["\uD83D"])", false);
    row("lone low surrogate", R"(["\uDE00"])", false);
    // This row and the four after it put raw bytes that are not valid UTF-8 inside a string: C0 AF
    // is a two-byte spelling of "/", ED A0 80 would be U+D800, and F4 90 80 80 would be U+110000.
    row("overlong UTF-8", "[\"\xc0\xaf\"]", false);
    row("UTF-8 surrogate", "[\"\xed\xa0\x80\"]", false);
    row("beyond U+10FFFF", "[\"\xf4\x90\x80\x80\"]", false);
    row("cut UTF-8", "[\"\xe7\x85\"]", false);
    row("stray continuation byte", "[\"\x80\"]", false);
    row("too deep", QByteArray(StrictJsonCursor::kMaxDepth + 1, '[') + QByteArray(StrictJsonCursor::kMaxDepth + 1, ']'), false);
    // Forms the one reader decides for itself: the cursor leaves them to it.
    row("byte-order mark", "\xef\xbb\xbf{}", false);
    row("escaped key", R"({"\u0061":1})", false);
    row("control character in a string", "[\"a\tb\"]", false);
    row("integer beyond 2^53", R"([9007199254740993])", false);
    row("largest integer", R"([9223372036854775807])", false);
    row("escaped zero", R"(["\u0000"])", false);
    row("non-character", "[\"\xef\xbf\xbf\"]", false);
    row("escaped non-character", R"(["\uFFFE"])", false);
    QByteArray manyKeys = "{";
    // The bound is inclusive, so the loop writes kMaxKeys + 1 distinct keys, one more than the
    // limit.
    for (int k = 0; k <= StrictJsonCursor::kMaxKeys; ++k)
        manyKeys += (k ? ",\"k" : "\"k") + QByteArray::number(k) + "\":0";
    row("an object of many keys", manyKeys + "}", false);
    // The last comma stands before the last member, so cutting there leaves exactly kMaxKeys keys.
    // The row above must be added before this cut.
    manyKeys.truncate(manyKeys.lastIndexOf(','));
    row("an object of the most keys compared one by one", manyKeys + "}", true);
    row("nesting at the limit", QByteArray(StrictJsonCursor::kMaxDepth, '[') + QByteArray(StrictJsonCursor::kMaxDepth, ']'), true);
}

void StrictJsonCursorTest::documents()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, vouched);

    const std::optional<QJsonValue> read = cursorRead(text);
    // Checked in both directions: a text read against expectation fails as much as one refused
    // against it. For refused texts the test ends here and says nothing about StrictJson.
    QCOMPARE(read.has_value(), vouched);
    if (!read)
        return;
    const QJsonDocument document = StrictJson::parse(text);
    QVERIFY2(!document.isNull(), "the one reader refuses a text the cursor read");
    // A null document would turn into an empty array here, so the check for null has to come
    // first.
    const QJsonValue whole = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    QString where;
    QVERIFY2(sameValue(*read, whole, &where), qPrintable(where));
}

// Texts near a listing reply, each a few random edits away from it: whatever the cursor reads to
// the end, the one reader reads the same.
void StrictJsonCursorTest::mutatedReplies()
{
    // The reply mixes integers, doubles, an exponent, escapes, raw UTF-8, empty containers and
    // nesting, so small edits can touch many paths of the cursor.
    const QByteArray base =
        "{\"code\":0,\"data\":{\"files\":[{\"fdelete\":0,\"gid\":0,\"id\":7,\"modtime\":1765843200.0,"
        "\"name\":\"\xe7\x85\xa7 a\\\"b\\u00e9.txt\",\"path\":\"share\\\\a.txt\",\"size\":-12.5e1,"
        "\"type\":\"doc\",\"udelete\":false,\"uid\":\"1000\",\"x\":[null,{\"y\":[]}]},"
        "{\"id\":8,\"name\":\"b\",\"size\":0}],\"pages\":3},\"result\":true}";
    // Structural characters, digits, letters of the literals and escapes, white space, and bytes
    // that form or break UTF-8 sequences.
    const QByteArray alphabet = QByteArray("{}[]\":,\\.-+eE0123456789tfnul ux\t\n") + "\xe7\x85\xa7\xc0\xed\xf4";
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    QRandomGenerator random(51);
    // Counts the texts really compared. A cursor that refused everything would pass the loop
    // without one comparison; the check after it asks for more than 2000 of the 40000.
    int vouched = 0;
    for (int round = 0; round < 40000; ++round) {
        const QByteArray text = randomlyEdited(base, alphabet, random, 3);
        const std::optional<QJsonValue> read = cursorRead(text);
        // A refusal is no error here, since the cursor may leave a text to the one reader. Reading
        // it differently is the error.
        if (!read)
            continue;
        ++vouched;
        const QJsonDocument document = StrictJson::parse(text);
        QVERIFY2(!document.isNull(), text.constData());
        const QJsonValue whole = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
        QString where;
        QVERIFY2(sameValue(*read, whole, &where), qPrintable(where + QStringLiteral(" in ") + QString::fromUtf8(text)));
    }
    // The edits leave many texts well-formed: the comparison above has met plenty of them.
    QVERIFY2(vouched > 2000, qPrintable(QString::number(vouched)));
}

// A key may come back in an object once the object it was first seen in is closed.
void StrictJsonCursorTest::keysAfterTheirObject()
{
    // The cursor reads the text in place: it must outlive the cursor.
    const QByteArray text = R"({"a":{"b":1},"b":{"a":2,"b":3}})";
    StrictJsonCursor cursor(text);
    QVERIFY(cursor.beginObject());
    std::string_view key;
    QVERIFY(cursor.nextKey(&key));
    QCOMPARE(QByteArray(key.data(), int(key.size())), QByteArray("a"));
    // Skipping {"b":1} passes over a key "b" one level down, which must not count against the
    // outer "b" that comes next.
    QVERIFY(cursor.skipValue());
    QVERIFY(cursor.nextKey(&key));
    QCOMPARE(QByteArray(key.data(), int(key.size())), QByteArray("b"));
    // The skipped object holds "a" and "b" while the outer object with the same two keys is still
    // open, so keys must be kept apart by object.
    QVERIFY(cursor.skipValue());
    // False alone could also mean an error, so failed() is asked next to show that this was the
    // closing brace.
    QVERIFY(!cursor.nextKey(&key));
    QVERIFY(!cursor.failed());
    QVERIFY(cursor.finish());
}

QTEST_GUILESS_MAIN(StrictJsonCursorTest)
#include "StrictJsonCursorTest.moc"
