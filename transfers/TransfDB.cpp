/*
 * Keeps one row per transfer task in an SQLite table and, in a second table, the identity of the
 * upload source that goes with the row's resume point. Reads and writes are lambdas handed to the
 * inherited call, callFor or post, and they work on the Connection they are given. call and
 * callFor hand back a result, while a posted write reports failure in the log alone. A fresh run
 * starts with writeNewRow, then posts progress and resume points, and finishes with recordEnd; the
 * later writes to the task table are updates, which change nothing when the row is missing. Rows
 * travel as string lists in column order.
 */
#include "TransfDB.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// SQL ignores how long a run of blanks is, but SQLite keeps the text of a create statement in its
// schema, so the width shows in new stores.
const QString kBlanks = QString(27, QLatin1Char(' '));

// The identity of an upload's source with its resume point lives in a table of its own beside
// the task table, "<task table>_source": the task table keeps the layout every earlier version
// wrote, and a store of such a version gets the side table when it is opened.
QString sourceTable(const QString &table)
{
    // Takes the bare table name, because the suffix has to land inside the quotes: transfer_x
    // becomes "transfer_x_source". An already quoted name would not work here.
    return QLatin1Char('"') + table + QStringLiteral("_source\"");
}

QString createText()
{
    // The order is a contract: it must match the Column enum, and both the positional inserts and
    // "select *" depend on it. Every column is text, so conditions compare with quoted digits such
    // as '0'.
    static const char *const columns[] = {
        "id varchar primary key", "progresstype varchar", "filename varchar", "srcpath varchar",
        "tarpath varchar", "sendsize varchar", "allsize varchar", "isdir varchar",
        "stopnum varchar", "stopfile varchar", "ismove varchar", "history varchar",
        "success varchar", "status varchar", "statustext varchar", "percent varchar",
        "pid varchar", "fsendsize varchar", "fallsize varchar", "cttime varchar",
        "endtime varchar", "area varchar"};
    QStringList parts;
    for (const char *column : columns)
        parts << QString::fromLatin1(column);
    // %1 is left in the text on purpose; createStatement fills in the quoted table name.
    return QStringLiteral("create table if not exists %1") + kBlanks + QLatin1Char('(')
           + parts.join(QLatin1Char(',') + kBlanks) + QLatin1Char(')');
}

// Gives the condition and sort order for one history list. Progress types 0 and 1 are the uploads,
// 2 and 3 the downloads; area 2 is the safebox. endtime is sorted as text, which agrees with time
// order as long as the second counts have the same number of digits.
QString historyWhere(int kind)
{
    switch (kind) {
    case 0:
        return QStringLiteral("history > '0' and (area = '0' or area = '1') and (progresstype = '0' or progresstype = '1')  order by endtime asc");
    case 1:
        return QStringLiteral("history > '0' and (area = '0' or area = '1') and (progresstype = '2' or progresstype = '3') order by endtime asc");
    case 2:
        return QStringLiteral("history > '0' and area = '2' and (progresstype = '0' or progresstype = '1') order by endtime asc");
    case 3:
        return QStringLiteral("history > '0' and area = '2' and (progresstype = '2' or progresstype = '3') order by endtime asc");
    default:
        // An empty condition marks an unknown kind; selectHistory must catch it before any SQL is
        // built.
        return QString();
    }
}

// The query must already stand on a row. Values are read by position, and a NULL column comes out
// as an empty string.
QStringList rowValues(const QSqlQuery &query, int columns)
{
    QStringList row;
    row.reserve(columns);
    for (int i = 0; i < columns; ++i)
        row << query.value(i).toString();
    return row;
}

} // namespace

TransfDB::TransfDB()
    : SqlStore(QStringLiteral("profile_connect"), QStringLiteral("data"), QStringLiteral("TransfDB"))
{
}

TransfDB *TransfDB::instance()
{
    // Never destroyed: task threads may still hand in writes while the program ends.
    static TransfDB *const store = new TransfDB;
    return store;
}

QString TransfDB::createStatement(const QString &quotedTable) const
{
    return createText().arg(quotedTable);
}

void TransfDB::logCreate(const QString &table) const
{
    qDebug().noquote() << "Create Table " + table;
}

// Runs one write on the open table and returns whether the statement executed, not whether it hit
// a row: an update or delete for an unknown id still gives true. Values bind by position, so their
// order must follow the question marks in the pattern.
bool TransfDB::runWrite(const QString &sqlPattern, const QVariantList &values,
                        const char *successLine)
{
    return call<bool>([this, sqlPattern, values, successLine](Connection &c) {
        if (!c.open)
            return false;
        QElapsedTimer clock;
        clock.start();
        QSqlQuery query(c.db);
        // A table name cannot be a bound parameter, so it goes in through %1 as text, and this
        // happens inside the job because the name belongs to the connection. The values are bound
        // instead, so quotes in a path cannot break the statement.
        query.prepare(sqlPattern.arg(c.quotedTable));
        for (int i = 0; i < values.size(); ++i)
            query.bindValue(i, values.at(i));
        countStatement();
        if (!query.exec()) {
            qDebug().noquote() << query.lastError().text() + QStringLiteral(" Fail");
            return false;
        }
        // Compares the text, not the pointer. Only this exact line gets the elapsed milliseconds
        // added, so the literals in updateRow and markRemoved must stay identical to it.
        if (qstrcmp(successLine, "Update a item.  by:") == 0)
            qDebug().noquote() << successLine << clock.elapsed();
        else
            qDebug().noquote() << successLine;
        return true;
    });
}

static QVariantList asVariants(const QStringList &values)
{
    QVariantList list;
    for (const QString &v : values)
        list << v;
    return list;
}

// A plain insert: an id that is already in the table violates the primary key and gives false,
// whereas writeNewRow replaces such a row.
bool TransfDB::insertRow(const QStringList &values)
{
    if (values.size() != kColumns)
        return false;
    qDebug().noquote() << values.join(QLatin1Char(','));
    QString sql = QStringLiteral("insert into %1 values(?");
    // The pattern already holds the first question mark, so counting from 1 adds 21 more for the
    // 22 columns.
    for (int i = 1; i < values.size(); ++i)
        sql += QStringLiteral(", ?");
    sql += QLatin1Char(')');
    return runWrite(sql, asVariants(values), "Insert a new item.");
}

// The 21 columns after the id in table order, then the id for the condition, so 22 placeholders in
// all.
static const char kUpdateAll[] =
    "update %1 set progresstype = ?, filename = ?, srcpath = ?, tarpath = ?, sendsize = ?, "
    "allsize = ?, isdir = ?, stopnum = ?, stopfile = ?, ismove = ?,history = ?, success = ?, "
    "status = ?, statustext = ?, percent = ?, pid = ?, fsendsize = ?, fallsize = ?, cttime = ?, "
    "endtime = ?, area = ? where id = ?";

bool TransfDB::updateRow(const QStringList &values)
{
    if (values.size() != kColumns)
        return false;
    // The id comes first in the list but last in the statement, so it is moved to the end: values
    // 1 to 21 bind to placeholders 0 to 20 and the id to 21.
    QVariantList bound = asVariants(values.mid(1));
    bound << values.at(0);
    return runWrite(QString::fromLatin1(kUpdateAll), bound, "Update a item.  by:");
}

// False can also mean that the store is not open or the query failed, since selectRows returns an
// empty list then too.
bool TransfDB::contains(const QString &id)
{
    QList<QStringList> rows;
    selectRows(QStringLiteral("id = ?"), {id}, rows);
    return !rows.isEmpty();
}

// Replaces whatever rows held before, with an empty list when the store is closed or the query
// fails. The condition becomes part of the SQL text, so variable data belongs in values.
void TransfDB::selectRows(const QString &where, const QVariantList &values,
                          QList<QStringList> &rows)
{
    rows = call<QList<QStringList>>([where, values](Connection &c) {
        QList<QStringList> found;
        if (!c.open)
            return found;
        QSqlQuery query(c.db);
        // The two-argument arg fills both places in one pass, so a percent sign followed by a
        // digit in either text is not expanded again.
        query.prepare(QStringLiteral("select * from %1 where %2").arg(c.quotedTable, where));
        for (int i = 0; i < values.size(); ++i)
            query.bindValue(i, values.at(i));
        if (!query.exec()) {
            qDebug().noquote() << query.lastError().text() + QStringLiteral(" Fail");
            return found;
        }
        while (query.next())
            found << rowValues(query, kColumns);
        return found;
    });
}

// The id is the primary key, so at most one row is found. Because a miss leaves row alone, callers
// start with an empty list and check its size against kColumns.
void TransfDB::selectRow(const QString &id, QStringList &row)
{
    QList<QStringList> rows;
    selectRows(QStringLiteral("id = ?"), {id}, rows);
    if (!rows.isEmpty())
        row = rows.last();
}

// History '0' covers new tasks as well as paused ones, which recordEnd keeps listed.
void TransfDB::selectUnfinished(QList<QStringList> &rows)
{
    selectRows(QStringLiteral("history = '0'"), {}, rows);
}

void TransfDB::selectHistory(int kind, QList<QStringList> &rows)
{
    const QString where = historyWhere(kind);
    if (where.isEmpty()) {
        // Without this return the statement would end in a bare "where" and fail; clearing keeps
        // rows of an earlier call from passing as the result.
        rows.clear();
        return;
    }
    selectRows(where, {}, rows);
}

// Removes the task row and its source identity in two jobs. The return value speaks for the task
// row alone; a task without an identity simply matches nothing in the second delete.
bool TransfDB::deleteById(const QString &id)
{
    const bool deleted = runWrite(QStringLiteral("delete from %1 where id = ?"), {id}, "Delete a item.");
    call<bool>([id](Connection &c) {
        if (!c.open)
            return false;
        QSqlQuery query(c.db);
        query.prepare(QStringLiteral("delete from %1 where id = ?").arg(sourceTable(c.table)));
        query.bindValue(0, id);
        return query.exec();
    });
    return deleted;
}

// Covers the areas and progress types of history kind 0. The test for history '1' spares tasks
// that are waiting, running or paused, whose rows carry '0'.
bool TransfDB::deleteFinishedUploads()
{
    return runWrite(QStringLiteral("delete from %1 where history = '1' and (area = '0' or area = '1') and (progresstype = '0' or progresstype = '1')"),
                    {}, "Delete items.");
}

// Counterpart of history kind 1, again leaving unfinished rows in place.
bool TransfDB::deleteFinishedDownloads()
{
    return runWrite(QStringLiteral("delete from %1 where history = '1' and (area = '0' or area = '1')  and (progresstype = '2' or progresstype = '3') "),
                    {}, "Delete items.");
}

// Counterpart of history kind 2.
bool TransfDB::deleteFinishedSafeboxUploads()
{
    return runWrite(QStringLiteral("delete from %1 where history = '1' and area = '2' and (progresstype = '0' or progresstype = '1')"),
                    {}, "Delete items.");
}

// Counterpart of history kind 3.
bool TransfDB::deleteFinishedSafeboxDownloads()
{
    return runWrite(QStringLiteral("delete from %1 where history = '1' and  area = '2'  and (progresstype = '2' or progresstype = '3') "),
                    {}, "Delete items.");
}

// Empties both tables, unfinished tasks included, but leaves the tables themselves in place. As in
// deleteById, the result is that of the task table.
bool TransfDB::deleteAll()
{
    const bool deleted = runWrite(QStringLiteral("delete from %1"), {}, "Delete items.");
    call<bool>([](Connection &c) {
        if (!c.open)
            return false;
        QSqlQuery query(c.db);
        return query.exec(QStringLiteral("delete from %1").arg(sourceTable(c.table)));
    });
    return deleted;
}

// Three steps in one job: move a done record aside, forget the old source identity, write the new
// row. The first failure ends the job with false and skips the steps after it.
bool TransfDB::writeNewRow(quint64 forGeneration, const QStringList &values)
{
    if (values.size() != kColumns)
        return false;
    // "insert or replace" is the update of an existing row and the insert of a new one in one
    // statement: the row is the task's fresh start either way. A record of an earlier run that
    // ended done is history the person keeps: it moves to an id of its own first (the table's
    // row number makes it unique), while a failed or cancelled one is the run now started again.
    QVariantList bound = asVariants(values);
    return callFor<bool>(forGeneration, false, [this, bound](Connection &c) {
        // Has to run before the replace, which would otherwise delete the done record. With id T
        // in row 7 the record becomes T#7 and T is free again. Matching no row is the normal case
        // for a new task and counts as success.
        QSqlQuery keep(c.db);
        keep.prepare(QStringLiteral("update %1 set id = id || '#' || rowid "
                                    "where id = ? and history = '1' and status = '1'")
                         .arg(c.quotedTable));
        keep.bindValue(0, bound.at(Id));
        countStatement();
        if (!keep.exec()) {
            qDebug().noquote() << keep.lastError().text() + QStringLiteral(" Fail");
            return false;
        }
        // A fresh start has no resume point, so no source identity either.
        QSqlQuery forget(c.db);
        forget.prepare(QStringLiteral("delete from %1 where id = ?").arg(sourceTable(c.table)));
        forget.bindValue(0, bound.at(Id));
        countStatement();
        if (!forget.exec()) {
            qDebug().noquote() << forget.lastError().text() + QStringLiteral(" Fail");
            return false;
        }
        QSqlQuery query(c.db);
        QString sql = QStringLiteral("insert or replace into %1 values(?").arg(c.quotedTable);
        for (int i = 1; i < bound.size(); ++i)
            sql += QStringLiteral(", ?");
        sql += QLatin1Char(')');
        query.prepare(sql);
        for (int i = 0; i < bound.size(); ++i)
            query.bindValue(i, bound.at(i));
        countStatement();
        if (!query.exec()) {
            qDebug().noquote() << query.lastError().text() + QStringLiteral(" Fail");
            return false;
        }
        qDebug() << "Insert a new item.";
        return true;
    });
}

namespace {

// For jobs handed to post, where no caller waits for a result: a failure can only be logged. The
// callers count the statement themselves.
void runPosted(QSqlDatabase &db, const QString &sql, const QVariantList &values)
{
    QSqlQuery query(db);
    query.prepare(sql);
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    if (!query.exec())
        qDebug().noquote() << query.lastError().text() + QStringLiteral(" Fail");
}

} // namespace

// Meant to be called from inside a posted job, on that job's connection. The id is the key of the
// side table, so each call replaces the identity stored before it.
void TransfDB::writeSourceIdentity(Connection &c, const QString &id, const QString &sourceIdentity)
{
    // Written after the point it belongs to: a crash between the two leaves a new point with an
    // older identity, which no source matches, so the resume starts over; never the reverse, an
    // older point vouched for by the new source.
    countStatement();
    runPosted(c.db,
              QStringLiteral("insert or replace into %1 (id, srcstamp) values(?, ?)")
                  .arg(sourceTable(c.table)),
              {id, sourceIdentity});
}

void TransfDB::postResumePoint(quint64 forGeneration, const QString &id, qint64 fileDone,
                               int stopNum, const QString &pid, const QString &sourceIdentity)
{
    // Everything is captured by value, because the job may run after this method has returned and
    // its reference parameters are gone.
    post(forGeneration, [this, id, fileDone, stopNum, pid, sourceIdentity](Connection &c) {
        countStatement();
        // An empty pid is stored as "0", the same mark a new row carries, and runNormalTask turns
        // it back into an empty string. So 4096 bytes at stop number 3 without a pid are stored as
        // '4096', '3' and '0'.
        runPosted(c.db,
                  QStringLiteral("update %1 set fsendsize = ?, stopnum = ?, pid = ? where id = ?")
                      .arg(c.quotedTable),
                  {QString::number(fileDone), QString::number(stopNum),
                   pid.isEmpty() ? QStringLiteral("0") : pid, id});
        // A download's point (a folder download's file count) has no source to vouch for.
        if (!sourceIdentity.isEmpty())
            writeSourceIdentity(c, id, sourceIdentity);
    });
}

void TransfDB::postDirResumePoint(quint64 forGeneration, const QString &id, qint64 fileDone,
                                  int stopNum, const QString &pid, const QString &filePath,
                                  qint64 fileSize, const QString &sourceIdentity)
{
    post(forGeneration,
         [this, id, fileDone, stopNum, pid, filePath, fileSize, sourceIdentity](Connection &c) {
             countStatement();
             // Position, file path and file size change in one statement, so a resume cannot read
             // the offset of one file beside the name of another. Without a path the size is
             // stored as 0, whatever was passed.
             runPosted(c.db,
                       QStringLiteral("update %1 set fsendsize = ?, stopnum = ?, pid = ?, "
                                      "stopfile = ?, fallsize = ? where id = ?")
                           .arg(c.quotedTable),
                       {QString::number(fileDone), QString::number(stopNum),
                        pid.isEmpty() ? QStringLiteral("0") : pid, filePath,
                        QString::number(filePath.isEmpty() ? 0 : fileSize), id});
             // Written even when empty, unlike in postResumePoint: the point moves from file to
             // file, and the identity of an earlier file must not stay beside it.
             writeSourceIdentity(c, id, sourceIdentity);
         });
}

// An empty result does not tell a missing identity from a closed store or a failed query.
// runNormalTask reads it right after the task row and passes it to the engine with the resume
// point.
QString TransfDB::selectSourceIdentity(const QString &id)
{
    return call<QString>([id](Connection &c) {
        if (!c.open)
            return QString();
        QSqlQuery query(c.db);
        query.prepare(QStringLiteral("select srcstamp from %1 where id = ?").arg(sourceTable(c.table)));
        query.bindValue(0, id);
        if (!query.exec()) {
            qDebug().noquote() << query.lastError().text() + QStringLiteral(" Fail");
            return QString();
        }
        return query.next() ? query.value(0).toString() : QString();
    });
}

// The column names here are the ones writeSourceIdentity and selectSourceIdentity use. An existing
// table is kept with its contents.
bool TransfDB::afterCreate(Connection &c)
{
    QSqlQuery create(c.db);
    if (!create.exec(QStringLiteral("create table if not exists %1 (id varchar primary key, "
                                    "srcstamp varchar)")
                         .arg(sourceTable(c.table)))) {
        qDebug().noquote() << create.lastError().text() + QStringLiteral(" Fail");
        return false;
    }
    return true;
}

// Leaves fsendsize alone: for an upload that column is the confirmed resume point, and this figure
// is only progress for display.
void TransfDB::postDoneBytes(quint64 forGeneration, const QString &id, qint64 done)
{
    post(forGeneration, [this, id, done](Connection &c) {
        countStatement();
        runPosted(c.db, QStringLiteral("update %1 set sendsize = ? where id = ?").arg(c.quotedTable),
                  {QString::number(done), id});
    });
}

// Both figures go out in one statement so that they match. A failed download whose fsendsize is
// above 0 is later taken by runNormalTask as having kept its temporary file.
void TransfDB::postHeldBytes(quint64 forGeneration, const QString &id, qint64 done, qint64 fileHeld)
{
    post(forGeneration, [this, id, done, fileHeld](Connection &c) {
        countStatement();
        runPosted(c.db,
                  QStringLiteral("update %1 set sendsize = ?, fsendsize = ? where id = ?").arg(c.quotedTable),
                  {QString::number(done), QString::number(fileHeld), id});
    });
}

// A size measured before the row exists is lost here, because the update matches nothing;
// runNormalTask therefore compares the measured size again after writing the row.
void TransfDB::postAllSize(quint64 forGeneration, const QString &id, qint64 allSize)
{
    post(forGeneration, [this, id, allSize](Connection &c) {
        countStatement();
        runPosted(c.db, QStringLiteral("update %1 set allsize = ? where id = ?").arg(c.quotedTable),
                  {QString::number(allSize), id});
    });
}

bool TransfDB::recordEnd(quint64 forGeneration, const QString &id, int status,
                         const QString &statusText, bool keepListed)
{
    // The time is taken now, not when the statement runs, so an end that has to wait for disk
    // space still records when the run stopped.
    const RunEnd runEnd{QString::number(status), statusText,
                        QString::number(QDateTime::currentSecsSinceEpoch()), keepListed};
    return callFor<bool>(forGeneration, false, [this, id, runEnd](Connection &c) {
        // A newer end replaces one still waiting for this task; left in the hash, the older one
        // could be written over it later.
        m_RefusedEnds.remove(id);
        QSqlQuery query(c.db);
        countStatement();
        if (!writeEnd(query, c, id, runEnd)) {
            qDebug().noquote() << query.lastError().text() + QStringLiteral(" Fail");
            // Only a full disk is worth a later attempt; after other errors the end is not kept.
            // The caller gets false in both cases, though a kept end may still be written by
            // beforeJob.
            if (query.lastError().nativeErrorCode() == QLatin1String("13"))  // SQLITE_FULL
                m_RefusedEnds.insert(id, runEnd);
            return false;
        }
        // The statement ran but no row has this id, so there is nothing to try again later.
        if (query.numRowsAffected() < 1) {
            qInfo() << "从数据库获取传输任务失败！ onRedo(从历史记录中恢复到传输列表中)";
            return false;
        }
        return true;
    });
}

// Shared by recordEnd and beforeJob. The caller owns the query so that it can still read the error
// or the number of affected rows afterwards.
bool TransfDB::writeEnd(QSqlQuery &query, const Connection &c, const QString &id, const RunEnd &end)
{
    query.prepare(QStringLiteral("update %1 set history = ?, status = ?, statustext = ?, "
                                 "percent = '', endtime = ? where id = ?")
                      .arg(c.quotedTable));
    // History '0' keeps a paused run among the tasks selectUnfinished returns; '1' moves the row
    // to the history lists.
    query.bindValue(0, end.keepListed ? QStringLiteral("0") : QStringLiteral("1"));
    query.bindValue(1, end.status);
    query.bindValue(2, end.statusText);
    query.bindValue(3, end.endTime);
    query.bindValue(4, id);
    return query.exec();
}

// Task ids are built from the source and target paths, so the same id can occur in another user's
// table, and a leftover end could close the wrong task there.
void TransfDB::afterOpen(Connection &c)
{
    SqlStore::afterOpen(c);
    // Ends kept for the table open before do not belong to this one.
    m_RefusedEnds.clear();
}

// Tries the waiting ends again and costs nothing while the hash is empty. The first failure of any
// kind stops the loop, with that entry and those after it still kept.
void TransfDB::beforeJob(Connection &c)
{
    for (auto it = m_RefusedEnds.begin(); it != m_RefusedEnds.end();) {
        QSqlQuery query(c.db);
        countStatement();
        if (!writeEnd(query, c, it.key(), it.value()))
            return;  // still no room: the rest waits too
        // erase returns the next entry, which is why the loop header has no increment. An entry
        // also goes when its row has been deleted meanwhile, since an update that matches nothing
        // still succeeds.
        it = m_RefusedEnds.erase(it);
    }
}

// The status test sits in the update itself, so checking and writing are one step. False means the
// statement failed or no done record has this id; history and end time stay as they are.
bool TransfDB::recordDoneText(quint64 forGeneration, const QString &id, const QString &statusText)
{
    return callFor<bool>(forGeneration, false, [this, id, statusText](Connection &c) {
        QSqlQuery query(c.db);
        query.prepare(QStringLiteral("update %1 set statustext = ? where id = ? and status = '1'").arg(c.quotedTable));
        query.bindValue(0, statusText);
        query.bindValue(1, id);
        countStatement();
        if (!query.exec()) {
            qDebug().noquote() << query.lastError().text() + QStringLiteral(" Fail");
            return false;
        }
        return query.numRowsAffected() > 0;
    });
}

// Setting history to '1' takes the row out of selectUnfinished, so the task does not return to a
// queue at the next start. True does not prove that the row existed.
bool TransfDB::markRemoved(const QString &id)
{
    return runWrite(QStringLiteral("update %1 set status = '3', history = '1' where id = ?"), {id},
                    "Update a item.  by:");
}
