/*
 * Keeps rows of failed uploads in an SQLite table, identified in practice by task id, source path
 * and target path together. The public operations hand a lambda to call(), which supplies the
 * connection; the lambda gives up with false or an empty list when the connection is not open,
 * counts its statement and runs it through runBound. Rows are read by column position, so the
 * column order of the create statement and the indexes used in the queries have to change
 * together.
 */
#include "UpDirErrorDB.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// Leaves %1 in the text for createStatement to fill with the quoted table name. The position of
// each column matters: "select *" yields dataid at 0, id at 1, srcpath at 4 and tarpath at 5.
QString createErrorTableText()
{
    const QString blanks(27, QLatin1Char(' '));
    const QStringList columns{
        QStringLiteral("dataid INTEGER primary key autoincrement"), QStringLiteral("id varchar"),
        QStringLiteral("area varchar"), QStringLiteral("filename varchar"),
        QStringLiteral("srcpath varchar"), QStringLiteral("tarpath varchar"),
        QStringLiteral("filesize varchar")};
    return QStringLiteral("create table if not exists %1") + blanks + QLatin1Char('(')
           + columns.join(QLatin1Char(',') + blanks) + QLatin1Char(')');
}

// Binds the values to the question marks by position, so their order and number must match the
// statement. Only the table name goes in as text beforehand, since SQL cannot bind an identifier.
// A failure is logged here and callers just pass it on.
bool runBound(QSqlQuery &query, const QString &sql, const QVariantList &values)
{
    query.prepare(sql);
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    if (query.exec())
        return true;
    qDebug().noquote() << query.lastError().text() + QStringLiteral(" Fail");
    return false;
}

} // namespace

UpDirErrorDB::UpDirErrorDB()
    : SqlStore(QStringLiteral("data_connect"), QStringLiteral("filedata"), QStringLiteral("Database"))
{
}

// Created on the first call and never deleted, so the pointer stays valid until the process ends.
UpDirErrorDB *UpDirErrorDB::instance()
{
    static UpDirErrorDB *const store = new UpDirErrorDB;
    return store;
}

QString UpDirErrorDB::createStatement(const QString &quotedTable) const
{
    return createErrorTableText().arg(quotedTable);
}

void UpDirErrorDB::logCreate(const QString &) const
{
    qDebug() << "Create Table.";
}

bool UpDirErrorDB::insertFile(const QStringList &file)
{
    if (file.size() < kColumns)
        return false;
    return call<bool>([this, file](Connection &c) {
        if (!c.open)
            return false;
        QSqlQuery query(c.db);
        countStatement();
        if (!runBound(query,
                      QStringLiteral("select * from %1 where id = ? and srcpath = ? and tarpath = ?")
                          .arg(c.quotedTable),
                      {file.at(1), file.at(4), file.at(5)}))
            return false;
        // A match counts only when id and both paths are equal as strings; the file then counts as
        // stored and its old area and size stay as they were.
        while (query.next()) {
            if (query.value(1).toString() == file.at(1) && query.value(4).toString() == file.at(4)
                && query.value(5).toString() == file.at(5))
                return true;
        }
        // Ends the select so that the same query object can be prepared again for the insert.
        query.finish();
        countStatement();
        // dataid is left to SQLite.
        if (!runBound(query,
                      QStringLiteral("insert into %1 (id, area, filename, srcpath, tarpath, filesize) "
                                     "values(?, ?, ?, ?, ?, ?)")
                          .arg(c.quotedTable),
                      {file.at(1), file.at(2), file.at(3), file.at(4), file.at(5), file.at(6)}))
            return false;
        qDebug() << "Insert a new item.";
        return true;
    });
}

// Replaces what rows held. An empty result can mean no failed files, a closed connection or a
// failed query. Each row has dataid at 0 and the id at 1.
void UpDirErrorDB::selectById(const QString &id, QList<QStringList> &rows)
{
    rows = call<QList<QStringList>>([this, id](Connection &c) {
        QList<QStringList> found;
        if (!c.open)
            return found;
        QSqlQuery query(c.db);
        countStatement();
        if (!runBound(query, QStringLiteral("select * from %1 where id = ?").arg(c.quotedTable), {id}))
            return found;
        while (query.next()) {
            QStringList row;
            for (int i = 0; i < kColumns; ++i)
                row << query.value(i).toString();
            found << row;
        }
        return found;
    });
}

// True means the statement ran, even if no row had this id.
bool UpDirErrorDB::deleteById(const QString &id)
{
    return call<bool>([this, id](Connection &c) {
        if (!c.open)
            return false;
        QSqlQuery query(c.db);
        countStatement();
        const bool ok =
            runBound(query, QStringLiteral("delete from %1 where id = ?").arg(c.quotedTable), {id});
        if (ok)
            qDebug() << "Delete item By ID.";
        return ok;
    });
}

// The id is taken from index 0, whereas insertFile and the rows of selectById have it at 1, so
// such a row cannot be passed on unchanged.
bool UpDirErrorDB::deleteFile(const QStringList &file)
{
    if (file.size() < 6)
        return false;
    return call<bool>([this, file](Connection &c) {
        if (!c.open)
            return false;
        QSqlQuery query(c.db);
        countStatement();
        const bool ok = runBound(
            query,
            QStringLiteral("delete from %1 where id = ? and srcpath = ? and tarpath = ?").arg(c.quotedTable),
            {file.at(0), file.at(4), file.at(5)});
        if (ok)
            qDebug() << "Delete a item.";
        return ok;
    });
}

void UpDirErrorDB::selectTaskAreas(QMap<QString, int> &areas)
{
    const QList<QPair<QString, int>> found = call<QList<QPair<QString, int>>>([this](Connection &c) {
        QList<QPair<QString, int>> rows;
        if (!c.open)
            return rows;
        QSqlQuery query(c.db);
        countStatement();
        // Grouping gives one row per id; the area comes from one of its rows, so it is definite
        // only if they all agree.
        if (!runBound(query, QStringLiteral("select id,area from %1 group by id").arg(c.quotedTable), {}))
            return rows;
        while (query.next())
            rows << qMakePair(query.value(0).toString(), query.value(1).toString().toInt());
        return rows;
    });
    // Merges into the caller's map: entries for other ids stay.
    for (const auto &entry : found)
        areas[entry.first] = entry.second;
}
