#pragma once
// A look into the client's stores from outside the client, for the session tests.

#include "ClientFolders.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

// Rows of one table of one store file, read over a connection of our own.
inline int rowsOf(const QString &file, const QString &table, const QString &where = QStringLiteral("1"))
{
    int rows = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(ClientFolders::dbPath() + QLatin1Char('/') + file);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT count(*) FROM \"%1\" WHERE %2").arg(table, where)) && q.next())
                rows = q.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return rows;
}
