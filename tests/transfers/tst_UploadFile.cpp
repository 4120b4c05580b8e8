// One-file uploads through the engine against the box double: what reaches the box, in which
// requests, and how every kind of failure ends.
#include "ClientFolders.h"
#include "MyHttp.h"
#include "NetWorkBase.h"
#include "PeakRss.h"
#include "RawHttpPeer.h"
#include "TransferBox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace transfers_test;

namespace {

struct ResumePoint {
    qint64 offset = -1;
    QString pid;
    QString identity;
};

QList<QByteArray> partNames(const boxsim::RequestRecord &record)
{
    QList<QByteArray> names;
    for (const auto &part : record.formParts)
        names.append(QByteArray::fromStdString(part.name));
    return names;
}

QByteArray param(const boxsim::RequestRecord &record, const char *name)
{
    const auto it = record.params.find(name);
    return it == record.params.end() ? QByteArray() : QByteArray::fromStdString(it->second);
}

size_t filePartSize(const boxsim::RequestRecord &record)
{
    for (const auto &part : record.formParts)
        if (part.name == "file")
            return part.size;
    return size_t(-1);
}

// A noisy picture of one colour, too large (over 100 KB as PNG) to go without a preview.
QImage tintedNoise(bool red, quint32 seed)
{
    QImage picture(400, 400, QImage::Format_RGB32);
    QRandomGenerator generator(seed);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const int strong = 180 + int(generator.bounded(76));
            const int weak = int(generator.bounded(40));
            picture.setPixel(x, y, red ? qRgb(strong, weak, weak) : qRgb(weak, weak, strong));
        }
    return picture;
}

} // namespace

class UploadFileTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void roundTrip_data();
    void roundTrip();
    void formFields_data();
    void formFields();
    void staleResumePointStartsFromZero_data();
    void staleResumePointStartsFromZero();
    void pauseOrCancelWhileChunkOnTheWire_data();
    void pauseOrCancelWhileChunkOnTheWire();
    void failures_data();
    void failures();
    void lostUploadStateStartsAgainUnderNewId_data();
    void lostUploadStateStartsAgainUnderNewId();
    void lastChunkRefusedAsUnknownLeavesOneCopy_data();
    void lastChunkRefusedAsUnknownLeavesOneCopy();
    void stalledUploadIsTriedAgain();
    void largePictureGetsAThumbnail();
    void missingSource();
    void cancelBeforeStartSendsNothing();
    void sourceChangedWhileSentEndsNamed_data();
    void sourceChangedWhileSentEndsNamed();
    void resumeOfAChangedSourceStartsOver_data();
    void resumeOfAChangedSourceStartsOver();
    void progressNeverPassesTheSizeWhileTheBoxHolds();
    void endlessReplyEndsTheUpload();
    void previewIsOfTheFileSent();

private:
    QString makeSource(const QString &name, qint64 size, quint32 seed = 1);

    QTemporaryDir m_dir;
    TransferBox m_box;
};

void UploadFileTest::initTestCase()
{
    shortenWaits();
    QVERIFY(ClientFolders::ensureBase());  // as the client does when it starts
    QVERIFY(m_dir.isValid());
    QVERIFY(m_box.start());
}

void UploadFileTest::init()
{
    m_box.sim.clearFaults();
    m_box.sim.clearRequests();
    setSession(QString::number(m_box.sim.port()), QString::fromStdString(m_box.session.accessToken));
}

QString UploadFileTest::makeSource(const QString &name, qint64 size, quint32 seed)
{
    const QString path = m_dir.filePath(name);
    writeFile(path, randomBytes(size, seed));
    return path;
}

void UploadFileTest::roundTrip_data()
{
    QTest::addColumn<qint64>("size");
    QTest::newRow("empty") << qint64(0);
    QTest::newRow("one byte") << qint64(1);
    QTest::newRow("one chunk less a byte") << kChunk - 1;
    QTest::newRow("one chunk") << kChunk;
    QTest::newRow("one chunk and a byte") << kChunk + 1;
    QTest::newRow("100 MiB") << qint64(100) * 1024 * 1024;
}

void UploadFileTest::roundTrip()
{
    QFETCH(qint64, size);
    const QString name = QStringLiteral("round-%1.bin").arg(size);
    const QString source = makeSource(name, size, quint32(size));
    MyHttp engine;
    engine.uploadFile(source, QStringLiteral("share/round/") + name, false);
    QCOMPARE(transferResultValue(engine.m_Result), 0);
    QVERIFY(engine.m_ErrorText.isEmpty());
    QVERIFY(m_box.boxFile(QStringLiteral("share/round/") + name) == readFile(source));
    const auto requests = m_box.requestsTo(kUploadRoute);
    const size_t expected = size == 0 ? 1 : size_t((size + kChunk - 1) / kChunk);
    QCOMPARE(requests.size(), expected);
    for (const auto &request : requests)
        QCOMPARE(request.errorCode, 0);
}

void UploadFileTest::formFields_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<QList<QByteArray>>("firstFields");
    const QList<QByteArray> plain{"offset", "session", "name", "todir", "size", "md5", "compress", "file"};
    QTest::newRow("two chunks") << QStringLiteral("data.bin") << kChunk + 1 << false << plain;
    QTest::newRow("overwrite") << QStringLiteral("data.bin") << qint64(10) << true
                               << QList<QByteArray>{"offset", "session", "name", "todir", "size",
                                                    "md5", "compress", "overwrite", "file"};
    QTest::newRow("picture at the thumbnail limit") << QStringLiteral("p.JPG") << qint64(102400)
                                                     << false << plain;
    QTest::newRow("picture above it") << QStringLiteral("p.jpg") << qint64(102401) << true
                                      << QList<QByteArray>{"offset", "session", "name", "todir",
                                                           "size", "md5", "compress", "overwrite",
                                                           "thumb", "file"};
}

void UploadFileTest::formFields()
{
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(bool, overwrite);
    QFETCH(QList<QByteArray>, firstFields);
    const QString source = makeSource(name, size, 7);
    MyHttp engine;
    engine.uploadFile(source, QStringLiteral("share/forms/") + name, overwrite);
    QCOMPARE(transferResultValue(engine.m_Result), 0);

    const auto requests = m_box.requestsTo(kUploadRoute);
    QVERIFY(!requests.empty());
    const auto &first = requests.front();
    QCOMPARE(partNames(first), firstFields);
    QCOMPARE(param(first, "offset"), QByteArray("0"));
    QCOMPARE(param(first, "session"), QByteArray::fromStdString(m_box.session.accessToken));
    QCOMPARE(param(first, "name"), name.toUtf8());
    QCOMPARE(param(first, "todir"), QByteArray("share/forms/"));
    QCOMPARE(param(first, "size"), QByteArray::number(size));
    QCOMPARE(param(first, "md5"), md5Hex(readFile(source)).toLatin1());
    QCOMPARE(param(first, "compress"), QByteArray("file"));
    if (overwrite)
        QCOMPARE(param(first, "overwrite"), QByteArray("1"));
    const auto &filePart = first.formParts.back();
    QCOMPARE(filePart.filename, std::string("blob"));
    QCOMPARE(filePart.contentType, std::string("multipart/form-data"));
    QCOMPARE(qint64(filePart.size), qMin(size, kChunk));

    if (size > kChunk) {
        QCOMPARE(requests.size(), size_t(2));
        const auto &later = requests.at(1);
        QCOMPARE(partNames(later), (QList<QByteArray>{"pid", "offset", "session", "file"}));
        QVERIFY(!param(later, "pid").isEmpty());
        QCOMPARE(param(later, "offset"), QByteArray::number(kChunk));
        QCOMPARE(param(later, "session"), QByteArray::fromStdString(m_box.session.accessToken));
        QCOMPARE(filePartSize(later), size_t(size - kChunk));
    }
}

void UploadFileTest::staleResumePointStartsFromZero_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<QString>("pid");
    QTest::newRow("offset at the size") << kChunk + 10 << QStringLiteral("abc");
    QTest::newRow("offset beyond the size") << kChunk * 3 << QStringLiteral("abc");
    QTest::newRow("no upload id") << kChunk << QString();
    QTest::newRow("upload id at offset 0") << qint64(0) << QStringLiteral("abc");
}

void UploadFileTest::staleResumePointStartsFromZero()
{
    QFETCH(qint64, offset);
    QFETCH(QString, pid);
    const QString source = makeSource(QStringLiteral("stale.bin"), kChunk + 10, 3);
    MyHttp engine;
    engine.setResumeState(offset, pid);
    engine.uploadFile(source, QStringLiteral("share/stale/stale.bin"), true);
    QCOMPARE(transferResultValue(engine.m_Result), 0);
    const auto requests = m_box.requestsTo(kUploadRoute);
    QCOMPARE(requests.size(), size_t(2));
    QCOMPARE(partNames(requests.front()).first(), QByteArray("offset"));
    QCOMPARE(param(requests.front(), "md5"), md5Hex(readFile(source)).toLatin1());
    QVERIFY(m_box.boxFile(QStringLiteral("share/stale/stale.bin")) == readFile(source));
}

void UploadFileTest::pauseOrCancelWhileChunkOnTheWire_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("pause") << false;
    QTest::newRow("cancel") << true;
}

// The third chunk hangs at the box; the stop ends the run with the position the box confirmed,
// and a new run from that point completes an identical file.
void UploadFileTest::pauseOrCancelWhileChunkOnTheWire()
{
    QFETCH(bool, cancel);
    const QString remote = QStringLiteral("share/stop-%1/stop.bin").arg(cancel ? "c" : "p");
    const QString source = makeSource(QStringLiteral("stop.bin"), 3 * kChunk + 100, 11);

    MyHttp engine;
    ResumePoint saved;
    qint64 lastShown = -1;
    std::atomic<bool> stalled{false};
    connect(&engine, &MyHttp::resumePointChanged, &engine,
            [&](int, qint64 offset, const QString &pid, const QString &identity) {
                saved = {offset, pid, identity};
                if (offset == 2 * kChunk && !stalled.exchange(true)) {
                    boxsim::Fault fault;
                    fault.stall = true;
                    m_box.sim.setFault(kUploadRoute, fault);
                }
            },
            Qt::DirectConnection);
    connect(&engine, &MyHttp::valueChange, &engine,
            [&](qint64, qint64 offset, qint64 sent, qint64, int, const QString &) {
                lastShown = offset + sent;
            },
            Qt::DirectConnection);

    std::thread worker([&] { engine.uploadFile(source, remote, true); });
    QTRY_VERIFY_WITH_TIMEOUT(stalled.load(), 20000);
    // The third chunk has reached the box and waits for its answer.
    QTRY_COMPARE_WITH_TIMEOUT(m_box.sim.stalledRequests(), size_t(1), 20000);
    if (cancel)
        engine.cancel();
    else
        engine.pause();
    worker.join();
    m_box.sim.clearFaults();
    // The stalled chunk is logged once released: let that happen before the log is cleared, or
    // it lands among the resumed upload's requests.
    QTRY_COMPARE_WITH_TIMEOUT(m_box.sim.stalledRequests(), size_t(0), 20000);

    QCOMPARE(transferResultValue(engine.m_Result), cancel ? 1 : 2);
    QCOMPARE(saved.offset, 2 * kChunk);
    QCOMPARE(lastShown, 2 * kChunk);
    QVERIFY(!saved.pid.isEmpty());

    m_box.sim.clearRequests();
    MyHttp again;
    again.setResumeState(saved.offset, saved.pid, saved.identity);
    again.uploadFile(source, remote, true);
    QCOMPARE(transferResultValue(again.m_Result), 0);
    const auto requests = m_box.requestsTo(kUploadRoute);
    QCOMPARE(requests.size(), size_t(2));
    QCOMPARE(param(requests.front(), "pid"), saved.pid.toUtf8());
    QCOMPARE(param(requests.front(), "offset"), QByteArray::number(2 * kChunk));
    QCOMPARE(requests.front().errorCode, 0);
    QVERIFY(m_box.boxFile(remote) == readFile(source));
}

void UploadFileTest::failures_data()
{
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<int>("body");  // boxsim::Fault::Body
    QTest::addColumn<bool>("drop");
    QTest::addColumn<int>("times");
    QTest::addColumn<bool>("offline");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("requests");

    const int normal = int(boxsim::Fault::Body::Normal);
    const int notJson = int(boxsim::Fault::Body::NotJson);
    const QString none;
    QTest::newRow("five broken connections, then success")
        << 0 << 0 << normal << true << 5 << false << 0 << none << 6;
    QTest::newRow("six broken connections") << 0 << 0 << normal << true << 6 << false << 10
                                            << QStringLiteral("网络异常") << 6;
    QTest::newRow("broken connection while offline") << 0 << 0 << normal << true << 6 << true
                                                     << 10 << QStringLiteral("网络异常") << 1;
    QTest::newRow("five unreadable replies, then success")
        << 0 << 0 << notJson << false << 5 << false << 0 << none << 6;
    QTest::newRow("six unreadable replies") << 0 << 0 << notJson << false << 6 << false << 11
                                            << none << 6;
    QTest::newRow("six HTTP 500") << 0 << 500 << normal << false << 6 << false << 15 << none << 6;
    QTest::newRow("disk full") << -42025 << 0 << normal << false << 1 << false << 17
                               << QStringLiteral("磁盘可用空间不足") << 1;
    QTest::newRow("other refusal") << -40003 << 0 << normal << false << 1 << false << 9
                                   << QString() << 1;
    QTest::newRow("expired session once, then success")
        << -40001 << 0 << normal << false << 1 << false << 0 << none << 2;
    QTest::newRow("session keeps expiring") << -40001 << 0 << normal << false << -1 << false << 9
                                            << QString() << 6;
}

void UploadFileTest::failures()
{
    QFETCH(int, errorCode);
    QFETCH(int, httpStatus);
    QFETCH(int, body);
    QFETCH(bool, drop);
    QFETCH(int, times);
    QFETCH(bool, offline);
    QFETCH(int, result);
    QFETCH(QString, text);
    QFETCH(int, requests);

    const QString source = makeSource(QStringLiteral("fail.bin"), 1000, 5);
    boxsim::Fault fault;
    fault.errorCode = errorCode;
    fault.httpStatus = httpStatus;
    fault.body = boxsim::Fault::Body(body);
    fault.dropAfterBytes = drop ? 0 : -1;
    fault.times = times;
    m_box.sim.setFault(kUploadRoute, fault);
    setOnline(!offline);

    MyHttp engine;
    engine.uploadFile(source, QStringLiteral("share/fail/fail.bin"), true);
    QCOMPARE(transferResultValue(engine.m_Result), result);
    if (!text.isEmpty())
        QCOMPARE(engine.m_ErrorText, text);
    if (result == 9)
        QVERIFY(!engine.m_ErrorText.isEmpty());
    QCOMPARE(int(m_box.requestsTo(kUploadRoute).size()), requests);
    if (result == 0)
        QVERIFY(m_box.boxFile(QStringLiteral("share/fail/fail.bin")) == readFile(source));
}

void UploadFileTest::lostUploadStateStartsAgainUnderNewId_data()
{
    QTest::addColumn<int>("code");
    for (int code = -42010; code >= -42013; --code)
        QTest::newRow(QByteArray::number(code).constData()) << code;
}

void UploadFileTest::lostUploadStateStartsAgainUnderNewId()
{
    QFETCH(int, code);
    const QString source = makeSource(QStringLiteral("lost.bin"), 2 * kChunk + 1, 9);
    const QString remote = QStringLiteral("share/lost%1/lost.bin").arg(-code);
    MyHttp engine;
    bool injected = false;
    connect(&engine, &MyHttp::resumePointChanged, &engine,
            [&](int, qint64 offset, const QString &) {
                if (offset == kChunk && !injected) {
                    injected = true;
                    boxsim::Fault fault;
                    fault.errorCode = code;
                    fault.times = 1;
                    m_box.sim.setFault(kUploadRoute, fault);
                }
            },
            Qt::DirectConnection);
    engine.uploadFile(source, remote, true);
    QCOMPARE(transferResultValue(engine.m_Result), 0);
    QVERIFY(m_box.boxFile(remote) == readFile(source));

    const auto requests = m_box.requestsTo(kUploadRoute);
    QCOMPARE(requests.size(), size_t(5));
    QCOMPARE(requests.at(1).errorCode, code);
    const auto &restart = requests.at(2);
    QCOMPARE(partNames(restart).first(), QByteArray("offset"));
    QCOMPARE(param(restart, "offset"), QByteArray("0"));
    QVERIFY(!param(restart, "md5").isEmpty());
    QVERIFY(param(requests.at(3), "pid") != param(requests.at(1), "pid"));
}

void UploadFileTest::lastChunkRefusedAsUnknownLeavesOneCopy_data()
{
    QTest::addColumn<bool>("boxCompletedIt");
    QTest::addColumn<int>("uploadIds");
    // The box stores the last chunk and completes the file, but its answer never arrives: the
    // repeated chunk meets an upload the box no longer knows.
    QTest::newRow("the last chunk's answer lost") << true << 1;
    // The box forgot the upload before the last chunk came: nothing stands under the name.
    QTest::newRow("the upload forgotten before its last chunk") << false << 2;
}

// An upload told "unknown upload" when its last chunk goes out asks the box whether the file
// stands there whole before sending it again: never a second copy under a numbered name.
void UploadFileTest::lastChunkRefusedAsUnknownLeavesOneCopy()
{
    QFETCH(bool, boxCompletedIt);
    QFETCH(int, uploadIds);
    const QString source = makeSource(QStringLiteral("last.bin"), 2 * kChunk + 100, 17);
    const QString folder = QStringLiteral("share/last%1").arg(boxCompletedIt);
    boxsim::Fault fault;
    fault.after = 2;  // the first two chunks are answered
    fault.times = 1;
    if (boxCompletedIt)
        fault.dropAfterBytes = 0;
    else
        fault.errorCode = -42011;
    m_box.sim.setFault(kUploadRoute, fault);
    MyHttp engine;
    engine.uploadFile(source, folder + QStringLiteral("/last.bin"), false);
    QCOMPARE(transferResultValue(engine.m_Result), 0);
    QVERIFY(m_box.boxFile(folder + QStringLiteral("/last.bin")) == readFile(source));
    bool copy = true;
    try {
        m_box.sim.readFile((folder + QStringLiteral("/last(1).bin")).toStdString());
    } catch (const std::exception &) {
        copy = false;
    }
    QVERIFY2(!copy, "a second copy stands on the box");
    int firstForms = 0;
    for (const auto &request : m_box.requestsTo(kUploadRoute))
        firstForms += param(request, "pid").isEmpty() ? 1 : 0;
    QCOMPARE(firstForms, uploadIds);
}

// A box that stops answering is given up on by the stall guard (a network failure, so the chunk
// is tried again) instead of holding the task for ever.
void UploadFileTest::stalledUploadIsTriedAgain()
{
    const QString source = makeSource(QStringLiteral("stall.bin"), 1000, 13);
    boxsim::Fault stall;
    stall.stall = true;
    m_box.sim.setFault(kUploadRoute, stall);
    MyHttp engine;
    std::thread worker([&] { engine.uploadFile(source, QStringLiteral("share/stall/stall.bin"), true); });
    // The box never answers the first request; a second one comes only once the client has given
    // up on it by itself.
    QTRY_VERIFY_WITH_TIMEOUT(m_box.sim.stalledRequests() >= 2, 120000);
    m_box.sim.clearFaults();
    worker.join();
    QCOMPARE(transferResultValue(engine.m_Result), 0);
    QVERIFY(m_box.boxFile(QStringLiteral("share/stall/stall.bin")) == readFile(source));
    // The held requests are let go without an answer before the next test counts requests.
    QTRY_COMPARE_WITH_TIMEOUT(m_box.sim.stalledRequests(), size_t(0), 30000);
}

void UploadFileTest::largePictureGetsAThumbnail()
{
    QImage picture(400, 400, QImage::Format_RGB32);
    QRandomGenerator generator(51);
    generator.fillRange(reinterpret_cast<quint32 *>(picture.bits()), 400 * 400);
    const QString source = m_dir.filePath(QStringLiteral("noise.png"));
    QVERIFY(picture.save(source));
    QVERIFY(QFileInfo(source).size() > 102400);
    MyHttp engine;
    engine.uploadFile(source, QStringLiteral("share/pics/noise.png"), true);
    QCOMPARE(transferResultValue(engine.m_Result), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_box.requestsTo("/nexum/v1/file/uploadthumb").size(), size_t(1), 10000);
    QCOMPARE(param(m_box.requestsTo("/nexum/v1/file/uploadthumb").front(), "todir"),
             QByteArray("share/pics/"));
}

void UploadFileTest::missingSource()
{
    MyHttp engine;
    engine.uploadFile(m_dir.filePath(QStringLiteral("nothing.bin")), QStringLiteral("share/x.bin"), true);
    QCOMPARE(transferResultValue(engine.m_Result), 4);
    QCOMPARE(engine.m_ErrorText, QStringLiteral("文件不存在"));
    QVERIFY(m_box.requestsTo(kUploadRoute).empty());
}

void UploadFileTest::cancelBeforeStartSendsNothing()
{
    const QString source = makeSource(QStringLiteral("early.bin"), 1000, 15);
    MyHttp engine;
    engine.cancel();
    engine.uploadFile(source, QStringLiteral("share/early/early.bin"), true);
    QCOMPARE(transferResultValue(engine.m_Result), 1);
    QVERIFY(m_box.requestsTo(kUploadRoute).empty());
}

namespace {

// What a writer does to the source while the upload is under way.
enum class SourceChange { Rewrite, Append, CutToHalf };

void changeSource(const QString &path, SourceChange change, quint32 seed)
{
    QFile file(path);
    const qint64 size = file.size();
    switch (change) {
    case SourceChange::Rewrite:
        // Same size, other bytes: only the file's times tell.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(size / 3));
        QCOMPARE(file.write(randomBytes(size / 3, seed)), size / 3);
        break;
    case SourceChange::Append:
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write(randomBytes(5000, seed)), qint64(5000));
        break;
    case SourceChange::CutToHalf:
        QVERIFY(file.resize(size / 2));
        break;
    }
}

// Whether a file of this size is sent here: under ThreadSanitizer the box double's parse of every
// byte is instrumented, and hundreds of megabytes would take the test past its time; the plain
// build sends them.
bool sendsWholeFileOf(qint64 size)
{
#if defined(__SANITIZE_THREAD__)
    return size <= qint64(100) * 1024 * 1024;
#else
    Q_UNUSED(size)
    return true;
#endif
}

} // namespace

void UploadFileTest::sourceChangedWhileSentEndsNamed_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<qint64>("size");
    const qint64 small = 3 * kChunk + 100;
    // Above the size a copy of the source was once limited to.
    const qint64 large = qint64(210) * 1024 * 1024;
    QTest::newRow("rewritten") << int(SourceChange::Rewrite) << small;
    QTest::newRow("appended to") << int(SourceChange::Append) << small;
    QTest::newRow("cut to half") << int(SourceChange::CutToHalf) << small;
    QTest::newRow("over 200 MiB, rewritten") << int(SourceChange::Rewrite) << large;
    QTest::newRow("over 200 MiB, appended to") << int(SourceChange::Append) << large;
    QTest::newRow("over 200 MiB, cut to half") << int(SourceChange::CutToHalf) << large;
}

// Another program changes the file once its first chunk is on the box: the upload ends with the
// change named, the box keeps nothing of it under the name, and the progress shown never passes
// the size the upload began with.
void UploadFileTest::sourceChangedWhileSentEndsNamed()
{
    QFETCH(int, change);
    QFETCH(qint64, size);
    if (!sendsWholeFileOf(size))
        QSKIP("too large to send under ThreadSanitizer in the test's time; the plain build sends it");
    static int run = 0;
    ++run;
    const QString source = m_dir.filePath(QStringLiteral("changing%1.bin").arg(run));
    QVERIFY(makeSparseSource(source, size, 6, quint32(run)));
    const QString remote = QStringLiteral("share/changing/changing%1.bin").arg(run);
    MyHttp engine;
    bool changed = false;
    qint64 highest = -1;
    connect(&engine, &MyHttp::valueChange, &engine,
            [&](qint64, qint64 offset, qint64 sent, qint64, int, const QString &) {
                highest = qMax(highest, offset + sent);
            },
            Qt::DirectConnection);
    connect(&engine, &MyHttp::resumePointChanged, &engine,
            [&](int, qint64 offset, const QString &, const QString &) {
                if (offset == kChunk && !changed) {
                    changed = true;
                    changeSource(source, SourceChange(change), quint32(run) + 100);
                }
            },
            Qt::DirectConnection);
    engine.uploadFile(source, remote, true);
    QVERIFY(changed);
    QCOMPARE(transferResultValue(engine.m_Result), transferResultValue(TransferResult::SourceChanged));
    QCOMPARE(engine.m_ErrorText, QStringLiteral("文件在上传过程中被修改"));
    QVERIFY2(!QFileInfo::exists(boxDiskPath(m_box, remote)), "a copy stands under the name");
    QVERIFY2(highest <= size, qPrintable(QStringLiteral("%1 of %2").arg(highest).arg(size)));
    // Nothing went out after the change: the chunk read after it is the one that saw it.
    QCOMPARE(m_box.requestsTo(kUploadRoute).size(), size_t(1));

    // The next upload sends the file as it is now, whole.
    MyHttp again;
    again.uploadFile(source, remote, true);
    QCOMPARE(transferResultValue(again.m_Result), 0);
    QCOMPARE(md5OfFile(boxDiskPath(m_box, remote)), md5OfFile(source));
    QFile::remove(boxDiskPath(m_box, remote));
    QFile::remove(source);
}

void UploadFileTest::resumeOfAChangedSourceStartsOver_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("edit");
    const qint64 small = 20 * kChunk + 17;
    // Above the size the box is sent a digest for: nothing but the identity can tell.
    const qint64 large = qint64(1200) * 1000 * 1000;
    QTest::newRow("under 1 GiB, unchanged") << small << QString();
    QTest::newRow("under 1 GiB, rewritten at the point") << small << QStringLiteral("rewrite");
    QTest::newRow("under 1 GiB, rewritten, time put back") << small << QStringLiteral("rewrite, time back");
    QTest::newRow("under 1 GiB, no identity kept") << small << QStringLiteral("no identity");
    QTest::newRow("over 1 GiB, unchanged") << large << QString();
    QTest::newRow("over 1 GiB, rewritten, time put back") << large << QStringLiteral("rewrite, time back");
}

// An upload paused after two chunks; the source is edited around the resume point while it
// waits. The resume continues under the same upload id only when the source is the one the
// point was taken from; otherwise the file goes again under a new id, and the box ends with the
// file as it is now, never with the old bytes before the point and the new ones after it.
void UploadFileTest::resumeOfAChangedSourceStartsOver()
{
    QFETCH(qint64, size);
    QFETCH(QString, edit);
    if (!sendsWholeFileOf(size))
        QSKIP("too large to send under ThreadSanitizer in the test's time; the plain build sends it");
    static int run = 0;
    ++run;
    const QString source = m_dir.filePath(QStringLiteral("paused%1.bin").arg(run));
    QVERIFY(makeSparseSource(source, size, 6, quint32(run) + 40));
    const QString remote = QStringLiteral("share/paused/paused%1.bin").arg(run);

    ResumePoint saved;
    {
        MyHttp engine;
        connect(&engine, &MyHttp::resumePointChanged, &engine,
                [&](int, qint64 offset, const QString &pid, const QString &identity) {
                    saved = {offset, pid, identity};
                    if (offset == 2 * kChunk)
                        engine.pause();
                },
                Qt::DirectConnection);
        engine.uploadFile(source, remote, true);
        QCOMPARE(transferResultValue(engine.m_Result), 2);
    }
    QCOMPARE(saved.offset, 2 * kChunk);
    QVERIFY(!saved.pid.isEmpty());
    QVERIFY(!saved.identity.isEmpty());

    if (edit.startsWith(QLatin1String("rewrite"))) {
        const QFileInfo before(source);
        const QDateTime modified = before.lastModified();
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(saved.offset - kChunk / 2));
        QCOMPARE(file.write(randomBytes(kChunk, quint32(run) + 90)), kChunk);
        file.close();
        if (edit.endsWith(QLatin1String("time back"))) {
            // What a copy tool that keeps times does: only the change time still tells.
            QFile timed(source);
            QVERIFY(timed.open(QIODevice::ReadWrite));
            QVERIFY(timed.setFileTime(modified, QFileDevice::FileModificationTime));
        }
    }
    if (edit == QLatin1String("no identity"))
        saved.identity.clear();

    m_box.sim.clearRequests();
    MyHttp again;
    again.setResumeState(saved.offset, saved.pid, saved.identity);
    again.uploadFile(source, remote, true);
    QCOMPARE(transferResultValue(again.m_Result), 0);
    const auto requests = m_box.requestsTo(kUploadRoute);
    QVERIFY(!requests.empty());
    if (edit.isEmpty()) {
        QCOMPARE(param(requests.front(), "pid"), saved.pid.toUtf8());
        QCOMPARE(param(requests.front(), "offset"), QByteArray::number(saved.offset));
    } else {
        QVERIFY(param(requests.front(), "pid").isEmpty());
        QCOMPARE(param(requests.front(), "offset"), QByteArray("0"));
        QVERIFY(param(requests.at(1), "pid") != saved.pid.toUtf8());
    }
    QCOMPARE(md5OfFile(boxDiskPath(m_box, remote)), md5OfFile(source));
    QFile::remove(boxDiskPath(m_box, remote));
    QFile::remove(source);
}

// The box holds a short file's only chunk without answering: the progress the engine reports
// while it waits counts the chunk's bytes, not the form around them, so it never shows more than
// the file holds.
void UploadFileTest::progressNeverPassesTheSizeWhileTheBoxHolds()
{
    const qint64 size = 1000;
    const QString source = makeSource(QStringLiteral("held.bin"), size, 23);
    boxsim::Fault stall;
    stall.stall = true;
    m_box.sim.setFault(kUploadRoute, stall);
    MyHttp engine;
    std::atomic<qint64> highest{-1};
    std::atomic<int> whileHeld{0};
    std::atomic<bool> answered{false};
    connect(&engine, &MyHttp::valueChange, &engine,
            [&](qint64, qint64 offset, qint64 sent, qint64, int, const QString &) {
                if (offset + sent > highest.load())
                    highest.store(offset + sent);
                if (sent > 0 && !answered.load())
                    ++whileHeld;
            },
            Qt::DirectConnection);
    connect(&engine, &MyHttp::resumePointChanged, &engine,
            [&](int, qint64 offset, const QString &, const QString &) {
                if (offset == size)
                    answered.store(true);
            },
            Qt::DirectConnection);
    std::thread worker([&] { engine.uploadFile(source, QStringLiteral("share/held/held.bin"), true); });
    // The sampler reports during a held request once enough of libcurl's progress calls came.
    QTRY_VERIFY_WITH_TIMEOUT(whileHeld.load() > 0, 180000);
    m_box.sim.clearFaults();
    worker.join();
    QCOMPARE(transferResultValue(engine.m_Result), 0);
    QVERIFY2(highest.load() <= size, qPrintable(QString::number(highest.load())));
    QCOMPARE(highest.load(), size);
    QTRY_COMPARE_WITH_TIMEOUT(m_box.sim.stalledRequests(), size_t(0), 30000);
}

// The box's answer to a chunk never ends: it is capped like every other reply, so the request
// ends as a cut one would (tried again, then given up on with its text) and memory stays bounded.
void UploadFileTest::endlessReplyEndsTheUpload()
{
    const QString source = makeSource(QStringLiteral("endless.bin"), 1000, 21);
    RawHttpPeer peer(RawHttpPeer::Mode::Endless);
    setSession(QString::number(peer.port()), QString::fromStdString(m_box.session.accessToken));
    const qint64 before = resetPeakRssKb();
    QElapsedTimer clock;
    clock.start();
    MyHttp engine;
    engine.uploadFile(source, QStringLiteral("share/endless/endless.bin"), true);
    const qint64 elapsedMs = clock.elapsed();
    const qint64 grownKb = peakRssKb() - before;
    qInfo().noquote() << QStringLiteral("endless chunk reply: %1 requests, %2 MB sent by the peer, ended in %3 ms, peak RSS +%4 kB")
                             .arg(peer.requests().size())
                             .arg(peer.endlessBytes() / (1024 * 1024))
                             .arg(elapsedMs)
                             .arg(grownKb);
    QCOMPARE(transferResultValue(engine.m_Result), 10);
    QCOMPARE(engine.m_ErrorText, QStringLiteral("网络异常"));
    QCOMPARE(peer.requests().size(), 6);
    // Each answer is read up to the cap and no further.
    QVERIFY(peer.endlessBytes() >= qint64(6) * qint64(NetWorkBase::maxReplyBytes));
    QVERIFY2(grownKb < rssBoundKb(80 * 1024), qPrintable(QString::number(grownKb)));
}

// The source is replaced by a link to another picture once its last chunk is on the box: the
// preview sent afterwards is still of the picture that was uploaded, never of the link's target.
void UploadFileTest::previewIsOfTheFileSent()
{
    const QString source = m_dir.filePath(QStringLiteral("swapped.png"));
    const QString other = m_dir.filePath(QStringLiteral("other.png"));
    QVERIFY(tintedNoise(true, 61).save(source));
    QVERIFY(tintedNoise(false, 62).save(other));
    const QByteArray uploaded = readFile(source);
    const qint64 size = uploaded.size();
    QVERIFY(size > 102400);
    MyHttp engine;
    bool swapped = false;
    connect(&engine, &MyHttp::resumePointChanged, &engine,
            [&](int, qint64 offset, const QString &) {
                if (offset == size && !swapped) {
                    swapped = QFile::remove(source) && QFile::link(other, source);
                }
            },
            Qt::DirectConnection);
    engine.uploadFile(source, QStringLiteral("share/swap/swapped.png"), true);
    QVERIFY(swapped);
    QCOMPARE(transferResultValue(engine.m_Result), 0);
    QVERIFY(m_box.boxFile(QStringLiteral("share/swap/swapped.png")) == uploaded);
    QTRY_COMPARE_WITH_TIMEOUT(m_box.requestsTo("/nexum/v1/file/uploadthumb").size(), size_t(1), 20000);

    // What the box stored as the picture's preview, as the box hands it out.
    int curlCode = -1;
    int status = 0;
    const QByteArray url = "http://127.0.0.1:" + QByteArray::number(m_box.sim.port())
        + "/nexum/v1/file/thumbnail?session=" + QByteArray::fromStdString(m_box.session.accessToken)
        + "&path=share%2Fswap%2Fswapped.png";
    const QByteArray stored = NetWorkBase::get(url, &curlCode, &status, 30);
    QCOMPARE(curlCode, 0);
    QCOMPARE(status, 200);
    const QImage preview = QImage::fromData(stored);
    QVERIFY(!preview.isNull());
    QVERIFY(preview.width() <= 800 && preview.height() <= 600);
    qint64 red = 0;
    qint64 blue = 0;
    for (int y = 0; y < preview.height(); y += 7)
        for (int x = 0; x < preview.width(); x += 7) {
            red += qRed(preview.pixel(x, y));
            blue += qBlue(preview.pixel(x, y));
        }
    QVERIFY2(red > 3 * blue, qPrintable(QStringLiteral("red %1 blue %2").arg(red).arg(blue)));
}

QTEST_GUILESS_MAIN(UploadFileTest)
#include "tst_UploadFile.moc"
