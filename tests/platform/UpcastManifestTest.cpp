// The update manifest's reader over hostile texts: a repeated key is refused before Qt's parser
// keeps memory for it, so a server that sends one again and again cannot grow the client.
#include "UpcastManifest.h"

#include <QFile>
#include <QtTest>

namespace {

const QByteArray kGood = R"({"version":"3.1.0.2","url":"https://updates.example/p.run","size":1000,)"
                         R"("sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
                         R"("md5":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","force":false,"description":"fixes"})";

// About 64 KB: the good manifest's fields, then one key given twice, each time an object.
QByteArray repeatedKeyManifest()
{
    QByteArray filler;
    while (filler.size() < 30000)
        filler += "\"n" + QByteArray::number(filler.size()) + "\":[1,2,3],";
    filler.chop(1);
    QByteArray text = kGood;
    text.chop(1);
    text += ",\"extra\":{" + filler + "},\"extra\":{" + filler + "}}";
    return text;
}

qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

class UpcastManifestTest : public QObject
{
    Q_OBJECT

private slots:
    void goodManifestIsRead();
    void repeatedKeyIsRefusedAndMemoryStaysFlat();
};

void UpcastManifestTest::goodManifestIsRead()
{
    UpcastManifest manifest;
    QString why;
    QVERIFY2(UpcastManifest::parse(kGood, &manifest, &why), qPrintable(why));
    QCOMPARE(manifest.version, QStringLiteral("3.1.0.2"));
    QCOMPARE(manifest.size, qint64(1000));
}

void UpcastManifestTest::repeatedKeyIsRefusedAndMemoryStaysFlat()
{
    const QByteArray text = repeatedKeyManifest();
    QVERIFY(text.size() > 60000);
    UpcastManifest manifest;
    QString why;
    // Warm up whatever the first parse allocates once.
    QVERIFY(!UpcastManifest::parse(text, &manifest, &why));
    QVERIFY(!why.isEmpty());
    const qint64 before = residentKb();
    for (int i = 0; i < 1000; ++i)
        QVERIFY(!UpcastManifest::parse(text, &manifest, &why));
    const qint64 grown = residentKb() - before;
    qInfo().noquote() << QStringLiteral("1000 parses of a %1-byte manifest with a repeated key: RSS %2 kB -> %3 kB")
                             .arg(text.size())
                             .arg(before)
                             .arg(before + grown);
    // Qt's parser alone kept about half a megabyte per parse of this text.
    QVERIFY2(grown < 8 * 1024, qPrintable(QString::number(grown)));
}

QTEST_GUILESS_MAIN(UpcastManifestTest)
#include "UpcastManifestTest.moc"
