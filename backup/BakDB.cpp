/*
 * Keeps the backup's records in one SQLite table and, beside it, three tables for file stamps,
 * digests and what the box still holds of files whose records left the history. Work runs as jobs
 * on a Connection: call() waits for a result, post() does not. stampsReady() makes the side tables
 * on first need and is asked before they are used. While the connection is grouped, folder rows
 * and upload starts wait in m_Noted and m_NotedUploads until groupRan() writes them. An upload
 * goes through writeUploadStart(), writeSentSize() and writeUploadEnd(); fileStates() and
 * fileStatesOf() read the outcome back.
 */
#include "BakDB.h"

#include "BackupRules.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <cstring>
#include <memory>
#include <optional>

#include <sqlite3.h>

namespace {

// Deleter for the statement in eachRow(), so that an early return or an exception from take
// releases it too. A statement left unfinalized would keep SQLite from closing the connection.
struct StatementEnd {
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};

// Runs a statement with at most one text bound (none when bound is null) and hands each row to
// take; false when it could not be prepared or bound.
template <typename Take>
bool eachRow(sqlite3 *handle, const QString &sql, const QByteArray &bound, Take take)
{
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt *prepared = nullptr;
    // On a failed prepare SQLite leaves the pointer null, and finalizing null does nothing.
    if (sqlite3_prepare_v2(handle, text.constData(), text.size(), &prepared, nullptr) != SQLITE_OK) {
        sqlite3_finalize(prepared);
        return false;
    }
    const std::unique_ptr<sqlite3_stmt, StatementEnd> statement(prepared);
    // SQLITE_TRANSIENT makes SQLite copy the text, so the statement does not depend on how long
    // the caller's buffer lives.
    if (!bound.isNull()
        && sqlite3_bind_text(prepared, 1, bound.constData(), bound.size(), SQLITE_TRANSIENT)
               != SQLITE_OK)
        return false;
    // Text pointers that take reads from a row are valid only until the next step, so take has to
    // copy what it wants to keep.
    while (sqlite3_step(prepared) == SQLITE_ROW)
        take(prepared);
    return true;
}

const QString kBlanks = QString(27, QLatin1Char(' '));

// The table's CREATE text; other programs and older clients read the same file, so it stays as
// it always was, separators included.
QString createText()
{
    // The order here is the order of the column indexes: folderRow(), the positional inserts and
    // the "select *" reads rely on it, so a column moved or added has to be changed there too. The
    // table is created only when absent, so an existing file keeps the layout it has. The columns
    // are text, which is why flags are compared with '1' and numbers are converted on reading.
    static const char *const columns[] = {
        "id varchar primary key", "progresstype varchar", "filename varchar", "srcpath varchar",
        "tarpath varchar", "sendsize varchar", "allsize varchar", "dir varchar",
        "history varchar", "success varchar", "status varchar", "statustext varchar",
        "ctime varchar", "etime varchar", "pid varchar"};
    QStringList parts;
    for (const char *column : columns)
        parts << QString::fromLatin1(column);
    return QStringLiteral("create table if not exists %1") + kBlanks + QLatin1Char('(')
           + parts.join(QLatin1Char(',') + kBlanks) + QLatin1Char(')');
}

QVariantList asVariants(const QStringList &values)
{
    QVariantList list;
    list.reserve(values.size());
    for (const QString &v : values)
        list << v;
    return list;
}

// Sets the 14 columns after id in table order and names id last, so the 15 values are row.mid(1)
// followed by row.at(Id), as updateRecord() and writeFolderRowOn() bind them.
const char kUpdateAll[] =
    "update %1 set progresstype = ?, filename = ?, srcpath = ?, tarpath = ?, sendsize = ?, "
    "allsize = ?, dir = ?,history = ?, success = ?, status = ?, statustext = ?, ctime = ?, "
    "etime = ?, pid = ? where id = ?";

// Builds the value list of a positional insert: a count of 3 appends "(?, ?, ?)" to head. A %1 in
// head is left for the caller to fill with the table name.
QString placeholders(const QString &head, int count)
{
    QString sql = head + QStringLiteral("(?");
    for (int i = 1; i < count; ++i)
        sql += QStringLiteral(", ?");
    return sql + QLatin1Char(')');
}

// The reset form of a slot or summary row, made at the time ctime.
QStringList folderRow(const QString &id, const QString &srcpath, const QString &tarpath,
                      qint64 ctime)
{
    // The values stand in column order. The empty file name tells these rows from file records:
    // fileStatesLater() and forgetHistoryOn() ask for filename != '', which leaves slot and
    // summary rows out. The end time "0" reads as "none yet", and getEtime() then falls back to
    // the creation time.
    return {id, QStringLiteral("1"), QString(), srcpath, tarpath, QStringLiteral("0"),
            QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"),
            QStringLiteral("0"), QString(), QString::number(ctime), QStringLiteral("0"),
            QStringLiteral("0")};
}

} // namespace

BakDB::BakDB()
    // The log name makes the connection lines read "Database Connect OK." and "... Fail.".
    : SqlStore(QStringLiteral("bak_connect"), QStringLiteral("data"), QStringLiteral("Database"))
{
}

QString BakDB::slotId(int index)
{
    // Index 0 gives "001" and index 4 gives "005". The + 1 keeps "000" free for the summary row.
    return QStringLiteral("%1").arg(index + 1, 3, 10, QLatin1Char('0'));
}

// The first caller sets up the local static and C++ makes callers on other threads wait for that,
// so there is one store even when several threads ask at once.
BakDB *BakDB::instance()
{
    // Never destroyed: upload runs may still hand in writes while the program ends.
    static BakDB *const store = new BakDB;
    return store;
}

QString BakDB::createStatement(const QString &quotedTable) const
{
    return createText().arg(quotedTable);
}

void BakDB::logCreate(const QString &table) const
{
    qDebug().noquote() << "bak table name: " + table;
    qDebug().noquote() << "Create Table.";
}

void BakDB::afterOpen(Connection &c)
{
    SqlStore::afterOpen(c);
    // Another file, or the same one again: its stamp table is looked for afresh.
    m_StampsReadyFor.clear();
}

// Puts the suffix inside the quotes and doubles quotes within the name: a table named a"b with the
// suffix _stamp becomes "a""b_stamp". It starts from the raw c.table because c.quotedTable already
// ends in its closing quote.
QString BakDB::besideTableOf(const Connection &c, const char *suffix)
{
    QString name = c.table + QLatin1String(suffix);
    name.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + name + QLatin1Char('"');
}

QString BakDB::stampTableOf(const Connection &c)
{
    return besideTableOf(c, "_stamp");
}

QString BakDB::digestTableOf(const Connection &c)
{
    return besideTableOf(c, "_digest");
}

QString BakDB::sentTableOf(const Connection &c)
{
    return besideTableOf(c, "_sent");
}

// Makes the side tables the first time a table is used and notes its name, so that later calls
// cost one comparison. The name is noted only after the third create has worked; after a failure
// the next call starts again from the first, which "if not exists" allows.
bool BakDB::stampsReady(Connection &c)
{
    if (!c.open)
        return false;
    if (m_StampsReadyFor == c.quotedTable)
        return true;
    QSqlQuery query(c.db);
    countStatement();
    if (!query.exec(QStringLiteral("create table if not exists %1 (id varchar primary key, "
                                   "size integer, modsec integer, modnsec integer, "
                                   "chgsec integer, chgnsec integer, inode integer)")
                        .arg(stampTableOf(c)))) {
        qDebug().noquote() << query.lastError().text() + QStringLiteral(" Fail");
        return false;
    }
    // The digest of a record's file in a table of its own as well: clients that keep stamps but
    // no digests write their stamp rows by position. A digest row holds a copy of the stamp it
    // was taken for and counts only while the stamp row says the same, so a stamp rewritten by
    // such a client leaves no digest that belongs to another version of the file.
    countStatement();
    if (!query.exec(QStringLiteral("create table if not exists %1 (id varchar primary key, "
                                   "md5 blob, size integer, modsec integer, modnsec integer, "
                                   "chgsec integer, chgnsec integer, inode integer)")
                        .arg(digestTableOf(c)))) {
        qDebug().noquote() << query.lastError().text() + QStringLiteral(" Fail");
        return false;
    }
    // The history's records are the only memory of what the box holds in the table older
    // clients read: what leaves the history is kept here, so that clearing the list the user
    // sees sends nothing again.
    countStatement();
    if (!query.exec(QStringLiteral("create table if not exists %1 (id varchar primary key, "
                                   "slot varchar, started real, size integer)")
                        .arg(sentTableOf(c)))) {
        qDebug().noquote() << query.lastError().text() + QStringLiteral(" Fail");
        return false;
    }
    countStatement();
    // Notes whether the sent table may hold rows, so that upload starts and state reads can skip
    // it while it is empty. A query that fails counts as yes: a needless look costs one statement,
    // while a wrong no would have files sent again that the box already holds.
    m_SentMayHoldRows = !query.exec(QStringLiteral("select exists (select 1 from %1)")
                                        .arg(sentTableOf(c)))
                        || !query.next() || query.value(0).toLongLong() != 0;
    query.finish();
    m_StampsReadyFor = c.quotedTable;
    return true;
}

void BakDB::forgetSentOn(Connection &c, const QString &id)
{
    // The flag stays up after the delete, since rows of other files may remain in the table.
    if (!stampsReady(c) || !m_SentMayHoldRows)
        return;
    // A new upload of the file: until it ends well, the box holds no copy of this version.
    runBesideStatement(c, sentTableOf(c), QStringLiteral("delete from %1 where id = ?"), {id});
}

// Removes stamps and digests whose id is in neither the records nor the sent table. Ids in the
// sent table keep theirs, because fileStates() and fileStatesOf() still hand out the stamp of a
// file whose record left the history.
void BakDB::dropLooseStampsOn(Connection &c)
{
    const QString loose = QStringLiteral("delete from %1 where id not in (select id from %2)");
    // The third table name is put in by hand because runBesideStatement() fills just %1 and %2.
    // This replace() works on the added text alone, before the two parts are joined.
    if (stampsReady(c))
        runStampStatement(c, loose + QStringLiteral(" and id not in (select id from %3)")
                                     .replace(QLatin1String("%3"), sentTableOf(c)),
                          {});
}

// Copies the finished, successful file records that match where into the sent table, then deletes
// the matching records. The same values are bound to both statements. For "history = '1'", a
// record with success 1 and allsize "2048" leaves a sent row of size 2048; one with success 0 is
// deleted and leaves none, so its file counts as not sent.
bool BakDB::forgetHistoryOn(Connection &c, const QString &where, const QVariantList &values)
{
    if (!c.open)
        return false;
    // One transaction, so that a record and what is kept of it change together. SQLite refuses a
    // second transaction inside an open one; transaction() then gives false and the commit below
    // is left out.
    const bool inTransaction = c.db.transaction();
    if (stampsReady(c)) {
        QSqlQuery keep(c.db);
        keep.prepare(QStringLiteral("insert or replace into %1 select id, progresstype, "
                                    "cast(ctime as real), cast(allsize as integer) from %2 where %3 "
                                    "and history = '1' and success = '1' and filename != ''")
                         .arg(sentTableOf(c), c.quotedTable, where));
        for (int i = 0; i < values.size(); ++i)
            keep.bindValue(i, values.at(i));
        countStatement();
        if (!keep.exec())
            qDebug().noquote() << keep.lastError().text() + QStringLiteral(" Fail");
        else if (keep.numRowsAffected() > 0)
            m_SentMayHoldRows = true;
    }
    QSqlQuery drop(c.db);
    drop.prepare(QStringLiteral("delete from %1 where %2").arg(c.quotedTable, where));
    for (int i = 0; i < values.size(); ++i)
        drop.bindValue(i, values.at(i));
    countStatement();
    const bool done = drop.exec();
    if (!done)
        qDebug().noquote() << drop.lastError().text() + QStringLiteral(" Fail");
    // Comes after the copy and the delete: before the delete the records would still hold their
    // ids, and without the copy the stamps of sent files would go as well.
    dropLooseStampsOn(c);
    if (inTransaction && !c.db.commit())
        c.db.rollback();
    return done;
}

void BakDB::runStampStatement(Connection &c, const QString &sqlPattern, const QVariantList &values)
{
    // A stamp and the digest kept for it go together.
    runBesideStatement(c, stampTableOf(c), sqlPattern, values);
    // The same pattern runs on both tables, so it may name just columns they share, such as id.
    runBesideStatement(c, digestTableOf(c), sqlPattern, values);
}

// A failure is logged and not returned, since the records can be kept and read without the side
// tables. sqlPattern takes the side table as %1 and, where it needs it, the records' table as %2.
void BakDB::runBesideStatement(Connection &c, const QString &table, const QString &sqlPattern,
                               const QVariantList &values)
{
    if (!stampsReady(c))
        return;
    // The records' table only where the statement names it: arg() warns of every unused value.
    const QString sql = sqlPattern.contains(QLatin1String("%2"))
                            ? sqlPattern.arg(table, c.quotedTable)
                            : sqlPattern.arg(table);
    countStatement();
    QString error;
    if (!c.kept.run(c.db, sql, values, error))
        qDebug().noquote() << error + QStringLiteral(" Fail");
}

void BakDB::writeStampOn(Connection &c, const QString &id, const BakFileStamp *stamp,
                         const QByteArray &digest)
{
    // A digest row is left where it is when its stamp goes or changes: it counts only beside a
    // stamp equal to its own in every part, which only the version of the file it was taken of
    // shows, and the records' own removals take it with them. An upload starts with this for
    // every file it sends.
    if (!stamp) {
        runBesideStatement(c, stampTableOf(c), QStringLiteral("delete from %1 where id = ?"), {id});
        return;
    }
    // The inode is kept as the 64 bits SQLite holds; nothing but equality is asked of it.
    const QVariantList fields{stamp->size, stamp->modifiedSeconds, stamp->modifiedNanoseconds,
                              stamp->hasChangeTime ? QVariant(stamp->changedSeconds) : QVariant(),
                              stamp->hasChangeTime ? QVariant(stamp->changedNanoseconds) : QVariant(),
                              stamp->hasInode ? QVariant(qint64(stamp->inode)) : QVariant()};
    // The values go by position, in the column order of the create statement in stampsReady(): id,
    // size, modsec, modnsec, chgsec, chgnsec, inode. A stamp without change time or inode stores
    // NULL there, which the reading side turns back into hasChangeTime or hasInode being false.
    runBesideStatement(c, stampTableOf(c),
                       QStringLiteral("insert or replace into %1 values (?, ?, ?, ?, ?, ?, ?)"),
                       QVariantList{id} + fields);
    writeDigestOn(c, id, *stamp, digest);
}

void BakDB::writeDigestOn(Connection &c, const QString &id, const BakFileStamp &stamp,
                          const QByteArray &digest)
{
    // An empty digest, or one of another length, means there is none to keep; a digest row from
    // before then stays as it is.
    if (digest.size() != kDigestBytes)
        return;
    runBesideStatement(c, digestTableOf(c),
                       QStringLiteral("insert or replace into %1 values (?, ?, ?, ?, ?, ?, ?, ?)"),
                       QVariantList{id, digest, stamp.size, stamp.modifiedSeconds,
                                    stamp.modifiedNanoseconds,
                                    stamp.hasChangeTime ? QVariant(stamp.changedSeconds) : QVariant(),
                                    stamp.hasChangeTime ? QVariant(stamp.changedNanoseconds) : QVariant(),
                                    stamp.hasInode ? QVariant(qint64(stamp.inode)) : QVariant()});
}

void BakDB::writeSentDigest(quint64 forGeneration, const QString &id, const BakFileStamp &stamp,
                            const QByteArray &digest)
{
    // The stamp itself went in with the upload's start; only the digest beside it is new.
    post(forGeneration, [this, id, stamp, digest](Connection &c) {
        if (c.open)
            writeDigestOn(c, id, stamp, digest);
    });
}

// Writes the stamp and its digest in one job. The generation is the one the caller read its
// records in, so a check made against one table does not leave its stamp in another.
void BakDB::writeFileStamp(quint64 forGeneration, const QString &id, const BakFileStamp &stamp,
                           const QByteArray &digest)
{
    post(forGeneration, [this, id, stamp, digest](Connection &c) {
        if (c.open)
            writeStampOn(c, id, &stamp, digest);
    });
}

bool BakDB::afterCreate(Connection &c)
{
    // A store that cannot keep stamps still works: its files are judged without them.
    stampsReady(c);
    // The record view pages through finished records by end time every few seconds.
    QSqlQuery query(c.db);
    // The index is named after the raw table name, with quotes doubled as in besideTableOf(), so
    // that tables in the same file each get an index of their own.
    QString index = c.table + QStringLiteral("_history_etime");
    index.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    countStatement();
    if (!query.exec(QStringLiteral("create index if not exists \"%1\" on %2 (history, etime)")
                        .arg(index, c.quotedTable))) {
        qDebug().noquote() << query.lastError().text() + QStringLiteral(" Fail");
        return false;
    }
    return true;
}

// Runs one statement on the records table and waits for its result. The table name is filled in
// inside the job, from the connection the job runs on. With needsRow, a statement that worked but
// changed no row gives false. Without it that counts as success, so updateRecord() gives true even
// for an id that is not there.
bool BakDB::runWrite(const QString &sqlPattern, const QVariantList &values,
                     const char *successLine, bool needsRow)
{
    return call<bool>([this, sqlPattern, values, successLine, needsRow](Connection &c) {
        if (!c.open)
            return false;
        QElapsedTimer clock;
        clock.start();
        QSqlQuery query(c.db);
        query.prepare(sqlPattern.arg(c.quotedTable));
        for (int i = 0; i < values.size(); ++i)
            query.bindValue(i, values.at(i));
        countStatement();
        if (!query.exec()) {
            qDebug().noquote() << query.lastError().text() + QStringLiteral(" Fail");
            return false;
        }
        // Compared as text: an update's line has to match this one exactly, both blanks included,
        // to get the elapsed milliseconds printed behind it.
        if (qstrcmp(successLine, "Update a item.  by:") == 0)
            qDebug().noquote() << successLine << int(qAbs(clock.elapsed()));
        else
            qDebug().noquote() << successLine;
        return !needsRow || query.numRowsAffected() > 0;
    });
}

// Reads kColumns values by position, so sqlPattern has to select the table's columns in their own
// order. A NULL becomes an empty string, and a row that was found has kColumns fields; the getters
// below use that size to tell it from the empty list of a missing record.
QList<QStringList> BakDB::selectRowsOn(Connection &c, const QString &sqlPattern,
                                       const QVariantList &values)
{
    QList<QStringList> rows;
    if (!c.open)
        return rows;
    QSqlQuery query = preparedQuery(c, sqlPattern.arg(c.quotedTable));
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    countStatement();
    // A failed select behaves as one that found nothing.
    if (!query.exec()) {
        query.finish();
        return rows;
    }
    while (query.next()) {
        QStringList row;
        row.reserve(kColumns);
        for (int i = 0; i < kColumns; ++i)
            row << query.value(i).toString();
        rows << row;
    }
    // Ends the select before the rows are handed back; one left open would keep SQLite's read
    // lock.
    query.finish();
    return rows;
}

QList<QStringList> BakDB::selectRows(const QString &sqlPattern, const QVariantList &values)
{
    return call<QList<QStringList>>([this, sqlPattern, values](Connection &c) {
        return selectRowsOn(c, sqlPattern, values);
    });
}

// -1 says that the store is not open, while 0 stands for an empty history as well as a failed
// count. The condition is the one getHistoryPage() uses, so the count fits its pages.
int BakDB::historyCount()
{
    return call<int>([this](Connection &c) {
        if (!c.open)
            return -1;
        QSqlQuery query(c.db);
        countStatement();
        if (!query.exec(QStringLiteral("select count(*) from %1 where history > '0'")
                            .arg(c.quotedTable))
            || !query.next())
            return 0;
        return query.value(0).toInt();
    });
}

// SQLite's "limit ?, ?" takes the offset first: offset 40 and count 20 give the 41st to the 60th
// row, latest end first. etime is text and sorts as text, which is time order as long as the
// numbers have the same count of digits.
void BakDB::getHistoryPage(QList<QStringList> &page, int offset, int count)
{
    page.clear();
    page = selectRows(
        QStringLiteral("select * from %1 where history > '0' order by etime desc limit ?, ?"),
        {offset, count});
}

// Leaves row as it was when there is no such record, so the getters pass in an empty list and
// check its size. The id is the primary key, so at most one row comes back.
void BakDB::getRecord(QStringList &row, const QString &id)
{
    const QList<QStringList> rows = selectRows(QStringLiteral("select * from %1 where id = ?"), {id});
    if (!rows.isEmpty())
        row = rows.last();
}

// The result lines up with ids: asking for "a" and "b" where just "a" has a record gives a's row
// and then an empty list. The reads share one job on the store's thread, so no other write of the
// store comes between them.
QList<QStringList> BakDB::getRecords(const QStringList &ids)
{
    return call<QList<QStringList>>([this, ids](Connection &c) {
        QList<QStringList> rows;
        rows.reserve(ids.size());
        for (const QString &id : ids) {
            const QList<QStringList> found =
                selectRowsOn(c, QStringLiteral("select * from %1 where id = ?"), {id});
            rows << (found.isEmpty() ? QStringList() : found.last());
        }
        return rows;
    });
}

bool BakDB::hasRecord(const QString &id)
{
    return !selectRows(QStringLiteral("select * from %1 where id = ?"), {id}).isEmpty();
}

// Gives true whatever became of the statement, so that insertRecord() and updateRecord() answer
// for the record itself.
bool BakDB::dropStamps(const QString &sqlPattern, const QVariantList &values)
{
    return call<bool>([this, sqlPattern, values](Connection &c) {
        runStampStatement(c, sqlPattern, values);
        return true;
    });
}

// A row written whole no longer tells of the upload its file's stamp was taken for.
bool BakDB::insertRecord(const QStringList &row)
{
    if (row.size() != kColumns)
        return false;
    // The stamp is dropped only after the insert worked. A plain insert fails for an id that is
    // already there, and that record then keeps its stamp.
    return runWrite(placeholders(QStringLiteral("insert into %1 values"), row.size()),
                    asVariants(row), "Insert a new item.")
           && dropStamps(QStringLiteral("delete from %1 where id = ?"), {row.at(Id)});
}

bool BakDB::updateRecord(const QStringList &row)
{
    if (row.size() != kColumns)
        return false;
    QVariantList bound = asVariants(row.mid(1));
    bound << row.at(Id);
    return runWrite(QString::fromLatin1(kUpdateAll), bound, "Update a item.  by:")
           && dropStamps(QStringLiteral("delete from %1 where id = ?"), {row.at(Id)});
}

// A successful upload stays known through the sent table, so removing its record from the list
// does not by itself make the file count as unsent.
bool BakDB::deleteRecord(const QString &id)
{
    return call<bool>([this, id](Connection &c) {
        const bool done = forgetHistoryOn(c, QStringLiteral("id = ?"), {id});
        if (done)
            qDebug().noquote() << "Delete a item.";
        return done;
    });
}

// Records with history '0' stay, among them the slot rows as folderRow() makes them and uploads
// that have not ended.
bool BakDB::deleteFinished()
{
    return call<bool>([this](Connection &c) {
        const bool done = forgetHistoryOn(c, QStringLiteral("history = '1'"), {});
        if (done)
            qDebug().noquote() << "Delete items.";
        return done;
    });
}

// Unlike deleteFinished(), this also empties the sent table, so files the box holds count as not
// sent afterwards. The side tables are touched only when the records' own delete has worked.
bool BakDB::deleteAll()
{
    return runWrite(QStringLiteral("delete from %1"), {}, "Delete items.")
           && call<bool>([this](Connection &c) {
                  runStampStatement(c, QStringLiteral("delete from %1"), {});
                  runBesideStatement(c, sentTableOf(c), QStringLiteral("delete from %1"), {});
                  m_SentMayHoldRows = false;
                  return true;
              });
}

// Each key of moves is a slot's present id and its value the new one. Records of a slot that is no
// key are deleted, so a slot that stays where it is has to be given as moving to itself. For a
// swap of "001" and "002" the update reads "case progresstype when ? then ? when ? then ? end";
// each record is judged by the id it had before the statement, so none is moved twice.
bool BakDB::changeFolderSet(const QHash<QString, QString> &moves)
{
    return call<bool>([this, moves](Connection &c) {
        if (!c.open)
            return false;
        const bool inTransaction = c.db.transaction();
        bool done = true;
        // One failure turns done false for good. The statements after it still run, and the
        // rollback at the end takes back the whole change where a transaction was begun.
        auto run = [this, &c, &done](const QString &sql, const QVariantList &values) {
            QSqlQuery query(c.db);
            query.prepare(sql);
            for (int i = 0; i < values.size(); ++i)
                query.bindValue(i, values.at(i));
            countStatement();
            if (!query.exec()) {
                qDebug().noquote() << query.lastError().text() + QStringLiteral(" Fail");
                done = false;
            }
        };
        // Gives "000" and "001" to "005", six ids for the six marks in the delete below; the loop
        // and the marks have to change together.
        QStringList slotRows{QStringLiteral("000")};
        for (int i = 0; i < 5; ++i)
            slotRows << slotId(i);
        const bool sentReady = stampsReady(c);
        // The rows of the set itself and the summary of its last pass.
        run(QStringLiteral("delete from %1 where id in (?, ?, ?, ?, ?, ?)").arg(c.quotedTable),
            asVariants(slotRows));
        // One statement per table moves every slot at once, so that two folders that swap rows
        // never meet in one slot.
        QString cases;
        QString kept;
        QVariantList caseValues;
        QVariantList keptValues;
        for (auto it = moves.cbegin(); it != moves.cend(); ++it) {
            cases += QStringLiteral(" when ? then ?");
            caseValues << it.key() << it.value();
            kept += kept.isEmpty() ? QStringLiteral("?") : QStringLiteral(", ?");
            keptValues << it.key();
        }
        // Builds the delete of rows whose slot is not among the keys of moves. Without keys no
        // slot stays, and the whole table is emptied.
        auto forget = [&kept](const QString &table, const char *slotColumn) {
            return kept.isEmpty() ? QStringLiteral("delete from %1").arg(table)
                                  : QStringLiteral("delete from %1 where %2 not in (%3)")
                                        .arg(table, QLatin1String(slotColumn), kept);
        };
        // Has to come before the updates. Their case has no else, so a row whose slot is not in
        // moves would get NULL as its slot, and after the update the old ids could no longer be
        // told from the new ones.
        run(forget(c.quotedTable, "progresstype"), keptValues);
        if (sentReady)
            run(forget(sentTableOf(c), "slot"), keptValues);
        if (!cases.isEmpty()) {
            run(QStringLiteral("update %1 set progresstype = case progresstype%2 end")
                    .arg(c.quotedTable, cases),
                caseValues);
            if (sentReady)
                run(QStringLiteral("update %1 set slot = case slot%2 end")
                        .arg(sentTableOf(c), cases),
                    caseValues);
        }
        dropLooseStampsOn(c);
        // Commits when the statements worked and rolls back otherwise. SQLite can leave the
        // transaction open when a commit fails, so that case is rolled back too.
        if (inTransaction && !(done ? c.db.commit() : c.db.rollback()))
            c.db.rollback();
        if (done)
            qDebug().noquote() << "Delete items.";
        return done;
    });
}

// In a group the row is just noted, in place of one noted earlier for the same id. The true result
// then says that it was taken in, not that it is in the file; groupRan() writes it later.
bool BakDB::saveFolderOn(Connection &c, const QStringList &row)
{
    if (!c.open)
        return false;
    if (c.grouped) {
        m_Noted.insert(row.at(Id), NotedRow{row, true});
        qDebug().noquote() << "Insert a new item.";
        return true;
    }
    if (!writeFolderRowOn(c, row, true))
        return false;
    qDebug().noquote() << "Insert a new item.";
    return true;
}

bool BakDB::writeFolderRowOn(Connection &c, const QStringList &row, bool replace)
{
    // A save is one statement for "update when there, insert when not": the row is reset either
    // way.
    countStatement();
    QString error;
    bool done = false;
    // A save may make the row, so it replaces. A status change is an update and must not make a
    // row for a slot that has none.
    if (replace) {
        done = c.kept.run(c.db,
                          placeholders(QStringLiteral("insert or replace into %1 values"), row.size())
                              .arg(c.quotedTable),
                          row, error);
    } else {
        // The update names the id last.
        QStringList values = row.mid(1);
        values << row.at(Id);
        done = c.kept.run(c.db, QString::fromLatin1(kUpdateAll).arg(c.quotedTable), values, error);
    }
    if (!done)
        qDebug().noquote() << error + QStringLiteral(" Fail");
    return done;
}

// Writes one row per id in its last form, however many saves and status changes the group held for
// it. The notes are cleared even when a write failed, so a failed row is logged and not tried
// again with the next group.
void BakDB::groupRan(Connection &c)
{
    for (auto it = m_Noted.cbegin(); it != m_Noted.cend(); ++it)
        writeFolderRowOn(c, it->row, it->replace);
    m_Noted.clear();
    for (auto it = m_NotedUploads.cbegin(); it != m_NotedUploads.cend(); ++it)
        writeUploadRowOn(c, it.value());
    m_NotedUploads.clear();
}

// An etime of 0 asks to keep the end time the row has, or its creation time when it has none: with
// etime "0" and ctime "500" the new end time is 500, with etime "700" it is 700, and without a row
// it stays 0. The old values have to be read first, because the write replaces both columns.
bool BakDB::folderStatusOn(Connection &c, QStringList row, qint64 etime)
{
    if (!c.open)
        return false;
    // In a group the noted row is newer than the one in the table, so it is asked first. Outside a
    // group this is the end iterator and the table is read.
    const auto noted = c.grouped ? m_Noted.constFind(row.at(Id)) : m_Noted.constEnd();
    // Reading the kept end time and writing the row are one job on the store's thread, so no
    // other write comes between them.
    if (etime == 0) {
        if (noted != m_Noted.constEnd()) {
            const qint64 end = qint64(noted->row.at(ETime).toDouble());
            etime = end > 0 ? end : qint64(noted->row.at(CTime).toDouble());
        } else {
            QSqlQuery read = preparedQuery(
                c, QStringLiteral("select etime, ctime from %1 where id = ?").arg(c.quotedTable));
            read.bindValue(0, row.at(Id));
            countStatement();
            if (read.exec() && read.next()) {
                const qint64 end = qint64(read.value(0).toString().toDouble());
                etime = end > 0 ? end : qint64(read.value(1).toString().toDouble());
            }
            read.finish();
        }
    }
    row[ETime] = QString::number(etime);
    if (c.grouped) {
        // An update of a missing row changes nothing, as the update it stands for.
        const bool replace = noted != m_Noted.constEnd() && noted->replace;
        // A row saved earlier in the same group keeps its replace flag, so that the one write at
        // the group's end still makes it. The flag is taken before this insert, which changes the
        // hash that noted points into.
        m_Noted.insert(row.at(Id), NotedRow{row, replace});
        qDebug().noquote() << "Update a item.  by:" << 0;
        return true;
    }
    QElapsedTimer clock;
    clock.start();
    if (!writeFolderRowOn(c, row, false))
        return false;
    qDebug().noquote() << "Update a item.  by:" << int(qAbs(clock.elapsed()));
    return true;
}

namespace {

QStringList statusRow(const QString &id, const QString &srcpath, const QString &tarpath,
                      int status, const QString &statustext, qint64 ctime)
{
    // Starting from the reset form means that a status change also puts the sizes, history,
    // success and pid back to "0".
    QStringList row = folderRow(id, srcpath, tarpath, ctime);
    row[BakDB::Status] = QString::number(status);
    row[BakDB::StatusText] = statustext;
    return row;
}

} // namespace

bool BakDB::saveFolder(const QString &id, const QString &srcpath, const QString &tarpath)
{
    const QStringList row = folderRow(id, srcpath, tarpath, QDateTime::currentSecsSinceEpoch());
    return call<bool>([this, row](Connection &c) { return saveFolderOn(c, row); });
}

void BakDB::writeSaveFolder(quint64 forGeneration, const QString &id, const QString &srcpath,
                            const QString &tarpath)
{
    // The row is made on the store's thread from the values and the time of the call: a pass
    // hands this in for every file it sends.
    const qint64 ctime = QDateTime::currentSecsSinceEpoch();
    post(forGeneration, [this, id, srcpath, tarpath, ctime](Connection &c) {
        saveFolderOn(c, folderRow(id, srcpath, tarpath, ctime));
    });
}

bool BakDB::setFolderStatus(const QString &id, const QString &srcpath, const QString &tarpath,
                            qint64 etime, int status, const QString &statustext)
{
    const QStringList row =
        statusRow(id, srcpath, tarpath, status, statustext, QDateTime::currentSecsSinceEpoch());
    return call<bool>([this, row, etime](Connection &c) { return folderStatusOn(c, row, etime); });
}

void BakDB::writeFolderStatus(quint64 forGeneration, const QString &id, const QString &srcpath,
                              const QString &tarpath, qint64 etime, int status,
                              const QString &statustext)
{
    const qint64 ctime = QDateTime::currentSecsSinceEpoch();
    post(forGeneration,
         [this, id, srcpath, tarpath, etime, status, statustext, ctime](Connection &c) {
             folderStatusOn(c, statusRow(id, srcpath, tarpath, status, statustext, ctime), etime);
         });
}

bool BakDB::setRecordStatus(const QString &id, int status, const QString &statustext,
                            qint64 etime)
{
    // Also sets history to '1', which brings the record into getHistoryPage(), and leaves success
    // as it was. The last argument makes an unknown id give false.
    return runWrite(QStringLiteral("update %1 set history = '1', status = ?, statustext = ?, "
                                   "etime = ? where id = ?"),
                    {QString::number(status), statustext, QString::number(etime), id},
                    "Update a item.  by:", true);
}

QString BakDB::getFolderPath(const QString &id)
{
    QStringList row;
    getRecord(row, id);
    return row.size() == kColumns ? row.at(SrcPath) : QString();
}

QString BakDB::getTargetPath(const QString &id)
{
    QStringList row;
    getRecord(row, id);
    return row.size() == kColumns ? row.at(TarPath) : QString();
}

// Uses the same fallback as folderStatusOn(): etime "0" with ctime "500" gives 500. Without a
// record the result is 0.
qint64 BakDB::getEtime(const QString &id)
{
    QStringList row;
    getRecord(row, id);
    if (row.size() != kColumns)
        return 0;
    const qint64 end = qint64(row.at(ETime).toDouble());
    return end > 0 ? end : qint64(row.at(CTime).toDouble());
}

// 0 stands for a missing record as well as for a status that is 0 or no number.
int BakDB::getStatus(const QString &id)
{
    QStringList row;
    getRecord(row, id);
    return row.size() == kColumns ? row.at(Status).toInt(nullptr, 10) : 0;
}

// The time is kept in the pid column of the summary row. When that row is not there nothing is
// stored and the result is false.
bool BakDB::setCleanTime(qint64 seconds)
{
    return runWrite(QStringLiteral("update %1 set pid = ? where id = '000'"),
                    {QString::number(seconds)}, "Update a item.  by:", true);
}

qint64 BakDB::getCleanTime()
{
    QStringList row;
    getRecord(row, QStringLiteral("000"));
    return row.size() == kColumns ? qint64(row.at(Pid).toDouble()) : 0;
}

// This form comes without a stamp, so the one from an earlier upload is deleted; left in place, it
// would vouch for a version of the file that the new record does not tell of. The result true
// means that the row had the right length and was handed in, not that it is written.
bool BakDB::writeUploadStart(quint64 forGeneration, const QStringList &row)
{
    if (row.size() != kColumns)
        return false;
    post(forGeneration, [this, row](Connection &c) {
        uploadStartOn(c, row);
        writeStampOn(c, row.at(Id), nullptr);
    });
    return true;
}

std::optional<BakFileStamp> BakDB::writeUploadStart(quint64 forGeneration,
                                                    const QuorixPC::BakFileInfo &file,
                                                    const QString &id, qint64 started)
{
    // Taken here, on the uploading thread, just before the upload opens the file; the store's
    // thread may come to the write only later. A file that cannot be looked at gets no stamp
    // (its upload fails, and an unsuccessful record is sent again anyway).
    const BackupRules::FileStat stat = BackupRules::statPath(file.localPath);
    // Because the stamp is older than the upload's read, a file changed while it is being sent no
    // longer matches it, and a later check can see the change.
    const std::optional<BakFileStamp> stamp =
        stat.found && stat.regular ? std::optional<BakFileStamp>(BackupRules::stampOf(stat))
                                   : std::nullopt;
    // The row is made on the store's thread: a pass hands this in for every file it sends.
    post(forGeneration, [this, file, id, started, stamp](Connection &c) {
        // Without a stamp the null pointer deletes the one of an earlier upload, so the new record
        // is not paired with it.
        writeStampOn(c, id, stamp ? &*stamp : nullptr);
        // In column order, as in createText(). The slot id goes into progresstype, the column by
        // which fileStatesLater() picks a slot's records and changeFolderSet() moves them.
        uploadStartOn(c, {id,
                          file.backupRoot,  // the slot id
                          file.fileName,
                          file.localPath,
                          file.targetPath,
                          QStringLiteral("0"),
                          QString::number(file.size),
                          QStringLiteral("0"),
                          QStringLiteral("0"),
                          QStringLiteral("0"),
                          QStringLiteral("0"),
                          QString(),
                          QString::number(started),
                          QStringLiteral("0"),
                          QStringLiteral("0")});
    });
    // The same stamp can be given to writeSentDigest() once the digest is known, so that the
    // digest row matches the stamp row written here.
    return stamp;
}

void BakDB::uploadStartOn(Connection &c, const QStringList &row)
{
    forgetSentOn(c, row.at(Id));
    if (c.grouped) {
        // Its upload's end usually comes in the same group: the row then goes to the file once,
        // in its final form, when the group has run.
        m_NotedUploads.insert(row.at(Id), row);
        qDebug() << "Insert a new item.";
        return;
    }
    if (writeUploadRowOn(c, row))
        qDebug() << "Insert a new item.";
}

// Replaces the whole row, so nothing of an earlier upload of the same file, such as its status or
// end time, is left in the record.
bool BakDB::writeUploadRowOn(Connection &c, const QStringList &row)
{
    countStatement();
    QString error;
    const bool done = c.kept.run(
        c.db, placeholders(QStringLiteral("insert or replace into %1 values"), row.size()).arg(c.quotedTable),
        row, error);
    if (!done) {
        qDebug().noquote() << error + QStringLiteral(" Fail");
        qDebug() << "备份任务插入数据库失败！";
    }
    return done;
}

void BakDB::writeUploadEnd(quint64 forGeneration, const QString &id, qint64 sendsize,
                           bool finished, int status, const QString &statustext, qint64 etime,
                           const QString &pid)
{
    // The values become texts on the store's thread.
    post(forGeneration, [this, id, sendsize, finished, status, statustext, etime,
                         pid](Connection &c) {
        // In the order of the update's marks below, with the id last, at index 7. Success follows
        // status 1 alone: an upload that ended with finished true and status 3 gets history "1"
        // and success "0", so it shows in the history but is not copied to the sent table when its
        // record is deleted.
        const QStringList bound{QString::number(sendsize),
                                finished ? QStringLiteral("1") : QStringLiteral("0"),
                                status == 1 ? QStringLiteral("1") : QStringLiteral("0"),
                                QString::number(status), statustext, QString::number(etime),
                                pid.isEmpty() ? QStringLiteral("0") : pid, id};
        if (c.grouped) {
            // The start is still a note, so its row is changed in place and reaches the table
            // once, already complete. A start written before this group is not found here and goes
            // on to the update below.
            const auto noted = m_NotedUploads.find(bound.at(7));
            if (noted != m_NotedUploads.end()) {
                QStringList &row = noted.value();
                row[SendSize] = bound.at(0);
                row[History] = bound.at(1);
                row[Success] = bound.at(2);
                row[Status] = bound.at(3);
                row[StatusText] = bound.at(4);
                row[ETime] = bound.at(5);
                row[Pid] = bound.at(6);
                return;
            }
        }
        QSqlQuery query = preparedQuery(
            c, QStringLiteral("update %1 set sendsize = ?, history = ?, success = ?, "
                              "status = ?, statustext = ?, etime = ?, pid = ? where id = ?")
                   .arg(c.quotedTable));
        for (int i = 0; i < bound.size(); ++i)
            query.bindValue(i, bound.at(i));
        countStatement();
        const bool done = query.exec();
        const int changed = done ? query.numRowsAffected() : 0;
        query.finish();
        if (!done)
            qDebug().noquote() << query.lastError().text() + QStringLiteral(" Fail");
        else if (changed < 1)
            qInfo() << "从数据库获取传输任务失败！ onRedo(从历史记录中恢复到传输列表中)";
    });
}

// Gives the end of a select whose head names the records as t. The left join keeps records that
// have no stamp. Without the side tables the select has 4 columns instead of 10, which
// fileStatesOf() tells by the column count.
QString BakDB::stateColumns(Connection &c)
{
    if (!stampsReady(c))
        return QStringLiteral(" from %1 t").arg(c.quotedTable);
    return QStringLiteral(", s.size, s.modsec, s.modnsec, s.chgsec, s.chgnsec, s.inode from %1 t "
                          "left join %2 s on s.id = t.id")
        .arg(c.quotedTable, stampTableOf(c));
}

QByteArray BakDB::keptDigest(const QString &id, const BakFileStamp &stamp)
{
    return call<QByteArray>([this, id, stamp](Connection &c) {
        if (!c.open || !stampsReady(c))
            return QByteArray();
        // "is" compares NULL as equal to NULL, where "=" would not match. Stamps without change
        // time or inode hold NULL in those columns and could otherwise not be found again.
        QSqlQuery query = preparedQuery(
            c, QStringLiteral("select md5 from %1 where id = ? and size is ? and modsec is ? and "
                              "modnsec is ? and chgsec is ? and chgnsec is ? and inode is ?")
                   .arg(digestTableOf(c)));
        const QVariantList values{id,
                                  stamp.size,
                                  stamp.modifiedSeconds,
                                  stamp.modifiedNanoseconds,
                                  stamp.hasChangeTime ? QVariant(stamp.changedSeconds) : QVariant(),
                                  stamp.hasChangeTime ? QVariant(stamp.changedNanoseconds) : QVariant(),
                                  stamp.hasInode ? QVariant(qint64(stamp.inode)) : QVariant()};
        for (int i = 0; i < values.size(); ++i)
            query.bindValue(i, values.at(i));
        countStatement();
        QByteArray digest;
        if (query.exec() && query.next())
            digest = query.value(0).toByteArray();
        query.finish();
        return digest.size() == kDigestBytes ? digest : QByteArray();
    });
}

// A row of the wrong length, such as the empty list for a missing record, gives the default state.
// The start time goes through a double, like the casts in the selects; whole seconds up to 2^53
// are exact in one.
BakDB::FileState BakDB::stateOf(const QStringList &row)
{
    FileState state;
    if (row.size() != kColumns)
        return state;
    state.success = row.at(Success) == QLatin1String("1");
    state.started = qint64(row.at(CTime).toDouble());
    state.size = row.at(AllSize).toLongLong();
    return state;
}

QHash<QString, BakDB::FileState> BakDB::fileStatesOf(const QStringList &ids)
{
    using States = QHash<QString, FileState>;
    // The statement built below has at least one mark, so an empty list must not reach it.
    if (ids.isEmpty())
        return States();
    return call<States>([this, ids](Connection &c) {
        QHash<QString, FileState> states;
        if (!c.open)
            return states;
        auto read = [this, &c, &states](const QString &head, const QStringList &asked) {
            // Each id takes one bound value, so the list has to stay within the number SQLite
            // allows in one statement.
            QString sql = head + QStringLiteral(" where t.id in (?");
            for (int i = 1; i < asked.size(); ++i)
                sql += QStringLiteral(", ?");
            sql += QLatin1Char(')');
            QSqlQuery query = preparedQuery(c, sql);
            for (int i = 0; i < asked.size(); ++i)
                query.bindValue(i, asked.at(i));
            countStatement();
            if (query.exec()) {
                // The numbers converted by the store, as fileStates does.
                while (query.next()) {
                    FileState state;
                    state.success = query.value(1).toLongLong() == 1;
                    state.started = qint64(query.value(2).toDouble());
                    state.size = query.value(3).toLongLong();
                    // Fewer columns mean that the stamps were not joined in, and a NULL size means
                    // that the join found no stamp for this file.
                    if (query.record().count() > 4 && !query.value(4).isNull()) {
                        BakFileStamp &stamp = state.stamp;
                        state.stamped = true;
                        stamp.size = query.value(4).toLongLong();
                        stamp.modifiedSeconds = query.value(5).toLongLong();
                        stamp.modifiedNanoseconds = qint32(query.value(6).toLongLong());
                        stamp.hasChangeTime = !query.value(7).isNull();
                        stamp.changedSeconds = query.value(7).toLongLong();
                        stamp.changedNanoseconds = qint32(query.value(8).toLongLong());
                        stamp.hasInode = !query.value(9).isNull();
                        stamp.inode = quint64(query.value(9).toLongLong());
                    }
                    states.insert(query.value(0).toString(), state);
                }
            }
            query.finish();
        };
        read(QStringLiteral("select t.id, t.success = '1', cast(t.ctime as real), "
                            "cast(t.allsize as integer)%1")
                 .arg(stateColumns(c)),
             ids);
        if (!stampsReady(c) || !m_SentMayHoldRows)
            return states;
        // What the box holds of files whose records left the history.
        QStringList missing;
        // Just ids without a record are looked up in the sent table. A record that is there
        // decides even when its upload failed, since it tells of the later attempt.
        for (const QString &id : ids)
            if (!states.contains(id))
                missing << id;
        // A row of the sent table stands for an upload that succeeded, hence the constant 1 in the
        // place of success. The columns otherwise match the first select, so the same reader
        // serves both.
        if (!missing.isEmpty())
            read(QStringLiteral("select t.id, 1, t.started, t.size, s.size, s.modsec, s.modnsec, "
                                "s.chgsec, s.chgnsec, s.inode from %1 t left join %2 s on s.id = t.id")
                     .arg(sentTableOf(c), stampTableOf(c)),
                 missing);
        return states;
    });
}

BakRecordStates BakDB::fileStates(const QString &slotId)
{
    return fileStatesLater(slotId).get();
}

std::future<BakRecordStates> BakDB::fileStatesLater(const QString &slotId)
{
    return callLater<BakRecordStates>(0, BakRecordStates(), [this, slotId](Connection &c) {
        BakRecordStates states;
        if (!c.open)
            return states;
        // Straight from SQLite: a slot of 100,000 records read through QSqlQuery's values cost
        // as much as the walk over the files they describe, and the pass can check no file
        // before they are in. The store converts the numbers (as stateOf does, for the numbers
        // the passes write), so that no text column becomes a QString only to be parsed.
        sqlite3 *handle = KeptStatements::sqliteHandleOf(c.db);
        if (!handle)
            return states;
        const QString records = QStringLiteral("select id, success = '1', cast(ctime as real), "
                                               "cast(allsize as integer) from %1 where "
                                               "progresstype = ? and filename != ''")
                                    .arg(c.quotedTable);
        // The slot is bound as UTF-8, and both selects below use it: the records by progresstype,
        // the sent rows by slot.
        const QByteArray slot = slotId.toUtf8();
        countStatement();
        if (!eachRow(handle, records, slot, [&states](sqlite3_stmt *row) {
                BakFileState state;
                state.success = sqlite3_column_int64(row, 1) == 1;
                state.started = qint64(sqlite3_column_double(row, 2));
                state.size = sqlite3_column_int64(row, 3);
                states.add(reinterpret_cast<const char *>(sqlite3_column_text(row, 0)),
                           sqlite3_column_bytes(row, 0), state);
            }))
            return states;
        // Files whose records left the history: added after the records, so that a record of
        // the same id, found first, says how the file's latest upload went.
        if (stampsReady(c) && m_SentMayHoldRows) {
            const QString sent = QStringLiteral("select id, started, size from %1 where slot = ?")
                                     .arg(sentTableOf(c));
            countStatement();
            eachRow(handle, sent, slot, [&states](sqlite3_stmt *row) {
                BakFileState state;
                state.success = true;
                state.started = qint64(sqlite3_column_double(row, 1));
                state.size = sqlite3_column_int64(row, 2);
                states.add(reinterpret_cast<const char *>(sqlite3_column_text(row, 0)),
                           sqlite3_column_bytes(row, 0), state);
            });
        }
        // Ends the adding; the lookups by id below come after it.
        states.finish();
        // The stamps in a scan of their own, each given to its record: a lookup of the stamp
        // table's index for every record cost twice as much as both scans.
        if (!stampsReady(c))
            return states;
        const QString stamps = QStringLiteral("select id, size, modsec, modnsec, chgsec, "
                                              "chgnsec, inode from %1")
                                   .arg(stampTableOf(c));
        countStatement();
        // Stamps carry no slot, so this scan also meets those of other slots. findToChange() gives
        // null for them and they are passed over. The null QByteArray says that there is nothing
        // to bind.
        eachRow(handle, stamps, QByteArray(), [&states](sqlite3_stmt *row) {
            BakFileState *state = states.findToChange(
                reinterpret_cast<const char *>(sqlite3_column_text(row, 0)),
                sqlite3_column_bytes(row, 0));
            if (!state)
                return;
            BakFileStamp &stamp = state->stamp;
            state->stamped = true;
            stamp.size = sqlite3_column_int64(row, 1);
            stamp.modifiedSeconds = sqlite3_column_int64(row, 2);
            stamp.modifiedNanoseconds = qint32(sqlite3_column_int64(row, 3));
            // SQLite reads a NULL as 0, so the column type is what tells a missing change time
            // from one that is really 0.
            stamp.hasChangeTime = sqlite3_column_type(row, 4) != SQLITE_NULL;
            stamp.changedSeconds = sqlite3_column_int64(row, 4);
            stamp.changedNanoseconds = qint32(sqlite3_column_int64(row, 5));
            stamp.hasInode = sqlite3_column_type(row, 6) != SQLITE_NULL;
            // The cast undoes the one made on writing: an inode of 18446744073709551615 is stored
            // as -1 and comes back whole.
            stamp.inode = quint64(sqlite3_column_int64(row, 6));
        });
        return states;
    });
}

// Unlike an upload's start and end, this waits for the answer. The condition on history and status
// limits it to a record whose upload has not ended, so a late progress value cannot overwrite the
// size that writeUploadEnd() stored; the result is then false. An empty pid is written as "0", the
// same as in writeUploadEnd().
bool BakDB::writeSentSize(quint64 forGeneration, const QString &id, qint64 bytes,
                          const QString &pid)
{
    const QVariantList bound{QString::number(bytes), pid.isEmpty() ? QStringLiteral("0") : pid, id};
    return callFor<bool>(forGeneration, false, [this, bound](Connection &c) {
        QSqlQuery query(c.db);
        query.prepare(QStringLiteral("update %1 set sendsize = ?, pid = ? where id = ? and "
                                     "history = '0' and status = '0'")
                          .arg(c.quotedTable));
        for (int i = 0; i < bound.size(); ++i)
            query.bindValue(i, bound.at(i));
        countStatement();
        if (!query.exec()) {
            qDebug().noquote() << query.lastError().text() + QStringLiteral(" Fail");
            return false;
        }
        return query.numRowsAffected() > 0;
    });
}
