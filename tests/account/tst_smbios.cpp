// The client's identity from the firmware serial, and the fallbacks when it cannot be read.
#include "SmbiosReader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class SmbiosTest : public QObject
{
    Q_OBJECT

private slots:
    void uuidIsTheHashOfTheSerial()
    {
        QCOMPARE(SmbiosReader::clientUuid(QStringLiteral("ABC")),
                 QStringLiteral("b5d4045c3f466fa91fe2cc6abe79232a1a57cdf104f7a26e716e0a1e2789df78"));
        QVERIFY(SmbiosReader::clientUuid(QString()).isEmpty());
    }

    void sources_data()
    {
        QTest::addColumn<QByteArray>("product");
        QTest::addColumn<QByteArray>("board");
        QTest::addColumn<QByteArray>("machineId");
        QTest::addColumn<QString>("expected");
        QTest::newRow("product serial") << QByteArray("ABC\n") << QByteArray("B1") << QByteArray("m")
                                        << QStringLiteral("ABC");
        QTest::newRow("board serial") << QByteArray() << QByteArray("B1\n") << QByteArray("m")
                                      << QStringLiteral("B1");
        QTest::newRow("machine id") << QByteArray() << QByteArray() << QByteArray("0123abcd\n")
                                    << QStringLiteral("0123abcd");
        QTest::newRow("nothing") << QByteArray() << QByteArray() << QByteArray() << QString();
    }
    void sources()
    {
        QFETCH(QByteArray, product);
        QFETCH(QByteArray, board);
        QFETCH(QByteArray, machineId);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString dmi = dir.path();
        writeFile(dmi + "/bios_version", "1.2.3\n");
        writeFile(dmi + "/board_name", "Board X\n");
        if (!product.isEmpty())
            writeFile(dmi + "/product_serial", product);
        if (!board.isEmpty())
            writeFile(dmi + "/board_serial", board);
        if (!machineId.isEmpty())
            writeFile(dmi + "/machine-id", machineId);
        SmbiosReader reader(dmi, dmi + "/machine-id");
        QCOMPARE(reader.serial(), expected);
        QCOMPARE(reader.biosVersion(), QStringLiteral("1.2.3"));
        QCOMPARE(reader.boardProduct(), QStringLiteral("Board X"));
    }
};

QTEST_GUILESS_MAIN(SmbiosTest)
#include "tst_smbios.moc"
