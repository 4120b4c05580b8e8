// Pure rules of the engine: local names of box files, which listed names have a text of their
// own, a folder's names in their own bytes, and the speed average.
#include "MyHttp.h"
#include "LocalName.h"
#include "NativeListing.h"
#include "NativeName.h"
#include "TemporaryName.h"
#include "ToLocalPath.h"

#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class TransferNamesTest : public QObject
{
    Q_OBJECT

private slots:
    void toLocalPath_data();
    void toLocalPath();
    void escapingPaths_data();
    void escapingPaths();
    void speedAverage_data();
    void speedAverage();
    void localNames_data();
    void localNames();
    void longLocalNames();
    void temporaryNames();
    void faithfulNames_data();
    void faithfulNames();
    void listingGivesEveryNameInItsBytes();
    void childPaths_data();
    void childPaths();
};

void TransferNamesTest::toLocalPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("forbidden characters") << QString::fromUtf8("D:/x/a:b?.txt")
                                          << QString::fromUtf8("D:/x/a：b？.txt");
    QTest::newRow("temporary name") << QString::fromUtf8("D:/x/a:b?.txt.tempdata")
                                    << QString::fromUtf8("D:/x/a：b？.txt.tempdata");
    QTest::newRow("every character") << QString::fromUtf8("/d/1:2*3?4\"5<6>7|8")
                                     << QString::fromUtf8("/d/1：2×3？4、5《6》7｜8");
    QTest::newRow("a chosen folder keeps its colon") << QString::fromUtf8("/d/pick:me/a:b")
                                                     << QString::fromUtf8("/d/pick:me/a：b");
    QTest::newRow("full-width colon before a separator stays") << QString::fromUtf8("/d/a：/b")
                                                               << QString::fromUtf8("/d/a：/b");
    QTest::newRow("every folder kept, only the name mapped") << QString::fromUtf8("x:/y:/z?")
                                                             << QString::fromUtf8("x:/y:/z？");
    QTest::newRow("a name alone") << QString::fromUtf8("a<b>") << QString::fromUtf8("a《b》");
    QTest::newRow("mapping twice changes nothing") << QString::fromUtf8("D:/x：/a：b")
                                                   << QString::fromUtf8("D:/x：/a：b");
    QTest::newRow("backslash untouched") << QString::fromUtf8("/d/a\\b")
                                         << QString::fromUtf8("/d/a\\b");
    QTest::newRow("plain") << QString::fromUtf8("/home/u/下载/照片.jpg")
                           << QString::fromUtf8("/home/u/下载/照片.jpg");
}

void TransferNamesTest::toLocalPath()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(ToLocalPath(path), expected);
}

void TransferNamesTest::escapingPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("escaping");
    QTest::newRow("normal") << QStringLiteral("/home/u/Downloads/a.txt") << false;
    QTest::newRow("dots inside a name") << QStringLiteral("/home/u/..a../b..") << false;
    QTest::newRow("parent") << QStringLiteral("/home/u/Downloads/../.bashrc") << true;
    QTest::newRow("parent at the end") << QStringLiteral("/home/u/Downloads/..") << true;
    QTest::newRow("current") << QStringLiteral("/home/u/./a") << true;
    QTest::newRow("nul") << QStringLiteral("/home/u/a") + QChar(0) + QStringLiteral("b") << true;
}

void TransferNamesTest::escapingPaths()
{
    QFETCH(QString, path);
    QFETCH(bool, escaping);
    QCOMPARE(IsEscapingLocalPath(path), escaping);
}

void TransferNamesTest::speedAverage_data()
{
    QTest::addColumn<QList<qint64>>("samples");
    QTest::addColumn<QList<qint64>>("averages");
    QTest::newRow("first sample is the speed") << QList<qint64>{1000} << QList<qint64>{1000};
    QTest::newRow("mean of those taken so far, truncated")
        << QList<qint64>{10, 20, 31} << QList<qint64>{10, 15, 20};
    QTest::newRow("eight and more: the last eight")
        << QList<qint64>{8, 8, 8, 8, 8, 8, 8, 8, 80, 80}
        << QList<qint64>{8, 8, 8, 8, 8, 8, 8, 8, 17, 26};
    QTest::newRow("a rolled-back sample counts as it is")
        << QList<qint64>{100, -300} << QList<qint64>{100, -100};
}

void TransferNamesTest::speedAverage()
{
    QFETCH(QList<qint64>, samples);
    QFETCH(QList<qint64>, averages);
    MyHttp engine;
    for (int i = 0; i < samples.size(); ++i)
        QCOMPARE(engine.averageSpeed(samples.at(i)), averages.at(i));
}

void TransferNamesTest::localNames_data()
{
    QTest::addColumn<QString>("boxName");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << QString::fromUtf8("照片 1.jpg") << QString::fromUtf8("照片 1.jpg");
    QTest::newRow("dots inside") << QStringLiteral("..a..") << QStringLiteral("..a..");
    QTest::newRow("parent") << QStringLiteral("..") << QStringLiteral("__");
    QTest::newRow("current") << QStringLiteral(".") << QStringLiteral("_");
    QTest::newRow("empty") << QString() << QStringLiteral("_");
    QTest::newRow("slash") << QStringLiteral("a/b") << QStringLiteral("a_b");
    QTest::newRow("parent path") << QStringLiteral("../../.bashrc") << QStringLiteral(".._.._.bashrc");
    QTest::newRow("backslash") << QStringLiteral("a\\b") << QStringLiteral("a_b");
    QTest::newRow("nul") << QStringLiteral("x") + QChar(0) + QStringLiteral("y") << QStringLiteral("x_y");
    QTest::newRow("forbidden characters are left to ToLocalPath") << QStringLiteral("a:b") << QStringLiteral("a:b");
}

void TransferNamesTest::localNames()
{
    QFETCH(QString, boxName);
    QFETCH(QString, expected);
    QCOMPARE(tessaro::transfers::LocalNameOf(boxName), expected);
}

// Names longer than a local name may be: shortened on a character boundary to the longest name
// the file system takes, the extension kept, also when ToLocalPath widens the characters. A name
// that fits is kept whole, however little room that leaves for the temporary suffix.
void TransferNamesTest::longLocalNames()
{
    using tessaro::transfers::LocalNameOf;
    const QString ascii = LocalNameOf(QString(296, QLatin1Char('n')) + QStringLiteral(".txt"));
    QVERIFY(ascii.endsWith(QLatin1String(".txt")));
    QCOMPARE(ascii.toUtf8().size(), 255);
    const QString wide = LocalNameOf(QString(100, QChar(0x7167)) + QStringLiteral(".jpg"));
    QVERIFY(wide.endsWith(QLatin1String(".jpg")));
    QVERIFY(wide.toUtf8().size() <= 255);
    QVERIFY(wide.toUtf8().size() > 250);
    const QString colons = LocalNameOf(QString(200, QLatin1Char(':')));
    QVERIFY(ToLocalPath(colons).toUtf8().size() <= 255);
    QString emoji;
    for (int i = 0; i < 80; ++i)
        emoji += QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString cut = LocalNameOf(emoji);
    QVERIFY(cut.toUtf8().size() <= 255);
    QCOMPARE(QString::fromUtf8(cut.toUtf8()), cut);  // no half of a pair left behind

    // The longest names a file system holds stay as they are.
    const QString zh255 = QString(84, QChar(0x6587)) + QStringLiteral(".md");
    QCOMPARE(zh255.toUtf8().size(), 255);
    QCOMPARE(LocalNameOf(zh255), zh255);
    QVERIFY(!tessaro::transfers::IsShortenedLocalName(zh255, LocalNameOf(zh255)));
    const QString ascii250 = QString(250, QLatin1Char('a'));
    QCOMPARE(LocalNameOf(ascii250), ascii250);
    // A smaller file system's limit is the one that counts.
    QCOMPARE(LocalNameOf(zh255, 143).toUtf8().size(), 141);
    QVERIFY(tessaro::transfers::IsShortenedLocalName(zh255, LocalNameOf(zh255, 143)));
    QVERIFY(!tessaro::transfers::IsShortenedLocalName(QStringLiteral("a/b"), LocalNameOf(QStringLiteral("a/b"))));
}

// The temporary name of a download: the plain suffix where it fits; otherwise a name of its own,
// the same for the same target on every run, different for every other target, never longer than
// the file system takes.
void TransferNamesTest::temporaryNames()
{
    using tessaro::transfers::TemporaryPathOf;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.path() + QLatin1Char('/');
    QCOMPARE(tessaro::transfers::NameMaxOf(dir.path()), 255);
    // A folder that does not exist yet is asked through its parent.
    QCOMPARE(tessaro::transfers::NameMaxOf(dir.path() + QStringLiteral("/new/deeper")), 255);
    QCOMPARE(TemporaryPathOf(folder + QStringLiteral("a.txt")), folder + QStringLiteral("a.txt.tempdata"));
    const QString fits = QString(246, QLatin1Char('f'));
    QCOMPARE(TemporaryPathOf(folder + fits), folder + fits + QStringLiteral(".tempdata"));

    const QStringList longNames = {QString(84, QChar(0x6587)) + QStringLiteral(".md"),
                                   QString(83, QChar(0x6587)) + QStringLiteral("x.md"),
                                   QString(250, QLatin1Char('a')), QString(247, QLatin1Char('a')),
                                   QString(255, QLatin1Char('a'))};
    QSet<QString> seen;
    for (const QString &name : longNames) {
        const QString temp = TemporaryPathOf(folder + name);
        QVERIFY2(temp.startsWith(folder) && temp.endsWith(QStringLiteral(".tempdata")), qPrintable(temp));
        const QString tempName = temp.mid(folder.size());
        QVERIFY2(QFile::encodeName(tempName).size() <= 255, qPrintable(tempName));
        QVERIFY(!tempName.contains(QLatin1Char('/')));
        QCOMPARE(QString::fromUtf8(tempName.toUtf8()), tempName);
        QCOMPARE(TemporaryPathOf(folder + name), temp);
        QVERIFY2(!seen.contains(temp), qPrintable(temp));
        seen.insert(temp);
        // The same name in another folder has a temporary name of its own.
        QVERIFY(TemporaryPathOf(folder + QStringLiteral("sub/") + name).mid(folder.size() + 4) != tempName);
        // It can be made.
        QFile file(temp);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
        file.close();
        QVERIFY(QFile::remove(temp));
    }
}

QTEST_GUILESS_MAIN(TransferNamesTest)
#include "tst_TransferNames.moc"

void TransferNamesTest::faithfulNames_data()
{
    QTest::addColumn<QByteArray>("native");
    QTest::addColumn<bool>("faithful");
    QTest::newRow("ascii") << QByteArray("report 2020.txt") << true;
    QTest::newRow("utf-8") << QByteArray("\xe7\x85\xa7\xe7\x89\x87.jpg") << true;
    QTest::newRow("four-byte utf-8") << QByteArray("\xf0\x9f\x98\x80.png") << true;
    QTest::newRow("the replacement character itself") << QByteArray("caf\xef\xbf\xbd.txt") << true;
    QTest::newRow("latin-1") << QByteArray("caf\xe9.txt") << false;
    QTest::newRow("gbk") << QByteArray("\xd5\xd5\xc6\xac.jpg") << false;
    QTest::newRow("no character begins so") << QByteArray("\xff\xfe.bin") << false;
    QTest::newRow("lone continuation byte") << QByteArray("ok\x80" "dir") << false;
    QTest::newRow("cut short") << QByteArray("end\xe7\x85") << false;
    QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf" "b") << false;
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80.txt") << false;
}

void TransferNamesTest::faithfulNames()
{
    QFETCH(QByteArray, native);
    QFETCH(bool, faithful);
    using tessaro::transfers::NativeName;
    QCOMPARE(NativeName::isFaithful(native), faithful);
    // A faithful name's text gives back its bytes, which is what opens it again.
    if (faithful)
        QCOMPARE(QFile::encodeName(NativeName::textOf(native)), native);
}

// Whatever a name's bytes, the listing gives exactly them, once each: names no decode gives back,
// look-alikes of each other, hidden ones, a folder and a link, and never "." or "..".
void TransferNamesTest::listingGivesEveryNameInItsBytes()
{
    using tessaro::transfers::NativeListing;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray folder = QFile::encodeName(dir.path());
    const QList<QByteArray> files{"plain.txt", "caf\xe9.txt", "caf\xef\xbf\xbd.txt", "\xff\xfe.bin",
                                  ".hidden", "..twice", "\x80"};
    for (const QByteArray &name : files) {
        const int fd = ::open(NativeListing::childPath(folder, name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        QVERIFY2(fd >= 0, name.constData());
        ::close(fd);
    }
    QVERIFY(::mkdir(NativeListing::childPath(folder, "ok\x80" "dir").constData(), 0700) == 0);
    QVERIFY(::symlink("plain.txt", NativeListing::childPath(folder, "link").constData()) == 0);
    QList<QByteArray> expected = files;
    expected << QByteArray("ok\x80" "dir") << QByteArray("link");

    NativeListing listing(folder);
    QVERIFY(listing.isOpen());
    QVERIFY(listing.descriptor() >= 0);
    QList<QByteArray> listed;
    QByteArray name;
    while (listing.next(name)) {
        // Each one is there to look at relative to the open folder, by the bytes given.
        struct stat st {};
        QVERIFY2(::fstatat(listing.descriptor(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0, name.constData());
        listed << name;
    }
    QVERIFY(!listing.next(name));
    // Gone by their bytes: the temporary folder's own removal lists through a decode and would
    // leave the names it cannot read.
    for (const QByteArray &entry : qAsConst(listed))
        ::unlinkat(listing.descriptor(), entry.constData(), entry.startsWith("ok") ? AT_REMOVEDIR : 0);
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(listed, expected);

    NativeListing missing(NativeListing::childPath(folder, "gone"));
    QVERIFY(!missing.isOpen());
    QCOMPARE(missing.descriptor(), -1);
    QVERIFY(!missing.next(name));
    // A file is no folder to list.
    NativeListing file(NativeListing::childPath(folder, "plain.txt"));
    QVERIFY(!file.isOpen());
}

void TransferNamesTest::childPaths_data()
{
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("the root") << QByteArray("/") << QByteArray("a") << QByteArray("/a");
    QTest::newRow("a folder") << QByteArray("/x/y") << QByteArray("caf\xe9") << QByteArray("/x/y/caf\xe9");
    QTest::newRow("a folder with its separator") << QByteArray("/x/") << QByteArray("a") << QByteArray("/x/a");
    QTest::newRow("a relative folder") << QByteArray("x") << QByteArray("a") << QByteArray("x/a");
}

void TransferNamesTest::childPaths()
{
    QFETCH(QByteArray, folder);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, path);
    QCOMPARE(tessaro::transfers::NativeListing::childPath(folder, name), path);
}
