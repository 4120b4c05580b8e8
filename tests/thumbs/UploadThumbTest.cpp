/*
 * Runs the thumbnail upload thread against local servers and checks what it sends, how often it
 * tries and which signal it ends with. A test first points the global session at a server's port,
 * then starts the thread and waits until the thread object has been deleted. RawHttpPeer gives a
 * fixed reply and keeps the raw request for multipartParts to take apart, while BoxSim stores
 * previews and can be told to refuse or hold requests. Several tests also check that no preview
 * file stays behind in the base folder.
 */
#include "ClientFolders.h"
#include "GlobalConfig.h"
#include "RawHttpPeer.h"
#include "UploadThumbThread.h"
#include "boxsim/BoxSim.h"

#include "../media/GifWriter.h"

#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <curl/curl.h>

namespace {

// What one upload reported: how often it signalled success, and the text of each error signal.
struct Outcome {
    int finished = 0;
    QStringList errors;
};

// Runs one upload to its end and collects its signals. The session must already point at a server.
Outcome runUpload(const QString &local, const QString &remote)
{
    auto *thread = new UploadThumbThread(local, remote);
    QSignalSpy finished(thread, &UploadThumbThread::upthumbfinished);
    QSignalSpy failed(thread, &UploadThumbThread::upthumberror);
    QSignalSpy destroyed(thread, &QObject::destroyed);
    // The thread object belongs to the test's thread, so its deletion waits for the event loop
    // that the spy's wait runs below. It therefore cannot happen before the wait begins.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    Outcome outcome;
    // Once this succeeds the pointer is dangling and only the spies may be used. On a timeout the
    // outcome holds an error and no success, so the callers' checks fail.
    if (!destroyed.wait(30000)) {
        outcome.errors << QStringLiteral("not deleted");
        return outcome;
    }
    outcome.finished = finished.count();
    for (const QList<QVariant> &args : failed)
        outcome.errors << args.first().toString();
    return outcome;
}

// The multipart parts of a raw request: name, file name, content type and content, in order.
struct Part {
    QByteArray name, fileName, type, content;
};

// Splits the body at the boundary named in the headers. The request must be complete, up to its
// closing delimiter. Content is cut by position and left untouched, so binary data survives.
QList<Part> multipartParts(const QByteArray &request)
{
    const int headerEnd = request.indexOf("\r\n\r\n");
    const QByteArray headers = request.left(headerEnd);
    const int b = headers.indexOf("boundary=");
    // In the body each delimiter is the header's boundary with two dashes in front: "boundary=abc"
    // gives "--abc".
    const QByteArray boundary = "--" + headers.mid(b + 9).split('\r').first().trimmed();
    const QByteArray body = request.mid(headerEnd + 4);
    QList<Part> parts;
    int pos = body.indexOf(boundary);
    while (pos >= 0) {
        const int start = pos + boundary.size();
        // Two more dashes after a delimiter mark the end of the body.
        if (body.mid(start, 2) == "--")
            break;
        const int next = body.indexOf("\r\n" + boundary, start);
        // The 2 skips the line break after the delimiter. The line break before the next delimiter
        // belongs to that delimiter, so it is left out of the content.
        const QByteArray chunk = body.mid(start + 2, next - start - 2);
        // The first blank line ends the part's headers. Later blank lines may be picture data and
        // stay in the content.
        const int split = chunk.indexOf("\r\n\r\n");
        Part part;
        for (const QByteArray &line : chunk.left(split).split('\n')) {
            const QByteArray l = line.trimmed();
            if (l.toLower().startsWith("content-disposition:")) {
                // The text name=" also occurs inside filename=", so this finds the right value
                // only because the field name comes first in the line.
                const int n = l.indexOf("name=\"");
                part.name = l.mid(n + 6, l.indexOf('"', n + 6) - n - 6);
                const int f = l.indexOf("filename=\"");
                if (f >= 0)
                    part.fileName = l.mid(f + 10, l.indexOf('"', f + 10) - f - 10);
            } else if (l.toLower().startsWith("content-type:")) {
                part.type = l.mid(13).trimmed();
            }
        }
        part.content = chunk.mid(split + 4);
        parts << part;
        // Steps over the line break so that the position is again at the start of a delimiter.
        pos = next + 2;
    }
    return parts;
}

// Previews have names starting with a dot, so they are listed only when hidden files are asked
// for.
QStringList previewLeftovers()
{
    return QDir(ClientFolders::basePath())
        .entryList({QStringLiteral(".tb_*")}, QDir::Files | QDir::Hidden);
}

} // namespace

class UploadThumbTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Pairs with the global init in initTestCase, after the last upload thread has gone.
    void cleanupTestCase() { curl_global_cleanup(); }
    void namesAndFolders_data();
    void namesAndFolders();
    void fieldsInOrder();
    void twoAttemptsOn500();
    void boxStoresThePreview();
    void boxRefusesTwiceThenGivesUp();
    void unreadablePicture();
    void stopDuringTheUploadHolds_data();
    void stopDuringTheUploadHolds();

private:
    void pointSessionAt(quint16 port, const QString &token);

    QTemporaryDir m_dir;
    QString m_photo;
};

// libcurl is set up here, before any upload thread exists, because its global init is not
// thread-safe in every version. The photo's name has Chinese characters and a space to exercise
// the encoding, and its 2000 by 1500 pixels are more than a preview holds.
void UploadThumbTest::initTestCase()
{
    curl_global_init(CURL_GLOBAL_ALL);
    QVERIFY(ClientFolders::ensureBase());
    m_photo = m_dir.filePath(QStringLiteral("海边 photo.jpg"));
    QImage image(2000, 1500, QImage::Format_RGB32);
    image.fill(qRgb(10, 200, 30));
    QVERIFY(image.save(m_photo, "JPG"));
}

// Writes the global session from which the upload takes its server and token, so it has to be
// called before the thread starts.
void UploadThumbTest::pointSessionAt(quint16 port, const QString &token)
{
    g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
    g_config.sessionInfo.port = QString::number(port);
    g_config.sessionInfo.token = token;
}

// The preview's name is ".tb_", the local file name with its own extension, and ".jpg". The folder
// is the remote path up to and including its last slash. A path without a slash comes back whole
// with a slash added, so "c.png" gives "c.png/".
void UploadThumbTest::namesAndFolders_data()
{
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("dir");
    QTest::newRow("jpg gets a second jpg") << "/home/u/Pictures/a.jpg" << "share/相册/a.jpg"
                                           << ".tb_a.jpg.jpg" << "share/相册/";
    QTest::newRow("png") << "/x/b.png" << "backup/U/上传/b.png" << ".tb_b.png.jpg" << "backup/U/上传/";
    QTest::newRow("remote without a folder") << "/x/c.png" << "c.png" << ".tb_c.png.jpg" << "c.png/";
    QTest::newRow("remote at the root") << "/x/d.png" << "/d.png" << ".tb_d.png.jpg" << "/";
}

void UploadThumbTest::namesAndFolders()
{
    QFETCH(QString, local);
    QFETCH(QString, remote);
    QFETCH(QString, name);
    QFETCH(QString, dir);
    QCOMPARE(UploadThumbThread::thumbName(local), name);
    QCOMPARE(UploadThumbThread::remoteDir(remote), dir);
}

// Checks the request as it goes over the wire, including the order of the form fields.
void UploadThumbTest::fieldsInOrder()
{
    RawHttpPeer peer;
    peer.setReply(200, "{\"result\":true}");
    pointSessionAt(peer.port(), QStringLiteral("tok-123"));
    const Outcome outcome = runUpload(m_photo, QStringLiteral("share/相册/海边 photo.jpg"));
    QCOMPARE(outcome.finished, 1);
    QVERIFY(outcome.errors.isEmpty());
    QCOMPARE(peer.requests().size(), 1);
    const QByteArray request = peer.requests().first();
    QVERIFY(request.startsWith("POST /nexum/v1/file/uploadthumb HTTP/1.1\r\n"));

    const QList<Part> parts = multipartParts(request);
    QStringList names;
    for (const Part &p : parts)
        names << QString::fromLatin1(p.name);
    // The order is compared first, since a mismatch ends the test here and the fixed indexes below
    // depend on it.
    QCOMPARE(names, QStringList({"offset", "session", "name", "todir", "size", "compress",
                                 "overwrite", "file"}));
    QCOMPARE(parts[0].content, QByteArray("0"));
    QCOMPARE(parts[1].content, QByteArray("tok-123"));
    QCOMPARE(QString::fromUtf8(parts[2].content), QStringLiteral(".tb_海边 photo.jpg.jpg"));
    QCOMPARE(QString::fromUtf8(parts[3].content), QStringLiteral("share/相册/"));
    QCOMPARE(parts[5].content, QByteArray("file"));
    QCOMPARE(parts[6].content, QByteArray("1"));
    QCOMPARE(parts[7].fileName, QByteArray("blob"));
    QCOMPARE(parts[7].type, QByteArray("application/octet-stream"));
    // The size field must give the byte count of the preview that is sent, not that of the
    // original photo.
    QCOMPARE(parts[4].content, QByteArray::number(parts[7].content.size()));
    const QImage preview = QImage::fromData(parts[7].content);
    // 2000 by 1500 shrinks by 0.4 to 800 by 600.
    QCOMPARE(preview.size(), QSize(800, 600));
    QVERIFY(previewLeftovers().isEmpty());
}

// A refused upload is tried once more and then given up. The error is signalled once for the whole
// upload, not once per attempt.
void UploadThumbTest::twoAttemptsOn500()
{
    RawHttpPeer peer;
    peer.setReply(500, "{}");
    pointSessionAt(peer.port(), QStringLiteral("tok"));
    const Outcome outcome = runUpload(m_photo, QStringLiteral("share/a.jpg"));
    QCOMPARE(outcome.finished, 0);
    QCOMPARE(outcome.errors, QStringList{QStringLiteral("缩略图上传失败")});
    QCOMPARE(peer.requests().size(), 2);
    // The second attempt must send the whole preview again, byte for byte.
    QCOMPARE(multipartParts(peer.requests()[0])[7].content,
             multipartParts(peer.requests()[1])[7].content);
}

// Sends a preview made from a GIF, then fetches it back from the simulated box to see that it was
// stored for the original's path.
void UploadThumbTest::boxStoresThePreview()
{
    boxsim::BoxSim sim;
    QVERIFY(sim.start());
    sim.addUser("alice", "pw");
    const boxsim::SimSession session = sim.signIn("alice");
    sim.putFile("share/相册/ANIM.GIF", "placeholder");
    const QString gif = m_dir.filePath(QStringLiteral("ANIM.GIF"));
    QVERIFY(TestGif::writeTwoColour(gif, 1600, 400, qRgb(255, 0, 0), qRgb(0, 0, 255)));
    pointSessionAt(sim.port(), QString::fromStdString(session.accessToken));

    const Outcome outcome = runUpload(gif, QStringLiteral("share/相册/ANIM.GIF"));
    QCOMPARE(outcome.finished, 1);
    const auto requests = sim.requests();
    // Counted before the fetch below, so this is the upload alone.
    QCOMPARE(int(requests.size()), 1);
    QCOMPARE(requests[0].status, 200);
    QCOMPARE(QString::fromStdString(requests[0].params.at("name")), QStringLiteral(".tb_ANIM.GIF.jpg"));
    QCOMPARE(QString::fromStdString(requests[0].params.at("todir")), QStringLiteral("share/相册/"));

    // The box now answers its thumbnail route with the preview, made through Qt's GIF reader.
    CURL *curl = curl_easy_init();
    const QByteArray url = QByteArray::fromStdString(sim.boxUrl()) + "/nexum/v1/file/thumbnail?session="
        + QByteArray::fromStdString(session.accessToken) + "&path="
        + QUrl::toPercentEncoding(QStringLiteral("share/相册/ANIM.GIF"));
    QByteArray body;
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    // The plus sign turns the lambda into a plain function pointer. curl_easy_setopt takes
    // variable arguments and could not accept the lambda object itself.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                     +[](char *d, size_t s, size_t n, void *out) {
                         static_cast<QByteArray *>(out)->append(d, int(s * n));
                         // Returning the full byte count tells libcurl that everything was taken.
                         // A different count would abort the transfer.
                         return s * n;
                     });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    QCOMPARE(curl_easy_perform(curl), CURLE_OK);
    curl_easy_cleanup(curl);
    const QImage stored = QImage::fromData(body);
    // 1600 by 400 is limited by its width: 800/1600 = 0.5, which gives 800 by 200.
    QCOMPARE(stored.size(), QSize(800, 200));
    QCOMPARE(stored.pixel(10, 100), qRgb(255, 0, 0));
}

// With two refusals both attempts are used up and the upload fails. With one, the first attempt is
// refused and the second succeeds, so the box sees two requests in both cases.
void UploadThumbTest::boxRefusesTwiceThenGivesUp()
{
    boxsim::BoxSim sim;
    QVERIFY(sim.start());
    sim.addUser("alice", "pw");
    const boxsim::SimSession session = sim.signIn("alice");
    sim.putFile("share/a.jpg", "x");
    boxsim::Fault fault;
    fault.httpStatus = 500;
    fault.times = 2;
    sim.setFault("/nexum/v1/file/uploadthumb", fault);
    pointSessionAt(sim.port(), QString::fromStdString(session.accessToken));

    const Outcome outcome = runUpload(m_photo, QStringLiteral("share/a.jpg"));
    QCOMPARE(outcome.errors, QStringList{QStringLiteral("缩略图上传失败")});
    QCOMPARE(int(sim.requests().size()), 2);

    // One refusal only: the second attempt gets through.
    sim.clearRequests();
    fault.times = 1;
    sim.setFault("/nexum/v1/file/uploadthumb", fault);
    const Outcome second = runUpload(m_photo, QStringLiteral("share/a.jpg"));
    QCOMPARE(second.finished, 1);
    QCOMPARE(int(sim.requests().size()), 2);
    QVERIFY(previewLeftovers().isEmpty());
}

// The picture was never created, so the upload must fail with its own error text before it
// contacts the server. The peer would answer 200, so a request sent by mistake would show up in
// the count.
void UploadThumbTest::unreadablePicture()
{
    RawHttpPeer peer;
    peer.setReply(200, "{}");
    pointSessionAt(peer.port(), QStringLiteral("tok"));
    const Outcome outcome = runUpload(m_dir.filePath(QStringLiteral("gone.jpg")), QStringLiteral("share/gone.jpg"));
    QCOMPARE(outcome.errors, QStringList{QStringLiteral("上传图片打开文件失败")});
    QCOMPARE(peer.requests().size(), 0);
}

void UploadThumbTest::stopDuringTheUploadHolds_data()
{
    QTest::addColumn<bool>("boxLetsGo");
    // The box lets the held request go (it drops it) right after the stop: a second attempt
    // would now get through.
    QTest::newRow("box lets the request go") << true;
    // The box keeps holding it: only the stop can end the upload.
    QTest::newRow("box keeps holding it") << false;
}

// The transfer engine's thumbnail upload is stopped (its owner goes) while the box still holds
// the request back: the upload ends, is not tried again and never reports success.
void UploadThumbTest::stopDuringTheUploadHolds()
{
    QFETCH(bool, boxLetsGo);
    boxsim::BoxSim sim;
    QVERIFY(sim.start());
    sim.addUser("alice", "pw");
    const boxsim::SimSession session = sim.signIn("alice");
    sim.putFile("share/a.jpg", "x");
    boxsim::Fault stall;
    stall.stall = true;
    sim.setFault("/nexum/v1/file/uploadthumb", stall);
    pointSessionAt(sim.port(), QString::fromStdString(session.accessToken));

    auto *thread = new UploadThumbThread(m_photo, QStringLiteral("share/a.jpg"));
    QSignalSpy finished(thread, &UploadThumbThread::upthumbfinished);
    QSignalSpy failed(thread, &UploadThumbThread::upthumberror);
    QSignalSpy destroyed(thread, &QObject::destroyed);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    // Waits until the box really holds the request. A stop sent earlier could end the thread
    // before it had uploaded anything.
    QTRY_VERIFY_WITH_TIMEOUT(sim.stalledRequests() == 1, 60000);
    // This only sets a flag on the thread, so the running transfer has to notice it by itself.
    thread->requestInterruption();
    if (boxLetsGo)
        sim.clearFaults();
    // In the second row the stall is still in force here, so the thread can only have ended
    // because of the stop. The thread pointer must not be used after this.
    QVERIFY(destroyed.wait(60000));
    // Releases a request that is still held and waits for it to drain, so that the request count
    // below is settled. In the first row the faults are already cleared and this changes nothing.
    sim.clearFaults();
    QTRY_VERIFY_WITH_TIMEOUT(sim.stalledRequests() == 0, 60000);

    QCOMPARE(finished.count(), 0);
    // A stopped upload reports the ordinary upload error, exactly once.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().first().toString(), QStringLiteral("缩略图上传失败"));
    // A single request shows that the stop also prevented the second attempt, which a failed
    // transfer would otherwise get.
    QCOMPARE(int(sim.requests().size()), 1);
    QVERIFY(previewLeftovers().isEmpty());
}

QTEST_GUILESS_MAIN(UploadThumbTest)
#include "UploadThumbTest.moc"
