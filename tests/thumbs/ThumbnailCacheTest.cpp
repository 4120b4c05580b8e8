/*
 * Checks how thumbnail names are derived from a file's path, size and time, and how thumbnails are
 * written into the base folder. A test builds a FileInfo by hand, asks for its cache path and
 * passes that path on to be written. The folder is then listed, so a stray working file fails a
 * test just as a wrong picture does. That listing is shared state: it is emptied before each test,
 * while source pictures live in a separate temporary folder.
 */
#include "ClientFolders.h"
#include "ThumbnailCache.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QtTest>

#include <thread>
#include <vector>

using QuorixPC::FileInfo;

namespace {

// The name is whatever follows the last slash, so "/photos/a.jpg" gives "a.jpg".
FileInfo entry(const QString &path, double size, double time)
{
    FileInfo f;
    f.path = path;
    f.name = path.section(QLatin1Char('/'), -1);
    f.size = size;
    f.displayTime = time;
    return f;
}

// Hidden files are listed too, because scaledThumbnail writes a name that starts with a dot.
// Sorting by name keeps the list comparable with a fixed one.
QStringList cacheEntries()
{
    return QDir(ClientFolders::basePath())
        .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class ThumbnailCacheTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void namesFollowPathSizeAndTime_data();
    void namesFollowPathSizeAndTime();
    void namesStayInsideTheBaseFolder();
    void makeReplacesTheThumbnailWithoutLeftovers();
    void unreadablePictureLeavesNoThumbnail();
    void concurrentMakersOfOneThumbnail();
    void scaledThumbnail();

private:
    QTemporaryDir m_sources;
    QString m_picture;
};

// The base folder has to exist before a path inside it is used. The source picture is 640 by 480,
// and the expected sizes in scaledThumbnail follow from that.
void ThumbnailCacheTest::initTestCase()
{
    QString error;
    QVERIFY2(ClientFolders::ensureBase(&error), qPrintable(error));
    m_picture = m_sources.filePath(QStringLiteral("photo.png"));
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(qRgb(0, 128, 255));
    QVERIFY(image.save(m_picture));
}

// Qt Test calls this before each test function and each data row. The tests that compare the whole
// folder listing rely on starting from an empty folder.
void ThumbnailCacheTest::init()
{
    for (const QString &name : cacheEntries())
        QFile::remove(ClientFolders::basePath() + QLatin1Char('/') + name);
}

void ThumbnailCacheTest::namesFollowPathSizeAndTime_data()
{
    QTest::addColumn<FileInfo>("a");
    QTest::addColumn<FileInfo>("b");
    QTest::addColumn<bool>("same");
    const FileInfo base = entry(QStringLiteral("/photos/a.jpg"), 123456789, 1700000000);
    QTest::newRow("identical") << base << base << true;
    QTest::newRow("other name, same size and time")
        << base << entry(QStringLiteral("/photos/b.jpg"), 123456789, 1700000000) << false;
    // Size and time are doubles. Printed with six significant digits, 123456789 and 123456788
    // would both read 1.23457e+08 and share a name, so the key needs the full digits.
    QTest::newRow("size differs in the ninth digit")
        << base << entry(QStringLiteral("/photos/a.jpg"), 123456788, 1700000000) << false;
    QTest::newRow("time differs by one second")
        << base << entry(QStringLiteral("/photos/a.jpg"), 123456789, 1700000001) << false;
    // A lossy conversion to an 8-bit charset would turn both names into the same run of question
    // marks.
    QTest::newRow("two Chinese names of equal length")
        << entry(QStringLiteral("/相册/海边.jpg"), 5000, 1700000000)
        << entry(QStringLiteral("/相册/山顶.jpg"), 5000, 1700000000) << false;
    QTest::newRow("Chinese name, identical")
        << entry(QStringLiteral("/相册/海边.jpg"), 5000, 1700000000)
        << entry(QStringLiteral("/相册/海边.jpg"), 5000, 1700000000) << true;
    // The backslash in the literal breaks up a trigraph: two question marks followed by a slash
    // could otherwise be read as a backslash.
    QTest::newRow("Chinese name against question marks")
        << entry(QStringLiteral("/相册/海边.jpg"), 5000, 1700000000)
        << entry(QStringLiteral("/?\?/??.jpg"), 5000, 1700000000) << false;
}

// Names are compared with each other rather than with fixed strings, so this holds for any naming
// scheme that separates the rows. The working name must differ exactly when the final name does,
// since it is the final name plus "temp".
void ThumbnailCacheTest::namesFollowPathSizeAndTime()
{
    QFETCH(FileInfo, a);
    QFETCH(FileInfo, b);
    QFETCH(bool, same);
    QCOMPARE(GetThumbnailCachePath(a) == GetThumbnailCachePath(b), same);
    QCOMPARE(GetTempThumbnailCachePath(a) == GetTempThumbnailCachePath(b), same);
    QCOMPARE(GetTempThumbnailCachePath(a), GetThumbnailCachePath(a) + QStringLiteral("temp"));
}

// The name is a hash, so slashes and dots in the path cannot reach the file system. For path
// "/a.jpg", size 100 and time 5 the hashed text is "/a.jpg1005", and the name is 16 of the 32 hex
// digits of its MD5, starting at index 9.
void ThumbnailCacheTest::namesStayInsideTheBaseFolder()
{
    const FileInfo hostile = entry(QStringLiteral("../../../etc/passwd"), 1, 1);
    const QString path = GetThumbnailCachePath(hostile);
    QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(ClientFolders::basePath()).absoluteFilePath());
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$"))
                .match(QFileInfo(path).fileName())
                .hasMatch());
    // Plain ASCII keys are those the Windows client computed.
    QCOMPARE(ThumbnailCacheKey(entry(QStringLiteral("/a.jpg"), 100, 5)),
             QString::fromLatin1(QCryptographicHash::hash("/a.jpg1005", QCryptographicHash::Md5)
                                     .toHex()
                                     .mid(9, 16)));
}

void ThumbnailCacheTest::makeReplacesTheThumbnailWithoutLeftovers()
{
    const FileInfo file = entry(QStringLiteral("/p/photo.png"), 1000, 1);
    QVERIFY(!IsThumbnailCached(file));
    const QString target = GetThumbnailCachePath(file);
    QVERIFY(MakeThumbnail(m_picture, target, 200, 170, false));
    QVERIFY(IsThumbnailCached(file));
    // The result has exactly the requested size, although the source is 4:3 and 200 by 170 is not.
    QCOMPARE(QImage(target).size(), QSize(200, 170));
    const QDateTime first = QFileInfo(target).lastModified();

    // A second make replaces the thumbnail instead of leaving a working file beside it.
    QImage other(100, 400, QImage::Format_RGB32);
    other.fill(Qt::red);
    const QString tall = m_sources.filePath(QStringLiteral("tall.png"));
    QVERIFY(other.save(tall));
    QVERIFY(MakeThumbnail(tall, target, 200, 170, false));
    // This is the centre pixel. Red here proves that the second picture replaced the blue one.
    QVERIFY(QImage(target).pixel(100, 85) == qRgb(255, 0, 0));
    // Equal times are accepted, because both writes can fall within one tick of the file system
    // clock.
    QVERIFY(QFileInfo(target).lastModified() >= first);
    QCOMPARE(cacheEntries(), QStringList{QFileInfo(target).fileName()});
}

void ThumbnailCacheTest::unreadablePictureLeavesNoThumbnail()
{
    const QString junk = m_sources.filePath(QStringLiteral("junk.jpg"));
    QFile f(junk);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(3000, 'z'));
    f.close();
    const FileInfo file = entry(QStringLiteral("/p/junk.jpg"), 3000, 1);
    QVERIFY(!MakeThumbnail(junk, GetThumbnailCachePath(file), 200, 170, false));
    // Both values of the last argument must fail in the same way.
    QVERIFY(!MakeThumbnail(junk, GetThumbnailCachePath(file), 200, 170, true));
    QVERIFY(!IsThumbnailCached(file));
    // Listing the folder also catches a leftover working file, which the check of the final name
    // alone could miss.
    QVERIFY(cacheEntries().isEmpty());
}

// Eight threads write the same target at once. Their return values are ignored, and only the end
// state counts: one complete picture and no other file.
void ThumbnailCacheTest::concurrentMakersOfOneThumbnail()
{
    const FileInfo file = entry(QStringLiteral("/p/photo.png"), 1000, 2);
    const QString target = GetThumbnailCachePath(file);
    std::vector<std::thread> makers;
    for (int i = 0; i < 8; ++i)
        makers.emplace_back([&] { MakeThumbnail(m_picture, target, 200, 170, false); });
    // The threads hold references to locals, so they must be joined before the function returns
    // and before the result is read.
    for (auto &t : makers)
        t.join();
    QCOMPARE(QImage(target).size(), QSize(200, 170));
    QCOMPARE(cacheEntries(), QStringList{QFileInfo(target).fileName()});
}

// The picture is fitted into the given box with its proportions kept, and is never enlarged here:
// 640 by 480 stays as it is in 800 by 600. In 320 by 320 the smaller factor wins, 320/640 = 0.5,
// which gives 320 by 240.
void ThumbnailCacheTest::scaledThumbnail()
{
    const QString target = ClientFolders::basePath() + QStringLiteral("/.tb_photo.png.jpg");
    QVERIFY(MakeScaledThumbnail(m_picture, target, false, 800, 600));
    QImage scaled;
    // The format is named explicitly because the content is PNG although the file name ends in
    // .jpg.
    QVERIFY(scaled.load(target, "PNG"));
    QCOMPARE(scaled.size(), QSize(640, 480));
    QVERIFY(MakeScaledThumbnail(m_picture, target, false, 320, 320));
    QVERIFY(scaled.load(target, "PNG"));
    QCOMPARE(scaled.size(), QSize(320, 240));
    QCOMPARE(cacheEntries(), QStringList{QStringLiteral(".tb_photo.png.jpg")});
}

QTEST_GUILESS_MAIN(ThumbnailCacheTest)
#include "ThumbnailCacheTest.moc"
