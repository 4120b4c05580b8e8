/*
 * Runs the QR code and zip threads to their end and checks what they produce. The QR tests read
 * the symbol that the thread passes through its signal, while the zip tests hand the archive to
 * the unzip program, so a second implementation judges it. runUntilDeleted() starts a thread and
 * waits until it is gone; spies must therefore be attached before the call and the pointer left
 * alone after it. The last test feeds names straight to ZipThread's name check and needs no
 * thread.
 */
#include "MakeQRcodeThread.h"
#include "ZipThread.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <qrencode.h>

namespace {

// Ties deletion to the thread's end and runs the event loop until that deletion has happened.
// False means that 20 seconds went by and the thread may still exist.
bool runUntilDeleted(QThread *thread)
{
    QSignalSpy destroyed(thread, &QObject::destroyed);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return destroyed.wait(20000);
}

// Creates the missing folders on the way. It has to return void, as QVERIFY leaves by a bare
// return; a failed check therefore ends this function while the calling test goes on. The file is
// closed on return, so the bytes are on disk before a thread reads them.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Returns what unzip printed, or a text beginning "unzip failed: ", so that a failed listing check
// shows the cause. Output is read as UTF-8 and so suits text only.
QString unzip(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // In a plain C locale unzip may print Chinese names as escapes, and the listing checks would
    // fail on a good archive.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("unzip"), arguments);
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        return QStringLiteral("unzip failed: ") + QString::fromUtf8(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

class QrZipTest : public QObject
{
    Q_OBJECT

private slots:
    void qrVersion_data();
    void qrVersion();
    void zipOfThreeFilesHoldsBaseNames();
    void unreadableFileBecomesAnEmptyEntry();
    void archiveThatCannotBeCreated();
    void entryNames_data();
    void entryNames();

private:
    QTemporaryDir m_dir;
};

// minimum marks texts that fit version 7, the smallest symbol the thread is expected to make; a
// longer text has to get a larger one.
void QrZipTest::qrVersion_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("minimum");
    QTest::newRow("short invitation") << QStringLiteral("https://app.example/dl?code=123456") << true;
    QTest::newRow("Chinese") << QStringLiteral("邀请码 123456") << true;
    QTest::newRow("longer than version 7 holds") << QString(200, QLatin1Char('x')) << false;
}

void QrZipTest::qrVersion()
{
    QFETCH(QString, text);
    QFETCH(bool, minimum);
    auto *thread = new MakeQRcodeThread(text);
    QSignalSpy done(thread, &MakeQRcodeThread::myfinished);
    QSignalSpy failed(thread, &MakeQRcodeThread::myerror);
    QVERIFY(runUntilDeleted(thread));
    QCOMPARE(failed.count(), 0);
    QCOMPARE(done.count(), 1);
    // The symbol travels through the signal as a plain pointer and outlives the thread. The
    // receiver owns it and frees it with QRcode_free().
    auto *symbol = static_cast<QRcode *>(done.first().first().value<void *>());
    QVERIFY(symbol);
    if (minimum) {
        QCOMPARE(symbol->version, 7);
        // The width follows from the version: 17 + 4 * 7 = 45 modules.
        QCOMPARE(symbol->width, 45);
    } else {
        QVERIFY(symbol->version > 7);
        QCOMPARE(symbol->width, 17 + 4 * symbol->version);
    }
    QRcode_free(symbol);
}

void QrZipTest::zipOfThreeFilesHoldsBaseNames()
{
    const QString a = m_dir.filePath(QStringLiteral("one/a.txt"));
    const QString b = m_dir.filePath(QStringLiteral("two/deeper/照片.jpg"));
    const QString c = m_dir.filePath(QStringLiteral("three/big.bin"));
    writeFile(a, "alpha");
    writeFile(b, QByteArray(1000, 'b'));
    // Large enough to need many buffers if the thread copies in pieces. The values repeat after
    // 256 bytes, so a dropped or doubled piece shows up in the length or in the content.
    QByteArray big(250000, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 7);
    writeFile(c, big);

    const QString zipPath = m_dir.filePath(QStringLiteral("out.zip"));
    auto *thread = new ZipThread(zipPath, {a, b, c});
    QSignalSpy done(thread, &ZipThread::zipfinished);
    QSignalSpy failed(thread, &ZipThread::ziperror);
    QVERIFY(runUntilDeleted(thread));
    QCOMPARE(done.count(), 1);
    QCOMPARE(failed.count(), 0);

    const QString listing = unzip({QStringLiteral("-l"), zipPath});
    QVERIFY2(listing.contains(QStringLiteral(" a.txt\n")), qPrintable(listing));
    QVERIFY2(listing.contains(QStringLiteral(" 照片.jpg\n")), qPrintable(listing));
    QVERIFY2(listing.contains(QStringLiteral(" big.bin\n")), qPrintable(listing));
    QVERIFY2(listing.contains(QStringLiteral("3 files")), qPrintable(listing));
    QVERIFY(!listing.contains(QStringLiteral("one/")));
    QVERIFY(!listing.contains(QStringLiteral("deeper")));
    // Not through unzip(), since turning these bytes into text would damage them.
    QProcess process;
    process.start(QStringLiteral("unzip"), {QStringLiteral("-p"), zipPath, QStringLiteral("big.bin")});
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.readAllStandardOutput(), big);
    QCOMPARE(unzip({QStringLiteral("-tq"), zipPath}).trimmed(),
             QStringLiteral("No errors detected in compressed data of ") + zipPath + QLatin1Char('.'));
}

void QrZipTest::unreadableFileBecomesAnEmptyEntry()
{
    const QString good = m_dir.filePath(QStringLiteral("good.txt"));
    writeFile(good, "good");
    const QString missing = m_dir.filePath(QStringLiteral("missing.txt"));
    const QString zipPath = m_dir.filePath(QStringLiteral("partial.zip"));
    // The missing file comes first, so the test also shows that the files after it are still
    // added.
    auto *thread = new ZipThread(zipPath, {missing, good});
    QSignalSpy done(thread, &ZipThread::zipfinished);
    QVERIFY(runUntilDeleted(thread));
    QCOMPARE(done.count(), 1);
    const QString listing = unzip({QStringLiteral("-l"), zipPath});
    // A zero in the length column together with the name: the entry is there but holds nothing.
    QVERIFY2(listing.contains(QStringLiteral("        0  ")) && listing.contains(QStringLiteral(" missing.txt\n")),
             qPrintable(listing));
    QVERIFY(listing.contains(QStringLiteral("2 files")));
}

void QrZipTest::archiveThatCannotBeCreated()
{
    const QString good = m_dir.filePath(QStringLiteral("g.txt"));
    writeFile(good, "g");
    // The folder does not exist and the thread is not expected to create it; failure has to come
    // as one ziperror and no zipfinished.
    auto *thread = new ZipThread(m_dir.filePath(QStringLiteral("no/such/folder/x.zip")), {good});
    QSignalSpy done(thread, &ZipThread::zipfinished);
    QSignalSpy failed(thread, &ZipThread::ziperror);
    QVERIFY(runUntilDeleted(thread));
    QCOMPARE(done.count(), 0);
    QCOMPARE(failed.count(), 1);
}

// Dots are a matter of whole path parts: a..b.txt is accepted while .. is not. Backslashes and
// drive letters are refused on every platform, because an archive may be unpacked on Windows.
void QrZipTest::entryNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("safe");
    QTest::newRow("plain") << QStringLiteral("a.txt") << true;
    QTest::newRow("Chinese") << QStringLiteral("照片.jpg") << true;
    QTest::newRow("dots inside") << QStringLiteral("a..b.txt") << true;
    QTest::newRow("dot dot") << QStringLiteral("..") << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("absolute") << QStringLiteral("/etc/passwd") << false;
    QTest::newRow("climbing") << QStringLiteral("../x") << false;
    QTest::newRow("backslash climbing") << QStringLiteral("..\\x") << false;
    QTest::newRow("backslash absolute") << QStringLiteral("\\x") << false;
    QTest::newRow("drive") << QStringLiteral("C:x") << false;
}

void QrZipTest::entryNames()
{
    QFETCH(QString, name);
    QFETCH(bool, safe);
    QCOMPARE(ZipThread::isSafeEntryName(name), safe);
}

QTEST_GUILESS_MAIN(QrZipTest)
#include "QrZipTest.moc"
