/*
 * Runs SQL through SQLite's C interface on a connection that Qt opened. Both run overloads go
 * through runBound, which takes the raw handle, finds or prepares the statement, binds the values
 * and steps once. Statements stay in a hash keyed by their SQL text and are valid for one handle
 * only. Each run leaves its statement reset and unbound, ready for the next.
 */
#include "KeptStatements.h"

#include <QSqlDriver>

#include <sqlite3.h>

namespace {

// The text stays the caller's until the statement is reset (SQLITE_STATIC), as the Qt driver
// binds it.
int bindText(sqlite3_stmt *statement, int at, const QString &text)
{
    if (text.isNull())
        return sqlite3_bind_null(statement, at);
    // The length is in bytes, two per QChar: five characters give 10. An empty but non-null string
    // is therefore stored as empty text, not as NULL.
    return sqlite3_bind_text16(statement, at, text.utf16(), int(text.size() * sizeof(QChar)),
                               SQLITE_STATIC);
}

int bindValue(sqlite3_stmt *statement, int at, const QVariant &value)
{
    if (value.isNull())
        return sqlite3_bind_null(statement, at);
    switch (value.userType()) {
    case QMetaType::QString:
        return bindText(statement, at, *static_cast<const QString *>(value.constData()));
    case QMetaType::QByteArray: {
        const QByteArray *bytes = static_cast<const QByteArray *>(value.constData());
        return sqlite3_bind_blob(statement, at, bytes->constData(), bytes->size(), SQLITE_STATIC);
    }
    case QMetaType::Int:
    case QMetaType::Bool:
        return sqlite3_bind_int(statement, at, value.toInt());
    // Unsigned values take the 64-bit call because those above 2,147,483,647 do not fit SQLite's
    // 32-bit int.
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return sqlite3_bind_int64(statement, at, value.toLongLong());
    case QMetaType::Double:
        return sqlite3_bind_double(statement, at, value.toDouble());
    default: {
        const QString text = value.toString();
        // This text is a local that dies on return, so SQLite must take its own copy, unlike the
        // cases above.
        return sqlite3_bind_text16(statement, at, text.utf16(), int(text.size() * sizeof(QChar)),
                                   SQLITE_TRANSIENT);
    }
    }
}

} // namespace

sqlite3 *KeptStatements::sqliteHandleOf(const QSqlDatabase &db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // The handle comes as an untyped QVariant; checking its type name first keeps the cast below
    // from reading another driver's pointer as SQLite's.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

void KeptStatements::Finalize::operator()(sqlite3_stmt *statement) const
{
    sqlite3_finalize(statement);
}

KeptStatements::KeptStatements() = default;

KeptStatements::~KeptStatements()
{
    clear();
}

void KeptStatements::clear()
{
    // Dropping the last shared pointer runs Finalize on each statement.
    m_Statements.clear();
    m_Handle = nullptr;
}

sqlite3_stmt *KeptStatements::statementFor(sqlite3 *handle, const QString &sql, QString &error)
{
    if (handle != m_Handle) {
        // Another connection (the store was opened again): the old statements belong to none.
        m_Statements.clear();
        m_Handle = handle;
    }
    const auto kept = m_Statements.constFind(sql);
    // The hash keeps ownership; callers borrow the pointer and must not finalize it.
    if (kept != m_Statements.constEnd())
        return kept.value().get();
    sqlite3_stmt *prepared = nullptr;
    // The persistent flag tells SQLite that the statement will be kept for long and reused.
    if (sqlite3_prepare16_v3(handle, sql.utf16(), int(sql.size() * sizeof(QChar)),
                             SQLITE_PREPARE_PERSISTENT, &prepared, nullptr)
        != SQLITE_OK) {
        error = QString::fromUtf8(sqlite3_errmsg(handle));
        sqlite3_finalize(prepared);
        return nullptr;
    }
    m_Statements.insert(sql, std::shared_ptr<sqlite3_stmt>(prepared, Finalize()));
    return prepared;
}

bool KeptStatements::step(sqlite3 *handle, sqlite3_stmt *statement, QString &error)
{
    const int result = sqlite3_step(statement);
    // A returned row counts as success, but its columns are never read, so this suits statements
    // run for their effect.
    const bool done = result == SQLITE_DONE || result == SQLITE_ROW;
    if (!done)
        error = QString::fromUtf8(sqlite3_errmsg(handle));
    // Reset at once: the bound texts are the caller's, and a statement left running would hold
    // the transaction's commit back.
    sqlite3_reset(statement);
    // A reset alone keeps the bindings, which would leave pointers to the caller's texts in a kept
    // statement.
    sqlite3_clear_bindings(statement);
    return done;
}

template <typename Values, typename Bind>
bool KeptStatements::runBound(const QSqlDatabase &db, const QString &sql, const Values &values,
                              Bind bind, QString &error)
{
    sqlite3 *handle = sqliteHandleOf(db);
    if (!handle) {
        error = QStringLiteral("not an SQLite connection");
        return false;
    }
    sqlite3_stmt *statement = statementFor(handle, sql, error);
    if (!statement)
        return false;
    for (int i = 0; i < values.size(); ++i) {
        // SQLite numbers parameters from 1, the list from 0. A value too many fails here as out of
        // range; a parameter left without a value counts as NULL.
        if (bind(statement, i + 1, values.at(i)) != SQLITE_OK) {
            error = QString::fromUtf8(sqlite3_errmsg(handle));
            // The values bound before the failure are released too, since the statement stays in
            // the hash for later runs.
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
            return false;
        }
    }
    return step(handle, statement, error);
}

bool KeptStatements::run(const QSqlDatabase &db, const QString &sql, const QVariantList &values,
                         QString &error)
{
    return runBound(db, sql, values, bindValue, error);
}

bool KeptStatements::run(const QSqlDatabase &db, const QString &sql, const QStringList &texts,
                         QString &error)
{
    return runBound(db, sql, texts, bindText, error);
}
