// Statements run through SQLite itself write the same rows as the Qt driver writes for the same
// values, and leave the connection free to close.
#include "KeptStatements.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

namespace {

// What a row holds, value and SQLite's own type per column, as a reader of the file sees it.
QStringList rowOf(QSqlDatabase &db, const QString &table, const QString &id)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("select typeof(v), quote(v) from %1 where id = ?").arg(table));
    query.addBindValue(id);
    QStringList row;
    if (query.exec() && query.next())
        row << query.value(0).toString() << query.value(1).toString();
    return row;
}

} // namespace

class KeptStatementsTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(m_Dir.isValid());
        m_Db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("kept"));
        m_Db.setDatabaseName(m_Dir.filePath(QStringLiteral("kept.db")));
        QVERIFY(m_Db.open());
        QSqlQuery query(m_Db);
        for (const char *table : {"by_qt", "kept"})
            QVERIFY(query.exec(QStringLiteral("create table if not exists %1 (id varchar primary key, v)")
                                   .arg(QLatin1String(table))));
    }
    void cleanup()
    {
        m_Db.close();
        m_Db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("kept"));
    }

    void sameRowsAsTheDriver_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("null string") << QVariant(QString());
        QTest::newRow("empty string") << QVariant(QString(""));
        QTest::newRow("text with a quote and CJK") << QVariant(QStringLiteral("备份'0"));
        QTest::newRow("number as text") << QVariant(QStringLiteral("0012"));
        QTest::newRow("int") << QVariant(-7);
        QTest::newRow("bool") << QVariant(true);
        QTest::newRow("64-bit") << QVariant(std::numeric_limits<qint64>::min());
        QTest::newRow("uint") << QVariant(4000000000u);
        QTest::newRow("double") << QVariant(0.25);
        QTest::newRow("digest bytes") << QVariant(QByteArray("\x00\x01\xfe\xff", 4));
        QTest::newRow("null variant") << QVariant();
    }
    void sameRowsAsTheDriver()
    {
        QFETCH(QVariant, value);
        QSqlQuery byQt(m_Db);
        QVERIFY(byQt.prepare(QStringLiteral("insert or replace into by_qt values (?, ?)")));
        byQt.bindValue(0, QStringLiteral("a"));
        byQt.bindValue(1, value);
        QVERIFY2(byQt.exec(), qPrintable(byQt.lastError().text()));

        KeptStatements kept;
        QString error;
        QVERIFY2(kept.run(m_Db, QStringLiteral("insert or replace into kept values (?, ?)"),
                          QVariantList{QStringLiteral("a"), value}, error),
                 qPrintable(error));
        QCOMPARE(rowOf(m_Db, QStringLiteral("kept"), QStringLiteral("a")),
                 rowOf(m_Db, QStringLiteral("by_qt"), QStringLiteral("a")));
        kept.clear();
    }

    // The texts form binds a null QString as NULL and an empty one as '', as the driver does.
    void textsKeepNullApartFromEmpty()
    {
        KeptStatements kept;
        QString error;
        const QString sql = QStringLiteral("insert or replace into kept values (?, ?)");
        QVERIFY(kept.run(m_Db, sql, QStringList{QStringLiteral("null"), QString()}, error));
        QVERIFY(kept.run(m_Db, sql, QStringList{QStringLiteral("empty"), QString("")}, error));
        QCOMPARE(rowOf(m_Db, QStringLiteral("kept"), QStringLiteral("null")),
                 (QStringList{QStringLiteral("null"), QStringLiteral("NULL")}));
        QCOMPARE(rowOf(m_Db, QStringLiteral("kept"), QStringLiteral("empty")),
                 (QStringList{QStringLiteral("text"), QStringLiteral("''")}));
    }

    // A statement run again takes only its new values; texts bound for the last run are not
    // held (the caller's strings are gone by then).
    void runAgainWithNewValues()
    {
        KeptStatements kept;
        QString error;
        const QString sql = QStringLiteral("insert or replace into kept values (?, ?)");
        for (int i = 0; i < 3; ++i) {
            const QString id = QStringLiteral("id%1").arg(i);
            QVERIFY(kept.run(m_Db, sql, QStringList{id, QString::number(i * 11)}, error));
        }
        for (int i = 0; i < 3; ++i)
            QCOMPARE(rowOf(m_Db, QStringLiteral("kept"), QStringLiteral("id%1").arg(i)).value(1),
                     QStringLiteral("'%1'").arg(i * 11));
    }

    // Failures are said with SQLite's text, and the statement is usable afterwards.
    void failureGivesSqlitesText()
    {
        KeptStatements kept;
        QString error;
        QVERIFY(!kept.run(m_Db, QStringLiteral("insert into missing values (?)"), QStringList{"x"}, error));
        QVERIFY2(error.contains(QLatin1String("missing")), qPrintable(error));
        const QString sql = QStringLiteral("insert into kept values (?, ?)");
        QVERIFY(kept.run(m_Db, sql, QStringList{"same", "1"}, error));
        error.clear();
        QVERIFY(!kept.run(m_Db, sql, QStringList{"same", "2"}, error));
        QVERIFY2(error.contains(QLatin1String("UNIQUE")), qPrintable(error));
        QVERIFY(kept.run(m_Db, sql, QStringList{"other", "3"}, error));
    }

    // Statements join the transaction the driver opened: a rollback takes their rows back.
    void insideTheDriversTransaction()
    {
        KeptStatements kept;
        QString error;
        QVERIFY(m_Db.transaction());
        QVERIFY(kept.run(m_Db, QStringLiteral("insert into kept values (?, ?)"), QStringList{"t", "1"}, error));
        QVERIFY(m_Db.rollback());
        QVERIFY(rowOf(m_Db, QStringLiteral("kept"), QStringLiteral("t")).isEmpty());
        QVERIFY(m_Db.transaction());
        QVERIFY(kept.run(m_Db, QStringLiteral("insert into kept values (?, ?)"), QStringList{"t", "2"}, error));
        QVERIFY2(m_Db.commit(), qPrintable(m_Db.lastError().text()));
        QCOMPARE(rowOf(m_Db, QStringLiteral("kept"), QStringLiteral("t")).value(1), QStringLiteral("'2'"));
    }

    // SQLite keeps a connection with live statements open: after clear() it really closes, and
    // the next open runs the same statements anew.
    void clearedStatementsLetTheConnectionClose()
    {
        KeptStatements kept;
        QString error;
        const QString sql = QStringLiteral("insert or replace into kept values (?, ?)");
        QVERIFY(kept.run(m_Db, sql, QStringList{"before", "1"}, error));
        kept.clear();
        m_Db.close();
        QVERIFY2(!m_Db.lastError().isValid(), qPrintable(m_Db.lastError().text()));
        QVERIFY(m_Db.open());
        QVERIFY2(kept.run(m_Db, sql, QStringList{"after", "2"}, error), qPrintable(error));
        QCOMPARE(rowOf(m_Db, QStringLiteral("kept"), QStringLiteral("after")).value(1), QStringLiteral("'2'"));
        kept.clear();
    }

private:
    QTemporaryDir m_Dir;
    QSqlDatabase m_Db;
};

QTEST_GUILESS_MAIN(KeptStatementsTest)
#include "tst_KeptStatements.moc"
