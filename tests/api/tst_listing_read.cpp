// A listing page read in one pass straight into its records against the same page read by the
// general reader: whenever the one-pass reading answers, its records are the general reading's,
// field for field; replies it must leave to the general reader (refusals, repeated keys, entries
// that are no objects, anything malformed) get no answer from it.
#include "FileRecords.h"
#include "ListingRules.h"
#include "JsonFields.h"
#include "RandomEdits.h"
#include "StrictJson.h"

#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>

#include <cstring>
#include <optional>

using ListingRules::EntryFields;
using ListingRules::Field;
using QuorixPC::FileInfo;

namespace {

// The folder view's rule on a share root: entries marked deleted are left out.
std::optional<FileInfo> shareRootEntry(const EntryFields &fields)
{
    // A rule that returns no record leaves the entry out of the page, so the count of records can
    // be smaller than the count of entries in the reply.
    if (JsonFields::integer(fields.value(Field::Fdelete)) == 1)
        return std::nullopt;
    return ListingRules::fileInfo(fields, ListingRules::Listing::Folder);
}

// The category listing's rule: it reads the media members too.
std::optional<FileInfo> categoryEntry(const EntryFields &fields)
{
    return ListingRules::fileInfo(fields, ListingRules::Listing::Category);
}

// The page as the request frame reads it without a reader of its own.
std::optional<ListingRules::Page> generalPage(const QByteArray &reply, const ListingRules::EntryRule &rule)
{
    // The whole document is parsed before anything is taken from it. Malformed text gives a null
    // document, and toBool(false) turns a missing or non-boolean result into a refusal, so
    // "result":1 yields no page here either.
    const QJsonDocument document = StrictJson::parse(reply);
    if (document.isNull() || !document.object().value(QStringLiteral("result")).toBool(false))
        return std::nullopt;
    return ListingRules::page(document.object().value(QStringLiteral("data")), rule);
}

// Compares the bits, since == calls 0.0 and -0.0 equal and would hide a lost sign; one row sends
// "size":-0.0 for this.
bool sameNumber(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Describes the first difference found, or returns an empty string when the pages agree. The
// record counts are compared before the loop, so an index valid for a is valid for b too.
QString differences(const ListingRules::Page &a, const ListingRules::Page &b)
{
    if (a.pages != b.pages)
        return QStringLiteral("pages %1 / %2").arg(a.pages).arg(b.pages);
    if (a.files.size() != b.files.size())
        return QStringLiteral("records %1 / %2").arg(a.files.size()).arg(b.files.size());
    for (int i = 0; i < a.files.size(); ++i) {
        const FileInfo &x = a.files.at(i), &y = b.files.at(i);
        // A field that is missing from this chain can differ without failing a test, so a new
        // member of FileInfo has to be added here as well.
        const bool same = x.id == y.id && x.name == y.name && x.clientPath == y.clientPath
            && x.path == y.path && x.type == y.type && sameNumber(x.displayTime, y.displayTime)
            && sameNumber(x.cttime, y.cttime) && sameNumber(x.modtime, y.modtime)
            && sameNumber(x.sttime, y.sttime) && sameNumber(x.size, y.size)
            && x.duration == y.duration && x.artist == y.artist && x.album_name == y.album_name
            && x.uid == y.uid && x.gid == y.gid && x.udelete == y.udelete && x.dir == y.dir;
        if (!same)
            return QStringLiteral("record %1 (%2 / %3)").arg(i).arg(x.name, y.name);
    }
    return QString();
}

// Puts "data" before "result", so the files come before the reader can know whether the reply is a
// success. rest follows a comma and must hold at least one member: the row without pages passes
// "x":0, because an empty rest would leave a trailing comma and malformed JSON.
QByteArray reply(const QByteArray &files, const QByteArray &rest = R"("pages":2)")
{
    return R"({"data":{"files":[)" + files + "]," + rest + R"(},"result":true})";
}

} // namespace

class ListingReadTest : public QObject
{
    Q_OBJECT

private slots:
    void replies_data();
    void replies();
    void mutatedPages();
};

void ListingReadTest::replies_data()
{
    // The flag is checked both ways: true demands an answer that agrees with the general reader,
    // false demands no answer at all.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("readInOnePass");

    auto row = [](const char *name, const QByteArray &text, bool onePass) {
        QTest::newRow(name) << text << onePass;
    };
    const QByteArray entry =
        R"({"fdelete":0,"gid":0,"id":7,"modtime":1765843200.0,"name":"a.txt","path":"share/bench/a.txt",)"
        R"("size":1.0,"type":"doc","udelete":0,"uid":1000})";
    // What the box double sends, in its order (members sorted by name, "result" last).
    row("a page as the box sends it", reply(entry + "," + QByteArray(entry).replace("a.txt", "b.txt")), true);
    row("result first", R"({"result":true,"data":{"pages":1,"files":[)" + entry + "]}}", true);
    // The nested values have to be skipped whole, both inside the entry and beside "files", for
    // the type after them to be found.
    row("members the listing does not read",
        reply(R"({"name":"x","extra":{"deep":[1,{"k":null}]},"type":"dir"})", R"("pages":1,"total":9,"more":[true])"), true);
    row("numbers and flags as text",
        reply(R"({"id":"7","name":"n","size":"12.5","modtime":"1765843200","uid":"1000","gid":"5","udelete":"1"})"), true);
    row("nulls and booleans",
        reply(R"({"id":null,"name":null,"size":true,"modtime":false,"uid":null,"udelete":true})"), true);
    // 4294967296 is 2 to the power 32 and does not fit a 32-bit integer; 2.5 and "x" stand where
    // whole numbers are expected. Both readers have to settle such values alike.
    row("numbers in every form",
        reply(R"({"id":7.0,"size":-0.0,"modtime":1.5e9,"uid":-3,"gid":2.5,"udelete":1E0},{"id":4294967296,"size":1e300,"uid":"x"})"), true);
    row("text with escapes and UTF-8",
        reply("{\"name\":\"\xe7\x85\xa7\xe7\x89\x87 \\\"q\\\" \\u00e9\\uD83D\\uDE00\",\"path\":\"share\\\\a\\/b\",\"type\":\"dir\"}"), true);
    row("entries left out by the rule", reply(R"({"name":"gone","fdelete":1},{"name":"kept","fdelete":0})"), true);
    row("no entries", reply(""), true);
    row("pages as text", reply(entry, R"("pages":"3")"), true);
    row("no pages", reply(entry, R"("x":0)"), true);
    // Catches values carried over from the entry before: the second entry has only a type, so a
    // size of 5 or an artist "A" in its record would come from the first.
    row("a member in one entry and not in the next",
        reply(R"({"id":1,"name":"a","path":"p/a","size":5,"uid":"7","udelete":1,"artist":"A"},{"type":"dir"},{"id":3})"), true);
    // "nope" and "puth" match "name" and "path" in length and first letter, and "album_namf"
    // differs from "album_name" in its last letter alone. A reader that skipped the full
    // comparison would take their values.
    row("names alike in length and first letter",
        reply(R"({"nope":"x","name":"n","puth":1,"path":"p","idx":2,"id":3,"Name":"N","album_namf":"q","album_name":"B"})"), true);
    row("text in ASCII, UTF-8 and escapes side by side",
        reply("{\"name\":\"plain.txt\",\"path\":\"\xe7\x85\xa7/\xc3\xa9\",\"type\":\"a\\u0041\"},{\"name\":\"\",\"path\":\"\\\\\",\"type\":\"\\n\"}"), true);
    // A double holds whole numbers exactly up to 2 to the power 53, which is 9007199254740992.
    // Numbers of fifteen digits stay below that; with sixteen digits they can pass it.
    row("integers of fifteen digits and more",
        reply(R"({"id":123456789012345,"size":999999999999999,"modtime":1234567890123456,"uid":9007199254740992},{"id":-0,"size":0.000,"modtime":-999999999999999.0})"), true);
    row("a category entry", reply(R"({"name":"p.jpg","cttime":1.0,"sttime":2,"duration":"61","artist":"A","album_name":"B"})"), true);
    // Left to the general reader, which decides them as it always has.
    row("refused", R"({"result":false,"code":1001,"data":{"files":[]}})", false);
    row("result as a number", R"({"result":1,"data":{"files":[]}})", false);
    row("result missing", R"({"data":{"files":[]}})", false);
    row("data missing", R"({"result":true})", false);
    row("data not an object", R"({"result":true,"data":[]})", false);
    // The replace removes the empty "files" array that reply() writes, leaving the object as the
    // one "files" member. Without it the row would test a repeated key instead.
    row("files not an array", reply("", R"("pages":1,"files":{})").replace("\"files\":[],", ""), false);
    row("an entry that is no object", reply(entry + ",7"), false);
    row("a member that is an object", reply(R"({"name":{"a":1}})"), false);
    row("repeated key in an entry", reply(R"({"name":"a","name":"b"})"), false);
    row("repeated key at the top", R"({"result":true,"data":{"files":[]},"result":true})", false);
    // Only the last brace is gone, so the fault shows after every entry has been read; the records
    // gathered by then must not be handed out.
    row("malformed", reply(entry).chopped(1), false);
    row("garbage after the reply", reply(entry) + "x", false);
    // The raw string keeps the escape for the JSON reader, to which the key spells "name".
    row("escaped key", reply(R"({"n\u0061me":"a"})"), false);
    row("byte-order mark", "\xef\xbb\xbf" + reply(entry), false);
    row("not JSON", "<html></html>", false);
}

void ListingReadTest::replies()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, readInOnePass);

    // Each row runs under both rules with the same expectation, so whether a page is read in one
    // pass must not depend on the rule.
    for (const ListingRules::EntryRule &rule : {ListingRules::EntryRule(shareRootEntry),
                                                ListingRules::EntryRule(categoryEntry)}) {
        const std::optional<ListingRules::Page> read = ListingRules::readPage(text, rule);
        QCOMPARE(read.has_value(), readInOnePass);
        if (!read)
            continue;
        const std::optional<ListingRules::Page> general = generalPage(text, rule);
        QVERIFY2(general.has_value(), "the general reader does not read a page read in one pass");
        const QString different = differences(*read, *general);
        QVERIFY2(different.isEmpty(), qPrintable(different));
    }
}

// Pages a few random edits away from a box's page: whenever the one-pass reading answers, it is
// the general reading.
void ListingReadTest::mutatedPages()
{
    // The base mixes text and numbers, escapes, an entry the rule leaves out and a nested unknown
    // member, so that edits land in varied places.
    const QByteArray base = reply(
        R"({"fdelete":0,"gid":"0","id":7,"modtime":1765843200.0,"name":"a \u00e9.txt","path":"share\\a.txt",)"
        R"("size":12.5,"type":"doc","udelete":false,"uid":1000},{"fdelete":1,"id":8,"name":"b"},)"
        R"({"id":9,"name":"c","type":"dir","x":[null,{"y":1}]})");
    const QByteArray alphabet("{}[]\":,\\.-+eE0123456789tfnul ux");
    // The fixed seed repeats the same sequence on each run, so a failing round can be reproduced.
    QRandomGenerator random(51);
    int read = 0;
    for (int round = 0; round < 20000; ++round) {
        const QByteArray text = randomlyEdited(base, alphabet, random, 2);
        const std::optional<ListingRules::Page> page = ListingRules::readPage(text, shareRootEntry);
        // No answer is acceptable for an edited page, even where the general reader could read it.
        if (!page)
            continue;
        ++read;
        const std::optional<ListingRules::Page> general = generalPage(text, shareRootEntry);
        QVERIFY2(general.has_value(), text.constData());
        const QString different = differences(*page, *general);
        QVERIFY2(different.isEmpty(), qPrintable(different + QStringLiteral(" in ") + QString::fromUtf8(text)));
    }
    // Guards against a test that passes by comparing nothing: more than 1000 of the 20000 rounds
    // must have been read in one pass.
    QVERIFY2(read > 1000, qPrintable(QString::number(read)));
}

QTEST_GUILESS_MAIN(ListingReadTest)
#include "tst_listing_read.moc"
