#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

// Statements of one SQLite connection that a store runs for every file, prepared once and run
// through SQLite itself: for such a statement the Qt driver's binding (a name and a hash entry
// per value) cost more than SQLite's own work. Values are bound as the Qt driver binds them, so a
// row is the same whichever way it was written: null as NULL (a null QString too), strings as
// text, ints and bools as ints, 64-bit integers as such, doubles as reals, byte arrays as blobs,
// anything else as its text.
//
// Every statement is finalized by clear(), which must run before the connection closes: SQLite
// does not close a connection that still has statements.
class KeptStatements
{
public:
    KeptStatements();
    ~KeptStatements();
    KeptStatements(const KeptStatements &) = delete;
    KeptStatements &operator=(const KeptStatements &) = delete;

    // The connection's own SQLite handle; null for another driver.
    static sqlite3 *sqliteHandleOf(const QSqlDatabase &db);

    // Runs sql with values bound in order. False when it could not be prepared or run (or the
    // connection is not SQLite's); error then says why.
    bool run(const QSqlDatabase &db, const QString &sql, const QVariantList &values, QString &error);
    bool run(const QSqlDatabase &db, const QString &sql, const QStringList &texts, QString &error);
    void clear();

private:
    struct Finalize {
        void operator()(sqlite3_stmt *statement) const;
    };

    template <typename Values, typename Bind>
    bool runBound(const QSqlDatabase &db, const QString &sql, const Values &values, Bind bind,
                  QString &error);
    sqlite3_stmt *statementFor(sqlite3 *handle, const QString &sql, QString &error);
    static bool step(sqlite3 *handle, sqlite3_stmt *statement, QString &error);

    QHash<QString, std::shared_ptr<sqlite3_stmt>> m_Statements;
    sqlite3 *m_Handle = nullptr;  // the connection m_Statements belong to
};
