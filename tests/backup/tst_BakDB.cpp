// The backup record store against a real SQLite file in a temporary folder.
#include "BakDB.h"
#include "BackupIdentity.h"
#include "BackupRules.h"
#include "ClientFolders.h"
#include "DebugLog.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The table's create text uses this run of 27 blanks as its only layout: one run before the
// opening parenthesis and one before each column after the first. With 15 columns that makes 1 +
// 14 = 15 runs.
const QString kBlanks(27, QLatin1Char(' '));
// Passed to initTable() and also pasted into the raw SQL of the tests below. The companion tables
// are reached by adding "_stamp" or "_digest" to it, so all of them follow a change of this name.
const QString kTable = QStringLiteral("baktransferu1SN1");

// Builds a full row in column order, since insertRecord() takes values by position and refuses a
// list of another length. The fixed values are what later checks count on: slot "001", size "10",
// status "1", ctime "100" and pid "p1". With the default success the row reads as a finished
// upload once history is "1"; queued rows pass "0" for history, etime and success.
QStringList fileRow(const QString &id, const QString &history, const QString &etime,
                    const QString &success = QStringLiteral("1"))
{
    return {id, "001", "a.txt", "/src/a.txt", "backup/U/备份/src/a.txt", "0", "10", "0",
            history, success, "1", "", "100", etime, "p1"};
}

// Reads the first column of a query through a connection of its own, so a test sees what has
// reached the database file and not what the store reports about itself. A file that won't open
// and a statement that fails both give an empty list; stampRows() relies on that to recognise a
// missing table.
QStringList readColumn(const QString &file, const QString &sql)
{
    QStringList values;
    {
        // The inner block ends the lives of the database handle and the query before
        // removeDatabase() is called. Qt warns that a connection is still in use if a handle to it
        // is alive at that point, and the fixed name "reader" has to be free again for the next
        // call.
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

// Starts from an empty list because getRecord() leaves its argument alone when it finds nothing.
// An empty result therefore means that there is no row with this id.
QStringList record(const QString &id)
{
    QStringList row;
    BakDB::instance()->getRecord(row, id);
    return row;
}

// Whole seconds, the unit of the ctime and etime columns, so results can be compared with stored
// times directly.
qint64 now()
{
    return QDateTime::currentSecsSinceEpoch();
}

} // namespace

// All tests work on the one store that BakDB::instance() returns. Qt Test runs the slots in the
// order they are declared, with initTestCase() once at the start and init() before each test and
// each of its data rows. A test may therefore leave the store closed, refused or opened on another
// file: init() brings it back to an empty table.
class BakDBTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void createTextIsKeptAsWritten();
    void emptyTable();
    void historyPagesNewestFirst();
    void folderRowsAreSavedAndReset();
    void rowsReadTogetherAreTheRowsReadOneByOne_data();
    void rowsReadTogetherAreTheRowsReadOneByOne();
    void folderStatusKeepsTheEndTime_data();
    void folderStatusKeepsTheEndTime();
    void recordStatusFinishesARecord();
    void cleanTimeLivesInTheSummaryRow();
    void deleteFinishedKeepsTheRest();
    void updateOfAMissingIdChangesNothing();
    void quotesAreStoredAsGiven();
    void unsafeTableNamesAreRefused_data();
    void unsafeTableNamesAreRefused();
    void lateSizeWriteKeepsTheOutcome();
    void handedInFolderWritesLeaveTheRowsOfOneAtATime();
    void uploadStartOfAFileWritesItsRow_data();
    void uploadStartOfAFileWritesItsRow();
    void slotStatesAgreeWithTheRows_data();
    void slotStatesAgreeWithTheRows();
    void slotStatesFindEveryIdAndNoOther();
    void slotStatesReadOnlyRecordIds_data();
    void slotStatesReadOnlyRecordIds();
    void folderDigestsAgreeWithTheWholeKey();
    void comparedValuesAreLogged();
    void perFileLineInTheLog_data();
    void perFileLineInTheLog();
    void closedStoreAnswersNotOpen();
    void sessionStoreLiesInTheClientsFolder();
    void stampsFollowTheirRecords();
    void storeWithoutStampsOpensAndGetsThem();
    void digestsCountOnlyBesideTheirStamps();
    void aFilesDigestIsOfTheFileStatShowed();
    void backedUpOnlyWhenTheFileIsWhatWasSent_data();
    void backedUpOnlyWhenTheFileIsWhatWasSent();
    void clearedHistoryAndChangedSetKeepWhatTheBoxHolds();

private:
    // The same path for the whole run, so the tables outlive a single test and a store that is
    // closed and opened again finds its earlier rows.
    QString file() const { return m_dir.filePath(QStringLiteral("bakbase.db")); }
    // Removes the folder and the database in it when the test object is destroyed.
    QTemporaryDir m_dir;
};

// Pins the answers of a store that has not been opened yet. It can do so only here, because init()
// does not run before initTestCase() and from the first init() on the store has been opened.
void BakDBTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Before any open (init() opens the store for every test).
    BakDB *store = BakDB::instance();
    // fileRow() and the literal rows in the tests below supply exactly this many values.
    QCOMPARE(BakDB::columnCount(), 15);
    // -1 stands for "not open" and differs from the 0 of an open but empty table, which
    // emptyTable() checks.
    QCOMPARE(store->historyCount(), -1);
    // Has to be announced before the call that logs it. Qt Test also fails the test if the
    // announced message does not come, so this line checks that executeSql() reports the closed
    // store.
    QTest::ignoreMessage(QtDebugMsg, "No Connection.");
    QVERIFY(!store->executeSql("select 1"));
    QVERIFY(!store->insertRecord(fileRow("a", "1", "5")));
    QVERIFY(!store->saveFolder("001", "/x/", "backup/U/备份/"));
    // The read calls treat their output differently on a closed store: getRecord() leaves the
    // caller's list as it was, while getHistoryPage() empties it. A caller who reuses a list
    // across getRecord() calls would keep the old row.
    QStringList untouched{"mine"};
    store->getRecord(untouched, "a");
    QCOMPARE(untouched, QStringList{"mine"});
    // Two ids asked give two empty rows, so that answers can still be matched to ids by position
    // when nothing could be read.
    QCOMPARE(store->getRecords({"001", "a"}), (QList<QStringList>{{}, {}}));
    QList<QStringList> page{{"stale"}};
    store->getHistoryPage(page, 0, 10);
    QVERIFY(page.isEmpty());
    QCOMPARE(store->getFolderPath("001"), QString());
    QCOMPARE(store->getEtime("001"), 0);
    QCOMPARE(store->getCleanTime(), 0);
}

// Closing first makes each test begin with a fresh opening, whatever the one before did to the
// store. deleteAll() then clears what the database file still holds from earlier tests; without
// it, counts such as the 250 in historyPagesNewestFirst() would include foreign rows.
void BakDBTest::init()
{
    BakDB *store = BakDB::instance();
    store->closeDb();
    QVERIFY(store->initTable("u1SN1", "708394", file(), kTable));
    QVERIFY(store->deleteAll());
}

void BakDBTest::createTextIsKeptAsWritten()
{
    // SQLite keeps the text of the create statement in sqlite_master, so the comparison below
    // covers spacing, quoting, column order and types. Any change of layout in the store's
    // statement shows up here, even one that would give an equivalent table.
    const QStringList sql =
        readColumn(file(), "select sql from sqlite_master where type = 'table' and name = '" + kTable + "'");
    QCOMPARE(sql.size(), 1);
    const QString expected =
        "CREATE TABLE \"" + kTable + "\"" + kBlanks + "(id varchar primary key," + kBlanks
        + "progresstype varchar," + kBlanks + "filename varchar," + kBlanks + "srcpath varchar,"
        + kBlanks + "tarpath varchar," + kBlanks + "sendsize varchar," + kBlanks
        + "allsize varchar," + kBlanks + "dir varchar," + kBlanks + "history varchar," + kBlanks
        + "success varchar," + kBlanks + "status varchar," + kBlanks + "statustext varchar,"
        + kBlanks + "ctime varchar," + kBlanks + "etime varchar," + kBlanks + "pid varchar)";
    QCOMPARE(sql.at(0), expected);
    // Guards the expected text itself: a run that was lengthened or joined to another by mistake
    // would change the count from 15.
    QCOMPARE(expected.count(kBlanks), 15);
    // The record view's paging has its index.
    QCOMPARE(readColumn(file(), "select sql from sqlite_master where type = 'index' and tbl_name = '" + kTable + "' and sql is not null").size(), 1);
    // The write-ahead mode is recorded in the database file, which is why a second connection can
    // ask for it.
    QCOMPARE(readColumn(file(), "PRAGMA journal_mode"), QStringList{"wal"});
}

// An open store without rows answers with zeros and empty values, not with failures. A folder slot
// that was not saved reads as path "" and status 0, the same as a saved slot whose status is 0, so
// getStatus() can't tell a caller whether the row exists.
void BakDBTest::emptyTable()
{
    BakDB *store = BakDB::instance();
    QCOMPARE(store->historyCount(), 0);
    QList<QStringList> page;
    store->getHistoryPage(page, 0, 200);
    QVERIFY(page.isEmpty());
    QCOMPARE(store->getFolderPath("001"), QString());
    QCOMPARE(store->getStatus("001"), 0);
}

// Record fN ends at 1700000000 + N, so a higher number is newer. The queued record has history "0"
// and the folder row is saved with history "0"; neither may appear in the count or the pages.
void BakDBTest::historyPagesNewestFirst()
{
    BakDB *store = BakDB::instance();
    for (int i = 0; i < 250; ++i)
        QVERIFY(store->insertRecord(fileRow(QString("f%1").arg(i), "1", QString::number(1700000000 + i))));
    QVERIFY(store->insertRecord(fileRow("queued", "0", "0", "0")));
    QVERIFY(store->saveFolder("001", "/x/", "backup/U/备份/"));
    QCOMPARE(store->historyCount(), 250);
    QList<QStringList> page;
    store->getHistoryPage(page, 0, 200);
    QCOMPARE(page.size(), 200);
    QCOMPARE(page.first().at(BakDB::Id), "f249");
    // Newest first, 200 rows from f249 reach down to f(249 - 199) = f50.
    QCOMPARE(page.last().at(BakDB::Id), "f50");
    QCOMPARE(page.first().size(), 15);
    // The second argument is a number of rows to skip, not a page number: skipping 200 of the 250
    // leaves f49 to f0. The list still holds the first page here, so a size of 50 also shows that
    // the call replaces the content and does not append to it.
    store->getHistoryPage(page, 200, 200);
    QCOMPARE(page.size(), 50);
    QCOMPARE(page.first().at(BakDB::Id), "f49");
    QCOMPARE(page.last().at(BakDB::Id), "f0");
}

void BakDBTest::rowsReadTogetherAreTheRowsReadOneByOne_data()
{
    // Ids in "saved" become slot rows through saveFolder(), except "a", which becomes a file
    // record. Ids that are in "asked" but not in "saved" must come back as empty rows at their own
    // position.
    QTest::addColumn<QStringList>("saved");  // slot rows saved first
    QTest::addColumn<QStringList>("asked");
    QTest::newRow("five slots, all saved") << QStringList{"001", "002", "003", "004", "005"}
                                           << QStringList{"001", "002", "003", "004", "005"};
    QTest::newRow("five slots, two saved") << QStringList{"001", "003"}
                                           << QStringList{"001", "002", "003", "004", "005"};
    QTest::newRow("none saved") << QStringList{} << QStringList{"001", "002", "003", "004", "005"};
    // The answer follows the order of the question and repeats itself for a repeated id: "005"
    // fills both the first and the last position, and the unsaved "001" leaves an empty row
    // between them.
    QTest::newRow("asked out of order and twice") << QStringList{"002", "005"}
                                                  << QStringList{"005", "001", "002", "005"};
    QTest::newRow("file record and summary row") << QStringList{"000", "a"}
                                                 << QStringList{"a", "000", "b"};
    QTest::newRow("nothing asked") << QStringList{"001"} << QStringList{};
}

// Compares getRecords() with getRecord() id by id, for a mix of present, missing, repeated and
// unordered ids.
void BakDBTest::rowsReadTogetherAreTheRowsReadOneByOne()
{
    QFETCH(QStringList, saved);
    QFETCH(QStringList, asked);
    BakDB *store = BakDB::instance();
    for (const QString &id : saved) {
        if (id == QLatin1String("a"))
            QVERIFY(store->insertRecord(fileRow("a", "1", "500")));
        else
            QVERIFY(store->saveFolder(id, "/home/a/" + id + "/", "backup/U/备份/"));
    }
    // A write handed in just before is seen, as by a read of its own.
    store->writeFolderStatus(store->generation(), "001", "/home/a/001/", "backup/U/备份/", 77, 1,
                             "handed in");
    // The status write above was handed in and not waited for, so the read has to include writes
    // that are still pending. In the data rows where slot "001" was not saved, the same write must
    // not create it; the emptiness check in the loop covers that.
    const QList<QStringList> together = store->getRecords(asked);
    QCOMPARE(together.size(), asked.size());
    for (int i = 0; i < asked.size(); ++i) {
        QCOMPARE(together.at(i), record(asked.at(i)));
        QCOMPARE(together.at(i).isEmpty(), !saved.contains(asked.at(i)));
    }
    // The guard keeps indexOf() from giving -1, which at() can't take, in the data rows that don't
    // ask for slot "001".
    if (saved.contains("001") && asked.contains("001"))
        QCOMPARE(together.at(asked.indexOf("001")).at(BakDB::StatusText), "handed in");
}

// Follows one slot row through save, status and second save. Saving means starting over: it
// replaces the paths and sets the outcome back to zero, and does not merge with what an earlier
// run left.
void BakDBTest::folderRowsAreSavedAndReset()
{
    BakDB *store = BakDB::instance();
    // Taken before the save, so the creation time must be at or after it, however long the save
    // takes.
    const qint64 before = now();
    QVERIFY(store->saveFolder("002", "/home/a/Photos/", "backup/U/备份/"));
    QStringList row = record("002");
    QCOMPARE(row.mid(0, 12), (QStringList{"002", "1", "", "/home/a/Photos/", "backup/U/备份/", "0", "0", "0", "0", "0", "0", ""}));
    QVERIFY(row.at(BakDB::CTime).toLongLong() >= before);
    // Columns 13 and 14, the end time and the pid; column 12 is the creation time and was checked
    // on its own because it depends on the clock.
    QCOMPARE(row.mid(13), (QStringList{"0", "0"}));
    QCOMPARE(store->getFolderPath("002"), "/home/a/Photos/");
    QCOMPARE(store->getTargetPath("002"), "backup/U/备份/");

    QVERIFY(store->setFolderStatus("002", "/home/a/Photos/", "backup/U/备份/", 1234, 1, "done"));
    QCOMPARE(store->getStatus("002"), 1);
    QCOMPARE(record("002").at(BakDB::StatusText), "done");
    // Saving again resets status, text, end time and pid.
    QVERIFY(store->saveFolder("002", "/home/a/Pictures/", "backup/U/备份/"));
    row = record("002");
    QCOMPARE(row.at(BakDB::SrcPath), "/home/a/Pictures/");
    QCOMPARE(row.at(BakDB::Status), "0");
    QCOMPARE(row.at(BakDB::StatusText), "");
    QCOMPARE(row.at(BakDB::ETime), "0");
    QCOMPARE(row.at(BakDB::Pid), "0");
    // The etime column holds "0" after a save, yet getEtime() gives the creation time: it falls
    // back to ctime while no end time is set. Code that needs to know whether an end was recorded
    // must read the column itself.
    QCOMPARE(store->getEtime("002"), row.at(BakDB::CTime).toLongLong());
}

// An end time of 0 given to setFolderStatus() means "none given", not the year 1970. What is
// stored then depends on what the row already holds, which is what these three cases separate.
void BakDBTest::folderStatusKeepsTheEndTime_data()
{
    QTest::addColumn<QString>("etimeBefore");
    QTest::addColumn<qint64>("etimeGiven");
    QTest::addColumn<QString>("expected");  // "ctime" for the row's ctime
    QTest::newRow("given") << "500" << qint64(900) << "900";
    QTest::newRow("0 keeps etime") << "500" << qint64(0) << "500";
    QTest::newRow("0 without etime takes ctime") << "0" << qint64(0) << "ctime";
}

// The row starts with ctime 77. Given 0, an existing end time of 500 stays; with an end time of
// "0" the row's old ctime is taken over, so etime becomes 77. The same write also renews ctime, so
// the old value has to be read before it is replaced, or etime would become the current time.
void BakDBTest::folderStatusKeepsTheEndTime()
{
    QFETCH(QString, etimeBefore);
    QFETCH(qint64, etimeGiven);
    QFETCH(QString, expected);
    BakDB *store = BakDB::instance();
    QVERIFY(store->insertRecord({"003", "1", "", "/x/", "r/", "0", "0", "0", "0", "0", "1", "", "77", etimeBefore, "0"}));
    QVERIFY(store->setFolderStatus("003", "/y/", "r2/", etimeGiven, 0, "t"));
    const QStringList row = record("003");
    QCOMPARE(row.at(BakDB::ETime), expected == "ctime" ? QString("77") : expected);
    QCOMPARE(row.at(BakDB::SrcPath), "/y/");
    QCOMPARE(row.at(BakDB::Status), "0");
    // The status write renewed ctime from 77 to the present. The five seconds allow for a slow run
    // between the write and this line.
    QVERIFY(row.at(BakDB::CTime).toLongLong() >= now() - 5);
    // A missing slot gets nothing written.
    QVERIFY(store->setFolderStatus("004", "/y/", "r2/", 5, 1, ""));
    // The call for the missing slot still returns true: it updates and does not insert, and
    // finding no row is no failure. setRecordStatus() answers differently and gives false for a
    // missing id.
    QVERIFY(record("004").isEmpty());
}

// Closes a file record by hand: status, text and end time are taken as given, and history becomes
// "1", which moves the record into the history. The pid stays that of the upload.
void BakDBTest::recordStatusFinishesARecord()
{
    BakDB *store = BakDB::instance();
    QVERIFY(!store->setRecordStatus("missing", 3, "取消", 99));
    QVERIFY(record("missing").isEmpty());
    QVERIFY(store->insertRecord(fileRow("r", "0", "0", "0")));
    QVERIFY(store->setRecordStatus("r", 3, "取消", 99));
    const QStringList row = record("r");
    QCOMPARE(row.at(BakDB::History), "1");
    QCOMPARE(row.at(BakDB::Status), "3");
    QCOMPARE(row.at(BakDB::StatusText), "取消");
    QCOMPARE(row.at(BakDB::ETime), "99");
    QCOMPARE(row.at(BakDB::Pid), "p1");
}

// Row "000" must exist before a clean time can be kept; without it setCleanTime() gives false and
// the time reads as 0. A later status write to that row sets the clean time back to 0, so the
// order of the two calls matters to a caller.
void BakDBTest::cleanTimeLivesInTheSummaryRow()
{
    BakDB *store = BakDB::instance();
    QVERIFY(!store->setCleanTime(55));
    QCOMPARE(store->getCleanTime(), 0);
    QVERIFY(store->saveFolder("000", "", ""));
    QVERIFY(store->setCleanTime(1700000123));
    QCOMPARE(store->getCleanTime(), 1700000123);
    QVERIFY(store->setFolderStatus("000", "/x/", "r/", 0, 1, "备份完成"));
    QCOMPARE(store->getCleanTime(), 0);
}

// What decides is the history column: "done" has "1" and goes, "paused" has "0" and stays, and so
// do the slot row and the summary row.
void BakDBTest::deleteFinishedKeepsTheRest()
{
    BakDB *store = BakDB::instance();
    QVERIFY(store->saveFolder("001", "/x/", "r/"));
    QVERIFY(store->saveFolder("000", "/x/", "r/"));
    QVERIFY(store->insertRecord(fileRow("done", "1", "5")));
    QVERIFY(store->insertRecord(fileRow("paused", "0", "0", "0")));
    QVERIFY(store->deleteFinished());
    QCOMPARE(readColumn(file(), "select id from \"" + kTable + "\" order by id"),
             (QStringList{"000", "001", "paused"}));
    QVERIFY(store->deleteRecord("paused"));
    QVERIFY(!store->hasRecord("paused"));
    QVERIFY(store->deleteAll());
    // Counted over the second connection, which shows that the deletion has reached the file.
    QCOMPARE(readColumn(file(), "select count(*) from \"" + kTable + "\""), QStringList{"0"});
}

// updateRecord() changes an existing row and does not add one. It reports success for an id it
// can't find, so its result doesn't say that anything was written; hasRecord() does.
void BakDBTest::updateOfAMissingIdChangesNothing()
{
    BakDB *store = BakDB::instance();
    QVERIFY(store->insertRecord(fileRow("kept", "1", "5")));
    QVERIFY(store->updateRecord(fileRow("other", "0", "9")));
    QVERIFY(!store->hasRecord("other"));
    QCOMPARE(record("kept"), fileRow("kept", "1", "5"));
    // One value in place of 15 is refused as a whole; no partly filled row is made.
    QVERIFY(!store->insertRecord({"short"}));
}

// The id contains a quote, a semicolon and a comment sign. Pasted into a statement it would end
// the literal early, so it must be handled as a value in the insert, the lookup and the delete
// alike.
void BakDBTest::quotesAreStoredAsGiven()
{
    BakDB *store = BakDB::instance();
    const QString id = "it's'; drop table x; --";
    QStringList row = fileRow(id, "1", "5");
    row[BakDB::SrcPath] = "/o'hara/\"q\".txt";
    QVERIFY(store->insertRecord(row));
    QVERIFY(store->hasRecord(id));
    QCOMPARE(record(id), row);
    QVERIFY(store->deleteRecord(id));
    QVERIFY(!store->hasRecord(id));
    // The record had history "1", so it would be counted if the delete had missed it. A count of
    // 0, and not -1, also shows that the store still answers.
    QCOMPARE(store->historyCount(), 0);
}

// A table name can't be bound as a value in SQL; it becomes part of the statement text. Each of
// these names has a character, or a lack of any, that initTable() must turn down before building a
// statement.
void BakDBTest::unsafeTableNamesAreRefused_data()
{
    QTest::addColumn<QString>("table");
    QTest::newRow("quote") << "baktransfer1\"; drop table x; --";
    QTest::newRow("slash") << "baktransfer1/../x";
    QTest::newRow("blank") << "baktransfer 1";
    QTest::newRow("empty") << "";
}

void BakDBTest::unsafeTableNamesAreRefused()
{
    QFETCH(QString, table);
    BakDB *store = BakDB::instance();
    QVERIFY(!store->initTable("u", "p", file(), table));
    // init() had opened the store with a good name just before. A refused name doesn't fall back
    // to that opening: the store now answers as closed, and writes fail until initTable() succeeds
    // again.
    QCOMPARE(store->historyCount(), -1);
    QVERIFY(!store->saveFolder("001", "/x/", "r/"));
}

// Progress, outcome and reopening can reach the store in an unlucky order. Two rules are checked:
// once a record has its outcome, writeSentSize() gives false and changes nothing, and writes that
// carry an earlier generation number are ignored.
void BakDBTest::lateSizeWriteKeepsTheOutcome()
{
    BakDB *store = BakDB::instance();
    // Identifies the current opening of the store. An upload keeps the number it began with and
    // passes it along with each write, so the store can tell its late writes from those of a run
    // that began after a reopening.
    const quint64 generation = store->generation();
    QStringList row = fileRow("up", "0", "0", "0");
    row[BakDB::Status] = "0";
    row[BakDB::Pid] = "0";
    QVERIFY(store->writeUploadStart(generation, row));
    QVERIFY(store->writeSentSize(generation, "up", 4194304, "pid-7"));
    QCOMPARE(record("up").at(BakDB::SendSize), "4194304");
    QCOMPARE(record("up").at(BakDB::Pid), "pid-7");
    store->writeUploadEnd(generation, "up", 0, true, 1, "", 1800000000, "pid-7");
    // A size write that comes after the outcome leaves it alone.
    QVERIFY(!store->writeSentSize(generation, "up", 8388608, "pid-7"));
    // The late size of 8388608 is absent from the row, and so is the earlier 4194304: the end
    // write stores its own sent size, here 0. The ten values compared run from sendsize to pid.
    row = record("up");
    QCOMPARE(row.mid(5, 11), (QStringList{"0", "10", "0", "1", "1", "1", "", row.at(BakDB::CTime), "1800000000", "pid-7"}));
    // Writes of a run that began before the store was opened again are dropped.
    store->closeDb();
    QVERIFY(store->initTable("u1SN1", "708394", file(), kTable));
    store->writeUploadEnd(generation, "up", 0, true, 4, "x", 1, "");
    // The dropped write carried status 4. The record still has status 1 although its id exists in
    // the reopened store, so it was the generation number that kept the write out.
    QCOMPARE(record("up").at(BakDB::Status), "1");
}

void BakDBTest::uploadStartOfAFileWritesItsRow_data()
{
    // The cases stretch the values the store has to turn into text itself: a size of 0, a size
    // above the 32-bit range (5000000000), a start time of 1, and names with quotes and non-Latin
    // letters.
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("slot");
    QTest::addColumn<qint64>("started");
    QTest::newRow("plain") << "a.txt" << qint64(10) << "001" << qint64(1800000000);
    QTest::newRow("empty file, early time") << "e" << qint64(0) << "005" << qint64(1);
    QTest::newRow("large, quotes, wide letters") << "照片 'x\".jpg" << qint64(5000000000) << "003"
                                                 << qint64(1700000000);
}

void BakDBTest::uploadStartOfAFileWritesItsRow()
{
    // An upload hands in the file it sends and the row is made on the store's thread: it must
    // be the row the upload used to hand in itself, alone and when its end joins it in a group.
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(QString, slot);
    QFETCH(qint64, started);
    QuorixPC::BakFileInfo file;
    file.fileName = name;
    file.localPath = "/home/u/" + name;
    file.size = size;
    // The file's own times, 11 and 12, must not show up in the row. Its ctime column holds the
    // start of the upload, which is passed separately.
    file.createdTime = 11;
    file.modifiedTime = 12;
    file.targetPath = "backup/U/备份/u/" + name;
    file.backupRoot = slot;
    // The row spelled out by hand in column order. Only the id varies between calls; the remaining
    // values come from the data row through the captured references.
    const auto rowOf = [&](const QString &id) {
        return QStringList{id, slot, name, file.localPath, file.targetPath, "0", QString::number(size),
                           "0", "0", "0", "0", "", QString::number(started), "0", "0"};
    };
    BakDB *store = BakDB::instance();
    const quint64 generation = store->generation();

    store->writeUploadStart(generation, file, "alone", started);
    // Makes the store carry out what was handed in so far, so "alone" is written by itself and
    // doesn't share a group with the writes below.
    store->flush();
    QCOMPARE(record("alone"), rowOf("alone"));

    // Started and ended together, beside a start handed in as a row, and a row already there.
    QVERIFY(store->insertRecord(fileRow("replaced", "1", "5")));
    store->writeUploadStart(generation, file, "replaced", started);
    store->writeUploadStart(generation, file, "grouped", started);
    store->writeUploadEnd(generation, "grouped", size, true, 1, "", started + 5, "p3");
    QVERIFY(store->writeUploadStart(generation, rowOf("byrow")));
    store->writeUploadEnd(generation, "byrow", size, true, 1, "", started + 5, "p3");
    store->flush();
    // The earlier row had history "1", success "1" and pid "p1". The start must replace all 15
    // columns, or a file sent again would still look finished while its upload runs.
    QCOMPARE(record("replaced"), rowOf("replaced"));
    // The ids differ by design, so they are cut off; the other 14 columns have to match whichever
    // way the start was handed in.
    QCOMPARE(record("grouped").mid(1), record("byrow").mid(1));
    // Two rows whose ends were both lost would also be equal to each other. This line shows that
    // the end was applied.
    QCOMPARE(record("grouped").at(BakDB::ETime), QString::number(started + 5));
}

void BakDBTest::handedInFolderWritesLeaveTheRowsOfOneAtATime()
{
    // A pass hands in a save of its slot row before every file and a status after it; handed in
    // together they run in one transaction, and the rows must come out as the same writes made
    // one at a time.
    BakDB *store = BakDB::instance();
    const quint64 generation = store->generation();
    // Slots 002 and 003 each have a twin, 102 and 103, with the same starting values. The
    // handed-in writes go to the first of a pair and the direct calls to the second, so the
    // outcomes can be compared at the end. The two pairs differ in etime: 500 is an end time to
    // keep, "0" is none.
    QVERIFY(store->insertRecord({"002", "1", "", "/b/", "r/", "0", "0", "0", "0", "0", "1", "", "77", "500", "9"}));
    QVERIFY(store->insertRecord({"003", "1", "", "/c/", "r/", "0", "0", "0", "0", "0", "1", "", "77", "0", "9"}));
    QVERIFY(store->insertRecord({"102", "1", "", "/b/", "r/", "0", "0", "0", "0", "0", "1", "", "77", "500", "9"}));
    QVERIFY(store->insertRecord({"103", "1", "", "/c/", "r/", "0", "0", "0", "0", "0", "1", "", "77", "0", "9"}));
    QVERIFY(store->insertRecord(fileRow("earlier", "0", "0", "0")));
    // A running counter, so the difference between two readings is what the writes in between
    // cost.
    const quint64 statementsBefore = store->statementsRun();
    constexpr int kFiles = 100;
    // Each file makes four writes: a save of slot 001, a start, an end and a status of slot 001.
    // The slot writes repeat themselves 100 times and just the last pair decides the row, while
    // each file record must survive on its own.
    for (int i = 0; i < kFiles; ++i) {
        store->writeSaveFolder(generation, "001", "/a/", "r/");
        QStringList row = fileRow(QString("g%1").arg(i), "0", "0", "0");
        QVERIFY(store->writeUploadStart(generation, row));
        store->writeUploadEnd(generation, row.at(BakDB::Id), 10, true, 1, "", 1800000000 + i, "");
        store->writeFolderStatus(generation, "001", "/a/", "r/", 0, 0, QString());
    }
    // A kept end time; a row without one; a status, then a save; a missing row.
    store->writeFolderStatus(generation, "002", "/b2/", "r2/", 0, 0, "t");
    // The first status finds no end time and takes over the old ctime, 77. The second finds 77 and
    // keeps it. If the two were merged without regard to the first, etime would come out as the
    // time of writing.
    store->writeFolderStatus(generation, "003", "/c2/", "r2/", 0, 0, "t");
    store->writeFolderStatus(generation, "003", "/c3/", "r3/", 0, 1, "u");
    store->writeFolderStatus(generation, "005", "/e/", "r/", 0, 1, "");
    store->writeSaveFolder(generation, "004", "/d/", "r/");
    store->writeFolderStatus(generation, "004", "/d/", "r/", 0, 1, "v");
    // The order within a slot counts. For 004 the last save wipes the text "v" and the end time of
    // the status before it. For 006, further down, the status comes first and finds no row, so
    // nothing but the save that follows has an effect.
    store->writeSaveFolder(generation, "004", "/d2/", "r/");
    store->writeFolderStatus(generation, "006", "/f/", "r/", 0, 0, "");
    store->writeSaveFolder(generation, "006", "/f2/", "r/");
    // Ends of uploads whose start is not in this group: a record of before, and none at all.
    store->writeUploadEnd(generation, "earlier", 7, true, 4, "failed", 1700000001, "p9");
    store->writeUploadEnd(generation, "never", 7, true, 1, "", 1700000002, "");
    // A file sent again: its second start replaces the first outcome, then its second end.
    QStringList again = fileRow("g7", "0", "0", "0");
    // fileRow() gives ctime "100"; another value here lets the final check tell the second start
    // from the first.
    again[BakDB::CTime] = "200";
    QVERIFY(store->writeUploadStart(generation, again));
    store->writeUploadEnd(generation, "g7", 3, false, 2, "", 1900000000, "p2");
    // The counter is read after the flush so that it covers all writes. The loop makes 400 of them
    // and the lines after it 13 more, while fewer than 300 statements may be run.
    store->flush();
    // Far fewer statements than writes: the slot row went to the file once per group.
    QVERIFY(store->statementsRun() - statementsBefore < quint64(3 * kFiles));

    // The same writes, one at a time, on rows of their own.
    QVERIFY(store->saveFolder("101", "/a/", "r/"));
    QVERIFY(store->setFolderStatus("101", "/a/", "r/", 0, 0, QString()));
    QVERIFY(store->setFolderStatus("102", "/b2/", "r2/", 0, 0, "t"));
    QVERIFY(store->setFolderStatus("103", "/c2/", "r2/", 0, 0, "t"));
    QVERIFY(store->setFolderStatus("103", "/c3/", "r3/", 0, 1, "u"));
    QVERIFY(store->setFolderStatus("105", "/e/", "r/", 0, 1, ""));
    QVERIFY(store->saveFolder("104", "/d/", "r/"));
    QVERIFY(store->setFolderStatus("104", "/d/", "r/", 0, 1, "v"));
    QVERIFY(store->saveFolder("104", "/d2/", "r/"));
    QVERIFY(store->setFolderStatus("106", "/f/", "r/", 0, 0, ""));
    QVERIFY(store->saveFolder("106", "/f2/", "r/"));

    // Times are the seconds of the writes: compared as the row's own ctime where they follow it.
    const auto comparable = [](QStringList row) -> QStringList {
        // A slot without a row gives an empty list, on which at() must not be called. Returned as
        // it is, it still equals the empty twin.
        if (row.isEmpty())
            return row;
        // Must come before ctime is replaced below, since afterwards the two columns could no
        // longer be recognised as equal. The marker keeps the fact that etime followed ctime and
        // drops the clock value, which may differ by a second between the two ways of writing.
        if (row.at(BakDB::ETime) == row.at(BakDB::CTime))
            row[BakDB::ETime] = "ctime";
        // A ctime of 77 is left visible: it would mean that the status write did not renew the
        // time. Any other value depends on the clock and is reduced to "now".
        if (row.at(BakDB::CTime) != "77")
            row[BakDB::CTime] = "now";
        return row.mid(1);
    };
    // Pairs 001 with 101 up to 006 with 106. The first column is the id and is cut off by the
    // comparison.
    for (const char *slot : {"1", "2", "3", "4", "5", "6"}) {
        const QStringList handedIn = record(QString("00") + slot);
        const QStringList oneByOne = record(QString("10") + slot);
        QCOMPARE(comparable(handedIn), comparable(oneByOne));
    }
    QCOMPARE(record("002").at(BakDB::ETime), "500");
    // 77 is the ctime the row had before the group, taken over by the first of its two status
    // writes and kept by the second.
    QCOMPARE(record("003").at(BakDB::ETime), "77");
    QCOMPARE(record("003").at(BakDB::StatusText), "u");
    QVERIFY(record("005").isEmpty());
    QCOMPARE(record("004").at(BakDB::SrcPath), "/d2/");
    QCOMPARE(record("004").at(BakDB::ETime), "0");
    QCOMPARE(record("006").at(BakDB::SrcPath), "/f2/");
    // The file records between the slot writes are all there.
    for (int i = 0; i < kFiles; ++i) {
        // g7 was sent twice and has its own check below.
        if (i == 7)
            continue;
        const QStringList row = record(QString("g%1").arg(i));
        // Both sizes are 10 because the end reported 10 bytes sent. The rows started with pid
        // "p1", and the end handed in an empty pid, which is stored as "0".
        QCOMPARE(row.mid(5), (QStringList{"10", "10", "0", "1", "1", "1", "", "100", QString::number(1800000000 + i), "0"}));
    }
    QCOMPARE(record("g7").mid(5), (QStringList{"3", "10", "0", "0", "0", "2", "", "200", "1900000000", "p2"}));
    // Compared with g7 above, this shows what the arguments of writeUploadEnd() become. The bool
    // is the history column: true gives "1" here, false gave "0" there. Success follows from the
    // status: 4 and 2 leave it "0", while status 1 gave "1" in the loop's records. A failed upload
    // can thus be in the history.
    QCOMPARE(record("earlier").mid(5), (QStringList{"7", "10", "0", "1", "0", "4", "failed", "100", "1700000001", "p9"}));
    // An end updates a row and doesn't make one, so an end whose start is unknown leaves nothing
    // behind.
    QVERIFY(record("never").isEmpty());
}

// The columns hold text, so a number may be missing, fractional, negative, in exponent form or no
// number at all. In each case the conversion done in the bulk read must agree with the one
// stateOf() does on the row's text.
void BakDBTest::slotStatesAgreeWithTheRows_data()
{
    QTest::addColumn<QString>("success");
    QTest::addColumn<QString>("ctime");
    QTest::addColumn<QString>("allsize");
    QTest::newRow("done") << "1" << "1702651234" << "6";
    QTest::newRow("failed") << "0" << "1702651234" << "6";
    QTest::newRow("no outcome yet") << "" << "" << "";
    QTest::newRow("fraction of a second") << "1" << "1702651234.75" << "0";
    QTest::newRow("large file") << "1" << "1800000000" << "123456789012";
    QTest::newRow("negative time") << "1" << "-86400.5" << "1";
    QTest::newRow("exponent") << "1" << "1.7e9" << "10";
    // Null strings, in contrast to the empty ones of "no outcome yet".
    QTest::newRow("never written") << QString() << QString() << QString();
    QTest::newRow("text where a number belongs") << "yes" << "soon" << "big";
}

// The walk reads a slot's records in one statement with the numbers converted by the store; they
// must be what the row read on its own gives.
void BakDBTest::slotStatesAgreeWithTheRows()
{
    // The expected values aren't written out: stateOf() applied to the single row is the
    // reference, and both bulk reads are measured against it.
    QFETCH(QString, success);
    QFETCH(QString, ctime);
    QFETCH(QString, allsize);
    BakDB *store = BakDB::instance();
    const QString id = "0123456789abcdef0123456789abcdef";
    QStringList row = fileRow(id, "0", "0", success);
    row[BakDB::CTime] = ctime;
    row[BakDB::AllSize] = allsize;
    QVERIFY(store->insertRecord(row));
    QStringList other = fileRow("fedcba9876543210fedcba9876543210", "0", "0");
    // A record of another slot with a valid id. If the slot were ignored, fileStates("001") would
    // hold two states and not one.
    other[BakDB::ProgressType] = "002";
    QVERIFY(store->insertRecord(other));

    const BakRecordStates states = store->fileStates("001");
    QCOMPARE(states.size(), 1);
    const BakDB::FileState expected = BakDB::stateOf(record(id));
    const BakDB::FileState *read = states.find(id);
    QVERIFY(read);
    QCOMPARE(read->success, expected.success);
    QCOMPARE(read->started, expected.started);
    QCOMPARE(read->size, expected.size);

    // The incremental pass reads the same values for the files it is about to look at.
    const QHash<QString, BakDB::FileState> some =
        store->fileStatesOf({id, QStringLiteral("00000000000000000000000000000000")});
    // The second id asked for has no record. It gets no entry in the result, so a caller can tell
    // an unknown file from a known one that failed.
    QCOMPARE(some.size(), 1);
    QCOMPARE(some.value(id).success, expected.success);
    QCOMPARE(some.value(id).started, expected.started);
    QCOMPARE(some.value(id).size, expected.size);
}

// A record id is 32 lower-case hexadecimal digits. The first case has that form and is read; the
// others differ from it in case, length or alphabet. The last one has a valid id but no file name,
// which marks a folder's row and not a file's.
void BakDBTest::slotStatesReadOnlyRecordIds_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("read");
    QTest::newRow("record id") << "0123456789abcdef0123456789abcdef" << "a.txt" << true;
    QTest::newRow("upper case") << "0123456789ABCDEF0123456789ABCDEF" << "a.txt" << false;
    QTest::newRow("one digit short") << "0123456789abcdef0123456789abcde" << "a.txt" << false;
    QTest::newRow("one digit over") << "0123456789abcdef0123456789abcdef0" << "a.txt" << false;
    QTest::newRow("no hex digit") << "0123456789abcdef0123456789abcdeg" << "a.txt" << false;
    QTest::newRow("wide letters") << "０123456789abcdef0123456789abcde" << "a.txt" << false;
    QTest::newRow("folder row") << "fedcba9876543210fedcba9876543210" << "" << false;
}

// What a slot's read leaves out can be found by no file; what it keeps is found by its own id.
void BakDBTest::slotStatesReadOnlyRecordIds()
{
    QFETCH(QString, id);
    QFETCH(QString, fileName);
    QFETCH(bool, read);
    BakDB *store = BakDB::instance();
    QStringList row = fileRow(id, "0", "0");
    row[BakDB::FileName] = fileName;
    QVERIFY(store->insertRecord(row));
    // A valid record beside the one under test. It must be read in each case, so an odd id in the
    // table doesn't end the reading of the others. Its success is "0", which also keeps its state
    // apart from that of the tested row.
    const QString neighbour = "00000000000000000000000000000001";
    QVERIFY(store->insertRecord(fileRow(neighbour, "0", "0", "0")));

    const BakRecordStates states = store->fileStates("001");
    QCOMPARE(states.size(), read ? 2 : 1);
    QVERIFY(states.find(neighbour));
    QCOMPARE(states.find(neighbour)->success, false);
    if (read) {
        QVERIFY(states.find(id));
        QCOMPARE(states.find(id)->success, true);
    }
}

// Many ids, some sharing their first bytes, all found with their own state; ids never added and
// ids that are no record id are not found.
void BakDBTest::slotStatesFindEveryIdAndNoOther()
{
    // Tests the lookup structure without a database: states are added, finish() is called once
    // after the last add, and lookups follow.
    BakRecordStates states;
    QStringList ids;
    for (int i = 0; i < 5000; ++i)
        ids << QString::fromLatin1(
            QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Md5).toHex());
    // Same first eight bytes, different rest: they meet in the index.
    for (int i = 0; i < 20; ++i)
        ids << QStringLiteral("00112233445566770000000000%1").arg(i, 6, 10, QLatin1Char('0'));
    // Each state is derived from its position: success for even numbers, start i and size 7 * i. A
    // lookup that returned a neighbour's state would show in at least the start and the size.
    for (int i = 0; i < ids.size(); ++i)
        states.add(ids.at(i), BakFileState{i % 2 == 0, qint64(i), qint64(i) * 7, false, {}});
    // Adding text that is no record id is ignored. The size stays at the 5000 hashed ids plus the
    // 20 that share a beginning, 5020 in all.
    states.add(QStringLiteral("not an id"), BakFileState{true, 1, 1, false, {}});
    states.finish();
    QCOMPARE(states.size(), ids.size());
    // Looking ahead changes nothing a lookup finds, for ids there and not there.
    for (const QString &id : ids + QStringList{QStringLiteral("ffeeddccbbaa99887766554433221100")}) {
        // The loop also runs the look-ahead calls for an id that was not added and on sets without
        // any states, where there is nothing to fetch. They return nothing to check; what counts
        // is that they do no harm and that the lookups below still succeed.
        BakRecordStates::Digest digest;
        QVERIFY(BakRecordStates::digestOfId(id, digest));
        states.prefetchSlot(digest);
        states.prefetchState(digest);
        BakRecordStates().prefetchSlot(digest);
        BakRecordStates().prefetchState(digest);
    }
    for (int i = 0; i < ids.size(); ++i) {
        const BakFileState *found = states.find(ids.at(i));
        QVERIFY2(found, qPrintable(ids.at(i)));
        QCOMPARE(found->success, i % 2 == 0);
        QCOMPARE(found->started, qint64(i));
        QCOMPARE(found->size, qint64(i) * 7);
    }
    // The hashes of 5000 to 9999 are well-formed ids that were not added, so a near hit in the
    // index must not pass for a match.
    for (int i = 5000; i < 10000; ++i)
        QVERIFY(!states.find(QString::fromLatin1(
            QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Md5).toHex())));
    // The number after the last one added, 19. It shares its first eight bytes with twenty stored
    // ids, so the remaining bytes have to be compared too.
    QVERIFY(!states.find(QStringLiteral("00112233445566770000000000000020")));
    QVERIFY(!states.find(QStringLiteral("not an id")));
    QVERIFY(!BakRecordStates().find(ids.first()));
}

// The walk's digests, made from kept folder parts, are the ids of the whole keys, for names and
// folders of every kind and folders met again after others.
void BakDBTest::folderDigestsAgreeWithTheWholeKey()
{
    // The lists run in parallel, folder by target. "/home/u/照片" occurs twice with different
    // targets, so a folder part kept from its first use must not be reused on the strength of the
    // source folder alone.
    const QStringList folders{"/home/u/照片", "/home/u/a b", "/home/u/照片", "/tmp/x$$$y", "/"};
    const QStringList targets{"backup/U/备份/照片/", "backup/U/备份/a b/", "backup/U/备份/其他/",
                              "backup/U/备份/x$$$y/", "backup/U/备份/"};
    const QStringList names{"a.txt", "新建 文本.docx", QString::fromUtf8("\xF0\x9F\x98\x80.png"),
                            "$$$", ".hidden", "x\ty"};
    BackupRules::RecordDigests digests;
    // One RecordDigests object serves both rounds. In the second, each folder comes up again after
    // all the others, which checks parts that were kept as well as parts that had to be made anew.
    for (int round = 0; round < 2; ++round) {
        for (int f = 0; f < folders.size(); ++f) {
            for (const QString &name : names) {
                // The root is given as an empty folder, so that adding "/" and the name yields
                // "/a.txt" and not "//a.txt".
                const QString folder = folders.at(f) == "/" ? QString() : folders.at(f);
                QCOMPARE(digests.digest(folder, targets.at(f), name).toHex(),
                         BackupRules::recordDigest(folder + '/' + name, targets.at(f) + name).toHex());
            }
        }
    }
}

namespace {
// A Qt message handler is a plain function and can't carry an object along, so the messages are
// gathered in a variable at file level.
QStringList g_logged;
void keepMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    g_logged << text;
}
} // namespace

// Every file's check writes the values it compares, numbers as QString::number writes them.
void BakDBTest::comparedValuesAreLogged()
{
    // Sets values whose text would change on a detour: a negative time, and a size of 2^53 + 1,
    // which a double can't hold and would turn into 9007199254740992.
    QuorixPC::BakFileInfo file;
    file.localPath = QStringLiteral("/home/u/照片/a b.jpg");
    file.modifiedTime = -5;
    file.size = 9007199254740993LL;
    BakDB::FileState record;
    record.success = true;
    record.started = 1734000000;
    record.size = 0;
    g_logged.clear();
    // The collecting handler is installed around the one call and taken out again before the first
    // check. A failing check leaves the function at once, so restoring the handler after it could
    // leave the handler in place for later tests.
    const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
    const bool backedUp = BackupRules::alreadyBackedUp(record, file);
    qInstallMessageHandler(previous);
    QVERIFY(!backedUp);
    QCOMPARE(g_logged, QStringList{QStringLiteral("backup check /home/u/照片/a b.jpg: success 1, "
                                                  "started 1734000000, modified -5, size 0 of "
                                                  "9007199254740993")});
}

// The per-file line as the debug log writes it, after the record's time: the bytes of the file,
// masks and encoding included, for paths that hold what the masks look for.
void BakDBTest::perFileLineInTheLog_data()
{
    // The expected text starts behind the time stamp and includes the line ending "\r\n\n". The
    // values are byte arrays with the UTF-8 bytes written out, so a different encoding of the log
    // file would be noticed.
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("success");
    QTest::addColumn<qint64>("started");
    QTest::addColumn<qint64>("modified");
    QTest::addColumn<qint64>("recordSize");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << "/home/u/docs/report.pdf" << true << qint64(1734000000) << qint64(1733000000)
                           << qint64(4096) << qint64(4096)
                           << QByteArray(" Debug: backup check /home/u/docs/report.pdf: success 1, started 1734000000, "
                                         "modified 1733000000, size 4096 of 4096\r\n\n");
    QTest::newRow("cjk, space, negative, large") << QStringLiteral("/home/u/照片/a b.jpg") << false << qint64(0)
                                                 << qint64(-5) << qint64(0) << qint64(9007199254740993LL)
                                                 << QByteArray(" Debug: backup check /home/u/\xe7\x85\xa7\xe7\x89\x87/a b.jpg: "
                                                               "success 0, started 0, modified -5, size 0 of "
                                                               "9007199254740993\r\n\n");
    // "token=" follows a slash here and stays readable. In the next case the "&" before the name
    // makes the mask apply.
    QTest::newRow("name with = not after a separator") << "/x/token=1.txt" << true << qint64(2) << qint64(1)
                                                       << qint64(3) << qint64(3)
                                                       << QByteArray(" Debug: backup check /x/token=1.txt: success 1, "
                                                                     "started 2, modified 1, size 3 of 3\r\n\n");
    // The mask reaches to the next blank, so it takes the rest of the name and the colon after it
    // as well: "9.txt:" becomes "***".
    QTest::newRow("secret-like name after &") << "/x/a&session=9.txt" << true << qint64(2) << qint64(1)
                                              << qint64(3) << qint64(3)
                                              << QByteArray(" Debug: backup check /x/a&session=*** success 1, "
                                                            "started 2, modified 1, size 3 of 3\r\n\n");
    // The same reach after "Bearer ": "notes/b.txt:" is replaced up to the blank before "success".
    QTest::newRow("bearer folder") << "/x/Bearer notes/b.txt" << true << qint64(2) << qint64(1) << qint64(3)
                                   << qint64(3)
                                   << QByteArray(" Debug: backup check /x/Bearer *** success 1, started 2, "
                                                 "modified 1, size 3 of 3\r\n\n");
    // For a quoted value the mask ends at the closing quote, so "/c" and the colon after the path
    // remain.
    QTest::newRow("quotes") << QStringLiteral("/x/\"token\": \"v\"/c") << true << qint64(2) << qint64(1) << qint64(3)
                            << qint64(3)
                            << QByteArray(" Debug: backup check /x/\"token\": \"***\"/c: success 1, started 2, "
                                          "modified 1, size 3 of 3\r\n\n");
    QTest::newRow("outside the basic plane") << QString::fromUtf8("/x/\xf0\x9f\x98\x80.png") << true << qint64(2)
                                             << qint64(1) << qint64(3) << qint64(3)
                                             << QByteArray(" Debug: backup check /x/\xf0\x9f\x98\x80.png: success 1, "
                                                           "started 2, modified 1, size 3 of 3\r\n\n");
}

// Lets both forms of alreadyBackedUp() write into a real log file and compares the bytes. The
// record is unstamped, as in the default state, and the two calls get the same values, so two
// identical lines are expected.
void BakDBTest::perFileLineInTheLog()
{
    QFETCH(QString, path);
    QFETCH(bool, success);
    QFETCH(qint64, started);
    QFETCH(qint64, modified);
    QFETCH(qint64, recordSize);
    QFETCH(qint64, size);
    QFETCH(QByteArray, expected);
    QTemporaryDir logs;
    QVERIFY(logs.isValid());
    QuorixPC::BakFileInfo file;
    file.localPath = path;
    file.modifiedTime = modified;
    file.size = size;
    BakDB::FileState record;
    record.success = success;
    record.started = started;
    record.size = recordSize;
    // The test runner's own handler comes back afterwards (its expected-message checks need it).
    const QtMessageHandler runner = qInstallMessageHandler(nullptr);
    // Qt hands out the current handler only in exchange for another. Installing null and then
    // putting the old one back is the way to learn it without changing anything.
    qInstallMessageHandler(runner);
    DebugLog::setFolder(logs.path());
    DebugLog::install(true);
    BackupRules::alreadyBackedUp(record, file);
    // The full pass's check, from the folder, the name and what stat showed, writes the same.
    BackupRules::FileStat stat;
    stat.found = stat.regular = true;
    stat.size = size;
    stat.modifiedTime = modified;
    // Splits the path at its last slash into folder and name, as the second form of the check
    // takes them; the name of "/x/a&session=9.txt" is all that follows "/x/".
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    BackupRules::alreadyBackedUp(record, path.left(slash), path.mid(slash + 1), stat);
    DebugLog::install(false);
    // Restored after the log was switched off, so that the checks below report through the test
    // runner again.
    qInstallMessageHandler(runner);
    QFile log(logs.filePath(QStringLiteral("debug.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray written = log.readAll();
    // Each time, then the rest as pinned.
    const int second = written.indexOf("\r\n\n") + 3;
    // Each record begins with 23 bytes of time, which are skipped. If no line ending was found,
    // indexOf() gives -1 and "second" is 2, so this check stops the test before the slices below
    // are taken from wrong places.
    QVERIFY2(second > 23 && written.size() > second + 23, written.constData());
    QCOMPARE(written.mid(23, second - 23), expected);
    // Runs to the end of the file, so it also fails if more than two records were written.
    QCOMPARE(written.mid(second + 23), expected);
}

// The record exists in the file, but a closed store doesn't open it again by itself. Queries
// answer as if there were nothing, the count is -1, and writes give false, the same as before the
// first opening.
void BakDBTest::closedStoreAnswersNotOpen()
{
    BakDB *store = BakDB::instance();
    QVERIFY(store->insertRecord(fileRow("kept", "1", "5")));
    store->closeDb();
    QCOMPARE(store->historyCount(), -1);
    QVERIFY(!store->hasRecord("kept"));
    QVERIFY(!store->deleteAll());
    QTest::ignoreMessage(QtDebugMsg, "No Connection.");
    QVERIFY(!store->executeSql("select 1"));
}

// The table name is "baktransfer" followed by the two arguments, here "10001" and "NVX2024". The
// database lies under ClientFolders::dbPath() and not in the test's folder, so the row is looked
// up there directly. The init() of the next test closes this store and returns to the test's own.
void BakDBTest::sessionStoreLiesInTheClientsFolder()
{
    BakDB *store = BakDB::instance();
    QVERIFY(store->openForSession("10001", "NVX2024"));
    QCOMPARE(store->tableName(), "baktransfer10001NVX2024");
    QVERIFY(store->saveFolder("001", "/x/", "r/"));
    QCOMPARE(readColumn(ClientFolders::dbPath() + "/bakbase.db",
                        "select id from \"baktransfer10001NVX2024\""),
             QStringList{"001"});
}

// Provides a main() with a QCoreApplication, so no display is needed. The test functions defined
// further down still belong to the run, because the class above already declares them.
QTEST_GUILESS_MAIN(BakDBTest)
namespace {

// Gives -1 when the stamp table doesn't exist, since the failed query leaves the column empty, and
// 0 when it exists without rows. storeWithoutStampsOpensAndGetsThem() depends on the difference.
int stampRows(const QString &file)
{
    const QStringList counted =
        readColumn(file, "select count(*) from \"" + kTable + "_stamp\"");
    return counted.isEmpty() ? -1 : counted.first().toInt();
}

} // namespace

// The stamp an upload takes of its file comes back with the record, in both reads a pass makes;
// a record written whole (as older clients write theirs), deleted or cleaned away has none.
void BakDBTest::stampsFollowTheirRecords()
{
    BakDB *store = BakDB::instance();
    const QString path = m_dir.filePath(QStringLiteral("stamped.bin"));
    {
        // The file must be real, with its bytes on disk, because the store takes the stamp from
        // the file system. The block closes it before the upload is handed in.
        QFile data(path);
        QVERIFY(data.open(QIODevice::WriteOnly));
        QCOMPARE(data.write("12345"), qint64(5));
    }
    QuorixPC::BakFileInfo sent;
    sent.fileName = QStringLiteral("stamped.bin");
    sent.localPath = path;
    sent.size = 5;
    sent.targetPath = QStringLiteral("backup/U/备份/x/stamped.bin");
    sent.backupRoot = QStringLiteral("001");
    // The id comes from the source path and the target path together, so the same file sent to
    // another target has a record of its own.
    const QString id = BackupRules::recordId(path, sent.targetPath);
    store->writeUploadStart(store->generation(), sent, id, now());
    store->writeUploadEnd(store->generation(), id, 5, true, 1, QString(), now(), QStringLiteral("p1"));

    const BakFileStamp expected = BackupRules::stampOf(BackupRules::statPath(path));
    // The comparisons below need both values. On a file system that gives no change time or inode
    // the test fails here and not with a puzzling difference later.
    QVERIFY(expected.hasChangeTime && expected.hasInode);
    const BakRecordStates states = store->fileStates(QStringLiteral("001"));
    const BakFileState *read = states.find(id);
    QVERIFY(read);
    QVERIFY(read->success && read->stamped);
    QCOMPARE(read->stamp.size, qint64(5));
    QCOMPARE(read->stamp.modifiedSeconds, expected.modifiedSeconds);
    QCOMPARE(read->stamp.modifiedNanoseconds, expected.modifiedNanoseconds);
    QCOMPARE(read->stamp.changedSeconds, expected.changedSeconds);
    QCOMPARE(read->stamp.changedNanoseconds, expected.changedNanoseconds);
    QCOMPARE(read->stamp.inode, expected.inode);
    const BakFileState some = store->fileStatesOf({id}).value(id);
    QVERIFY(some.stamped);
    // Checked in both directions, so the comparison must not depend on which side came from the
    // store.
    QVERIFY(some.stamp.sameFile(expected) && expected.sameFile(some.stamp));

    // Writes back the very row that was read. The columns stay the same, yet the stamp goes: a row
    // written whole says nothing about which version of the file was sent.
    QVERIFY(store->updateRecord(record(id)));
    QVERIFY(!store->fileStatesOf({id}).value(id).stamped);
    QCOMPARE(stampRows(file()), 0);

    store->writeFileStamp(store->generation(), id, expected);
    QVERIFY(store->fileStatesOf({id}).value(id).stamped);
    // Out of the history, the file is still known as sent, with its stamp.
    QVERIFY(store->deleteRecord(id));
    // Deleting the record takes it out of the history table, while its stamp row stays and both
    // the success and the stamp can still be read.
    QCOMPARE(stampRows(file()), 1);
    QVERIFY(store->fileStatesOf({id}).value(id).success);
    QVERIFY(store->fileStatesOf({id}).value(id).stamped);

    // A row inserted whole under the same id replaces what was known, so the old stamp no longer
    // counts.
    QVERIFY(store->insertRecord(fileRow(id, "1", "5")));
    QVERIFY(!store->fileStatesOf({id}).value(id).stamped);
    store->writeFileStamp(store->generation(), id, expected);
    QVERIFY(store->fileStatesOf({id}).value(id).stamped);
    QVERIFY(store->deleteFinished());
    // Clearing the finished records behaves like deleting one: the stamp stays. Emptying the store
    // with deleteAll(), checked next, is what removes it.
    QCOMPARE(stampRows(file()), 1);
    QVERIFY(store->deleteAll());
    QCOMPARE(stampRows(file()), 0);
}

// The history's records leave the list, not the store's knowledge of what the box holds; a
// change of the folder set moves what is known of a folder that stays to its new slot.
void BakDBTest::clearedHistoryAndChangedSetKeepWhatTheBoxHolds()
{
    BakDB *store = BakDB::instance();
    // Pads the number to 32 hexadecimal digits, which gives ids that the bulk reads accept.
    auto id = [](int n) { return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0')); };
    // The start time and the size depend on n, so a state can be traced to its record: record 1
    // has start 101 and size 11.
    auto row = [&id](int n, const QString &slot, const QString &history, const QString &success) {
        QStringList r = fileRow(id(n), history, "500", success);
        r[BakDB::ProgressType] = slot;
        r[BakDB::CTime] = QString::number(100 + n);
        r[BakDB::AllSize] = QString::number(10 + n);
        return r;
    };
    QVERIFY(store->saveFolder("001", "/x/", "r/"));
    QVERIFY(store->saveFolder("002", "/y/", "r/"));
    QVERIFY(store->insertRecord(row(1, "001", "1", "1")));  // sent
    QVERIFY(store->insertRecord(row(2, "001", "1", "0")));  // failed
    QVERIFY(store->insertRecord(row(3, "001", "0", "0")));  // queued
    QVERIFY(store->insertRecord(row(4, "002", "1", "1")));
    QVERIFY(store->insertRecord(row(5, "002", "1", "1")));

    // Removes records 1, 2, 4 and 5 from the visible table, all with history "1". Record 3 is
    // queued and stays.
    QVERIFY(store->deleteFinished());
    QCOMPARE(store->historyCount(), 0);
    // The table other clients read holds what it held before, without the history.
    QCOMPARE(readColumn(file(), "select id from \"" + kTable + "\" order by id"),
             (QStringList{id(3), "001", "002"}));
    // Knowledge of sent files is not kept as an extra column of this table; it still has its 15.
    QCOMPARE(readColumn(file(), "select count(*) from pragma_table_info('" + kTable + "')"),
             QStringList{"15"});
    BakRecordStates first = store->fileStates("001");
    QVERIFY(first.find(id(1)) && first.find(id(1))->success);
    QCOMPARE(first.find(id(1))->started, qint64(101));
    QCOMPARE(first.find(id(1))->size, qint64(11));
    // A failed upload leaves nothing worth remembering, so record 2 is forgotten with the history,
    // unlike the successful record 1.
    QVERIFY(!first.find(id(2)));
    QVERIFY(first.find(id(3)) && !first.find(id(3))->success);
    QVERIFY(store->fileStatesOf({id(4)}).value(id(4)).success);

    // A new upload of a sent file: until it ends well the box holds no copy of this version.
    QVERIFY(store->writeUploadStart(store->generation(), row(1, "001", "0", "0")));
    // The outcome is status 4 with history true, a failure that belongs to the history. The
    // deletion that follows thus removes the record, and the success remembered from the earlier
    // upload must not come back.
    store->writeUploadEnd(store->generation(), id(1), 0, true, 4, QStringLiteral("失败"), 600, QString());
    QVERIFY(store->deleteFinished());
    QVERIFY(!store->fileStates("001").find(id(1)));
    QVERIFY(!store->fileStatesOf({id(1)}).contains(id(1)));

    // /y/ moves to the first row and /x/ leaves the set.
    QVERIFY(store->changeFolderSet({{"002", "001"}}));
    // Each pair names an old slot and its new one. Both slot rows are gone after the change, so
    // the caller has to save the folders again; what moved is the knowledge about their files.
    QCOMPARE(store->getFolderPath("001"), QString());
    QCOMPARE(store->getFolderPath("002"), QString());
    first = store->fileStates("001");
    QVERIFY(first.find(id(4)) && first.find(id(4))->success);
    QVERIFY(first.find(id(5)));
    // Slot 001 was not named as an old slot, so its records are dropped, even the queued one.
    QVERIFY(!first.find(id(3)));
    QCOMPARE(store->fileStates("002").size(), 0);
    // Two folders that swap rows keep theirs.
    QVERIFY(store->insertRecord(row(6, "002", "1", "1")));
    // The pairs have to take effect together. Done one after the other, 001 to 002 and then 002 to
    // 001 would bring all records into slot 001.
    QVERIFY(store->changeFolderSet({{"001", "002"}, {"002", "001"}}));
    QVERIFY(store->fileStates("002").find(id(4)));
    QVERIFY(store->fileStates("001").find(id(6)));
    // Record 4 must have moved and not been copied.
    QVERIFY(!store->fileStates("001").find(id(4)));

    // Cancelling the backup forgets everything.
    QVERIFY(store->deleteAll());
    QCOMPARE(store->fileStates("002").size(), 0);
    QVERIFY(store->fileStatesOf({id(4)}).isEmpty());
}

// A store written before stamps were kept (no stamp table) opens, its records read unstamped,
// and the table is made for the stamps to come.
void BakDBTest::storeWithoutStampsOpensAndGetsThem()
{
    BakDB *store = BakDB::instance();
    const QString id = "0123456789abcdef0123456789abcdef";
    QVERIFY(store->insertRecord(fileRow(id, "1", "5")));
    QVERIFY(store->executeSql("drop table \"" + kTable + "_stamp\""));
    // Stamp tables are made when a store is opened, so the store has to be closed and opened again
    // to meet a file that lacks one.
    store->closeDb();
    QCOMPARE(stampRows(file()), -1);

    QVERIFY(store->initTable("u1SN1", "708394", file(), kTable));
    // The success and the size come from the record itself and don't need a stamp. A missing stamp
    // makes the record an unstamped one, not an unknown one.
    const BakFileState old = store->fileStatesOf({id}).value(id);
    QVERIFY(old.success && !old.stamped);
    QCOMPARE(old.size, qint64(10));
    QCOMPARE(store->fileStates(QStringLiteral("001")).size(), 1);
    QCOMPARE(stampRows(file()), 0);
    BakFileStamp stamp;
    // The size is the one value given; the stamp has neither change time nor inode. The record
    // still counts as stamped afterwards.
    stamp.size = 10;
    store->writeFileStamp(store->generation(), id, stamp);
    QVERIFY(store->fileStates(QStringLiteral("001")).find(id)->stamped);
}

// A file's digest comes back with its record only beside the very stamp it was kept for: a stamp
// an older client rewrites (its seven values by position, into the table it knows) leaves no
// digest of another version behind; the record's removal takes it.
void BakDBTest::digestsCountOnlyBesideTheirStamps()
{
    BakDB *store = BakDB::instance();
    // Has the form of a record id, since fileStates() skips others.
    const QString id = "00112233445566778899aabbccddeeff";
    QVERIFY(store->insertRecord(fileRow(id, "1", "5")));
    BakFileStamp stamp;
    stamp.size = 10;
    stamp.modifiedSeconds = 1600000000;
    stamp.modifiedNanoseconds = 5;
    stamp.hasChangeTime = true;
    stamp.changedSeconds = 1600000001;
    stamp.hasInode = true;
    stamp.inode = 77;
    const QByteArray digest = QByteArray::fromHex("d41d8cd98f00b204e9800998ecf8427e");
    store->writeFileStamp(store->generation(), id, stamp, digest);
    // As both reads of a pass give the stamp back.
    const BakFileStamp bulk = store->fileStates("001").find(id)->stamp;
    const BakFileStamp some = store->fileStatesOf({id}).value(id).stamp;
    // The stamps passed in have been through the database. They must match the kept one exactly,
    // so no part of a stamp may be lost or rounded on the way.
    QCOMPARE(store->keptDigest(id, bulk), digest);
    QCOMPARE(store->keptDigest(id, some), digest);
    // A stamp without a change time or an inode is one of its own.
    BakFileStamp bare = stamp;
    // The inode number 77 is still in the structure, but the flag says it isn't known. That alone
    // makes it a different stamp for keptDigest(), which compares more strictly than the check in
    // backedUpOnlyWhenTheFileIsWhatWasSent(), where values the platform doesn't give are passed
    // over.
    bare.hasInode = false;
    QVERIFY(store->keptDigest(id, bare).isEmpty());
    store->writeFileStamp(store->generation(), id, bare, digest);
    QCOMPARE(store->keptDigest(id, store->fileStatesOf({id}).value(id).stamp), digest);

    // A new stamp without a digest: the one kept for the old stamp does not count.
    BakFileStamp moved = stamp;
    // One different inode is enough. The digest kept last belongs to the stamp without an inode,
    // so it is still in the store but doesn't match and is not given out.
    moved.inode = 78;
    store->writeFileStamp(store->generation(), id, moved);
    QVERIFY(store->keptDigest(id, store->fileStatesOf({id}).value(id).stamp).isEmpty());
    QVERIFY(store->keptDigest(id, store->fileStates("001").find(id)->stamp).isEmpty());
    store->writeFileStamp(store->generation(), id, moved, digest);
    QCOMPARE(store->keptDigest(id, store->fileStatesOf({id}).value(id).stamp), digest);
    // An older client's stamp of the same record.
    QVERIFY(store->executeSql("insert or replace into \"" + kTable
                              + "_stamp\" values ('" + id + "', 10, 1600000000, 5, 1600000009, 0, 78)"));
    // The seven values were inserted without column names, which works only while the stamp table
    // has exactly seven columns; digests therefore need a table of their own. The row differs from
    // the last stamp in the changed second alone, 1600000009 against 1600000001, and that must
    // already cut it off from the kept digest.
    const BakFileState older = store->fileStatesOf({id}).value(id);
    QVERIFY(older.stamped);
    QVERIFY(store->keptDigest(id, older.stamp).isEmpty());
    // Out of the history the file is still known as sent: its digest stays until the store is
    // emptied.
    QVERIFY(store->deleteRecord(id));
    QCOMPARE(readColumn(file(), "select count(*) from \"" + kTable + "_digest\""), QStringList{"1"});
    QVERIFY(store->deleteAll());
    QCOMPARE(readColumn(file(), "select count(*) from \"" + kTable + "_digest\""), QStringList{"0"});
}

// The digest a pass takes of a touched file: the MD5 of its bytes over several reads, none for a
// file that is no longer the one stat showed, and none once the pass is told to stop (a large
// file on a slow stick would hold the stop until its last byte).
void BakDBTest::aFilesDigestIsOfTheFileStatShowed()
{
    const QString path = m_dir.filePath(QStringLiteral("touched.bin"));
    // Five bytes more than three mebibytes, so the last read of a file taken in blocks is a short
    // one.
    QByteArray bytes(3 * 1024 * 1024 + 5, '\0');
    // The first term repeats after 256 bytes, and the second shifts the pattern by one from each
    // 4096-byte block to the next. Neighbouring blocks therefore differ, and reading one of them
    // twice or leaving it out changes the digest.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + i / 4096);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
    }
    const BackupRules::FileStat stat = BackupRules::statPath(path);
    QCOMPARE(BackupIdentity::digestOf(path, stat), QCryptographicHash::hash(bytes, QCryptographicHash::Md5));
    // Already set before the call, so an empty result shows that the flag is looked at before a
    // digest is given out.
    std::atomic<bool> stop{true};
    QVERIFY(BackupIdentity::digestOf(path, stat, &stop).isEmpty());
    BackupRules::FileStat other = stat;
    // The remainder keeps the value a valid nanosecond count: 999999999 becomes 0 and not
    // 1000000000.
    other.modifiedNanoseconds = (stat.modifiedNanoseconds + 1) % 1000000000;
    QVERIFY(BackupIdentity::digestOf(path, other).isEmpty());
    other = stat;
    // Size and times match here, so the inode alone must be enough to refuse the digest.
    other.inode = stat.inode + 1;
    QVERIFY(BackupIdentity::digestOf(path, other).isEmpty());
    QVERIFY(BackupIdentity::digestOf(path + QStringLiteral(".gone"), stat).isEmpty());
}

void BakDBTest::backedUpOnlyWhenTheFileIsWhatWasSent_data()
{
    // Each row describes the file as it is now; the record it is held against is fixed in the test
    // function. The stamped rows after the first two change one property at a time, so a failure
    // names the property that was not compared.
    QTest::addColumn<bool>("stamped");
    QTest::addColumn<bool>("success");
    QTest::addColumn<qint64>("started");  // the record's upload start (old records only)
    QTest::addColumn<qint64>("size");     // the file now
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<int>("nanoseconds");
    QTest::addColumn<qint64>("changed");
    QTest::addColumn<quint64>("inode");
    QTest::addColumn<bool>("backedUp");
    // The stamped record: 100 bytes, modified at 1000.5, changed at 2000, inode 7.
    QTest::newRow("the same file") << true << true << qint64(0) << qint64(100) << qint64(1000) << 500 << qint64(2000) << quint64(7) << true;
    QTest::newRow("upload failed") << true << false << qint64(0) << qint64(100) << qint64(1000) << 500 << qint64(2000) << quint64(7) << false;
    QTest::newRow("bigger") << true << true << qint64(0) << qint64(101) << qint64(1000) << 500 << qint64(2000) << quint64(7) << false;
    QTest::newRow("smaller") << true << true << qint64(0) << qint64(99) << qint64(1000) << 500 << qint64(2000) << quint64(7) << false;
    // 1000 + 86400 = 87400, and the next row has 1000 - 86400 = -85400. A file with an older date
    // than the one sent counts as changed just like a newer one.
    QTest::newRow("dated a day later") << true << true << qint64(0) << qint64(100) << qint64(87400) << 500 << qint64(2000) << quint64(7) << false;
    QTest::newRow("dated a day earlier") << true << true << qint64(0) << qint64(100) << qint64(-85400) << 500 << qint64(2000) << quint64(7) << false;
    QTest::newRow("a nanosecond apart") << true << true << qint64(0) << qint64(100) << qint64(1000) << 501 << qint64(2000) << quint64(7) << false;
    // Size and date agree and the change time doesn't. It is what gives away an edit whose
    // modification date was set back.
    QTest::newRow("date restored after an edit") << true << true << qint64(0) << qint64(100) << qint64(1000) << 500 << qint64(3000) << quint64(7) << false;
    QTest::newRow("saved through a new file") << true << true << qint64(0) << qint64(100) << qint64(1000) << 500 << qint64(2000) << quint64(8) << false;
    // Records from before stamps, the old way: the upload began after the file's date.
    QTest::newRow("old record, older file") << false << true << qint64(1001) << qint64(100) << qint64(1000) << 500 << qint64(2000) << quint64(7) << true;
    // The start must be later than the file's date, not equal to it: 1001 against 1000 passes and
    // 1000 against 1000 does not. Within the same second it is unknown whether the edit came
    // before or after the upload.
    QTest::newRow("old record, file dated after the upload") << false << true << qint64(1000) << qint64(100) << qint64(1000) << 500 << qint64(2000) << quint64(7) << false;
    QTest::newRow("old record, other size") << false << true << qint64(1001) << qint64(99) << qint64(1000) << 500 << qint64(2000) << quint64(7) << false;
    QTest::newRow("old record, upload failed") << false << false << qint64(1001) << qint64(100) << qint64(1000) << 500 << qint64(2000) << quint64(7) << false;
}

// A stamped record says "backed up" for the very file its upload read and for nothing else, in
// any direction; an old record is judged by its start time and size.
void BakDBTest::backedUpOnlyWhenTheFileIsWhatWasSent()
{
    QFETCH(bool, stamped);
    QFETCH(bool, success);
    QFETCH(qint64, started);
    QFETCH(qint64, size);
    QFETCH(qint64, seconds);
    QFETCH(int, nanoseconds);
    QFETCH(qint64, changed);
    QFETCH(quint64, inode);
    QFETCH(bool, backedUp);
    BakDB::FileState record;
    record.success = success;
    record.started = started;
    record.size = 100;
    // The stamp below is filled in for old records too; this flag decides whether it counts. The
    // row "old record, file dated after the upload" shows it: its file matches the stamp in full
    // and is still judged not backed up.
    record.stamped = stamped;
    record.stamp.size = 100;
    record.stamp.modifiedSeconds = 1000;
    record.stamp.modifiedNanoseconds = 500;
    record.stamp.hasChangeTime = true;
    record.stamp.changedSeconds = 2000;
    record.stamp.hasInode = true;
    record.stamp.inode = 7;

    BackupRules::FileStat stat;
    stat.found = stat.regular = true;
    stat.size = size;
    stat.modifiedTime = seconds;
    // The same second as modifiedTime above, which the perFileLineInTheLog() test shows to be the
    // one written to the log. Both are set so that stamped and old records see one and the same
    // file date.
    stat.modifiedSeconds = seconds;
    stat.modifiedNanoseconds = nanoseconds;
    stat.hasChangeTime = true;
    stat.changedSeconds = changed;
    stat.hasInode = true;
    stat.inode = inode;
    QCOMPARE(BackupRules::alreadyBackedUp(record, QStringLiteral("/x"), QStringLiteral("f.bin"), stat),
             backedUp);
    // Where the platform gives no change time or inode, those are not compared.
    stat.hasChangeTime = stat.hasInode = false;
    // Leaving out the change time and inode turns two rows from false to true, "date restored
    // after an edit" and "saved through a new file", since both have size 100 and the date 1000
    // with 500 nanoseconds. "A nanosecond apart" stays false, and old records keep their answer
    // because they are judged by start time and size.
    const bool withoutThem = backedUp || (stamped && success && size == 100 && seconds == 1000
                                          && nanoseconds == 500);
    QCOMPARE(BackupRules::alreadyBackedUp(record, QStringLiteral("/x"), QStringLiteral("f.bin"), stat),
             withoutThem);
}

#include "tst_BakDB.moc"
