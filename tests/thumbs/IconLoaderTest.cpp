/*
 * Runs IconLoaderThread over lists of box files and checks which pictures it asks for, what it
 * leaves in the thumbnail cache and how it ends when stopped. Each test puts files on a new
 * BoxSim, describes them with boxFile() and lets a loader work through them until it is deleted.
 * The result is then read in three places: the generations carried by iconupdate, the simulator's
 * request log and the files in the client's base folder. That folder outlives the simulator, so
 * cleanup() has to empty it or a later test would find thumbnails it never fetched.
 */
#include "ClientFolders.h"
#include "HostilePictures.h"
#include "GlobalConfig.h"
#include "IconLoaderThread.h"
#include "PeakRss.h"
#include "StartRequest.h"
#include "ThumbnailCache.h"
#include "boxsim/BoxSim.h"

#include "../media/GifWriter.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <curl/curl.h>
#include <zlib.h>

#include <QElapsedTimer>
#include <QtEndian>

#include <random>

using QuorixPC::FileInfo;

namespace {

// Makes a JPEG whose weight can be steered: one flat colour compresses to very little, random
// pixels hardly at all. At 400 x 300 the two land on either side of the 102400 bytes that
// requestChoice() needs. The seed is fixed, so the same call gives the same pixels on each run.
std::string jpegBytes(int width, int height, bool noisy, unsigned seed = 1)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(30, 90, 200));
    if (noisy) {
        std::mt19937 rng(seed);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, rng() | 0xff000000u);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 95);
    return bytes.toStdString();
}

// Describes a box file as the file view would hold it. The name is whatever follows the last
// slash, so "share/a.jpg" gives "a.jpg". The size is the caller's word and need not match the
// stored bytes; the loader chooses its request by it. displayTime is constant, so two calls with
// the same path and size give equal records.
FileInfo boxFile(const std::string &path, size_t size)
{
    FileInfo f;
    f.path = QString::fromStdString(path);
    f.name = f.path.section(QLatin1Char('/'), -1);
    f.size = double(size);
    f.displayTime = 1700000000;
    return f;
}

// Appends one PNG chunk. The length counts the data alone while the checksum covers type and data
// together, hence the joined body. Both numbers are big-endian whatever the machine. An empty data
// string is allowed, as IEND needs it.
void appendChunk(std::string &png, const char *type, const std::string &data)
{
    char length[4];
    qToBigEndian(quint32(data.size()), length);
    png.append(length, 4);
    const std::string body = std::string(type, 4) + data;
    png += body;
    char crc[4];
    qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef *>(body.data()), uInt(body.size()))), crc);
    png.append(crc, 4);
}

// A black-and-white PNG of width x height pixels, all white, compressed row by row: a few tens of
// kilobytes on the wire, gigabytes once decoded.
std::string hugeBlankPng(int width, int height)
{
    std::string png("\x89PNG\r\n\x1a\n", 8);
    // The last three bytes stay zero, which selects the standard compression and filtering and no
    // interlacing.
    std::string header(13, '\0');
    qToBigEndian(quint32(width), &header[0]);
    qToBigEndian(quint32(height), &header[4]);
    header[8] = 1;  // bit depth
    header[9] = 0;  // greyscale
    appendChunk(png, "IHDR", header);
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    // One filter byte and then eight pixels to the byte, rounded up: a width of 20000 gives 1 +
    // 2500 = 2501 bytes. Bits set to one are white. The same row serves for the whole height, so
    // the uncompressed image never has to exist in memory.
    std::string row(size_t(1 + (width + 7) / 8), '\xff');
    row[0] = 0;  // no filter
    std::string compressed;
    char out[65536];
    for (int y = 0; y < height; ++y) {
        // deflate() moves next_in forward and counts avail_in down, so both are set again for each
        // row.
        z.next_in = reinterpret_cast<Bytef *>(row.data());
        z.avail_in = uInt(row.size());
        // Only the last row may ask for Z_FINISH, which ends the stream; asking earlier would cut
        // the picture short.
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled output buffer means zlib may hold more, so deflate() is called again
        // until it leaves room. With Z_NO_FLUSH many rows produce no output at all and append
        // nothing.
        do {
            z.next_out = reinterpret_cast<Bytef *>(out);
            z.avail_out = sizeof out;
            deflate(&z, flush);
            compressed.append(out, sizeof out - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    appendChunk(png, "IDAT", compressed);
    appendChunk(png, "IEND", std::string());
    return png;
}

// Hidden files are listed too, so a leftover under a dotted name would still be counted and
// removed.
QStringList baseFolderFiles()
{
    return QDir(ClientFolders::basePath())
        .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

class IconLoaderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { curl_global_cleanup(); }
    void init();
    void cleanup();

    void requestChoice_data();
    void requestChoice();
    void percentEncodedPath();
    void batches_data();
    void batches();
    void nothingToFetch();
    void cachedFilesAreNotFetched();
    void missingFileLeavesNoRawFile();
    void errorReplyIsNotKeptAsPicture();
    void capitalGifGoesThroughQt();
    void stopMidBatch();
    void stopEndsTheFetchInFlight_data();
    void stopEndsTheFetchInFlight();
    void hugePreviewIsNotDecoded();
    void hostilePreviewsAreNotDecoded_data();
    void hostilePreviewsAreNotDecoded();

private:
    // Runs a loader over files until it has deleted itself; returns its iconupdate generations.
    QList<int> runLoader(const QList<FileInfo> &files, int generation);
    // Logged requests for a thumbnail or a whole file, in the order of the log; other traffic is
    // left out, so the tests can count exactly.
    std::vector<boxsim::RequestRecord> pictureRequests() const;

    std::unique_ptr<boxsim::BoxSim> m_sim;
    boxsim::SimSession m_session;
    // The client's safebox folder on the box, without a closing slash.
    std::string m_safebox;
};

// libcurl's global set-up is done here, before a loader thread exists, because it is not
// thread-safe in every build. The base folder must exist as well, since the cache files are looked
// for in it.
void IconLoaderTest::initTestCase()
{
    curl_global_init(CURL_GLOBAL_ALL);
    QVERIFY(ClientFolders::ensureBase());
}

void IconLoaderTest::init()
{
    m_sim = std::make_unique<boxsim::BoxSim>();
    QVERIFY(m_sim->start());
    const boxsim::SimUser alice = m_sim->addUser("alice", "pw");
    // The session comes first because the safebox is created for its uuid, which also forms the
    // folder's name.
    m_session = m_sim->signIn("alice", "CAFE0000-1111-2222-3333-444455556666");
    m_sim->createSafebox(alice.uid, m_session.uuid);
    m_safebox = "safebox/" + m_session.uuid;
    g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
    g_config.sessionInfo.port = QString::number(m_sim->port());
    g_config.sessionInfo.token = QString::fromStdString(m_session.accessToken);
    m_sim->clearRequests();
}

void IconLoaderTest::cleanup()
{
    // The simulator goes first and the cache files after it. Several tests reuse paths such as
    // share/a.jpg, and a thumbnail left from one would keep the next from making its request.
    m_sim.reset();
    for (const QString &name : baseFolderFiles())
        QFile::remove(ClientFolders::basePath() + QLatin1Char('/') + name);
}

QList<int> IconLoaderTest::runLoader(const QList<FileInfo> &files, int generation)
{
    auto *loader = new IconLoaderThread(files, generation);
    // Spies go on before startRequest(), which may let the loader emit at once. The loader deletes
    // itself, so its pointer must not be used after the wait.
    QSignalSpy updates(loader, &IconLoaderThread::iconupdate);
    QSignalSpy destroyed(loader, &QObject::destroyed);
    startRequest(loader, this);
    // On a time-out the list holds -1, a generation that no test passes in, so the caller's
    // comparison fails.
    if (!destroyed.wait(30000))
        return {-1};
    QList<int> generations;
    for (const QList<QVariant> &args : updates)
        generations << args.first().toInt();
    return generations;
}

std::vector<boxsim::RequestRecord> IconLoaderTest::pictureRequests() const
{
    std::vector<boxsim::RequestRecord> out;
    for (const auto &r : m_sim->requests())
        if (r.path == "/nexum/v1/file/thumbnail" || r.path == "/nexum/file/download")
            out.push_back(r);
    return out;
}

// Only a small file in the safebox is fetched whole. The other rows change one thing at a time:
// the size crosses the limit, or the folder is another area.
void IconLoaderTest::requestChoice_data()
{
    QTest::addColumn<QString>("area");
    QTest::addColumn<bool>("large");
    QTest::addColumn<QString>("route");
    QTest::newRow("safebox, 50 kB: whole file") << "safebox" << false << "/nexum/file/download";
    QTest::newRow("safebox, 200 kB: thumbnail") << "safebox" << true << "/nexum/v1/file/thumbnail";
    QTest::newRow("share, small: thumbnail") << "share" << false << "/nexum/v1/file/thumbnail";
    QTest::newRow("backup, large: thumbnail") << "backup" << true << "/nexum/v1/file/thumbnail";
}

void IconLoaderTest::requestChoice()
{
    QFETCH(QString, area);
    QFETCH(bool, large);
    QFETCH(QString, route);
    const std::string bytes = large ? jpegBytes(400, 300, true) : jpegBytes(400, 300, false);
    // Guards the test's own input: a JPEG encoder that packed differently could put a picture on
    // the wrong side of the limit, and the row would then test something else.
    QVERIFY(large ? bytes.size() > 102400 : bytes.size() < 102400);
    std::string folder = area == "safebox" ? m_safebox
                        : area == "backup"  ? "backup/" + m_session.uuid + "/上传"
                                            : "share";
    const std::string path = folder + "/p.jpg";
    m_sim->putFile(path, bytes);
    m_sim->clearRequests();
    const FileInfo file = boxFile(path, bytes.size());

    QCOMPARE(runLoader({file}, 7), QList<int>{7});
    const auto requests = pictureRequests();
    QCOMPARE(int(requests.size()), 1);
    QCOMPARE(QString::fromStdString(requests[0].path), route);
    QCOMPARE(requests[0].status, 200);
    // The log holds the decoded path, so the backup row, with its Chinese folder name, also shows
    // that the encoding survives the trip.
    QCOMPARE(requests[0].params.at("path"), path);
    if (route == "/nexum/file/download") {
        QCOMPARE(requests[0].params.at("action"), std::string("open"));
        QCOMPARE(requests[0].params.at("block_size"), std::string("41943040"));
    }
    QVERIFY(IsThumbnailCached(file));
    // A 400 x 300 source gives a 200 x 170 thumbnail, so the size is not simply the source scaled
    // in proportion, which would be 200 x 150.
    QCOMPARE(QImage(GetThumbnailCachePath(file), "PNG").size(), QSize(200, 170));
    // The fetched picture stays for a later remake; nothing else is left behind.
    QVERIFY(IsTempThumbnailCached(file));
    QCOMPARE(baseFolderFiles().size(), 2);
}

void IconLoaderTest::percentEncodedPath()
{
    // A fixed token makes the whole URL predictable. No request is sent: requestUrl() only builds
    // the text.
    g_config.sessionInfo.token = QStringLiteral("TOKEN");
    const FileInfo file = boxFile("share/相册/a b-1_2.~x.jpg", 5000);
    // Slashes become %2F and the space %20, not a plus sign; the Chinese characters are encoded
    // byte by byte from UTF-8. Hyphen, underscore, dot and tilde stay as they are.
    QCOMPARE(IconLoaderThread::requestUrl(file),
             "http://127.0.0.1:" + g_config.sessionInfo.port.toUtf8()
                 + "/nexum/v1/file/thumbnail?session=TOKEN&path="
                   "share%2F%E7%9B%B8%E5%86%8C%2Fa%20b-1_2.~x.jpg");
}

// The numbers fit one update after every eleventh picture and one more at the end: ten pictures
// give 0 + 1, eleven give 1 + 1 and twenty-three give 2 + 1.
void IconLoaderTest::batches_data()
{
    QTest::addColumn<int>("pictures");
    QTest::addColumn<int>("updates");
    QTest::newRow("ten") << 10 << 1;
    QTest::newRow("eleven") << 11 << 2;
    QTest::newRow("twenty-three") << 23 << 3;
}

void IconLoaderTest::batches()
{
    QFETCH(int, pictures);
    QFETCH(int, updates);
    const std::string bytes = jpegBytes(300, 300, false);
    QList<FileInfo> files;
    for (int i = 0; i < pictures; ++i) {
        const std::string path = "share/pics/p" + std::to_string(i) + ".jpg";
        m_sim->putFile(path, bytes);
        files << boxFile(path, bytes.size());
        // Documents between the pictures are passed over.
        files << boxFile("share/pics/notes" + std::to_string(i) + ".txt", 10);
    }
    m_sim->clearRequests();
    // Every update must carry the generation the loader was given, so the expected list is 42
    // repeated.
    QCOMPARE(runLoader(files, 42), QVector<int>(updates, 42).toList());
    QCOMPARE(int(pictureRequests().size()), pictures);
}

// A list without pictures still ends in one update, while an empty list gives none. Neither may
// reach the box.
void IconLoaderTest::nothingToFetch()
{
    QCOMPARE(runLoader({boxFile("share/a.txt", 10), boxFile("share/b.mp3", 10)}, 3), QList<int>{3});
    QCOMPARE(runLoader({}, 4), QList<int>());
    QVERIFY(pictureRequests().empty());
}

void IconLoaderTest::cachedFilesAreNotFetched()
{
    const std::string bytes = jpegBytes(300, 300, false);
    m_sim->putFile("share/a.jpg", bytes);
    m_sim->putFile("share/b.jpg", bytes);
    const FileInfo a = boxFile("share/a.jpg", bytes.size());
    const FileInfo b = boxFile("share/b.jpg", bytes.size());
    // The first run fills the cache: both pictures are fetched and both thumbnails made.
    QCOMPARE(runLoader({a, b}, 1), QList<int>{1});
    QCOMPARE(int(pictureRequests().size()), 2);

    // b's thumbnail is lost but its fetched picture is still there: made again without a request.
    QVERIFY(QFile::remove(GetThumbnailCachePath(b)));
    // Clearing the log here makes the emptiness check below speak for the second run alone.
    m_sim->clearRequests();
    QCOMPARE(runLoader({a, b}, 2), QList<int>{2});
    QVERIFY(pictureRequests().empty());
    QVERIFY(IsThumbnailCached(b));
}

void IconLoaderTest::missingFileLeavesNoRawFile()
{
    const FileInfo gone = boxFile("share/gone.jpg", 1000);
    // The update comes even though nothing could be shown, so a receiver must not read it as a
    // sign that thumbnails exist.
    QCOMPARE(runLoader({gone}, 5), QList<int>{5});
    const auto requests = pictureRequests();
    QCOMPARE(int(requests.size()), 1);
    QCOMPARE(requests[0].status, 404);
    // A kept error body would do lasting harm, because a later run makes thumbnails from a kept
    // raw file without asking the box again.
    QVERIFY(!IsTempThumbnailCached(gone));
    QVERIFY(!IsThumbnailCached(gone));
    QVERIFY(baseFolderFiles().isEmpty());
}

void IconLoaderTest::errorReplyIsNotKeptAsPicture()
{
    m_sim->putFile("share/a.jpg", jpegBytes(300, 300, false));
    boxsim::Fault fault;
    fault.errorCode = -40004;
    // One use only: the first loader meets the refusal, the second gets the real picture.
    fault.times = 1;
    m_sim->setFault("/nexum/v1/file/thumbnail", fault);
    // The size given is not that of the stored JPEG. It has no bearing here, since files in the
    // share go to the thumbnail route even when small.
    const FileInfo file = boxFile("share/a.jpg", 1000);
    QCOMPARE(runLoader({file}, 1), QList<int>{1});
    QCOMPARE(pictureRequests().at(0).status, 200);  // a JSON refusal with a good status
    QVERIFY(!IsThumbnailCached(file));
    QVERIFY(!IsTempThumbnailCached(file));
    // The next loader asks again and succeeds.
    QCOMPARE(runLoader({file}, 2), QList<int>{2});
    QVERIFY(IsThumbnailCached(file));
    QCOMPARE(int(pictureRequests().size()), 2);
}

void IconLoaderTest::capitalGifGoesThroughQt()
{
    // A small safebox GIF is fetched whole; only Qt's reader can decode it.
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("a.gif"));
    QVERIFY(TestGif::writeTwoColour(local, 300, 120, qRgb(255, 0, 0), qRgb(0, 255, 0)));
    QFile gifFile(local);
    QVERIFY(gifFile.open(QIODevice::ReadOnly));
    const std::string bytes = gifFile.readAll().toStdString();
    // The capital ending shows that a picture is recognised whatever the case of its extension.
    const std::string path = m_safebox + "/ANIM.GIF";
    m_sim->putFile(path, bytes);
    const FileInfo file = boxFile(path, bytes.size());
    QCOMPARE(runLoader({file}, 9), QList<int>{9});
    QVERIFY(IsThumbnailCached(file));
    const QImage thumb(GetThumbnailCachePath(file), "PNG");
    // Samples the middle row, 85 of 170, close to the left and right edges. At 200 wide a 300 x
    // 120 picture is only 80 high, so rows near the top need not show it. PNG is lossless, so the
    // colours can be compared exactly.
    QCOMPARE(thumb.pixel(2, 85), qRgb(255, 0, 0));
    QCOMPARE(thumb.pixel(197, 85), qRgb(0, 255, 0));
}

void IconLoaderTest::stopMidBatch()
{
    const std::string bytes = jpegBytes(300, 300, false);
    QList<FileInfo> files;
    for (int i = 0; i < 40; ++i) {
        const std::string path = "share/many/p" + std::to_string(i) + ".jpg";
        m_sim->putFile(path, bytes);
        files << boxFile(path, bytes.size());
    }
    m_sim->clearRequests();
    // The 11 is the generation here; that it equals the batch size is chance.
    auto *loader = new IconLoaderThread(files, 11);
    QSignalSpy updates(loader, &IconLoaderThread::iconupdate);
    QSignalSpy destroyed(loader, &QObject::destroyed);
    startRequest(loader, this);
    QVERIFY(updates.wait(30000));  // the first batch of eleven
    // stop is called by name through the meta-object, so it has to remain a slot or be marked
    // Q_INVOKABLE.
    QMetaObject::invokeMethod(loader, "stop");
    QVERIFY(destroyed.wait(30000));
    // The stop also suppresses the update that would otherwise close the run.
    QCOMPARE(updates.count(), 1);
    const int fetched = int(pictureRequests().size());
    // At least eleven pictures had to arrive before the first update. A few more may be fetched
    // before the stop is seen, so the upper bound only says that the list was not finished.
    QVERIFY2(fetched >= 11 && fetched < 40, qPrintable(QString::number(fetched)));
}

// Either the box sends nothing at all or it sends 100 bytes a second. The second case matters
// because data keeps arriving, so a check for an idle connection alone would not end it.
void IconLoaderTest::stopEndsTheFetchInFlight_data()
{
    QTest::addColumn<bool>("stall");
    QTest::addColumn<qint64>("bytesPerSecond");
    QTest::newRow("box holds the preview") << true << qint64(0);
    QTest::newRow("box trickles the preview") << false << qint64(100);
}

// A box that holds or trickles a preview: stopping the loader (the view moved on) ends the fetch
// in flight, so the thread and its connection go at once instead of at the fetch's time-out.
void IconLoaderTest::stopEndsTheFetchInFlight()
{
    QFETCH(bool, stall);
    QFETCH(qint64, bytesPerSecond);
    // Noise keeps the stored picture large; a flat one might trickle through before the stop.
    const std::string bytes = jpegBytes(300, 300, true);
    m_sim->putFile("share/slow/a.jpg", bytes);
    m_sim->putFile("share/slow/b.jpg", bytes);
    const FileInfo a = boxFile("share/slow/a.jpg", bytes.size());
    const FileInfo b = boxFile("share/slow/b.jpg", bytes.size());
    boxsim::Fault slow;
    slow.stall = stall;
    slow.bytesPerSecond = bytesPerSecond;
    m_sim->setFault("/nexum/v1/file/thumbnail", slow);
    m_sim->clearRequests();

    auto *loader = new IconLoaderThread({a, b}, 6);
    QSignalSpy updates(loader, &IconLoaderThread::iconupdate);
    // Separate from destroyed, because the time measured is that of the thread's end and not of
    // the deletion that follows it in the event loop.
    QSignalSpy finished(loader, &QThread::finished);
    QSignalSpy destroyed(loader, &QObject::destroyed);
    startRequest(loader, this);
    // The stop must find a fetch under way, or the test would show nothing. A stalled request is
    // counted apart from the log, so each case waits on the counter that moves.
    if (stall)
        QTRY_COMPARE_WITH_TIMEOUT(int(m_sim->stalledRequests()), 1, 10000);
    else
        QTRY_COMPARE_WITH_TIMEOUT(int(pictureRequests().size()), 1, 10000);

    QElapsedTimer clock;
    clock.start();
    QMetaObject::invokeMethod(loader, "stop");
    QVERIFY(finished.wait(60000));
    const qint64 endedMs = clock.elapsed();
    qInfo().noquote() << QStringLiteral("%1: the loader's thread ended %2 ms after the stop")
                             .arg(QString::fromLatin1(QTest::currentDataTag()))
                             .arg(endedMs);
    // libcurl looks at the stop at least once a second while the box sends nothing; the bound
    // leaves room for a loaded machine and still lies far below the fetch's 30 s time-out.
    QVERIFY2(endedMs < 10000, qPrintable(QString::number(endedMs)));
    QTRY_COMPARE_WITH_TIMEOUT(destroyed.count(), 1, 10000);
    // Neither picture was completed, so not even a closing update may be sent.
    QCOMPARE(updates.count(), 0);
    // The next picture is not asked for. (A held request is logged once the box lets it go.)
    QCOMPARE(int(pictureRequests().size() + m_sim->stalledRequests()), 1);
    // Whatever part of the picture had arrived must be gone, or a later run would take it for a
    // whole one.
    QVERIFY(!IsTempThumbnailCached(a));
    QVERIFY(!IsThumbnailCached(a));
}

// A preview of 20,000 x 20,000 pixels (any member can put one on the box) is refused from its
// header: no thumbnail, no raw file kept, and the loader's memory hardly moves.
void IconLoaderTest::hugePreviewIsNotDecoded()
{
    // That is 400 million pixels, about 1.6 GB at four bytes each.
    const std::string png = hugeBlankPng(20000, 20000);
    QVERIFY(png.size() < 102400);  // small enough to be fetched whole from the safebox
    const std::string path = m_safebox + "/huge.png";
    m_sim->putFile(path, png);
    const FileInfo file = boxFile(path, png.size());

    // The peak is reset right before the loader runs, and the picture is already built and on the
    // box by then, so the growth measured below is mostly the loader's own.
    const qint64 before = resetPeakRssKb();
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(runLoader({file}, 3), QList<int>{3});
    const qint64 elapsedMs = clock.elapsed();
    const qint64 grownKb = peakRssKb() - before;
    qInfo().noquote() << QStringLiteral("huge preview: %1 bytes, refused in %2 ms, peak RSS +%3 kB")
                             .arg(png.size())
                             .arg(elapsedMs)
                             .arg(grownKb);
    // The picture is fetched once, then refused and not asked for again within the run.
    QCOMPARE(int(pictureRequests().size()), 1);
    QVERIFY(!IsThumbnailCached(file));
    QVERIFY(!IsTempThumbnailCached(file));
    // The bound is 64 MiB in kB, a small fraction of what the picture needs at four bytes a pixel.
    QVERIFY2(grownKb < 64 * 1024, qPrintable(QString::number(grownKb)));
}

// Each picture declares 256 million pixels, about 1 GB at four bytes each.
void IconLoaderTest::hostilePreviewsAreNotDecoded_data()
{
    QTest::addColumn<QByteArray>("picture");
    QTest::newRow("TIFF 16000 x 16000") << hostile::tiff(16000, 16000);
    QTest::newRow("WebP 16000 x 16000") << hostile::webp(16000, 16000);
    QTest::newRow("Sun raster 16000 x 16000") << hostile::sunRaster(16000, 16000);
}

// Formats the view's own header check could not size used to go to the codecs, which decoded a
// 16000 x 16000 TIFF of a few kilobytes in seconds: now refused before decoding, whatever the
// file's name says.
void IconLoaderTest::hostilePreviewsAreNotDecoded()
{
    QFETCH(QByteArray, picture);
    QVERIFY(picture.size() < 102400);  // small enough to be fetched whole from the safebox
    // The name claims a JPEG while the content is something else, so the refusal cannot rest on
    // the extension.
    const std::string path = m_safebox + "/hostile.jpg";
    m_sim->putFile(path, picture.toStdString());
    const FileInfo file = boxFile(path, size_t(picture.size()));

    const qint64 before = resetPeakRssKb();
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(runLoader({file}, 4), QList<int>{4});
    const qint64 elapsedMs = clock.elapsed();
    const qint64 grownKb = peakRssKb() - before;
    qInfo().noquote() << QStringLiteral("%1 in the file view: %2 bytes, refused in %3 ms, peak RSS +%4 kB")
                             .arg(QString::fromLatin1(QTest::currentDataTag()))
                             .arg(picture.size())
                             .arg(elapsedMs)
                             .arg(grownKb);
    // One request shows that the refusal happened after the fetch, on the content, and not because
    // the file was skipped.
    QCOMPARE(int(pictureRequests().size()), 1);
    QVERIFY(!IsThumbnailCached(file));
    QVERIFY(!IsTempThumbnailCached(file));
    QVERIFY2(grownKb < rssBoundKb(64 * 1024), qPrintable(QString::number(grownKb)));
}

QTEST_GUILESS_MAIN(IconLoaderTest)
#include "IconLoaderTest.moc"
