// The two transfer stores against real SQLite files in a temporary folder.
#include "ClientFolders.h"
#include "TransfDB.h"
#include "UpDirErrorDB.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Checks what two singleton stores write into SQLite files: task rows with their resume points and
// ends in base.db, and per-file entries of a task in upbase.db. Apart from the session test, the
// tests share one temporary folder, and init() reopens the first user's tables and empties the
// task table before each test. Results are read back through the stores or through a second
// connection made by readColumn(). Writes of a running task carry the generation number taken
// while its table was open, and the store drops them once another table is open. The 27 blanks
// below are the exact gap the create statements contain.
const QString kBlanks(27, QLatin1Char(' '));

// Builds the 22 values in the column order of the task table, which is not the order of the
// parameters: area comes third here but last in the row, after endtime. The fixed values matter to
// later checks: sendsize, fsendsize, stopnum, percent and status start at "0", so another value
// read back was put there by a later write.
QStringList row(const QString &id, const QString &progresstype, const QString &area,
                const QString &history, const QString &endtime, const QString &srcpath = "/src/a")
{
    return {id, progresstype, "a.txt", srcpath, "share/a.txt", "0", "10", "0", "0", "", "0",
            history, "0", "0", "", "0", "0", "0", "0", "100", endtime, area};
}

// What a second reader of the file sees, as a test would check it by hand.
QStringList readColumn(const QString &file, const QString &sql)
{
    // The inner scopes destroy the query and the database handle before removeDatabase() runs,
    // because Qt warns and breaks the connection's queries if a handle is still alive then. The
    // list lives outside them so it can be returned. A file that can't be opened gives an empty
    // list, which callers catch by comparing sizes or contents.
    QStringList values;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reader"));
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(sql);
            while (query.next())
                values << query.value(0).toString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("reader"));
    return values;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for its namesake. The helpers stand in the plain private section so that they
// are not run as tests.
class TransferStoresTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void createTextsAreKeptAsWritten();
    void usersAndBoxesHaveTheirOwnTables();
    void unsafeTableNamesAreRefused();
    void quotesInPathsAreStoredAndFound();
    void historyListsAndClears_data();
    void historyListsAndClears();
    void failedFilesAreStoredOnce();
    void runningTaskWritesStayInOrder();
    void sourceIdentityGoesWithTheResumePoint();
    void storeOfAnEarlierVersionOpensWithoutIdentities();
    void newRunKeepsADoneRecord_data();
    void newRunKeepsADoneRecord();
    void writesOfASwitchedTableAreDropped();
    void closedStoreAnswersNothing();
    void sessionStoresLieInTheClientsFolder();

private:
    QString base() const { return m_dir.filePath(QStringLiteral("base.db")); }
    QString upbase() const { return m_dir.filePath(QStringLiteral("upbase.db")); }
    void openFor(const QString &key);

    // Deleted with its contents when the test object goes. Until then both files persist from test
    // to test, so tables made for other keys keep their rows unless a test clears them.
    QTemporaryDir m_dir;
};

void TransferStoresTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

// Switches both stores to the tables of one key, closing the former ones first; for "u1SN1" these
// are transferu1SN1 and uptransferu1SN1. A failing QVERIFY returns from this helper only, so the
// calling test is marked failed but still runs on.
void TransferStoresTest::openFor(const QString &key)
{
    TransfDB::instance()->closeDb();
    QVERIFY(TransfDB::instance()->initTable(key, "708394", base(), "transfer" + key));
    UpDirErrorDB::instance()->closeDb();
    QVERIFY(UpDirErrorDB::instance()->initTable(key, "708394", upbase(), "uptransfer" + key));
}

// Runs before each test function and before each data row. Only the task table is emptied: entries
// in upbase.db stay, so a test that counts those has to delete its own task id first.
void TransferStoresTest::init()
{
    openFor(QStringLiteral("u1SN1"));
    QVERIFY(TransfDB::instance()->deleteAll());
}

void TransferStoresTest::createTextsAreKeptAsWritten()
{
    // Reads the schema through the second connection while the store still has the file open. The
    // comparison is character for character, so a changed gap, a renamed column or a different
    // column order fails it.
    const QStringList sql = readColumn(base(), "select sql from sqlite_master where name = 'transferu1SN1'");
    QCOMPARE(sql.size(), 1);
    // SQLite keeps the statement as written, from "CREATE TABLE" on, without "if not exists".
    const QString expected =
        "CREATE TABLE \"transferu1SN1\"" + kBlanks + "(id varchar primary key," + kBlanks
        + "progresstype varchar," + kBlanks + "filename varchar," + kBlanks + "srcpath varchar,"
        + kBlanks + "tarpath varchar," + kBlanks + "sendsize varchar," + kBlanks
        + "allsize varchar," + kBlanks + "isdir varchar," + kBlanks + "stopnum varchar," + kBlanks
        + "stopfile varchar," + kBlanks + "ismove varchar," + kBlanks + "history varchar,"
        + kBlanks + "success varchar," + kBlanks + "status varchar," + kBlanks
        + "statustext varchar," + kBlanks + "percent varchar," + kBlanks + "pid varchar,"
        + kBlanks + "fsendsize varchar," + kBlanks + "fallsize varchar," + kBlanks
        + "cttime varchar," + kBlanks + "endtime varchar," + kBlanks + "area varchar)";
    QCOMPARE(sql.at(0), expected);

    const QStringList failed = readColumn(upbase(), "select sql from sqlite_master where name = 'uptransferu1SN1'");
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0), "CREATE TABLE \"uptransferu1SN1\"" + kBlanks
                               + "(dataid INTEGER primary key autoincrement," + kBlanks + "id varchar,"
                               + kBlanks + "area varchar," + kBlanks + "filename varchar," + kBlanks
                               + "srcpath varchar," + kBlanks + "tarpath varchar," + kBlanks
                               + "filesize varchar)");
    // WAL mode is recorded in the database file itself, so a fresh connection reports it although
    // it never set it.
    QCOMPARE(readColumn(base(), "PRAGMA journal_mode"), QStringList{"wal"});
}

void TransferStoresTest::usersAndBoxesHaveTheirOwnTables()
{
    // The second and third key each differ from the first in one part only, the user or the box.
    // All rows are written before any is read: if two keys shared a table, or deleteAll() reached
    // beyond the open one, a count in the second loop would not be 1.
    const QStringList keys{"u1SN1", "u2SN1", "u1SN2"};
    for (const QString &key : keys) {
        openFor(key);
        TransfDB::instance()->deleteAll();
        QVERIFY(TransfDB::instance()->insertRow(row("id-" + key, "0", "0", "0", "0")));
    }
    for (const QString &key : keys) {
        openFor(key);
        QList<QStringList> rows;
        TransfDB::instance()->selectUnfinished(rows);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).at(0), "id-" + key);
    }
}

void TransferStoresTest::unsafeTableNamesAreRefused()
{
    // A table name can't be bound as a query parameter, so it has to be checked before it goes
    // into the statement. The names cover a double quote that would end the quoted identifier, a
    // blank, a single quote and an empty name.
    const QStringList names{"transfer\"; drop table x; --", "transfer u1", "transfer'1", ""};
    for (const QString &name : names) {
        QVERIFY(!TransfDB::instance()->initTable("u", "708394", base(), name));
        // init() left a table open, so this also shows that a refused name does not leave the
        // previous table in use: inserts fail until a later initTable() succeeds.
        QVERIFY(!TransfDB::instance()->isOpen());
        QVERIFY(!TransfDB::instance()->insertRow(row("x", "0", "0", "0", "0")));
    }
    // Hyphen and underscore are accepted, and a good name opens the store again after the
    // refusals.
    QVERIFY(TransfDB::instance()->initTable("u", "708394", base(), "transfer-u_1"));
}

void TransferStoresTest::quotesInPathsAreStoredAndFound()
{
    const QString src = QStringLiteral("/home/o'brien/say \"hi\"; drop table x.txt");
    QVERIFY(TransfDB::instance()->insertRow(row("q1", "0", "0", "0", "0", src)));
    QStringList found;
    TransfDB::instance()->selectRow("q1", found);
    QCOMPARE(found.size(), TransfDB::kColumns);
    QCOMPARE(found.at(TransfDB::SrcPath), src);
    QVERIFY(TransfDB::instance()->contains("q1"));
    // Pasted into the statement as text, this id would turn the condition into id = 'q1' or
    // '1'='1', which is true for any row. Taken as a plain value it matches nothing.
    QVERIFY(!TransfDB::instance()->contains("q1' or '1'='1"));

    // The seven values follow the table's columns, with dataid first; it is left empty because
    // SQLite assigns it.
    const QStringList file{"", "task1", "0", "it's.txt", src, "share/it's \"x\".txt", "12"};
    QVERIFY(UpDirErrorDB::instance()->insertFile(file));
    QList<QStringList> rows;
    UpDirErrorDB::instance()->selectById("task1", rows);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).at(4), src);
    // Here the task id stands at index 0 instead of 1, while source and target path keep indexes 4
    // and 5. The row goes although the three values between are empty, so the stored name
    // "it's.txt" plays no part in the match.
    QVERIFY(UpDirErrorDB::instance()->deleteFile({"task1", "", "", "", src, "share/it's \"x\".txt"}));
    UpDirErrorDB::instance()->selectById("task1", rows);
    QVERIFY(rows.isEmpty());
}

void TransferStoresTest::historyListsAndClears_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("expected");  // ids, oldest end first
    // The expected order comes from the end times in the test below: 0 for up0-old, 200 for up1
    // and 300 for up0. The rows are inserted in a different order, so insertion order would not
    // pass.
    QTest::newRow("uploads") << 0 << QStringList{"up0-old", "up1", "up0"};
    QTest::newRow("downloads") << 1 << QStringList{"down3"};
    QTest::newRow("safebox uploads") << 2 << QStringList{"sup"};
    QTest::newRow("safebox downloads") << 3 << QStringList{"sdown"};
    QTest::newRow("no such list") << 4 << QStringList{};
}

void TransferStoresTest::historyListsAndClears()
{
    QFETCH(int, kind);
    QFETCH(QStringList, expected);
    TransfDB *store = TransfDB::instance();
    // The lists are told apart by progresstype and area together: up1 and sup both have type 1,
    // but area 1 puts the first among the uploads and area 2 puts the second among the safebox
    // uploads. A history value of "0" keeps "listed" out of them, and area 7 keeps "odd-area" out.
    QVERIFY(store->insertRow(row("up0", "0", "0", "1", "300")));
    QVERIFY(store->insertRow(row("up0-old", "0", "0", "1", "0")));
    QVERIFY(store->insertRow(row("up1", "1", "1", "1", "200")));
    QVERIFY(store->insertRow(row("down3", "3", "0", "1", "200")));
    QVERIFY(store->insertRow(row("sup", "1", "2", "1", "200")));
    QVERIFY(store->insertRow(row("sdown", "2", "2", "1", "200")));
    QVERIFY(store->insertRow(row("listed", "0", "0", "0", "0")));
    QVERIFY(store->insertRow(row("odd-area", "0", "7", "1", "0")));

    QList<QStringList> rows;
    store->selectHistory(kind, rows);
    QStringList ids;
    for (const QStringList &r : rows)
        ids << r.at(0);
    QCOMPARE(ids, expected);

    // Kind 4 has no clear of its own, so it counts as cleared and its list must simply stay empty.
    const bool cleared = kind == 0   ? store->deleteFinishedUploads()
                         : kind == 1 ? store->deleteFinishedDownloads()
                         : kind == 2 ? store->deleteFinishedSafeboxUploads()
                         : kind == 3 ? store->deleteFinishedSafeboxDownloads()
                                     : true;
    QVERIFY(cleared);
    store->selectHistory(kind, rows);
    QVERIFY(rows.isEmpty());
    // Listed rows and rows of no list survive every clear.
    QVERIFY(store->contains("listed"));
    QVERIFY(store->contains("odd-area"));
}

void TransferStoresTest::failedFilesAreStoredOnce()
{
    UpDirErrorDB *store = UpDirErrorDB::instance();
    // init() does not empty this table, so leftovers of the task id are removed before rows are
    // counted.
    store->deleteById("t");
    const QStringList a{"", "t", "2", "a.txt", "/l/a.txt", "box/a.txt", "3000000000"};
    const QStringList b{"", "t", "2", "b.txt", "/l/b.txt", "box/b.txt", "5"};
    QVERIFY(store->insertFile(a));
    // The second insert of the same file succeeds without adding a row, which is why three
    // successful inserts give two rows below. A list with too few values is refused.
    QVERIFY(store->insertFile(a));
    QVERIFY(store->insertFile(b));
    QVERIFY(!store->insertFile(QStringList{"", "t"}));
    QList<QStringList> rows;
    store->selectById("t", rows);
    QCOMPARE(rows.size(), 2);
    // The entry for b is the newest, so its dataid is the highest in use. With a plain integer
    // primary key SQLite could hand that number out again: if a had 1 and b had 2, a reinserted b
    // would get 2. With autoincrement it gets a number above 2.
    const int firstDataId = rows.at(1).at(0).toInt();
    QVERIFY(store->deleteFile({"t", "", "", "", "/l/b.txt", "box/b.txt"}));
    QVERIFY(store->insertFile(b));
    store->selectById("t", rows);
    QCOMPARE(rows.size(), 2);
    QVERIFY(rows.at(1).at(0).toInt() > firstDataId);  // dataid is never reused

    QMap<QString, int> areas;
    store->selectTaskAreas(areas);
    QCOMPARE(areas.value("t"), 2);
    QVERIFY(store->deleteById("t"));
    // Emptied by hand, so the next check does not rest on whether selectTaskAreas() clears the map
    // it is given.
    areas.clear();
    store->selectTaskAreas(areas);
    QVERIFY(!areas.contains("t"));
}

void TransferStoresTest::runningTaskWritesStayInOrder()
{
    TransfDB *store = TransfDB::instance();
    // Taken once while the table is open and passed with each write of the run, as a running task
    // would do; a number from before a table switch is refused.
    const quint64 generation = store->generation();
    QVERIFY(store->writeNewRow(generation, row("run", "1", "0", "0", "0")));
    // A burst of progress writes, then the end: the end is never overtaken, and no progress
    // write touches the end's columns.
    for (int i = 1; i <= 200; ++i) {
        store->postResumePoint(generation, "run", i * 10, i, QStringLiteral("pid-%1").arg(i),
                               QStringLiteral("%1:2:3:4").arg(i));
        store->postDoneBytes(generation, "run", i * 100);
    }
    QVERIFY(store->recordEnd(generation, "run", 1, QString(), false));
    QStringList r;
    store->selectRow("run", r);
    QCOMPARE(r.at(TransfDB::History), "1");
    QCOMPARE(r.at(TransfDB::Status), "1");
    // The values are those of the last pass, i = 200: 200 * 10 = 2000 for the resume point and 200
    // * 100 = 20000 for the done bytes. Reading them after recordEnd() shows that the posted
    // writes were not lost behind the end.
    QCOMPARE(r.at(TransfDB::FSendSize), "2000");
    QCOMPARE(r.at(TransfDB::StopNum), "200");
    QCOMPARE(r.at(TransfDB::Pid), "pid-200");
    QCOMPARE(r.at(TransfDB::SendSize), "20000");
    // row() wrote "0" here, so an empty value means the run blanked it. QCOMPARE treats a null and
    // an empty QString as equal. The end time below likewise started at "0".
    QCOMPARE(r.at(TransfDB::Percent), QString());
    QVERIFY(r.at(TransfDB::EndTime).toLongLong() > 0);

    // A paused run stays listed.
    QVERIFY(store->writeNewRow(generation, row("paused", "0", "0", "0", "0")));
    // The last argument marks a pause: it leaves history at "0", so the row stays among the
    // unfinished ones, whereas the end above, with false, moved its row to the history.
    QVERIFY(store->recordEnd(generation, "paused", 2, QString(), true));
    store->selectRow("paused", r);
    QCOMPARE(r.at(TransfDB::History), "0");
    QCOMPARE(r.at(TransfDB::Status), "2");
    // The end of a task without a row writes nothing.
    QVERIFY(!store->recordEnd(generation, "ghost", 4, "x", false));
    QVERIFY(!store->contains("ghost"));
    // An idle task taken off its queue.
    QVERIFY(store->markRemoved("paused"));
    store->selectRow("paused", r);
    QCOMPARE(r.at(TransfDB::History), "1");
    QCOMPARE(r.at(TransfDB::Status), "3");
}

void TransferStoresTest::sourceIdentityGoesWithTheResumePoint()
{
    TransfDB *store = TransfDB::instance();
    const quint64 generation = store->generation();
    QVERIFY(store->writeNewRow(generation, row("up", "0", "0", "0", "0")));
    QCOMPARE(store->selectSourceIdentity("up"), QString());
    store->postResumePoint(generation, "up", 4194304, 0, "pid-1", "100:2:3:4");
    // Asked for right after the post, so a read has to see writes posted before it. The first
    // number of the post becomes fsendsize and the last text the identity, and the directory
    // variant replaces both.
    QCOMPARE(store->selectSourceIdentity("up"), "100:2:3:4");
    store->postDirResumePoint(generation, "up", 8388608, 1, "pid-2", "/src/b", 200, "200:5:6:7");
    QCOMPARE(store->selectSourceIdentity("up"), "200:5:6:7");
    QStringList r;
    store->selectRow("up", r);
    // The row keeps its usual number of columns: the identity is fetched by its own call and is
    // not part of what selectRow() returns.
    QCOMPARE(r.size(), TransfDB::kColumns);
    QCOMPARE(r.at(TransfDB::FSendSize), "8388608");
    QCOMPARE(r.at(TransfDB::Pid), "pid-2");
    // A fresh start of the task has no point, and no identity to go with one.
    QVERIFY(store->writeNewRow(generation, row("up", "0", "0", "0", "0")));
    QCOMPARE(store->selectSourceIdentity("up"), QString());
    // Gives the restarted task an identity again, so that the delete has one to remove; otherwise
    // the check after it would pass without proving anything.
    store->postResumePoint(generation, "up", 4194304, 0, "pid-3", "300:1:1:1");
    QVERIFY(store->deleteById("up"));
    QCOMPARE(store->selectSourceIdentity("up"), QString());
    // Another user's table has identities of its own.
    QVERIFY(store->insertRow(row("kept", "0", "0", "0", "0")));
    store->postResumePoint(generation, "kept", 10, 0, "pid-k", "10:1:1:1");
    openFor(QStringLiteral("u2SN1"));
    QCOMPARE(TransfDB::instance()->selectSourceIdentity("kept"), QString());
    // Returning to the first table finds the identity still there, so it outlives closing and
    // reopening the store.
    openFor(QStringLiteral("u1SN1"));
    QCOMPARE(TransfDB::instance()->selectSourceIdentity("kept"), "10:1:1:1");
}

// A store written before identities were kept: its table opens as it is, its rows are all
// there, and the paused upload in it has no identity, so its resume starts the file over.
void TransferStoresTest::storeOfAnEarlierVersionOpensWithoutIdentities()
{
    const QString file = m_dir.filePath(QStringLiteral("earlier.db"));
    {
        // The connection has its own name and scope, and is removed before the store opens the
        // file, so that the store meets a finished file nobody else holds.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("earlier"));
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral(
            "create table \"transferu7SN7\" (id varchar primary key, progresstype varchar, "
            "filename varchar, srcpath varchar, tarpath varchar, sendsize varchar, allsize varchar, "
            "isdir varchar, stopnum varchar, stopfile varchar, ismove varchar, history varchar, "
            "success varchar, status varchar, statustext varchar, percent varchar, pid varchar, "
            "fsendsize varchar, fallsize varchar, cttime varchar, endtime varchar, area varchar)")));
        // A paused upload: history is '0' and status '2', with 8388608 bytes of the file behind
        // its resume point. The values stand in column order.
        QVERIFY(query.exec(QStringLiteral(
            "insert into \"transferu7SN7\" values('paused', '0', 'a.txt', '/src/a', 'share/a.txt', "
            "'8388608', '20000000', '0', '0', '', '0', '0', '0', '2', '', '0', 'pid-old', "
            "'8388608', '0', '100', '0', '0')")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("earlier"));

    TransfDB *store = TransfDB::instance();
    store->closeDb();
    QVERIFY(store->initTable(QStringLiteral("u7SN7"), "708394", file, QStringLiteral("transferu7SN7")));
    QList<QStringList> rows;
    store->selectUnfinished(rows);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).at(TransfDB::Pid), "pid-old");
    QCOMPARE(rows.at(0).at(TransfDB::FSendSize), "8388608");
    QCOMPARE(store->selectSourceIdentity("paused"), QString());
    // The old row takes a new resume point, one step of 4194304 bytes further on, and from then on
    // has an identity.
    store->postResumePoint(store->generation(), "paused", 12582912, 0, "pid-old", "20000000:1:2:3");
    QCOMPARE(store->selectSourceIdentity("paused"), "20000000:1:2:3");
    // The task table keeps the layout the earlier version wrote.
    const QStringList sql = readColumn(file, "select sql from sqlite_master where name = 'transferu7SN7'");
    QCOMPARE(sql.size(), 1);
    QVERIFY(!sql.at(0).contains(QLatin1String("srcstamp")));
    store->closeDb();
    openFor(QStringLiteral("u1SN1"));
}

void TransferStoresTest::newRunKeepsADoneRecord_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<bool>("kept");
    QTest::newRow("done") << 1 << false << true;
    QTest::newRow("cancelled") << 3 << false << false;
    QTest::newRow("failed") << 4 << false << false;
    QTest::newRow("paused") << 2 << true << false;
}

// The same file queued again starts a fresh row under the same id: an earlier run that ended
// done stays in the history list beside it, twice over; any other earlier row is that run itself.
void TransferStoresTest::newRunKeepsADoneRecord()
{
    QFETCH(int, status);
    QFETCH(bool, paused);
    QFETCH(bool, kept);
    TransfDB *store = TransfDB::instance();
    QVERIFY(store->deleteAll());
    const quint64 generation = store->generation();
    // Three runs under one id. With status 1, starting run 2 sets the record of run 1 aside under
    // a new id, and starting run 3 does the same for run 2, which leaves 3 rows. With the other
    // statuses the new row replaces the old one, which leaves 1.
    for (int run = 1; run <= 3; ++run) {
        QVERIFY(store->writeNewRow(generation, row("again", "0", "0", "0", "0")));
        QStringList fresh;
        store->selectRow("again", fresh);
        QCOMPARE(fresh.at(TransfDB::History), "0");
        QVERIFY(store->recordEnd(generation, "again", status, QString(), paused));
    }
    QList<QStringList> history;
    store->selectHistory(0, history);
    QList<QStringList> listed;
    store->selectUnfinished(listed);
    QCOMPARE(history.size() + listed.size(), kept ? 3 : 1);
    QStringList ids;
    // Both lists are joined because a paused run ends up among the unfinished rows, the others in
    // the history.
    const QList<QStringList> all = history + listed;
    for (const QStringList &r : all)
        ids << r.at(TransfDB::Id);
    QVERIFY2(ids.contains("again"), qPrintable(ids.join(',')));
    if (kept) {
        ids.removeAll("again");
        QCOMPARE(ids.size(), 2);
        // Since id is the primary key, the records set aside need ids that differ from "again" and
        // from each other; they are the old id, a "#" and something distinct.
        QVERIFY2(ids.at(0) != ids.at(1) && ids.at(0).startsWith("again#") && ids.at(1).startsWith("again#"),
                 qPrintable(ids.join(',')));
        // Each kept record is its own: deleting one leaves the others.
        QVERIFY(store->deleteById(ids.at(0)));
        store->selectHistory(0, history);
        QCOMPARE(history.size(), 2);
    }
}

void TransferStoresTest::writesOfASwitchedTableAreDropped()
{
    TransfDB *store = TransfDB::instance();
    const quint64 old = store->generation();
    QVERIFY(store->writeNewRow(old, row("late", "0", "0", "0", "0")));
    openFor(QStringLiteral("u9SN9"));
    store->deleteAll();
    // The new table gets a row with the same id on purpose: a late write that slipped through
    // would land on it and change the "0" values checked below. Without that row it could vanish
    // unnoticed.
    QVERIFY(store->insertRow(row("late", "0", "0", "0", "0")));
    store->postResumePoint(old, "late", 999, 9, "stale", "1:2:3:4");
    // The posted write above is dropped without a sign, while these two calls report the refusal
    // by returning false.
    QVERIFY(!store->recordEnd(old, "late", 1, QString(), false));
    QVERIFY(!store->writeNewRow(old, row("other", "0", "0", "0", "0")));
    QStringList r;
    store->selectRow("late", r);
    QCOMPARE(r.at(TransfDB::FSendSize), "0");
    QCOMPARE(r.at(TransfDB::History), "0");
    QVERIFY(!store->contains("other"));
}

void TransferStoresTest::closedStoreAnswersNothing()
{
    TransfDB *store = TransfDB::instance();
    QVERIFY(store->insertRow(row("kept", "0", "0", "0", "0")));
    store->closeDb();
    QVERIFY(!store->insertRow(row("x", "0", "0", "0", "0")));
    QVERIFY(!store->execute("select 1"));
    QVERIFY(!store->contains("kept"));
    // The two reads treat the caller's list differently when there is no answer:
    // selectUnfinished() empties it, selectRow() leaves it as it was. A caller of selectRow()
    // therefore has to start with an empty list to recognise a missing row.
    QList<QStringList> rows{{"stale"}};
    store->selectUnfinished(rows);
    QVERIFY(rows.isEmpty());
    QStringList untouched{"mine"};
    store->selectRow("kept", untouched);
    QCOMPARE(untouched, QStringList{"mine"});
    UpDirErrorDB::instance()->closeDb();
    // The list has all seven values, so the refusal comes from the closed store and not from its
    // length.
    QVERIFY(!UpDirErrorDB::instance()->insertFile({"", "t", "0", "a", "/a", "b/a", "1"}));
}

void TransferStoresTest::sessionStoresLieInTheClientsFolder()
{
    // Called while init()'s table is still open, so the call itself has to switch tables. The name
    // is the prefix, the user and the box serial run together.
    QVERIFY(TransfDB::instance()->openForSession("10001", "NVX2024"));
    QVERIFY(UpDirErrorDB::instance()->openForSession("10001", "NVX2024"));
    QCOMPARE(TransfDB::instance()->tableName(), "transfer10001NVX2024");
    QCOMPARE(UpDirErrorDB::instance()->tableName(), "uptransfer10001NVX2024");
    QVERIFY(TransfDB::instance()->insertRow(row("s1", "0", "0", "0", "0")));
    const QString folder = ClientFolders::dbPath();
    // Expects exactly one row in a table this test does not empty first, so rows already lying in
    // that folder would fail it.
    QCOMPARE(readColumn(folder + "/base.db", "select id from \"transfer10001NVX2024\""), QStringList{"s1"});
    QVERIFY(QFileInfo::exists(folder + "/upbase.db"));
    // A serial that would change the statement is refused, and the store stays closed.
    QVERIFY(!TransfDB::instance()->openForSession("10001", "X\"; drop table t; --"));
    QVERIFY(!TransfDB::instance()->insertRow(row("s2", "0", "0", "0", "0")));
}

// Runs under a QCoreApplication without a GUI, which Qt needs to load the SQLite driver plugin.
// The moc file is included after it because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TransferStoresTest)
#include "tst_TransferStores.moc"
