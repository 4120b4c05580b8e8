// The time-axis page's thumbnail worker against the box double: real requests, real pictures
// made at test time, real decoding into the client's thumbnail cache.
#include "ClientFolders.h"
#include "FileRecords.h"
#include "GlobalConfig.h"
#include "HostilePictures.h"
#include "PeakRss.h"
#include "LogCapture.h"
#include "MetaTypes.h"
#include "ThumbnailCache.h"
#include "ThumbnailThread.h"

#include "../media/GifWriter.h"

#include <boxsim/BoxSim.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QtTest>

#include <curl/curl.h>

#include <memory>

using QuorixPC::FileInfo;
using QuorixPC::FileInfoList;

namespace {

// Points to a local of main() and is valid only while the tests run there. All tests share this
// one box, which is why cleanup() resets it.
boxsim::BoxSim *g_sim = nullptr;
boxsim::SimSession g_alice;
int g_serial = 0;

// Encodes a plain one-colour picture in memory. The source has no alpha channel, so transparency
// found in a thumbnail must come from the worker.
QByteArray jpegBytes(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// A file on the box and its record as a listing would give it; every call makes a new one, so
// that no two tests share cache entries.
FileInfo boxPicture(const QString &name, const QByteArray &bytes = jpegBytes(640, 480, Qt::darkGreen))
{
    // The serial goes into both the folder and the display time: the first call gives share/t1/
    // and 1600000001, the second share/t2/ and 1600000002.
    const QString folder = QStringLiteral("share/t%1/").arg(++g_serial);
    const QString path = folder + name;
    g_sim->putFile(path.toStdString(), bytes.toStdString());
    FileInfo f;
    f.name = name;
    f.path = path;
    f.size = bytes.size();
    f.displayTime = 1600000000 + g_serial;
    return f;
}

// Counts since the last clearRequests(), with each comparison adding 0 or 1. Other calls to the
// box are left out.
int thumbnailRequests()
{
    int n = 0;
    for (const auto &r : g_sim->requests())
        n += r.path == "/nexum/v1/file/thumbnail";
    return n;
}

// In order of arrival, with the path as the box read it. A request without a path gives an empty
// entry, where at() alone would throw.
QStringList requestedPaths()
{
    QStringList out;
    for (const auto &r : g_sim->requests())
        if (r.path == "/nexum/v1/file/thumbnail")
            out << QString::fromStdString(r.params.count("path") ? r.params.at("path") : std::string());
    return out;
}

// The worker's reports as the time line receives them: queued into the test's thread. A QSignalSpy
// would record them on the worker's thread, in a list the test reads at the same time.
class ReportLog : public QObject
{
public:
    // Has to be created before the worker gets tasks, or the first report could be missed, and on
    // the thread whose event loop is to deliver the reports.
    explicit ReportLog(ThumbnailThread *thread)
    {
        connect(thread, &ThumbnailThread::OnIconUpdate, this,
                [this](const QVariant &files, int generation) { m_reports.append({files, generation}); },
                Qt::QueuedConnection);
    }
    int count() const { return m_reports.size(); }
    const QList<QPair<QVariant, int>> &reports() const { return m_reports; }

private:
    QList<QPair<QVariant, int>> m_reports;
};

// One list of names per report, in the order received. The generations are appended and not reset,
// so the caller passes an empty list to get one number per report.
QList<QStringList> reportedNames(const ReportLog &log, QList<int> *generations = nullptr)
{
    QList<QStringList> out;
    for (const QPair<QVariant, int> &report : log.reports()) {
        QStringList names;
        for (const FileInfo &f : report.first.value<FileInfoList>())
            names << f.name;
        out << names;
        if (generations)
            generations->append(report.second);
    }
    return out;
}

// The usual reflected CRC-32, which PNG puts behind each chunk: all ones at the start, inverted at
// the end. The text "123456789" gives 0xCBF43926.
quint32 crc32Of(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        // Without the cast a char above 127 could be negative, and its extended sign would spoil
        // the upper 24 bits.
        crc ^= quint8(c);
        // Per bit, 0 - (crc & 1) is all ones when the lowest bit is set and 0 otherwise, so the
        // polynomial is applied or skipped without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A running worker for one test. The order of the members matters: the log is built from the
// thread and so comes second, and it is destroyed first. The thread is started only in the
// constructor's body, when the log is already connected.
struct Worker
{
    std::unique_ptr<ThumbnailThread> thread = std::make_unique<ThumbnailThread>();
    std::unique_ptr<ReportLog> reports = std::make_unique<ReportLog>(thread.get());
    Worker() { thread->startThread(); }
    // Also runs when a failing check leaves the test early. The thread has to be over before its
    // object is destroyed, because Qt aborts the program when a running QThread is deleted.
    ~Worker()
    {
        thread->stop();
        thread->wait();
    }
};

} // namespace

// init() and cleanup() surround each test function, and with a data table each row, so no test
// sees another's faults or request list.
class ThumbnailThreadTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void twentyPicturesInBatchesOfNine();
    void cachedRecordsAreNeitherRequestedNorReported();
    void gifThroughQtJpegThroughOpenCV();
    void documentSkippedWithoutRequest();
    void notFoundLeavesNothingAndIsAskedAgain();
    void cutReplyCachesNothing();
    void clearDuringDownloadCachesButDoesNotReport();
    void stopWhileIdleEndsAtOnce();
    void awkwardPathArrivesExact();
    void tokenNeverLogged();
    void oversizedPictureIsNotDecoded();
    void hostilePreviewsAreNotDecoded_data();
    void hostilePreviewsAreNotDecoded();
};

void ThumbnailThreadTest::init()
{
    g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
    g_config.sessionInfo.port = QString::number(g_sim->port());
    g_config.sessionInfo.token = QString::fromStdString(g_alice.accessToken);
}

// A fault that a test leaves set, such as the lasting 500 reply or the forged picture, would
// otherwise hit the next test's requests.
void ThumbnailThreadTest::cleanup()
{
    g_sim->clearFaults();
    g_sim->clearRequests();
}

void ThumbnailThreadTest::twentyPicturesInBatchesOfNine()
{
    FileInfoList files;
    // Padded to two digits, p00 to p19, so the first and last names can be checked against the
    // order in which they were queued.
    for (int i = 0; i < 20; ++i)
        files << boxPicture(QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
    Worker w;
    w.thread->addTasks(files, 7);
    // 20 pictures come as 9 + 9 + 2. The last group isn't full and must be reported all the same
    // once the queue is empty.
    QTRY_COMPARE_WITH_TIMEOUT(w.reports->count(), 3, 30000);
    QList<int> generations;
    const QList<QStringList> reports = reportedNames(*w.reports, &generations);
    QCOMPARE(reports.at(0).size(), 9);
    QCOMPARE(reports.at(1).size(), 9);
    QCOMPARE(reports.at(2).size(), 2);
    QCOMPARE(generations, (QList<int>{7, 7, 7}));
    QCOMPARE(reports.at(0).first(), QStringLiteral("p00.jpg"));
    QCOMPARE(reports.at(2).last(), QStringLiteral("p19.jpg"));
    for (const FileInfo &f : files) {
        // Two files are kept for each picture: the one fetched from the box and the finished
        // thumbnail made from it.
        QVERIFY(IsThumbnailCached(f));
        QVERIFY(IsTempThumbnailCached(f));
    }
    const QImage thumb(GetThumbnailCachePath(files.first()), "PNG");
    // The source is 640 x 480, yet the thumbnail is 200 x 170: a fixed frame in which the shrunk
    // picture sits on a transparent ground.
    QCOMPARE(thumb.size(), QSize(200, 170));
    QVERIFY(thumb.hasAlphaChannel());
    QCOMPARE(thumbnailRequests(), 20);
}

void ThumbnailThreadTest::cachedRecordsAreNeitherRequestedNorReported()
{
    FileInfoList cached;
    for (int i = 0; i < 3; ++i)
        cached << boxPicture(QStringLiteral("c%1.jpg").arg(i));
    {
        // Only there to fill the cache. Leaving the block stops and joins this worker, so the next
        // one meets finished files and no rival.
        Worker first;
        first.thread->addTasks(cached, 1);
        QTRY_COMPARE_WITH_TIMEOUT(first.reports->count(), 1, 20000);
    }
    // From here on the list shows only what the second worker asks for.
    g_sim->clearRequests();

    Worker w;
    w.thread->addTasks(cached, 2);
    // The new picture shares the queue with the cached ones. A report that names it alone shows
    // that they were passed over, not merely late.
    const FileInfo fresh = boxPicture(QStringLiteral("new.jpg"));
    w.thread->addTasks({fresh}, 2);
    QTRY_COMPARE_WITH_TIMEOUT(w.reports->count(), 1, 20000);
    QCOMPARE(reportedNames(*w.reports), (QList<QStringList>{{"new.jpg"}}));
    QCOMPARE(requestedPaths(), QStringList{fresh.path});

    // A page of cached records alone gives no report at all.
    w.thread->addTasks(cached, 3);
    // That nothing comes can only be shown by waiting a while; the count must still be the 1 from
    // before.
    QTest::qWait(300);
    QCOMPARE(w.reports->count(), 1);
}

void ThumbnailThreadTest::gifThroughQtJpegThroughOpenCV()
{
    // The box's thumbnail of a GIF is whatever it stores; here the raw picture is a real GIF
    // already fetched. This system's OpenCV reads no GIF, so a thumbnail proves Qt's reader.
    FileInfo gif = boxPicture(QStringLiteral("ANIM.GIF"), "GIF89a");
    // Written where the fetched picture would be stored, before the worker starts, so the worker
    // finds it there and doesn't ask the box. The box's own copy is just the six bytes "GIF89a",
    // from which no thumbnail could be made.
    QVERIFY(TestGif::writeTwoColour(GetTempThumbnailCachePath(gif), 400, 300, qRgb(255, 0, 0), qRgb(0, 0, 255)));
    const FileInfo jpeg = boxPicture(QStringLiteral("photo.jpeg"));

    Worker w;
    w.thread->addTasks({gif, jpeg}, 4);
    QTRY_COMPARE_WITH_TIMEOUT(w.reports->count(), 1, 20000);
    QCOMPARE(reportedNames(*w.reports), (QList<QStringList>{{"ANIM.GIF", "photo.jpeg"}}));
    QCOMPARE(requestedPaths(), QStringList{jpeg.path});

    const QImage gifThumb(GetThumbnailCachePath(gif), "PNG");
    QCOMPARE(gifThumb.size(), QSize(200, 170));
    // 400 x 300 shrunk to 200 x 150 and centred: red on the left, blue on the right.
    QCOMPARE(QColor(gifThumb.pixel(20, 85)).red(), 255);
    QCOMPARE(QColor(gifThumb.pixel(180, 85)).blue(), 255);
    // The picture is 150 high in a frame of 170, which leaves (170 - 150) / 2 = 10 clear rows
    // above and below. Row 2 is in that margin, row 85 in the middle.
    QCOMPARE(qAlpha(gifThumb.pixel(100, 2)), 0);
    const QImage jpegThumb(GetThumbnailCachePath(jpeg), "PNG");
    QCOMPARE(jpegThumb.size(), QSize(200, 170));
    QVERIFY(qAlpha(jpegThumb.pixel(100, 85)) == 255);
}

void ThumbnailThreadTest::documentSkippedWithoutRequest()
{
    // The document does exist on the box, so a request for it would succeed; that it is missing
    // from the request list is the worker's own choice.
    FileInfo doc = boxPicture(QStringLiteral("report.pdf"), "%PDF-1.4");
    // Queued second on purpose: once it is reported, the document before it has been dealt with
    // and there is nothing left to wait for.
    const FileInfo pic = boxPicture(QStringLiteral("after.png"), jpegBytes(100, 100, Qt::red));
    Worker w;
    w.thread->addTasks({doc, pic}, 5);
    QTRY_COMPARE_WITH_TIMEOUT(w.reports->count(), 1, 20000);
    QCOMPARE(reportedNames(*w.reports), (QList<QStringList>{{"after.png"}}));
    QCOMPARE(requestedPaths(), QStringList{pic.path});
    QVERIFY(!IsTempThumbnailCached(doc));
}

void ThumbnailThreadTest::notFoundLeavesNothingAndIsAskedAgain()
{
    const FileInfo pic = boxPicture(QStringLiteral("gone.jpg"));
    boxsim::Fault notFound;
    notFound.httpStatus = 404;
    // Applies to one request only. The picture is queued before the marker, so it meets the fault
    // and the marker gets a normal reply.
    notFound.times = 1;
    g_sim->setFault("/nexum/v1/file/thumbnail", notFound);
    const FileInfo marker = boxPicture(QStringLiteral("marker.jpg"));

    Worker w;
    w.thread->addTasks({pic, marker}, 1);
    QTRY_COMPARE_WITH_TIMEOUT(w.reports->count(), 1, 20000);
    QCOMPARE(reportedNames(*w.reports), (QList<QStringList>{{"marker.jpg"}}));
    QVERIFY(!IsTempThumbnailCached(pic));
    QVERIFY(!IsThumbnailCached(pic));
    // The names of the cached files begin with the record's key, so the pattern would also find a
    // partial or temporary file left under that key.
    QCOMPARE(QDir(ClientFolders::basePath()).entryList({ThumbnailCacheKey(pic) + "*"}, QDir::Files | QDir::Hidden),
             QStringList());

    // The next reload queues it again, and it is asked for again.
    w.thread->clear();
    w.thread->addTasks({pic}, 2);
    QTRY_COMPARE_WITH_TIMEOUT(w.reports->count(), 2, 20000);
    QCOMPARE(reportedNames(*w.reports).at(1), QStringList{"gone.jpg"});
    // The picture is asked for twice and the marker once: a failure isn't remembered, a success
    // is.
    QCOMPARE(requestedPaths(), (QStringList{pic.path, marker.path, pic.path}));
    QVERIFY(IsThumbnailCached(pic));
}

void ThumbnailThreadTest::cutReplyCachesNothing()
{
    const FileInfo pic = boxPicture(QStringLiteral("cut.jpg"), jpegBytes(1200, 900, Qt::blue));
    boxsim::Fault cut;
    // The connection breaks after 100 bytes, far short of a JPEG of 1200 x 900. The worker must
    // treat this as a failure and not keep the fragment as a picture.
    cut.dropAfterBytes = 100;
    cut.times = 1;
    g_sim->setFault("/nexum/v1/file/thumbnail", cut);
    const FileInfo marker = boxPicture(QStringLiteral("marker2.jpg"));

    Worker w;
    w.thread->addTasks({pic, marker}, 1);
    QTRY_COMPARE_WITH_TIMEOUT(w.reports->count(), 1, 30000);
    QCOMPARE(reportedNames(*w.reports), (QList<QStringList>{{"marker2.jpg"}}));
    // A leftover fragment would be taken for the fetched picture the next time, and the picture
    // would not be requested again.
    QCOMPARE(QDir(ClientFolders::basePath()).entryList({ThumbnailCacheKey(pic) + "*"}, QDir::Files | QDir::Hidden),
             QStringList());
}

void ThumbnailThreadTest::clearDuringDownloadCachesButDoesNotReport()
{
    const FileInfo slow = boxPicture(QStringLiteral("slow.jpg"));
    boxsim::Fault delay;
    // The delay keeps the download going long enough for clear() and the next task to arrive in
    // the middle of it.
    delay.delayMs = 1500;
    delay.times = 1;
    g_sim->setFault("/nexum/v1/file/thumbnail", delay);

    Worker w;
    w.thread->addTasks({slow}, 10);
    // Taken from the queue: from here on it is paced, then fetched for over a second.
    QTRY_COMPARE_WITH_TIMEOUT(w.thread->pendingCount(), 0, 20000);
    // Drops the pending report but not the running download. Its result is still stored, so the
    // work isn't lost when the picture comes into view again.
    w.thread->clear();
    const FileInfo next = boxPicture(QStringLiteral("next.jpg"));
    w.thread->addTasks({next}, 11);
    // The worker takes its tasks in order, so when the later picture is reported the slow one is
    // finished. The single report of generation 11 shows that nothing was said for generation 10.
    QTRY_COMPARE_WITH_TIMEOUT(w.reports->count(), 1, 20000);
    QList<int> generations;
    QCOMPARE(reportedNames(*w.reports, &generations), (QList<QStringList>{{"next.jpg"}}));
    QCOMPARE(generations, QList<int>{11});
    QVERIFY(IsThumbnailCached(slow));
}

void ThumbnailThreadTest::stopWhileIdleEndsAtOnce()
{
    ThumbnailThread thread;
    thread.startThread();
    // Gives the thread time to find its queue empty and settle into waiting, which is the state
    // that stop() has to end here.
    QTest::qWait(50);
    QVERIFY(thread.isRunning());
    QElapsedTimer clock;
    clock.start();
    thread.stop();
    // The 5 s only keep a hanging thread from blocking the run; the real demand is the one second
    // checked next.
    QVERIFY(thread.wait(5000));
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));

    // Started again, it works again.
    ReportLog reports(&thread);
    // A stop must not stick: the second start has to clear whatever the first stop left behind, or
    // this task would never be reported.
    thread.startThread();
    thread.addTasks({boxPicture(QStringLiteral("again.jpg"))}, 3);
    QTRY_COMPARE_WITH_TIMEOUT(reports.count(), 1, 20000);
    // This thread is a local without the Worker wrapper, so it has to be stopped and joined by
    // hand before it goes out of scope.
    thread.stop();
    QVERIFY(thread.wait(5000));
}

void ThumbnailThreadTest::awkwardPathArrivesExact()
{
    // The name holds "%20" as three plain characters. Its percent sign must itself be encoded, as
    // %2520, or the box would read a blank and look for another file.
    const FileInfo pic = boxPicture(QStringLiteral("我的 照片&A#1+2%20.jpg"));
    Worker w;
    w.thread->addTasks({pic}, 1);
    QTRY_COMPARE_WITH_TIMEOUT(w.reports->count(), 1, 20000);
    QCOMPARE(requestedPaths(), QStringList{pic.path});
    QVERIFY(IsThumbnailCached(pic));
    // Everything that has a meaning in a query is escaped, the slash included: "/" becomes %2F, a
    // blank %20, "&" %26, "#" %23 and "+" %2B. A bare "+" is read as a blank by many servers.
    const QByteArray url = ThumbnailThread::thumbnailUrl(QStringLiteral("a/b c&d#e+f"));
    QVERIFY(url.endsWith("&path=a%2Fb%20c%26d%23e%2Bf"));
}

void ThumbnailThreadTest::tokenNeverLogged()
{
    LogCapture capture;
    const FileInfo missing = boxPicture(QStringLiteral("missing.jpg"));
    boxsim::Fault broken;
    broken.httpStatus = 500;
    g_sim->setFault("/nexum/v1/file/thumbnail", broken);
    const FileInfo ok = boxPicture(QStringLiteral("ok.jpg"));
    Worker w;
    w.thread->addTasks({missing, ok}, 1);
    // Waits for the requests and not for a report, because a picture that couldn't be fetched
    // isn't reported.
    QTRY_VERIFY_WITH_TIMEOUT(requestedPaths().size() == 2, 20000);
    // The box records a request before the worker has handled the reply, so the log lines about it
    // may come a little later.
    QTest::qWait(100);
    // Something must have been logged, or the two checks below would prove nothing.
    QVERIFY(!LogCapture::text().isEmpty());
    QVERIFY(!LogCapture::text().contains(g_config.sessionInfo.token));
    QVERIFY(!LogCapture::text().contains(QStringLiteral("session=")));
}

void ThumbnailThreadTest::oversizedPictureIsNotDecoded()
{
    LogCapture capture;
    // A PNG header announcing 10000 x 10000 pixels; the worker leaves it alone and still reports
    // the record, so the view shows the type icon.
    QImage small(8, 8, QImage::Format_RGB32);
    small.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    small.save(&buffer, "PNG");
    // Stores a number with its highest byte first, as PNG does; 10000 is 0x2710 and becomes 00 00
    // 27 10.
    auto put32 = [&png](int at, quint32 v) {
        png[at] = char(v >> 24);
        png[at + 1] = char(v >> 16);
        png[at + 2] = char(v >> 8);
        png[at + 3] = char(v);
    };
    // The header chunk starts after the 8-byte signature with 4 bytes of length and 4 of type, so
    // the width is at 16 and the height at 20. The checksum at 29 covers type and data, 4 + 13 =
    // 17 bytes from 12 on, and so has to be computed after both sizes are changed.
    put32(16, 10000);
    put32(20, 10000);
    put32(29, crc32Of(png.mid(12, 17)));
    const FileInfo huge = boxPicture(QStringLiteral("huge.png"), png);
    // Put straight into the local store of fetched pictures, so that the worker meets exactly
    // these bytes there.
    QFile raw(GetTempThumbnailCachePath(huge));
    QVERIFY(raw.open(QIODevice::WriteOnly));
    raw.write(png);
    raw.close();

    Worker w;
    w.thread->addTasks({huge}, 1);
    // The report still comes although there is no thumbnail, so a report alone doesn't mean that
    // one exists.
    QTRY_COMPARE_WITH_TIMEOUT(w.reports->count(), 1, 20000);
    QVERIFY(!IsThumbnailCached(huge));
    QVERIFY(LogCapture::text().contains(QStringLiteral("thumbnail source too large")));
}

void ThumbnailThreadTest::hostilePreviewsAreNotDecoded_data()
{
    // Three formats announce the same size, 16000 x 16000. At three bytes a pixel, decoding one
    // would take 768 million bytes.
    QTest::addColumn<QByteArray>("picture");
    QTest::newRow("TIFF 16000 x 16000") << hostile::tiff(16000, 16000);
    QTest::newRow("WebP 16000 x 16000") << hostile::webp(16000, 16000);
    QTest::newRow("Sun raster 16000 x 16000") << hostile::sunRaster(16000, 16000);
}

// The box answers the time line's thumbnail request with a few kilobytes announcing 256 million
// pixels in a format the header check once left to the codecs: refused before decoding, the
// record still reported so the line shows its type icon.
void ThumbnailThreadTest::hostilePreviewsAreNotDecoded()
{
    QFETCH(QByteArray, picture);
    LogCapture capture;
    // Without this, messages from an earlier row could satisfy the checks on the log below.
    LogCapture::clear();
    // The name says JPEG while the reply is another format, so a check that trusted the extension
    // would not notice.
    const FileInfo file = boxPicture(QStringLiteral("hostile.jpg"));
    boxsim::Fault hostile;
    // Replaces what the box would send; the picture stored under this path is never delivered.
    hostile.replyBody = picture.toStdString();
    g_sim->setFault("/nexum/v1/file/thumbnail", hostile);

    // The peak only ever rises, so it is set back before the worker starts. The growth measured
    // below then belongs to this row and not to an earlier test.
    const qint64 before = resetPeakRssKb();
    QElapsedTimer clock;
    clock.start();
    Worker w;
    w.thread->addTasks({file}, 2);
    QTRY_COMPARE_WITH_TIMEOUT(w.reports->count(), 1, 20000);
    const qint64 elapsedMs = clock.elapsed();
    const qint64 grownKb = peakRssKb() - before;
    qInfo().noquote() << QStringLiteral("%1 in the time line: %2 bytes, refused in %3 ms, peak RSS +%4 kB")
                             .arg(QString::fromLatin1(QTest::currentDataTag()))
                             .arg(picture.size())
                             .arg(elapsedMs)
                             .arg(grownKb);
    // One request shows that the bytes did come from the box and that the refusal wasn't followed
    // by another try.
    QCOMPARE(thumbnailRequests(), 1);
    QVERIFY(!IsThumbnailCached(file));
    QVERIFY(LogCapture::text().contains(QStringLiteral("thumbnail source")));
    QVERIFY(LogCapture::text().contains(QStringLiteral("not decoded")));
    // The allowance starts from 64 MiB, while even one byte a pixel would need 250000 kB, so a
    // full decode could not hide below it.
    QVERIFY2(grownKb < rssBoundKb(64 * 1024), qPrintable(QString::number(grownKb)));
}

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // Before the box double and the workers start their threads, because curl's global setup must
    // not run beside other curl calls.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QuorixPC::registerMetaTypes();
    // The caches are kept under this folder, so no test could run without it.
    if (!ClientFolders::ensureBase())
        qFatal("no private base folder");

    // Lives on main()'s stack until after the tests, which keeps g_sim valid throughout. The
    // account has to exist before the sign-in that yields the token init() hands to the client.
    boxsim::BoxSim sim;
    if (!sim.start())
        qFatal("the box double did not start");
    g_sim = &sim;
    sim.addUser("alice");
    g_alice = sim.signIn("alice", "a11ce0000000000000000000000000a1");

    ThumbnailThreadTest test;
    // The number of failures is held back as the exit code, so that the box is stopped and curl
    // shut down first.
    const int result = QTest::qExec(&test, argc, argv);
    sim.stop();
    curl_global_cleanup();
    return result;
}

#include "tst_thumbnail_thread.moc"
